#include "MultiListModel.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <unordered_map>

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
std::string_view Segment(std::string_view data, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t end = data.find('\0', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  if (start >= data.size()) return {};
  const size_t end = data.find('\0', start);
  return data.substr(start, end == std::string_view::npos ? end : end - start);
}

int SegmentCount(std::string_view data) {
  return static_cast<int>(std::count(data.begin(), data.end(), '\0'));
}

void AppendSegment(std::string& data, std::string_view text) {
  const size_t at = data.size();
  data.append(text);
  std::replace(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), '\0', ' ');
  data.push_back('\0');
}

std::string WithSegment(std::string_view current, int index, std::string_view text) {
  std::string data(current);
  while (SegmentCount(data) <= index) data.push_back('\0');
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = data.find('\0', start) + 1;
  const size_t end = data.find('\0', start);
  std::string clean(text);
  std::replace(clean.begin(), clean.end(), '\0', ' ');
  data.replace(start, end - start, clean);
  return data;
}

uint32_t FoldedHash(std::string_view id) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : id)
    hash = (hash ^ static_cast<unsigned char>(UpperAscii(c))) * 1099511628211ull;
  return static_cast<uint32_t>(hash ^ (hash >> 29));
}
}  // namespace

TMultiRow::TMultiRow(const TMultiRow& other)
    : Caption(other.Caption),
      Y(other.Y),
      Height(other.Height),
      Fill(other.Fill),
      UserColor(other.UserColor),
      Tag(other.Tag),
      Tag2(other.Tag2),
      Selected(other.Selected),
      Enabled(other.Enabled),
      Visible(other.Visible),
      Checked(other.Checked),
      IsGroup(other.IsGroup),
      TopLine(other.TopLine),
      BottomLine(other.BottomLine),
      DeleteHover(other.DeleteHover),
      FHash(other.FHash) {
  SetText(other.TextView());
}

TMultiRow& TMultiRow::operator=(const TMultiRow& other) {
  if (this == &other) return *this;
  Caption = other.Caption;
  Y = other.Y;
  Height = other.Height;
  Fill = other.Fill;
  UserColor = other.UserColor;
  Tag = other.Tag;
  Tag2 = other.Tag2;
  Selected = other.Selected;
  Enabled = other.Enabled;
  Visible = other.Visible;
  Checked = other.Checked;
  IsGroup = other.IsGroup;
  TopLine = other.TopLine;
  BottomLine = other.BottomLine;
  DeleteHover = other.DeleteHover;
  FHash = other.FHash;
  SetText(other.TextView());
  return *this;
}

void TMultiRow::DropText() {
  if (FOnHeap) delete[] FHeap;
  FOnHeap = false;
  FSize = 0;
}

void TMultiRow::SetText(std::string_view text) {
  if (text.size() <= InlineBytes) {
    char copy[InlineBytes];  // the text may lie in the block about to go
    std::copy(text.begin(), text.end(), copy);
    DropText();
    std::copy(copy, copy + text.size(), FInline);
  } else {
    char* block = new char[text.size()];
    std::copy(text.begin(), text.end(), block);
    DropText();
    FHeap = block;
    FOnHeap = true;
  }
  FSize = static_cast<uint32_t>(text.size());
}

void TMultiRow::ResetFields() {
  if (Caption.capacity() > 15)
    std::string().swap(Caption);
  else
    Caption.clear();
  Y = 0;
  Height = 30;
  Fill = 0;
  UserColor = 0;
  Tag = Tag2 = 0;
  Selected = Checked = IsGroup = TopLine = BottomLine = DeleteHover = false;
  Enabled = Visible = true;
  FTouched = false;
}

std::string_view TMultiRow::ID() const { return Segment(TextView(), 0); }

void TMultiRow::SetIDQuietly(std::string_view id) {
  if (FSize == 0 && id.size() < InlineBytes && id.find('\0') == std::string_view::npos) {
    // A new row: the ID alone, in the row.
    DropText();
    std::copy(id.begin(), id.end(), FInline);
    FInline[id.size()] = '\0';
    FSize = static_cast<uint32_t>(id.size() + 1);
    FHash = FoldedHash(id);
    return;
  }
  SetText(WithSegment(TextView(), 0, id));
  FHash = FoldedHash(ID());
}

void TMultiRow::SetID(std::string_view id) {
  SetIDQuietly(id);
  ++FIDEdits;
}

