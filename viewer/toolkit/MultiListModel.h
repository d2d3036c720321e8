#pragma once
// What the multi-column list knows without a widget: its stored column layout, its rows as
// plain data (cells, colours, tags), the multiple selection with one focused row, keyboard
// navigation, paging, the scroll position, layout and hit-testing, sorting by a column and
// moving and resizing columns. The widget (InfoPanelsUtils.h) paints what this model says
// and feeds it the mouse and the keys. No Qt here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ColorUtilsFMX.h"
#include "KontakteTblUtils.h"  // TSortDirection
#include "StreamClasses.h"
#include "ToolkitTypes.h"

// ---- Columns ----

class TMultiColumns;

class TMultiColumn : public TStreamableCollectionItem {
  STORED_CLASS(TMultiColumn)
 public:
  using TStreamableCollectionItem::TStreamableCollectionItem;
  TMultiColumns* Parent() const;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) { SetField(FCaption, v); }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& v) { SetField(FHint, v); }
  const std::string& PropertyName() const { return FPropertyName; }
  void SetPropertyName(const std::string& v) { SetField(FPropertyName, v); }
  TTextAlign TextAlign() const { return FTextAlign; }
  void SetTextAlign(TTextAlign v) { SetField(FTextAlign, v); }
  float Width() const { return FWidth; }
  // A column is never narrower than its separator.
  void SetWidth(float v);
  // For the auto-size column only, which may shrink to its MinimumWidth (never below).
  void SetWidthUnclamped(float v) { SetField(FWidth, v > MinimumWidth ? v : MinimumWidth); }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v) { SetField(FAutoSize, v); }
  bool UseSeparator() const { return FUseSeparator; }
  void SetUseSeparator(bool v) { SetField(FUseSeparator, v); }

  // Where the last caption arrangement put the caption text and the separator (caption-row
  // coordinates); not stored.
  float LabelX = 0;
  float SeparatorX = 0;
  // The auto-size column is never arranged narrower (its caption would lie over the next
  // one's); 0 lets it shrink to nothing. Not stored.
  float MinimumWidth = 0;

 private:
  std::string FCaption;
  std::string FHint;
  std::string FPropertyName;
  TTextAlign FTextAlign = TTextAlign::Leading;
  float FWidth = 100;
  bool FAutoSize = false;
  bool FUseSeparator = false;
};

constexpr float MinColumnWidth = 16;
constexpr float SeparatorSize = 16;
constexpr float SeparatorTop = 8;
constexpr float CaptionRowHeight = 30;

// The column layout; "MultiColumns.bin" holds it as a stored list. The sort is not stored.
class TMultiColumns : public TCollectionOf<TMultiColumn, TStreamableCollection> {
  STORED_CLASS(TMultiColumns)
 public:
  int32_t SortColumn = -1;
  TSortDirection SortDirection = SortDirectionAscending;
  float StartX = 0;

  TMultiColumn* AddObject(const std::string& aCaption, const std::string& aHint,
                          const std::string& aPropertyName, TTextAlign aTextAlign, float aWidth,
                          bool aAutoSize, bool aSeparator);
  // StartX plus the widths of the columns before position aColumn.
  float ColumnX(int aColumn) const;
  // Puts every caption where CreateCaptions does (ColumnX + 4) and the separators at the
  // column's start.
  void PlaceCaptions();
  // The first AutoSize column takes what the others leave of the row (never below 0); the
  // captions and separators (but NotThis's) follow. Nothing at all without such a column.
  void ArrangeCaptions(float rowWidth, const TMultiColumn* NotThis = nullptr);
  void SwapSortDirection();
  // Column `from` takes position `to`, the ones between shift by one; the sort follows its
  // column. False when nothing moved.
  bool MoveColumn(int from, int to);

  // Hit-testing in caption-row coordinates: the column whose separator (first) or whose
  // span holds the point, -1 for none.
  int SeparatorAt(float x, float y) const;
  int ColumnAt(float x) const;
};

// ---- Rows ----

enum TMultiShiftFlag : uint8_t { MultiShift = 1, MultiCtrl = 2, MultiAlt = 4 };
using TMultiShiftState = uint8_t;

// One row. Its ID and cell texts share one buffer: inside the row while they fit (a GUID
// does), else one heap block. A list keeps its rows in chunks of its own, so adding a row
// allocates nothing, and a row's address holds while others come and go.
class TMultiRow {
 public:
  TMultiRow() = default;
  TMultiRow(const TMultiRow& other);
  TMultiRow& operator=(const TMultiRow& other);
  ~TMultiRow() { DropText(); }

