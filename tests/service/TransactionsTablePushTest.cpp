#include <gtest/gtest.h>

#include <chrono>

#include "TransactionsTablePush.h"

// The push's sending, reuse of the last push's bytes and pacing on a loop are driven through
// the protocol handler, with fake viewers: PushingHandlerTest in MessageHandlerUtilsTest.cpp.

namespace {

// A loop kept busy by orders pays for a push of d with 30 d plus 16 d per viewer of pause;
// the busier it was, the longer; never less than the interval, whatever the share reads.
TEST(TransactionsTablePushTest, GrowsWithThePushItsViewersAndHowBusyTheLoopWasUpToTheLongest) {
  using ms = std::chrono::milliseconds;
  const struct {
    ms push;
    size_t viewers;
    double busy;
    ms pause;
  } cases[] = {
      {ms(10), 1, 1.0, ms(460)},
      {ms(8), 5, 1.0, ms(880)},
      {ms(10), 5, 0.5, ms(550)},
      // However long a push took, the viewers' tables do not grow older than the longest pause.
      {ms(10), 5, 1.0, ms(1000)},
      {ms(400), 1, 0.9, ms(1000)},
      {ms(1000), 1, 0.0, ms(100)},
      {ms(10), 1, 1.7, ms(460)},
      {ms(10), 1, -0.2, ms(100)},
      {ms(3), 0, 1.0, ms(100)},
      {ms(50), 0, 0.25, ms(375)},
  };
  for (const auto& c : cases) {
    const auto pause = TTransactionsTablePush::Pause(c.push, c.viewers, c.busy);
    EXPECT_EQ(std::chrono::duration_cast<ms>(pause).count(), c.pause.count())
        << c.push.count() << " ms to " << c.viewers << " viewers, busy " << c.busy;
  }
}

}  // namespace
