// Progress and popup arithmetic, without widgets.
#include <gtest/gtest.h>

#include "HCControlsCore.h"

namespace {

TEST(HCControlsCore, ProgressFillWidths) {
  struct Case {
    uint32_t min, max, progress;
    double width;
    std::optional<int64_t> fill;
  };
  const Case cases[] = {
      {0, 100, 50, 200, 100},
      {0, 100, 33, 200, 66},
      {0, 100, 101, 200, std::nullopt},  // beyond the range: the bar keeps what it shows
      {0, 100, 0, 200, 0},
      {50, 150, 100, 200, 200},        // Min only narrows the range
      {70, 70, 5, 200, std::nullopt},  // an empty range
      {70, 70, 0, 200, 0},
      {0, 100, 50, 199.6, 100},  // the background's width is rounded first
      // Above 42,949,672 a 32-bit product of progress and 100 would wrap.
      {0, 4000000000u, 2000000000u, 200, 100},
      {0, 100000000u, 42949673u, 1000, 420},
      {0, 4294967295u, 4294967295u, 300, 300},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressFillWidth(c.min, c.max, c.progress, c.width), c.fill)
        << c.min << ".." << c.max << " at " << c.progress;
}

TEST(HCControlsCore, PopupMenuShowsAtMostMaxItems) {
  EXPECT_EQ(PopupMenuHeight(20, 16, 30, 8), 488);
  EXPECT_EQ(PopupMenuHeight(3, 16, 30, 8), 98);
  EXPECT_EQ(PopupMenuHeight(3, 16, 30, 2), 92);
  EXPECT_EQ(PopupMenuHeight(0, 16, 30, 8), 8);
}

}  // namespace
