/*
 * Converts date-time values (days since 1899-12-30, the time of day as a fraction) to and from
 * calendar parts, Unix and local time, and text. Split rounds a value to a day and a whole
 * millisecond and Join puts the two together again; the arithmetic and comparisons work on such
 * millisecond counts, so binary fractions do not add up to errors. The current time goes through a
 * per-thread cache of the zone's offset. Formatting and parsing take separators, names and
 * patterns from GermanFormatSettings, so both follow the same settings.
 */
#include "DateTimeCore.h"

#include <unistd.h>  // environ

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "AsciiText.h"
#include "FormatSettings.h"

namespace {

constexpr int64_t kMSecsPerDay = MSecsPerDay;
constexpr int64_t kMinDay = -693593;  // 0001-01-01
constexpr int64_t kMaxDay = 2958465;  // 9999-12-31

// Rounds towards minus infinity where C++ division rounds towards zero: -1 by 1000 gives -1, not
// 0. With a positive divisor the remainder a - q * b is then never negative, which the callers
// rely on for times before their epoch.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so the leap day is the last day of a year and does not shift the
  // months. January and February therefore belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The term (153 * month + 2) / 5 gives the days before a month counted from March: 0 for March,
  // 31 for April, 306 for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make up 400 years, and 719468 moves the origin from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year. Day 0 gives doe 135080, yoe 369, doy
// 306 and mp 10, which is January 1; since the month is at most 2, the year goes up by one to
// 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Refuses NaN and infinities and leaves a day of slack at both limits, so DecodeDate still has to
// test the day it gets from Split.
bool InRange(TDateTime value) {
  return std::isfinite(value) && value >= MinDateTime - 1 && value <= MaxDateTime + 1;
}

// Calendar day (days since 1899-12-30) and millisecond of that day.
struct DayAndTime {
  int64_t day = 0;
  int64_t msec = 0;
};

DayAndTime Split(TDateTime value) {
  // An unusable value comes back as day 0, midnight, the same as a real 1899-12-30. A caller that
  // must tell them apart has to ask InRange itself.
  if (!InRange(value)) return {};
  // Rounded before the split, so a fraction just short of midnight carries into the next day and
  // the millisecond part stays below a full day.
  const int64_t total = std::llround(value * static_cast<double>(kMSecsPerDay));
  DayAndTime parts;
  // The fraction of a negative value still counts forward within its day: -1.25 is day -1 at
  // 06:00, not 18:00 of the day before.
  parts.day = total / kMSecsPerDay;  // towards zero: before day 0 the whole part counts back
  parts.msec = (total < 0 ? -total : total) % kMSecsPerDay;
  return parts;
}

TDateTime Join(int64_t day, int64_t msec) {
  const double fraction = static_cast<double>(msec) / static_cast<double>(kMSecsPerDay);
  // Mirror of Split: before day 0 the time is subtracted, so day -1 at 06:00 becomes -1.25.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

std::tm LocalTm(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

TDateTime FromTm(const std::tm& parts, int msec) {
  TDateTime result = 0;
  // A leap second, reported as second 60, is shown as 59, because TryEncodeTime refuses 60. If
  // encoding fails, result stays 0.
  TryEncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min, parts.tm_sec > 59 ? 59 : parts.tm_sec, msec, result);
  return result;
}

// localtime_r takes the C library's time-zone lock on every call, and Now() is called for
// every row made. The zone's offset from UTC is fixed for one UTC minute at a time instead
// (checked at both ends of the minute, so a change of offset inside it, as at a daylight
// saving switch, is never smoothed over) and made again for the next minute or when TZ
// changes. A zone the plain arithmetic cannot reproduce (leap seconds) is never cached.
class LocalOffsetCache {
 public:
  // The local time of t and msec, exactly as FromTm(localtime_r(t), msec) gives it.
  TDateTime LocalTime(std::time_t t, int msec) {
    if (!Covers(t)) Fill(t);
    // For a minute the plain offset cannot describe, the C library is asked on each call.
    if (!usable_) return FromTm(LocalTm(t), msec);
    const std::time_t local = t + offset_;
    const int64_t days = FloorDiv(local, 86400);
    const int64_t day = days + UnixDateDelta;
    if (day < kMinDay || day > kMaxDay) return 0;  // as FromTm: no such year
    // The days were rounded down, so the remaining seconds lie in 0 to 86399 even before 1970.
    return Join(day, (local - days * 86400) * 1000 + msec);
  }

 private:
  // The fields that plain arithmetic gives for a local second count. Fill compares them with the C
  // library's answer to decide whether the offset alone is enough.
  static std::tm Broken(std::time_t local) {
    const int64_t days = FloorDiv(local, 86400);
    const int64_t seconds = local - days * 86400;
    std::tm parts{};
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = static_cast<int>(seconds / 3600);
    parts.tm_min = static_cast<int>(seconds / 60 % 60);
    parts.tm_sec = static_cast<int>(seconds % 60);
    return parts;
  }

  // Compares the six fields that FromTm reads; weekday and daylight saving flag do not matter for
  // the result.
  static bool SameFields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
  }

  // Whether TZ is what it was at the last fill, without a getenv: the environment's array,
  // the slot TZ was found in and the text there are what they were. setenv, putenv and
  // unsetenv replace the slot's pointer, move the entries behind a removed one, or change
  // the array and its length, so any change of TZ shows in one of them (a change elsewhere
  // may too: then the zone is merely read again). Without TZ, the slot is the array's end.
  bool SameZoneSetting() const {
    if (environ != env_) return false;
    const char* entry = env_ != nullptr ? env_[slot_] : nullptr;
    if (entry != entry_) return false;
    // Without TZ the slot must still be the first null of the array. If an entry was removed, the
    // end has moved forward, the entry before the slot is null too, and the zone is read again.
    if (entry == nullptr) return slot_ == 0 || env_ == nullptr || env_[slot_ - 1] != nullptr;
    return std::strcmp(entry + 3, tz_.c_str()) == 0;  // a putenv'd buffer changed in place
  }

  void NoteZoneSetting() {
    env_ = environ;
    // Stops at the first TZ entry. If there is none, slot_ is left at the terminating null, which
    // is what SameZoneSetting expects in that case.
    slot_ = 0;
    entry_ = nullptr;
    tz_.clear();
    if (env_ == nullptr) return;
    for (; env_[slot_] != nullptr; ++slot_) {
      const char* entry = env_[slot_];
      if (entry[0] == 'T' && entry[1] == 'Z' && entry[2] == '=') {
        entry_ = entry;
        tz_ = entry + 3;
        return;
      }
    }
  }

  bool Covers(std::time_t t) const {
    // The cheap tests come first; the environment is looked at when the time already fits the
    // minute.
    return filled_ && t >= start_ && t - start_ < 60 && SameZoneSetting();
  }

  void Fill(std::time_t t) {
    // Noted before the zone is asked, so a change of TZ in between shows at the next check.
    NoteZoneSetting();
    // Rounded down to the start of the UTC minute, also for times before 1970.
    start_ = static_cast<std::time_t>(FloorDiv(t, 60) * 60);
    // Set even if the minute turns out unusable, so that the two probes below are not repeated for
    // every call within it.
    filled_ = true;
    const std::tm first = LocalTm(start_);
    const std::tm last = LocalTm(start_ + 59);
    offset_ = first.tm_gmtoff;
    // The offset must be equal in the first and last second of the minute, and adding it must
    // reproduce the C library's fields at both ends.
    usable_ = first.tm_gmtoff == last.tm_gmtoff &&
              SameFields(first, Broken(start_ + first.tm_gmtoff)) &&
              SameFields(last, Broken(start_ + 59 + last.tm_gmtoff));
  }

  bool filled_ = false;
  bool usable_ = false;
  char** env_ = nullptr;
  // Index of the TZ entry in env_, or of the closing null when TZ is not set.
  size_t slot_ = 0;
  const char* entry_ = nullptr;
  std::string tz_;
  std::time_t start_ = 0;
  // Seconds to add to UTC for local time, positive east of Greenwich.
  long offset_ = 0;
};

}  // namespace

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // One cache per thread, so its fields need no lock.
  thread_local LocalOffsetCache cache;
  return cache.LocalTime(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}

