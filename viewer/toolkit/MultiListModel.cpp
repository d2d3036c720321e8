#include "MultiListModel.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "AsciiText.h"
#include "GermanCollator.h"
#include "SortUtils.h"
#include "StringsAndCharsUtils.h"
#include "TableIndexUtils.h"
#include "Threads.h"
#include "VirtualKeys.h"

namespace {
const char* const TTextAlignNames[] = {"Center", "Leading", "Trailing"};
}

STORED_TABLE(TMultiColumn, TStreamableCollectionItem, STORED(Ansi, Caption), STORED(Ansi, Hint),
             STORED(Ansi, PropertyName), STORED_ENUM(Enumeration, TextAlign, TTextAlignNames),
             STORED_SET(Float, Width), STORED(Boolean, AutoSize), STORED(Boolean, UseSeparator))
STORED_TABLE(TMultiColumns, TStreamableCollection)

// ---- Columns ----

TMultiColumns* TMultiColumn::Parent() const { return static_cast<TMultiColumns*>(Collection()); }

void TMultiColumn::SetWidth(float v) {
  // A stored layout from elsewhere may carry anything; NaN counts as the least width.
  SetField(FWidth, std::isnan(v) || v < MinColumnWidth ? MinColumnWidth : v);
}

TMultiColumn* TMultiColumns::AddObject(const std::string& aCaption, const std::string& aHint,
                                       const std::string& aPropertyName, TTextAlign aTextAlign,
                                       float aWidth, bool aAutoSize, bool aSeparator) {
  TMultiColumn* column = Add();
  column->SetCaption(aCaption);
  column->SetHint(aHint);
  column->SetPropertyName(aPropertyName);
  column->SetTextAlign(aTextAlign);
  column->SetWidth(aWidth);
  column->SetAutoSize(aAutoSize);
  column->SetUseSeparator(aSeparator);
  return column;
}

float TMultiColumns::ColumnX(int aColumn) const {
  float x = StartX;
  for (int i = 0; i < aColumn && i < Count(); ++i) x += Items(i)->Width();
  return x;
}

void TMultiColumns::PlaceCaptions() {
  float x = StartX;
  for (int i = 0; i < Count(); ++i) {
    Items(i)->LabelX = x + 4;
    Items(i)->SeparatorX = x;
    x += Items(i)->Width();
  }
}

void TMultiColumns::ArrangeCaptions(float rowWidth, const TMultiColumn* NotThis) {
  TMultiColumn* autoColumn = nullptr;
  float fixed = 0;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->AutoSize() && autoColumn == nullptr)
      autoColumn = Items(i);
    else if (!Items(i)->AutoSize())
      fixed += Items(i)->Width();
  }
  if (autoColumn == nullptr) return;
  // The auto-size column may shrink to its minimum (by default nothing) but never below; it
  // bypasses SetWidth's separator minimum on purpose, since it has no separator to grab.
  const float rest = rowWidth - (StartX + fixed);
  autoColumn->SetWidthUnclamped(rest > 0 ? rest : 0);
  float x = StartX;
  for (int i = 0; i < Count(); ++i) {
    TMultiColumn* column = Items(i);
    column->LabelX = x;
    if (column->UseSeparator() && column != NotThis) column->SeparatorX = x + column->Width() - 12;
    x += column->Width();
  }
}

void TMultiColumns::SwapSortDirection() {
  SortDirection =
      SortDirection == SortDirectionAscending ? SortDirectionDescending : SortDirectionAscending;
}

bool TMultiColumns::MoveColumn(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return false;
  if (Items(from)->Caption() == Items(to)->Caption()) return false;
  auto first = items_.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else
    std::rotate(first + to, first + from, first + from + 1);
  if (SortColumn == from)
    SortColumn = to;
  else if (from < to && SortColumn > from && SortColumn <= to)
    --SortColumn;
  else if (from > to && SortColumn >= to && SortColumn < from)
    ++SortColumn;
  Change();
  return true;
}

