#include "WMisc.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Machine.h"
#include "Network.h"

namespace {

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

namespace {

// Every row gets two GUIDs when it is made, so asking the generator for 16 bytes at a time
// costs more than the rest of the row. The bytes come from the same generator, drawn in
// blocks into a buffer of the calling thread.
constexpr size_t kRandomBlock = 4096;

// A forked child inherits the parent's buffer: it must never hand out the bytes the
// parent hands out too. The child's fork handler moves the generation on, which empties
// every buffer of the child (only the forking thread survives there). A getpid() per GUID
// would cost as much as the GUID itself (it is a system call).
std::atomic<uint64_t> forkGeneration{0};

void ForkedChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct RandomBuffer {
  unsigned char bytes[kRandomBlock];
  size_t used = kRandomBlock;  // nothing drawn yet
  uint64_t generation = 0;

  RandomBuffer() {
    static const bool registered = pthread_atfork(nullptr, nullptr, &ForkedChild) == 0;
    (void)registered;
  }
  ~RandomBuffer() { Discard(); }

  void Discard() {
    std::memset(bytes, 0, sizeof(bytes));
    used = kRandomBlock;
  }

  // Copies count (at most kRandomBlock) fresh bytes; false when the generator failed.
  bool Take(unsigned char* out, size_t count) {
    const uint64_t current = forkGeneration.load(std::memory_order_relaxed);
    if (generation != current) {
      Discard();
      generation = current;
    }
    if (kRandomBlock - used < count) {
      Discard();
      if (!platform::SecureRandomBytes(bytes, kRandomBlock)) return false;
      used = 0;
    }
    std::memcpy(out, bytes + used, count);
    // A drawn byte never stays behind in memory.
    std::memset(bytes + used, 0, count);
    used += count;
    return true;
  }
};

bool FreshRandomBytes(unsigned char* out, size_t count) {
  thread_local RandomBuffer buffer;
  return buffer.Take(out, count);
}

void AppendHexUpper(std::string& text, const unsigned char* bytes, size_t count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const size_t start = text.size();
  text.resize(start + 2 * count);
  char* out = text.data() + start;
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
}

}  // namespace

bool CreateGUIDBytes(unsigned char (&bytes)[16]) {
  if (!FreshRandomBytes(bytes, sizeof(bytes))) {
    std::fill(std::begin(bytes), std::end(bytes), 0);
    return false;
  }
  // Version 4 (random) and the standard variant, where a GUID keeps them in memory.
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return true;
}

std::string CreateGUIDHexString(std::string_view separator, bool nodeOnly) {
  unsigned char bytes[16];
  CreateGUIDBytes(bytes);
  std::string hex;
  hex.reserve(nodeOnly ? 12 : 32);
  if (nodeOnly) {
    AppendHexUpper(hex, bytes + 10, 6);
  } else {
    AppendHexUpper(hex, bytes, 16);
  }
  if (separator.empty()) return hex;
  return InsertPairSeparator(hex, separator);
}

std::string TAdapterAddressCache::Get(std::string_view separator) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!address_.empty()) return address_;
  const TClock::time_point now = clock_();
  if (asked_ && now - askedAt_ < EmptyKept) return address_;
  address_ = InsertPairSeparator(lookup_(), separator);
  asked_ = true;
  askedAt_ = now;
  return address_;
}

std::string GetNetworkAdapterAddress(std::string_view separator) {
  static TAdapterAddressCache cache(platform::AdapterMacAddress);
  return cache.Get(separator);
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