int TMultiRow::CellCount() const { return std::max(0, SegmentCount(TextView()) - 1); }
std::string_view TMultiRow::Cell(int column) const {
  return column < 0 ? std::string_view() : Segment(TextView(), column + 1);
}
void TMultiRow::SetCell(int column, std::string_view text) {
  if (column >= 0) SetText(WithSegment(TextView(), column + 1, text));
}
void TMultiRow::SetCells(const std::vector<std::string>& cells) {
  AssignQuietly(std::string(ID()), cells);
}

void TMultiRow::AssignQuietly(std::string_view id, const std::vector<std::string>& cells) {
  std::string data;
  size_t size = id.size() + 1;
  for (const std::string& cell : cells) size += cell.size() + 1;
  data.reserve(size);
  AppendSegment(data, id);
  for (const std::string& cell : cells) AppendSegment(data, cell);
  SetText(data);
  FHash = FoldedHash(ID());
}

void TMultiRow::Assign(std::string_view id, const std::vector<std::string>& cells) {
  AssignQuietly(id, cells);
  ++FIDEdits;
}

// ---- The model ----

namespace {
// Rows per chunk of a list's rows (about half a megabyte).
constexpr size_t ChunkRows = 4096;
// Single lookups replay no more moves than these before the rows are numbered again.
constexpr int MaxShifts = 64;
// Rows handed out for change between two layouts that are remembered one by one; beyond
// this the next layout reads every row.
constexpr size_t MaxTouchedRows = 256;
constexpr int Clean = std::numeric_limits<int>::max();
// A refill stops taking old rows again after this many new ones (at the second when it has
// taken none yet): its rows come in another order.
constexpr int MaxFillMisses = 32;

float LaidHeight(const TMultiRow& row) { return row.Visible ? row.Height : 1; }
}  // namespace

TMultiListModel::TMultiListModel(TAlphaColor aStartColor, TAlphaColor aStopColor,
                                 TAlphaColor aSelectedColor)
    : StartColor(aStartColor),
      StopColor(aStopColor),
      // The kit's silver would vanish on the white frame; it shows as a light grey.
      SelectedColor(aSelectedColor == 0xFFC0C0C0 ? MakeAlphaColor(240, 240, 240, 255)
                                                 : aSelectedColor) {
  FLayoutFrom = FReadFrom = Clean;
}

TMultiListModel::~TMultiListModel() {
  for (TMultiRow* row : FOwnRows) delete row;
}

TMultiRow& TMultiListModel::Row(int index) {
  TMultiRow& row = *FRows[index];
  Touch(row, index);
  row.Y = FTops[index];
  return row;
}

const TMultiRow& TMultiListModel::Row(int index) const {
  const TMultiRow& row = *FRows[index];
  row.Y = FTops[index];
  return row;
}

void TMultiListModel::Reserve(int count) {
  FRows.reserve(count);
  FLaid.reserve(count);
  FTops.reserve(static_cast<size_t>(count) + 1);
}

void TMultiListModel::Touch(TMultiRow& row, int index) {
  if (index >= FReadFrom || row.FTouched) return;
  if (FTouchedRows.size() >= MaxTouchedRows) {
    FReadFrom = 0;
    return;
  }
  row.FTouched = true;
  FTouchedRows.push_back(&row);
}

TMultiRow* TMultiListModel::TakeRow() {
  TMultiRow* row;
  if (!FFree.empty()) {
    row = FFree.back();
    FFree.pop_back();
  } else {
    if (FChunkAt == FChunks.size()) FChunks.push_back(std::make_unique<TMultiRow[]>(ChunkRows));
    row = &FChunks[FChunkAt][FChunkUsed];
    if (++FChunkUsed == ChunkRows) {
      ++FChunkAt;
      FChunkUsed = 0;
    }
  }
  // A row from an earlier fill may still hold its texts.
  row->DropText();
  row->ResetFields();
  return row;
}

void TMultiListModel::GiveRow(TMultiRow* row) const {
  if (row->FTouched) FTouchedRows.erase(std::find(FTouchedRows.begin(), FTouchedRows.end(), row));
  if (row->FOwnBlock) {
    FOwnRows.erase(std::find(FOwnRows.begin(), FOwnRows.end(), row));
    delete row;
    return;
  }
  row->DropText();
  row->ResetFields();
  FFree.push_back(row);
}

