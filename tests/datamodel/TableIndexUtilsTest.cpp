#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "AsciiText.h"
#include "TableIndexUtils.h"
#include "TransactionsTblUtils.h"

namespace {

// The upper-case hash is the hash of the upper-case text for every byte, at every place of
// the eight-byte words and of the last, shorter one.
TEST(TableIndexTest, UpperCaseHashIsTheHashOfTheUpperCaseText) {
  EXPECT_EQ(TTableIndex::KeyHash(""), 0u);
  EXPECT_EQ(TTableIndex::UpperAsciiKeyHash(""), 0u);
  for (const size_t length : {1, 7, 8, 9, 15, 16, 32, 33}) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'q');
        text[at] = static_cast<char>(byte);
        const uint32_t hash = TTableIndex::KeyHash(UpperAsciiText(text));
        ASSERT_NE(hash, 0u);
        ASSERT_EQ(TTableIndex::UpperAsciiKeyHash(text), hash) << length << " " << at << " " << byte;
      }
    }
  }
  // Letter case and nothing else: the bytes that sit 0x20 from a letter stay apart.
  EXPECT_NE(TTableIndex::UpperAsciiKeyHash("a@"), TTableIndex::UpperAsciiKeyHash("A`"));
  EXPECT_NE(TTableIndex::UpperAsciiKeyHash("\xE4"), TTableIndex::UpperAsciiKeyHash("\xC4"));
  EXPECT_NE(TTableIndex::KeyHash("ab"), TTableIndex::KeyHash("AB"));
  EXPECT_NE(TTableIndex::KeyHash("ab"), TTableIndex::KeyHash(std::string("ab\0", 3)));
}

// The index places rows by the low bits of the hash: keys that differ in one character
// must spread over the places, or a large table's probes grow long.
TEST(TableIndexTest, SimilarKeysSpreadOverThePlaces) {
  std::set<uint32_t> hashes;
  std::set<uint32_t> places;
  for (int i = 0; i < 4096; ++i) {
    const uint32_t hash = TTableIndex::KeyHash("LOAD-1a2b3c-" + std::to_string(i));
    hashes.insert(hash);
    places.insert(hash & 8191);
  }
  EXPECT_GE(hashes.size(), 4094u);
  // Random placement fills about 3 200 of the 8 192 places.
  EXPECT_GT(places.size(), 3000u);
}

// Rows filed, refiled under new keys, unfiled and deleted at random, with hashes chosen so
// that runs collide, overlap and wrap around the end of the array: every lookup must give
// what a walk through the table gives.
TEST(TableIndexTest, LookupsMatchAWalkThroughTheTableUnderRandomEdits) {
  TAttachments table;
  TTableIndex index;
  auto hashOf = [](int key) -> uint32_t {
    return key % 3 == 0 ? 0xFFFFFFFFu - static_cast<uint32_t>(key % 4) : 1 + key % 13;
  };
  auto matchesKey = [](int key) {
    return [key](const TStreamableCollectionItem& row) {
      return static_cast<const TAttachment&>(row).Size() == key;
    };
  };
  std::mt19937 random(7);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // One slot per row, in table order (a row of this list has no slot of its own); the
  // index never points at a slot, so slots may move.
  std::vector<TIndexSlot> slotOf;
  for (int step = 0; step < 20000; ++step) {
    const int op = pick(10);
    if (op < 4 || table.Count() == 0) {
      TAttachment* row = table.Add();
      row->SetSize(pick(40));
      slotOf.emplace_back();
      index.File(row, slotOf.back(), hashOf(row->Size()));
    } else if (op < 6) {
      const int at = pick(table.Count());
      TAttachment* row = table.GetItem(at);
      // The key moves first, the row refiles after: it must leave by its filed hash. A row
      // filed nowhere gets a key no lookup asks for (a table files every row it holds).
      const bool unfile = pick(8) == 0;
      row->SetSize(unfile ? -1 : pick(40));
      index.File(row, slotOf[at], unfile ? 0 : hashOf(row->Size()));
    } else if (op < 8) {
      const int at = pick(table.Count());
      index.Unfile(table.GetItem(at), slotOf[at]);
      table.Delete(at);
      slotOf.erase(slotOf.begin() + at);
    } else {
      const int key = pick(40);
      const TStreamableCollectionItem* expected = nullptr;
      size_t filed = 0;
      for (int i = 0; i < table.Count(); ++i) {
        if (slotOf[i].Hash == 0) continue;
        ++filed;
        if (!expected && table.GetItem(i)->Size() == key) expected = table.GetItem(i);
      }
      ASSERT_EQ(index.Find(table, hashOf(key), matchesKey(key)), expected) << "step " << step;
      ASSERT_EQ(index.Size(), filed);
    }
  }
  while (table.Count() > 0) {
    index.Unfile(table.GetItem(0), slotOf[0]);
    table.Delete(0);
    slotOf.erase(slotOf.begin());
  }
  EXPECT_EQ(index.Size(), 0u);
}

}  // namespace
