/*
 * Lists the rows of GlobalTransactions, filtered by search text and period, and paints each row
 * itself with extra lines for attachments and reasons. Collecting can run in slices: CollectSome
 * records the rows it keeps, with their table places, in FilterRecords and returns where to go on.
 * Transactions are held by ID across questions, menus and pickers and looked up again before use,
 * because a push may remove them meanwhile. Delete, block and colour changes are applied to the
 * table's objects and reported to the event hub, while column layout and period choice are stored
 * for later.
 */
#include "ViewTransaktionenUtils.h"

#include <QPainter>
#include <cmath>
#include <cstdint>

#include "ColorConversion.h"
#include "DateHelpers.h"
#include "DesignConstants.h"
#include "FilesAndFoldersUtils.h"
#include "FillManagerUtils.h"
#include "FolderDefs.h"
#include "HCControlsUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"
#include "TransactionsTblUtils.h"

namespace {

constexpr float StartX = 12;
constexpr char DateFormat[] = "ddd dd/mm/yyyy hh:nn";
// A row is as high as the lines it shows: the cells, then the attachments and the reasons
// when there are any, each line 20 below the one before.
constexpr float OneLineRowHeight = 26, LineTop = 4, LineStep = 20, LineHeight = 18;

// Has to cover the same cases as the red line in PaintRow; a reason painted but not counted here
// would fall below the row's height.
bool HasReasons(const TTransaction& t) {
  return !t.RechteFehlerSenden().empty() || !t.RechteFehlerEmpfangen().empty() || t.Blocket() ||
         t.TransactionState() == TransactionStateDeletedFromCreator;
}

int ExtraLines(const TTransaction& t) {
  return (t.Attachments().Count() > 0 ? 1 : 0) + (HasReasons(t) ? 1 : 0);
}

// The property name ties a column to its text in CellText, so a new column needs a branch there or
// its cells stay empty. Created has to stay the first entry, since GroupsRows takes sort column 0
// for the day grouping.
const std::vector<TTableViewBase::TColumnDef>& Columns() {
  static const std::vector<TTableViewBase::TColumnDef> columns = {
      {"Datum", "Created", 150, TTextAlign::Leading, false},
      {"von", "FromEmailAddress", 260, TTextAlign::Leading, false},
      {"Identity-ID", "FromIdentityID", 260, TTextAlign::Leading, false},
      {"An", "ToEmailAddress", 410, TTextAlign::Leading, true},
      {"Message-ID", "MessageID", 280, TTextAlign::Leading, false},
      {"Status", "TransactionState", 140, TTextAlign::Leading, false},
      {"Gültig bis", "ExpiryDate", 150, TTextAlign::Leading, false},
      {"Größe", "SizeTotal", 90, TTextAlign::Trailing, false},
  };
  return columns;
}

QFont CalibriFont(int size) {
  QFont font(QStringLiteral("Calibri"));
  font.setPixelSize(size);
  return font;
}

// The text of one cell by its column's property.
std::string CellText(const TTransaction& t, const std::string& property) {
  if (property == "Created") return FormatDateTimeOrEmpty(DateFormat, t.Created());
  if (property == "FromEmailAddress") return t.FromEmailAddress();
  if (property == "FromIdentityID") return t.FromIdentityID();
  if (property == "ToEmailAddress") return t.ToEmailAddress();
  if (property == "MessageID") return t.MessageID();
  if (property == "TransactionState") return DisplayTransactionState(t.TransactionState());
  if (property == "ExpiryDate") return FormatDateTimeOrEmpty(DateFormat, t.ExpiryDate());
  if (property == "SizeTotal") return FormatFileSizeText(false, 0, t.SizeTotal());
  return {};
}

}  // namespace

