/*
 * Works out which days of a year are German public holidays or other named days, and names
 * weekdays and the selected states. A holiday query turns its date into a day number, refills the
 * one-year table days_ for that date's year and reads one code: positive for a holiday, negative
 * for a special day, 0 for neither. The refill on each query makes a changed state selection count
 * at once. A day holds a single code, so the order of writing decides which name wins.
 */
#include "CalendarUtils.h"

#include <array>
#include <cmath>

#include "StringsAndCharsUtils.h"

TCalendarManager* GlobalCalendarManager = nullptr;

namespace {

// The index is the holiday code, which FeiertageBerechnen writes as a plain number, so entries may
// be appended but not moved. It writes neither 5 nor 6; their entries keep the later numbers in
// place.
constexpr std::array<const char*, 22> HolidayNames = {
    "",
    "Neujahr",
    "Maifeiertag",
    "Tag der deu. Einh.",
    "Allerheiligen",
    "Totensonntag",
    "Volkstrauertag",
    "1. Weihnachtstag",
    "2. Weihnachtstag",
    "Karfreitag",
    "Ostersonntag",
    "Ostermontag",
    "Christi Himmelfahrt",
    "Pfingstsonntag",
    "Pfingstmontag",
    "Fronleichnam",
    "Heilige 3 Könige",
    "Mariä Himmelfahrt",
    "Reformationstag",
    "Buß- und Bettag",
    "Frauentag",
    "Weltkindertag",
};

// The days past -24 are the named days that no selected state keeps as a public holiday.
constexpr std::array<const char*, 29> SpecialDayNames = {
    "",
    "Mariä Lichtmeß",
    "Valentinstag",
    "Weiberfastnacht",
    "Rosenmontag",
    "Fastnacht",
    "Aschermittwoch",
    "Mariä Verkünd.",
    "Palmsonntag",
    "Gründonnerstag",
    "Muttertag",
    "Peter und Paul",
    "Mariä Geburt",
    "Erntedankfest",
    "Mariä Empfängnis",
    "Silvester",
    "1. Advent",
    "2. Advent",
    "3. Advent",
    "4. Advent",
    "Heiligabend",
    "Frühlingsanfang",
    "Sommeranfang",
    "Herbstanfang",
    "Winteranfang",
    "Totensonntag",
    "Volkstrauertag",
    "Ostersonntag",
    "Pfingstsonntag",
};

// A day that only some states keep: its holiday code where one of the selected states keeps
// it, else its special-day code (the day keeps its name either way).
constexpr int8_t TotensonntagDay = -25;
constexpr int8_t VolkstrauertagDay = -26;
constexpr int8_t OstersonntagDay = -27;
constexpr int8_t PfingstsonntagDay = -28;

bool Holds(TDateTime value) {
  return std::isfinite(value) && value >= MinDateTime && value <= MaxDateTime;
}

// One periodic term of the equinox and solstice correction: amplitude, phase, speed (degrees).
struct TSeasonTerm {
  double A, B, C;
};
// A is in units of 0.00001 day: the largest, 485, shifts the instant by about 0.00485 day at most,
// some 7 minutes.
constexpr TSeasonTerm SeasonTerms[] = {
    {485, 324.96, 1934.136},  {203, 337.23, 32964.467}, {199, 342.08, 20.186},
    {182, 27.85, 445267.112}, {156, 73.14, 45036.886},  {136, 171.52, 22518.443},
    {77, 222.54, 65928.934},  {74, 296.72, 3034.906},   {70, 243.58, 9037.513},
    {58, 119.81, 33718.147},  {52, 297.17, 150.678},    {50, 21.02, 2281.226},
    {45, 247.54, 29929.562},  {44, 325.15, 31555.956},  {29, 60.93, 4443.417},
    {18, 155.12, 67555.328},  {17, 288.79, 4562.452},   {16, 198.04, 62894.029},
    {14, 199.76, 31436.921},  {12, 95.39, 14577.848},   {12, 287.11, 31931.756},
    {12, 320.81, 34777.259},  {9, 227.73, 1222.114},    {8, 15.45, 16859.074},
};

// Mean instants (Julian ephemeris day) of the four events for Y = (year - 2000) / 1000.
double MeanSeasonJde(int season, double Y) {
  static constexpr double P[4][5] = {
      {2451623.80984, 365242.37404, 0.05169, -0.00411, -0.00057},
      {2451716.56767, 365241.62603, 0.00325, 0.00888, -0.00030},
      {2451810.21715, 365242.01767, -0.11575, 0.00337, 0.00078},
      {2451900.05952, 365242.74049, -0.06223, -0.00823, 0.00032},
  };
  // Nested multiplication with Y in thousands of years: spring 2024 has Y = 0.024 and gives about
  // 2460389.63, which is 20 March.
  const double* p = P[season];
  return p[0] + Y * (p[1] + Y * (p[2] + Y * (p[3] + Y * p[4])));
}

// Terrestrial minus universal time in seconds: a fit good for this and the last century,
// a rough parabola elsewhere (a minute either way moves no season's day in practice).
double DeltaTSeconds(int year) {
  const double t = year - 2000.0;
  if (year >= 1986 && year <= 2050) return 62.92 + 0.32217 * t + 0.005589 * t * t;
  const double u = (year - 1820.0) / 100.0;
  return -20 + 32 * u * u;
}

constexpr double DegToRad = 3.14159265358979323846 / 180.0;
constexpr double JulianDayOfDateTimeZero = 2415018.5;  // 1899-12-30 00:00 UT

}  // namespace

