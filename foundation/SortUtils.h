#pragma once
// Sorting a range of a string list by the values its texts stand for, a three-way
// comparison of doubles, and moving one element of a vector to another place.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "StreamClasses.h"

// Value kinds of QuickSortStringList.
enum : int32_t {
  SortKindInteger = 1,   // StrToIntIgnorePoints, default 0
  SortKindFloat = 2,     // "." as decimal mark
  SortKindDate = 3,      // date text; 0 when unreadable
  SortKindTime = 4,      // time text; 0 when unreadable
  SortKindText = 5,      // the whole list by the list's own order; L and R ignored
  SortKindDateTime = 6,  // date-time text; 0 when unreadable
};

// Sorts entries L..R (0-based, inclusive) ascending; each entry's object moves with it.
// Not stable. L and R outside the list are clamped.
void QuickSortStringList(int L, int R, int32_t kind, TStringList& list);
// -1 when x < y or either is not a number, 0 when equal, 1 when greater.
int32_t CompareFloat(double x, double y);

// Moves the element at from to the place to, the ones between shifting by one; both must
// be valid positions.
template <class T>
void MoveElement(std::vector<T>& items, size_t from, size_t to) {
  const auto first = items.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else if (to < from)
    std::rotate(first + to, first + from, first + from + 1);
}
