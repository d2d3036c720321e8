#include "TableViewBase.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "ApplicationUtils.h"
#include "BaseControls.h"
#include "ColorConversion.h"
#include "EventHubSignals.h"
#include "HCControlsUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "PromptUtils.h"
#include "RowChangeBatch.h"
#include "StringsAndCharsUtils.h"
#include "Threads.h"
#include "YesNoFrm.h"

namespace {

constexpr TAlphaColor FrameFill = 0xFFF3F3F3;
constexpr int ListLeft = 100, ListTop = 70, ListRight = 100, ListBottom = 50;

TMultiShiftState ShiftStateOf(Qt::KeyboardModifiers m) {
  TMultiShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= MultiShift;
  if (m & Qt::ControlModifier) s |= MultiCtrl;
  if (m & Qt::AltModifier) s |= MultiAlt;
  return s;
}

}  // namespace

Qt::Alignment CellAlignmentOf(TTextAlign align) {
  const Qt::Alignment h = align == TTextAlign::Trailing ? Qt::AlignRight
                          : align == TTextAlign::Center ? Qt::AlignHCenter
                                                        : Qt::AlignLeft;
  return h | Qt::AlignVCenter;
}

TTableViewBase::TTableViewBase(QWidget* parent) : TViewBase(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(FrameFill));
  setPalette(palette);
  TimerUpdateView = new QTimer(this);
  TimerUpdateView->setSingleShot(true);
  connect(TimerUpdateView, &QTimer::timeout, this, [this] { Rebuild(); });
  TimerArangeItems = new QTimer(this);
  TimerArangeItems->setSingleShot(true);
  TimerArangeItems->setInterval(500);
  connect(TimerArangeItems, &QTimer::timeout, this, [this] {
    if (MultiList) MultiList->ArangeItems();
  });
}

TTableViewBase::~TTableViewBase() {
  // The menu's window may outlive the view for a moment; it must not call back.
  if (PopupHelper) PopupHelper->OnPopupHelperOnClick = nullptr;
}

void TTableViewBase::CreateList(const std::vector<TColumnDef>& columns, float startX,
                                float rowHeight, int updateIntervalMs, float deleteIconY,
                                bool captionHints, const TSearchBoxBuilder& searchBox) {
  RowHeight = rowHeight;
  TimerUpdateView->setInterval(updateIntervalMs);
  EditSuchen = searchBox ? searchBox()
                         : CreateSearchEdit(
                               this, this, 0xFF808080, 100, 6, 180,
                               [this](QObject*) { TimerUpdateView->start(); },
                               [this](QObject*) {
                                 if (EditSuchen) EditSuchen->setText({});
                                 TimerUpdateView->start();
                               },
                               true);

  MultiList = new TMultiList(window(), this, 0, 150, 1200, 500, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0);
  TMultiColumns& set = MultiList->MultiColumns();
  set.StartX = startX;
  for (const TColumnDef& c : columns) {
    const std::string caption = TranslateText(c.Caption);
    TMultiColumn* column = set.AddObject(caption, captionHints ? caption : std::string(),
                                         c.PropertyName, c.Align, c.Width, c.AutoSize, true);
    // The column that sizes itself holds the participants' addresses: on a narrow window it
    // keeps its designed width and the last columns leave the window instead.
    if (c.AutoSize) column->MinimumWidth = c.Width;
  }
  set.SortColumn = 0;
  set.SortDirection = SortDirectionDescending;
  MultiList->CreateCaptions(0xFF000000, 0xFF1F497D, 16,
                            [this](int column) { SortByColumn(column); });
  MultiList->OnPaintCells = [this](QPainter& p, const QRectF& r, const TMultiRow& row) {
    PaintCells(p, r, row);
  };
  MultiList->OnRowClick = [this](std::string_view id) { RowClicked(id); };
  MultiList->OnRowDblClick = [this](std::string_view id) {
    CloseAllPopups(this);
    ShowItem(id);
  };
  MultiList->OnRowMouseDown = [this](std::string_view id, Qt::MouseButton button,
                                     Qt::KeyboardModifiers, QPointF local) {
    CloseAllPopups(this);
    if (button != Qt::RightButton || !MultiList) return;
    const std::string rowID(id);
    if (MultiList->SelectedCount() <= 1) SelectOnly(rowID);
    const int index = MultiList->Model().IndexOfID(rowID);
    const QPointF at =
        MultiList->viewport()->mapTo(this, MultiList->RowRect(index).topLeft() + local);
    ActivatePopupForm(rowID, at);
  };
  MultiList->OnRowMouseMove = [this](std::string_view id, Qt::KeyboardModifiers, QPointF local) {
    RowMouseMoved(id, local);
  };
  MultiList->KeyEvents.DeleteAllSelectedOrders = [this] { DeleteAllSelectedItems(); };
  MultiList->KeyEvents.ChangedFocusedItem = [this](std::string_view id) { RowClicked(id); };
  MultiList->KeyEvents.ShowObject = [this](std::string_view id) { ShowItem(id); };
  MultiList->InitialisizeDeleteService(deleteIconY, [this](std::string_view id) {
    const std::string rowID(id);
    SelectOnly(rowID);
    if (MultiList) MultiList->NilDeleteImageParent();
    InlineIconClick(rowID);
  });

  PopupHelper = std::make_unique<TPopupHelper>(this, MultiList, 210, nullptr,
                                               [this](TPopupHelper*, TInfoItem* entry) {
                                                 if (entry)
                                                   MenuClick(entry->TagString2, entry->TagString);
                                               });
  PopupHelper->OnEnterSubMenu = [](TPopupHelper*, TPopupHelper*, TInfoItem*) {};
  PopupHelper->RowExists = [this](const std::string& id) { return RowOfID(id) != nullptr; };
  popupAnchor_ = new TRectangleControl(this);
  popupAnchor_->setGeometry(0, 0, 0, 0);
  ToolBarEx = std::make_unique<TToolBarEx>(this, this, [this](TButtonControl* b) {
    CloseAllPopups(this);
    ToolClick(b);
  });
  OnResize();
}

