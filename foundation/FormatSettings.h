#pragma once
// The one set of number and date conventions every formatting routine uses. It is fixed to
// the German conventions: the process locale is never consulted, so a daemon under the C
// locale writes the same texts as a desktop under de_DE.

#include <array>
#include <string>

struct TFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  char ListSeparator = ';';
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongDateFormat = "dddd, d. mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString;  // the German clock has no AM/PM marker
  std::string TimePMString;
  std::string CurrencyString = "\xE2\x82\xAC";  // "€" in UTF-8
  // Position of the currency text: 3 = "1,00 €" for positive amounts, 8 = "-1,00 €" for
  // negative ones (the usual numbering of currency layouts).
  int CurrencyFormat = 3;
  int NegCurrFormat = 8;
  int CurrencyDecimals = 2;
  int TwoDigitYearCenturyWindow = 50;
  // Index 0 = January.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun",
                                              "Jul", "Aug", "Sep",        "Okt", "Nov", "Dez"};
  std::array<std::string, 12> LongMonthNames{"Januar",    "Februar", "M\xC3\xA4rz", "April",
                                             "Mai",       "Juni",    "Juli",        "August",
                                             "September", "Oktober", "November",    "Dezember"};
  // Index 0 = Sunday, so DayOfWeek(value) - 1 indexes these.
  std::array<std::string, 7> ShortDayNames{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  std::array<std::string, 7> LongDayNames{"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                          "Donnerstag", "Freitag", "Samstag"};
};

// The shared, immutable German settings.
const TFormatSettings& GermanFormatSettings();