// Every row of the chunks is free again at once (no row is visited); rows allocated alone
// go unless they belong to the fill under way. Chunks the fill before did not reach are
// returned, so the list holds what its last fill needed.
void TMultiListModel::ReleaseAllRows() const {
  std::erase_if(FOwnRows, [this](TMultiRow* row) {
    if (row->FFill == FFillNumber) return false;
    delete row;
    return true;
  });
  // A release with nothing taken since the last one (a Clear of an empty list) keeps them.
  const size_t reached = FChunkAt + (FChunkUsed > 0 ? 1 : 0);
  if (reached > 0) FChunks.resize(std::min(FChunks.size(), reached));
  FChunkAt = FChunkUsed = 0;
  FFree.clear();
  FFree.shrink_to_fit();
}

// The refill after a Clear takes the old row with the ID when it comes where it was (or one
// later: a row was dropped); such a row keeps its place in the index.
TMultiRow* TMultiListModel::RowForFill(std::string_view id, bool& reused) {
  reused = false;
  const auto takes = [&](size_t at) { return at < FOld.size() && FOld[at]->ID() == id; };
  TMultiRow* row = nullptr;
  if (takes(FOldNext)) {
    row = FOld[FOldNext++];
  } else if (takes(FOldNext + 1)) {
    FOldSkipped.push_back(FOld[FOldNext]);
    row = FOld[FOldNext + 1];
    FOldNext += 2;
  }
  if (row != nullptr) {
    ++FOldReused;
    reused = true;
    if (row->FSize != id.size() + 1) row->SetText(std::string(id) + '\0');  // cells go
    row->ResetFields();
    return row;
  }
  if (++FOldMisses >= (FOldReused == 0 ? 2 : MaxFillMisses)) {
    Settle();
    return nullptr;
  }
  // While old rows may still be taken again, the chunks are not touched: a new row lives
  // on its own.
  row = new TMultiRow;
  row->FOwnBlock = true;
  FOwnRows.push_back(row);
  row->SetIDQuietly(id);
  return row;
}

void TMultiListModel::Settle() const {
  if (FOld.empty()) return;
  const size_t gone = FOldSkipped.size() + (FOld.size() - FOldNext);
  if (FOldReused == 0) {
    DropIndex();
    ReleaseAllRows();
  } else {
    // A few rows gone leave the index; many make it cheaper to build anew when needed.
    if (gone > MaxShifts) DropIndex();
    const auto give = [this](TMultiRow* row) {
      IndexRemove(row);
      GiveRow(row);
    };
    for (TMultiRow* row : FOldSkipped) give(row);
    for (size_t i = FOldNext; i < FOld.size(); ++i) give(FOld[i]);
  }
  FOld.clear();
  FOld.shrink_to_fit();
  FOldSkipped.clear();
  FOldNext = 0;
  FOldReused = FOldMisses = 0;
}

TMultiRow& TMultiListModel::AddItem(float aHeight, bool TopLine, bool BottomLine,
                                    std::string_view aID) {
  TMultiRow& row = InsertItem(Count(), aHeight, TopLine, BottomLine, aID);
  row.DeleteHover = DeleteService;
  return row;
}

TMultiRow& TMultiListModel::AddItem(float aHeight, bool TopLine, bool BottomLine,
                                    std::string_view aID, const std::vector<std::string>& cells) {
  TMultiRow& row = AddItem(aHeight, TopLine, BottomLine, aID);
  row.AssignQuietly(aID, cells);  // the same ID: its place in the index holds
  return row;
}

TMultiRow& TMultiListModel::InsertItem(int aIndex, float aHeight, bool TopLine, bool BottomLine,
                                       std::string_view aID) {
  aIndex = std::clamp(aIndex, 0, Count());
  // An old row taken again is in the index already.
  bool indexed = false;
  TMultiRow* row = FOld.empty() ? nullptr : RowForFill(aID, indexed);
  if (row == nullptr) {
    row = TakeRow();
    row->SetIDQuietly(aID);
  }
  row->FFill = FFillNumber;
  row->Height = aHeight;
  row->Fill = StartColor;
  row->TopLine = TopLine;
  row->BottomLine = BottomLine;
  row->FSlot = aIndex;
  const bool appended = aIndex == Count();
  if (!appended) ++FShifts;
  FRows.insert(FRows.begin() + aIndex, row);
  FLaid.insert(FLaid.begin() + aIndex, aHeight);
  const double top = FTops[aIndex];
  FTops.insert(FTops.begin() + aIndex, top);
  FLayoutFrom = std::min(FLayoutFrom, aIndex);
  if (appended) {
    FReadFrom = std::min(FReadFrom, aIndex);
  } else {
    if (FReadFrom != Clean && aIndex < FReadFrom) ++FReadFrom;
    Touch(*row, aIndex);
  }
  if (!indexed) IndexAdd(row);
  AfterRowInserted(aIndex);
  return *row;
}