void TTableViewBase::Follow(TEventHubSignals* hubSignals) {
  if (!hubSignals) return;
  connect(hubSignals, &TEventHubSignals::rowsChanged, this, [this] { Rebuild(); });
  connect(hubSignals, &TEventHubSignals::rowChanged, this,
          [this](TTableKind table, const std::string& id, TRowChange change) {
            ApplyRowChange(table, id, change);
          });
  connect(hubSignals, &TEventHubSignals::tablesReplaced, this, [this] { Rebuild(); });
  connect(hubSignals, &TEventHubSignals::repaintRequested, this, [this] { RepaintList(); });
}

void RestoreUserPlace(TMultiList& list, const TMultiListPlace& place, bool hadRows) {
  if (place.Selected.empty() && hadRows)
    list.RestoreScroll(place);
  else
    list.RestorePlace(place);
}

std::string ActiveRowOf(const TMultiListModel& model, const std::string& held) {
  auto selected = [&model](int index) {
    return index >= 0 && index < model.Count() && model.Row(index).Selected;
  };
  if (!held.empty() && selected(model.IndexOfID(held))) return held;
  if (selected(model.FocusedItem())) return std::string(model.Row(model.FocusedItem()).ID());
  if (model.SelectedCount() == 1)
    for (int i = 0; i < model.Count(); ++i)
      if (model.Row(i).Selected) return std::string(model.Row(i).ID());
  return {};
}

int64_t TTableViewBase::SliceClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TTableViewBase::Rebuild() {
  if (ApplicationWantsShutDown() || !MultiList) return;
  TimerUpdateView->stop();
  if (aside_) {
    stale_ = true;
    return;
  }
  CancelWork();
  FilterRecords.Clear();
  if (CollectsInSlices() && TableCount() >= static_cast<size_t>(SortOffThreadFrom)) {
    // The list shows its old rows until the new ones are collected, sorted and laid out.
    collecting_ = true;
    collectRule_ = std::make_unique<TSearchRule>(SearchText());
    collectAt_ = 0;
    collectLastID_.clear();
    CollectSlice(sortJobs_);
    return;
  }
  const TSearchRule rule(SearchText());
  CollectRows(rule);
  FillRows();
}

void TTableViewBase::CollectSlice(uint64_t job) {
  if (job != sortJobs_ || !collecting_ || !MultiList) return;
  // A row taken out of the table before the place reached moves the others up: the collect
  // goes on after the row it collected last, wherever that stands now (from the start when
  // it is gone; the entries made so far go with it).
  if (collectAt_ > 0 && TableIDAt(collectAt_ - 1) != collectLastID_) {
    const int now = TablePlaceOfID(collectLastID_);
    if (now < 0) {
      FilterRecords.Clear();
      collectAt_ = 0;
    } else {
      collectAt_ = static_cast<size_t>(now) + 1;
    }
  }
  collectAt_ =
      CollectSome(*collectRule_, collectAt_, SliceClockNs() + SliceMilliseconds * 1000000ll);
  collectLastID_ = collectAt_ > 0 ? TableIDAt(collectAt_ - 1) : std::string();
  const size_t count = TableCount();
  Progress(static_cast<int>(20 * std::min(collectAt_, count) / std::max<size_t>(1, count)));
  if (collectAt_ < count) {
    QTimer::singleShot(0, this, [this, job] { CollectSlice(job); });
    return;
  }
  CollectDone();
}