// The day can be supplied by the caller, which fixes what the period filter counts from; an empty
// function falls back to the current date.
TViewTransaktionen::TViewTransaktionen(QWidget* parent, std::function<TDateTime()> today)
    : TTableViewBase(parent), today_(today ? std::move(today) : [] { return Date(); }) {
  TimerUpdateViewLater = new QTimer(this);
  TimerUpdateViewLater->setSingleShot(true);
  TimerUpdateViewLater->setInterval(500);
  connect(TimerUpdateViewLater, &QTimer::timeout, this, [this] { Rebuild(); });

  CreateList(Columns(), StartX, OneLineRowHeight, 500, 5, true);
  // A changed column layout is written at once, and again when the view is put aside or destroyed.
  MultiList->OnChangeColumns = [this](TMultiColumns&) { SaveMultiColumns(); };

  CreateLabel(this, this, QString::fromStdString(TranslateText("Zeitraum")), 308, 6, 200, {}, 16,
              0xFF808080, 0, TTextAlign::Leading, false, 0, 0);
  ComboPanelZeitraum = new TComboPanel(
      this, this, this, 300, 26, 200, 164, 26, "", 16, 0xFF000000, 0,
      [this](TComboPanel* combo, TInfoItem* entry) {
        combo->SetExpanded(false);
        if (entry) ZeitraumChosen(entry->ID());
      },
      [](TComboPanel*) {}, true, false, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0, true, false);
  // Without a global fill manager a temporary one fills the combo, so the period choices are there
  // either way.
  if (GlobalFillManager)
    GlobalFillManager->UpdateTransactionZeitraumFilterInComboPanel(*ComboPanelZeitraum);
  else
    TFillManager().UpdateTransactionZeitraumFilterInComboPanel(*ComboPanelZeitraum);

  // The buttons start right of the period combo: 300 + 200 + 20 = 520.
  ToolBarEx->RunX = 300 + 200 + 20;
  ButtonÖffnen =
      ToolBarEx->Add(QString::fromStdString(CaptionText(0)), "mail_out.png", false, {}, 0);
  ButtonLöschen =
      ToolBarEx->Add(QString::fromStdString(CaptionText(7)), "DeleteMini.png", false, {}, 0);
  ButtonDrucken =
      ToolBarEx->Add(QString::fromStdString(CaptionText(9)), "printer.png", true, {}, 0);
  OnResize();
  // Comes after the combo has been filled, because the collect reads the chosen period from it.
  Rebuild();
}

TViewTransaktionen::~TViewTransaktionen() { SaveMultiColumns(); }

// Starting a running timer starts it over, so a burst of calls ends in one rebuild, 500 ms after
// the last of them.
void TViewTransaktionen::RefreshLater() { TimerUpdateViewLater->start(); }

TTransaction* TViewTransaktionen::TransactionOfID(std::string_view id) const {
  return GlobalTransactions ? GlobalTransactions->ItemOfID(id) : nullptr;
}

TVisibleCollectionItem* TViewTransaktionen::RowOfID(std::string_view id) const {
  return TransactionOfID(id);
}

// The row at its place is checked by its ID, so that a row taken out or replaced is never
// met through a place: then the place the rows moved to, else the lookup by ID.
TVisibleCollectionItem* TViewTransaktionen::RowAtPlace(std::string_view id, uint32_t place) const {
  if (!GlobalTransactions) return nullptr;
  const int64_t count = GlobalTransactions->Count();
  auto at = [&](int64_t p) -> TTransaction* {
    // Places arrive here shifted or as -1 from a failed search, so both ends are checked before
    // the table is read.
    if (p < 0 || p >= count) return nullptr;
    TTransaction* t = GlobalTransactions->GetItem(static_cast<int>(p));
    TStoredID::TDigits digits;
    return t && t->IDView(digits) == id ? t : nullptr;
  };
  if (place != TFilterRecord::NoPlace) {
    if (TTransaction* t = at(place)) return t;
    // Rows removed or inserted further up move all later ones by the same amount. If a row
    // recorded at place 10 was found at 7, placeShift_ is 3, and the row recorded at 11 is tried
    // at 8 without a search.
    if (TTransaction* t = placeShift_ != 0 ? at(int64_t{place} - placeShift_) : nullptr) return t;
  }
  const int now = GlobalTransactions->IndexOfID(id);
  if (TTransaction* t = at(now)) {
    // Computed in 64 bits, since a row that moved down gives a negative shift: recorded at 7 and
    // found at 10 makes -3, and the next try at 8 looks at 8 + 3 = 11.
    if (place != TFilterRecord::NoPlace) placeShift_ = int64_t{place} - now;
    return t;
  }
  return TransactionOfID(id);
}