void TMultiListModel::AfterRowInserted(int index) {
  for (int* slot : {&FFocused, &FHover, &FDeleteRow})
    if (*slot >= index) ++*slot;
}

void TMultiListModel::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  Settle();
  TMultiRow* row = FRows[index];
  IndexRemove(row);
  if (index + 1 < Count()) ++FShifts;
  FRows.erase(FRows.begin() + index);
  FLaid.erase(FLaid.begin() + index);
  // The row below takes this one's top.
  FTops.erase(FTops.begin() + index + 1);
  FLayoutFrom = std::min(FLayoutFrom, index);
  if (FReadFrom != Clean && index < FReadFrom) --FReadFrom;
  GiveRow(row);
  AfterRowRemoved(index);
}

void TMultiListModel::MoveItem(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  Settle();
  MoveElement(FRows, static_cast<size_t>(from), static_cast<size_t>(to));
  MoveElement(FLaid, static_cast<size_t>(from), static_cast<size_t>(to));
  FRows[to]->FSlot = to;
  ++FShifts;
  FLayoutFrom = std::min({FLayoutFrom, from, to});
  if (FReadFrom != Clean) FReadFrom = std::min({FReadFrom, from, to});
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
  Settle();
  for (TMultiRow* row : FTouchedRows) row->FTouched = false;
  FTouchedRows.clear();
  ++FFillNumber;
  if (IndexUsable() && !FIndexScan && !FRows.empty()) {
    // Kept until the refill shows whether it brings the same rows.
    FOld.swap(FRows);
    FRows.clear();
  } else {
    FRows.clear();
    DropIndex();
    ReleaseAllRows();
  }
  FIndexScan = false;
  FLaid.clear();
  FTops.assign(1, 0.0);
  FLayoutFrom = FReadFrom = Clean;
  FShifts = 0;
  FFocused = FHover = FDeleteRow = -1;
  FContentHeight = 0;
  FScrollY = 0;
}

