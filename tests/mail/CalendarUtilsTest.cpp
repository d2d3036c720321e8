/*
 * Checks the German holiday calendar against known dates: Easter, the starts of the seasons, and
 * the named days that depend on the year and on the federal states switched on. Each calendar
 * object holds its own set of states, starting with Nordrhein-Westfalen, so the tests build a new
 * one per case and adjust it through setters before asking. A day can be a public holiday, a
 * special day or neither, and the same day may change between the first two with the state. The
 * remaining tests cover dates out of range, display texts and saving the states to a string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "CalendarUtils.h"

namespace {

// Gives the name a day has in the calendar, asking for a public holiday first and for a special
// day second. An ordinary day ends with an empty name, which the table writes as "".
std::string NameOn(TCalendarManager& calendar, int y, int m, int d) {
  std::string name;
  const TDateTime day = EncodeDate(y, m, d);
  if (calendar.IsFeiertagEx(day, name)) return name;
  calendar.IsSondertagEx(day, name);
  return name;
}

TEST(CalendarUtils, EasterByTheGregorianRuleBeyondTheTwentiethCentury) {
  // 1954 and 1981 are the two years of the twentieth century in which Gauss's simple Easter
  // formula comes out a week late, so they catch an implementation without the exceptions. 1700,
  // 2100 and 2200 are century years without a leap day, where the Gregorian corrections shift.
  const struct {
    int year, month, day;
  } cases[] = {{2019, 4, 21}, {2024, 3, 31}, {1981, 4, 19}, {1954, 4, 18},
               {2100, 3, 28}, {2200, 4, 6},  {1700, 4, 11}};
  for (const auto& c : cases)
    EXPECT_EQ(TCalendarManager::Ostersonntag(c.year), EncodeDate(c.year, c.month, c.day)) << c.year;
  // The Gregorian calendar began in 1582, so a year such as 1200 has no date under this rule and
  // gives 0.
  EXPECT_EQ(TCalendarManager::Ostersonntag(1200), 0);
}

TEST(CalendarUtils, SeasonsFollowTheSun) {
  for (int y = 2006; y <= 2023; ++y) {
    // The flags list the years in which a season starts on the less common day, or on the earlier
    // of two. For 2018 the expected days are 20 March, 21 June, 23 September and 21 December; for
    // 2020 they are 20 March, 20 June, 22 September and 21 December.
    const bool spring21 = y == 2007 || y == 2011;
    const bool summer20 = y == 2020;
    const bool autumn22 = y == 2008 || y == 2009 || y == 2012 || y == 2013 || y == 2016 ||
                          y == 2017 || y == 2020 || y == 2021;
    // In this span each year with autumn on the 22nd also has winter on the 21st; 2018 and 2022
    // have the early winter alone.
    const bool winter21 = autumn22 || y == 2018 || y == 2022;
    EXPECT_EQ(TCalendarManager::Jahreszeitbeginn(y, 0), EncodeDate(y, 3, spring21 ? 21 : 20)) << y;
    EXPECT_EQ(TCalendarManager::Jahreszeitbeginn(y, 1), EncodeDate(y, 6, summer20 ? 20 : 21)) << y;
    EXPECT_EQ(TCalendarManager::Jahreszeitbeginn(y, 2), EncodeDate(y, 9, autumn22 ? 22 : 23)) << y;
    EXPECT_EQ(TCalendarManager::Jahreszeitbeginn(y, 3), EncodeDate(y, 12, winter21 ? 21 : 22)) << y;
  }
}

struct TStateCase {
  // Pointers to the setters of the calendar, so a row can name the states it needs without a
  // switch.
  std::vector<void (TCalendarManager::*)(bool)> states;  // set on top of the default
  int y, m, d;
  const char* name;  // "" for an ordinary day
};

TEST(CalendarUtils, DaysByYearAndState) {
  using C = TCalendarManager;
  // Several rows come in pairs around a change of law, one in the last year without the day and
  // one in the first year with it, or with the same date in another state. A new rule needs both
  // sides, since one row alone would also pass if the day were kept in all years.
  const TStateCase cases[] = {
      // The default is Nordrhein-Westfalen alone.
      {{}, 2024, 5, 30, "Fronleichnam"},
      {{}, 2024, 1, 6, ""},
      {{&C::SetBayern}, 2024, 1, 6, "Heilige 3 Könige"},
      {{&C::SetSachsen}, 2024, 11, 20, "Buß- und Bettag"},
      {{}, 2024, 11, 20, ""},
      {{}, 1994, 11, 16, "Buß- und Bettag"},
      {{}, 2023, 11, 26, "Totensonntag"},
      {{}, 2023, 11, 19, "Volkstrauertag"},
      {{}, 2023, 12, 3, "1. Advent"},
      {{}, 2023, 12, 24, "Heiligabend"},
      {{}, 2016, 3, 20, "Frühlingsanfang"},
      {{}, 2016, 3, 25, "Karfreitag"},
      {{}, 2024, 2, 12, "Rosenmontag"},
      {{}, 2024, 2, 8, "Weiberfastnacht"},
      {{}, 1989, 10, 3, ""},
      // Allerheiligen only where it is kept.
      {{}, 2024, 11, 1, "Allerheiligen"},
      {{&C::SetNordrheinWestfalen, &C::SetBerlin}, 2024, 11, 1, ""},
      // Reformationstag: everywhere in 2017, in the north from 2018.
      {{}, 2017, 10, 31, "Reformationstag"},
      {{}, 2018, 10, 31, ""},
      {{&C::SetHamburg}, 2016, 10, 31, ""},
      {{&C::SetHamburg}, 2018, 10, 31, "Reformationstag"},
      {{&C::SetSachsen}, 2016, 10, 31, "Reformationstag"},
      // Frauentag and Weltkindertag from their first years.
      {{&C::SetBerlin}, 2018, 3, 8, ""},
      {{&C::SetBerlin}, 2019, 3, 8, "Frauentag"},
      {{&C::SetMecklenburgVorpommern}, 2022, 3, 8, ""},
      {{&C::SetMecklenburgVorpommern}, 2023, 3, 8, "Frauentag"},
      {{&C::SetThueringen}, 2019, 9, 20, "Weltkindertag"},
      {{}, 2019, 9, 20, ""},
      // Muttertag: the second Sunday of May, also when 30 April is a Sunday; a week earlier
      // on Whit Sunday (2008: Pentecost 11 May).
      {{}, 2023, 5, 14, "Muttertag"},
      {{}, 2024, 5, 12, "Muttertag"},
      {{}, 2008, 5, 4, "Muttertag"},
      {{}, 2008, 5, 11, "Pfingstsonntag"},
      // Erntedankfest: the first Sunday of October.
      {{}, 2023, 10, 1, "Erntedankfest"},
      {{}, 2024, 10, 6, "Erntedankfest"},
      // 2100: Easter 28 March, so Good Friday 26 March and Ascension 6 May.
      {{}, 2100, 3, 26, "Karfreitag"},
      {{}, 2100, 5, 6, "Christi Himmelfahrt"},
  };
  for (const auto& c : cases) {
    // A new calendar per row keeps the states of one row out of the next.
    TCalendarManager calendar;
    // The setter of Nordrhein-Westfalen is called with false and the others with true. A row that
    // lists SetBayern therefore tests Bayern together with the default, while the row with
    // SetNordrheinWestfalen and SetBerlin tests Berlin alone.
    for (auto set : c.states) (calendar.*set)(set != &C::SetNordrheinWestfalen);
    EXPECT_EQ(NameOn(calendar, c.y, c.m, c.d), c.name) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Every public holiday of 2024 in each state alone, as the state's law keeps it: a day that
// is not a holiday in every state counts only where it is kept, and keeps its name as a
// special day elsewhere.
TEST(CalendarUtils, HolidaysOfEachState) {
  using C = TCalendarManager;
  const std::vector<std::string> everywhere = {"Neujahr",
                                               "Karfreitag",
                                               "Ostermontag",
                                               "Maifeiertag",
                                               "Christi Himmelfahrt",
                                               "Pfingstmontag",
                                               "Tag der deu. Einh.",
                                               "1. Weihnachtstag",
                                               "2. Weihnachtstag"};
  // Each row holds the setter of one state and the holidays it has beyond the common list. The
  // extra list must not be empty, because its first entry labels a failure.
  const struct {
    void (C::*state)(bool);
    std::vector<std::string> more;
  } states[] = {
      {&C::SetBadenWuerttemberg, {"Heilige 3 Könige", "Fronleichnam", "Allerheiligen"}},
      {&C::SetBayern, {"Heilige 3 Könige", "Fronleichnam", "Mariä Himmelfahrt", "Allerheiligen"}},
      {&C::SetBerlin, {"Frauentag"}},
      {&C::SetBrandenburg, {"Ostersonntag", "Pfingstsonntag", "Reformationstag"}},
      {&C::SetBremen, {"Reformationstag"}},
      {&C::SetHamburg, {"Reformationstag"}},
      {&C::SetHessen, {"Ostersonntag", "Pfingstsonntag", "Fronleichnam"}},
      {&C::SetMecklenburgVorpommern, {"Frauentag", "Reformationstag"}},
      {&C::SetNiedersachsen, {"Reformationstag"}},
      {&C::SetNordrheinWestfalen, {"Fronleichnam", "Allerheiligen"}},
      {&C::SetRheinlandPfalz, {"Fronleichnam", "Allerheiligen"}},
      {&C::SetSaarland, {"Fronleichnam", "Mariä Himmelfahrt", "Allerheiligen"}},
      {&C::SetSachsen, {"Fronleichnam", "Reformationstag", "Buß- und Bettag"}},
      {&C::SetSachsenAnhalt, {"Heilige 3 Könige", "Reformationstag"}},
      {&C::SetSchleswigHolstein, {"Reformationstag"}},
      {&C::SetThueringen, {"Fronleichnam", "Weltkindertag", "Reformationstag"}},
  };
  for (const auto& s : states) {
    TCalendarManager calendar;
    // The default must go off before the row's state goes on; the other way round, the row for
    // Nordrhein-Westfalen would end with no state at all.
    calendar.SetNordrheinWestfalen(false);
    (calendar.*s.state)(true);
    std::vector<std::string> expected = everywhere, found;
    expected.insert(expected.end(), s.more.begin(), s.more.end());
    // The lists are in table order and the search below runs in date order, so both are sorted
    // before they are compared. A holiday reported on two days would still show up as an extra
    // entry.
    std::sort(expected.begin(), expected.end());
    // A TDateTime counts in days, so adding 1 moves to the next day. The end is exclusive, which
    // covers the 366 days of 2024.
    for (TDateTime day = EncodeDate(2024, 1, 1); day < EncodeDate(2025, 1, 1); day += 1) {
      std::string name;
      if (calendar.IsFeiertagEx(day, name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << s.more.front();
  }

  // This calendar keeps the default state. Easter Sunday is a holiday in Brandenburg and Hessen
  // but not here, so it must turn up as a special day under the same name.
  TCalendarManager calendar;
  std::string name;
  for (const auto& [m, d, kept] :
       {std::tuple{11, 24, "Totensonntag"}, std::tuple{11, 17, "Volkstrauertag"},
        std::tuple{3, 31, "Ostersonntag"}}) {
    EXPECT_FALSE(calendar.IsFeiertag(EncodeDate(2024, m, d))) << kept;
    EXPECT_TRUE(calendar.IsSondertagEx(EncodeDate(2024, m, d), name));
    EXPECT_EQ(name, kept);
  }
}

TEST(CalendarUtils, QueriesOfDatesOutsideTheCalendarAreOrdinaryDays) {
  TCalendarManager calendar;
  // Starts with a stale text to show that a failed query clears the name instead of leaving the
  // old one.
  std::string name = "old";
  EXPECT_FALSE(calendar.IsFeiertagEx(MaxDateTime + 10, name));
  EXPECT_EQ(name, "");
  // This value is far beyond the range of an integer day number, so the range has to be tested
  // before any conversion.
  EXPECT_FALSE(calendar.IsSondertag(-1e300));
  EXPECT_EQ(TCalendarManager::TagImJahr(1e12), 0);
  // The time of day must not push the result on: 31 December of a leap year is day 366 even at 0.9
  // of the day.
  EXPECT_EQ(TCalendarManager::TagImJahr(EncodeDate(2024, 12, 31) + 0.9), 366);
  // An out-of-range date still needs some weekday, and the result for it is Monday.
  EXPECT_EQ(calendar.WeekDayOfDate(1e12), wdMontag);
}

TEST(CalendarUtils, WeekDaysAndStates) {
  TCalendarManager calendar;
  EXPECT_FALSE(calendar.Changed());
  EXPECT_EQ(calendar.WeekDayOfDate(EncodeDate(2024, 5, 30)), wdDonnerstag);
  EXPECT_TRUE(calendar.IsWochenende(EncodeDate(2024, 6, 1)));
  EXPECT_TRUE(calendar.IsWochenende(EncodeDate(2024, 6, 2)));
  EXPECT_FALSE(calendar.IsWochenende(EncodeDate(2024, 6, 3)));
  // The first flag picks the short form and the second adds the "s" of "Mittwochs"; the short form
  // stays "So" although both are set.
  EXPECT_EQ(calendar.DisplayWeekDay(wdSonntag, true, true), "So");
  EXPECT_EQ(calendar.DisplayWeekDay(wdMittwoch, false, true), "Mittwochs");

  calendar.SetNordrheinWestfalen(false);
  // Berlin is switched on before Bayern, yet Bayern is listed first, so the output does not follow
  // the order of the calls.
  calendar.SetBerlin(true);
  calendar.SetBayern(true);
  EXPECT_TRUE(calendar.Changed());
  EXPECT_EQ(calendar.DisplayActiveBundesländer(", "), "Bayern, Berlin");
  EXPECT_EQ(calendar.DisplayActiveBundesländer(","), "Bayern,Berlin");
  EXPECT_EQ(calendar.DisplayActiveBundesländer("\r\n"), "Bayern\r\nBerlin");
  // The separator goes between names as given, with none at the end, so an empty one simply joins
  // them.
  EXPECT_EQ(calendar.DisplayActiveBundesländer(""), "BayernBerlin");
}

TEST(CalendarUtils, StatesSurviveTheRecord) {
  TCalendarManager calendar;
  calendar.SetThueringen(true);
  TCalendarManager copy;
  // Loading must bring over the added state as well as the default one, and leave states that were
  // off switched off.
  ASSERT_TRUE(copy.LoadFromString(calendar.SaveToString()));
  EXPECT_TRUE(copy.Thueringen());
  EXPECT_TRUE(copy.NordrheinWestfalen());
  EXPECT_FALSE(copy.Bayern());
}

}  // namespace