// Date and Time read the clock separately, so a call of one after the other can straddle midnight.
// Take both from a single Now() when they must belong together.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInAMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An impossible month has 0 days, and the table is not read.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The month is tested before DaysInAMonth is used. On failure result keeps its old value, which
  // callers use as their default.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month)) {
    return false;
  }
  result = static_cast<double>(DaysFromCivil(year, month, day) + UnixDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  // Neither 24:00 nor second 60 is accepted.
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000) {
    return false;
  }
  const int64_t total = ((hour * 60LL + min) * 60 + sec) * 1000 + msec;
  result = static_cast<double>(total) / static_cast<double>(kMSecsPerDay);
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) {
    return false;
  }
  // Adding the two doubles would be wrong before day 0: day -1 at 06:00 is -1.25, not -0.75. The
  // time therefore goes back to milliseconds and through Join.
  const int64_t msecs = std::llround(time * static_cast<double>(kMSecsPerDay));
  result = Join(static_cast<int64_t>(date), msecs);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) throw std::invalid_argument("Ungültiges Datum");
  return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result)) {
    throw std::invalid_argument("Ungültige Uhrzeit");
  }
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime result = 0;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, result)) {
    throw std::invalid_argument("Ungültiges Datum oder ungültige Uhrzeit");
  }
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DayAndTime parts = Split(value);
  // InRange is asked again because Split turns an unusable value into day 0, which is a valid
  // date. Year 0 is the mark for "no date" that IncMonth and DateTimeToTimeT test for.
  if (!InRange(value) || parts.day < kMinDay || parts.day > kMaxDay) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(parts.day - UnixDateDelta, year, month, day);
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  // A value outside the range decodes to 00:00:00.000. Otherwise 45296789 ms, for example, is
  // 12:34:56.789.
  const int64_t ms = Split(value).msec;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int h = 0, n = 0, s = 0, z = 0;
  DecodeTime(value, h, n, s, z);
  hour = static_cast<uint16_t>(h);
  min = static_cast<uint16_t>(n);
  sec = static_cast<uint16_t>(s);
  msec = static_cast<uint16_t>(z);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  // Day 0 (1899-12-30) was a Saturday.
  const int64_t day = Split(value).day;
  // Sunday is 1 and Saturday 7. The inner remainder is made positive first for days before day 0:
  // day -1 gives 6, a Friday, and day 2 (1900-01-01) gives 2, a Monday.
  return static_cast<int>(((day % 7 + 7) % 7 + 6) % 7 + 1);
}

