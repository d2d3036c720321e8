#include "DateHelpers.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "FormatSettings.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"

namespace {

bool IsCalendarValue(TDateTime value) {
  return std::isfinite(value) && value >= MinDateTime && value < MaxDateTime + 1;
}

// 1-based, as the positions of the short date text "dd.mm.yyyy" are counted.
std::u16string Characters(std::u16string_view text, size_t first, size_t last) {
  if (first > text.size()) return std::u16string();
  return std::u16string(text.substr(first - 1, last - first + 1));
}

std::string Normalised(std::string_view text, std::string_view fallback) {
  TDateTime date = 0;
  if (!TryStrToDate(text, date)) return std::string(fallback);
  return DateToStr(date);
}

}  // namespace

std::string FormatDateTimeOrEmpty(TDateTime value, std::string_view format) {
  if (value <= 0.01) return std::string();
  // A value the calendar cannot show is the formatting error that yields the empty text.
  if (!IsCalendarValue(value)) return std::string();
  try {
    return FormatDateTime(format.empty() ? std::string_view("c") : format, value);
  } catch (...) {
    return std::string();
  }
}

std::string FormatDateTimeOrEmpty(std::string_view format, TDateTime value) {
  return FormatDateTimeOrEmpty(value, format);
}

std::string CompleteDateInput(std::string_view input) {
  if (ContainsLetter(input)) return std::string(input);
  const std::u16string s = Utf8ToUtf16(input);
  const char16_t separator = static_cast<unsigned char>(GermanFormatSettings().DateSeparator);
  const bool hasSeparator = s.find(separator) != std::u16string::npos;
  const std::u16string sep(1, separator);
  const std::u16string today = Utf8ToUtf16(DateToStr(Date()));

  if (!hasSeparator) {
    switch (s.size()) {
      case 1:
      case 2:
        return Normalised(Utf16ToUtf8(s + sep + Characters(today, 4, 10)), input);
      case 3:
        return Utf16ToUtf8(s.substr(0, 2) + u".0" + s.substr(2, 1) + u"." +
                           Characters(today, 7, 10));
      case 4:
        return Utf16ToUtf8(s.substr(0, 2) + sep + s.substr(2, 2) + sep) +
               std::to_string(YearOf(Date()));
      case 6:
        return Utf16ToUtf8(s.substr(0, 2) + sep + s.substr(2, 2) + sep + u"20" + s.substr(4, 2));
      case 8:
        return Utf16ToUtf8(s.substr(0, 2) + sep + s.substr(2, 2) + sep + s.substr(4, 4));
      default:
        break;
    }
  }
  return Normalised(input, input);
}

std::string DurationToWords(TDateTime startTime, TDateTime endTime, bool wholeDays) {
  if (startTime > endTime) std::swap(startTime, endTime);
  if (!IsCalendarValue(startTime) || !IsCalendarValue(endTime)) return std::string();

  if (wholeDays) {
    const int64_t msecs = DateTimeToMSecs(endTime) - DateTimeToMSecs(DateOf(startTime));
    const double days = static_cast<double>(msecs) / MSecsPerDay;
    if (std::trunc(days) < 1) return "ganzt\xC3\xA4gig";
    // Halves go to the even neighbour.
    const int count = static_cast<int>(std::nearbyint(days));
    return FormatCountWithNoun(count, "Tag", "Tage");
  }

  // Whole seconds first, counted from whole milliseconds: day fractions of whole hours come
  // out a hair short in binary, but the millisecond count is exact. A part of a second is
  // cut off, never rounded up into a second the span did not last.
  const int64_t total = MilliSecondsBetween(endTime, startTime) / 1000;
  int64_t days = total / SecsPerDay;
  int64_t hours = total % SecsPerDay / 3600;
  int64_t minutes = total % 3600 / 60;
  int64_t seconds = total % 60;
  // The top of a minute counts as the next one; hours are not carried into days.
  if (minutes == 59 && seconds == 59) {
    ++hours;
    minutes = 0;
    seconds = 0;
  }
  if (seconds == 59) {
    ++minutes;
    seconds = 0;
  }

  struct Part {
    int64_t count;
    const char* singular;
    const char* plural;
  } parts[] = {{days, "Tag", "Tage"},
               {hours, "Stunde", "Stunden"},
               {minutes, "Minute", "Minuten"},
               {seconds, "Sekunde", "Sekunden"}};
  std::string words;
  for (const Part& part : parts) {
    if (part.count <= 0) continue;
    if (!words.empty()) words += ", ";
    words += FormatCountWithNoun(static_cast<int>(part.count), part.singular, part.plural);
  }
  return words;
}