int TMultiColumns::SeparatorAt(float x, float y) const {
  if (y < SeparatorTop || y >= SeparatorTop + SeparatorSize) return -1;
  for (int i = 0; i < Count(); ++i) {
    const TMultiColumn* column = Items(i);
    if (column->UseSeparator() && x >= column->SeparatorX && x < column->SeparatorX + SeparatorSize)
      return i;
  }
  return -1;
}

int TMultiColumns::ColumnAt(float x) const {
  float left = StartX;
  for (int i = 0; i < Count(); ++i) {
    const float right = left + Items(i)->Width();
    if (x >= left && x < right) return i;
    left = right;
  }
  return -1;
}

// ---- Rows ----

namespace {
std::string_view Segment(const std::string& data, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t end = data.find('\0', start);
    if (end == std::string::npos) return {};
    start = end + 1;
  }
  if (start >= data.size()) return {};
  const size_t end = data.find('\0', start);
  return std::string_view(data).substr(start, end == std::string::npos ? end : end - start);
}

int SegmentCount(const std::string& data) {
  return static_cast<int>(std::count(data.begin(), data.end(), '\0'));
}

void AppendSegment(std::string& data, std::string_view text) {
  const size_t at = data.size();
  data.append(text);
  std::replace(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), '\0', ' ');
  data.push_back('\0');
}

void SetSegment(std::string& data, int index, std::string_view text) {
  while (SegmentCount(data) <= index) data.push_back('\0');
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = data.find('\0', start) + 1;
  const size_t end = data.find('\0', start);
  std::string clean(text);
  std::replace(clean.begin(), clean.end(), '\0', ' ');
  data.replace(start, end - start, clean);
}
}  // namespace

std::string_view TMultiRow::ID() const { return Segment(FData, 0); }
void TMultiRow::SetID(std::string_view id) {
  SetSegment(FData, 0, id);
  ++FIDEdits;
}
int TMultiRow::CellCount() const { return std::max(0, SegmentCount(FData) - 1); }
std::string_view TMultiRow::Cell(int column) const {
  return column < 0 ? std::string_view() : Segment(FData, column + 1);
}
void TMultiRow::SetCell(int column, std::string_view text) {
  if (column >= 0) SetSegment(FData, column + 1, text);
}
void TMultiRow::SetCells(const std::vector<std::string>& cells) {
  Assign(std::string(ID()), cells);
}

void TMultiRow::Assign(std::string_view id, const std::vector<std::string>& cells) {
  std::string data;
  size_t size = id.size() + 1;
  for (const std::string& cell : cells) size += cell.size() + 1;
  data.reserve(size);
  AppendSegment(data, id);
  for (const std::string& cell : cells) AppendSegment(data, cell);
  FData = std::move(data);
  ++FIDEdits;
}

// ---- The model ----

TMultiListModel::TMultiListModel(TAlphaColor aStartColor, TAlphaColor aStopColor,
                                 TAlphaColor aSelectedColor)
    : StartColor(aStartColor),
      StopColor(aStopColor),
      // The kit's silver would vanish on the white frame; it shows as a light grey.
      SelectedColor(aSelectedColor == 0xFFC0C0C0 ? MakeAlphaColor(240, 240, 240, 255)
                                                 : aSelectedColor) {}

TMultiRow& TMultiListModel::AddItem(float aHeight, bool TopLine, bool BottomLine,
                                    std::string_view aID) {
  TMultiRow& row = InsertItem(Count(), aHeight, TopLine, BottomLine, aID);
  row.DeleteHover = DeleteService;
  return row;
}

TMultiRow& TMultiListModel::AddItem(float aHeight, bool TopLine, bool BottomLine,
                                    std::string_view aID, const std::vector<std::string>& cells) {
  TMultiRow& row = AddItem(aHeight, TopLine, BottomLine, std::string_view());
  // The row came without an ID, so the index does not hold it yet.
  const bool known = FIndexEdits == TMultiRow::FIDEdits;
  row.Assign(aID, cells);
  if (known) {
    FIndexEdits = TMultiRow::FIDEdits;
    IndexAdd(&row);
  }
  return row;
}