int DayOfTheWeek(TDateTime value) {
  const int sundayFirst = DayOfWeek(value);
  // Renumbers the week to start on Monday: Monday 1 to Sunday 7.
  return sundayFirst == 1 ? 7 : sundayFirst - 1;
}

// Year, month and day are 0 when the value lies outside the calendar.
int YearOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return y;
}
int MonthOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return m;
}
int DayOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return d;
}
int HourOf(TDateTime value) { return static_cast<int>(Split(value).msec / 3600000); }
int MinuteOf(TDateTime value) { return static_cast<int>(Split(value).msec / 60000 % 60); }
int SecondOf(TDateTime value) { return static_cast<int>(Split(value).msec / 1000 % 60); }
int MilliSecondOf(TDateTime value) { return static_cast<int>(Split(value).msec % 1000); }

TDateTime DateOf(TDateTime value) { return static_cast<double>(Split(value).day); }

// Not negative even before day 0: -1.25 gives 0.25.
TDateTime TimeOf(TDateTime value) {
  return static_cast<double>(Split(value).msec) / static_cast<double>(kMSecsPerDay);
}

TDateTime StartOfTheDay(TDateTime value) { return DateOf(value); }
// The last millisecond of the day, 23:59:59.999.
TDateTime EndOfTheDay(TDateTime value) { return Join(Split(value).day, kMSecsPerDay - 1); }

int64_t DateTimeToMSecs(TDateTime value) {
  const DayAndTime parts = Split(value);
  // A count that runs evenly through day 0, unlike the value itself: -1.25 is 18 hours before day
  // 0 and gives -64800000. Differences and sums are therefore taken on this count.
  return parts.day * kMSecsPerDay + parts.msec;
}

TDateTime MSecsToDateTime(int64_t msecs) {
  // Rounding down keeps the time part positive, so -64800000 becomes day -1 with 21600000 ms, and
  // Join makes -1.25 of it.
  const int64_t day = FloorDiv(msecs, kMSecsPerDay);
  return Join(day, msecs - day * kMSecsPerDay);
}

TDateTime IncYear(TDateTime value, int years) { return IncMonth(value, years * 12); }

