#pragma once
// Hash lookups for the tables on the order path (tens of thousands of orders a second into
// tables of 100,000+ rows) that keep the tables' documented meaning: the first row in
// table order whose key matches. A row files itself when its table makes it, refiles when
// a change alters its key and leaves when it is destroyed, so every path that edits a
// table (add, load, merge, assign, setters, delete, clear, sort) keeps the index in step.
//
// The index keeps no key text, neither in the row nor in its entries: an entry is the
// row and the hash of its key, and a lookup asks the row itself whether it matches. So a
// row's key may change before the row refiles (a table may file its rows late); until
// then the row is merely not found under its new key, and it leaves its old place by the
// hash it was filed under.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "StreamClasses.h"

// Key of a text compared with SameAnsiText (German collation, case ignored): two texts get
// the same key exactly when SameAnsiText calls them equal.
std::string SameAnsiTextKey(std::string_view text);
// The same key written into key, reusing its buffer (for lookups).
void SameAnsiTextKeyInto(std::string_view text, std::string& key);

// Where one row is filed in one index: the hash it was filed under, 0 when it is not.
struct TIndexSlot {
  uint32_t Hash = 0;
};

class TTableIndex {
 public:
  using TRow = TStreamableCollectionItem;

  // The hash a key is filed and found under; 0, which files nothing, for an empty key.
  static uint32_t KeyHash(std::string_view key);
  // The hash of the key with ASCII letters in upper case (IDs compare so), without
  // building that key: UpperAsciiKeyHash("ab") == KeyHash("AB").
  static uint32_t UpperAsciiKeyHash(std::string_view text);

  // Files the row under the key of that hash (0: nowhere), leaving its old place; nothing
  // happens when the row is filed under that hash already.
  void File(const TRow* row, TIndexSlot& slot, uint32_t hash);
  void Unfile(const TRow* row, TIndexSlot& slot);
  void Reserve(size_t count);
  size_t Size() const { return count_; }

  // The first row of the table, in table order, among the rows filed under hash for which
  // matches(row) holds; nullptr when none. matches decides what equal keys are: it must
  // hold only for rows whose key has that hash.
  template <class TMatch>
  TRow* Find(const TStreamableCollection& table, uint32_t hash, TMatch matches) const {
    if (hash == 0 || count_ == 0) return nullptr;
    const size_t mask = hashes_.size() - 1;
    TRow* found = nullptr;
    for (size_t i = hash & mask; hashes_[i] != 0; i = (i + 1) & mask) {
      if (hashes_[i] != hash) continue;
      TRow* row = const_cast<TRow*>(rows_[i]);
      if (!matches(*row)) continue;
      if (found) {
        // Several rows share the key: only the table knows which comes first.
        for (const auto& item : table) {
          if (matches(*item)) return item.get();
        }
        return nullptr;
      }
      found = row;
    }
    return found;
  }

  // For an index of rows filed by their IDs. FileID files the row under its ID with ASCII
  // letters in upper case, so that both lookups find it; FindID finds the first row, in table
  // order, whose ID is id, and FindIDIgnoringCase the first whose ID equals id but for the
  // case of ASCII letters. nullptr when none, or id is empty.
  void FileID(const TIDCollectionItem* row, TIndexSlot& slot) {
    TStoredID::TDigits digits;
    File(row, slot, UpperAsciiKeyHash(row->IDView(digits)));
  }
  TRow* FindID(const TStreamableCollection& table, std::string_view id) const {
    return Find(table, UpperAsciiKeyHash(id), [id](const TRow& row) {
      return static_cast<const TIDCollectionItem&>(row).HasID(id);
    });
  }
  TRow* FindIDIgnoringCase(const TStreamableCollection& table, std::string_view id) const {
    return Find(table, UpperAsciiKeyHash(id), [id](const TRow& row) {
      return static_cast<const TIDCollectionItem&>(row).HasIDIgnoringCase(id);
    });
  }

 private:
  // At most three quarters full: the hashes lie 16 to a cache line, so even a probe past a
  // few taken places mostly stays in one line, and the entries are two thirds of what a
  // half-full index holds.
  static bool Fits(size_t count, size_t capacity) { return count * 4 <= capacity * 3; }
  bool HasRoomFor(size_t count) const { return Fits(count, hashes_.size()); }
  void Rehash(size_t capacity);
  void Insert(uint32_t hash, const TRow* row);

  // Open addressing with linear probing (a power of two, at most three quarters full). The
  // hashes lie apart from the rows, 16 to a cache line, so a probe reads a row pointer only
  // where the hash matched; a free place has hash 0. Nothing here allocates on a lookup.
  std::vector<uint32_t> hashes_;
  std::vector<const TRow*> rows_;
  size_t count_ = 0;
};