TMultiRow& TMultiListModel::InsertItem(int aIndex, float aHeight, bool TopLine, bool BottomLine,
                                       std::string_view aID) {
  aIndex = std::clamp(aIndex, 0, Count());
  const bool known = FIndexEdits == TMultiRow::FIDEdits;
  TMultiRow row;
  row.SetID(aID);
  if (known) FIndexEdits = TMultiRow::FIDEdits;
  row.Height = aHeight;
  row.Fill = StartColor;
  row.TopLine = TopLine;
  row.BottomLine = BottomLine;
  row.FSlot = aIndex;
  if (aIndex < Count()) ++FShifts;
  FRows.insert(FRows.begin() + aIndex, std::make_unique<TMultiRow>(std::move(row)));
  IndexAdd(FRows[aIndex].get());
  AfterRowInserted(aIndex);
  return *FRows[aIndex];
}

void TMultiListModel::AfterRowInserted(int index) {
  for (int* slot : {&FFocused, &FHover, &FDeleteRow})
    if (*slot >= index) ++*slot;
}

void TMultiListModel::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  IndexRemove(FRows[index].get());
  if (index + 1 < Count()) ++FShifts;
  FRows.erase(FRows.begin() + index);
  AfterRowRemoved(index);
}

void TMultiListModel::MoveItem(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  MoveElement(FRows, static_cast<size_t>(from), static_cast<size_t>(to));
  FRows[to]->FSlot = to;
  ++FShifts;
  for (int* slot : {&FFocused, &FHover, &FDeleteRow}) {
    if (*slot == from)
      *slot = to;
    else if (from<to&& * slot> from && *slot <= to)
      --*slot;
    else if (from > to && *slot >= to && *slot < from)
      ++*slot;
  }
}

// A deleted row is forgotten wherever the list remembered it, so the next key or mouse
// move never reaches a row that is gone or a neighbour that took its place.
void TMultiListModel::AfterRowRemoved(int index) {
  for (int* slot : {&FFocused, &FHover, &FDeleteRow}) {
    if (*slot == index)
      *slot = -1;
    else if (*slot > index)
      --*slot;
  }
}

void TMultiListModel::Clear() {
  FRows.clear();
  DropIndex();
  FIndexScan = false;
  FFocused = FHover = FDeleteRow = -1;
  FContentHeight = 0;
  FScrollY = 0;
}

namespace {

// Single lookups replay no more moves than these before the rows are numbered again.
constexpr int MaxShifts = 64;

size_t FoldedHash(std::string_view id) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : id)
    hash = (hash ^ static_cast<unsigned char>(UpperAscii(c))) * 1099511628211ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

}  // namespace

int TMultiListModel::LinearIndexOfID(std::string_view id) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(FRows[i]->ID(), id)) return i;
  return -1;
}

void TMultiListModel::NumberRows() const {
  for (size_t i = 0; i < FRows.size(); ++i) FRows[i]->FSlot = static_cast<int32_t>(i);
  FShifts = 0;
}

void TMultiListModel::DropIndex() const {
  FIndex.clear();
  FIndex.shrink_to_fit();
}

void TMultiListModel::BuildIndex() const {
  DropIndex();
  NumberRows();
  FIndexEdits = TMultiRow::FIDEdits;
  size_t size = 16;
  while (size < 2 * FRows.size()) size *= 2;
  FIndex.assign(size, nullptr);
  for (const std::unique_ptr<TMultiRow>& row : FRows) {
    const std::string_view id = row->ID();
    if (id.empty()) continue;
    size_t at = FoldedHash(id) & (size - 1);
    for (; FIndex[at] != nullptr; at = (at + 1) & (size - 1))
      if (SameTextAscii(FIndex[at]->ID(), id)) {
        DropIndex();
        FIndexScan = true;
        return;
      }
    FIndex[at] = row.get();
  }
}

