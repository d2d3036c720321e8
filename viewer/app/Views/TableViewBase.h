#pragma once
// What every table view shares: a search box over a tool bar, a multi-column list of the
// rows that pass the view's filters (FilterRecords) sorted by the chosen column, the row
// events, the context menu, the delete question and the print call.
//
// The list's rows carry only their table row's ID: painting and every action look the row
// up by ID in its table at the moment they run (the tables' indexed lookups), and skip a
// row that a whole-table push has removed meanwhile. FilterRecords' row pointers are used
// only inside one rebuild-and-sort pass.

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FilterRecordsUtils.h"
#include "InfoPanelsUtils.h"
#include "MyEventHandlerUtils.h"
#include "ToolBarUtils.h"
#include "ViewBase.h"

class TEditEx;
class TEventHubSignals;
class TPopupHelper;
class TRectangleControl;
class TInfoItem;

// A column's alignment as the painters draw its cells: horizontal by the column, centred
// vertically.
Qt::Alignment CellAlignmentOf(TTextAlign align);

// The question's button colour of every destructive action.
inline constexpr TAlphaColor QuestionButtonColor = 0xFF1F497D;

// Puts back what the user had in a list refilled from its rows: the selection and focus by
// ID and the first row in sight. Only a list that had no rows gets its first row selected; a
// list the user left without a selection (a command's rows gone, a click beside the rows)
// keeps none and stays where it was scrolled.
void RestoreUserPlace(TMultiList& list, const TMultiListPlace& place, bool hadRows);
// The row a command of one row acts on: the one the view holds while the list shows it
// selected, else the selected row the list has focused, else the only selected row; empty
// when none of these, so that buttons and the drawn selection always agree.
std::string ActiveRowOf(const TMultiListModel& model, const std::string& held);

class TTableViewBase : public TViewBase {
  Q_OBJECT

 public:
  struct TColumnDef {
    const char* Caption;  // translated for display
    const char* PropertyName;
    float Width;
    TTextAlign Align;
    bool AutoSize;
  };
  // One context-menu entry; the caption is also its menu ID, "-" a separator.
  struct TMenuEntry {
    std::string Caption;
    QString Icon;  // file name in the icon folder, empty for none
    bool Enabled = true;
    bool operator==(const TMenuEntry&) const = default;
  };

  ~TTableViewBase() override;