TDateTime IncMonth(TDateTime value, int months) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  // A value without a date, or a target year outside 1 to 9999 below, comes back unchanged.
  if (y == 0) return value;
  // Months are counted through from year 0. 2024-01-31 plus one month is index 24289, which splits
  // into year 2024 and remainder 1, so February; the day is then cut to 29.
  const int64_t index = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  const int64_t newYear = FloorDiv(index, 12);
  const int newMonth = static_cast<int>(index - newYear * 12) + 1;
  if (newYear < 1 || newYear > 9999) return value;
  const int newDay = std::min(d, DaysInAMonth(static_cast<int>(newYear), newMonth));
  const int64_t day = DaysFromCivil(newYear, newMonth, newDay) + UnixDateDelta;
  return Join(day, Split(value).msec);
}

TDateTime IncWeek(TDateTime value, int weeks) { return IncDay(value, int64_t{weeks} * 7); }
TDateTime IncDay(TDateTime value, int64_t days) {
  // Goes through whole milliseconds, as the shorter steps below do, so the time of day is kept
  // exactly.
  return IncMilliSecond(value, days * kMSecsPerDay);
}
TDateTime IncHour(TDateTime value, int64_t hours) { return IncMilliSecond(value, hours * 3600000); }
TDateTime IncMinute(TDateTime value, int64_t minutes) {
  return IncMilliSecond(value, minutes * 60000);
}
TDateTime IncSecond(TDateTime value, int64_t seconds) {
  return IncMilliSecond(value, seconds * 1000);
}
TDateTime IncMilliSecond(TDateTime value, int64_t msecs) {
  return MSecsToDateTime(DateTimeToMSecs(value) + msecs);
}

// The order of the two values does not matter. The larger units below cut off: 1999 ms are 1
// second.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  const int64_t difference = DateTimeToMSecs(a) - DateTimeToMSecs(b);
  return difference < 0 ? -difference : difference;
}
int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }
int64_t MinutesBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 60000; }
int64_t HoursBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 3600000; }
int64_t DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / kMSecsPerDay; }

