/*
 * Checks the answers of the country table, the filling of a combo box from it, the translation of
 * the global day names and yes/no words, and the questions about locale and message visibility.
 * The country lookups only read a table, while the later tests change state of the whole process:
 * the default QLocale, the pointer GlobalLanguages2 and the global word arrays. These are put back
 * before the test ends, because other tests in the same process read them too.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLocale>

#include "GlobalObject.h"
#include "LanguageManagerClass.h"
#include "PropMannagerUtils.h"
#include "StringsAndCharsUtils.h"

TEST(LanguageManagerClassTest, CountryLookUps) {
  const TCountriesManager countries;
  // Asserted, not just expected: entries 0 and 140 are read next and would be out of range in a
  // shorter list.
  ASSERT_EQ(countries.CountryList.Count(), 141);
  EXPECT_EQ(countries.CountryList[0], "0436;Afrikaans;South Africa;1252;AFK");
  EXPECT_EQ(countries.CountryList[140], "042a;Vietnamese;Viet Nam;1258;VIT");

  EXPECT_EQ(countries.NameOfCode("0407", false), "German");
  EXPECT_EQ(countries.NameOfCode("0407", true), "German (Germany)");
  EXPECT_EQ(countries.NameOfCode("0C07", true), "") << "codes compare with case";
  EXPECT_EQ(countries.NameOfCode("0c07", true), "German (Austria)");
  // A name is found whatever its case, but only in its full form with the country, so plain
  // "German" gives no code.
  EXPECT_EQ(countries.CodeOfName("german (germany)"), "0407");
  EXPECT_EQ(countries.CodeOfName("German"), "");
  EXPECT_EQ(countries.IndexOfCountyCode("0436"), 0);
  EXPECT_EQ(countries.IndexOfCountyCode("042a"), 140);
  EXPECT_EQ(countries.IndexOfCountyCode("9999"), -1);
  EXPECT_EQ(countries.NameOfIndex(62, true), "Macedonian (FYROM)");
  // 141 is one past the last entry. An index out of range gives an empty string.
  EXPECT_EQ(countries.CodeOfIndex(141), "");
  EXPECT_EQ(countries.NameOfIndex(-1, false), "");
  EXPECT_EQ(TCountriesManager::CodeOfGerman(), "0407");

  // Both strings start with a marker, which shows that a failed call leaves its output arguments
  // untouched.
  std::string code = "alt", name = "alt";
  EXPECT_FALSE(countries.CodeAndNameOfIndex(141, code, name));
  EXPECT_EQ(code + name, "altalt");
  EXPECT_TRUE(countries.CodeAndNameOfIndex(140, code, name));
  EXPECT_EQ(code + "/" + name, "042a/Vietnamese (Viet Nam)");

  const std::string names = countries.Names();
  EXPECT_TRUE(names.starts_with("Afrikaans (South Africa);Albanian (Albania);")) << names;
  EXPECT_TRUE(names.ends_with(";Vietnamese (Viet Nam)"));
  const std::string items = countries.ItemsToString();
  EXPECT_TRUE(items.starts_with("Afrikaans (South Africa)|0436;Albanian (Albania)|041c;"));
  EXPECT_TRUE(items.ends_with(";Vietnamese (Viet Nam)|042a"));
  EXPECT_EQ(countries.NamesAndCodesToString(), items);
}

TEST(LanguageManagerClassTest, FillComboboxAppendsAndSelectsTheActiveCountry) {
  const TCountriesManager countries;
  TGlobal<PropMannagerUtils::TPropManager> props{GlobalToolkitPropManager};
  QComboBox combo;
  countries.FillCombobox(&combo, "0407");
  EXPECT_EQ(combo.count(), 141);
  // The combo box was empty, so its rows 0 to 140 follow the table from its first entry.
  EXPECT_EQ(combo.currentIndex(), 66);
  EXPECT_EQ(combo.currentText(), "German (Germany)");

  // Appended after what the combo held; an unknown code keeps the selection.
  combo.setCurrentIndex(3);
  countries.FillCombobox(&combo, "zzzz");
  // 141 old rows and 141 new ones. The second copy therefore starts at row 141 with the table's
  // first entry.
  EXPECT_EQ(combo.count(), 282);
  EXPECT_EQ(combo.itemText(141), "Afrikaans (South Africa)");
  EXPECT_EQ(combo.currentIndex(), 3);
  // A null combo box must be accepted; the check is that the call returns.
  countries.FillCombobox(nullptr, "0407");
}

TEST(LanguageManagerClassTest, TranslateGlobalWordsTakesSlotTwo) {
  // Copies of the global arrays, written back at the end.
  const auto shortNames = ShortWeekDayNames;
  const auto longNames = LongWeekDayNames;
  const auto yesNo = YesNoAndOrWords;
  TLanguageManager manager;
  manager.TranslateGlobalWords();
  EXPECT_EQ(ShortWeekDayNames, shortNames) << "no table, no change";

  TLanguages table(nullptr, "");
  TLanguage& language = *table.Add();
  // Each word carries its own index, so a result such as "w753" shows which item was read. 1052 is
  // the highest index used, hence 1053 items.
  for (int i = 0; i <= 1052; ++i) language.WordItems().Add()->SetText("w" + std::to_string(i));
  table.SetActiveLanguageGUID(language.GUID());
  // The global points at a local object, so it is reset right after the call and before the table
  // is destroyed.
  GlobalLanguages2 = &table;
  manager.TranslateGlobalWords();
  GlobalLanguages2 = nullptr;
  EXPECT_EQ(ShortWeekDayNames[0], "w753");
  EXPECT_EQ(ShortWeekDayNames[6], "w759");
  EXPECT_EQ(LongWeekDayNames[0], "w116");
  EXPECT_EQ(LongWeekDayNames[6], "w122");
  const std::array<std::string, 8> words = {"w1051", "w1052", "w368",  "w1010",
                                            "w297",  "w298",  "w1011", "w1012"};
  EXPECT_EQ(YesNoAndOrWords, words);
  // The same word as in YesNoAndOrWords[2].
  EXPECT_EQ(JaText, "w368");
  ShortWeekDayNames = shortNames;
  LongWeekDayNames = longNames;
  YesNoAndOrWords = yesNo;
}

TEST(LanguageManagerClassTest, LocaleAndMessageQuestions) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Austria));
  TLanguageManager manager;
  EXPECT_EQ(manager.GetWindowsLanguage(LOCALE_SENGCOUNTRY), "Austria");
  EXPECT_EQ(manager.GetWindowsLanguage(0x0002), "");
  EXPECT_EQ(manager.LandName(), "German");
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  EXPECT_EQ(manager.LandName(), "German") << "asked once";
  // An empty name drops the remembered answer, so the next call asks the locale again.
  manager.SetLandName("");
  EXPECT_EQ(manager.LandName(), "French");
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(manager.GetWindowsLanguage(LOCALE_SENGLANGUAGE), "English");
  // Ends the C locale set above, which would otherwise stay the default for the tests that follow.
  QLocale::setDefault(QLocale::system());

  // Without a table no message is wanted.
  EXPECT_FALSE(manager.WantVisibleMessageEX(nullptr, 0));
  TLanguages table(nullptr, "");
  table.Add()->WordItems().Add()->SetText("Meldung");
  EXPECT_TRUE(manager.WantVisibleMessageEXEX(&table, 0, {"egal"}));
  table.SetVisibleMessage(0, false);
  EXPECT_FALSE(manager.WantVisibleMessageEX(&table, 0));
}
