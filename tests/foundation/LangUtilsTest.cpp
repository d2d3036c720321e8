/*
 * Checks how TLangManager parses a table of "source|translation" lines and how TranslateText uses
 * the manager installed as GlobalLangManager. A source that is not found yields the text
 * "Language-Error", which differs from a pair whose translation is empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "LangUtils.h"
#include "TestFolder.h"

namespace {

TEST(LangUtilsTest, LoadsPairsAsTheFileSays) {
  TLangManager manager;
  manager.LoadFromText(
      "Datum|Titelzeile\r\n"
      "Datum|Date\r\n"
      "; Uhrzeit|Time\r\n"
      "\r\n"
      "Datum|Second\r\n"
      "Ohne Strich\r\n"
      "Straße|Straße und Weg|ignoriert\r\n"
      "Leer|\n"
      "Letzte|ohne Zeilenende");
  const TLangItems& items = manager.LangItems;
  // The title, the comment and the blank line are left out. The second "Datum" is stored and
  // counted although lookups never reach it, which makes six.
  EXPECT_EQ(items.Count(), 6u);
  EXPECT_EQ(items.TextOfOriginal("Datum"), "Date");  // the first pair wins, the title is skipped
  EXPECT_EQ(items.TextOfOriginal("datum"), "Language-Error");
  EXPECT_EQ(items.TextOfOriginal("Uhrzeit"), "Language-Error");
  EXPECT_EQ(items.TextOfOriginal("; Uhrzeit"), "Language-Error");
  // A line without a bar is still a pair, with an empty translation. In the next line the third
  // field is dropped.
  EXPECT_EQ(items.TextOfOriginal("Ohne Strich"), "");
  EXPECT_EQ(items.TextOfOriginal("Straße"), "Straße und Weg");
  EXPECT_EQ(items.TextOfOriginal("Leer"), "");
  EXPECT_EQ(items.TextOfOriginal("Letzte"), "ohne Zeilenende");
  ASSERT_NE(items.LangItemOfOriginal("Straße"), nullptr);
  EXPECT_EQ(items.LangItemOfOriginal("Strasse"), nullptr);
  // IndexOfOriginal looks at the translations, not the sources.
  EXPECT_EQ(items.IndexOfOriginal("Date"), 0);
  EXPECT_EQ(items.IndexOfOriginal("Datum"), -1);
}

TEST(LangUtilsTest, FilesReplaceTheTableAndTheGlobalTranslates) {
  EXPECT_EQ(TranslateText("Datum"), "Language-Error");  // no table yet
  TTestFolder folder("velmaris-lang");
  const std::string& dir = folder.Path();
  ASSERT_TRUE(Str2File("Lang\r\nDatum|Date\r\nZeit|Time\r\n", dir + "/Lang.txt"));
  ASSERT_TRUE(Str2File("Lang 2\r\nName|Name\r\n", dir + "/Lang2.txt"));

  // Installs the manager behind GlobalLangManager, so it must come before the loads below.
  TGlobal<TLangManager> lang(GlobalLangManager);
  GlobalLangManager->LoadFromFile(dir + "/Lang.txt");
  EXPECT_EQ(TranslateText("Datum"), "Date");
  GlobalLangManager->LoadFromFile(dir + "/missing.txt");  // leaves the table as it was
  EXPECT_EQ(TranslateText("Zeit"), "Time");
  // A load that succeeds replaces the whole table, so "Datum" from the first file is gone.
  GlobalLangManager->LoadFromFile(dir + "/Lang2.txt");
  EXPECT_EQ(TranslateText("Datum"), "Language-Error");
  EXPECT_EQ(TranslateText("Name"), "Name");
}

}  // namespace
