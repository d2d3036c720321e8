#pragma once
// The one rule every table applies to a row record it receives: load it into a row of no
// list first, so that a record that does not load leaves the table untouched; then
// overwrite the row with its ID or append it. And the row-message rule built on it.

#include <cstdint>
#include <string>
#include <string_view>

#include "ProtocolUtils.h"
#include "SameDefines.h"

// Gives the merged row (appended or overwritten), or nullptr when nothing was taken.
template <class TRow, class TList, class TFind>
TRow* MergeRow(TList& list, std::string_view bytes, bool& hasAdded, const char* where,
               TFind findByID) {
  hasAdded = false;
  TRow received;
  if (!received.LoadFromString(bytes)) {
    SendProtocol(ptError,
                 std::string(where) + "... Datensatz leer oder nicht lesbar, nichts übernommen");
    return nullptr;
  }
  TRow* row = findByID(received.ID());
  if (!row) {
    row = list.Add();
    hasAdded = true;
  }
  row->Assign(&received);
  list.Change();
  return row;
}

template <class TRow, class TList, class TFind>
bool MergeRowRecord(TList& list, std::string_view bytes, bool& hasAdded, const char* where,
                    TFind findByID) {
  return MergeRow<TRow>(list, bytes, hasAdded, where, findByID) != nullptr;
}

// Change merges the record; every other action (delete, clear, "no row update", a value
// outside the enumeration) removes the row rowID names.
template <class TList>
bool ApplyRowMessage(TList& list, [[maybe_unused]] const char* className, TUpdateAction action,
                     std::string_view data, std::string_view rowID, bool& hasAdded) {
  hasAdded = false;
  if (action == UpdateActionChange) return list.MergeBytes(data, hasAdded);
  list.DeleteItem(rowID);
  return true;
}