void TMultiListModel::IndexAdd(TMultiRow* row) const {
  const std::string_view id = row->ID();
  if (FIndex.empty() || id.empty()) return;
  // A row renamed since the build sits under its old ID's hash, perhaps freed since: the
  // index is not probed again until it is built anew.
  if (FIndexEdits != TMultiRow::FIDEdits) return DropIndex();
  // Kept at most half full; beyond that the next lookup builds it larger.
  if (2 * FRows.size() > FIndex.size()) return DropIndex();
  const size_t mask = FIndex.size() - 1;
  size_t at = FoldedHash(id) & mask;
  for (; FIndex[at] != nullptr; at = (at + 1) & mask)
    if (SameTextAscii(FIndex[at]->ID(), id)) return DropIndex();  // the next build walks
  FIndex[at] = row;
}

void TMultiListModel::IndexRemove(const TMultiRow* row) {
  // A list walked for a shared ID may lose it with this row.
  FIndexScan = false;
  if (FIndex.empty()) return;
  // Renamed rows are no longer found under their IDs' hashes, this one among them perhaps.
  if (FIndexEdits != TMultiRow::FIDEdits) return DropIndex();
  if (row->ID().empty()) return;
  const size_t mask = FIndex.size() - 1;
  size_t at = FoldedHash(row->ID()) & mask;
  while (FIndex[at] != nullptr && FIndex[at] != row) at = (at + 1) & mask;
  if (FIndex[at] == nullptr) return;
  // The rows after it in the run move back where their own probe would find them.
  for (size_t next = (at + 1) & mask; FIndex[next] != nullptr; next = (next + 1) & mask) {
    const size_t home = FoldedHash(FIndex[next]->ID()) & mask;
    if (((next - home) & mask) >= ((next - at) & mask)) {
      FIndex[at] = FIndex[next];
      at = next;
    }
  }
  FIndex[at] = nullptr;
}

int TMultiListModel::PositionOf(const TMultiRow* row) const {
  const int slot = row->FSlot;
  for (int d = 0; d <= FShifts; ++d) {
    if (slot - d >= 0 && slot - d < Count() && FRows[slot - d].get() == row) return slot - d;
    if (slot + d < Count() && FRows[slot + d].get() == row) return slot + d;
  }
  NumberRows();
  return row->FSlot;
}

int TMultiListModel::IndexOfID(std::string_view id, int hint) const {
  if (id.empty()) return -1;
  if (hint >= 0 && hint < Count() && SameTextAscii(FRows[hint]->ID(), id)) return hint;
  if (FIndexScan) return LinearIndexOfID(id);
  if (FIndex.empty() || FIndexEdits != TMultiRow::FIDEdits) {
    BuildIndex();
    if (FIndexScan) return LinearIndexOfID(id);
  }
  if (FShifts > MaxShifts) NumberRows();
  const size_t mask = FIndex.size() - 1;
  for (size_t at = FoldedHash(id) & mask; FIndex[at] != nullptr; at = (at + 1) & mask)
    if (SameTextAscii(FIndex[at]->ID(), id)) return PositionOf(FIndex[at]);
  return -1;
}

int TMultiListModel::MultiItemOfText(std::string_view Value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameAnsiText(FRows[i]->Caption, Value)) return i;
  return -1;
}

void TMultiListModel::SetFocusedItem(int index) {
  FFocused = index >= 0 && index < Count() ? index : -1;
  if (FFocused >= 0) SetSelected(FFocused, true);
}

void TMultiListModel::ApplyRestingFill(TMultiRow& row) const {
  row.Fill = row.UserColor != 0 ? static_cast<TAlphaColor>(row.UserColor) : StartColor;
}

