/*
 * Checks the date helpers at their edges: blank output for unset values, completion of half-typed
 * dates, durations in German words and the time constants. Values are days as floating-point
 * numbers with the time of day as the fraction, so much here is about rounding. Both duration
 * tests also swap start and end, since the order must not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DateHelpers.h"

namespace {

TEST(DateHelpersTest, FormatDateTimeOrEmptyLeavesUnsetValuesBlank) {
  const TDateTime value = EncodeDateTime(2026, 12, 14, 10, 0, 0, 0);
  EXPECT_EQ(FormatDateTimeOrEmpty(0.0, "dd.mm.yyyy"), "");
  // The limit lies just above this value: 0.01 is still blank, while 0.0101, about a quarter of an
  // hour into day 0, is printed as 30.12.1899.
  EXPECT_EQ(FormatDateTimeOrEmpty(0.01, "dd.mm.yyyy"), "");
  EXPECT_EQ(FormatDateTimeOrEmpty(-3.5, "dd.mm.yyyy"), "");
  EXPECT_EQ(FormatDateTimeOrEmpty(NAN, "dd.mm.yyyy"), "");
  EXPECT_EQ(FormatDateTimeOrEmpty(INFINITY, "dd.mm.yyyy"), "");
  EXPECT_EQ(FormatDateTimeOrEmpty(0.0101, "dd.mm.yyyy"), "30.12.1899");
  EXPECT_EQ(FormatDateTimeOrEmpty(value, "ddd dd/mm/yyyy hh:nn"), "Mo 14.12.2026 10:00");
  EXPECT_EQ(FormatDateTimeOrEmpty(value, ""), "14.12.2026 10:00:00");
  // The overload with the format first gives the same kind of text; the slashes come out as dots
  // in both.
  EXPECT_EQ(FormatDateTimeOrEmpty("dd/mm/yyyy hh:nn", value), "14.12.2026 10:00");
}

TEST(DateHelpersTest, CompleteDateInputFillsInTheMissingParts) {
  // Missing parts are taken from today, so the expected texts are built from today as well.
  const std::string monthYear = FormatDateTime("mm.yyyy", Date());
  const std::string year = FormatDateTime("yyyy", Date());
  // Digits alone are split by their number: three are day and a one-digit month, four add the
  // second month digit, six and eight bring a short or full year, and five fit no pattern. With
  // dots the date is checked, so 31.2.2026 stays as typed.
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"5", "05." + monthYear},
      {"05", "05." + monthYear},
      {"35", "35"},  // no such day: unchanged
      {"123", "12.03." + year},
      {"993", "99.03." + year},  // placed by position, not checked
      {"1203", "12.03." + year},
      {"120326", "12.03.2026"},
      {"12032026", "12.03.2026"},
      {"1a", "1a"},
      {"", ""},
      {"12.3.", "12.03." + year},
      {"1.2.26", "01.02.2026"},
      {"31.2.2026", "31.2.2026"},
      {"12345", "12345"},
      {"\xC2\xA7\xC2\xA7", "\xC2\xA7\xC2\xA7"},  // two non-letters, not a day
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteDateInput(c.input), c.expected) << c.input;
}

TEST(DateHelpersTest, DurationToWordsSplitsIntoGermanUnits) {
  const TDateTime start = EncodeDateTime(2026, 12, 14, 10, 0, 0, 0);
  // Units that are zero are left out, and equal times give an empty text. From 10:00 to 9:59:59
  // the next day is 23 hours, 59 minutes and 59 seconds: the last second rounds the minute up, 60
  // minutes make the 24th hour, and it stops there instead of becoming a day.
  struct Case {
    TDateTime end;
    const char* expected;
  } cases[] = {
      {start + 1.5 / 24, "1 Stunde, 30 Minuten"},
      {IncSecond(IncDay(start, 2), 1), "2 Tage, 1 Sekunde"},
      {start, ""},
      {EncodeDateTime(2026, 12, 15, 9, 59, 59, 0), "24 Stunden"},  // hours are not carried
      {start + 1.0, "1 Tag"},
      {start + 7.0 / 24, "7 Stunden"},
      {start + 119.0 / 86400, "2 Minuten"},  // the top of a minute counts as the next
      {start + 45.0 / 86400, "45 Sekunden"},
      {start + 1.0 / 24 + 1.0 / 1440 + 1.0 / 86400, "1 Stunde, 1 Minute, 1 Sekunde"},
      {start + 3 + 2.0 / 24, "3 Tage, 2 Stunden"},
      // Parts of a second are cut off, as every other part is.
      {start + 0.6 / 86400, ""},
      {IncMilliSecond(IncHour(start, 7), 600), "7 Stunden"},
      {IncMilliSecond(IncSecond(start, 44), 999), "44 Sekunden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationToWords(start, c.end, false), c.expected) << c.expected;
    EXPECT_EQ(DurationToWords(c.end, start, false), c.expected) << c.expected << " (swapped)";
  }
}

TEST(DateHelpersTest, DurationToWordsInWholeDays) {
  const TDateTime start = EncodeDateTime(2026, 12, 14, 10, 0, 0, 0);
  // Days count from midnight of the earlier date: noon on the 17th is 3.5 days on and rounds to 4,
  // where counting from 10:00 would give 3.08 and so 3. Two times on the same date give a word
  // instead of a number.
  struct Case {
    TDateTime end;
    const char* expected;
  } cases[] = {
      {EncodeDateTime(2026, 12, 14, 18, 0, 0, 0), "ganzt\xC3\xA4gig"},
      {EncodeDate(2026, 12, 15), "1 Tag"},
      {EncodeDate(2026, 12, 16), "2 Tage"},
      {EncodeDateTime(2026, 12, 16, 12, 0, 0, 0), "2 Tage"},  // 2.5: halves go to even
      {EncodeDateTime(2026, 12, 17, 12, 0, 0, 0), "4 Tage"},  // 3.5
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationToWords(start, c.end, true), c.expected) << c.expected;
    EXPECT_EQ(DurationToWords(c.end, start, true), c.expected) << c.expected << " (swapped)";
  }
}

}  // namespace

namespace {

TEST(DateHelpersTest, TheConstantsAreTheirClockTimesAndDates) {
  const struct {
    TDateTime value;
    const char* clock;
  } spans[] = {
      {HalfSecond, "00:00:00.500"},  {OneSecond, "00:00:01.000"},  {ThreeSeconds, "00:00:03.000"},
      {FiveSeconds, "00:00:05.000"}, {TenSeconds, "00:00:10.000"}, {ThirtySeconds, "00:00:30.000"},
      {HalfMinute, "00:00:30.000"},  {OneMinute, "00:01:00.000"},  {TwoMinutes, "00:02:00.000"},
      {FiveMinutes, "00:05:00.000"}, {TenMinutes, "00:10:00.000"}, {OneHour, "01:00:00.000"},
      {TwoHours, "02:00:00.000"},    {EndOfDay, "23:59:59.000"}};
  // Each constant is a fraction of a day; printing it as a clock time down to the millisecond
  // catches a wrong divisor.
  for (const auto& span : spans)
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", span.value), span.clock) << span.clock;
  EXPECT_EQ(EarliestDate, EncodeDate(1900, 1, 1));
  // LatestDate is the midnight that begins the day, so later times on that day lie above it.
  EXPECT_EQ(LatestDate, EncodeDate(2199, 12, 31));
}

}  // namespace
