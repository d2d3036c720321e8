// The transaction editor: what it shows of its row, the sort of its event log, its keys and
// print, and the window following its row through deletions and table loads.

#include "Editors/EditTransaktionFrm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "EditWindowsTestProgram.h"
#include "EventHubSignals.h"
#include "InfoPanelsUtils.h"
#include "MultiListModel.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "Screenshot.h"
#include "TransactionsTblUtils.h"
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
    AddEvent(transaction, 10, EventTypeNewTransaction, "1000000001/anna@example.org", "eingegangen");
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
    for (TEditEx* edit : editor.findChildren<TEditEx*>()) texts.push_back(edit->text().toStdString());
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