void TTableViewBase::CollectDone() {
  collecting_ = false;
  collectRule_.reset();
  // Rows changed while the table was walked are placed by their content now.
  std::vector<std::string> changed = std::exchange(changedDuringSort_, {});
  const bool stale = std::exchange(rowsReplacedDuringSort_, false) || !changed.empty();
  FillRows(!stale, std::move(changed));
  if (!SortPending()) WorkDone();
}

void TTableViewBase::WorkDone() {
  Progress(-1);
  if (std::exchange(startFresh_, false)) StartFresh();
  if (std::exchange(printWhenDone_, false)) Drucken();
}

void TTableViewBase::FillRows(bool rowsCurrent, std::vector<std::string> changed) {
  CancelWork();
  if (!MultiList) return;
  TMultiColumns& columns = MultiList->MultiColumns();
  const TMultiColumn* sortColumn = columns.Items(columns.SortColumn);
  const bool ascending = columns.SortDirection == SortDirectionAscending;
  if (sortColumn && FilterRecords.Count() >= SortOffThreadFrom) {
    StartSort(sortColumn->PropertyName(), ascending);
    if (sortJob_) {
      changedDuringSort_ = std::move(changed);
      return;
    }
  }
  if (!rowsCurrent) FilterRecords.ResolveRowsAt(RowAt());
  if (sortColumn) FilterRecords.Sort(sortColumn->PropertyName(), ascending);
  MultiList->UpdateSortImages();
  LayOutRows();
  for (const std::string& id : changed) ApplyRowChange(ShownTable(), id, TRowChange::Changed);
}

void TTableViewBase::CancelWork() {
  ++sortJobs_;
  if (SortPending()) Progress(-1);
  sortJob_.reset();
  collecting_ = false;
  collectRule_.reset();
  layingOut_ = false;
  layoutLooks_.clear();
  layoutSeparators_.clear();
  changedDuringSort_.clear();
  changedDuringLayout_.clear();
  rowsReplacedDuringSort_ = false;
}

void TTableViewBase::StartSort(const std::string& field, bool ascending) {
  auto snapshot =
      std::make_shared<TSortSnapshot>(FilterRecords.TakeSnapshot(field, ascending, RowLookup()));
  if (!snapshot->Sorts()) return;
  snapshot->SetGrouping(laidGrouped_, GroupsRows(),
                        [this](const TVisibleCollectionItem& row) { return GroupOf(row); });
  // The looks serve a list made anew (a refilter); a list that is only reordered keeps its
  // rows' own.
  if (DecoratesByLook() && MultiList->Model().Count() != FilterRecords.Count())
    snapshot->SetLooks([this](const TVisibleCollectionItem& row) {
      const TRowLook look = LookOf(row);
      uint32_t height;
      std::memcpy(&height, &look.Height, sizeof height);
      return uint64_t{height} << 32 | static_cast<uint32_t>(look.UserColor);
    });
  sortJob_ = std::move(snapshot);
  ReadSortKeys(sortJobs_);
}

void TTableViewBase::ReadSortKeys(uint64_t job) {
  if (job != sortJobs_ || !sortJob_) return;
  // Each row is found at the place its entry noted, checked by its ID (a row pointer kept
  // from before may be stale after a push), a few thousand rows between looks at the clock.
  const int64_t until = SliceClockNs() + SliceMilliseconds * 1000000ll;
  const TFilterRecords::TRowAt rowAt = RowAt();
  bool done = false;
  do {
    done = sortJob_->ReadKeysAt(rowAt, static_cast<size_t>(std::max(1, SliceRows)));
  } while (!done && SliceClockNs() < until);
  Progress(
      static_cast<int>(20 + 40 * sortJob_->KeysRead() / std::max<size_t>(1, sortJob_->Count())));
  if (!done) {
    QTimer::singleShot(0, this, [this, job] { ReadSortKeys(job); });
    return;
  }
  SortOnWorker(sortJob_, [view = QPointer<TTableViewBase>(this), job] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app,
          [view, job] {
            if (view) view->SortDone(job);
          },
          Qt::QueuedConnection);
  });
}

