#pragma once
// The date texts that lists and reports show, the completion of partly typed dates, and
// spans written in German words (for the daily restarter's log line).

#include <string>
#include <string_view>

#include "DateTimeCore.h"

// Spans and limits as date-time values (days).
constexpr TDateTime OneSecond = 1.0 / SecsPerDay;
constexpr TDateTime HalfSecond = OneSecond / 2;
constexpr TDateTime ThreeSeconds = 3 * OneSecond;
constexpr TDateTime FiveSeconds = 5 * OneSecond;
constexpr TDateTime TenSeconds = 10 * OneSecond;
constexpr TDateTime ThirtySeconds = 30 * OneSecond;
constexpr TDateTime OneMinute = 1.0 / MinsPerDay;
constexpr TDateTime HalfMinute = OneMinute / 2;
constexpr TDateTime TwoMinutes = 2 * OneMinute;
constexpr TDateTime FiveMinutes = 5 * OneMinute;
constexpr TDateTime TenMinutes = 10 * OneMinute;
constexpr TDateTime OneHour = 1.0 / HoursPerDay;
constexpr TDateTime TwoHours = 2 * OneHour;
// 23:59:59, the last second of a day.
constexpr TDateTime EndOfDay = 1.0 - OneSecond;
constexpr TDateTime EarliestDate = 2;     // 1900-01-01
constexpr TDateTime LatestDate = 109574;  // 2199-12-31

// Empty for a value of at most 0.01 (unset) or one outside the calendar; an empty format
// means the default date-and-time form.
std::string FormatDateTimeOrEmpty(TDateTime value, std::string_view format);
// The same with the arguments in the order the viewer's views pass them.
std::string FormatDateTimeOrEmpty(std::string_view format, TDateTime value);

// "5" -> "05.<this month>.<this year>", "123" -> "12.03.<year>", "1203", "120326" and
// "12032026" get their separators, anything else is read as a date and rewritten in the
// short form; input with a letter, or that does not convert, comes back unchanged.
std::string CompleteDateInput(std::string_view input);

// "1 Stunde, 30 Minuten"; with wholeDays "ganztägig" or "<n> Tag(e)". Either order.
std::string DurationToWords(TDateTime startTime, TDateTime endTime, bool wholeDays);
