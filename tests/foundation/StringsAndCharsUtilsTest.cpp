/*
 * Checks the text helpers: comparison and upper-casing by German rules, yes/no words, character
 * tests, trimming at the end, two mask matchers and Base64. Non-ASCII input is spelled as UTF-8
 * bytes, so the tests also show where a function works on whole characters and not on bytes. The
 * word tables are global and can be changed, and BoolToJaNein reads them at each call.
 */
#include <gtest/gtest.h>

#include <string>

#include "StringsAndCharsUtils.h"

namespace {

TEST(StringsAndCharsUtilsTest, SameAnsiTextIgnoresCaseOnlyUnderGermanRules) {
  EXPECT_TRUE(SameAnsiText("ItemIndex", "ITEMINDEX"));
  EXPECT_TRUE(SameAnsiText("\xC3\xA4rger", "\xC3\x84RGER"));  // ärger / ÄRGER
  // The literal is split because a hex escape takes every hex digit that follows; "\x9Fe" would be
  // read as one escape.
  EXPECT_TRUE(
      SameAnsiText("stra\xC3\x9F"
                   "e",
                   "STRA\xC3\x9F"
                   "E"));
  EXPECT_FALSE(SameAnsiText("\xC3\xA4rger", "arger"));  // accents count
  EXPECT_FALSE(SameAnsiText("a-b", "ab"));
  EXPECT_TRUE(SameAnsiText("", ""));
}

TEST(StringsAndCharsUtilsTest, UpperCasingKeepsSharpS) {
  EXPECT_EQ(UpperCaseText("stra\xC3\x9F"
                          "e m\xC3\xBCller"),
            "STRA\xC3\x9F"
            "E M\xC3\x9CLLER");
}

TEST(StringsAndCharsUtilsTest, YesNoWordsAndCounts) {
  EXPECT_EQ(BoolToJaNein(true), "Ja");
  EXPECT_EQ(BoolToJaNein(false), "Nein");
  std::string kept = "vorher";
  // With the second argument true, a false value leaves the string as it was; with it false,
  // "Nein" is written.
  BoolToJaNein(false, true, kept);
  EXPECT_EQ(kept, "vorher");
  BoolToJaNein(false, false, kept);
  EXPECT_EQ(kept, "Nein");
  EXPECT_EQ(BoolToJaNein(true, true), "Ja");
  EXPECT_EQ(YesNoAndOrWords[0], "JA");
  EXPECT_EQ(YesNoAndOrWords[7], "Oder");
  EXPECT_EQ(ShortWeekDayNames[0], "Mo");
  EXPECT_EQ(LongWeekDayNames[6], "Sonntag");

  // Only exactly 1 takes the singular; 0 and -1 take the plural.
  EXPECT_EQ(FormatCountWithNoun(1, "Kontakt", "Kontakte"), "1 Kontakt");
  EXPECT_EQ(FormatCountWithNoun(0, "Kontakt", "Kontakte"), "0 Kontakte");
  EXPECT_EQ(FormatCountWithNoun(-1, "Kontakt", "Kontakte"), "-1 Kontakte");
}

TEST(StringsAndCharsUtilsTest, TranslatedGlobalWordsReachBoolToJaNein) {
  // The table is shared by the whole process, so the old word must go back or other tests
  // expecting "Ja" would fail.
  const std::string saved = YesNoAndOrWords[2];
  YesNoAndOrWords[2] = "Yes";
  EXPECT_EQ(BoolToJaNein(true), "Yes");
  YesNoAndOrWords[2] = saved;
}

TEST(StringsAndCharsUtilsTest, CharacterClasses) {
  EXPECT_TRUE(ContainsLetter("12 \xC3\xA4"));
  EXPECT_FALSE(ContainsLetter("12,5 %"));
  EXPECT_FALSE(ContainsLetter(""));
  // Sign, point and comma are accepted and an empty text counts as numeric, but a space or an
  // exponent does not.
  EXPECT_TRUE(IsNumericText("-1.234,5"));
  EXPECT_TRUE(IsNumericText(""));
  EXPECT_FALSE(IsNumericText("12 "));
  EXPECT_FALSE(IsNumericText("1e5"));
}

TEST(StringsAndCharsUtilsTest, TrailingRemoval) {
  // One call removes one line end only, and only a full CR LF pair.
  EXPECT_EQ(RemoveTrailingCRLF("a\r\n\r\n"), "a\r\n");
  EXPECT_EQ(RemoveTrailingCRLF("\r\n"), "");
  EXPECT_EQ(RemoveTrailingCRLF("a\n"), "a\n");
  EXPECT_EQ(RemoveTrailingCRLFAnsi("x\r\n"), "x");
  // A text that consists of just the character is kept, so the result never becomes empty here;
  // the CRLF version does return an empty text.
  EXPECT_EQ(RemoveTrailingChar(",", U','), ",");
  EXPECT_EQ(RemoveTrailingChar("a,", U','), "a");
  EXPECT_EQ(RemoveTrailingChar("a,,", U','), "a,");
  EXPECT_EQ(RemoveTrailingChar("\xE2\x82\xAC", U'\u20AC'), "\xE2\x82\xAC");  // one character
  EXPECT_EQ(RemoveTrailingChar("5\xE2\x82\xAC", U'\u20AC'), "5");
  EXPECT_EQ(RemoveTrailingCharAnsi(",", ','), ",");
  EXPECT_EQ(RemoveTrailingCharAnsi("a;", ';'), "a");
}

struct MatchCase {
  // The two flags are the expected results of the plain matcher, which respects case, and of the
  // one that ignores case and folds umlauts.
  std::string text, mask;
  bool wildcard, folded;
};

class MatchTable : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesWildcard(c.text, c.mask), c.wildcard) << c.text << " / " << c.mask;
  EXPECT_EQ(MatchesMaskUmlautFolded(c.text, c.mask), c.folded) << c.text << " / " << c.mask;
}