void TTableViewBase::SortDone(uint64_t job) {
  if (job != sortJobs_ || !sortJob_ || !MultiList) return;
  std::shared_ptr<TSortSnapshot> sorted = std::move(sortJob_);
  const std::vector<std::string> changed = std::exchange(changedDuringSort_, {});
  const bool replaced = std::exchange(rowsReplacedDuringSort_, false);
  // The snapshot, and the old entries with their index once swapped into it, are freed on
  // the worker.
  struct TFreeOnWorker {
    std::shared_ptr<TSortSnapshot>& Snapshot;
    ~TFreeOnWorker() { FreeOnWorker(std::move(Snapshot)); }
  } freeOnWorker{sorted};
  const bool unchanged = !replaced && changed.empty() && sorted->AllRowsFound();
  if (unchanged && SwapInSortedOrder(*sorted)) {
    MultiList->UpdateSortImages();
    WorkDone();
    return;
  }
  // The list's rows differ from the entries (a refilter): the entries in their new order
  // come from the worker still, the rows are laid out from them.
  const bool prepared = unchanged && FilterRecords.TakePreparedOrder(*sorted);
  if (!prepared) {
    const TSearchRule rule(SearchText());
    FilterRecords.TakeOrder(
        *sorted, changed, RowLookup(),
        [this, &rule](const TVisibleCollectionItem& row) { return Keeps(rule, row); });
    FilterRecords.ResolveRowsAt(RowAt());
  }
  MultiList->UpdateSortImages();
  LayOutRows(prepared ? sorted.get() : nullptr, true);
  if (!layingOut_) WorkDone();
}

bool TTableViewBase::SwapInSortedOrder(TSortSnapshot& sorted) {
  TMultiListModel& model = MultiList->Model();
  if (model.Count() != FilterRecords.Count() ||
      sorted.Order().size() != static_cast<size_t>(model.Count()))
    return false;
  SettleRowChanges();
  const TMultiListPlace place = model.SaveScroll();
  if (!FilterRecords.TakePreparedOrder(sorted)) return false;
  MultiList->NilDeleteImageParent();
  for (const int p : sorted.SeparatorsBefore()) model.SetRowTag2(p, 0);
  model.ReorderRows(sorted.Order());
  for (const int p : sorted.SeparatorsAfter()) model.SetRowTag2(p, 1);
  laidGrouped_ = sorted.GroupedAfter();
  MultiList->ArangeItems();
  if (!place.Top.empty()) MultiList->RestoreScroll(ScrollOfFirstInSight(place));
  EnableToolButtons();
  return true;
}

void TTableViewBase::DropGoneRows() {
  if (collecting_ || sortJob_) {
    // The collect or the sort under way finds its rows again before it ends and leaves out
    // those gone; the list shows them empty until then.
    rowsReplacedDuringSort_ = true;
    RepaintList();
    return;
  }
  // A layout in slices is given up: the rows left are laid out at once.
  std::vector<std::string> changed = std::exchange(changedDuringLayout_, {});
  layingOut_ = false;
  FilterRecords.ResolveRowsAt(RowAt());
  LayOutRows();
  for (const std::string& id : changed) ApplyRowChange(ShownTable(), id, TRowChange::Changed);
}

void TTableViewBase::Drucken() {
  // While the table is walked the entries are not all there yet: the report is made of the
  // rows the refill ends with.
  if (collecting_) {
    printWhenDone_ = true;
    return;
  }
  FilterRecords.ResolveRows([this](std::string_view id) { return RowOfID(id); });
  PrintRows(SearchText());
}

void TTableViewBase::ApplyLook(int index, TMultiRow& row, TRowLook look) {
  row.Height = look.Height;
  if (look.UserColor != 0) {
    row.UserColor = look.UserColor;
    MultiList->Model().SetBackgroundColor(index, static_cast<TAlphaColor>(look.UserColor));
  }
}

