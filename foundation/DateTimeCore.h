#pragma once
// The system's date-time values and the calendar routines around them.
// A TDateTime counts days since 1899-12-30 in local time; the fraction is the time of day.
// Before that day the whole part counts days back and the fraction is still the time of
// that day (-1.25 is 1899-12-29 06:00), so arithmetic goes through the Inc* routines.
// Texts use the fixed German settings (FormatSettings.h), never the process locale.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr int MinsPerDay = HoursPerDay * MinsPerHour;
constexpr int SecsPerDay = MinsPerDay * SecsPerMin;
constexpr int MSecsPerDay = SecsPerDay * MSecsPerSec;
constexpr int UnixDateDelta = 25569;                 // days from 1899-12-30 to 1970-01-01
constexpr TDateTime MinDateTime = -693593.0;         // 0001-01-01 00:00
constexpr TDateTime MaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

TDateTime Now();   // local date and time, millisecond resolution
TDateTime Date();  // today, 00:00
TDateTime Time();  // time of day only

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);  // 0 for a month outside 1..12

// Encode* throw std::invalid_argument for values outside the calendar; Try* return false.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// Values outside MinDateTime..MaxDateTime (or not a number) decode to all zeros.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

int DayOfWeek(TDateTime value);     // 1 = Sunday .. 7 = Saturday
int DayOfTheWeek(TDateTime value);  // 1 = Monday .. 7 = Sunday
int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
int HourOf(TDateTime value);
int MinuteOf(TDateTime value);
int SecondOf(TDateTime value);
int MilliSecondOf(TDateTime value);

TDateTime DateOf(TDateTime value);  // the day at 00:00
TDateTime TimeOf(TDateTime value);  // the time of day alone
TDateTime StartOfTheDay(TDateTime value);
TDateTime EndOfTheDay(TDateTime value);  // 23:59:59.999 of the day

// Calendar arithmetic; IncMonth/IncYear keep the day, clamped to the target month's length.
TDateTime IncYear(TDateTime value, int years = 1);
TDateTime IncMonth(TDateTime value, int months = 1);
TDateTime IncWeek(TDateTime value, int weeks = 1);
TDateTime IncDay(TDateTime value, int64_t days = 1);
TDateTime IncHour(TDateTime value, int64_t hours = 1);
TDateTime IncMinute(TDateTime value, int64_t minutes = 1);
TDateTime IncSecond(TDateTime value, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime value, int64_t msecs = 1);

// Whole units between two values, either order, never negative.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MinutesBetween(TDateTime a, TDateTime b);
int64_t HoursBetween(TDateTime a, TDateTime b);
int64_t DaysBetween(TDateTime a, TDateTime b);

// Compare at millisecond resolution: -1, 0, 1.
int CompareDateTime(TDateTime a, TDateTime b);
bool SameDateTime(TDateTime a, TDateTime b);
bool SameDate(TDateTime a, TDateTime b);

// Milliseconds since 1899-12-30 00:00 on a straight line (negative values unfolded), and back.
int64_t DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(int64_t msecs);

// time_t is UTC; these convert through the local time zone.
TDateTime TimeTToDateTime(std::time_t t);
std::time_t DateTimeToTimeT(TDateTime value);
// Plain day arithmetic without a time zone: the value is taken as UTC.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime value);
TDateTime UniversalToLocal(TDateTime utc);
TDateTime LocalToUniversal(TDateTime local);

// Patterns (letters case-insensitive): c, d, dd, ddd, dddd, ddddd (short date), dddddd (long
// date), m, mm, mmm, mmmm (minutes when after h/hh), yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// t, tt, am/pm, a/p, ampm, '...' and "..." literals, "/" and ":" as the settings' separators.
// An empty pattern means "c" (short date, then long time unless it is 00:00:00).
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string DateToStr(TDateTime value);      // dd.mm.yyyy
std::string TimeToStr(TDateTime value);      // hh:nn:ss
std::string DateTimeToStr(TDateTime value);  // "c"

// Parse the German short forms: date "d.m.y" (a two-digit year lies within 50 years of
// today; a missing year is this year), time "h:n[:s[.z]]", date-time = date, blank, time.
bool TryStrToDate(std::string_view text, TDateTime& result);
bool TryStrToTime(std::string_view text, TDateTime& result);
bool TryStrToDateTime(std::string_view text, TDateTime& result);
TDateTime StrToDate(std::string_view text);  // throw std::invalid_argument
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateDef(std::string_view text, TDateTime fallback);
TDateTime StrToDateTimeDef(std::string_view text, TDateTime fallback);
