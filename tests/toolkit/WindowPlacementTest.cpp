/*
 * Checks the arithmetic that places windows, using plain rectangles so that no window or display
 * is needed. ClampPlacement and KeepOnScreens both bring lost bounds back, but by different rules.
 * The first moves only the position within one desktop size, while the second weighs a list of
 * screens and the window's frame and may shrink the window too.
 */
#include <gtest/gtest.h>

#include "WindowPlacement.h"

TEST(WindowPlacementTest, WithoutSavedBoundsAWindowTakesTheMiddleOfTheArea) {
  EXPECT_EQ(DefaultPlacement(TPlacementRect{0, 0, 1920, 1080}, 4),
            (TPlacementRect{480, 270, 960, 540}));
  // Integer division: 1366 / 4 = 341, so the width is 1366 - 682.
  EXPECT_EQ(DefaultPlacement(TPlacementRect{0, 0, 1366, 768}, 4),
            (TPlacementRect{341, 192, 684, 384}));
  // The inset counts from the area's own corner: 1920 + 800 / 4 = 2120.
  EXPECT_EQ(DefaultPlacement(TPlacementRect{1920, 0, 800, 600}, 4),
            (TPlacementRect{2120, 150, 400, 300}));
}

TEST(WindowPlacementTest, SavedBoundsOffTheDesktopComeBackOnIt) {
  struct {
    const char* Name;
    TPlacementRect Saved;
    // Each axis is judged separately: at x = -900 the right edge is at -100, so x becomes 1, while
    // y = -20 stays because the bottom edge is at 580. Exactly 1920 and 1080 still pass.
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
  // (800 - 1001) / 2 = -100.5 becomes -100, where rounding down would give -101.
  EXPECT_EQ((CenteredOrigin({0, 0, 800, 600}, 1001, 201, 0, 0)), (TPlacementPoint{-100, 199}));
  EXPECT_EQ((CenteredOrigin({0, 0, 800, 600}, 400, 300, 10, -20)), (TPlacementPoint{210, 130}));
}

TEST(WindowPlacementTest, AWindowIsKeptWhereItsTopEdgeCanBeGrabbed) {
  const TPlacementRect primary{0, 0, 1600, 1000};
  const TPlacementRect right{1600, 0, 1280, 1024};
  const TFrameMargins none{};
  // The 20 is the top margin. A client area put back against an edge leaves room for its frame, as
  // in 1600 - 1 - 800 = 799.
  const TFrameMargins titled{1, 20, 1, 1};
  struct {
    const char* Name;
    TPlacementRect Client;
    std::vector<TPlacementRect> Screens;
    TFrameMargins Frame;
    // With 50 pixels left on the screen (1600 - 1550) the window moves until it fits, to 1600 -
    // 800 = 800. Across two screens, the one holding more of it wins. Without screens the bounds
    // come back unchanged.
    TPlacementRect Expected;
  } cases[] = {
      {"on the screen", {100, 100, 800, 600}, {primary}, none, {100, 100, 800, 600}},
      {"on the screen under a title bar",
       {100, 21, 800, 600},
       {primary},
       titled,
       {100, 21, 800, 600}},
      {"title bar above the screen", {50, 5, 800, 600}, {primary}, titled, {50, 20, 800, 600}},
      {"on a screen left of the primary that is gone",
       {-1500, 100, 800, 600},
       {primary},
       titled,
       {1, 100, 800, 600}},
      {"on the second screen, still there",
       {1700, 100, 800, 600},
       {primary, right},
       titled,
       {1700, 100, 800, 600}},
      {"on the second screen, gone",
       {1700, 100, 800, 600},
       {primary},
       titled,
       {799, 100, 800, 600}},
      {"below every screen", {100, 1200, 800, 600}, {primary}, titled, {100, 399, 800, 600}},
      {"less than a grab's width on the screen",
       {1550, 100, 800, 600},
       {primary},
       none,
       {800, 100, 800, 600}},
      {"larger than the screen it comes back on",
       {-3000, 0, 2000, 1400},
       {primary},
       titled,
       {1, 20, 1598, 979}},
      {"most of it on the second screen",
       {1500, -400, 800, 600},
       {primary, right},
       none,
       {1600, 0, 800, 600}},
      {"no screens known", {-3000, 0, 800, 600}, {}, titled, {-3000, 0, 800, 600}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(KeepOnScreens(entry.Client, entry.Screens, entry.Frame), entry.Expected);
  }
}
