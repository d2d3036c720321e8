/*
 * Keeps the rows shown for the protocol and deletes entries from the protocol's own list by
 * content. Load and Add both build rows through Make, which takes numbers from a counter that
 * emptying the rows doesn't reset, so a number held from before a reset never finds a later entry.
 * RemoveNumber and DeleteProtocolItem don't call each other: the first changes only rows, the
 * second only the list.
 */
#include "ProtocolEntries.h"

#include <algorithm>
#include <utility>

#include "DateTimeCore.h"

namespace {

bool SameEntry(const TProtocolItem& a, const TProtocolItem& b) {
  return a.ProtocolType == b.ProtocolType && a.TimeStamp == b.TimeStamp && a.Text == b.Text;
}

}  // namespace

TProtocolEntry TProtocolEntries::Make(const TProtocolItem& item, size_t listIndex) {
  TProtocolEntry entry;
  entry.Number = nextNumber_++;
  entry.Item = item;
  entry.ListIndex = listIndex;
  entry.Cells[0] = ProtocolTypToString(item.ProtocolType);
  entry.Cells[1] = FormatDateTime("hh:nn:ss", item.TimeStamp);
  entry.Cells[2] = item.Text;
  return entry;
}

void TProtocolEntries::Load(const std::vector<TProtocolItem>& items) {
  rows_.clear();
  rows_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) rows_.push_back(Make(items[i], i));
}

size_t TProtocolEntries::Add(const TProtocolItem& item, size_t listIndex) {
  // Tested before the append: with 5000 rows present, the new entry becomes row 0.
  if (rows_.size() >= MaxRows) rows_.clear();
  rows_.push_back(Make(item, listIndex));
  return rows_.size() - 1;
}

long TProtocolEntries::RowOfNumber(uint64_t number) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(),
                               [number](const TProtocolEntry& e) { return e.Number == number; });
  return it == rows_.end() ? -1 : static_cast<long>(it - rows_.begin());
}

bool TProtocolEntries::RemoveNumber(uint64_t number) {
  const long row = RowOfNumber(number);
  if (row < 0) return false;
  rows_.erase(rows_.begin() + row);
  return true;
}

void TProtocolEntries::SetCellText(size_t row, int column, std::string text) {
  if (row >= rows_.size() || column < 0 || column >= ColumnCount) return;
  rows_[row].Cells[column] = std::move(text);
}

void TProtocolEntries::Sort(int column, bool ascending) {
  if (column < 0 || column >= ColumnCount) return;
  auto less = [column](const TProtocolEntry& a, const TProtocolEntry& b) {
    // Compares full time stamps because the cell text has no date: 23:59:59 must precede 00:00:01
    // of the next day.
    if (column == 1 && a.Item.TimeStamp != b.Item.TimeStamp)
      return a.Item.TimeStamp < b.Item.TimeStamp;
    return a.Cells[column] < b.Cells[column];
  };
  // Descending swaps the arguments; negating less would call equal rows smaller, which stable_sort
  // forbids.
  if (ascending)
    std::stable_sort(rows_.begin(), rows_.end(), less);
  else
    std::stable_sort(
        rows_.begin(), rows_.end(),
        [&less](const TProtocolEntry& a, const TProtocolEntry& b) { return less(b, a); });
}

bool DeleteProtocolItem(TProtocolItems& items, const TProtocolItem& item, size_t hint) {
  const std::vector<TProtocolItem>& all = items.Items();
  long found = -1;
  size_t bestDistance = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!SameEntry(all[i], item)) continue;
    // Subtracts the smaller index, as size_t would wrap. With hint 5 and matches at 3 and 6, the
    // distances are 2 and 1, so 6 wins; a tie keeps the earlier one.
    const size_t distance = i > hint ? i - hint : hint - i;
    if (found < 0 || distance < bestDistance) {
      found = static_cast<long>(i);
      bestDistance = distance;
    }
  }
  if (found < 0) return false;
  // The list offers no erase of its own: it is rebuilt without the entry.
  std::vector<TProtocolItem> kept;
  kept.reserve(all.size() - 1);
  for (size_t i = 0; i < all.size(); ++i)
    if (static_cast<long>(i) != found) kept.push_back(all[i]);
  items.Clear();
  for (const TProtocolItem& k : kept) items.Add() = k;
  return true;
}
