/*
 * Checks the tokenizer and the free string functions of WStrings.h against literal results.
 * Splitting and replacing run from tables, where each row becomes a test of its own; the plain
 * tests cover calls that depend on an earlier one, such as a read position that moves on.
 * Non-ASCII text is mostly written as UTF-8 byte escapes, because several cases turn on the
 * difference between bytes and characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WStrings.h"

namespace {

// Reads on from the tokenizer's current position, so it leaves the tokenizer at its end. The table
// test may call it after TokenCount because counting does not move that position.
std::vector<std::string> AllTokens(TTokenizer& t) {
  std::vector<std::string> tokens;
  while (!t.TokenEnd()) tokens.push_back(t.TokenNext());
  return tokens;
}

using Tokens = std::vector<std::string>;

struct TokenCase {
  std::string source;
  std::string separators;
  // Decides how runs of separators are treated. With 0 they collapse, so "a;;b" gives two tokens;
  // with 1 the gap counts as an empty token; with 2, "a;;;b" gives one empty token rather than
  // two. A negative width acts like 0.
  int skipWidth;
  Tokens expected;
};

class TokenizerTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, SplitsAsDocumented) {
  const TokenCase& c = GetParam();
  TTokenizer t(c.source, c.separators, c.skipWidth);
  EXPECT_EQ(t.TokenCount(), static_cast<int32_t>(c.expected.size()));
  EXPECT_EQ(AllTokens(t), c.expected);
  // The constructor also takes the width before the separators, and both argument orders must
  // split alike.
  TTokenizer swapped(c.source, c.skipWidth, c.separators);
  EXPECT_EQ(AllTokens(swapped), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    testing::Values(TokenCase{"a;;b", ";", 1, {"a", "", "b"}},
                    TokenCase{"a;;b", ";", 0, {"a", "b"}},
                    TokenCase{"a;;;b", ";", 2, {"a", "", "b"}}, TokenCase{";a", ";", 1, {"", "a"}},
                    TokenCase{";a", ";", -5, {"a"}}, TokenCase{";;a", ";", 2, {"", "a"}},
                    TokenCase{"a;", ";", 1, {"a"}}, TokenCase{"", ";", 1, {}},
                    TokenCase{"a\r\nb", "\r\n", 1, {"a", "", "b"}},
                    // default separators, including a two-byte one (U+008D)
                    TokenCase{
                        "  eins, zwei.drei\xC2\x8Dvier", "", 0, {"eins", "zwei", "drei", "vier"}},
                    // multi-byte separators given by the caller, and multi-byte tokens
                    TokenCase{"M\xC3\xBCller\xC2\xA7Stra\xC3\x9F"
                              "e",
                              "\xC2\xA7",
                              1,
                              {"M\xC3\xBCller",
                               "Stra\xC3\x9F"
                               "e"}}));

TEST(TokenizerTest, TokenCountKeepsReadPositionAndTokenAtTracksStart) {
  TTokenizer t("ab;cd;ef", ";", 1);
  EXPECT_EQ(t.TokenNext(), "ab");
  // TokenAt gives the 1-based start of the token read last: "cd" starts at 4 in "ab;cd;ef".
  EXPECT_EQ(t.TokenAt(), 1);
  EXPECT_EQ(t.TokenCount(), 3);
  EXPECT_EQ(t.TokenNext(), "cd");
  EXPECT_EQ(t.TokenAt(), 4);
  EXPECT_EQ(t.TokenNext(), "ef");
  EXPECT_TRUE(t.TokenEnd());
  // No separator follows "ef", so there is none to report.
  EXPECT_EQ(t.TokenSep(true), "");
  t.Reset();
  EXPECT_EQ(t.TokenNext(), "ab");
}

TEST(WStringsTest, FillAndCut) {
  EXPECT_EQ(SpaceString(3), "   ");
  EXPECT_EQ(SpaceString(-1), "");
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(LeftString("abc", 10), "abc");
  // The limit counts characters, not bytes: two umlauts are four bytes here.
  EXPECT_EQ(LeftString("\xC3\xA4\xC3\xB6\xC3\xBC", 2),
            "\xC3\xA4\xC3\xB6");  // never half a character
  EXPECT_EQ(PadOrCutString("abc", 8, U' '), "abc     ");
  EXPECT_EQ(PadOrCutString("abcdefghij", 8, U' '), "abcdefgh");
  EXPECT_EQ(PadOrCutString("\xC3\xA4", 3, U'\u00B7'), "\xC3\xA4\xC2\xB7\xC2\xB7");
}

TEST(WStringsTest, FindSubStringFromMovesPosition) {
  // Positions are 1-based and the argument is updated by the call. The match at 2 is two bytes
  // long, so position becomes 4, just past it, and the next call finds nothing and returns 0.
  int position = 1;
  EXPECT_EQ(FindSubStringFrom("aab", "ab", position), 2);  // partial match at 1 retried at 2
  EXPECT_EQ(position, 4);
  EXPECT_EQ(FindSubStringFrom("aab", "ab", position), 0);
  position = 2;
  // An empty search text matches where it stands and must not advance the position.
  EXPECT_EQ(FindSubStringFrom("abc", "", position), 2);
  EXPECT_EQ(position, 2);
  position = 2;  // a partial match at the very end finds nothing
  EXPECT_EQ(FindSubStringFrom("abca", "ab", position), 0);
  // After a miss the position is one past the end, 5 for a text of four.
  EXPECT_EQ(position, 5);
}

struct ReplaceCase {
  std::string source, search, replace;
  // from is the number of the first occurrence to replace and max limits the replacements, with 0
  // for no limit. In "a-b-c-d", from 2 and max 1 change the second dash alone; a from of 0 acts
  // like 1.
  int from, max;
  std::string expected;
};

class ReplaceTable : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTable, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceSubString(c.source, c.search, c.replace, c.from, c.max), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTable,
    testing::Values(ReplaceCase{"a-b-c-d", "-", "+", 2, 1, "a-b+c-d"},
                    ReplaceCase{"a-b-c-d", "-", "+", 1, 0, "a+b+c+d"},
                    ReplaceCase{"a-b-c-d", "-", "+", 0, 2, "a+b+c-d"},
                    ReplaceCase{"a-b-c-d", "-", "+", 5, 0, "a-b-c-d"},  // too few to skip
                    ReplaceCase{"aXbxc", "x", "--", 1, 0, "aXb--c"},    // case-sensitive
                    ReplaceCase{"aaaa", "aa", "b", 1, 0, "bb"},
                    ReplaceCase{"abc", "", "x", 1, 0, "abc"}, ReplaceCase{"", "a", "x", 1, 0, ""},
                    ReplaceCase{"M\xC3\xBCller", "\xC3\xBC", "ue", 1, 0, "Mueller"}));

TEST(WStringsTest, CountAndCharInText) {
  EXPECT_EQ(CountSubString(".", "14.12.2026", 0), 2);
  // The dots stand at offsets 2 and 5, so a start of 3 leaves one of them. A negative start counts
  // from the beginning.
  EXPECT_EQ(CountSubString(".", "14.12.2026", 3), 1);
  EXPECT_EQ(CountSubString(".", "14.12.2026", -7), 2);
  // Matches do not overlap, otherwise "aa" would be found three times.
  EXPECT_EQ(CountSubString("aa", "aaaa", 0), 2);
  EXPECT_EQ(CountSubString("", "abc", 0), 0);
  EXPECT_TRUE(CharInText(U'\u00FC', "M\xC3\xBCller"));
  EXPECT_FALSE(CharInText(U'x', ""));
}

}  // namespace