std::string FeiertagNameOfCode(int code) {
  if (code > 0 && code < static_cast<int>(HolidayNames.size())) return HolidayNames[code];
  if (code < 0 && -code < static_cast<int>(SpecialDayNames.size())) return SpecialDayNames[-code];
  return {};
}

STORED_TABLE(TCalendarManager, TStreamableClass, STORED(Boolean, BadenWuerttemberg),
             STORED(Boolean, Bayern), STORED(Boolean, Berlin), STORED(Boolean, Brandenburg),
             STORED(Boolean, Bremen), STORED(Boolean, Hamburg), STORED(Boolean, Hessen),
             STORED(Boolean, MecklenburgVorpommern), STORED(Boolean, Niedersachsen),
             STORED(Boolean, NordrheinWestfalen), STORED(Boolean, RheinlandPfalz),
             STORED(Boolean, Saarland), STORED(Boolean, Sachsen), STORED(Boolean, SachsenAnhalt),
             STORED(Boolean, SchleswigHolstein), STORED(Boolean, Thueringen))

TCalendarManager::TCalendarManager(TPersistent*) { SetChanged(false); }

TDateTime TCalendarManager::Ostersonntag(int Y) {
  if (Y < 1583 || Y > 9999) return 0;
  // The general Gregorian computus: the moon's epact with the solar and lunar corrections
  // of the century, so that it holds beyond 1900..2099.
  const int a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4;
  const int f = (b + 8) / 25, g = (b - f + 1) / 3;
  // h counts the days from 21 March to the full moon, l + 1 those from there to Sunday, and m
  // takes a week off the latest cases. For 2024: h = 4, l = 5, m = 0, so the sum is 123, which
  // gives month 3 and day 30 + 1.
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int month = (h + l - 7 * m + 114) / 31;
  const int day = (h + l - 7 * m + 114) % 31 + 1;
  TDateTime result = 0;
  return TryEncodeDate(Y, month, day, result) ? result : 0;
}

TDateTime TCalendarManager::Jahreszeitbeginn(int Y, int season) {
  const double jde0 = MeanSeasonJde(season, (Y - 2000) / 1000.0);
  const double T = (jde0 - 2451545.0) / 36525.0;
  const double W = (35999.373 * T - 2.47) * DegToRad;
  const double dL = 1 + 0.0334 * std::cos(W) + 0.0007 * std::cos(2 * W);
  double S = 0;
  for (const auto& term : SeasonTerms) S += term.A * std::cos((term.B + term.C * T) * DegToRad);
  const double jde = jde0 + 0.00001 * S / dL;
  const double ut = jde - DeltaTSeconds(Y) / SecsPerDay;
  // German civil time: summer time (since 1980) covers the June and September events.
  const int offsetHours = (season == 1 || season == 2) && Y >= 1980 ? 2 : 1;
  // The floor leaves midnight of the local day, also for the negative values before 1899, which
  // truncation would move to the next day. A June event at 22:30 UT falls on the following day
  // from 1980 on (00:30), but on the same day in 1979 (23:30).
  return std::floor(ut - JulianDayOfDateTimeZero + offsetHours / 24.0);
}

uint16_t TCalendarManager::TagImJahr(TDateTime Datum) {
  if (!Holds(Datum)) return 0;
  int year = 0, month = 0, day = 0;
  DecodeDate(Datum, year, month, day);
  TDateTime first = 0;
  if (!TryEncodeDate(year, 1, 1, first)) return 0;
  return static_cast<uint16_t>(DaysBetween(DateOf(Datum), first) + 1);
}

