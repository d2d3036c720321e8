#pragma once
// Hash lookups for the tables on the order path (tens of thousands of orders a second into
// tables of 100,000+ rows) that keep the tables' documented meaning: the first row in
// table order whose key matches. A row files itself when its table makes it, refiles when
// a change alters its key and leaves when it is destroyed, so every path that edits a
// table (add, load, merge, assign, setters, delete, clear, sort) keeps the index in step.

#include <string>
#include <string_view>
#include <vector>

#include "StreamClasses.h"

// Key of a row ID: IDs compare with ASCII letters folded (IndexOfID).
std::string UpperAsciiKey(std::string_view text);
// True when text folds to key, so a row need not refile when only the letter case moved.
bool FoldsToUpperAsciiKey(std::string_view text, std::string_view key);
// Key of a text compared with SameAnsiText (German collation, case ignored): two texts get
// the same key exactly when SameAnsiText calls them equal.
std::string SameAnsiTextKey(std::string_view text);
// The same key written into key, reusing its buffer (for lookups).
void SameAnsiTextKeyInto(std::string_view text, std::string& key);

// Where one row is filed in one index.
struct TIndexSlot {
  std::string Key;  // the normalised key the row is filed under; empty: not filed
};

class TTableIndex {
 public:
  using TRow = TStreamableCollectionItem;

  // Files the row under key (an empty key is never filed), leaving its old place.
  void File(const TRow* row, TIndexSlot& slot, std::string key);
  void Unfile(const TRow* row, TIndexSlot& slot);
  void Reserve(size_t count);
  size_t Size() const { return count_; }

  // The first row of the table, in table order, filed under key for which matches(row)
  // holds; nullptr when none.
  template <class TMatch>
  TRow* Find(const TStreamableCollection& table, std::string_view key, TMatch matches) const {
    if (key.empty() || count_ == 0) return nullptr;
    const size_t hash = HashOf(key);
    const size_t mask = entries_.size() - 1;
    const TEntry* found = nullptr;
    for (size_t i = hash & mask; entries_[i].Row; i = (i + 1) & mask) {
      const TEntry& entry = entries_[i];
      if (entry.Hash != hash || *entry.Key != key) continue;
      if (found) {
        // Several rows share the key: only the table knows which comes first.
        for (const auto& row : table) {
          if (matches(*row)) return row.get();
        }
        return nullptr;
      }
      found = &entry;
    }
    if (!found) return nullptr;
    TRow* row = const_cast<TRow*>(found->Row);
    return matches(*row) ? row : nullptr;
  }

 private:
  // One filed row. The key is the row's own slot, which lives as long as the entry; a
  // free entry has no row. Three words: the table keeps two or four entries per row.
  struct TEntry {
    size_t Hash = 0;
    const TRow* Row = nullptr;
    const std::string* Key = nullptr;
  };
  static size_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
  void Rehash(size_t capacity);
  void Insert(const TEntry& entry);

  // Open addressing with linear probing in one flat array (a power of two, at most half
  // full): a lookup or insertion touches one or two cache lines and allocates nothing.
  std::vector<TEntry> entries_;
  size_t count_ = 0;
};
