/*
 * Checks the arithmetic of TDateTime, a count of days held in a double, with 1899-12-30 as zero
 * and the time of day as the fraction. Encoding and decoding are tested first. Later tests build
 * their dates with EncodeDate and EncodeDateTime and measure calendar steps, spans, formatting and
 * German text parsing against them, so a break in encoding spreads through the results. Many
 * values are compared with exact equality, which means two routes to the same moment must give the
 * same double. The zone conversions run in a fixture that sets TZ and puts it back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>

#include "DateTimeCore.h"

namespace {

TEST(DateTimeCoreTest, DayNumbersMatchTheEpochOf1899) {
  struct Case {
    int y, m, d;
    double value;
  } cases[] = {{1899, 12, 30, 0},   {1899, 12, 31, 1},       {1900, 1, 1, 2},
               {1970, 1, 1, 25569}, {2000, 1, 1, 36526},     {2028, 2, 29, 46812},
               {1, 1, 1, -693593},  {9999, 12, 31, 2958465}, {1899, 12, 29, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.value, y, m, d);
    // Packing the parts into one number compares all three at once: 2028-02-29 becomes 20280229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.value;
  }
}

TEST(DateTimeCoreTest, InvalidCalendarValuesAreRefused) {
  // 42 is a marker: the refused Try calls below must leave the output as it was, which is checked
  // after the last of them.
  TDateTime out = 42;
  EXPECT_FALSE(TryEncodeDate(2026, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2026, 13, 1, out));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_EQ(out, 42);
  EXPECT_THROW(EncodeDate(2026, 4, 31), std::invalid_argument);
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));  // the 400-year rule

  // The parts start at 1 so that a sum of 0 shows DecodeDate overwrote them. NAN and a day number
  // far out of range both decode to 0, 0, 0 instead of throwing.
  int y = 1, m = 1, d = 1;
  DecodeDate(NAN, y, m, d);
  EXPECT_EQ(y + m + d, 0);
  DecodeDate(1e12, y, m, d);
  EXPECT_EQ(y + m + d, 0);
}

// Below zero the whole part counts backwards but the fraction still counts forwards from midnight.
// So -1.25 is day -1 plus a quarter of a day, 1899-12-29 06:00, and not six hours before that day.
TEST(DateTimeCoreTest, TimesBeforeDayZeroKeepTheirTimeOfDayAsFraction) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  int y, m, d, h, n, s, z;
  DecodeDateTime(-1.25, y, m, d, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  // Plain addition would give -0.25 here. The step has to cross zero on a continuous time line and
  // then convert back: 06:00 on day -1 plus 24 hours is 06:00 on day 0.
  EXPECT_EQ(IncHour(-1.25, 24), 0.25);
  // One minute before day zero is 23:59 on day -1, minute 1439 of 1440, hence -1 minus that
  // fraction.
  EXPECT_EQ(IncMinute(0.0, -1), -1 - 1439.0 / 1440);
  EXPECT_EQ(DateOf(-1.25), -1);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  // The two doubles differ by 1.5, yet the moments are exactly one day apart.
  EXPECT_EQ(HoursBetween(-1.25, 0.25), 24);
}

TEST(DateTimeCoreTest, TimeOfDayRoundsToTheMillisecond) {
  const TDateTime t = EncodeDateTime(2026, 12, 14, 23, 59, 59, 999);
  int h, n, s, z;
  DecodeTime(t, h, n, s, z);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
  // A hair below midnight is the next day, not 23:59:59.1000.
  EXPECT_EQ(DayOf(EncodeDate(2026, 12, 14) + 0.99999999999), 15);
  // The value is less than a microsecond short of midnight. Rounding to the millisecond has to
  // carry into the day as well as the hour, or date and time would disagree.
  EXPECT_EQ(HourOf(EncodeDate(2026, 12, 14) + 0.99999999999), 0);
  // The uint16_t variables need their own form of DecodeDate, since they cannot bind to int
  // references.
  uint16_t yy, mm, dd;
  DecodeDate(t, yy, mm, dd);
  EXPECT_EQ(yy, 2026);
  // The end of a day is its last whole millisecond, 23:59:59.999, and must equal the encoded value
  // exactly.
  EXPECT_EQ(EndOfTheDay(EncodeDateTime(2026, 12, 14, 8, 0, 0, 0)), t);
}

TEST(DateTimeCoreTest, WeekdaysAndCalendarArithmetic) {
  const TDateTime sunday = EncodeDateTime(2026, 12, 20, 15, 0, 0, 0);
  // The two weekday functions number differently: DayOfWeek runs from Sunday = 1 to Saturday = 7,
  // DayOfTheWeek from Monday = 1 to Sunday = 7.
  EXPECT_EQ(DayOfWeek(sunday), 1);
  EXPECT_EQ(DayOfTheWeek(sunday), 7);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30, a Saturday
  EXPECT_EQ(DayOfTheWeek(IncDay(sunday)), 1);
  // Day -1 is a Friday. A plain remainder of a negative day number would fall outside 1 to 7.
  EXPECT_EQ(DayOfWeek(-1), 6);

  // A day that the target month lacks is cut to that month's last day: January 31 becomes February
  // 29 in the leap year 2028.
  EXPECT_EQ(IncMonth(EncodeDate(2028, 1, 31)), EncodeDate(2028, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2026, 12, 15)), EncodeDate(2027, 1, 15));
  // Going back 13 months from January 2026 crosses two year boundaries and lands in December 2024.
  EXPECT_EQ(IncMonth(EncodeDate(2026, 1, 15), -13), EncodeDate(2024, 12, 15));
  EXPECT_EQ(IncYear(EncodeDate(2028, 2, 29)), EncodeDate(2029, 2, 28));
  EXPECT_EQ(TimeOf(IncMonth(sunday)), TimeOf(sunday));
  EXPECT_EQ(IncDay(sunday, -6), EncodeDateTime(2026, 12, 14, 15, 0, 0, 0));
}

TEST(DateTimeCoreTest, SpansCountWholeUnitsDespiteBinaryFractions) {
  const TDateTime start = EncodeDateTime(2026, 12, 14, 10, 0, 0, 0);
  EXPECT_EQ(MinutesBetween(start, IncMinute(start, 90)), 90);
  EXPECT_EQ(MinutesBetween(IncMinute(start, 90), start), 90);
  // 1/86400 has no exact binary form, so the difference can come out slightly under one second.
  // Cutting it off without rounding first could give 0.
  EXPECT_EQ(SecondsBetween(start, start + 1.0 / 86400), 1);
  // One second short of two days counts as one day, because only completed units count.
  EXPECT_EQ(DaysBetween(start, IncSecond(start, 2 * 86400 - 1)), 1);
  EXPECT_EQ(MilliSecondsBetween(start, IncMilliSecond(start, 7)), 7);
  // 1e-10 of a day is about 9 microseconds, below the millisecond at which two moments are told
  // apart.
  EXPECT_TRUE(SameDateTime(start, start + 1e-10));
  EXPECT_EQ(CompareDateTime(start, IncMilliSecond(start)), -1);
  EXPECT_TRUE(SameDate(start, EncodeDate(2026, 12, 14)));
}

TEST(DateTimeCoreTest, FormatsWithThePatternLetters) {
  // Day, month, hour, minute and second have one digit and the milliseconds two, so padded and
  // unpadded letters give different texts, such as 45 for z and 045 for zzz.
  const TDateTime t = EncodeDateTime(2026, 3, 2, 9, 5, 7, 45);
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"ddd dd/mm/yyyy hh:nn", "Mo 02.03.2026 09:05"},
      {"d.m.yy", "2.3.26"},
      {"dddd, d. mmmm yyyy", "Montag, 2. M\xC3\xA4rz 2026"},
      {"mmm", "M\xC3\xA4r"},
      {"h:mm:ss", "9:05:07"},  // m after h is minutes
      {"hh 'Uhr' nn \"min\"", "09 Uhr 05 min"},
      {"s.z|ss.zzz", "7.45|07.045"},
      {"yyyy-mm-dd-hh-nn-ss", "2026-03-02-09-05-07"},
      {"ddddd", "02.03.2026"},
      {"dddddd", "Montag, 2. M\xC3\xA4rz 2026"},
      {"t|tt", "09:05|09:05:07"},
      {"c", "02.03.2026 09:05:07"},
      {"", "02.03.2026 09:05:07"},
      {"YYYY/MM/DD", "2026.03.02"},
      {"'unclosed", "unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), c.expected) << c.pattern;

  // Pattern c leaves the time out when it is exactly midnight.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2026, 3, 2)), "02.03.2026");
  // On the 12-hour clock the hour after midnight is 12, not 0.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(0, 30, 0, 0)), "12:30 am");
  EXPECT_EQ(FormatDateTime("hh:nn A/P", EncodeTime(15, 30, 0, 0)), "03:30 P");
  EXPECT_EQ(DateToStr(t), "02.03.2026");
  EXPECT_EQ(TimeToStr(t), "09:05:07");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", -1.25), "29.12.1899 06:00");
}

TEST(DateTimeCoreTest, ParsesTheGermanShortForms) {
  // Texts without a year take the current one, so the expected dates are built from the clock.
  const int year = YearOf(Now());
  struct Case {
    const char* text;
    std::optional<TDateTime> expected;
  } dates[] = {
      {"01.02.2026", EncodeDate(2026, 2, 1)},
      {"1.2.26", EncodeDate(2026, 2, 1)},
      {" 1.2.2026 ", EncodeDate(2026, 2, 1)},
      {"12.3.", EncodeDate(year, 3, 12)},
      {"12.3", EncodeDate(year, 3, 12)},
      {"29.2.2027", std::nullopt},
      {"35.1.2026", std::nullopt},
      {"1.2.20261", std::nullopt},
      {"1/2/2026", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"1.2.2026x", std::nullopt},
  };
  for (const auto& c : dates) {
    // -7 marks an untouched output. A refused text must leave it there, which value_or(-7)
    // expects.
    TDateTime out = -7;
    EXPECT_EQ(TryStrToDate(c.text, out), c.expected.has_value()) << c.text;
    EXPECT_EQ(out, c.expected.value_or(-7)) << c.text;
  }
  // Only the last two digits are checked, so the test does not settle which century a two-digit 00
  // falls in.
  EXPECT_EQ(YearOf(StrToDate("1.1.00")) % 100, 0);
  EXPECT_THROW(StrToDate("kein Datum"), std::invalid_argument);
  EXPECT_EQ(StrToDateDef("x", 3.0), 3.0);

  EXPECT_EQ(StrToDateTime("14.12.2026 18:30:15"), EncodeDateTime(2026, 12, 14, 18, 30, 15, 0));
  // A missing time means midnight, and a missing date, as in the next line, means day zero.
  EXPECT_EQ(StrToDateTime("14.12.2026"), EncodeDate(2026, 12, 14));
  EXPECT_EQ(StrToDateTime("18:30"), EncodeTime(18, 30, 0, 0));
  // The digits after the point are a fraction of a second, so .5 is 500 milliseconds and not 5.
  EXPECT_EQ(StrToTime("18:30:15.5"), EncodeTime(18, 30, 15, 500));
  TDateTime out;
  EXPECT_FALSE(TryStrToTime("24:00", out));
  EXPECT_FALSE(TryStrToDateTime("14.12.2026 18", out));
}

// Runs its tests under fixed Central European rules, so the expected hours do not depend on the
// machine's zone.
class DateTimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // An optional tells a TZ that was unset from one that was set to an empty text, and TearDown
    // restores either state.
    if (tz != nullptr) saved_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library takes over a changed TZ through tzset, so the restored value needs it just as
    // the test value did.
    tzset();
  }
  std::optional<std::string> saved_;
};

// The Unix functions count in UTC and ignore the zone, while the TimeT functions convert to and
// from local time. For 0 the first gives midnight and the second 01:00, as winter time is one hour
// ahead.
TEST_F(DateTimeZoneTest, TimeTConversionsGoThroughTheLocalZone) {
  EXPECT_EQ(UnixToDateTime(0), 25569);
  EXPECT_EQ(DateTimeToUnix(25569.5), 43200);
  EXPECT_EQ(TimeTToDateTime(0), EncodeDateTime(1970, 1, 1, 1, 0, 0, 0));
  const TDateTime summer = EncodeDateTime(2026, 7, 1, 12, 0, 0, 0);
  EXPECT_EQ(DateTimeToTimeT(summer), 1782900000);  // 10:00 UTC
  EXPECT_EQ(TimeTToDateTime(DateTimeToTimeT(summer)), summer);
  EXPECT_EQ(LocalToUniversal(summer), EncodeDateTime(2026, 7, 1, 10, 0, 0, 0));
  // January is one hour ahead and July two, so the offset has to come from the date being
  // converted and not from today. The 250 milliseconds must survive the conversion.
  EXPECT_EQ(UniversalToLocal(EncodeDateTime(2026, 1, 1, 10, 0, 0, 250)),
            EncodeDateTime(2026, 1, 1, 11, 0, 0, 250));
}

TEST(DateTimeCoreTest, NowIsNearTheSystemClock) {
  const TDateTime now = Now();
  EXPECT_LE(std::abs(DateTimeToTimeT(now) - std::time(nullptr)), 2);
  EXPECT_EQ(Date(), DateOf(now));
}

}  // namespace