// Overwrites what the day already holds, so the later call wins. The index is 1..366, which the
// 367 slots of days_ take without a shift.
void TCalendarManager::Put(TDateTime day, int8_t code) {
  int year = 0, month = 0, d = 0;
  DecodeDate(day, year, month, d);
  if (year != year_) return;  // an Advent date of a year's edge never leaves its year
  days_[TagImJahr(day)] = code;
}

void TCalendarManager::FeiertageBerechnen(uint16_t Y) {
  // Cleared before the year is checked, so an unsupported year such as 1500 ends with only
  // ordinary days instead of the codes of the year filled last.
  for (auto& entry : days_) entry = 0;
  year_ = Y;
  const TDateTime E = Ostersonntag(Y);
  TDateTime C = 0;
  if (E == 0 || !TryEncodeDate(Y, 12, 25, C)) return;
  const auto date = [Y](int month, int day) { return EncodeDate(Y, month, day); };
  // The fourth Advent Sunday, the last Sunday strictly before 25 December, since DayOfTheWeek runs
  // from 1 (Monday) to 7 (Sunday). In 2024 the 25th is a Wednesday (3), giving the 22nd. The
  // Sundays of November and Advent count back from it.
  const TDateTime A4 = C - DayOfTheWeek(C);
  const auto any = [](std::initializer_list<bool> states) {
    for (bool s : states)
      if (s) return true;
    return false;
  };

  // Special days come before the holidays, so that a holiday replaces a special day on the same
  // date. Among special days the later line wins too: in 2024 E - 46 is 14 February, and
  // Aschermittwoch replaces Valentinstag.
  Put(date(2, 2), -1);
  Put(date(2, 14), -2);
  Put(E - 52, -3);
  Put(E - 48, -4);
  Put(E - 47, -5);
  Put(E - 46, -6);
  Put(date(3, 25), -7);
  Put(E - 7, -8);
  Put(E - 3, -9);
  // Muttertag: the second Sunday of May, a week earlier when that is Whit Sunday.
  const TDateTime may1 = date(5, 1);
  // In 2008, 1 May is a Thursday (4): 3 days on is 4 May, a week later 11 May. With Easter on 23
  // March that is also Whit Sunday, so the day goes back to 4 May.
  TDateTime muttertag = may1 + (7 - DayOfTheWeek(may1)) % 7 + 7;
  if (muttertag == E + 49) muttertag -= 7;
  Put(muttertag, -10);
  Put(date(6, 29), -11);
  Put(date(9, 8), -12);
  const TDateTime oct1 = date(10, 1);
  Put(oct1 + (7 - DayOfTheWeek(oct1)) % 7, -13);
  Put(date(12, 8), -14);
  Put(date(12, 31), -15);
  // Volkstrauertag and Totensonntag are quiet days, a public holiday in no state.
  Put(A4 - 35, VolkstrauertagDay);
  Put(A4 - 21, -16);
  Put(A4 - 14, -17);
  Put(A4 - 7, -18);
  Put(A4, -19);
  Put(date(12, 24), -20);
  for (int season = 0; season < 4; ++season) Put(Jahreszeitbeginn(Y, season), -21 - season);
  Put(date(1, 1), 1);
  Put(date(5, 1), 2);
  if (Y >= 1990) Put(date(10, 3), 3);
  if (any({FBadenWuerttemberg, FBayern, FNordrheinWestfalen, FRheinlandPfalz, FSaarland}))
    Put(date(11, 1), 4);
  Put(A4 - 28, TotensonntagDay);
  // The Wednesday before Totensonntag, 20 November in 2024. Up to 1994 it counts whatever states
  // are selected, from 1995 on only with Sachsen.
  if (FSachsen || Y < 1995) Put(A4 - 32, 19);
  Put(date(12, 25), 7);
  Put(date(12, 26), 8);
  Put(E - 2, 9);
  Put(E, any({FBrandenburg, FHessen}) ? 10 : OstersonntagDay);
  Put(E + 1, 11);
  // This can meet 1 May, as in 2008; being written later, Christi Himmelfahrt then replaces
  // Maifeiertag.
  Put(E + 39, 12);
  Put(E + 49, any({FBrandenburg, FHessen}) ? 13 : PfingstsonntagDay);
  Put(E + 50, 14);
  if (any({FBadenWuerttemberg, FBayern, FHessen, FNordrheinWestfalen, FRheinlandPfalz, FSaarland,
           FSachsen, FThueringen}))
    Put(E + 60, 15);
  if (any({FBadenWuerttemberg, FBayern, FSachsenAnhalt})) Put(date(1, 6), 16);
  if (FBayern || FSaarland) Put(date(8, 15), 17);
  // The year limits keep earlier years as they were: with Hamburg alone selected, 31 October is a
  // holiday in 2017 and 2018 but not in 2016.
  if (Y == 2017 ||
      any({FBrandenburg, FMecklenburgVorpommern, FSachsen, FSachsenAnhalt, FThueringen}) ||
      (Y >= 2018 && any({FBremen, FHamburg, FNiedersachsen, FSchleswigHolstein})))
    Put(date(10, 31), 18);
  if ((FBerlin && Y >= 2019) || (FMecklenburgVorpommern && Y >= 2023)) Put(date(3, 8), 20);
  if (FThueringen && Y >= 2019) Put(date(9, 20), 21);
}