  // Rebuilds FilterRecords from the table and the list from them.
  void Rebuild();
  // Sorts FilterRecords by the sort column and lays the list rows out from them. A list of
  // SortOffThreadFrom rows or more is sorted on a worker: its keys are read in slices on
  // this thread, sorted there, and the order is taken back here, the rows that changed
  // meanwhile placed by ID; the list shows its old order until then. rowsCurrent: the
  // entries' row pointers hold (right after a rebuild), else the rows are found again.
  // changed: rows changed since the entries were made, placed by their content after.
  void FillRows(bool rowsCurrent = true, std::vector<std::string> changed = {});
  // True while a refill or a sort is under way: its rows collected, their keys read, sorted
  // on the worker or laid out in slices. The list shows its old rows (or the first of the
  // new ones) meanwhile; what pushes change then is placed when it ends.
  bool SortPending() const { return sortJob_ != nullptr || collecting_ || layingOut_; }
  // From this many rows the table is collected, the keys read and the rows laid out in
  // slices, the sort made on the worker.
  static inline int SortOffThreadFrom = 50000;
  // How long one slice holds the event loop at most (about), and the rows it handles
  // between looks at the clock.
  static inline int SliceMilliseconds = 20;
  static inline int SliceRows = 2048;
  // Told how far a refill or sort is (0 to 100), and -1 when it ended or was dropped.
  std::function<void(int percent)> SortProgress;
  void HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) override;
  void OnResize() override;
  void RepaintList() override;
  // Follows the hub's row changes and repaints (optional; the main form may drive them).
  void Follow(TEventHubSignals* hubSignals);
  // One row of a table changed, came or went: when it is this view's table, that row alone
  // is tested against the view's filters again and its entry and list row are inserted at
  // their sorted place, moved, renewed or removed, with the selection and the focus of the
  // other rows kept; the list ends as a rebuild would order it. An empty ID (the whole
  // table replaced) rebuilds the list, keeping the user's place. Rows of other tables only
  // repaint (their names show in this view's cells). Within a row batch (RowChangeBatch.h)
  // the list is laid out once, at the batch's end.
  bool ApplyRowChange(TTableKind table, std::string_view id, TRowChange change) override;
  // Kept across switches: put aside, the view follows the single row changes still and
  // leaves a rebuild of the whole list until it is shown again; shown again, it starts as
  // a view built anew: empty search box, sorted by its first column, newest first, its
  // first row focused and in sight.
  void PutAside() override;
  void ShowAgain() override;
  bool IsAside() const { return aside_; }

  // The context menu's entries for a right click on that row, and what a click does.
  virtual std::vector<TMenuEntry> MenuEntries(const std::string& rowID) = 0;
  virtual void MenuClick(const std::string& menuID, const std::string& rowID) = 0;
  // Opens the context menu for that row at a point of the view.
  void ActivatePopupForm(const std::string& rowID, QPointF at);

  // The IDs of the selected list rows, in list order.
  std::vector<std::string> SelectedIDs() const;
  // The rows the open context menu acts on: the selection when it was opened.
  const std::vector<std::string>& MenuRows() const { return menuRows_; }
  // Selects exactly that row (when shown) and focuses it.
  void SelectOnly(std::string_view rowID);
  // A click on a caption: sort by it, or reverse the order when it is the sort column.
  void SortByColumn(int column);
  // The text of the search box; setting it refreshes after the view's delay.
  std::string SearchText() const;
  void SetSearchText(const std::string& text);

  TFilterRecords FilterRecords;
  QPointer<TMultiList> MultiList;
  QPointer<TEditEx> EditSuchen;
  std::unique_ptr<TToolBarEx> ToolBarEx;
  std::unique_ptr<TPopupHelper> PopupHelper;
  QTimer* TimerUpdateView = nullptr;
  QTimer* TimerArangeItems = nullptr;

 protected:
  explicit TTableViewBase(QWidget* parent);
  // Builds the search box, the list with its columns, captions and menu; the views call it
  // from their constructors, then add their tool buttons and refresh. A view with a search
  // box of its own builds it with searchBox; its changes must restart TimerUpdateView.
  using TSearchBoxBuilder = std::function<TEditEx*()>;
  void CreateList(const std::vector<TColumnDef>& columns, float startX, float rowHeight,
                  int updateIntervalMs, float deleteIconY, bool captionHints,
                  const TSearchBoxBuilder& searchBox = {});
  void resizeEvent(QResizeEvent* e) override;

  // The view's own parts.
  virtual TTableKind ShownTable() const = 0;
  virtual void CollectRows(const TSearchRule& rule) = 0;
  // Whether one row passes the view's filters, as CollectRows tests each row.
  virtual bool Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) = 0;
  // True when the line between two neighbouring rows is the dashed one of a new group.
  virtual bool SeparatesRows(const TVisibleCollectionItem& upper,
                             const TVisibleCollectionItem& lower) const {
    return false;
  }
  // Whether SeparatesRows draws lines under the current sort, and the group of a row that
  // it compares (two neighbours of different groups are separated): a large sort finds its
  // lines from the groups off this thread.
  virtual bool GroupsRows() const { return false; }
  virtual int64_t GroupOf(const TVisibleCollectionItem& item) const { return 0; }
  virtual TVisibleCollectionItem* RowOfID(std::string_view id) const = 0;
  // The row with that ID, looked for first at the place its entry noted in the table
  // (TFilterRecord::Place); RowOfID where the view's table has no places.
  virtual TVisibleCollectionItem* RowAtPlace(std::string_view id, uint32_t place) const {
    return RowOfID(id);
  }
  // A view whose table is large collects its rows in slices: the table's rows from place
  // `from` on, until `until` (a steady-clock time) or the end, are tested and appended with
  // their places; the next place to test comes back. The row at place-1 is IDAtPlace's.
  virtual bool CollectsInSlices() const { return false; }
  // The clock slices are timed by (steady, nanoseconds).
  static int64_t SliceClockNs();
  virtual size_t CollectSome(const TSearchRule& rule, size_t from, int64_t untilNs) { return from; }
  virtual size_t TableCount() const { return 0; }
  virtual std::string TableIDAt(size_t place) const { return {}; }
  virtual int TablePlaceOfID(std::string_view id) const { return -1; }
  // What a row is laid out with, beside its ID: its height and colour. A view whose
  // DecorateRow gives a row just this says so (DecoratesByLook), and its large lists then
  // take their looks read with the sort keys, not from the rows again.
  struct TRowLook {
    float Height = 0;
    int32_t UserColor = 0;
  };
  virtual bool DecoratesByLook() const { return false; }
  virtual TRowLook LookOf(const TVisibleCollectionItem& item) const { return {RowHeight, 0}; }
  // Gives a list row its look (DecorateRow of a view that decorates by look).
  void ApplyLook(int index, TMultiRow& row, TRowLook look);
  virtual void PaintRow(QPainter& p, const QRectF& rect, const TMultiRow& row,
                        const TVisibleCollectionItem& item) = 0;
  virtual void EnableToolButtons() = 0;
  virtual void ToolClick(TButtonControl* button) = 0;
  // Called for each row as it is laid out or inserted: the row's own colours, and its height
  // when it differs from the view's row height.
  virtual void DecorateRow(int index, TMultiRow& row, const TVisibleCollectionItem& item) {}
  virtual void ShowItem(std::string_view rowID) {}
  // A mouse move over a list row (row coordinates); the list has moved its delete icon.
  virtual void RowMouseMoved(std::string_view rowID, QPointF local) {}

 public:
  // The inline icon of a row was clicked (its row is then the only one selected).
  virtual void InlineIconClick(const std::string& rowID) = 0;
  // Asks, then deletes the rows selected now (tool button, Delete key).
  void DeleteAllSelectedItems() { DeleteRowsAsked(SelectedIDs()); }
  // Asks about exactly these rows, then deletes those still in the table.
  virtual void DeleteRowsAsked(const std::vector<std::string>& ids) = 0;
  // The PDF report of the rows shown (found again by ID first).
  void Drucken() override;

 protected:
  // Lays the list rows out from FilterRecords again without sorting, after the rows that
  // are gone from the table were dropped (a delete in the view).
  void DropGoneRows();
  virtual void PrintRows(const std::string& searchText) = 0;
  // A click or a keyboard focus change on a row (empty: none).
  virtual void RowClicked(std::string_view rowID);
  // The list is refilled after a sort by column (the transactions view) or refreshed.
  virtual bool FillOnlyAfterSort() const { return false; }
  // Shown again after a switch: true when the view's own filters (besides the search box)
  // would keep other rows than at the last rebuild.
  virtual bool FiltersChangedAside() { return false; }

  // "<n> <noun> wirklich löschen?" through the prompt; true for "Ja".
  bool AskDelete(int count, const char* singular, const char* plural);
  bool Ask(const std::string& text);
  // Every popup of the kit closed, and the keys back with the list.
  void ClickHousekeeping();

  float RowHeight = 30;

 private:
  // Lays the list rows out from FilterRecords. inSlices: a large list made anew is laid out
  // in slices (LayOutSome); sorted: the sort its entries come from as prepared, whose looks
  // and group lines then serve.
  void LayOutRows(const TSortSnapshot* sorted = nullptr, bool inSlices = false);
  void LayOutSome(uint64_t job);
  void LayOutDone();
  void CollectSlice(uint64_t job);
  void CollectDone();
  // Ends whatever refill or sort is under way (its row changes are dropped with it).
  void CancelWork();
  // A refill or sort ended: the progress bar goes, and a view shown again meanwhile starts
  // as one built anew.
  void WorkDone();
  // What a view built anew shows: its first row focused and selected, at the top.
  void StartFresh();
  void Progress(int percent) {
    if (SortProgress) SortProgress(percent);
  }
  // The group line below the list row at index, from its row and the next one.
  void SetSeparatorBelow(int index);
  // The row's colours and height from its table row again, as a fresh row would get them;
  // true when its height changed.
  bool RedecorateRow(int index, const TVisibleCollectionItem& item);
  void PaintCells(QPainter& p, const QRectF& rect, const TMultiRow& row);
  // A row change is done; what it leaves for the whole list (laid out again when rows came,
  // went or moved, the first row in sight put back, the tool buttons) is done once, at the
  // end of the open row batch.
  void RowChangeDone(bool rowsMoved);
  // Does what the row changes so far left for the whole list; nothing when none wait.
  void SettleRowChanges();
  // The scroll position that puts the row of place.Top back where it was in sight.
  TMultiListPlace ScrollOfFirstInSight(const TMultiListPlace& place) const;
  QPointer<TRectangleControl> popupAnchor_;
  void StartSort(const std::string& field, bool ascending);
  void ReadSortKeys(uint64_t job);
  void SortDone(uint64_t job);
  // The sorted order taken back without a pass over the rows here: the entries and their
  // index made on the worker swapped in, the list's rows reordered (each keeps its colours,
  // height and selection), the group lines moved, the first row in sight put back. False
  // when the list changed since the sort began: the order is then taken back by ID.
  bool SwapInSortedOrder(TSortSnapshot& sorted);
  TFilterRecords::TRowLookup RowLookup() const {
    return [this](std::string_view id) { return RowOfID(id); };
  }
  TFilterRecords::TRowAt RowAt() const {
    return [this](std::string_view id, uint32_t place) { return RowAtPlace(id, place); };
  }
  // The sort under way: its keys, the rows that changed since it began (by ID), and
  // whether the table's rows may have been replaced since (their pointers then stale).
  std::shared_ptr<TSortSnapshot> sortJob_;
  uint64_t sortJobs_ = 0;
  std::vector<std::string> changedDuringSort_;
  bool rowsReplacedDuringSort_ = false;
  // The collect in slices under way: its rule, the next place, the ID of the row before.
  bool collecting_ = false;
  std::unique_ptr<TSearchRule> collectRule_;
  size_t collectAt_ = 0;
  std::string collectLastID_;
  // The layout in slices under way: the looks and group lines of the sort it comes from,
  // the next entry, what the user had, and the rows pushes changed meanwhile.
  bool layingOut_ = false;
  std::vector<uint64_t> layoutLooks_;
  std::vector<int> layoutSeparators_;
  int layoutNext_ = 0;
  int64_t layoutGroup_ = 0;  // the group of the row laid out last
  TMultiListPlace layoutPlace_;
  bool layoutHadRows_ = false;
  std::vector<std::string> changedDuringLayout_;
  // Shown again while a refill was under way: it ends as a view built anew.
  bool startFresh_ = false;
  // A report asked for while the table was walked: made when the refill ends.
  bool printWhenDone_ = false;
  // The list as laid out now has group lines (GroupsRows held when it was laid out).
  bool laidGrouped_ = false;
  bool aside_ = false;
  // A rebuild was asked for while put aside.
  bool stale_ = false;
  bool rowChangesWaiting_ = false;
  bool rowsMoved_ = false;
  // The first row in sight before the first of the waiting row changes.
  TMultiListPlace inSightBeforeRowChanges_;
  std::vector<std::string> menuRows_;
};
