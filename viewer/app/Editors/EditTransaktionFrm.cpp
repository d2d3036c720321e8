/*
 * Shows the log of one transaction: four read-only header fields and a sortable list of its
 * events, with a button to print it. The window's timer calls CreateView once, which builds the
 * controls and then calls FillView. FillView gathers the events in FilterRecords, sorts them and
 * turns them into rows of text, which the list paints through OnPaintCells. A click on a caption
 * and the end of a resize lead to FillView again. EventColumns links these steps, as its order
 * fixes the cell numbers. The transaction is looked up by its ID for each use.
 */
#include "EditTransaktionFrm.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <vector>

#include "AsciiText.h"
#include "DateHelpers.h"
#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "FilterRecordsUtils.h"
#include "HCControlsUtils.h"
#include "InfoPanelsUtils.h"
#include "LangUtils.h"
#include "MultiListModel.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "ToolBarUtils.h"
#include "TransactionsTblUtils.h"
#include "VirtualKeys.h"

namespace {

constexpr int EditorWidth = 1100;
constexpr int EditorHeight = 700;
constexpr qreal ToolBarHeight = 72;
constexpr TAlphaColor HeaderGrey = 0xFF808080;

// The event list's columns: caption (and hint), the event's property, width, auto size.
struct TEventColumn {
  const char* caption;
  const char* property;
  float width;
  bool autoSize;
};
// A line's index is the cell number CellOf switches on, so a column added or moved here needs the
// same change there. The property is also the key FilterRecords sorts by.
constexpr TEventColumn EventColumns[] = {
    {"Datum", "TimeStamp", 140, false},
    {"Partner", "Partner", 260, false},
    {"Event", "EventType", 180, false},
    {"Info", "Info", 180, true},
};

// A row's cells stand in the order of the table above; a column finds its cell by its
// property, wherever the user has dragged it.
std::string CellOf(const TTransactionEvent& event, int cell) {
  switch (cell) {
    case 0:
      // In this format nn stands for the minutes, since mm is the month.
      return FormatDateTimeOrEmpty(event.TimeStamp(), "dd/mm/yyyy hh:nn");
    case 1:
      return event.Partner();
    case 2:
      return DisplayEventType(event.EventType());
    // Stands for cell 3, and for each number without a case of its own.
    default:
      return event.Info();
  }
}

// Gives -1 for a property that is not in the table; the painting code then leaves that column
// blank.
int CellOfProperty(const std::string& property) {
  for (int i = 0; i < static_cast<int>(std::size(EventColumns)); ++i)
    if (SameTextAscii(property, EventColumns[i].property)) return i;
  return -1;
}

}  // namespace

// ---- the content ----

TFireMonkeyFormEditTransaktion::TFireMonkeyFormEditTransaktion(TTransactions& transactions,
                                                               QWidget* parent)
    : QWidget(parent), transactions_(transactions) {
  setObjectName("FireMonkeyFormEditTransaktion");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

TFireMonkeyFormEditTransaktion::~TFireMonkeyFormEditTransaktion() = default;

TTransaction* TFireMonkeyFormEditTransaktion::Transaction() const {
  return transactions_.TransactionOfID(TransactionID);
}

// The result tells the window's HandleKey whether Esc has done its work: on true the editor stays
// open.
bool TFireMonkeyFormEditTransaktion::CheckUnvisibleFleyingControls() {
  return CloseAllPopups(this);
}

void TFireMonkeyFormEditTransaktion::mousePressEvent(QMouseEvent* e) {
  // Covers clicks on the free area of the content. The tool bar rectangle has a click handler of
  // its own that calls the same method.
  MainRectangleClick();
  QWidget::mousePressEvent(e);
}

void TFireMonkeyFormEditTransaktion::MainRectangleClick() { CloseAllPopups(this); }

void TFireMonkeyFormEditTransaktion::CreateToolBar() {
  ToolBarRectangle = CreateClickRectangle(this, this, ColorViewBackground, 0, 0, 1000,
                                          ToolBarHeight, ColorToolBarStroke, TBrushKind::Solid,
                                          false, [this](QObject*) { MainRectangleClick(); });
  ToolBarEx = std::make_unique<TToolBarEx>(this, ToolBarRectangle, [this](TButtonControl* sender) {
    CloseAllPopups(this);
    // The button members are assigned after this callback is made, but it reads them through this
    // at the click, when they are set. Whatever is not the print button closes the window.
    if (sender == ButtonDrucken) {
      Drucken();
    } else if (OnCloseMe) {
      OnCloseMe(this);
    }
  });
  ToolBarEx->RunX = 21;
  ButtonDrucken = ToolBarEx->Add(EditorText(CaptionText(9)), "printer.png", true, QString(), 0);
  ButtonSchließen = ToolBarEx->Add(EditorText(CaptionText(28)), "exit.png", true, QString(), 0);
  // Must follow the Add calls, because the layout needs the width of ButtonSchließen.
  MainRectangleResize();
}

// Runs from CreateToolBar, before the list exists, and from resizeEvent, possibly before anything
// is built, hence the tests. At 1100 x 700 the list gets x 20, y 222, width 1060 and height 700 -
// 72 - 150 - 20 = 458. The lower bound of 0 keeps a very small window from giving it a negative
// size.
void TFireMonkeyFormEditTransaktion::MainRectangleResize() {
  if (ToolBarRectangle)
    ToolBarRectangle->setGeometry(0, 0, width(), static_cast<int>(ToolBarHeight));
  if (ToolBarEx && ButtonSchließen) ToolBarEx->OnResize(width() - ButtonSchließen->Width - 20);
  // Filling the window below the tool bar, 150 further down, 20 from the other edges.
  if (MultiList)
    MultiList->SetBounds(20, ToolBarHeight + 150, std::max(0, width() - 40),
                         std::max<qreal>(0, height() - ToolBarHeight - 150 - 20));
}

void TFireMonkeyFormEditTransaktion::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  MainRectangleResize();
}

