/*
 * Checks that equal texts share one pool entry, that the entry lives exactly as long as its
 * holders, and that this stays true with several threads. The pool is process-wide, so each test
 * compares its size with the value at its start.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SharedText.h"

namespace {

TEST(SharedText, EqualTextsShareOneEntryThatGoesWithItsLastHolder) {
  const size_t before = TSharedText::PoolSize();
  {
    TSharedText a(std::string_view("teilnehmer1@velmaris.test"));
    TSharedText b;
    b = std::string("teilnehmer1@velmaris.test");
    TSharedText c(std::string_view("teilnehmer2@velmaris.test"));
    EXPECT_EQ(&a.str(), &b.str());  // one text for both
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(TSharedText::PoolSize(), before + 2);

    TSharedText copy = a;
    TSharedText moved = std::move(c);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(moved, std::string_view("teilnehmer2@velmaris.test"));
    a = "";  // the empty text is no entry
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.str(), "");
    // Only copy still holds the first text here; without it the entry would have gone when a and b
    // let go.
    b = copy;  // self-equal assignment keeps the entry alive
    b = b;
    EXPECT_EQ(static_cast<const std::string&>(b), "teilnehmer1@velmaris.test");
    EXPECT_EQ(TSharedText::PoolSize(), before + 2);
    // The pool now holds the first and third texts, so the size stays at two above the start.
    moved.assign("teilnehmer3@velmaris.test");
    EXPECT_EQ(TSharedText::PoolSize(), before + 2);  // 2 forgotten, 3 kept
  }
  EXPECT_EQ(TSharedText::PoolSize(), before);
}

TEST(SharedText, ThreadsTakingAndDroppingTheSameTextsLeaveThePoolAsItWas) {
  const size_t before = TSharedText::PoolSize();
  const std::vector<std::string> texts = {"2000000001/a@velmaris.test",
                                          "2000000002/b@velmaris.test", "Empfaenger"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&texts, t] {
      std::vector<TSharedText> held(16);
      for (int i = 0; i < 20000; ++i) {
        // As 7 and 16 share no factor, i visits all 16 slots in turn. On the next visit the text
        // index has moved on by one, so one shared text replaces another.
        TSharedText& slot = held[(i * 7 + t) % held.size()];
        slot = texts[(i + t) % texts.size()];
        TSharedText copy = slot;
        if (copy.str() != texts[(i + t) % texts.size()]) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TSharedText::PoolSize(), before);
}

}  // namespace
