#include "WMisc.h"
#include "HexText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Machine.h"

namespace {

std::mutex adapterMutex;
std::string cachedAdapterAddress;

bool IsValidDate(TDateTime date) {
  return std::isfinite(date) && date >= MinDateTime && date < MaxDateTime + 1;
}

// The file-date form counts seconds in steps of two.
std::tm TwoSecondLocalTime(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  if (parts.tm_sec > 59) parts.tm_sec = 59;
  parts.tm_sec &= ~1;
  return parts;
}

}  // namespace

TDateTime GetFileDate(const std::string& fileName) {
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0) return 0;
  const std::tm parts = TwoSecondLocalTime(info.st_mtim.tv_sec);
  TDateTime result = 0;
  if (!TryEncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                         parts.tm_min, parts.tm_sec, 0, result)) {
    return 0;
  }
  return result;
}

bool SetFileDate(const std::string& fileName, TDateTime dateTime) {
  if (!IsValidDate(dateTime)) return false;
  const int fd = open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::time_t t = DateTimeToTimeT(dateTime);
  if (t != static_cast<std::time_t>(-1)) t -= SecondOf(dateTime) & 1;
  bool done = false;
  if (t != static_cast<std::time_t>(-1)) {
    timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    done = futimens(fd, times) == 0;
  }
  close(fd);
  return done;
}

uint8_t DayOfWeekMonday(TDateTime date) {
  if (!IsValidDate(date)) return 0;
  const int sundayFirst = DayOfWeek(date);
  return static_cast<uint8_t>(sundayFirst == 1 ? 7 : sundayFirst - 1);
}

int32_t GetWeekDayIndex(TDateTime date) { return DayOfWeekMonday(date); }

uint16_t GetYearOfDate(TDateTime date) { return static_cast<uint16_t>(YearOf(date)); }

TDateTime GetStartOfWeek(TDateTime date) {
  const int weekday = DayOfWeekMonday(date);
  if (weekday == 0) return 0;
  return DateOf(date) - weekday + 1;
}

TDateTime GetEndOfWeek(TDateTime date) {
  const int weekday = DayOfWeekMonday(date);
  if (weekday == 0) return 0;
  return DateOf(date) - weekday + 7;
}

TDateTime GetStartOfMonth(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  if (y == 0) return 0;
  return EncodeDate(y, m, 1);
}

TDateTime GetEndOfMonth(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  if (y == 0) return 0;
  return EncodeDate(y, m, DaysInAMonth(y, m));
}

TDateTime GetStartOfYear(TDateTime date) {
  const int year = YearOf(date);
  return year == 0 ? 0 : EncodeDate(year, 1, 1);
}

TDateTime GetEndOfYear(TDateTime date) {
  const int year = YearOf(date);
  return year == 0 ? 0 : EncodeDate(year, 12, 31);
}

std::string CreateGUIDHexString(std::string_view separator, bool nodeOnly) {
  unsigned char bytes[16] = {};
  if (platform::SecureRandomBytes(bytes, sizeof(bytes))) {
    // Version 4 (random) and the standard variant, where a GUID keeps them in memory.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  } else {
    std::fill(std::begin(bytes), std::end(bytes), 0);
  }
  const std::string hex = nodeOnly ? platform::HexUpper(bytes + 10, 6) : platform::HexUpper(bytes, 16);
  return InsertPairSeparator(hex, separator);
}

std::string GetNetworkAdapterAddress(std::string_view separator) {
  std::lock_guard<std::mutex> lock(adapterMutex);
  if (!cachedAdapterAddress.empty()) return cachedAdapterAddress;
  cachedAdapterAddress = InsertPairSeparator(platform::AdapterMacAddress(), separator);
  return cachedAdapterAddress;
}

std::string InsertPairSeparator(std::string_view text, std::string_view separator) {
  if (separator.empty() || text.size() <= 2) return std::string(text);
  std::string result(text.substr(0, 2));
  for (size_t pos = 2; pos < text.size(); pos += 2) {
    result.append(separator);
    result.append(text.substr(pos, 2));
  }
  return result;
}

std::string IfThenStr(bool condition, const std::string& whenTrue, const std::string& whenFalse) {
  return condition ? whenTrue : whenFalse;
}

int IfThenInt(bool condition, int whenTrue, int whenFalse) {
  return condition ? whenTrue : whenFalse;
}

double IfThenFloat(bool condition, double whenTrue, double whenFalse) {
  return condition ? whenTrue : whenFalse;
}