int CompareDateTime(TDateTime a, TDateTime b) {
  // Compared to the millisecond, so two doubles that differ by a rounding error in the last bits
  // count as equal.
  const int64_t x = DateTimeToMSecs(a), y = DateTimeToMSecs(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
bool SameDateTime(TDateTime a, TDateTime b) { return CompareDateTime(a, b) == 0; }
bool SameDate(TDateTime a, TDateTime b) { return Split(a).day == Split(b).day; }

TDateTime TimeTToDateTime(std::time_t t) { return FromTm(LocalTm(t), 0); }

std::time_t DateTimeToTimeT(TDateTime value) {
  int y, m, d, h, n, s, z;
  DecodeDateTime(value, y, m, d, h, n, s, z);
  if (y == 0) return static_cast<std::time_t>(-1);
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = m - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = n;
  parts.tm_sec = s;
  // Leaves it to mktime to find out whether daylight saving time applies. The milliseconds are not
  // carried over, as time_t has no place for them.
  parts.tm_isdst = -1;
  return mktime(&parts);
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  // Pure arithmetic without a time zone: the result is UTC.
  return MSecsToDateTime((unixSeconds + int64_t{UnixDateDelta} * SecsPerDay) * 1000);
}

int64_t DateTimeToUnix(TDateTime value) {
  // Rounded down, so the last millisecond before 1970 belongs to second -1 and not to second 0.
  return FloorDiv(DateTimeToMSecs(value), 1000) - int64_t{UnixDateDelta} * SecsPerDay;
}

TDateTime UniversalToLocal(TDateTime utc) {
  const int64_t msecs = DateTimeToMSecs(utc);
  // Rounded down, so that 0 to 999 ms remain for FromTm.
  const int64_t seconds = FloorDiv(msecs, 1000);
  const std::time_t t = static_cast<std::time_t>(seconds - int64_t{UnixDateDelta} * SecsPerDay);
  return FromTm(LocalTm(t), static_cast<int>(msecs - seconds * 1000));
}

TDateTime LocalToUniversal(TDateTime local) {
  const std::time_t t = DateTimeToTimeT(local);
  // A time that cannot be converted is returned as it was.
  if (t == static_cast<std::time_t>(-1)) return local;
  // DateTimeToTimeT drops the milliseconds, so they are added again here.
  return IncMilliSecond(UnixToDateTime(static_cast<int64_t>(t)), MilliSecondOf(local));
}

// ---------------------------------------------------------------------------------------
// Formatting

namespace {

char Upper(char c) { return UpperAscii(c); }

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view what) {
  // The position test comes first because substr throws for a start behind the end.
  return pos <= text.size() && StartsWithTextAscii(text.substr(pos), what);
}

void AppendNumber(std::string& out, int64_t value, int digits) {
  char buffer[32];
  // The width pads with zeros but does not cut: 7 with two digits gives "07", 123 gives "123".
  std::snprintf(buffer, sizeof(buffer), "%0*lld", digits, static_cast<long long>(value));
  out += buffer;
}

// A pattern with an am/pm marker anywhere after the hour shows a 12-hour clock.
bool HasAmPmAhead(std::string_view pattern, size_t pos) {
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    // Quoted text is skipped, so the letters am/pm inside a literal do not switch the clock. After
    // an unclosed quote the rest is literal and cannot hold a marker.
    if (c == '\'' || c == '"') {
      const size_t close = pattern.find(c, pos + 1);
      if (close == std::string_view::npos) return false;
      pos = close + 1;
      continue;
    }
    if (StartsWithNoCase(pattern, pos, "am/pm") || StartsWithNoCase(pattern, pos, "a/p") ||
        StartsWithNoCase(pattern, pos, "ampm")) {
      return true;
    }
    ++pos;
  }
  return false;
}

class DateTimeFormatter {
 public:
  explicit DateTimeFormatter(TDateTime value) {
    DecodeDateTime(value, year_, month_, day_, hour_, minute_, second_, msec_);
    weekday_ = DayOfWeek(value);
    // The "c" form uses this to leave out the time at midnight.
    hasTime_ = Split(value).msec != 0;
  }

  void Append(std::string& out, std::string_view pattern, int depth) {
    if (depth > 2) return;  // "ddddd" inside the settings' own patterns cannot recurse further
    // The last letter token, not reset by separators or quoted text. It lives for a single call,
    // so a nested pattern starts without one.
    char lastToken = '\0';
    bool twelveHour = false;
    bool twelveHourKnown = false;
    size_t pos = 0;
    while (pos < pattern.size()) {
      const char c = pattern[pos];
      char token = Upper(c);
      if (token >= 'A' && token <= 'Z') {
        // M directly after an hour means minutes. In "dd.mm.yyyy hh:mm" the first mm follows D or
        // Y letters and is the month, the second follows H and is the minute. Without an hour
        // before it, as in "mm:ss", M is the month.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      // Upper and lower case count as the same letter. The run is measured on the pattern, so it
      // is right for an M read as a minute too.
      const size_t count = RunLength(pattern, pos);
      switch (token) {
        case 'Y':
          pos += count;
          // One or two letters give 26 for the year 2026, three or more give 2026.
          if (count <= 2) {
            AppendNumber(out, year_ % 100, 2);
          } else {
            AppendNumber(out, year_, 4);
          }
          break;
        case 'M':
          pos += count;
          if (count <= 2) {
            // The month is 0 for a value outside the calendar; the name tables must not be read
            // then.
            AppendNumber(out, month_, static_cast<int>(count));
          } else if (month_ >= 1) {
            out += count == 3 ? GermanFormatSettings().ShortMonthNames[month_ - 1]
                              : GermanFormatSettings().LongMonthNames[month_ - 1];
          }
          break;
        case 'D':
          pos += count;
          if (count <= 2) {
            AppendNumber(out, day_, static_cast<int>(count));
          } else if (count == 3) {
            // weekday_ runs from 1, Sunday, so the name tables begin with Sunday.
            out += GermanFormatSettings().ShortDayNames[weekday_ - 1];
          } else if (count == 4) {
            out += GermanFormatSettings().LongDayNames[weekday_ - 1];
          } else if (count == 5) {
            Append(out, GermanFormatSettings().ShortDateFormat, depth + 1);
          } else {
            Append(out, GermanFormatSettings().LongDateFormat, depth + 1);
          }
          break;
        case 'H': {
          pos += count;
          // Decided at the first hour token, looking ahead from behind it, and kept for the rest
          // of the pattern.
          if (!twelveHourKnown) {
            twelveHour = HasAmPmAhead(pattern, pos);
            twelveHourKnown = true;
          }
          int hour = hour_;
          if (twelveHour) {
            // On the 12-hour clock midnight is 12 and 13 is 1; noon stays 12.
            if (hour == 0) hour = 12;
            if (hour > 12) hour -= 12;
          }
          AppendNumber(out, hour, count >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          pos += count;
          AppendNumber(out, minute_, count >= 2 ? 2 : 1);
          break;
        case 'S':
          pos += count;
          AppendNumber(out, second_, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          pos += count;
          AppendNumber(out, msec_, count >= 3 ? 3 : static_cast<int>(count));
          break;
        case 'T':
          pos += count;
          Append(out,
                 count == 1 ? GermanFormatSettings().ShortTimeFormat
                            : GermanFormatSettings().LongTimeFormat,
                 depth + 1);
          break;
        case 'C':
          // Takes a single letter, not the run.
          pos += 1;
          Append(out, GermanFormatSettings().ShortDateFormat, depth + 1);
          if (hasTime_) {
            out += ' ';
            Append(out, GermanFormatSettings().LongTimeFormat, depth + 1);
          }
          break;
        case 'A':
          pos = AppendAmPm(out, pattern, pos);
          break;
        case '/':
          pos += 1;
          out += GermanFormatSettings().DateSeparator;
          break;
        case ':':
          pos += 1;
          out += GermanFormatSettings().TimeSeparator;
          break;
        case '\'':
        case '"': {
          const size_t close = pattern.find(c, pos + 1);
          // A missing closing quote makes the rest of the pattern literal.
          const size_t end = close == std::string_view::npos ? pattern.size() : close;
          out.append(pattern.substr(pos + 1, end - pos - 1));
          pos = close == std::string_view::npos ? pattern.size() : close + 1;
          break;
        }
        default:
          // Other characters are copied byte by byte, so UTF-8 text in a pattern comes through
          // intact.
          out += c;
          pos += 1;
          break;
      }
    }
  }

 private:
  static size_t RunLength(std::string_view pattern, size_t pos) {
    const char token = Upper(pattern[pos]);
    size_t end = pos + 1;
    while (end < pattern.size() && Upper(pattern[end]) == token) ++end;
    return end - pos;
  }

  size_t AppendAmPm(std::string& out, std::string_view pattern, size_t pos) const {
    // Noon counts as pm, midnight as am. The returned position lies behind the marker that was
    // found.
    const bool afternoon = hour_ >= 12;
    if (StartsWithNoCase(pattern, pos, "am/pm")) {
      out.append(pattern.substr(afternoon ? pos + 3 : pos, 2));  // the pattern's own case
      return pos + 5;
    }
    if (StartsWithNoCase(pattern, pos, "a/p")) {
      out += pattern[afternoon ? pos + 2 : pos];
      return pos + 3;
    }
    if (StartsWithNoCase(pattern, pos, "ampm")) {
      out += afternoon ? GermanFormatSettings().TimePMString : GermanFormatSettings().TimeAMString;
      return pos + 4;
    }
    // A lone A is ordinary text.
    out += pattern[pos];
    return pos + 1;
  }

  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0, msec_ = 0;
  int weekday_ = 1;
  bool hasTime_ = false;
};

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  std::string out;
  DateTimeFormatter formatter(value);
  // Starts at depth 0; patterns from the settings are worked in at the depths below it.
  formatter.Append(out, pattern.empty() ? std::string_view("c") : pattern, 0);
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(GermanFormatSettings().ShortDateFormat, value);
}
std::string TimeToStr(TDateTime value) {
  return FormatDateTime(GermanFormatSettings().LongTimeFormat, value);
}
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

// ---------------------------------------------------------------------------------------
// Parsing

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t Position() const { return pos_; }
  void Rewind(size_t pos) { pos_ = pos; }

  // Up to four digits, as the short forms never need more.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < 4) {
      value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    // A fifth digit refuses the number instead of leaving the rest to be read as the next field.
    // value and digits have been overwritten by then.
    if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return false;
    return digits > 0;
  }

  bool Char(std::string_view separator) {
    SkipBlanks();
    // An empty separator does not match. Blanks in front stay skipped even when the separator is
    // missing.
    if (separator.empty() || text_.substr(pos_, separator.size()) != separator) return false;
    pos_ += separator.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

int ExpandTwoDigitYear(int year) {
  // A two-digit year lies in the 100 years that begin the window's width before this year.
  const int base = YearOf(Now()) - GermanFormatSettings().TwoDigitYearCenturyWindow;
  // Moves the year into the century of base, then up by 100 if it lies before base. With a base of
  // 1976, for example, 80 becomes 1980 and 30 becomes 1930, then 2030.
  year += base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

bool ScanDate(Scanner& scan, TDateTime& result) {
  const std::string_view separator(&GermanFormatSettings().DateSeparator, 1);
  int day = 0, month = 0, year = 0, digits = 0, yearDigits = 0;
  if (!scan.Number(day, digits) || !scan.Char(separator) || !scan.Number(month, digits)) {
    return false;
  }
  // Remembered so that a separator without a year behind it can be given back and taken as the
  // closing one further down.
  const size_t afterMonth = scan.Position();
  if (scan.Char(separator)) {
    if (!scan.Number(year, yearDigits)) {
      scan.Rewind(afterMonth);  // "12.3." : day and month with the closing separator
      year = 0;
    }
  }
  // No year means the current one. Years of three or four digits are taken as they are. A year of
  // five digits leaves year 0 here, which TryEncodeDate refuses.
  if (yearDigits == 0) {
    year = YearOf(Now());
  } else if (yearDigits <= 2) {
    year = ExpandTwoDigitYear(year);
  }
  scan.Char(separator);
  return TryEncodeDate(year, month, day, result);
}

bool ScanTime(Scanner& scan, TDateTime& result) {
  const std::string_view separator(&GermanFormatSettings().TimeSeparator, 1);
  int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
  if (!scan.Number(hour, digits) || !scan.Char(separator) || !scan.Number(minute, digits)) {
    return false;
  }
  // Seconds may be missing, but a separator after the minutes requires them: "12:30:" is refused.
  if (scan.Char(separator)) {
    if (!scan.Number(second, digits)) return false;
    if (scan.Char(".") || scan.Char(",")) {
      // The digits are a decimal fraction, so ",5" is filled up to 500 ms and ",05" to 50 ms.
      if (!scan.Number(msec, digits) || digits > 3) return false;
      while (digits++ < 3) msec *= 10;
    }
  }
  return TryEncodeTime(hour, minute, second, msec, result);
}

bool Finished(Scanner& scan) {
  // Trailing blanks are allowed; other text makes the conversion fail.
  scan.SkipBlanks();
  return scan.AtEnd();
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& result) {
  Scanner scan(text);
  TDateTime date = 0;
  // result is written after the whole text has been accepted, so a failed call leaves it alone.
  if (!ScanDate(scan, date) || !Finished(scan)) return false;
  result = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& result) {
  Scanner scan(text);
  TDateTime time = 0;
  if (!ScanTime(scan, time) || !Finished(scan)) return false;
  result = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& result) {
  Scanner scan(text);
  TDateTime date = 0, time = 0;
  if (ScanDate(scan, date)) {
    // Text behind a valid date must be a time; the call fails otherwise and does not try the whole
    // text as a time.
    if (!Finished(scan)) {
      if (!ScanTime(scan, time) || !Finished(scan)) return false;
    }
    result = Join(static_cast<int64_t>(date), std::llround(time * kMSecsPerDay));
    return true;
  }
  // No date at the start: the text is read again from its beginning as a time, so "10:15" gives a
  // value on day 0.
  return TryStrToTime(text, result);
}

TDateTime StrToDate(std::string_view text) {
  TDateTime result = 0;
  // Throws with the text in the message; the Try and Def forms are for input that may be wrong.
  if (!TryStrToDate(text, result)) {
    throw std::invalid_argument("'" + std::string(text) + "' ist kein gültiges Datum");
  }
  return result;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime result = 0;
  if (!TryStrToTime(text, result)) {
    throw std::invalid_argument("'" + std::string(text) + "' ist keine gültige Zeit");
  }
  return result;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime result = 0;
  if (!TryStrToDateTime(text, result)) {
    throw std::invalid_argument("'" + std::string(text) + "' ist kein gültiges Datum und Zeit");
  }
  return result;
}

TDateTime StrToDateDef(std::string_view text, TDateTime fallback) {
  TDateTime result = 0;
  return TryStrToDate(text, result) ? result : fallback;
}

TDateTime StrToDateTimeDef(std::string_view text, TDateTime fallback) {
  TDateTime result = 0;
  return TryStrToDateTime(text, result) ? result : fallback;
}