// Folding turns Ü into the two letters UE, so "mueller*" finds the name while "M?LLER" does not,
// its ? covering one letter only. An empty mask matches any text in the folded matcher but just
// the empty text in the plain one. A mask that is only "?" is taken literally: it matches "was?"
// and not "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTable,
    testing::Values(MatchCase{"M\xC3\xBCller GmbH", "mueller*", false, true},
                    MatchCase{"Moller", "M?LLER", false, true},
                    MatchCase{"M\xC3\xBCller", "M?LLER", false, false},
                    MatchCase{"M\xC3\xBCller", "M?ller", true, false},  // ? takes one character
                    MatchCase{"abc", "", false, true}, MatchCase{"", "", true, true},
                    MatchCase{"", "*", true, true}, MatchCase{"was?", "?", true, true},
                    MatchCase{"a", "?", false, false},
                    MatchCase{"abcabd", "*abd", true, true},  // backtracks to the last star
                    MatchCase{"abcbd", "a*b?", true, true}, MatchCase{"abc", "a*", true, true},
                    MatchCase{"abc", "*c*", true, true}, MatchCase{"abc", "ab", false, false},
                    MatchCase{"Stra\xC3\x9F"
                              "e",
                              "*SS*", false, false},  // ß is not folded
                    MatchCase{"\xC3\x96l", "OEL", false, true}));

TEST(StringsAndCharsUtilsTest, Base64LikeTheMimeEncoder) {
  EXPECT_EQ(StringToBase64(""), "");
  EXPECT_EQ(StringToBase64("f"), "Zg==");
  EXPECT_EQ(StringToBase64("fo"), "Zm8=");
  EXPECT_EQ(StringToBase64("foo"), "Zm9v");
  EXPECT_EQ(StringToBase64("\xC3\xA4"), "w6Q=");  // the UTF-8 bytes of ä
  // 57 bytes fill exactly one line of 76: no line break after the last line.
  EXPECT_EQ(StringToBase64(std::string(57, 'a')).size(), 76u);
  // The first 57 bytes fill a line of 76 characters, then come CR LF and 4 characters for the one
  // byte left.
  const std::string two = StringToBase64(std::string(58, 'a'));
  ASSERT_EQ(two.size(), 76u + 2 + 4);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.substr(78), "YQ==");
}

}  // namespace