// Refills the whole table even for a date of the same year, and leaves DayCode answering for this
// date's year. A caller looping over DayCode must therefore not query another year in between. A
// date that cannot be held returns 0 and leaves the table alone.
int8_t TCalendarManager::Lookup(TDateTime aDate) {
  const uint16_t day = TagImJahr(aDate);
  if (day == 0) return 0;
  FeiertageBerechnen(static_cast<uint16_t>(YearOf(aDate)));
  return days_[day];
}

bool TCalendarManager::IsFeiertag(TDateTime aDate) { return Lookup(aDate) > 0; }

bool TCalendarManager::IsFeiertagEx(TDateTime aDate, std::string& FeiertagName) {
  const int8_t code = Lookup(aDate);
  FeiertagName = code > 0 ? FeiertagNameOfCode(code) : std::string();
  return code > 0;
}

bool TCalendarManager::IsSondertag(TDateTime aDate) { return Lookup(aDate) < 0; }

bool TCalendarManager::IsSondertagEx(TDateTime aDate, std::string& SonderName) {
  const int8_t code = Lookup(aDate);
  SonderName = code < 0 ? FeiertagNameOfCode(code) : std::string();
  return code < 0;
}

bool TCalendarManager::IsWochenende(TDateTime aDate) const {
  return Holds(aDate) && DayOfTheWeek(aDate) >= 6;
}

// A date that cannot be held also gives wdMontag, so a caller that must tell it from a real Monday
// has to check the date first.
TWeekDay TCalendarManager::WeekDayOfDate(TDateTime aDate) const {
  return Holds(aDate) ? static_cast<TWeekDay>(DayOfTheWeek(aDate) - 1) : wdMontag;
}

std::string TCalendarManager::DisplayWeekDay(TWeekDay aWeekDay, bool ShortString,
                                             bool Plural) const {
  static constexpr const char* Short[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  static constexpr const char* Long[] = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                         "Freitag", "Samstag",  "Sonntag"};
  const int i = aWeekDay <= wdSonntag ? aWeekDay : 0;
  // The short form returns before the plural ending is added, so Plural has no effect on it.
  if (ShortString) return Short[i];
  return std::string(Long[i]) + (Plural ? "s" : "");
}

std::string TCalendarManager::DisplayActiveBundesländer(std::string_view Delimiter) const {
  const std::pair<bool, const char*> states[] = {
      {FBadenWuerttemberg, "Baden-Württemberg"},
      {FBayern, "Bayern"},
      {FSachsen, "Sachsen"},
      {FThueringen, "Thüringen"},
      {FBrandenburg, "Brandenburg"},
      {FSchleswigHolstein, "Schleswig-Holstein"},
      {FBremen, "Bremen"},
      {FHamburg, "Hamburg"},
      {FSachsenAnhalt, "Sachsen-Anhalt"},
      {FMecklenburgVorpommern, "Mecklenburg-Vorpommern"},
      {FNordrheinWestfalen, "Nordrhein-Westfalen"},
      {FHessen, "Hessen"},
      {FSaarland, "Saarland"},
      {FRheinlandPfalz, "Rheinland-Pfalz"},
      {FNiedersachsen, "Niedersachsen"},
      {FBerlin, "Berlin"},
  };
  std::string result;
  for (const auto& [set, name] : states)
    if (set) result.append(name).append(Delimiter);
  // Each name brought its delimiter, so the last one is cut: with ", " the text "Bayern, Sachsen,
  // " becomes "Bayern, Sachsen".
  if (!Delimiter.empty() && result.size() >= Delimiter.size() &&
      result.compare(result.size() - Delimiter.size(), Delimiter.size(), Delimiter) == 0)
    result.resize(result.size() - Delimiter.size());
  return result;
}