// The user's selection, focus and scroll position stay with their rows (by ID) through
// every refill; only a list that had no rows gets its first row.
void TTableViewBase::LayOutRows(const TSortSnapshot* sorted, bool inSlices) {
  SettleRowChanges();
  TMultiListModel& model = MultiList->Model();
  const TMultiListPlace place = model.SavePlace();
  const bool hadRows = model.Count() > 0;
  MultiList->NilDeleteImageParent();
  // A list of as many rows as entries (a sort, a refill of the same rows) keeps its row
  // objects and takes the entries' IDs: no row is freed and made again.
  const bool inPlace = model.Count() == FilterRecords.Count() && model.Count() > 0;
  // A large list made anew after a sort: the rows are made in slices, the first slice now,
  // from the looks and group lines read with the keys (else from the rows, each found
  // again at its place).
  if (!inPlace && inSlices && DecoratesByLook() && FilterRecords.Count() >= SortOffThreadFrom) {
    MultiList->Clear();
    model.Reserve(RoomForPushes(FilterRecords.Count()));
    layingOut_ = true;
    const bool looked =
        sorted && sorted->Looks().size() == static_cast<size_t>(FilterRecords.Count());
    layoutLooks_ = looked ? sorted->Looks() : std::vector<uint64_t>();
    layoutSeparators_ = looked ? sorted->SeparatorsAfter() : std::vector<int>();
    laidGrouped_ = looked ? sorted->GroupedAfter() : GroupsRows();
    layoutGroup_ = TSortSnapshot::NoGroupYet;
    layoutNext_ = 0;
    layoutPlace_ = place;
    layoutHadRows_ = hadRows;
    changedDuringLayout_.clear();
    LayOutSome(sortJobs_);
    return;
  }
  if (inPlace) {
    model.SetFocusedItem(-1);
  } else {
    MultiList->Clear();
    model.Reserve(RoomForPushes(FilterRecords.Count()));
  }
  const TVisibleCollectionItem* previous = nullptr;
  int index = 0;
  for (const TFilterRecord& entry : FilterRecords) {
    const TVisibleCollectionItem* item = entry.VisibleCollectionItem();
    if (inPlace) {
      TMultiRow& row = model.Row(index);
      if (row.ID() != entry.ID()) row.SetID(entry.ID());
      row.Selected = false;
      row.Tag2 = 0;
      row.UserColor = 0;
      row.Fill = model.StartColor;
      row.Height = RowHeight;
      if (item) DecorateRow(index, row, *item);
    } else {
      TMultiRow& row = MultiList->AddItem(RowHeight, false, true, entry.ID());
      if (item) DecorateRow(index, row, *item);
    }
    if (item && previous && SeparatesRows(*previous, *item)) model.Row(index - 1).Tag2 = 1;
    previous = item;
    ++index;
  }
  MultiList->ArangeItems();
  laidGrouped_ = GroupsRows();
  FilterRecords.PrepareForRowChanges();
  // The first row in sight is found through the entries' index (built just now), not the
  // list's, which a refill leaves to be built at its first lookup.
  TMultiListPlace noTop = place;
  noTop.Top.clear();
  RestoreUserPlace(*MultiList, noTop, hadRows);
  if (!place.Top.empty()) MultiList->RestoreScroll(ScrollOfFirstInSight(place));
  EnableToolButtons();
}

void TTableViewBase::LayOutSome(uint64_t job) {
  if (job != sortJobs_ || !layingOut_ || !MultiList) return;
  TMultiListModel& model = MultiList->Model();
  const int count = FilterRecords.Count();
  const int64_t until = SliceClockNs() + SliceMilliseconds * 1000000ll;
  auto separator =
      std::lower_bound(layoutSeparators_.begin(), layoutSeparators_.end(), layoutNext_);
  while (layoutNext_ < count) {
    const int end = std::min(count, layoutNext_ + std::max(1, SliceRows));
    for (int i = layoutNext_; i < end; ++i) {
      const TFilterRecord& entry = FilterRecords.Items(i);
      TMultiRow& row = MultiList->AddItem(RowHeight, false, true, entry.ID());
      if (!layoutLooks_.empty()) {
        const uint64_t packed = layoutLooks_[static_cast<size_t>(i)];
        TRowLook look;
        const uint32_t height = static_cast<uint32_t>(packed >> 32);
        std::memcpy(&look.Height, &height, sizeof height);
        look.UserColor = static_cast<int32_t>(static_cast<uint32_t>(packed));
        if (look.Height > 0) ApplyLook(i, row, look);
        if (separator != layoutSeparators_.end() && *separator == i) {
          row.Tag2 = 1;
          ++separator;
        }
        continue;
      }
      // The rows may have changed since the last slice: each is found again at its place.
      const TVisibleCollectionItem* item = RowAtPlace(entry.ID(), entry.Place());
      if (!item) {
        layoutGroup_ = TSortSnapshot::NoGroupYet;
        continue;
      }
      DecorateRow(i, row, *item);
      if (laidGrouped_) {
        const int64_t group = GroupOf(*item);
        if (layoutGroup_ != TSortSnapshot::NoGroupYet && group != layoutGroup_)
          model.Row(i - 1).Tag2 = 1;
        layoutGroup_ = group;
      }
    }
    layoutNext_ = end;
    if (SliceClockNs() >= until) break;
  }
  // The rows made so far are shown, the first of them at once.
  MultiList->ArangeItems();
  if (layoutNext_ < count) {
    if (model.FocusedItem() < 0 && layoutPlace_.Selected.empty() && !layoutHadRows_)
      MultiList->SetFocusedItem(0);
    Progress(static_cast<int>(60 + 40 * static_cast<int64_t>(layoutNext_) / std::max(1, count)));
    QTimer::singleShot(0, this, [this, job] { LayOutSome(job); });
    return;
  }
  LayOutDone();
}