void TFireMonkeyFormEditTransaktion::CreateView() {
  // Delays the refill while the list is being resized; eventFilter starts it.
  TimerUpdateView = new QTimer(this);
  TimerUpdateView->setSingleShot(true);
  TimerUpdateView->setInterval(500);
  connect(TimerUpdateView, &QTimer::timeout, this, [this] {
    TimerUpdateView->stop();
    FillView();
  });
  // Comes before the row is looked up, so that a window whose transaction is gone can still be
  // closed by its button.
  CreateToolBar();
  const TTransaction* transaction = Transaction();
  if (transaction == nullptr) return;
  struct Header {
    const char* caption;
    qreal y, width;
    std::string text;
  };
  // The texts are read once, here. FillView refreshes the event list but not these fields.
  const Header headers[] = {
      {"Datum", 80, 200, FormatDateTime("ddd dd/mm/yyyy hh:nn", transaction->Created())},
      {"von", 106, 400, transaction->FromEmailAddress()},
      {"an", 132, 400, transaction->ToEmailAddress()},
      {"Anhang", 158, 400, transaction->Attachments().DisplayAttachments()},
  };
  for (const Header& h : headers) {
    CreateLabel(this, this, EditorCaption(h.caption) + ":", 23, h.y, 70, "Calibri", 18, HeaderGrey,
                0, TTextAlign::Leading, false, 24, 0);
    TEditEx* edit =
        CreateEdit(this, this, EditorText(h.text), 100, h.y, h.width, 24, "Calibri", 18, HeaderGrey,
                   0, TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr, nullptr, 0);
    // A read-only edit still lets the user select and copy the text, which a plain label would
    // not.
    edit->setReadOnly(true);
    edit->setFrame(false);
  }
  CreateLabel(this, this, EditorCaption("Protokoll"), 23, 198, 500, "Verdana", 14, HeaderGrey, 0,
              TTextAlign::Leading, false, 0, 0);

  // Position and size are provisional; MainRectangleResize below sets the real ones.
  MultiList = new TMultiList(this, this, 20, 198, 615, 346, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0);
  MultiList->setObjectName("EventList");
  TMultiColumns& columns = MultiList->MultiColumns();
  columns.StartX = 6;
  for (const TEventColumn& c : EventColumns) {
    const std::string caption = TranslateText(c.caption);
    columns.AddObject(caption, caption, c.property, TTextAlign::Leading, c.width, c.autoSize, true);
  }
  // With -1 the events keep the order of the table until a caption is clicked. The direction set
  // here applies to that first click, so a click on "Datum" shows the newest event first.
  columns.SortColumn = -1;
  columns.SortDirection = SortDirectionDescending;
  MultiList->CreateCaptions(0xFF000000, 0xFF1F497D, 16,
                            [this](int column) { SortByColumn(column); });
  // Works from the columns as they are at each painting, so a changed order or width shows without
  // a refill. The captured pointer refers to the list's own columns, and the callback is held by
  // that same list.
  MultiList->OnPaintCells = [columns = &columns](QPainter& p, const QRectF&, const TMultiRow& row) {
    QFont font(QStringLiteral("Calibri"));
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(Qt::black);
    // The first text starts at 6 - 3 = 3. The date column is 140 wide, so its text gets 130 and
    // the next one starts at 143, leaving a gap of 10 between them.
    qreal x = columns->StartX - 3;
    for (int c = 0; c < columns->Count(); ++c) {
      const qreal w = columns->Items(c)->Width() - 10;
      // If "Partner" is dragged to the front, column 0 finds cell 1 here. Using c as the cell
      // number would paint the date under that caption.
      const int cell = CellOfProperty(columns->Items(c)->PropertyName());
      if (w > 0 && cell >= 0 && cell < row.CellCount()) {
        const std::string_view shown = row.Cell(cell);
        // A string_view need not end in a zero byte, so the length is passed along.
        const QString text = QString::fromUtf8(shown.data(), static_cast<int>(shown.size()));
        p.drawText(QRectF(x, 1, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(w)));
      }
      // Outside the test above, so a column that paints nothing still takes up its width.
      x += columns->Items(c)->Width();
    }
  };
  // Installed once the captions exist, because the filter re-arranges them at each resize of the
  // list.
  MultiList->installEventFilter(this);
  MainRectangleResize();
  MultiList->ArrangeCaptions();
  // A child added to a parent that is already visible stays hidden until it is shown.
  MultiList->show();
  FillView();
}

