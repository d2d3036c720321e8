#pragma once
// Hash lookups for the tables on the order path (tens of thousands of orders a second into
// tables of 100,000+ rows) that keep the tables' documented meaning: the first row in
// table order whose key matches. A row files itself when its table makes it, refiles when
// a change alters its key and leaves when it is destroyed, so every path that edits a
// table (add, load, merge, assign, setters, delete, clear, sort) keeps the index in step.

#include <string>
#include <string_view>
#include <unordered_map>

#include "StreamClasses.h"

// Key of a row ID: IDs compare with ASCII letters folded (IndexOfID).
std::string UpperAsciiKey(std::string_view text);
// True when text folds to key, so a row need not refile when only the letter case moved.
bool FoldsToUpperAsciiKey(std::string_view text, std::string_view key);
// Key of a text compared with SameAnsiText (German collation, case ignored): two texts get
// the same key exactly when SameAnsiText calls them equal.
std::string SameAnsiTextKey(std::string_view text);

// Where one row is filed in one index.
struct TIndexSlot {
  std::string Key;     // the normalised key the row is filed under; empty: not filed
  std::string Source;  // the property value the key was made from (costly keys only)
};

class TTableIndex {
 public:
  using TRow = TStreamableCollectionItem;

  // Files the row under key (an empty key is never filed), leaving its old place.
  void File(const TRow* row, TIndexSlot& slot, std::string key);
  void Unfile(const TRow* row, TIndexSlot& slot);
  void Reserve(size_t count) { rows_.reserve(count); }
  size_t Size() const { return rows_.size(); }

  // The first row of the table, in table order, filed under key for which matches(row)
  // holds; nullptr when none.
  template <class TMatch>
  TRow* Find(const TStreamableCollection& table, std::string_view key, TMatch matches) const {
    if (key.empty()) return nullptr;
    auto range = rows_.equal_range(key);
    if (range.first == range.second) return nullptr;
    auto second = std::next(range.first);
    if (second == range.second) {
      TRow* row = const_cast<TRow*>(range.first->second);
      return matches(*row) ? row : nullptr;
    }
    // Several rows share the key: only the table knows which comes first.
    for (const auto& row : table) {
      if (matches(*row)) return row.get();
    }
    return nullptr;
  }

 private:
  // The keys are views of the rows' own slots, which live as long as their entries.
  std::unordered_multimap<std::string_view, const TRow*> rows_;
};
