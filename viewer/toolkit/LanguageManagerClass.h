#pragma once
// Two small managers: TLanguageManager answers questions about the user's locale, puts
// words of a language table into the foundation's global words and asks tables whether a
// message is still wanted; TCountriesManager holds the built-in list of 141 Windows locales
// with their language and country names.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "LanguageClas.h"
#include "StreamClasses.h"

class QComboBox;

// The locale values GetWindowsLanguage knows.
inline constexpr uint32_t LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr uint32_t LOCALE_SENGCOUNTRY = 0x1002;

class TLanguageManager {
 public:
  // The value of LCTYPE for the user's locale (QLocale, which follows LANG); empty for a
  // value it does not know.
  std::string GetWindowsLanguage(uint32_t LCTYPE) const;
  // The English name of the user's language, asked once and then kept.
  const std::string& LandName();
  void SetLandName(const std::string& value) { FLandName = value; }

  // Replaces the 22 global words by words of GlobalLanguages2; nothing without a table.
  void TranslateGlobalWords();
  // Whether message Index of the table is still wanted; false without a table. Nothing
  // is shown.
  bool WantVisibleMessageEX(TLanguages* Languages, int Index);
  bool WantVisibleMessageEXEX(TLanguages* Languages, int Index,
                              std::initializer_list<TFormatArg> Params);

 private:
  std::string FLandName;
};

// Rows "code;language;country;code page;abbreviation", code being the LCID as four
// lower-case hexadecimal digits. The display name of a row is "language (country)".
class TCountriesManager {
 public:
  TCountriesManager();

  TStringList CountryList;

  bool CodeAndNameOfIndex(int Index, std::string& aCode, std::string& aName) const;
  std::string CodeOfIndex(int Index) const;
  std::string NameOfIndex(int Index, bool OnlyName) const;
  // Codes compare exactly (case matters), names ignoring case.
  int IndexOfCountyCode(std::string_view aCode) const;
  std::string NameOfCode(std::string_view aCode, bool Complete) const;
  std::string CodeOfName(std::string_view aName) const;
  // Display names joined by ";".
  std::string Names() const;
  // "display name|code" joined by ";".
  std::string ItemsToString() const;
  std::string NamesAndCodesToString() const;
  // Appends every display name to the combo's items and selects the entry of
  // ActiveCountryCode when the list has it.
  void FillCombobox(QComboBox* aCombobox, std::string_view ActiveCountryCode) const;
  static std::string CodeOfGerman() { return "0407"; }

 private:
  int Count() const { return CountryList.Count(); }
};

extern TLanguageManager* GlobalLanguageManager;
extern TCountriesManager* GlobalCountriesManager;