void TTableViewBase::LayOutDone() {
  layingOut_ = false;
  std::vector<uint64_t>().swap(layoutLooks_);
  std::vector<int>().swap(layoutSeparators_);
  TMultiListModel& model = MultiList->Model();
  FilterRecords.PrepareForRowChanges();
  // What the user had before, unless they chose rows while the list was being made.
  if (model.SelectedCount() == 0) {
    TMultiListPlace noTop = layoutPlace_;
    noTop.Top.clear();
    RestoreUserPlace(*MultiList, noTop, layoutHadRows_);
    if (!layoutPlace_.Top.empty()) MultiList->RestoreScroll(ScrollOfFirstInSight(layoutPlace_));
  }
  EnableToolButtons();
  // The rows pushes changed meanwhile, each placed as a push is.
  for (const std::string& id : std::exchange(changedDuringLayout_, {}))
    ApplyRowChange(ShownTable(), id, TRowChange::Changed);
  WorkDone();
}

void TTableViewBase::SetSeparatorBelow(int index) {
  TMultiListModel& model = MultiList->Model();
  if (index < 0 || index >= model.Count()) return;
  const TVisibleCollectionItem* upper = RowOfID(model.Row(index).ID());
  const TVisibleCollectionItem* lower =
      index + 1 < model.Count() ? RowOfID(model.Row(index + 1).ID()) : nullptr;
  model.Row(index).Tag2 = upper && lower && SeparatesRows(*upper, *lower) ? 1 : 0;
}

bool TTableViewBase::RedecorateRow(int index, const TVisibleCollectionItem& item) {
  TMultiListModel& model = MultiList->Model();
  TMultiRow& row = model.Row(index);
  const float height = row.Height;
  row.UserColor = 0;
  row.Fill = model.StartColor;
  row.Height = RowHeight;
  DecorateRow(index, row, item);
  if (row.Selected) row.Fill = model.SelectedColor;
  return row.Height != height;
}

// The table says what the row is now; the change only names it, so a delete of a row the
// table still holds, or a change of one it lost, ends as the table has it.
bool TTableViewBase::ApplyRowChange(TTableKind table, std::string_view id, TRowChange) {
  if (ApplicationWantsShutDown() || !MultiList) return true;
  if (table != ShownTable()) {
    RepaintList();
    return true;
  }
  if (id.empty() || stale_) {
    Rebuild();
    return true;
  }
  // While the list's rows are made in slices, a changed row is placed once they are all
  // made.
  if (layingOut_) {
    changedDuringLayout_.emplace_back(id);
    RepaintList();
    return true;
  }
  // While a collect or a sort is under way the entries may no longer match the list rows (a
  // rebuild waits for its order): the row is placed when the order is taken back, and
  // painted from the table meanwhile.
  if (sortJob_ || collecting_) {
    changedDuringSort_.emplace_back(id);
    rowsReplacedDuringSort_ = true;
    RepaintList();
    return true;
  }
  TMultiListModel& model = MultiList->Model();
  // The first row in sight stays there when rows above it come, go or move: the one before
  // the first of the row changes still waiting for the list to be laid out.
  if (!rowChangesWaiting_) inSightBeforeRowChanges_ = model.SaveScroll();
  const int at = FilterRecords.IndexOfID(id);
  // Entries and list rows go one for one, except while the rows of a delete in the view
  // wait, empty, for their refresh: then the list is rebuilt whole.
  if (model.Count() != FilterRecords.Count() || (at >= 0 && model.Row(at).ID() != id)) {
    Rebuild();
    return true;
  }
  TVisibleCollectionItem* item = RowOfID(id);
  const bool keep = item && Keeps(TSearchRule(SearchText()), *item);
  if (at < 0 && !keep) return true;  // neither shown before nor now
  if (!keep) {
    if (model.DeleteItem() == at) MultiList->NilDeleteImageParent();
    FilterRecords.Delete(at);
    model.Delete(at);
    SetSeparatorBelow(at - 1);
    RowChangeDone(true);
    return true;
  }
  const TMultiColumns& columns = MultiList->MultiColumns();
  const TMultiColumn* sortColumn = columns.Items(columns.SortColumn);
  // The rows of the push still to come stand where their old content sorted.
  const TTableKind shown = ShownTable();
  int place =
      sortColumn
          ? FilterRecords.SortedPosition(
                *item, sortColumn->PropertyName(), columns.SortDirection == SortDirectionAscending,
                [this](std::string_view rowID) { return RowOfID(rowID); }, at,
                [shown](std::string_view rowID) { return TRowChangeBatch::Waits(shown, rowID); })
          : -1;
  if (at >= 0) {
    // Without a sort the rows keep the table's order, so a changed row stays.
    if (place < 0) place = at;
    FilterRecords.Items(at).SetVisibleCollectionItem(item);
    if (place != at) {
      if (model.DeleteItem() == at) MultiList->NilDeleteImageParent();
      FilterRecords.Move(at, place);
      model.MoveItem(at, place);
      SetSeparatorBelow(at - 1);
      SetSeparatorBelow(at);
    }
    // A row that grew or shrank moves the rows below it, as a move does.
    const bool resized = RedecorateRow(place, *item);
    SetSeparatorBelow(place - 1);
    SetSeparatorBelow(place);
    RowChangeDone(place != at || resized);
    return true;
  }
  // A new row comes last when the list does not sort.
  if (place < 0) place = FilterRecords.Count();
  const bool wasEmpty = model.Count() == 0;
  FilterRecords.InsertObject(place, item);
  TMultiRow& row = MultiList->InsertItem(place, RowHeight, false, true, item->ID());
  row.DeleteHover = model.DeleteService;
  DecorateRow(place, row, *item);
  // The first row of a list that was empty is focused, as a rebuild does.
  if (wasEmpty) MultiList->SetFocusedItem(place);
  SetSeparatorBelow(place - 1);
  SetSeparatorBelow(place);
  RowChangeDone(true);
  return true;
}

