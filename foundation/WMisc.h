#pragma once
// Calendar bounds with Monday as the first day of the week, file dates, the GUID texts that
// identify every row and installation, the machine's adapter address and small choices.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ApplicationUtils.h"  // ProcessApplicationMessages lives with the application state
#include "DateTimeCore.h"
#include "StringsAndCharsUtils.h"  // LongWeekDayNames, ShortWeekDayNames (Monday first)

// Last modification in local time at the two-second resolution of the file-date form;
// 0 when the file does not exist.
TDateTime GetFileDate(const std::string& fileName);
// Opens the file for writing and sets its modification time (two-second form).
bool SetFileDate(const std::string& fileName, TDateTime dateTime);

uint8_t DayOfWeekMonday(TDateTime date);  // 1 = Monday .. 7 = Sunday; 0 for no valid date
int32_t GetWeekDayIndex(TDateTime date);
uint16_t GetYearOfDate(TDateTime date);
// All bounds are whole days (00:00); 0 for a value that is no valid date.
TDateTime GetStartOfWeek(TDateTime date);  // Monday
TDateTime GetEndOfWeek(TDateTime date);    // Sunday
TDateTime GetStartOfMonth(TDateTime date);
TDateTime GetEndOfMonth(TDateTime date);
TDateTime GetStartOfYear(TDateTime date);
TDateTime GetEndOfYear(TDateTime date);

// A new random GUID as upper-case hex of its 16 bytes in memory order (the first three
// fields little-endian); NodeOnly keeps the last 6 bytes. 32 zeros when no GUID can be made.
std::string CreateGUIDHexString(std::string_view separator = "", bool nodeOnly = false);
// The 16 bytes of a new random GUID in memory order, the ones CreateGUIDHexString() writes
// as hex; all zero and false when no GUID can be made.
bool CreateGUIDBytes(unsigned char (&bytes)[16]);
// The machine's adapter address, 12 upper-case hex digits; the first non-empty result is
// kept for the process (with the separator of that call). Every reply of the service carries
// it, so an empty result (no interface with an IPv4 address, as in a container or before the
// network is up) is kept too, and the interfaces are read again only once it is
// TAdapterAddressCache::EmptyKept old.
std::string GetNetworkAdapterAddress(std::string_view separator = "");

// The cache behind GetNetworkAdapterAddress, with the lookup and the clock it is given.
class TAdapterAddressCache {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds EmptyKept{10};

  TAdapterAddressCache(std::function<std::string()> Lookup,
                       std::function<TClock::time_point()> Clock = TClock::now)
      : lookup_(std::move(Lookup)), clock_(std::move(Clock)) {}
  std::string Get(std::string_view separator);

 private:
  std::function<std::string()> lookup_;
  std::function<TClock::time_point()> clock_;
  std::mutex mutex_;
  std::string address_;
  bool asked_ = false;
  TClock::time_point askedAt_{};
};
// "AABBCC" with "-" gives "AA-BB-CC".
std::string InsertPairSeparator(std::string_view text, std::string_view separator);

std::string IfThenStr(bool condition, const std::string& whenTrue, const std::string& whenFalse);
int IfThenInt(bool condition, int whenTrue, int whenFalse);
double IfThenFloat(bool condition, double whenTrue, double whenFalse);