  std::string_view ID() const;
  void SetID(std::string_view id);
  int CellCount() const;
  std::string_view Cell(int column) const;
  void SetCell(int column, std::string_view text);
  void SetCells(const std::vector<std::string>& cells);
  // Where the texts lie, for reading ahead over many rows.
  const void* TextAddress() const { return Text(); }
  // The ID and the cells in one go, with at most one allocation.
  void Assign(std::string_view id, const std::vector<std::string>& cells);

  std::string Caption;
  // Top of the row in the content, as the list's last ArangeItems laid it out (brought up to
  // date whenever the row is reached through the list's Row()).
  mutable double Y = 0;
  float Height = 30;      //
  TAlphaColor Fill = 0;   // the resting fill (the selection colour while selected)
  int32_t UserColor = 0;  // 0: none
  int32_t Tag = 0;
  int32_t Tag2 = 0;
  bool Selected = false;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  bool IsGroup = false;
  bool TopLine = false;
  bool BottomLine = false;
  bool DeleteHover = false;  // rows from AddItem offer the delete button

 private:
  friend class TMultiListModel;
  // Texts up to this many bytes (each ended by its NUL) live in the row.
  static constexpr uint32_t InlineBytes = 40;
  // Counts every ID set on any row from outside its list, so that a list's index by ID sees
  // a row renamed behind its back.
  static inline uint64_t FIDEdits = 0;

  const char* Text() const { return FOnHeap ? FHeap : FInline; }
  std::string_view TextView() const { return {Text(), FSize}; }
  void SetText(std::string_view text);
  void DropText();
  // The ID without telling the lists (the list that sets it knows).
  void SetIDQuietly(std::string_view id);
  void AssignQuietly(std::string_view id, const std::vector<std::string>& cells);
  // A row taken again by its list: everything but its texts as a new row has it.
  void ResetFields();

  uint32_t FHash = 0;      // of the upper-cased ID, for the list's index
  int32_t FSlot = 0;       // the row's position when its list last numbered its rows
  uint32_t FFill = 0;      // the list's fill the row belongs to (see TMultiListModel::Clear)
  uint32_t FSize = 0;      // bytes of the texts: ID, then each cell, each ended by a NUL
  bool FOnHeap = false;    // the texts are in FHeap
  bool FTouched = false;   // handed out since the last layout: its height may have changed
  bool FOwnBlock = false;  // the row was allocated alone, not in one of its list's chunks
  union {
    char FInline[InlineBytes];
    char* FHeap;
  };
};

// The rows in list order. Each row lives in a chunk of its list's (or, rarely, on its own),
// so a row inserted, deleted or moved in a large list shifts pointers, not rows, and a
// reference to a row holds while others come and go.
using TMultiRows = std::vector<TMultiRow*>;

// What a refill of the list keeps of the user's place, by row ID: the selected rows, the
// focused row and the first row in sight with how far it was scrolled into; with each the
// position it had, where a refill in the same order finds it again without a search.
struct TMultiListPlace {
  std::vector<std::string> Selected;
  std::string Focused;
  std::string Top;
  double TopOffset = 0;
  double ScrollY = 0;
  std::vector<int> SelectedAt;
  int FocusedAt = -1;
  int TopAt = -1;
};

struct TMultiKeyContext {
  bool FormHasActiveControl = false;  // an edit of the list's form has the focus
  bool OtherFormActive = false;       // a form is active and it is not the list's
};

// The notify events HandleKey may call; each may be empty. Row events get the row's ID.
struct TMultiKeyEvents {
  std::function<void(std::string_view id)> ShowObject;
  std::function<void(std::string_view id)> ChangedFocusedItem;  // empty id: none
  std::function<void()> DeleteAllSelectedOrders;
};

class TMultiListModel {
 public:
  TMultiListModel(TAlphaColor aStartColor, TAlphaColor aStopColor, TAlphaColor aSelectedColor);
  ~TMultiListModel();
  TMultiListModel(const TMultiListModel&) = delete;
  TMultiListModel& operator=(const TMultiListModel&) = delete;

  TMultiColumns& MultiColumns() { return FColumns; }
  const TMultiColumns& MultiColumns() const { return FColumns; }

  TAlphaColor StartColor;
  TAlphaColor StopColor;
  TAlphaColor SelectedColor;