size_t TViewTransaktionen::TableCount() const {
  return GlobalTransactions ? static_cast<size_t>(GlobalTransactions->Count()) : 0;
}

std::string TViewTransaktionen::TableIDAt(size_t place) const {
  if (!GlobalTransactions || place >= TableCount()) return {};
  return GlobalTransactions->GetItem(static_cast<int>(place))->ID();
}

int TViewTransaktionen::TablePlaceOfID(std::string_view id) const {
  if (!GlobalTransactions) return -1;
  const int at = GlobalTransactions->IndexOfID(id);
  // The row at the found index must carry the ID itself, otherwise the answer is -1.
  return at >= 0 && GlobalTransactions->GetItem(at)->ID() == id ? at : -1;
}

namespace {

bool KeepsTransaction(const TSearchRule& rule, const TPeriodBounds& period, const TTransaction& t) {
  // The period is tested first because it needs no texts; a row outside it is dropped before the
  // search rule looks at addresses and IDs.
  if (!period.All && !PassesPeriod(period, t.Created())) return false;
  TStoredID::TDigits mailID, messageID;
  return rule.Passes(
      {t.FromEmailAddress(), t.ToEmailAddress(), t.MailIDView(mailID), t.MessageIDView(messageID)});
}

// The scan is bound by fetching the rows and their texts, each a heap block of its own: a
// row's texts are asked for a few rows ahead, its object further ahead still. Taking the
// address of a member reads nothing. The IDs lie in the row itself.
void PrefetchTexts(const TTransaction& t) {
  for (const std::string* text : {&t.FromEmailAddress(), &t.ToEmailAddress()})
    __builtin_prefetch(text->data());
}

void PrefetchObject(const TTransaction* t) {
  __builtin_prefetch(t);
  __builtin_prefetch(&t->FromEmailAddress());
}

}  // namespace

TPeriodBounds TViewTransaktionen::Period() const {
  // An empty ID stands for the choice while there is no combo. The day is asked for on each call,
  // so the bounds of the same choice can differ after midnight.
  return PeriodBounds(ComboPanelZeitraum ? ComboPanelZeitraum->GetID() : std::string(), today_());
}

// INT64_MAX means no time limit, so one call goes through the whole table.
void TViewTransaktionen::CollectRows(const TSearchRule& rule) { CollectSome(rule, 0, INT64_MAX); }

