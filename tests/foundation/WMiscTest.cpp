/*
 * Checks the date bounds, GUID texts, adapter address, file dates and small choice helpers. Dates
 * are day numbers with the time as fraction, and the bound functions return whole days, so exact
 * comparison works. The adapter cache is tested with a counted lookup and a clock moved by hand,
 * which makes its waiting time testable without waiting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestFolder.h"
#include "WMisc.h"

namespace {

TEST(WMiscTest, WeekBoundsStartOnMonday) {
  const TDateTime sunday = EncodeDateTime(2026, 12, 20, 15, 0, 0, 0);
  EXPECT_EQ(DayOfWeekMonday(sunday), 7);
  EXPECT_EQ(DayOfWeekMonday(EncodeDate(2026, 12, 14)), 1);
  EXPECT_EQ(GetWeekDayIndex(EncodeDate(2026, 12, 16)), 3);
  // Values that are no valid date, such as NAN or a day number far out of range, give 0 instead of
  // a weekday from 1 to 7.
  EXPECT_EQ(DayOfWeekMonday(NAN), 0);
  EXPECT_EQ(DayOfWeekMonday(1e9), 0);

  // The cases include a Sunday, which closes its week, a time one millisecond into Monday, and a
  // week that runs from 2026 into 2027. Day 0 is Saturday, 30 December 1899, which puts day -1 on
  // the Friday.
  struct Case {
    TDateTime date;
    TDateTime start, end;
  } cases[] = {
      {sunday, EncodeDate(2026, 12, 14), EncodeDate(2026, 12, 20)},
      {EncodeDateTime(2026, 12, 14, 0, 0, 0, 1), EncodeDate(2026, 12, 14),
       EncodeDate(2026, 12, 20)},
      {EncodeDateTime(2026, 12, 31, 23, 59, 0, 0), EncodeDate(2026, 12, 28),
       EncodeDate(2027, 1, 3)},
      {-1.25, EncodeDate(1899, 12, 25), EncodeDate(1899, 12, 31)},  // a Friday before day 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetStartOfWeek(c.date), c.start) << FormatDateTime("dd.mm.yyyy hh:nn", c.date);
    EXPECT_EQ(GetEndOfWeek(c.date), c.end) << FormatDateTime("dd.mm.yyyy hh:nn", c.date);
  }
  EXPECT_EQ(GetStartOfWeek(NAN), 0);
}

TEST(WMiscTest, MonthAndYearBounds) {
  // Goes through every day of a leap-year February, since the end must not depend on the starting
  // day.
  for (int day = 1; day <= 29; ++day) {
    EXPECT_EQ(GetEndOfMonth(EncodeDateTime(2028, 2, day, 12, 0, 0, 0)), EncodeDate(2028, 2, 29));
  }
  EXPECT_EQ(GetEndOfMonth(EncodeDate(2026, 12, 15)), EncodeDate(2026, 12, 31));
  EXPECT_EQ(GetEndOfMonth(EncodeDate(2027, 2, 3)), EncodeDate(2027, 2, 28));
  EXPECT_EQ(GetStartOfMonth(EncodeDateTime(2026, 12, 15, 9, 0, 0, 0)), EncodeDate(2026, 12, 1));
  EXPECT_EQ(GetStartOfYear(EncodeDate(2026, 7, 4)), EncodeDate(2026, 1, 1));
  EXPECT_EQ(GetEndOfYear(EncodeDate(2026, 7, 4)), EncodeDate(2026, 12, 31));
  EXPECT_EQ(GetYearOfDate(EncodeDate(2026, 7, 4)), 2026);
}

TEST(WMiscTest, GuidTextsAreRandomHexInMemoryOrder) {
  const std::string a = CreateGUIDHexString();
  const std::string b = CreateGUIDHexString("", false);
  EXPECT_NE(a, b);
  for (const std::string& guid : {a, b}) {
    ASSERT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << guid;
    EXPECT_EQ(guid[14], '4') << guid;  // version nibble: high half of Data3's second byte
    EXPECT_NE(std::string("89AB").find(guid[16]), std::string::npos) << guid;
  }
  EXPECT_EQ(CreateGUIDHexString("", true).size(), 12u);
  const std::string separated = CreateGUIDHexString(":", false);
  ASSERT_EQ(separated.size(), 47u);
  EXPECT_EQ(separated[2], ':');
}

TEST(WMiscTest, InsertPairSeparatorPlacesSeparatorBetweenPairs) {
  // Pairs are counted from the left, so an odd last character stands alone, as in "AA-BB-C", and
  // no separator follows the last group.
  struct Case {
    const char* text;
    const char* separator;
    const char* expected;
  } cases[] = {{"AABBCC", "-", "AA-BB-CC"}, {"AABBCC", "", "AABBCC"},  {"", "-", ""},
               {"AA", "-", "AA"},           {"AABBC", "-", "AA-BB-C"}, {"AABB", "::", "AA::BB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(InsertPairSeparator(c.text, c.separator), c.expected) << c.text;
  }
}

TEST(WMiscTest, AdapterAddressIsKeptForTheProcess) {
  const std::string first = GetNetworkAdapterAddress();
  EXPECT_TRUE(first.empty() || first.size() == 12u) << first;
  // The text of the first call is kept with its formatting, so asking later for "-" still returns
  // it without separators. With no address found, there is only the empty result to compare.
  EXPECT_EQ(GetNetworkAdapterAddress("-"), first.empty() ? GetNetworkAdapterAddress() : first);
  EXPECT_EQ(GetNetworkAdapterAddress(), GetNetworkAdapterAddress());
}

// A machine without an IPv4 interface answers every reply with an empty address: reading the
// interfaces for each of them cost half of the service's time.
TEST(WMiscTest, AnEmptyAdapterAddressIsKeptForAWhileAFoundOneForGood) {
  int lookups = 0;
  std::string answer;
  TAdapterAddressCache::TClock::time_point now{};
  // Both lambdas refer to local variables, so changing answer or now takes effect at the next
  // request.
  TAdapterAddressCache cache(
      [&] {
        ++lookups;
        return answer;
      },
      [&] { return now; });
  const auto later = [&](std::chrono::seconds s) { now += s; };

  for (int i = 0; i < 1000; ++i) EXPECT_EQ(cache.Get(""), "");
  EXPECT_EQ(lookups, 1);
  later(TAdapterAddressCache::EmptyKept - std::chrono::seconds(1));
  EXPECT_EQ(cache.Get(""), "");
  EXPECT_EQ(lookups, 1);

  // The network came up meanwhile: once the empty result is old, it is asked again.
  answer = "AABBCCDDEEFF";
  // The empty result is now exactly EmptyKept old, and that already counts as expired.
  later(std::chrono::seconds(1));
  EXPECT_EQ(cache.Get("-"), "AA-BB-CC-DD-EE-FF");
  EXPECT_EQ(lookups, 2);
  answer = "";
  later(TAdapterAddressCache::EmptyKept * 100);
  // A found address stays however much time passes, even with the dashes of the call that found
  // it, and the now empty lookup is not asked.
  EXPECT_EQ(cache.Get(""), "AA-BB-CC-DD-EE-FF");
  EXPECT_EQ(lookups, 2);
}

TEST(WMiscTest, FileDatesUseTwoSecondSteps) {
  TTestFolder folder("velmaris-wmisc");
  const std::string path = folder / "dated.txt";
  EXPECT_EQ(GetFileDate(path), 0);
  // The file does not exist yet, so setting a date fails; reading one above gives 0.
  EXPECT_FALSE(SetFileDate(path, EncodeDate(2026, 1, 1)));
  std::ofstream(path) << "x";
  ASSERT_TRUE(SetFileDate(path, EncodeDateTime(2026, 7, 1, 10, 0, 5, 700)));
  // 5.7 seconds go down to the even second 4, while the 58 below is even already and stays.
  EXPECT_EQ(GetFileDate(path), EncodeDateTime(2026, 7, 1, 10, 0, 4, 0));
  ASSERT_TRUE(SetFileDate(path, EncodeDateTime(2026, 1, 15, 23, 59, 58, 0)));
  EXPECT_EQ(GetFileDate(path), EncodeDateTime(2026, 1, 15, 23, 59, 58, 0));
  EXPECT_FALSE(SetFileDate(path, NAN));
}

TEST(WMiscTest, ChoicesAndWeekDayNames) {
  EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
  EXPECT_EQ(IfThenInt(false, 1, 2), 2);
  EXPECT_EQ(IfThenFloat(true, 1.5, 2.5), 1.5);
  // Index 0 is Monday and index 6 Sunday, one less than the numbers DayOfWeekMonday returns.
  EXPECT_EQ(LongWeekDayNames[0], "Montag");
  EXPECT_EQ(ShortWeekDayNames[6], "So");
}

}  // namespace