  // Rows.
  int Count() const { return static_cast<int>(FRows.size()); }
  // A row handed out for change: a new Height or Visible takes effect at the next
  // ArangeItems. Its Y is that of the last layout.
  TMultiRow& Row(int index);
  const TMultiRow& Row(int index) const;
  void Reserve(int count);
  TMultiRow& AddItem(float aHeight, bool TopLine, bool BottomLine, std::string_view aID);
  // A row with its cells, as a view fills its list.
  TMultiRow& AddItem(float aHeight, bool TopLine, bool BottomLine, std::string_view aID,
                     const std::vector<std::string>& cells);
  TMultiRow& InsertItem(int aIndex, float aHeight, bool TopLine, bool BottomLine,
                        std::string_view aID);
  void Delete(int index);
  // The row at from takes position to, the ones between shift by one; focus, hover and the
  // delete button stay with their rows.
  void MoveItem(int from, int to);
  // Removes all rows. A list with its index by ID built keeps the rows until the next fill
  // has shown whether it brings the same IDs in the same order (as a refill after a push
  // does): such rows are taken again, each with its place in the index.
  void Clear();
  // First row with the ID, ignoring case (ASCII); -1 for none or an empty ID. `hint` is
  // tried first. Found through an index by ID, built at the first lookup after a fill and
  // kept through single inserts, deletes, moves, sorts and refills of the same rows; while
  // two rows share an ID the list is walked.
  int IndexOfID(std::string_view id, int hint = -1) const;
  bool ExistID(std::string_view aID) const { return IndexOfID(aID) >= 0; }
  // How often the index by ID was built over all rows (for tests and benchmarks).
  uint64_t IndexBuilds() const { return FIndexBuilds; }
  int MultiItemOfText(std::string_view Value) const;

  // Selection and focus.
  int FocusedItem() const { return FFocused; }
  // Stores the row (or -1) and selects it; the previous focused row keeps its selection.
  void SetFocusedItem(int index);
  void SetSelected(int index, bool value);
  void ClearSelections();
  void SelectAll();
  int SelectedCount() const;
  // The IDs of the selected rows, in list order.
  std::vector<std::string> SelectedIDs() const;
  int CheckedCount() const;
  int SelectedItem() const;
  void SetBackgroundColor(int index, TAlphaColor color);
  // A left-button press on a row with the shift state; other buttons select nothing.
  void MouseDownRow(int index, bool leftButton, TMultiShiftState shift);

  // The user's place before a refill, and the same place after it (the rows laid out
  // already): rows still there stay selected and focused, rows gone leave the selection;
  // the first row in sight stays where it was. A list that had no selection (a first fill)
  // gets its first row focused and selected instead. A row is looked for at its old
  // position first, then in the index by ID when there is one, else in one walk of the list:
  // neither builds the index.
  TMultiListPlace SavePlace() const;
  void RestorePlace(const TMultiListPlace& place);
  // The scroll position alone, for a row inserted, moved or removed in place.
  TMultiListPlace SaveScroll() const;
  void RestoreScroll(const TMultiListPlace& place);

  // Layout and scrolling (content coordinates; the viewport shows [ScrollY, ScrollY + H)).
  // ArangeItems lays out again from the first row that changed (inserted, deleted, moved,
  // or handed out by Row() since): the rows below only move by the difference.
  void ArangeItems();
  double RowTop(int index) const { return FTops[index]; }
  double ContentHeight() const { return FContentHeight; }
  double ScrollY() const { return FScrollY; }
  void SetScrollY(double y);
  double ViewportHeight() const { return FViewportHeight; }
  void SetViewportHeight(double h);
  // Sideways: the columns end at ContentWidth (caption-row coordinates, StartX included);
  // the view shows [ScrollX, ScrollX + ViewportWidth) of them, so a list narrower than its
  // columns is scrolled to reach the last ones. The widths change outside the model: a
  // SetScrollX(ScrollX()) after a change of columns keeps the offset in range.
  double ContentWidth() const { return FColumns.ColumnX(FColumns.Count()); }
  double ScrollX() const { return FScrollX; }
  void SetScrollX(double x);
  double ViewportWidth() const { return FViewportWidth; }
  void SetViewportWidth(double w);
  // The row whose area holds the content point y, -1 for none (hidden rows hold none).
  int RowAt(double y) const;
  // The rows in sight: [first, last], first > last when none.
  std::pair<int, int> RowsInView() const;
  void FocusedItemInView();
  void ScrollPageDown();
  void ScrollPageUp();

  void HandleKey(uint16_t& Key, TMultiShiftState Shift, const TMultiKeyContext& context,
                 const TMultiKeyEvents& events);