void TTableViewBase::PutAside() {
  // Shown again, the view sorts as a view built anew; a refill left unfinished is made again.
  if (collecting_ || layingOut_) stale_ = true;
  CancelWork();
  startFresh_ = false;
  printWhenDone_ = false;
  aside_ = true;
  TimerUpdateView->stop();
  CloseAllPopups(this);
  if (MultiList) MultiList->NilDeleteImageParent();
}

void TTableViewBase::ShowAgain() {
  aside_ = false;
  if (!MultiList) return;
  SettleRowChanges();
  bool refilter = std::exchange(stale_, false) || FiltersChangedAside();
  if (EditSuchen && !EditSuchen->text().isEmpty()) {
    const QSignalBlocker quiet(EditSuchen.data());
    EditSuchen->setText({});
    refilter = true;
  }
  TimerUpdateView->stop();
  TMultiColumns& columns = MultiList->MultiColumns();
  const bool resort = columns.SortColumn != 0 || columns.SortDirection != SortDirectionDescending;
  columns.SortColumn = 0;
  columns.SortDirection = SortDirectionDescending;
  MultiList->Model().ClearSelections();
  if (refilter) {
    Rebuild();
  } else if (resort) {
    FillRows(false);
  } else {
    MultiList->UpdateSortImages();
  }
  StartFresh();
  // A refill or sort still under way ends the same way.
  startFresh_ = SortPending();
}

void TTableViewBase::StartFresh() {
  if (!MultiList) return;
  TMultiListModel& model = MultiList->Model();
  model.ClearSelections();
  MultiList->RestorePlace(TMultiListPlace{});
  MultiList->RestoreScroll(TMultiListPlace{});
  EnableToolButtons();
}

void TTableViewBase::RowChangeDone(bool rowsMoved) {
  rowsMoved_ = rowsMoved_ || rowsMoved;
  if (rowChangesWaiting_) return;
  rowChangesWaiting_ = true;
  TRowChangeBatch::AtEnd([view = QPointer<TTableViewBase>(this)] {
    if (view) view->SettleRowChanges();
  });
}

void TTableViewBase::SettleRowChanges() {
  if (!rowChangesWaiting_) return;
  rowChangesWaiting_ = false;
  const bool moved = std::exchange(rowsMoved_, false);
  if (!MultiList) return;
  if (moved) {
    MultiList->ArangeItems();
    MultiList->RestoreScroll(ScrollOfFirstInSight(inSightBeforeRowChanges_));
  } else {
    RepaintList();
  }
  EnableToolButtons();
}

// Entries and list rows go one for one here, so the row that was first in sight is found
// through the entries' index, which follows single inserts, deletes and moves; the list's
// own index would be built anew over every row after a push.
TMultiListPlace TTableViewBase::ScrollOfFirstInSight(const TMultiListPlace& place) const {
  const TMultiListModel& model = MultiList->Model();
  if (place.Top.empty() || model.Count() != FilterRecords.Count()) return place;
  const int top = FilterRecords.IndexOfID(place.Top);
  if (top < 0 || model.Row(top).ID() != place.Top) return place;
  TMultiListPlace found;
  found.ScrollY = model.Row(top).Y + place.TopOffset;
  return found;
}

