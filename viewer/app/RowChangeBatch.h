#pragma once
// The rows of one whole-table push reach the views one at a time, through the hub's row
// event, while the table already holds all of them as they are now. The mirror opens a
// batch around them that names every row it is about to announce:
// - a view placing one row in its sorted list passes over the entries of the rows still
//   waiting to be announced (their place in the list is the one of their old content),
//   so that the rows end where a rebuild puts them, whatever order they come in;
// - what a view does once for any number of rows (laying its whole list out again, putting
//   the first row in sight back, its tool buttons) waits until the batch ends; outside a
//   batch it is done at once.
// Nothing waits across the event loop: the batch ends before the mirror returns. GUI thread
// only.

#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TableNames.h"

class TRowChangeBatch {
 public:
  explicit TRowChangeBatch(TTableKind table) : table_(table), outer_(Open()) { Open() = this; }
  ~TRowChangeBatch() {
    Open() = outer_;
    if (outer_ != nullptr) return;
    std::vector<std::function<void()>> due;
    due.swap(Due());
    for (const std::function<void()>& finish : due) finish();
  }
  TRowChangeBatch(const TRowChangeBatch&) = delete;
  TRowChangeBatch& operator=(const TRowChangeBatch&) = delete;

  // A row the batch will announce; the text must outlive the batch or its Announced call.
  void Expect(std::string_view id) { waiting_.insert(id); }
  // Called right before the row is announced: from then on it is in its place.
  void Announced(std::string_view id) { waiting_.erase(id); }

  // True for a row of that table that an open batch has yet to announce.
  static bool Waits(TTableKind table, std::string_view id) {
    for (const TRowChangeBatch* b = Open(); b != nullptr; b = b->outer_)
      if (b->table_ == table && b->waiting_.count(id) > 0) return true;
    return false;
  }
  // Runs finish when the outermost open batch ends, or at once when none is open.
  static void AtEnd(std::function<void()> finish) {
    if (Open() == nullptr) {
      finish();
      return;
    }
    Due().push_back(std::move(finish));
  }

 private:
  static TRowChangeBatch*& Open() {
    static TRowChangeBatch* open = nullptr;
    return open;
  }
  static std::vector<std::function<void()>>& Due() {
    static std::vector<std::function<void()>> due;
    return due;
  }

  TTableKind table_;
  TRowChangeBatch* outer_;
  std::unordered_set<std::string_view> waiting_;
};
