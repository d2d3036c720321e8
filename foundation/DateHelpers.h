#pragma once
// The date texts that lists and reports show, the completion of partly typed dates, and
// spans written in German words (for the daily restarter's log line).

#include <string>
#include <string_view>

#include "DateTimeCore.h"

constexpr TDateTime HalfMinute = 1.0 / MinsPerDay / 2;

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