int TMultiListModel::LinearIndexOfID(std::string_view id) const {
  const uint32_t hash = FoldedHash(id);
  for (int i = 0; i < Count(); ++i)
    if (FRows[i]->FHash == hash && SameTextAscii(FRows[i]->ID(), id)) return i;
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

bool TMultiListModel::IndexUsable() const {
  return !FIndex.empty() && FIndexEdits == TMultiRow::FIDEdits;
}

// Each row carries the hash of its ID, so a build reads no ID but those that share a slot.
void TMultiListModel::BuildIndex() const {
  ++FIndexBuilds;
  DropIndex();
  NumberRows();
  FIndexEdits = TMultiRow::FIDEdits;
  size_t size = 16;
  while (size < 2 * FRows.size()) size *= 2;
  FIndex.assign(size, nullptr);
  for (TMultiRow* row : FRows) {
    if (row->FSize <= 1) continue;  // no ID
    size_t at = row->FHash & (size - 1);
    for (; FIndex[at] != nullptr; at = (at + 1) & (size - 1))
      if (FIndex[at]->FHash == row->FHash && SameTextAscii(FIndex[at]->ID(), row->ID())) {
        DropIndex();
        FIndexScan = true;
        return;
      }
    FIndex[at] = row;
  }
}

void TMultiListModel::IndexAdd(TMultiRow* row) const {
  if (FIndex.empty() || row->ID().empty()) return;
  // A row renamed since the build sits under its old ID's hash, perhaps freed since: the
  // index is not probed again until it is built anew.
  if (FIndexEdits != TMultiRow::FIDEdits) return DropIndex();
  // Kept at most half full; beyond that the next lookup builds it larger.
  if (2 * (FRows.size() + FOld.size() - FOldNext) > FIndex.size()) return DropIndex();
  const size_t mask = FIndex.size() - 1;
  size_t at = row->FHash & mask;
  for (; FIndex[at] != nullptr; at = (at + 1) & mask) {
    TMultiRow* other = FIndex[at];
    if (other->FHash != row->FHash || !SameTextAscii(other->ID(), row->ID())) continue;
    // An old row of a refill under way that was not taken again gives its slot up.
    if (!FOld.empty() && other->FFill != FFillNumber) {
      FIndex[at] = row;
      return;
    }
    return DropIndex();  // the next build walks
  }
  FIndex[at] = row;
}

void TMultiListModel::IndexRemove(const TMultiRow* row) const {
  // A list walked for a shared ID may lose it with this row.
  FIndexScan = false;
  if (FIndex.empty()) return;
  // Renamed rows are no longer found under their IDs' hashes, this one among them perhaps.
  if (FIndexEdits != TMultiRow::FIDEdits) return DropIndex();
  if (row->FSize <= 1) return;
  const size_t mask = FIndex.size() - 1;
  size_t at = row->FHash & mask;
  while (FIndex[at] != nullptr && FIndex[at] != row) at = (at + 1) & mask;
  if (FIndex[at] == nullptr) return;
  // The rows after it in the run move back where their own probe would find them.
  for (size_t next = (at + 1) & mask; FIndex[next] != nullptr; next = (next + 1) & mask) {
    const size_t home = FIndex[next]->FHash & mask;
    if (((next - home) & mask) >= ((next - at) & mask)) {
      FIndex[at] = FIndex[next];
      at = next;
    }
  }
  FIndex[at] = nullptr;
}

int TMultiListModel::PositionOf(const TMultiRow* row) const {
  if (FShifts > MaxShifts) NumberRows();
  const int slot = row->FSlot;
  for (int d = 0; d <= FShifts; ++d) {
    if (slot - d >= 0 && slot - d < Count() && FRows[slot - d] == row) return slot - d;
    if (slot + d < Count() && FRows[slot + d] == row) return slot + d;
  }
  NumberRows();
  return row->FSlot;
}

int TMultiListModel::IndexedPosition(std::string_view id) const {
  const uint32_t hash = FoldedHash(id);
  const size_t mask = FIndex.size() - 1;
  for (size_t at = hash & mask; FIndex[at] != nullptr; at = (at + 1) & mask)
    if (FIndex[at]->FHash == hash && SameTextAscii(FIndex[at]->ID(), id))
      return PositionOf(FIndex[at]);
  return -1;
}

int TMultiListModel::IndexOfID(std::string_view id, int hint) const {
  if (id.empty()) return -1;
  Settle();
  if (hint >= 0 && hint < Count() && SameTextAscii(FRows[hint]->ID(), id)) return hint;
  if (FIndexScan) return LinearIndexOfID(id);
  if (!IndexUsable()) {
    BuildIndex();
    if (FIndexScan) return LinearIndexOfID(id);
  }
  return IndexedPosition(id);
}

// The first row of each ID: at its hint or a few rows from it (rows came or went above it),
// else through the index when it is there, else all of them in one walk of the list.
void TMultiListModel::FindAll(const std::vector<std::string_view>& ids,
                              const std::vector<int>& hints, std::vector<int>& found) const {
  Settle();
  found.assign(ids.size(), -1);
  std::vector<size_t> missing;
  const auto holds = [this](int at, uint32_t hash, std::string_view id) {
    return at >= 0 && at < Count() && FRows[at]->FHash == hash &&
           SameTextAscii(FRows[at]->ID(), id);
  };
  // Once the rows near their hints have failed a few times, the order has changed: only the
  // hints themselves are tried for the rest.
  int nearMisses = 0;
  for (size_t k = 0; k < ids.size(); ++k) {
    if (ids[k].empty()) continue;
    const int hint = k < hints.size() ? hints[k] : -1;
    const uint32_t hash = FoldedHash(ids[k]);
    const int near = nearMisses < 8 ? MaxShifts : 0;
    for (int d = 0; hint >= 0 && d <= near && found[k] < 0; ++d) {
      if (holds(hint - d, hash, ids[k]))
        found[k] = hint - d;
      else if (holds(hint + d, hash, ids[k]))
        found[k] = hint + d;
    }
    if (found[k] < 0) {
      nearMisses += hint >= 0 && near > 0;
      missing.push_back(k);
    }
  }
  if (missing.empty()) return;
  if (!FIndexScan && IndexUsable()) {
    for (const size_t k : missing) found[k] = IndexedPosition(ids[k]);
    return;
  }
  std::unordered_multimap<uint32_t, size_t> byHash;
  for (const size_t k : missing) byHash.emplace(FoldedHash(ids[k]), k);
  size_t left = missing.size();
  for (int i = 0; i < Count() && left > 0; ++i) {
    const auto [first, last] = byHash.equal_range(FRows[i]->FHash);
    for (auto it = first; it != last; ++it)
      if (found[it->second] < 0 && SameTextAscii(FRows[i]->ID(), ids[it->second])) {
        found[it->second] = i;
        --left;
      }
  }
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
  for (TMultiRow* row : FRows) {
    row->Selected = false;
    ApplyRestingFill(*row);
  }
}

void TMultiListModel::SelectAll() {
  for (int i = 0; i < Count(); ++i) SetSelected(i, true);
}

int TMultiListModel::SelectedCount() const {
  return static_cast<int>(
      std::count_if(FRows.begin(), FRows.end(), [](const TMultiRow* r) { return r->Selected; }));
}

std::vector<std::string> TMultiListModel::SelectedIDs() const {
  std::vector<std::string> ids;
  for (const TMultiRow* row : FRows)
    if (row->Selected) ids.emplace_back(row->ID());
  return ids;
}

int TMultiListModel::CheckedCount() const {
  return static_cast<int>(
      std::count_if(FRows.begin(), FRows.end(), [](const TMultiRow* r) { return r->Checked; }));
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

// The heights of the rows that may have changed go into the laid heights; the result is the
// first position from which the tops are to be summed again.
int TMultiListModel::ReadHeights() {
  int from = std::min(FLayoutFrom, Count());
  for (TMultiRow* row : FTouchedRows) {
    row->FTouched = false;
    const int at = PositionOf(row);
    if (at >= FReadFrom) continue;
    FLaid[at] = LaidHeight(*row);
    from = std::min(from, at);
  }
  FTouchedRows.clear();
  if (FReadFrom < Count()) {
    for (int i = FReadFrom; i < Count(); ++i) FLaid[i] = LaidHeight(*FRows[i]);
    from = std::min(from, FReadFrom);
  }
  FReadFrom = Clean;
  return from;
}

// A hidden row is not shown but still moves the rows below it down by one. The rows above
// the first change keep their tops; the ones below it add up the laid heights, without a
// visit to any row.
void TMultiListModel::ArangeItems() {
  Settle();
  const int n = Count();
  const int from = ReadHeights();
  FTops.resize(static_cast<size_t>(n) + 1);
  FTops[0] = 0;
  double top = FTops[from];
  for (int i = from; i < n; ++i) {
    top += FLaid[i];
    FTops[i + 1] = top;
  }
  FLayoutFrom = Clean;
  FContentHeight = FTops[n];
  SetScrollY(FScrollY);
}

TMultiListPlace TMultiListModel::SaveScroll() const {
  TMultiListPlace place;
  place.ScrollY = FScrollY;
  const int top = RowTopAtOrAfter(FScrollY);
  if (top < Count()) {
    place.Top = std::string(FRows[top]->ID());
    place.TopOffset = FScrollY - FTops[top];
    place.TopAt = top;
  }
  return place;
}

void TMultiListModel::RestoreScroll(const TMultiListPlace& place) {
  std::vector<int> found;
  FindAll({place.Top}, {place.TopAt}, found);
  const int top = found[0];
  SetScrollY(top >= 0 ? FTops[top] + place.TopOffset : place.ScrollY);
}

TMultiListPlace TMultiListModel::SavePlace() const {
  TMultiListPlace place = SaveScroll();
  for (int i = 0; i < Count(); ++i)
    if (FRows[i]->Selected) {
      place.Selected.emplace_back(FRows[i]->ID());
      place.SelectedAt.push_back(i);
    }
  if (FFocused >= 0) {
    place.Focused = std::string(FRows[FFocused]->ID());
    place.FocusedAt = FFocused;
  }
  return place;
}

void TMultiListModel::RestorePlace(const TMultiListPlace& place) {
  if (place.Selected.empty()) {
    if (Count() > 0) SetFocusedItem(0);
    return;
  }
  // The selected rows, the focused one and the first in sight, found in one go.
  const size_t selected = place.Selected.size();
  std::vector<std::string_view> ids(place.Selected.begin(), place.Selected.end());
  std::vector<int> hints = place.SelectedAt;
  hints.resize(selected, -1);
  ids.push_back(place.Focused);
  hints.push_back(place.FocusedAt);
  ids.push_back(place.Top);
  hints.push_back(place.TopAt);
  std::vector<int> found;
  FindAll(ids, hints, found);
  for (size_t k = 0; k < selected; ++k) SetSelected(found[k], true);
  FFocused = found[selected];
  if (FFocused >= 0 && !FRows[FFocused]->Selected) FFocused = -1;
  const int top = found[selected + 1];
  SetScrollY(top >= 0 ? FTops[top] + place.TopOffset : place.ScrollY);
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
  // The first row whose laid area reaches below y: the first bottom (the next row's top)
  // beyond y, found by halving the tops.
  const auto it = std::upper_bound(FTops.begin() + 1, FTops.end(), y);
  return static_cast<int>(it - (FTops.begin() + 1));
}

int TMultiListModel::RowAt(double y) const {
  if (y < 0) return -1;
  const int index = RowTopAtOrAfter(y);
  if (index >= Count()) return -1;
  const TMultiRow& row = *FRows[index];
  return row.Visible && y >= FTops[index] && y < FTops[index] + row.Height ? index : -1;
}

std::pair<int, int> TMultiListModel::RowsInView() const {
  const int first = RowTopAtOrAfter(FScrollY);
  int last = first - 1;
  const double bottom = FScrollY + FViewportHeight;
  while (last + 1 < Count() && FTops[last + 1] < bottom) ++last;
  return {first, last};
}

void TMultiListModel::FocusedItemInView() {
  if (FFocused < 0) return;
  const TMultiRow& row = *FRows[FFocused];
  const double y = FTops[FFocused];
  const double h = row.Height > 0 ? row.Height : 1;
  // The scroll moves a row height at a time, at most 1001 steps, as a page would.
  if (y + row.Height > FScrollY + FViewportHeight) {
    const double steps = std::ceil((y + row.Height - (FScrollY + FViewportHeight)) / h);
    SetScrollY(FScrollY + std::min(steps, 1001.0) * h);
  } else if (y < FScrollY) {
    const double steps = std::ceil((FScrollY - y) / h);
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
    const double y = FTops[current];
    if (direction > 0 && y > FScrollY + FViewportHeight)
      SetScrollY(FScrollY + FRows[current]->Height);
    else if (direction < 0 && y < FScrollY)
      SetScrollY(FScrollY - FRows[current]->Height);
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
  Settle();
  // The laid heights move with their rows; the ones still to be read are read first.
  FLayoutFrom = std::min(FLayoutFrom, ReadHeights());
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
      std::swap(FLaid[i], FLaid[target]);
      std::swap(newIndex[i], newIndex[target]);
    }
  }
  // Every row may have moved far: the next lookup numbers them again, and the index by ID
  // stays as it is (the IDs did not change).
  FShifts = MaxShifts + 1;
  FLayoutFrom = 0;
  ArangeItems();
}

bool TMultiListModel::ReorderRows(const std::vector<uint32_t>& order) {
  const size_t n = FRows.size();
  if (order.size() != n) return false;
  if (n < 2) return true;
  Settle();
  // The laid heights move with their rows; the ones still to be read are read first.
  FLayoutFrom = std::min(FLayoutFrom, ReadHeights());
  std::vector<TMultiRow*> rows;
  rows.reserve(FRows.capacity());
  std::vector<float> laid;
  laid.reserve(FLaid.capacity());
  for (const uint32_t from : order) {
    rows.push_back(FRows[from]);
    laid.push_back(FLaid[from]);
  }
  for (size_t i = 0; i < n; ++i)
    for (int* slot : {&FFocused, &FHover, &FDeleteRow})
      if (*slot == static_cast<int>(order[i])) *slot = -2 - static_cast<int>(i);
  for (int* slot : {&FFocused, &FHover, &FDeleteRow})
    if (*slot <= -2) *slot = -2 - *slot;
  FRows.swap(rows);
  FLaid.swap(laid);
  FShifts = MaxShifts + 1;
  FLayoutFrom = 0;
  ArangeItems();
  return true;
}