// Collects from table index from until the table ends or the clock reaches untilNs, and returns
// the index to pass as from next time. The collect is complete when that index equals the table's
// count.
size_t TViewTransaktionen::CollectSome(const TSearchRule& rule, size_t from, int64_t untilNs) {
  if (!GlobalTransactions) return from;
  // The period is the one of the collect's start, for every slice of it.
  if (from == 0) {
    // Kept in a member because later slices must filter by the same bounds even if midnight passes
    // in between; FiltersChangedAside compares against it too.
    collected_ = Period();
    FilterRecords.Reserve(GlobalTransactions->Count());
  }
  const TPeriodBounds period = collected_;
  // With neither period nor search text each row is taken, which saves both the tests and the
  // prefetching.
  const bool all = period.All && rule.Empty();
  const auto first = GlobalTransactions->begin(), last = GlobalTransactions->end();
  const ptrdiff_t count = last - first;
  constexpr ptrdiff_t TextsAhead = 4, ObjectAhead = 12;
  // At least 1, because with 0 the inner loop would not advance and the outer one would not end.
  const ptrdiff_t RowsPerClockCheck = std::max(1, SliceRows);
  ptrdiff_t i = static_cast<ptrdiff_t>(from);
  while (i < count) {
    // The clock is read once per block of rows. With 1000 rows per block and 2500 in the table the
    // blocks end at 1000, 2000 and 2500, and a call handles at least one block even if its time is
    // already up.
    const ptrdiff_t end = std::min(count, i + RowsPerClockCheck);
    for (; i < end; ++i) {
      auto* t = static_cast<TTransaction*>(first[i].get());
      if (!all) {
        // Both look-ahead distances are checked against the count, as the last rows have nothing
        // 12 or 4 places further on.
        if (i + ObjectAhead < count)
          PrefetchObject(static_cast<const TTransaction*>(first[i + ObjectAhead].get()));
        if (i + TextsAhead < count)
          PrefetchTexts(*static_cast<const TTransaction*>(first[i + TextsAhead].get()));
        if (!KeepsTransaction(rule, period, *t)) continue;
      }
      // The table index is stored with the row, as a first guess for finding it again without a
      // search.
      FilterRecords.AddObject(t, static_cast<uint32_t>(i));
    }
    if (untilNs != INT64_MAX && SliceClockNs() >= untilNs) break;
  }
  return static_cast<size_t>(i);
}

bool TViewTransaktionen::Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) {
  return KeepsTransaction(rule, Period(), static_cast<const TTransaction&>(item));
}

TTableViewBase::TRowLook TViewTransaktionen::LookOf(const TVisibleCollectionItem& item) const {
  const auto& t = static_cast<const TTransaction&>(item);
  // A plain row is 26 high, one with attachments or reasons 46, and one with both 26 + 2 * 20 =
  // 66.
  return {OneLineRowHeight + LineStep * static_cast<float>(ExtraLines(t)), t.UserColor()};
}

void TViewTransaktionen::DecorateRow(int index, TMultiRow& row,
                                     const TVisibleCollectionItem& item) {
  ApplyLook(index, row, LookOf(item));
}

void TViewTransaktionen::TransactionOnMouseMove(std::string_view rowID, QPointF) {
  try {
    if (!MultiList) return;
    const TMultiListModel& model = MultiList->Model();
    const int icon = model.DeleteItem();
    // Nothing to do unless the mouse is over the very row that holds the delete icon; a negative
    // index means no row has it.
    if (icon < 0 || icon >= model.Count() || model.Row(icon).ID() != rowID) return;
    // The icon deletes its row's transaction: it leaves a row whose transaction a push
    // removed.
    if (!RowOfID(rowID)) MultiList->NilDeleteImageParent();
  } catch (...) {
    ReportCurrentException("TViewTransaktionen.TransactionOnMouseMove");
  }
}

// Grouped by day while sorted by the first column: the row before a new day gets a dashed
// bottom line.
bool TViewTransaktionen::SeparatesRows(const TVisibleCollectionItem& upper,
                                       const TVisibleCollectionItem& lower) const {
  return GroupsRows() && GroupOf(upper) != GroupOf(lower);
}

bool TViewTransaktionen::GroupsRows() const {
  return MultiList && MultiList->MultiColumns().SortColumn == 0;
}

int64_t TViewTransaktionen::GroupOf(const TVisibleCollectionItem& item) const {
  // The whole part of the time value is the day: 45000.25 and 45000.75 both give 45000 and stay in
  // one group, while 45001.0 starts the next.
  return static_cast<int64_t>(std::trunc(static_cast<const TTransaction&>(item).Created()));
}