void TMultiListModel::SetSelected(int index, bool value) {
  if (index < 0 || index >= Count()) return;
  TMultiRow& row = *FRows[index];
  if (row.Selected == value) return;
  row.Selected = value;
  if (value)
    row.Fill = SelectedColor;
  else
    ApplyRestingFill(row);
}

void TMultiListModel::ClearSelections() {
  for (const std::unique_ptr<TMultiRow>& slot : FRows) {
    TMultiRow& row = *slot;
    row.Selected = false;
    ApplyRestingFill(row);
  }
}

void TMultiListModel::SelectAll() {
  for (int i = 0; i < Count(); ++i) SetSelected(i, true);
}

int TMultiListModel::SelectedCount() const {
  return static_cast<int>(
      std::count_if(FRows.begin(), FRows.end(), [](const auto& r) { return r->Selected; }));
}

std::vector<std::string> TMultiListModel::SelectedIDs() const {
  std::vector<std::string> ids;
  for (const std::unique_ptr<TMultiRow>& row : FRows)
    if (row->Selected) ids.emplace_back(row->ID());
  return ids;
}

int TMultiListModel::CheckedCount() const {
  return static_cast<int>(
      std::count_if(FRows.begin(), FRows.end(), [](const auto& r) { return r->Checked; }));
}

int TMultiListModel::SelectedItem() const {
  for (int i = 0; i < Count(); ++i)
    if (FRows[i]->Selected) return i;
  return -1;
}

void TMultiListModel::SetBackgroundColor(int index, TAlphaColor color) {
  if (index >= 0 && index < Count()) FRows[index]->Fill = color;
}

void TMultiListModel::MouseDownRow(int index, bool leftButton, TMultiShiftState shift) {
  if (index < 0 || index >= Count() || !FRows[index]->Enabled || !leftButton) return;
  if (shift & MultiShift) {
    int other = -1;
    for (int i = 0; i < Count() && other < 0; ++i)
      if (i != index && FRows[i]->Selected) other = i;
    if (other >= 0)
      for (int i = std::min(other, index); i <= std::max(other, index); ++i) SetSelected(i, true);
    SetFocusedItem(index);
  } else if (!(shift & MultiCtrl)) {
    ClearSelections();
    SetFocusedItem(index);
  } else if (FRows[index]->Selected) {
    SetSelected(index, false);
    FFocused = -1;
  } else {
    SetFocusedItem(index);
  }
}

// ---- Layout and scrolling ----

void TMultiListModel::ArangeItems() {
  double top = 0;
  for (const std::unique_ptr<TMultiRow>& slot : FRows) {
    TMultiRow& row = *slot;
    row.Y = top;
    // A hidden row is not shown but still moves the rows below it down by one.
    top += row.Visible ? row.Height : 1;
  }
  FContentHeight = top;
  SetScrollY(FScrollY);
}

TMultiListPlace TMultiListModel::SaveScroll() const {
  TMultiListPlace place;
  place.ScrollY = FScrollY;
  const int top = RowTopAtOrAfter(FScrollY);
  if (top < Count()) {
    place.Top = std::string(FRows[top]->ID());
    place.TopOffset = FScrollY - FRows[top]->Y;
  }
  return place;
}

void TMultiListModel::RestoreScroll(const TMultiListPlace& place) {
  const int top = place.Top.empty() ? -1 : IndexOfID(place.Top);
  SetScrollY(top >= 0 ? FRows[top]->Y + place.TopOffset : place.ScrollY);
}

TMultiListPlace TMultiListModel::SavePlace() const {
  TMultiListPlace place = SaveScroll();
  place.Selected = SelectedIDs();
  if (FFocused >= 0) place.Focused = std::string(FRows[FFocused]->ID());
  return place;
}

