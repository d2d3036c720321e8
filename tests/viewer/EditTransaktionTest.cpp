// The transaction editor: what it shows of its row, the sort of its event log, its keys and
// print, and the window following its row through deletions and table loads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "DateHelpers.h"
#include "EditWindows.h"
#include "EditWindowsTestProgram.h"
#include "Editors/EditTransaktionFrm.h"
#include "EventHubSignals.h"
#include "InfoPanelsUtils.h"
#include "MultiListModel.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PaintedTexts.h"
#include "PrintManagerFMXUtils.h"
#include "Screenshot.h"
#include "TransactionsTblUtils.h"
#include "ViewerGlobals.h"
#include "VirtualKeys.h"

namespace {

class TRecordingPrintManager : public TPrintManager {
 public:
  std::string PrintTransaktion(const TTransaction& Transaction) override {
    printed.push_back(Transaction.MessageID());
    return {};
  }
  std::vector<std::string> printed;
};

class EditTransaktionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transactions = GlobalTransactions;
    hubSignals = std::make_unique<TEventHubSignals>(*GlobalEventHub);
    previousPrint_ = GlobalPrintManager;
    GlobalPrintManager = &print;
    transaction = transactions->Add();
    transaction->SetMessageID("4F1C0DE5A7B34C2D9E8F00112233AABB");
    transaction->SetCreated(EncodeDateTime(2026, 12, 16, 9, 30, 0, 0));
    transaction->SetFromEmailAddress("anna@example.org");
    transaction->SetToEmailAddress("bert@example.org");
    transaction->Attachments().Add()->SetFileName("Angebot.pdf");
    transaction->Attachments().Add()->SetFileName("Plan.xlsx");
    AddEvent(transaction, 10, EventTypeNewTransaction, "1000000001/anna@example.org",
             "eingegangen");
    AddEvent(transaction, 12, EventTypeTransfered, "1000000002/bert@example.org", "zugestellt");
    AddEvent(transaction, 11, EventTypeRequestData, "1000000002/bert@example.org", "angefragt");
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TfrmEditTransaktion*>(w)) delete w;
    GlobalPrintManager = previousPrint_;
    hubSignals.reset();
  }
  static void AddEvent(TTransaction* t, int hour, TEventType type, const std::string& partner,
                       const std::string& info) {
    TTransactionEvent* e = t->TransactionEvents().Add();
    e->SetTimeStamp(EncodeDateTime(2026, 12, 16, hour, 0, 0, 0));
    e->SetEventType(type);
    e->SetPartner(partner);
    e->SetInfo(info);
  }
  TfrmEditTransaktion* Open(const std::string& id) {
    TfrmEditTransaktion* editor = CreateEditTransaktion(nullptr, hubSignals.get(), id);
    editor->TimerCreateViewTimer();
    return editor;
  }
  static std::vector<std::string> Column(TFireMonkeyFormEditTransaktion& form, int column) {
    std::vector<std::string> cells;
    const TMultiListModel& model = form.MultiList->Model();
    for (int i = 0; i < model.Count(); ++i) cells.emplace_back(model.Row(i).Cell(column));
    return cells;
  }
  static std::vector<std::string> Header(TfrmEditTransaktion& editor) {
    std::vector<std::string> texts;
    for (TEditEx* edit : editor.findChildren<TEditEx*>())
      texts.push_back(edit->text().toStdString());
    return texts;
  }

  TEditWindowsTestProgram program_;
  TRecordingPrintManager print;
  TPrintManager* previousPrint_ = nullptr;
  TTransactions* transactions = nullptr;
  TTransaction* transaction = nullptr;
  std::unique_ptr<TEventHubSignals> hubSignals;
};

TEST_F(EditTransaktionTest, ShowsTheRowAndSortsItsEventsByTheClickedColumn) {
  TfrmEditTransaktion* editor = Open(transaction->ID());
  EXPECT_EQ(editor->windowTitle(), "Protokoll der Transaktion 4F1C0DE5A7B34C2D9E8F00112233AABB");
  EXPECT_EQ(editor->size(), QSize(1100, 700));
  const std::vector<std::string> header = Header(*editor);
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[1], "anna@example.org");
  EXPECT_EQ(header[2], "bert@example.org");
  EXPECT_EQ(header[3], "Angebot.pdf; Plan.xlsx");
  TFireMonkeyFormEditTransaktion& form = *editor->FireMonkeyFormEditTransaktion;
  // Unsorted at first: the log's own order.
  EXPECT_EQ(Column(form, 3), (std::vector<std::string>{"eingegangen", "zugestellt", "angefragt"}));
  SaveScreenshot(*editor, "EditTransaktion");

  // The first click on "Datum" sorts by time descending, the second ascending.
  form.SortByColumn(0);
  EXPECT_EQ(Column(form, 3), (std::vector<std::string>{"zugestellt", "angefragt", "eingegangen"}));
  form.SortByColumn(0);
  EXPECT_EQ(Column(form, 3), (std::vector<std::string>{"eingegangen", "angefragt", "zugestellt"}));
  // The event type sorts by its order, not by its German text.
  form.SortByColumn(2);
  EXPECT_EQ(Column(form, 2).front(), DisplayEventType(EventTypeRequestData));

  // "Drucken" prints the row shown.
  form.Drucken();
  EXPECT_EQ(print.printed, std::vector<std::string>{"4F1C0DE5A7B34C2D9E8F00112233AABB"});

  // Without events and attachments: an empty list and an empty "Anhang".
  TTransaction* empty = transactions->Add();
  TfrmEditTransaktion* second = Open(empty->ID());
  EXPECT_NE(second, editor);
  EXPECT_EQ(second->FireMonkeyFormEditTransaktion->MultiList->Model().Count(), 0);
  EXPECT_EQ(Header(*second)[3], "");
  EXPECT_EQ(FindEditTransaktion(transaction->ID()), editor);
}

