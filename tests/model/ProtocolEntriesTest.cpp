// The protocol view's rows: the cap, numbers that survive sorting, and a delete that acts only
// on an entry the protocol's list still holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtocolEntries.h"

namespace {

// The default time 46000.5 is noon, since the fraction is the part of the day. Two calls with the
// same text therefore give equal entries, which the delete test relies on.
TProtocolItem Item(const std::string& text, TDateTime at = 46000.5, TProtocolType type = ptInfo) {
  TProtocolItem item;
  item.ProtocolType = type;
  item.TimeStamp = at;
  item.Text = text;
  return item;
}

// Reads the text cell that is shown, not Item.Text, and the two can differ after SetCellText.
std::vector<std::string> Texts(const TProtocolEntries& entries) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < entries.Count(); ++i) texts.push_back(entries.At(i).Cells[2]);
  return texts;
}

// The cap works in Add, not in Load: 5001 loaded rows all stay. An Add told 4999 still appends and
// reaches 5000, while one told 5000 clears the rows first, so the new entry stands alone at row 0.
TEST(ProtocolEntries, CellsAndTheCapOf5000Rows) {
  TProtocolEntries entries;
  std::vector<TProtocolItem> items;
  for (int i = 0; i < 5001; ++i) items.push_back(Item("e" + std::to_string(i)));
  entries.Load(items);
  EXPECT_EQ(entries.Count(), 5001u) << "the rows it starts with are all shown";
  EXPECT_EQ(entries.At(0).Cells[0], ProtocolTypToString(ptInfo));
  EXPECT_EQ(entries.At(0).Cells[1], "12:00:00");

  entries.Load(std::vector<TProtocolItem>(4999, Item("x")));
  entries.Add(Item("5000th"), 4999);
  EXPECT_EQ(entries.Count(), 5000u);
  const size_t row = entries.Add(Item("next"), 5000);
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(Texts(entries), std::vector<std::string>{"next"});
  EXPECT_GT(entries.At(0).Number, 5000u) << "numbers are never reused";
}

// A row index changes with each sort, so an entry is followed by its number. The times .7, .5 and
// .6 for b, c and a make the order by time differ from the order by text.
TEST(ProtocolEntries, NumbersStayWithTheirEntryThroughSortingAndEdits) {
  TProtocolEntries entries;
  entries.Load({Item("b", 46000.7), Item("c", 46000.5), Item("a", 46000.6)});
  const uint64_t numberOfA = entries.At(2).Number;
  entries.Sort(2, true);
  EXPECT_EQ(Texts(entries), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(entries.RowOfNumber(numberOfA), 0);
  entries.Sort(1, true);  // by time stamp
  EXPECT_EQ(Texts(entries), (std::vector<std::string>{"c", "a", "b"}));
  entries.Sort(1, false);
  EXPECT_EQ(Texts(entries), (std::vector<std::string>{"b", "a", "c"}));
  // After the descending sort "a" stands in row 1, so this edits the cell of the entry whose
  // number was noted.
  entries.SetCellText(1, 2, "bearbeitet");
  EXPECT_EQ(entries.At(1).Number, numberOfA);
  EXPECT_EQ(entries.At(1).Item.Text, "a") << "an edited cell leaves the entry as it was";
  EXPECT_TRUE(entries.RemoveNumber(numberOfA));
  // The number went with its entry, so a repeated removal finds nothing and reports false.
  EXPECT_FALSE(entries.RemoveNumber(numberOfA));
  EXPECT_EQ(entries.RowOfNumber(numberOfA), -1);
}

TEST(ProtocolEntries, DeleteTakesTheEntryOutOfTheListOnlyWhileTheListHoldsIt) {
  TProtocolItems list;
  for (const char* text : {"eins", "zwei", "drei"}) list.Add() = Item(text);
  // The last argument is the place where the entry was shown. The entry itself must match in text
  // and time, so a place alone never deletes a row.
  EXPECT_TRUE(DeleteProtocolItem(list, Item("zwei"), 1));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetItem(0).Text, "eins");
  EXPECT_EQ(list.GetItem(1).Text, "drei");

  // Cleared by the main window and filled anew: the entry once shown is gone.
  list.Clear();
  list.Add() = Item("neu");
  EXPECT_FALSE(DeleteProtocolItem(list, Item("eins"), 0));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_FALSE(DeleteProtocolItem(list, Item("neu", 46000.25), 0))
      << "another time is another entry";

  // Of two equal entries the one nearest to where it was shown goes.
  list.Clear();
  list.Add() = Item("gleich");
  list.Add() = Item("anders");
  list.Add() = Item("gleich");
  // The search starts from place 2, so the third entry goes. Had the first one gone, "anders"
  // would now come first.
  EXPECT_TRUE(DeleteProtocolItem(list, Item("gleich"), 2));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetItem(0).Text, "gleich");
  EXPECT_EQ(list.GetItem(1).Text, "anders");
}

}  // namespace