void TMultiListModel::RestorePlace(const TMultiListPlace& place) {
  if (place.Selected.empty()) {
    if (Count() > 0) SetFocusedItem(0);
    return;
  }
  // A few selected rows are compared directly; many go through a set.
  std::unordered_set<std::string_view> many;
  if (place.Selected.size() > 8) many.insert(place.Selected.begin(), place.Selected.end());
  auto wasSelected = [&](std::string_view id) {
    if (!many.empty()) return many.count(id) > 0;
    return std::find(place.Selected.begin(), place.Selected.end(), id) != place.Selected.end();
  };
  FFocused = -1;
  for (int i = 0; i < Count(); ++i) {
    const std::string_view id = FRows[i]->ID();
    if (wasSelected(id)) SetSelected(i, true);
    if (FFocused < 0 && !place.Focused.empty() && id == place.Focused) FFocused = i;
  }
  if (FFocused >= 0 && !FRows[FFocused]->Selected) FFocused = -1;
  RestoreScroll(place);
}

void TMultiListModel::SetScrollY(double y) {
  const double most = std::max(0.0, FContentHeight - FViewportHeight);
  FScrollY = std::clamp(y, 0.0, most);
}

void TMultiListModel::SetViewportHeight(double h) {
  FViewportHeight = std::max(0.0, h);
  SetScrollY(FScrollY);
}

void TMultiListModel::SetScrollX(double x) {
  const double most = std::max(0.0, ContentWidth() - FViewportWidth);
  FScrollX = std::clamp(x, 0.0, most);
}

void TMultiListModel::SetViewportWidth(double w) {
  FViewportWidth = std::max(0.0, w);
  SetScrollX(FScrollX);
}

int TMultiListModel::RowTopAtOrAfter(double y) const {
  // Rows are laid out top to bottom, so the first row reaching below y is found by halving.
  auto it = std::partition_point(FRows.begin(), FRows.end(), [y](const auto& r) {
    return r->Y + (r->Visible ? r->Height : 1) <= y;
  });
  return static_cast<int>(it - FRows.begin());
}

int TMultiListModel::RowAt(double y) const {
  if (y < 0) return -1;
  const int index = RowTopAtOrAfter(y);
  if (index >= Count()) return -1;
  const TMultiRow& row = *FRows[index];
  return row.Visible && y >= row.Y && y < row.Y + row.Height ? index : -1;
}

std::pair<int, int> TMultiListModel::RowsInView() const {
  const int first = RowTopAtOrAfter(FScrollY);
  int last = first - 1;
  const double bottom = FScrollY + FViewportHeight;
  while (last + 1 < Count() && FRows[last + 1]->Y < bottom) ++last;
  return {first, last};
}

void TMultiListModel::FocusedItemInView() {
  if (FFocused < 0) return;
  const TMultiRow& row = *FRows[FFocused];
  const double h = row.Height > 0 ? row.Height : 1;
  // The scroll moves a row height at a time, at most 1001 steps, as a page would.
  if (row.Y + row.Height > FScrollY + FViewportHeight) {
    const double steps = std::ceil((row.Y + row.Height - (FScrollY + FViewportHeight)) / h);
    SetScrollY(FScrollY + std::min(steps, 1001.0) * h);
  } else if (row.Y < FScrollY) {
    const double steps = std::ceil((FScrollY - row.Y) / h);
    SetScrollY(FScrollY - std::min(steps, 1001.0) * h);
  }
}

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

void TMultiListModel::ScrollPageDown() { ScrollPage(+1); }
void TMultiListModel::ScrollPageUp() { ScrollPage(-1); }

void TMultiListModel::ScrollPage(int direction) {
  if (Count() == 0) return;
  const double h = FFocused >= 0 ? FRows[FFocused]->Height : 30;
  int n = (h > 0 ? RoundHalfEven(FViewportHeight / h) : 0) - 2;
  // Without a focused row the walk starts at the first row in sight.
  int current = FFocused >= 0 ? FFocused : RowsInView().first;
  current = std::clamp(current, 0, Count() - 1);
  for (; n > 0; --n) {
    const int next = current + direction;
    if (next < 0 || next >= Count()) continue;
    current = next;
    const TMultiRow& row = *FRows[current];
    if (direction > 0 && row.Y > FScrollY + FViewportHeight)
      SetScrollY(FScrollY + row.Height);
    else if (direction < 0 && row.Y < FScrollY)
      SetScrollY(FScrollY - row.Height);
  }
  ClearSelections();
  SetFocusedItem(current);
}