// A resize of the list re-arranges its captions and refills it once the resizing stopped.
bool TFireMonkeyFormEditTransaktion::eventFilter(QObject* watched, QEvent* e) {
  if (watched == MultiList && e->type() == QEvent::Resize) {
    MultiList->ArrangeCaptions();
    // Starting a running timer begins its 500 ms again: resizes at 0, 100 and 300 ms give one
    // refill, at 800 ms.
    if (TimerUpdateView) TimerUpdateView->start();
  }
  return QWidget::eventFilter(watched, e);
}

void TFireMonkeyFormEditTransaktion::SortByColumn(int column) {
  if (!MultiList) return;
  TMultiColumns& columns = MultiList->MultiColumns();
  // A second click on the same caption turns the direction round; another caption takes over the
  // direction in force.
  if (column == columns.SortColumn)
    columns.SwapSortDirection();
  else
    columns.SortColumn = column;
  FillView();
}

void TFireMonkeyFormEditTransaktion::FillView() {
  if (!MultiList) return;
  // Cleared before the lookup, so a transaction that has left the table leaves an empty list and
  // not its old events.
  MultiList->Clear();
  TTransaction* transaction = Transaction();
  if (transaction == nullptr) {
    MultiList->ArangeItems();
    return;
  }
  // Built, sorted and shown in one pass, so the entries' row pointers hold throughout.
  FilterRecords.Clear();
  // FilterRecords keeps pointers to these events after this method returns. Do not read it
  // elsewhere, as the table may have changed by then.
  TTransactionEvents& list = transaction->TransactionEvents();
  for (int i = 0; i < list.Count(); ++i) {
    TTransactionEvent* event = list.Items(i);
    event->SetIntegerA(1);
    FilterRecords.AddObject(event);
  }
  const TMultiColumns& columns = MultiList->MultiColumns();
  // False for -1, which leaves the events in table order.
  if (columns.SortColumn >= 0 && columns.SortColumn < columns.Count())
    FilterRecords.Sort(columns.Items(columns.SortColumn)->PropertyName(),
                       columns.SortDirection == SortDirectionAscending);
  MultiList->Model().Reserve(FilterRecords.Count());
  for (const TFilterRecord& entry : FilterRecords) {
    // The cast holds because the loop above put TTransactionEvent objects, and nothing else, into
    // the freshly cleared FilterRecords.
    const auto* event = static_cast<const TTransactionEvent*>(entry.VisibleCollectionItem());
    std::vector<std::string> cells;
    for (int c = 0; c < static_cast<int>(std::size(EventColumns)); ++c)
      cells.push_back(CellOf(*event, c));
    // The row is given the event's ID and its texts rather than a pointer to the event, with the
    // cells in the order of EventColumns whatever the order on screen.
    MultiList->Model().AddItem(38, false, true, event->ID(), cells);
  }
  MultiList->UpdateSortImages();
  MultiList->ArangeItems();
}

void TFireMonkeyFormEditTransaktion::Drucken() {
  // Without the transaction or a print manager the button does nothing.
  if (const TTransaction* transaction = Transaction(); transaction && GlobalPrintManager)
    GlobalPrintManager->PrintTransaktion(*transaction);
}