void TTableViewBase::PaintCells(QPainter& p, const QRectF& rect, const TMultiRow& row) {
  const TVisibleCollectionItem* item = RowOfID(row.ID());
  if (!item) return;  // gone with a push or a delete: the row stays empty until the refresh
  PaintRow(p, rect, row, *item);
}

void TTableViewBase::RepaintList() {
  // A repaint is asked for when the table's rows came anew without a change.
  if (sortJob_ || collecting_) rowsReplacedDuringSort_ = true;
  if (MultiList) MultiList->viewport()->update();
}

void TTableViewBase::HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) {
  // A focused list takes its keys itself; passing them again would move twice.
  if (!MultiList || MultiList->hasFocus()) return;
  MultiList->HandleKey(key, ShiftStateOf(shift), MultiList->KeyEvents);
}

void TTableViewBase::resizeEvent(QResizeEvent* e) {
  TViewBase::resizeEvent(e);
  OnResize();
}

void TTableViewBase::OnResize() {
  if (MultiList) {
    MultiList->SetBounds(ListLeft, ListTop, std::max(0, width() - ListLeft - ListRight),
                         std::max(0, height() - ListTop - ListBottom));
    MultiList->ArrangeCaptions();
    TimerArangeItems->start();
  }
  if (ToolBarEx) ToolBarEx->OnResize(static_cast<float>(width()) - 174);
}

void TTableViewBase::ActivatePopupForm(const std::string& rowID, QPointF at) {
  if (!MultiList || MultiList->SelectedCount() == 0 || !popupAnchor_ || !PopupHelper) return;
  menuRows_ = SelectedIDs();
  popupAnchor_->move(at.toPoint());
  PopupHelper->CreatePopupForm(popupAnchor_, 0, 0);
  for (const TMenuEntry& e : MenuEntries(rowID)) {
    TInfoItem* entry = PopupHelper->CreateMenuItem(
        e.Caption, rowID, e.Caption == "-" ? "0" : e.Caption,
        e.Icon.isEmpty() ? QString() : ToolIconFile(e.Icon), nullptr, false, false);
    if (entry && !e.Enabled) entry->SetEnabled(false);
  }
  PopupHelper->Show();
}

std::vector<std::string> TTableViewBase::SelectedIDs() const {
  return MultiList ? MultiList->Model().SelectedIDs() : std::vector<std::string>();
}

void TTableViewBase::SelectOnly(std::string_view rowID) {
  if (!MultiList) return;
  TMultiListModel& model = MultiList->Model();
  const int index = model.IndexOfID(rowID);
  if (index < 0) return;
  model.ClearSelections();
  MultiList->SetFocusedItem(index);
  RepaintList();
}

void TTableViewBase::SortByColumn(int column) {
  if (!MultiList) return;
  TMultiColumns& columns = MultiList->MultiColumns();
  if (column < 0 || column >= columns.Count()) return;
  if (column == columns.SortColumn)
    columns.SwapSortDirection();
  else
    columns.SortColumn = column;
  if (FillOnlyAfterSort()) {
    // The rows are found by ID: a push may have replaced them since the last rebuild.
    FillRows(false);
  } else {
    Rebuild();
  }
}

std::string TTableViewBase::SearchText() const {
  return EditSuchen ? EditSuchen->text().toStdString() : std::string();
}

void TTableViewBase::SetSearchText(const std::string& text) {
  if (EditSuchen) EditSuchen->setText(QString::fromStdString(text));
  TimerUpdateView->start();
}

void TTableViewBase::RowClicked(std::string_view) {
  // The user chose: a refill under way keeps their choice.
  startFresh_ = false;
  ClickHousekeeping();
  EnableToolButtons();
}

void TTableViewBase::ClickHousekeeping() {
  CloseAllPopups(this);
  QWidget* focus = window()->focusWidget();
  if (focus && focus != MultiList && MultiList) MultiList->setFocus(Qt::OtherFocusReason);
}

bool TTableViewBase::Ask(const std::string& text) {
  return ShowYesNoBox(text, QuestionButtonColor, this, window()) == mrYes;
}

bool TTableViewBase::AskDelete(int count, const char* singular, const char* plural) {
  return Ask(FormatCountWithNoun(count, TranslateText(singular), TranslateText(plural)) + " " +
             TranslateText("wirklich löschen?"));
}
