#pragma once
// The arithmetic of the kit's popups and progress bar, without any widget.

#include <cstdint>
#include <optional>

// Width of the filled part of a progress bar: whole percents of the range Max - Min
// (unsigned 32-bit, as the bar's values are), taken of the background's width rounded to
// an integer. Empty when the bar keeps what it shows: a progress beyond the range, or an
// empty range with a progress above 0.
std::optional<int64_t> ProgressFillWidth(uint32_t aMin, uint32_t aMax, uint32_t aProgress,
                                         double aBackgroundWidth);

// A popup menu shows at most maxItems entries' height, plus its frame.
double PopupMenuHeight(int count, int maxItems, double itemHeight, double frame);