// Draws the cells first, then the grey attachments line and the red reasons line, in the order and
// number that ExtraLines counts for the row height.
void TViewTransaktionen::PaintRow(QPainter& p, const QRectF& rect, const TMultiRow& row,
                                  const TVisibleCollectionItem& item) {
  try {
    const auto& t = static_cast<const TTransaction&>(item);
    const TMultiColumns& columns = MultiList->MultiColumns();
    p.setFont(CalibriFont(16));
    float x = columns.StartX - 4;
    float x0 = 0;
    for (int c = 0; c < columns.Count(); ++c) {
      const TMultiColumn* column = columns.Items(c);
      const std::string& property = column->PropertyName();
      // The extra lines begin under the Created column wherever it stands now; if that column is
      // absent they begin at 0.
      if (property == "Created") x0 = x;
      const bool red = property == "TransactionState" && t.Blocket();
      p.setPen(ToQColor(red ? 0xFFFF0000 : 0xFF000000));
      // The 10 pixels taken off keep neighbouring texts apart. A column 10 wide or less leaves no
      // box and shows no text, but x still moves on by its full width.
      const QRectF box(x, LineTop, column->Width() - 10, LineHeight);
      if (box.width() > 0)
        p.drawText(box, CellAlignmentOf(column->TextAlign()),
                   p.fontMetrics().elidedText(QString::fromStdString(CellText(t, property)),
                                              Qt::ElideRight, static_cast<int>(box.width())));
      x += column->Width();
    }
    // The first extra line lies at 4 + 20 = 24. Reasons move to 44 when attachments are drawn
    // above them and stay at 24 otherwise.
    float lineTop = LineTop + LineStep;
    p.setFont(CalibriFont(14));
    if (t.Attachments().Count() > 0) {
      p.setPen(ToQColor(0xFF808080));
      p.drawText(QRectF(x0, lineTop, 1400 - x0, LineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(t.DisplayAttachments()));
      lineTop += LineStep;
    }
    std::string reasons;
    // Puts the separator between non-empty parts only: a send error "A" on a blocked transaction
    // reads "A / " followed by the translated word for blocked.
    auto add = [&](const std::string& part) {
      if (part.empty()) return;
      if (!reasons.empty()) reasons += " / ";
      reasons += part;
    };
    add(t.RechteFehlerSenden());
    add(t.RechteFehlerEmpfangen());
    if (t.Blocket()) add(TranslateText("blockiert"));
    if (t.TransactionState() == TransactionStateDeletedFromCreator)
      add(DisplayTransactionState(t.TransactionState()));
    if (!reasons.empty()) {
      p.setPen(ToQColor(0xFFFF0000));
      p.drawText(QRectF(x0, lineTop, 1400 - x0, LineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(reasons));
    }
    if (row.Tag2 == 1) {
      QPen dash(ToQColor(0xFFB4FFFF), 1, Qt::DashLine);
      p.setPen(dash);
      // Half a pixel above the edge, so that the line, 1 wide, lies inside the row.
      p.drawLine(QPointF(0, rect.height() - 0.5), QPointF(rect.width(), rect.height() - 0.5));
    }
  } catch (...) {
    // A row that cannot be painted shows what was drawn before.
  }
}

void TViewTransaktionen::EnableToolButtons() {
  const int selected = MultiList ? MultiList->SelectedCount() : 0;
  // Opening needs exactly one row, whereas deleting works on any number from one up.
  ButtonÖffnen->SetEnabled(selected == 1);
  ButtonLöschen->SetEnabled(selected >= 1);
  // Printing prints every row shown, so it needs rows, not a selection.
  ButtonDrucken->SetEnabled(MultiList && MultiList->Model().Count() > 0);
}

void TViewTransaktionen::ToolClick(TButtonControl* button) {
  if (button == ButtonÖffnen) {
    const auto ids = SelectedIDs();
    if (!ids.empty()) ShowItem(ids.front());
  } else if (button == ButtonLöschen) {
    DeleteAllSelectedItems();
  } else if (button == ButtonDrucken) {
    Drucken();
  }
}

void TViewTransaktionen::ShowItem(std::string_view rowID) {
  if (TTransaction* t = TransactionOfID(rowID); t && GlobalEventHub)
    GlobalEventHub->EditTransaktion(this, t);
}

void TViewTransaktionen::InlineIconClick(const std::string& rowID) {
  if (!TransactionOfID(rowID)) return;
  if (!Ask(TranslateText("Transaktion wirklich löschen?"))) return;
  DeleteRows({rowID});
}

void TViewTransaktionen::DeleteRowsAsked(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  if (!AskDelete(static_cast<int>(ids.size()), "Transaktion", "Transaktionen")) return;
  DeleteRows(ids);
}

// Expects the question to have been answered already. IDs without a transaction are skipped, so
// duplicates and rows removed meanwhile do no harm.
void TViewTransaktionen::DeleteRows(const std::vector<std::string>& ids) {
  // The delete icon is taken off its row first, since that row may be among those about to go.
  if (MultiList) MultiList->NilDeleteImageParent();
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    TTransaction* t = TransactionOfID(*id);
    if (!t) continue;  // removed by a push since the question
    if (GlobalEventHub) {
      // The edit form is closed and the deletion reported while the object still exists; both
      // calls need t, which must not be used after them.
      GlobalEventHub->CloseFireMonkeyFormEditTransaktion(this, t);
      GlobalEventHub->UpdateTransaction(this, t, true);
    }
    // The hub's handlers may have replaced the table: look the row up once more.
    if (TransactionOfID(*id)) GlobalTransactions->DeleteItem(*id);
  }
  // Run once after the loop, so the list is brought in line with the table a single time however
  // many rows went.
  DropGoneRows();
}

// Toggles each transaction by its own state: of a blocked and an unblocked one, the first is
// released and the second blocked. Each change also adds an event to the transaction, with time,
// type and server name.
void TViewTransaktionen::BlockTransactions(const std::vector<std::string>& ids) {
  const std::string partner = GlobalOptions ? GlobalOptions->ServerName() : std::string();
  for (const std::string& id : ids) {
    TTransaction* t = TransactionOfID(id);
    if (!t) continue;
    const bool block = !t->Blocket();
    t->SetBlocket(block);
    TTransactionEvent* event = t->TransactionEvents().Add();
    event->SetTimeStamp(Now());
    event->SetEventType(block ? EventTypeBlocked : EventTypeUnBlocked);
    event->SetPartner(partner);
    event->SetInfo(block ? TranslateText("vom Server geblockt")
                         : TranslateText("Blockierung vom Server aufgehoben"));
    // Sent after the event has been added, so the reported transaction already contains it; false
    // marks a change, where DeleteRows passes true for a removal.
    if (GlobalEventHub) GlobalEventHub->UpdateTransaction(this, t, false);
  }
  TimerUpdateView->start();
}

// Changes the table's object and the shown row together, so a repaint is enough and no rebuild is
// needed. Color 0 means none: it is stored as 0, but the background becomes opaque white.
void TViewTransaktionen::ColorTransactions(const std::vector<std::string>& ids, uint32_t aColor) {
  if (!MultiList) return;
  TMultiListModel& model = MultiList->Model();
  for (const std::string& id : ids) {
    TTransaction* t = TransactionOfID(id);
    if (!t) continue;  // gone since the picker was opened
    t->SetUserColor(static_cast<int32_t>(aColor));
    const int index = model.IndexOfID(id);
    // A transaction that the filter currently hides has no row in the model; it still gets its
    // color and is still reported.
    if (index >= 0) {
      model.Row(index).UserColor = static_cast<int32_t>(aColor);
      model.SetBackgroundColor(index, aColor != 0 ? aColor : 0xFFFFFFFF);
    }
    if (GlobalEventHub) GlobalEventHub->UpdateTransaction(this, t, false);
  }
  RepaintList();
}

std::vector<TTableViewBase::TMenuEntry> TViewTransaktionen::MenuEntries(const std::string&) {
  std::vector<TMenuEntry> entries;
  // Opening is offered for a single selected row; the other entries act on the whole selection or
  // the whole list.
  if (MultiList && MultiList->SelectedCount() == 1) {
    entries.push_back({CaptionText(0), "mail_out.png"});
    entries.push_back({"-", {}});
  }
  entries.push_back({CaptionText(19), "bullet_square_glass_blue.png"});
  entries.push_back({CaptionText(35), "Cancel.png"});
  entries.push_back({CaptionText(7), "DeleteMini.png"});
  entries.push_back({CaptionText(9), "printer.png"});
  return entries;
}

void TViewTransaktionen::MenuClick(const std::string& menuID, const std::string& rowID) {
  TTransaction* t = TransactionOfID(rowID);
  if (!t) return;
  // A menu entry is recognised by its translated caption, so the caption numbers here must match
  // those used in MenuEntries.
  auto is = [&](int caption) { return SameAnsiText(menuID, CaptionText(caption)); };
  const bool shown = MultiList && MultiList->Model().IndexOfID(rowID) >= 0;
  // The rows chosen when the menu opened, whatever a push did to the selection since.
  const std::vector<std::string> rows = MenuRows().empty() ? SelectedIDs() : MenuRows();
  if (is(0)) {
    if (shown) ShowItem(rowID);
  } else if (is(19)) {
    if (!shown || !GlobalEventHub) return;
    // The picker colours the rows it was opened for, and nothing once this view is gone (a
    // view switch).
    QPointer<TViewTransaktionen> view(this);
    // The rows are captured by value, because the picker may answer long after this call has
    // returned.
    GlobalEventHub->GetColorPicker(this, static_cast<uint32_t>(t->UserColor()),
                                   [view, rows](void*, uint32_t color) {
                                     if (view) view->ColorTransactions(rows, color);
                                   });
  } else if (is(7)) {
    DeleteRowsAsked(rows);
  } else if (is(35)) {
    BlockTransactions(rows);
  } else if (is(9)) {
    Drucken();
  }
}

// The combo is set before UpdateView because Period reads it, and the option before the sending so
// that the service gets the new choice.
void TViewTransaktionen::ZeitraumChosen(const std::string& id) {
  if (ComboPanelZeitraum) ComboPanelZeitraum->SetID(id, true);
  if (GlobalOptions) GlobalOptions->SetActiveTransactionTimeFilter(id);
  if (GlobalEventHub) GlobalEventHub->SendOptionsToService(this);
  UpdateView();
}

void TViewTransaktionen::PutAside() {
  SaveMultiColumns();
  TTableViewBase::PutAside();
}

// Tells whether the rows collected earlier no longer fit the filter. The combo first takes over a
// choice made elsewhere in the options; then the bounds are compared, not the IDs, so a period
// that depends on the day also counts as changed once the date has moved on.
bool TViewTransaktionen::FiltersChangedAside() {
  if (ComboPanelZeitraum && GlobalOptions &&
      !SameAnsiText(ComboPanelZeitraum->GetID(), GlobalOptions->ActiveTransactionTimeFilter())) {
    if (GlobalFillManager)
      GlobalFillManager->UpdateTransactionZeitraumFilterInComboPanel(*ComboPanelZeitraum);
    else
      TFillManager().UpdateTransactionZeitraumFilterInComboPanel(*ComboPanelZeitraum);
  }
  const TPeriodBounds now = Period();
  return now.All != collected_.All || now.From != collected_.From || now.To != collected_.To;
}

void TViewTransaktionen::PrintRows(const std::string& searchText) {
  if (GlobalPrintManager) GlobalPrintManager->PrintTransaktionen(FilterRecords, searchText);
}

void TViewTransaktionen::SaveMultiColumns() {
  // Without a database folder there is no place to store the layout, and nothing is written.
  if (!MultiList || DatabaseFolder.empty()) return;
  MultiList->MultiColumns().SaveToFile(DatabaseFolder + "/MultiColumns.bin");
}
