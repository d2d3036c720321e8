#include "TableIndexUtils.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "GermanCollator.h"
#include "StringsAndCharsUtils.h"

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

namespace {

constexpr uint64_t EveryByte = 0x0101010101010101ull;

// Eight bytes at once with 'a'..'z' made upper case and every other byte left alone
// (UTF-8 bytes of 0x80 and above included), as UpperAscii does byte by byte.
uint64_t UpperAsciiWord(uint64_t word) {
  const uint64_t low7 = word & (0x7F * EveryByte);
  const uint64_t atLeastA = low7 + (0x80 - 'a') * EveryByte;
  const uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * EveryByte;
  const uint64_t isLower = atLeastA & ~aboveZ & ~word & (0x80 * EveryByte);
  return word ^ (isLower >> 2);
}

uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Every step is a bijection of the state for a given word, so no word sequence can wipe
// out what came before it.
template <bool UpperCase>
uint32_t HashKeyText(std::string_view text) {
  if (text.empty()) return 0;
  const char* p = text.data();
  size_t left = text.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ left;
  auto mix = [&h](uint64_t word) {
    if constexpr (UpperCase) word = UpperAsciiWord(word);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  if (left > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, left);
    mix(word);
  }
  h = Avalanche(h);
  const auto hash = static_cast<uint32_t>(h ^ (h >> 32));
  return hash != 0 ? hash : 1;  // 0 marks a free place and an unfiled slot
}

}  // namespace

uint32_t TTableIndex::KeyHash(std::string_view key) { return HashKeyText<false>(key); }

uint32_t TTableIndex::UpperAsciiKeyHash(std::string_view text) { return HashKeyText<true>(text); }

void TTableIndex::File(const TRow* row, TIndexSlot& slot, uint32_t hash) {
  if (slot.Hash == hash) return;
  Unfile(row, slot);
  if (hash == 0) return;
  if (!HasRoomFor(count_ + 1)) Rehash(std::max<size_t>(16, hashes_.size() * 2));
  Insert(hash, row);
  slot.Hash = hash;
  ++count_;
}

void TTableIndex::Unfile(const TRow* row, TIndexSlot& slot) {
  if (slot.Hash == 0) return;
  const uint32_t filed = slot.Hash;
  slot.Hash = 0;
  if (hashes_.empty()) return;
  // The row's key may have changed since it was filed: look for the row from the home of
  // the hash it was filed under, never from its present key.
  const size_t mask = hashes_.size() - 1;
  size_t i = filed & mask;
  while (hashes_[i] != 0 && rows_[i] != row) i = (i + 1) & mask;
  if (hashes_[i] == 0) return;
  // Backward-shift deletion: pull later entries of the run into the hole where their home
  // allows, so that no probe ever stops early.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask; hashes_[j] != 0; j = (j + 1) & mask) {
    const size_t home = hashes_[j] & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      hashes_[hole] = hashes_[j];
      rows_[hole] = rows_[j];
      hole = j;
    }
  }
  hashes_[hole] = 0;
  rows_[hole] = nullptr;
  --count_;
}

void TTableIndex::Reserve(size_t count) {
  size_t capacity = 16;
  while (!Fits(count, capacity)) capacity *= 2;
  if (capacity > hashes_.size()) Rehash(capacity);
}

void TTableIndex::Rehash(size_t capacity) {
  std::vector<uint32_t> oldHashes(capacity, 0);
  std::vector<const TRow*> oldRows(capacity, nullptr);
  oldHashes.swap(hashes_);
  oldRows.swap(rows_);
  for (size_t i = 0; i < oldHashes.size(); ++i) {
    if (oldHashes[i] != 0) Insert(oldHashes[i], oldRows[i]);
  }
}

void TTableIndex::Insert(uint32_t hash, const TRow* row) {
  const size_t mask = hashes_.size() - 1;
  size_t i = hash & mask;
  while (hashes_[i] != 0) i = (i + 1) & mask;
  hashes_[i] = hash;
  rows_[i] = row;
}
