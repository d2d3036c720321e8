/*
 * Pure functions of their arguments that give the filled width of a progress bar and the height of
 * a menu whose entry count is capped.
 */
#include "HCControlsCore.h"

#include <algorithm>
#include <cmath>

std::optional<int64_t> ProgressFillWidth(uint32_t aMin, uint32_t aMax, uint32_t aProgress,
                                         double aBackgroundWidth) {
  const uint32_t range = aMax - aMin;
  if (range < aProgress) return std::nullopt;
  if (aProgress == 0) return 0;
  if (range == 0) return std::nullopt;
  // 64-bit product: a 32-bit one wraps for progress values above 42,949,672.
  const uint64_t percent = uint64_t{aProgress} * 100 / range;
  // Progress 1 in a range of 3 is 33 percent, which on a width of 200 gives 66.
  return static_cast<int64_t>(percent) * std::llround(aBackgroundWidth) / 100;
}

double PopupMenuHeight(int count, int maxItems, double itemHeight, double frame) {
  return std::min(count, maxItems) * itemHeight + frame;
}
