#pragma once
// The rows of the protocol view: one per event-protocol entry, each with a number of its
// own that stays with it through sorting and resets, so a delete acts on the entry the user
// chose, and only while the protocol still holds it. Qt-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ProtocolUtils.h"

struct TProtocolEntry {
  uint64_t Number = 0;
  TProtocolItem Item;
  // Where the entry stood in the protocol's list when it was shown: a hint for the delete.
  size_t ListIndex = 0;
  // The cell texts: type, time ("hh:nn:ss"), text. Editing a cell changes only these.
  std::string Cells[3];
};

class TProtocolEntries {
 public:
  // The view shows at most this many rows; the next entry first empties it.
  static constexpr size_t MaxRows = 5000;
  static constexpr int ColumnCount = 3;

  // All entries at once, however many (the rows the view starts with).
  void Load(const std::vector<TProtocolItem>& items);
  // Appends one entry (listIndex: its place in the protocol's list); beyond MaxRows the rows
  // are emptied first. Returns its row.
  size_t Add(const TProtocolItem& item, size_t listIndex);
  void Clear() { rows_.clear(); }

  size_t Count() const { return rows_.size(); }
  const TProtocolEntry& At(size_t row) const { return rows_.at(row); }
  // The row of an entry number, or -1 when it is no longer shown.
  long RowOfNumber(uint64_t number) const;
  // Removes the entry's row; false when it is not shown.
  bool RemoveNumber(uint64_t number);
  void SetCellText(size_t row, int column, std::string text);
  // Orders the rows by one column (the time column by the entries' time stamps); ties keep
  // their order.
  void Sort(int column, bool ascending);

 private:
  TProtocolEntry Make(const TProtocolItem& item, size_t listIndex);
  std::vector<TProtocolEntry> rows_;
  uint64_t nextNumber_ = 1;
};

// Deletes from the protocol's list the entry equal to item (type, time stamp and text),
// preferring the one nearest to hint, the position it had when it was shown. False when the
// list no longer holds it (it was cleared meanwhile): then nothing is deleted.
bool DeleteProtocolItem(TProtocolItems& items, const TProtocolItem& item, size_t hint);