void TMultiListModel::HandleKey(uint16_t& Key, TMultiShiftState Shift,
                                const TMultiKeyContext& context, const TMultiKeyEvents& events) {
  if (context.FormHasActiveControl) return;
  const auto focusedID = [this] {
    return FFocused >= 0 ? FRows[FFocused]->ID() : std::string_view();
  };
  switch (Key) {
    case VK_RETURN:
      if (!context.OtherFormActive && FFocused >= 0 && events.ShowObject)
        events.ShowObject(focusedID());
      return;
    case VK_UP:
    case VK_DOWN: {
      const bool up = Key == VK_UP;
      if (FFocused >= 0) {
        const int next = up ? FFocused - 1 : FFocused + 1;
        if (next >= 0 && next < Count()) {
          if (Shift == 0) ClearSelections();
          SetFocusedItem(next);
        }
      } else if (Count() > 0) {
        SetFocusedItem(0);
      }
      FocusedItemInView();
      break;
    }
    case VK_NEXT:
      ScrollPageDown();
      break;
    case VK_PRIOR:
      ScrollPageUp();
      break;
    case 'A':
      if (Shift & MultiCtrl) SelectAll();
      return;
    case VK_DELETE:
      if (Count() > 0 && events.DeleteAllSelectedOrders) events.DeleteAllSelectedOrders();
      return;
    default:
      return;
  }
  if (events.ChangedFocusedItem) events.ChangedFocusedItem(focusedID());
}

void TMultiListModel::DeleteHoverMove(int index, float rowX, float rowY, float rowWidth) {
  if (!DeleteService || index < 0 || index >= Count() || !FRows[index]->DeleteHover) return;
  if (rowX > rowWidth - 20 && rowY > 11 && rowY <= 26) FDeleteRow = index;
}

// ---- Sorting ----

namespace {

// The collation keys of all rows, made in a few chunks, with each key's first eight bytes
// as a number, so that most comparisons are one integer compare and none allocates.
struct TKeyChunk {
  std::string Bytes;
  std::vector<uint32_t> Start;  // one more than the chunk's rows: the end of its last key
};

struct TSortKeys {
  size_t ChunkRows = 1;
  std::vector<TKeyChunk> Chunks;
  std::vector<uint64_t> Prefix;

  std::string_view Key(int i) const {
    const TKeyChunk& c = Chunks[i / ChunkRows];
    const size_t k = i % ChunkRows;
    return std::string_view(c.Bytes).substr(c.Start[k], c.Start[k + 1] - c.Start[k]);
  }
  bool Less(int a, int b) const {
    if (Prefix[a] != Prefix[b]) return Prefix[a] < Prefix[b];
    return Key(a) < Key(b);
  }
};

class TKeyMaker {
 public:
  void Append(std::string_view text, std::string& out) {
    if (FCollator == nullptr || text.size() > 4096) {
      out += SameAnsiTextKey(text);
      return;
    }
    FUnits.resize(text.size());
    int32_t unitCount = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(FUnits.data(), static_cast<int32_t>(FUnits.size()), &unitCount,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) unitCount = 0;
    const size_t at = out.size();
    out.resize(at + 64 + text.size() * 4);
    int32_t length =
        FCollator->getSortKey(FUnits.data(), unitCount, reinterpret_cast<uint8_t*>(out.data() + at),
                              static_cast<int32_t>(out.size() - at));
    if (length > static_cast<int32_t>(out.size() - at)) {
      out.resize(at + length);
      length = FCollator->getSortKey(FUnits.data(), unitCount,
                                     reinterpret_cast<uint8_t*>(out.data() + at), length);
    }
    out.resize(at + (length > 0 ? length : 0));
  }

