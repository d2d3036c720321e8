#include "WindowPlacement.h"

#include <gtest/gtest.h>

TEST(WindowPlacementTest, WithoutSavedBoundsAWindowTakesTheMiddleOfTheArea) {
  EXPECT_EQ(DefaultPlacement(TPlacementRect{0, 0, 1920, 1080}, 4), (TPlacementRect{480, 270, 960, 540}));
  // Integer division: 1366 / 4 = 341, so the width is 1366 - 682.
  EXPECT_EQ(DefaultPlacement(TPlacementRect{0, 0, 1366, 768}, 4), (TPlacementRect{341, 192, 684, 384}));
  EXPECT_EQ(DefaultPlacement(TPlacementRect{1920, 0, 800, 600}, 4), (TPlacementRect{2120, 150, 400, 300}));
}

TEST(WindowPlacementTest, SavedBoundsOffTheDesktopComeBackOnIt) {
  struct {
    const char* Name;
    TPlacementRect Saved;
    TPlacementRect Expected;
  } cases[] = {
      {"on the desktop", {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"a removed monitor on the right", {2500, 100, 800, 600}, {1, 100, 800, 600}},
      {"below the desktop", {100, 1500, 800, 600}, {100, 1, 800, 600}},
      {"above and left of it", {-900, -20, 800, 600}, {1, -20, 800, 600}},
      {"above it", {100, -700, 800, 600}, {100, 1, 800, 600}},
      {"slightly above, still reachable", {-100, -5, 800, 600}, {-100, -5, 800, 600}},
      {"at the right edge", {1920, 1080, 800, 600}, {1920, 1080, 800, 600}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(ClampPlacement(entry.Saved, 1920, 1080), entry.Expected);
  }
}

TEST(WindowPlacementTest, CentringTruncatesTowardZeroAndAddsTheOffsets) {
  EXPECT_EQ((CenteredOrigin({0, 0, 1920, 1080}, 1600, 1200, 0, 0)), (TPlacementPoint{160, -60}));
  EXPECT_EQ((CenteredOrigin({0, 0, 800, 600}, 1001, 201, 0, 0)), (TPlacementPoint{-100, 199}));
  EXPECT_EQ((CenteredOrigin({0, 0, 800, 600}, 400, 300, 10, -20)), (TPlacementPoint{210, 130}));
}