void TFireMonkeyFormEditTransaktion::HandleKey(uint16_t& Key, Qt::KeyboardModifiers Shift) {
  // A focused list takes its keys itself; passing them again would move twice.
  if (!MultiList || MultiList->hasFocus()) return;
  // Translates Qt's modifiers into the list's own bits; Ctrl and Shift held together give
  // MultiShift | MultiCtrl.
  TMultiShiftState state = 0;
  if (Shift & Qt::ShiftModifier) state |= MultiShift;
  if (Shift & Qt::ControlModifier) state |= MultiCtrl;
  if (Shift & Qt::AltModifier) state |= MultiAlt;
  MultiList->HandleKey(Key, state, TMultiKeyEvents{});
}

void TFireMonkeyFormEditTransaktion::OnClose() {
  ToolBarEx.reset();
  // A refill still pending from a resize must not run once the window is closing. The timer is
  // null if the window closes before CreateView has run.
  if (TimerUpdateView) TimerUpdateView->stop();
  FilterRecords.Clear();
}

// ---- the window ----

TfrmEditTransaktion::TfrmEditTransaktion(QWidget* aParentForm, TTransactions& transactions,
                                         TMyEventHandler& hub, TEventHubSignals* hubSignals,
                                         const std::string& aTransactionID)
    : TEditWindowBase(aParentForm, "frmEditTransaktion", QSize(EditorWidth, EditorHeight),
                      hubSignals),
      transactions_(transactions),
      hub_(hub) {
  FireMonkeyFormEditTransaktion = new TFireMonkeyFormEditTransaktion(transactions, this);
  FireMonkeyFormEditTransaktion->TransactionID = aTransactionID;
}

TfrmEditTransaktion::~TfrmEditTransaktion() = default;

bool TfrmEditTransaktion::RowExists() const {
  return transactions_.TransactionOfID(TransactionID()) != nullptr;
}

void TfrmEditTransaktion::TimerCreateViewTimer() {
  TimerCreateView->stop();
  // CreateView makes the tool bar first, so its presence means the view is built and a second call
  // must not build it again.
  if (FireMonkeyFormEditTransaktion->ToolBarEx) return;  // built already
  const TTransaction* transaction = transactions_.TransactionOfID(TransactionID());
  // If the row is gone, the title simply lacks the message ID and CreateView stops after the tool
  // bar.
  setWindowTitle(EditorCaption("Protokoll der Transaktion") + " " +
                 EditorText(transaction ? transaction->MessageID() : std::string()));
  FireMonkeyFormEditTransaktion->setGeometry(rect());
  FireMonkeyFormEditTransaktion->CreateView();
  FireMonkeyFormEditTransaktion->OnCloseMe = [this](QObject*) { close(); };
}

// Unlike the contact editor's, closing asks nothing of the views.
void TfrmEditTransaktion::FormCloseQuery(bool) { FireMonkeyFormEditTransaktion->OnClose(); }

void TfrmEditTransaktion::HandleKey(uint16_t& Key, Qt::KeyboardModifiers Shift) {
  // Esc works in steps: the first press closes open popups, and a later one closes the window
  // unless the hub reports a modal form open. Other keys go on to the event list.
  if (Key == VK_ESCAPE) {
    if (FireMonkeyFormEditTransaktion->CheckUnvisibleFleyingControls()) return;
    if (hub_.IsModalFormOpen(this)) return;
    close();
    return;
  }
  FireMonkeyFormEditTransaktion->HandleKey(Key, Shift);
}

TfrmEditTransaktion* FindEditTransaktion(const std::string& transactionID) {
  // Closed editors that still await their deletion are hidden and therefore passed over.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* editor = qobject_cast<TfrmEditTransaktion*>(w);
        editor && editor->isVisible() && editor->TransactionID() == transactionID)
      return editor;
  return nullptr;
}

TfrmEditTransaktion* CreateEditTransaktion(QWidget* parentForm, TEventHubSignals* hubSignals,
                                           const std::string& transactionID) {
  // Returns nullptr while the table or the hub is missing, so callers must test the result. It
  // opens a new window each time; FindEditTransaktion tells whether one is open already.
  if (GlobalTransactions == nullptr || GlobalEventHub == nullptr) return nullptr;
  auto* editor = new TfrmEditTransaktion(parentForm, *GlobalTransactions, *GlobalEventHub,
                                         hubSignals, transactionID);
  editor->show();
  return editor;
}
