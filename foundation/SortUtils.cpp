/*
 * Sorts a range of list entries by the number, date or time their texts stand for.
 * QuickSortStringList picks out the kinds it handles and clamps the range, then Sort partitions
 * the entries in place and asks ValueOf for both values at each comparison. No value is cached,
 * and a text that cannot be read counts as 0 each time.
 */
#include "SortUtils.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "DateTimeCore.h"
#include "FormatUtils.h"

namespace {

double PointNumber(const std::string& text) {
  // "." is the decimal mark whatever the locale says: strtod would follow LC_NUMERIC, which
  // the viewer's toolkit sets from the desktop (a German desktop reads "2.5" as 2).
  std::string_view digits(text);
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
    digits.remove_prefix(1);
  }
  // from_chars takes neither leading blanks nor a plus sign, so both are removed first. It stops
  // at the first character that does not fit: "+2.5 kg" gives 2.5, "abc" gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() ? value : 0.0;
}

double ValueOf(const std::string& text, int32_t kind) {
  TDateTime value = 0;
  switch (kind) {
    case SortKindInteger:
      return StrToIntIgnorePoints(text, 0);
    case SortKindFloat:
      return PointNumber(text);
    case SortKindDate:
      return TryStrToDate(text, value) ? value : 0;
    case SortKindTime:
      return TryStrToTime(text, value) ? value : 0;
    case SortKindDateTime:
      return TryStrToDateTime(text, value) ? value : 0;
    default:
      return 0;
  }
}

void Sort(int L, int R, int32_t kind, std::vector<TStringList::TEntry>& e) {
  int I, J, P;
  do {
    I = L;
    J = R;
    P = (L + R) / 2;
    do {
      while (ValueOf(e[I].Text, kind) < ValueOf(e[P].Text, kind)) ++I;
      while (ValueOf(e[J].Text, kind) > ValueOf(e[P].Text, kind)) --J;
      if (I <= J) {
        std::swap(e[I], e[J]);
        // P follows the pivot entry when the swap moves it; otherwise the scans would compare with
        // whatever entry took its place.
        if (P == I) {
          P = J;
        } else if (P == J) {
          P = I;
        }
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) Sort(L, J, kind, e);
    L = I;
  } while (I < R);
}

}  // namespace

void QuickSortStringList(int L, int R, int32_t kind, TStringList& list) {
  if (list.Entries.empty()) return;
  if (kind == SortKindText) {
    list.Sort();
    return;
  }
  if (kind < SortKindInteger || kind > SortKindDateTime) return;
  if (L < 0) L = 0;
  if (R > list.Count() - 1) R = list.Count() - 1;
  if (L >= R) return;
  Sort(L, R, kind, list.Entries);
}

int32_t CompareFloat(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return -1;
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}