TEST_F(EditTransaktionTest, EscapeClosesUnlessAModalBoxIsOpen) {
  TfrmEditTransaktion* editor = Open(transaction->ID());
  QPointer<TfrmEditTransaktion> watched(editor);
  bool modal = true;
  GlobalEventHub->OnIsModalFormOpen = [&](void*) { return modal; };
  uint16_t key = VK_ESCAPE;
  editor->HandleKey(key, Qt::NoModifier);
  FlushDeletes();
  ASSERT_FALSE(watched.isNull());
  modal = false;
  key = VK_ESCAPE;
  editor->HandleKey(key, Qt::NoModifier);
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());
}

// The editor as the program opens it, with the main window routing the keys.
TEST_F(EditTransaktionTest, KeysRoutedByTheMainWindowMoveTheEventListOnce) {
  TTestMainWindow window;
  window.EditWindows()->SetFactories(ViewerEditWindowFactories(window));
  window.show();
  window.TimerInitialisizeTimer();
  auto* editor =
      dynamic_cast<TfrmEditTransaktion*>(window.EditWindows()->EditTransaktion(transaction->ID()));
  ASSERT_NE(editor, nullptr);
  editor->TimerCreateViewTimer();
  TMultiList& list = *editor->FireMonkeyFormEditTransaktion->MultiList;
  editor->activateWindow();
  QCoreApplication::processEvents();
  if (QApplication::activeWindow() != editor) GTEST_SKIP() << "no window activation here";
  const auto press = [](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QWidget* focus = QApplication::focusWidget();
    QApplication::sendEvent(focus != nullptr ? focus : QApplication::activeWindow(), &e);
  };
  // The list has the focus (as after a click on a row): it takes the key once.
  list.setFocus(Qt::MouseFocusReason);
  list.SetFocusedItem(0);
  press(Qt::Key_Down);
  EXPECT_EQ(list.Model().FocusedItem(), 1);
  // The focus elsewhere in the window: the main window hands the key to the editor.
  editor->FireMonkeyFormEditTransaktion->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_Up);
  EXPECT_EQ(list.Model().FocusedItem(), 0);
  // Esc closes it whichever has the focus.
  QPointer<TfrmEditTransaktion> watched(editor);
  list.setFocus(Qt::OtherFocusReason);
  press(Qt::Key_Escape);
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());
}

TEST_F(EditTransaktionTest, AfterAColumnMoveEachCellStandsUnderItsCaption) {
  TfrmEditTransaktion* editor = Open(transaction->ID());
  TFireMonkeyFormEditTransaktion& form = *editor->FireMonkeyFormEditTransaktion;
  TMultiColumns& columns = form.MultiList->MultiColumns();
  // "Info" dragged to the front.
  ASSERT_TRUE(columns.MoveColumn(3, 0));
  form.MultiList->ArrangeCaptions();
  QCoreApplication::processEvents();  // the scroll bars show or hide on the next turn
  SaveScreenshot(*editor, "EditTransaktion-ColumnMoved");
  // Each column's box shows that column's value: the info first, then the time.
  const std::vector<TPaintedText> texts = PaintedTexts(QSize(2000, 38), [&](QPainter& p) {
    form.MultiList->OnPaintCells(p, QRectF(0, 0, 2000, 38), form.MultiList->Model().Row(0));
  });
  const auto textIn = [&](int column) {
    const qreal left = columns.ColumnX(column) - 3;
    return TextIn(texts, left, left + columns.Items(column)->Width());
  };
  EXPECT_EQ(textIn(0), "eingegangen");
  EXPECT_EQ(textIn(1),
            FormatDateTimeOrEmpty(EncodeDateTime(2026, 12, 16, 10, 0, 0, 0), "dd/mm/yyyy hh:nn"));
  EXPECT_EQ(textIn(2), "1000000001/anna@example.org");
  EXPECT_EQ(textIn(3), DisplayEventType(EventTypeNewTransaction));
}

TEST_F(EditTransaktionTest, TheEditorFollowsItsRowThroughDeletionAndTableLoads) {
  const std::string id = transaction->ID();
  TfrmEditTransaktion* editor = Open(id);
  QPointer<TfrmEditTransaktion> watched(editor);

  // A whole-table load with a new event: the window shows the row now in the table.
  AddEvent(transaction, 13, EventTypeError, "1000000002/bert@example.org", "neu geladen");
  const std::string whole = transactions->SaveToString();
  ASSERT_TRUE(transactions->LoadFromString(whole));
  GlobalEventHub->TablesAreLoaded(nullptr);
  FlushDeletes();
  ASSERT_FALSE(watched.isNull());
  editor->FireMonkeyFormEditTransaktion->FillView();
  EXPECT_EQ(Column(*editor->FireMonkeyFormEditTransaktion, 3).back(), "neu geladen");
  editor->FireMonkeyFormEditTransaktion->Drucken();
  EXPECT_EQ(print.printed.size(), 1u);

  // The service pushes the row's deletion, announced as that one row: the window closes.
  bool added = false;
  transactions->ApplyRowUpdate(UpdateActionDelete, "", id, added);
  GlobalEventHub->UpdateTableRow(nullptr, TTableKind::Transactions, id, TRowChange::Deleted);
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());
  EXPECT_EQ(FindEditTransaktion(id), nullptr);
}

}  // namespace