 private:
  icu::Collator* FCollator = GermanCaseInsensitiveCollator();
  std::u16string FUnits;
};

uint64_t BigEndianPrefix(std::string_view key) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  return v;
}

void MakeChunkKeys(const TMultiRows& rows, int column, size_t first, size_t last, TKeyChunk& chunk,
                   uint64_t* prefix) {
  TKeyMaker maker;  // its collator belongs to the thread that runs this
  chunk.Start.reserve(last - first + 1);
  chunk.Bytes.reserve((last - first) * 24);
  for (size_t i = first; i < last; ++i) {
    // Each row's texts are a heap block of their own; ask for later rows' blocks early.
    if (i + 8 < last) __builtin_prefetch(rows[i + 8]->TextAddress());
    const size_t at = chunk.Bytes.size();
    chunk.Start.push_back(static_cast<uint32_t>(at));
    maker.Append(rows[i]->Cell(column), chunk.Bytes);
    prefix[i] = BigEndianPrefix(std::string_view(chunk.Bytes).substr(at));
  }
  chunk.Start.push_back(static_cast<uint32_t>(chunk.Bytes.size()));
}

// A collation key costs about a microsecond, so a large table makes its keys on a few
// threads; they only read the rows' texts and are joined before the sort goes on.
void MakeSortKeys(const TMultiRows& rows, int column, TSortKeys& keys) {
  const size_t n = rows.size();
  constexpr size_t MinRowsPerThread = 25000;
  const size_t threads = std::clamp<size_t>(
      std::min<size_t>(n / MinRowsPerThread, std::thread::hardware_concurrency() / 2), 1, 4);
  keys.ChunkRows = (n + threads - 1) / threads;
  keys.Chunks.resize(threads);
  keys.Prefix.resize(n);
  std::vector<platform::TNamedThread> workers;
  for (size_t t = 1; t < threads; ++t)
    workers.emplace_back("list-sort-keys", platform::TThreadPriority::Same(), [&, t] {
      MakeChunkKeys(rows, column, t * keys.ChunkRows, std::min(n, (t + 1) * keys.ChunkRows),
                    keys.Chunks[t], keys.Prefix.data());
    });
  MakeChunkKeys(rows, column, 0, std::min(n, keys.ChunkRows), keys.Chunks[0], keys.Prefix.data());
  for (platform::TNamedThread& w : workers) w.Join();
}

}  // namespace

void TMultiListModel::SortBySortColumn() {
  const int column = FColumns.SortColumn;
  if (column < 0 || column >= FColumns.Count() || FRows.size() < 2) return;
  // One collation key per row, then plain byte comparisons: a collator call per comparison
  // would cost a few million calls on a large table.
  const size_t n = FRows.size();
  TSortKeys keys;
  MakeSortKeys(FRows, column, keys);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (FColumns.SortDirection == SortDirectionAscending)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys.Less(a, b); });
  else
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys.Less(b, a); });
  std::vector<int> newIndex(n);
  for (size_t i = 0; i < n; ++i) newIndex[order[i]] = static_cast<int>(i);
  for (int* slot : {&FFocused, &FHover, &FDeleteRow})
    if (*slot >= 0) *slot = newIndex[*slot];
  // Rows move into place along the permutation's cycles, without a second table of rows.
  for (size_t i = 0; i < n; ++i) {
    while (newIndex[i] != static_cast<int>(i)) {
      const int target = newIndex[i];
      std::swap(FRows[i], FRows[target]);
      std::swap(newIndex[i], newIndex[target]);
    }
  }
  // Every row may have moved far: the next lookup numbers them again.
  FShifts = MaxShifts + 1;
  ArangeItems();
}
