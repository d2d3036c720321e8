/*
 * Checks that string lists are sorted by the meaning of their texts, such as numbers, dates or
 * times, and that the comparison of floats orders its cases.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "SortUtils.h"

namespace {

// Sorts a copy and returns the texts. An R of -2 stands for the last index. Tags start at 1, so
// tag minus 1 finds the text the object was added with.
std::vector<std::string> Sorted(std::vector<std::string> texts, int32_t kind, int L = 0,
                                int R = -2) {
  TStringList list;
  int tag = 0;
  for (auto& t : texts) list.Add(t, reinterpret_cast<void*>(static_cast<intptr_t>(++tag)));
  QuickSortStringList(L, R == -2 ? list.Count() - 1 : R, kind, list);
  std::vector<std::string> out;
  for (auto& e : list.Entries) {
    // Each entry's object travels with its text.
    size_t original = static_cast<size_t>(reinterpret_cast<intptr_t>(e.Object)) - 1;
    EXPECT_EQ(texts[original], e.Text);
    out.push_back(e.Text);
  }
  return out;
}

TEST(SortUtilsTest, KindsOfValue) {
  using V = std::vector<std::string>;
  // The point separates thousands here, so "1.000" counts as 1000 and comes after 100.
  EXPECT_EQ(Sorted({"10", "9", "1.000", "100"}, SortKindInteger), (V{"9", "10", "100", "1.000"}));
  // A text that is no number sorts ahead of 2 and 5.
  EXPECT_EQ(Sorted({"5", "x", "2"}, SortKindInteger), (V{"x", "2", "5"}));
  EXPECT_EQ(Sorted({"2.5", "10.25", "-1"}, SortKindFloat), (V{"-1", "2.5", "10.25"}));
  EXPECT_EQ(Sorted({"02.01.2024", "", "31.12.2023"}, SortKindDate),
            (V{"", "31.12.2023", "02.01.2024"}));
  EXPECT_EQ(Sorted({"12:00:00", "08:30:00"}, SortKindTime), (V{"08:30:00", "12:00:00"}));
  EXPECT_EQ(Sorted({"b", "A", "c"}, SortKindText, 1, 1), (V{"A", "b", "c"}));  // whole list
  // Only indexes 1 and 2 are sorted, so "3" keeps its place.
  EXPECT_EQ(Sorted({"3", "2", "1"}, SortKindInteger, 1, 2), (V{"3", "1", "2"}));
  EXPECT_EQ(Sorted({"1"}, SortKindInteger, 0, 0), (V{"1"}));
  EXPECT_EQ(Sorted({}, SortKindInteger, 3, 9), (V{}));
}

// A German desktop sets LC_NUMERIC to a comma; the point texts must still read as numbers.
TEST(SortUtilsTest, FloatKindIgnoresTheProcessLocale) {
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
  // Read as 2 and 2, the two would swap places.
  std::vector<std::string> sorted = Sorted({"2.5", "2.75"}, SortKindFloat);
  std::vector<std::string> signs = Sorted({" +1.25", "-0.5"}, SortKindFloat);
  // Restored before the checks, as the locale belongs to the whole process.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(sorted, (std::vector<std::string>{"2.5", "2.75"}));
  EXPECT_EQ(signs, (std::vector<std::string>{"-0.5", " +1.25"}));
}

TEST(SortUtilsTest, CompareFloat) {
  EXPECT_EQ(CompareFloat(1.5, 2.5), -1);
  EXPECT_EQ(CompareFloat(2.5, 1.5), 1);
  EXPECT_EQ(CompareFloat(2.0, 2.0), 0);
  // NaN gives -1 on either side, so swapping the arguments does not swap the sign.
  EXPECT_EQ(CompareFloat(NAN, 1.0), -1);
  EXPECT_EQ(CompareFloat(1.0, NAN), -1);
}

}  // namespace