  // The row under the mouse; forgotten when it is deleted.
  int HoverItem() const { return FHover; }
  void SetHoverItem(int index) { FHover = index; }
  // The delete button's row (-1: none); rowX, rowY in row coordinates, rowWidth the row's.
  bool DeleteService = false;
  float DeleteY = 0;
  int DeleteItem() const { return FDeleteRow; }
  void SetDeleteItem(int index) { FDeleteRow = index; }
  void DeleteHoverMove(int index, float rowX, float rowY, float rowWidth);

  // Sorts the rows by the cell texts of the sort column, in the sort direction, with the
  // German collation ignoring case; stable. Focus, hover and selection stay with their rows.
  void SortBySortColumn();
  // Puts the rows in an order made elsewhere: order[i] is the position of the row that
  // comes to position i (every position once). The rows keep their IDs, cells, colours,
  // heights and selection; the focused, hovered and delete-button rows follow theirs, and
  // the index by ID stays. False, with nothing changed, for an order of another length.
  bool ReorderRows(const std::vector<uint32_t>& order);
  // A row's Tag2 set without handing the row out (it plays no part in the layout).
  void SetRowTag2(int index, int32_t value) { FRows[index]->Tag2 = value; }

 private:
  void ScrollPage(int direction);
  void AfterRowRemoved(int index);
  void AfterRowInserted(int index);
  void ApplyRestingFill(TMultiRow& row) const;
  int RowTopAtOrAfter(double y) const;
  int LinearIndexOfID(std::string_view id) const;
  void NumberRows() const;
  void DropIndex() const;
  void BuildIndex() const;
  bool IndexUsable() const;
  int IndexedPosition(std::string_view id) const;
  void IndexAdd(TMultiRow* row) const;
  void IndexRemove(const TMultiRow* row) const;
  int PositionOf(const TMultiRow* row) const;
  void Touch(TMultiRow& row, int index);
  int ReadHeights();
  // Rows: taken from the chunks or from the free ones, given back.
  TMultiRow* TakeRow();
  void GiveRow(TMultiRow* row) const;
  void ReleaseAllRows() const;
  TMultiRow* RowForFill(std::string_view id, bool& reused);
  void Settle() const;
  void FindAll(const std::vector<std::string_view>& ids, const std::vector<int>& hints,
               std::vector<int>& found) const;

  TMultiColumns FColumns;
  TMultiRows FRows;
  // The layout by position: each row's laid height (1 for a hidden row) and the tops, one
  // more than the rows (the last is the content height). FLayoutFrom: the tops are right
  // up to this position. FReadFrom: rows from here on were appended and have their heights
  // read at the next layout; FTouchedRows: other rows handed out since.
  std::vector<float> FLaid;
  std::vector<double> FTops{0.0};
  int FLayoutFrom = 0;
  int FReadFrom = 0;
  mutable std::vector<TMultiRow*> FTouchedRows;
  int FFocused = -1;
  int FHover = -1;
  int FDeleteRow = -1;
  double FScrollY = 0;
  double FViewportHeight = 0;
  double FContentHeight = 0;
  double FScrollX = 0;
  double FViewportWidth = 0;
  // The rows' chunks: every row of chunks [0, FChunkAt) and of FChunks[FChunkAt] before
  // FChunkUsed has been handed out since the last bulk release; FFree holds those given back
  // one by one since. Rows allocated alone (FOwnBlock) are listed in FOwnRows.
  mutable std::vector<std::unique_ptr<TMultiRow[]>> FChunks;
  mutable size_t FChunkAt = 0;
  mutable size_t FChunkUsed = 0;
  mutable std::vector<TMultiRow*> FFree;
  mutable std::vector<TMultiRow*> FOwnRows;
  // A refill after Clear: the rows before it in their order, the next one a new row may
  // take again, the ones passed over, and how many new rows came that matched none.
  mutable uint32_t FFillNumber = 1;
  mutable std::vector<TMultiRow*> FOld;
  mutable size_t FOldNext = 0;
  mutable std::vector<TMultiRow*> FOldSkipped;
  mutable int FOldReused = 0;
  mutable int FOldMisses = 0;
  // The index by ID: open addressing over the rows by the hash of the upper-cased ID; empty
  // while not built. FIndexScan: the last build met an ID twice, the list is walked until it
  // loses a row or is cleared.
  mutable std::vector<TMultiRow*> FIndex;
  mutable bool FIndexScan = false;
  mutable uint64_t FIndexEdits = 0;  // TMultiRow::FIDEdits as the index knows the IDs
  mutable int FShifts = 0;           // inserts, deletes and moves since NumberRows
  mutable uint64_t FIndexBuilds = 0;
};

// Half to the even neighbour, as the list's paging counts rows.
int RoundHalfEven(double value);
