/*
 * Checks how numbers are read from and written as German text, where the comma separates decimals
 * and the point separates thousands. The larger sets of cases are tables fed into parameterised
 * tests, so a new case is one more row. Reading functions take a default value for text they
 * cannot use, and the tables show which texts lead to it. The money tests change global format
 * settings that the other tests rely on and put them back before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "FormatUtils.h"

namespace {

// A value that none of the readable texts in the tables stands for, so it can only come from the
// default argument.
const double Fallback = -99;

struct ParseCase {
  std::string text;
  double expected;
};

class StrToFloatTolerantTable : public testing::TestWithParam<ParseCase> {};

TEST_P(StrToFloatTolerantTable, Parses) {
  EXPECT_DOUBLE_EQ(StrToFloatTolerant(GetParam().text, Fallback), GetParam().expected)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToFloatTolerantTable,
    testing::Values(ParseCase{"1.234,56", 1234.56}, ParseCase{"12,5", 12.5},
                    ParseCase{"1.234", 1.234}, ParseCase{"1.234.567,8", 1234567.8},
                    ParseCase{"1.000.000,5", 1000000.5}, ParseCase{"100.000", 100},
                    ParseCase{"12 \xE2\x82\xAC", 12}, ParseCase{" -3,25 ", -3.25},
                    ParseCase{"+7", 7}, ParseCase{"0,29", 0.29}, ParseCase{"", Fallback},
                    ParseCase{"\xE2\x82\xAC", Fallback}, ParseCase{"-", Fallback},
                    ParseCase{"1.2.3", Fallback}, ParseCase{"2*3", Fallback},
                    ParseCase{"--1", Fallback}, ParseCase{"1,5.25", Fallback}));

TEST(FormatUtilsTest, StrToIntIgnorePoints) {
  // Only the first two points are removed. That covers numbers up to the millions; a third point
  // stays in the text and makes it unreadable.
  EXPECT_EQ(StrToIntIgnorePoints("1.234.567", -1), 1234567);
  EXPECT_EQ(StrToIntIgnorePoints("1.234.567.890", -1), -1);
  EXPECT_EQ(StrToIntIgnorePoints("", -1), -1);
  // Leading blanks are accepted, while a trailing blank, two lines further on, is not.
  EXPECT_EQ(StrToIntIgnorePoints("  -12", -1), -12);
  EXPECT_EQ(StrToIntIgnorePoints("+-12", -1), -1);
  EXPECT_EQ(StrToIntIgnorePoints("12 ", -1), -1);
  // One above the largest 32-bit value gives the default instead of wrapping round.
  EXPECT_EQ(StrToIntIgnorePoints("2147483648", -1), -1);
  EXPECT_EQ(StrToIntIgnorePoints("-2.147.483.648", -1), -1);  // a third point stays
  EXPECT_EQ(StrToIntIgnorePoints("-2147.483.648", -1), std::numeric_limits<int32_t>::min());
}

TEST(FormatUtilsTest, IntegerTexts) {
  EXPECT_EQ(IntegerToString(-1234567), "-1234567");
  EXPECT_EQ(IntToStrEmptyIfZero(0), "");
  EXPECT_EQ(IntToStrEmptyIfZero(7), "7");
  EXPECT_EQ(CommaToPoint("1,2,3"), "1.2.3");
}

// One value with both expected texts: trailing zeros kept, and trailing zeros removed.
struct FormatCase {
  double value;
  int decimals;
  std::string untrimmed, trimmed;
};

class FormatFloatDecimalsTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatFloatDecimalsTable, RoundsOnTheDecimalText) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatFloatDecimals(c.value, c.decimals, false), c.untrimmed) << c.value;
  EXPECT_EQ(FormatFloatDecimals(c.value, c.decimals, true), c.trimmed) << c.value;
}

// Rounding starts from the short decimal text of the value and not from its binary digits, so
// 1.005 becomes 1,01. A carry may lengthen the number, as in 9.995 to 10,00. A result of zero
// loses its minus sign, trimming stops at the comma so that 100,00 becomes 100 and not 1, and
// negative decimals count as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFloatDecimalsTable,
    testing::Values(FormatCase{2.5, 2, "2,50", "2,5"}, FormatCase{3.0, 2, "3,00", "3"},
                    FormatCase{0.001, 2, "0,00", "0"}, FormatCase{0.29, 2, "0,29", "0,29"},
                    FormatCase{1.005, 2, "1,01", "1,01"},     // binary 1.00499999...
                    FormatCase{2.675, 2, "2,68", "2,68"},     // binary 2.67499999...
                    FormatCase{-2.675, 2, "-2,68", "-2,68"},  // half away from zero
                    FormatCase{9.995, 2, "10,00", "10"}, FormatCase{999.5, 0, "1000", "1000"},
                    FormatCase{0.5, 0, "1", "1"}, FormatCase{-0.001, 2, "0,00", "0"},
                    FormatCase{1234567.891, 1, "1234567,9", "1234567,9"},
                    FormatCase{0.1, 10, "0,1000000000", "0,1"},
                    FormatCase{1e20, 2, "100000000000000000000,00", "100000000000000000000"},
                    FormatCase{100, 2, "100,00", "100"}, FormatCase{5, -3, "5", "5"}));

TEST(FormatUtilsTest, NonFiniteValuesGetAText) {
  EXPECT_EQ(FormatFloatDecimals(std::numeric_limits<double>::quiet_NaN(), 2, false), "NAN");
  EXPECT_EQ(FormatFloatDecimals(-std::numeric_limits<double>::infinity(), 2, false), "-INF");
}

TEST(FormatUtilsTest, FloatToStrWithPoint) {
  EXPECT_EQ(FloatToStrWithPoint(12.5, 2), "12.50");
  // -0.125 is exact in binary and a true tie, which goes away from zero.
  EXPECT_EQ(FloatToStrWithPoint(-0.125, 2), "-0.13");
}

const std::string Euro = " \xE2\x82\xAC";

TEST(FormatUtilsTest, FloatToMoneyString) {
  // The second argument turns zero into an empty text; without it zero is written like other
  // amounts.
  EXPECT_EQ(FloatToMoneyString(0, true, false), "");
  EXPECT_EQ(FloatToMoneyString(0, false, false), "0,00" + Euro);
  EXPECT_EQ(FloatToMoneyString(1234.56, false, false), "1.234,56" + Euro);
  EXPECT_EQ(FloatToMoneyString(1234567.891, false, false), "1.234.567,89" + Euro);
  EXPECT_EQ(FloatToMoneyString(-1234.56, false, false), "-1.234,56" + Euro);
  // The third argument cuts the decimals off without rounding: 1234.56 gives 1.234, not 1.235.
  EXPECT_EQ(FloatToMoneyString(1234.56, false, true), "1.234" + Euro);
  EXPECT_EQ(FloatToMoneyString(0.29, false, false), "0,29" + Euro);
  // Rounding comes before grouping, because the carry creates a fourth digit that needs a point.
  EXPECT_EQ(FloatToMoneyString(999.999, false, false), "1.000,00" + Euro);
}

TEST(FormatUtilsTest, FloatToMoneyStringWithOtherSettings) {
  // The settings are globals, so each is set back before the test ends; otherwise later money
  // tests would see them.
  CurrencyDecimals = 0;
  EXPECT_EQ(FloatToMoneyString(5, false, false), "     5" + Euro);  // 8 characters wide
  CurrencyDecimals = 2;
  UseCurrencyFormat = false;
  // Without the currency format both the thousands point and the euro sign disappear, while the
  // two decimals stay.
  EXPECT_EQ(FloatToMoneyString(1234.5, false, false), "1234,50");
  UseCurrencyFormat = true;
}

class MoneyStringToFloatTable : public testing::TestWithParam<ParseCase> {};

TEST_P(MoneyStringToFloatTable, Reads) {
  EXPECT_DOUBLE_EQ(MoneyStringToFloat(GetParam().text, Fallback), GetParam().expected)
      << GetParam().text;
}

// Currency names are removed in either case and a minus before them is kept. Brackets do not make
// an amount negative. If nothing is left after the cleaning, the default is returned, but leftover
// text that is no number, such as abc or 10-5, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoneyStringToFloatTable,
    testing::Values(ParseCase{"SFR. 1.250,50", 1250.5}, ParseCase{"sfr 3,5", 3.5},
                    ParseCase{"-SFR 20", -20},  // the sign of a debit is kept
                    ParseCase{"-sfr. 7,25", -7.25}, ParseCase{"1.234,56" + Euro, 1234.56},
                    ParseCase{"-12,50 \xE2\x82\xAC", -12.5}, ParseCase{"(12,50)", 12.5},
                    ParseCase{"\xC3\xB6S 100", 100}, ParseCase{"\xC3\x96S 100", 100},
                    ParseCase{"10-5", 0}, ParseCase{"2*3", 0},  // operators are not evaluated
                    ParseCase{"", Fallback}, ParseCase{" \xE2\x82\xAC ", Fallback},
                    ParseCase{"...", Fallback}, ParseCase{"abc", 0}));

TEST(FormatUtilsTest, CountChar) {
  EXPECT_EQ(CountChar(U'e', "Eintrag", true), 1);
  EXPECT_EQ(CountChar(U'e', "Eintrag", false), 0);
  // Ignoring case raises the text completely but the sought character only from a to z. The text
  // becomes two capital umlauts, so the small one is found nowhere and the capital one twice.
  EXPECT_EQ(CountChar(U'\u00FC', "\xC3\x9C\xC3\xBC", true), 0);  // only a to z are upper-cased
  EXPECT_EQ(CountChar(U'\u00DC', "\xC3\x9C\xC3\xBC", true), 2);
  EXPECT_EQ(CountChar(U'a', "", true), 0);
}

TEST(FormatUtilsTest, PlayMessageBeepUsesTheInstalledSound) {
  int beeps = 0;
  MessageBeepHandler = [&] { ++beeps; };
  PlayMessageBeep();
  // The handler refers to a local variable and must be removed before that goes out of scope.
  MessageBeepHandler = nullptr;
  EXPECT_EQ(beeps, 1);
  DoNothing();
}

}  // namespace
