#include "TableIndexUtils.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "AsciiText.h"
#include "GermanCollator.h"
#include "StringsAndCharsUtils.h"

std::string UpperAsciiKey(std::string_view text) {
  std::string key(text);
  for (char& c : key) c = UpperAscii(c);
  return key;
}

bool FoldsToUpperAsciiKey(std::string_view text, std::string_view key) {
  if (text.size() != key.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperAscii(text[i]) != key[i]) return false;
  }
  return true;
}

std::string SameAnsiTextKey(std::string_view text) {
  std::string key;
  SameAnsiTextKeyInto(text, key);
  return key;
}

namespace {

void MakeSameAnsiTextKey(std::string_view text, std::string& key) {
  icu::Collator* collator = GermanCaseInsensitiveCollator();
  if (collator == nullptr) {
    key = UpperCaseText(text);
    return;
  }
  // One UTF-16 buffer per thread, so that a lookup converts without allocating; invalid
  // UTF-8 becomes U+FFFD as in UnicodeString::fromUTF8.
  thread_local std::u16string units;
  units.resize(text.size());  // never more units than bytes
  int32_t unitCount = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &unitCount, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) unitCount = 0;
  const bool large = units.capacity() > 65536;
  key.resize(64);
  int32_t length =
      collator->getSortKey(units.data(), unitCount, reinterpret_cast<uint8_t*>(key.data()),
                           static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(length);
    length = collator->getSortKey(units.data(), unitCount, reinterpret_cast<uint8_t*>(key.data()),
                                  length);
  }
  key.resize(length > 0 ? length : 0);
  // Keep no large text's buffer alive for the thread's lifetime.
  if (large) std::u16string().swap(units);
  // A text that only holds ignorable characters has an empty sort key body; keep it
  // findable by giving every key at least the terminator byte.
  if (key.empty()) key.push_back('\0');
}

// Orders name the same few addresses again and again, and a sort key costs more than the
// rest of a lookup: each thread keeps the keys of its last short texts, one per slot.
struct TKeyCacheEntry {
  std::string Text;
  std::string Key;
};
constexpr size_t KeyCacheSlots = 256;
constexpr size_t MaxCachedTextBytes = 256;

}  // namespace

void SameAnsiTextKeyInto(std::string_view text, std::string& key) {
  key.clear();
  if (text.empty()) return;
  if (text.size() > MaxCachedTextBytes) {
    MakeSameAnsiTextKey(text, key);
    return;
  }
  thread_local std::array<TKeyCacheEntry, KeyCacheSlots> cache;
  TKeyCacheEntry& entry = cache[std::hash<std::string_view>{}(text) % KeyCacheSlots];
  if (entry.Text != text) {
    MakeSameAnsiTextKey(text, entry.Key);
    entry.Text.assign(text);
  }
  key.assign(entry.Key);
}

void TTableIndex::File(const TRow* row, TIndexSlot& slot, std::string key) {
  Unfile(row, slot);
  if (key.empty()) return;
  slot.Key = std::move(key);
  if ((count_ + 1) * 2 > entries_.size()) Rehash(std::max<size_t>(16, entries_.size() * 2));
  Insert(TEntry{HashOf(slot.Key), row, &slot.Key});
  ++count_;
}

void TTableIndex::Unfile(const TRow* row, TIndexSlot& slot) {
  if (slot.Key.empty()) return;
  if (entries_.empty()) {
    slot.Key.clear();
    return;
  }
  const size_t mask = entries_.size() - 1;
  size_t i = HashOf(slot.Key) & mask;
  while (entries_[i].Row && entries_[i].Row != row) i = (i + 1) & mask;
  if (entries_[i].Row == row) {
    // Backward-shift deletion: pull later entries of the run into the hole where their
    // home allows, so that no probe ever stops early.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask; entries_[j].Row; j = (j + 1) & mask) {
      const size_t home = entries_[j].Hash & mask;
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        entries_[hole] = entries_[j];
        hole = j;
      }
    }
    entries_[hole] = TEntry{};
    --count_;
  }
  slot.Key.clear();
}

void TTableIndex::Reserve(size_t count) {
  size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  if (capacity > entries_.size()) Rehash(capacity);
}

void TTableIndex::Rehash(size_t capacity) {
  std::vector<TEntry> old(capacity);
  old.swap(entries_);
  for (const TEntry& entry : old) {
    if (entry.Row) Insert(entry);
  }
}

void TTableIndex::Insert(const TEntry& entry) {
  const size_t mask = entries_.size() - 1;
  size_t i = entry.Hash & mask;
  while (entries_[i].Row) i = (i + 1) & mask;
  entries_[i] = entry;
}
