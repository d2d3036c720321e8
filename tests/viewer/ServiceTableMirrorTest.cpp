// A whole transactions table pushed by the service reaches the shown view as the rows that
// were added, changed and deleted: the view ends as a fresh rebuild shows the table, and the
// user's selection and the first row in sight stay where they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "EventHubSignals.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceTableMirror.h"
#include "SocketMessagesUtils.h"
#include "TableViewFixture.h"
#include "Views/ViewTransaktionenUtils.h"

namespace {

const TDateTime Today = EncodeDate(2026, 12, 16);

std::string RowID(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "T%04d", i);
  return id;
}

class ServiceTableMirrorTest : public TableViewFixture {
 protected:
  // The service's table: 1,000 rows, the lower the number the newer; large enough that a
  // push of it is decoded on the connector's worker.
  static void Fill(TTransactions& table) {
    for (int i = 0; i < 1000; ++i) Put(table, i, Today - i * 0.001, "p" + std::to_string(i % 7));
  }
  static TTransaction& Put(TTransactions& table, int i, TDateTime created,
                           const std::string& from) {
    TTransaction* t = table.ItemOfID(RowID(i));
    if (t == nullptr) {
      t = table.Add();
      t->SetID(RowID(i));
      t->Attachments().Add()->SetFileName("Anlage-" + std::to_string(i) + "-Rechnung.pdf");
    }
    t->SetCreated(created);
    t->SetFromEmailAddress(from + "@teilnehmer.example");
    t->SetToEmailAddress("empfang@velmaris.example");
    t->SetMessageID("MSG-" + RowID(i));
    return *t;
  }
  static std::string Payload(TTransactions& table) {
    return Message(msUpdateTransactions, table.SaveToString());
  }
  static std::string Message(TMessageCommand command, std::string data,
                             TUpdateAction action = UpdateActionChange) {
    TSocketMessage m;
    m.SetMessageType(MessageTypeCommand);
    m.SetCommand(command);
    m.SetUpdateAction(action);
    m.SetData(std::move(data));
    return m.SaveToString();
  }
  static void WaitIdle(TServiceConnector& connector) {
    QElapsedTimer clock;
    clock.start();
    while (!connector.Idle() && clock.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(connector.Idle());
  }
  static void Push(TServiceConnector& connector, TTransactions& table) {
    const std::string payload = Payload(table);
    ASSERT_GE(payload.size(), TServiceConnector::OffThreadBytes);
    connector.TakePayload(payload);
    QElapsedTimer clock;
    clock.start();
    while (!connector.Idle() && clock.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(connector.Idle());
  }
  std::unique_ptr<TViewTransaktionen> Make() {
    GlobalOptions->SetActiveTransactionTimeFilter("Gesamter Zeitraum");
    auto view = std::make_unique<TViewTransaktionen>(&host, [] { return Today; });
    view->setGeometry(0, 0, host.width(), host.height());
    return view;
  }
  static std::string TopRow(TTableViewBase& view) {
    const TMultiListModel& model = view.MultiList->Model();
    const int first = model.RowsInView().first;
    return first < model.Count() ? std::string(model.Row(first).ID()) : std::string();
  }
};

TEST_F(ServiceTableMirrorTest, APushedTableKeepsTheSelectionAndTheRowsInSight) {
  host.show();
  const std::vector<std::string> chosen = {RowID(5), RowID(10), RowID(20)};
  struct TCase {
    const char* Name;
    std::function<void(TTransactions&)> Change;
    std::vector<std::string> SelectedAfter;
  } cases[] = {
      {"rows added",
       [](TTransactions& t) {
         Put(t, 2000, Today + 0.5, "neu");
         Put(t, 2001, Today - 5, "alt");
       },
       chosen},
      {"rows changed, one of them moves",
       [](TTransactions& t) {
         Put(t, 10, Today - 0.010, "anders");  // selected, stays in place
         Put(t, 12, Today - 3, "verschoben");  // now the oldest
       },
       chosen},
      {"rows deleted",
       [](TTransactions& t) {
         t.DeleteItem(RowID(3));
         t.DeleteItem(RowID(4));
       },
       chosen},
      {"the selected row deleted",
       [](TTransactions& t) { t.DeleteItem(RowID(10)); },
       {RowID(5), RowID(20)}},
      {"many rows changed",
       [](TTransactions& t) {
         for (int i = 100; i < 200; ++i) Put(t, i, Today - i * 0.001, "viele");
         t.DeleteItem(RowID(6));
       },
       chosen},
      {"dozens of rows come above and below the rows in sight, one of them moves up",
       [](TTransactions& t) {
         for (int i = 0; i < 30; ++i) Put(t, 3000 + i, Today + 0.1 + i * 0.001, "oben");
         for (int i = 0; i < 30; ++i) Put(t, 4000 + i, Today - 3 - i * 0.001, "unten");
         Put(t, 500, Today + 0.9, "hoch");
       },
       chosen},
      {"most rows changed: rebuilt",
       [](TTransactions& t) {
         for (int i = 300; i < 700; ++i) Put(t, i, Today - i * 0.001, "alle");
         t.DeleteItem(RowID(5));
       },
       {RowID(10), RowID(20)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlobalTransactions->Clear();
    TServiceConnector connector;
    TEventHubSignals hubSignals(*GlobalEventHub);
    TTransactions service;
    Fill(service);
    Push(connector, service);
    ASSERT_EQ(GlobalTransactions->Count(), 1000);

    auto view = Make();
    view->Follow(&hubSignals);
    Select(*view, chosen);
    TMultiListModel& model = view->MultiList->Model();
    model.SetFocusedItem(model.IndexOfID(RowID(20)));
    model.SetScrollY(model.Row(model.IndexOfID(RowID(8))).Y);
    view->MultiList->ArangeItems();
    ASSERT_EQ(TopRow(*view), RowID(8));

    c.Change(service);
    Push(connector, service);
    ASSERT_EQ(GlobalTransactions->Count(), service.Count());

    EXPECT_EQ(view->SelectedIDs(), c.SelectedAfter);
    EXPECT_EQ(std::string(model.Row(model.FocusedItem()).ID()), RowID(20));
    EXPECT_EQ(TopRow(*view), RowID(8));
    if (std::string(c.Name) == "rows changed, one of them moves") {
      view->show();
      Shoot("ViewTransaktionenAfterRowPush");
    }
    auto fresh = Make();
    EXPECT_EQ(ListIDs(*view), ListIDs(*fresh)) << "ordered as a fresh view orders the table";
    // A rebuild of the view itself keeps the same place.
    const std::vector<std::string> shown = ListIDs(*view);
    view->Rebuild();
    EXPECT_EQ(ListIDs(*view), shown);
    EXPECT_EQ(view->SelectedIDs(), c.SelectedAfter);
    EXPECT_EQ(TopRow(*view), RowID(8));
  }
}

// A pushed table of which a newer whole table waits right behind it is not decoded; one
// with a row of the table between them is, since that row may be missing from it. Whatever
// was skipped, the viewer ends with the last table as the service sent it.
TEST_F(ServiceTableMirrorTest, APushReplacedByTheNextWaitingIsSkipped) {
  ASSERT_NE(GlobalKontakte, nullptr);
  // Row 10 changes in the first table and is back as it was in the last: it is announced
  // only when a table that held the change was applied.
  const auto changed = [](TTransactions& t) { Put(t, 10, Today - 0.010, "zwischendurch"); };
  const auto restored = [](TTransactions& t) {
    Put(t, 10, Today - 0.010, "p3");
    Put(t, 2000, Today + 0.2, "neu");
  };
  const auto rowPush = [](TTransactions& t) {
    TTransaction& row = Put(t, 11, Today - 0.011, "einzeln");
    return Message(msUpdateTransaction, row.SaveToString());
  };
  const auto contactPush = [](TTransactions&) {
    TKontakt contact;
    contact.SetID("K-ZWISCHEN");
    contact.SetEmailAdresse("zwischen@teilnehmer.example");
    return Message(msUpdateKontakt, contact.SaveToString());
  };
  const auto table = [](std::function<void(TTransactions&)> change) {
    return [change](TTransactions& t) {
      change(t);
      return Payload(t);
    };
  };
  struct TCase {
    const char* Name;
    std::vector<std::function<std::string(TTransactions&)>> Sent;
    bool ChangeAnnounced;  // the first table was applied
  } cases[] = {
      {"two tables back to back", {table(changed), table(restored)}, false},
      {"three tables back to back",
       {table(changed), table([](TTransactions& t) { Put(t, 10, Today - 0.010, "noch"); }),
        table(restored)},
       false},
      {"a table, a row push for it, a table", {table(changed), rowPush, table(restored)}, true},
      {"a table, a row of another table, a table",
       {table(changed), contactPush, table(restored)},
       false},
      {"one table alone", {table(changed)}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlobalTransactions->Clear();
    GlobalKontakte->Clear();
    TServiceConnector connector;
    TTransactions service;
    Fill(service);
    Push(connector, service);
    std::vector<std::string> announced;
    GlobalEventHub->OnUpdateTableRow = [&](void*, TTableKind kind, const std::string& id,
                                           TRowChange) {
      if (kind == TTableKind::Transactions) announced.push_back(id);
    };
    std::vector<std::string> payloads;
    for (const auto& make : c.Sent) payloads.push_back(make(service));
    connector.HoldDecoding(true);
    for (std::string& payload : payloads) connector.TakePayload(std::move(payload));
    connector.HoldDecoding(false);
    WaitIdle(connector);
    GlobalEventHub->OnUpdateTableRow = nullptr;

    const bool changeAnnounced = std::count(announced.begin(), announced.end(), RowID(10)) > 0;
    EXPECT_EQ(changeAnnounced, c.ChangeAnnounced);
    // The viewer holds the last table, row for row.
    EXPECT_EQ(GlobalTransactions->SaveToString(), service.SaveToString());
    if (std::string(c.Name).find("another table") != std::string::npos)
      EXPECT_NE(GlobalKontakte->ItemOfID("K-ZWISCHEN"), nullptr);
  }
}

// A pushed table ends as the table loaded from it (rows, order, content) and is announced
// by the rows that changed since the last one, or were changed here since; the rows it did
// not change stay the objects the viewer holds (no second copy of them is made).
TEST_F(ServiceTableMirrorTest, APushKeepsTheRowsItDidNotChangeAndEndsAsItsLoad) {
  using TEvents = std::vector<std::pair<std::string, TRowChange>>;
  const auto rowMessage = [](const std::string& id, TUpdateAction action, std::string data) {
    TSocketMessage m;
    m.SetMessageType(MessageTypeCommand);
    m.SetCommand(msUpdateTransaction);
    m.SetUpdateAction(action);
    m.SetParameter1(id);
    m.SetData(std::move(data));
    return m.SaveToString();
  };
  struct TCase {
    const char* Name;
    std::function<void(TTransactions&)> Change;    // at the service
    std::function<void(TServiceConnector&)> Here;  // at the viewer, before the push
    TEvents Events;                                // {"", Changed}: a rebuild
  } cases[] = {
      {"unchanged", [](TTransactions&) {}, nullptr, {}},
      {"rows added",
       [](TTransactions& t) {
         Put(t, 2000, Today + 0.5, "neu");
         Put(t, 2001, Today - 5, "alt");
       },
       nullptr,
       {{RowID(2000), TRowChange::Added}, {RowID(2001), TRowChange::Added}}},
      {"rows removed",
       [](TTransactions& t) {
         t.DeleteItem(RowID(0));
         t.DeleteItem(RowID(500));
       },
       nullptr,
       {{RowID(0), TRowChange::Deleted}, {RowID(500), TRowChange::Deleted}}},
      {"rows changed",
       [](TTransactions& t) {
         Put(t, 10, Today - 0.010, "anders");
         Put(t, 999, Today, "zuletzt");
       },
       nullptr,
       {{RowID(10), TRowChange::Changed}, {RowID(999), TRowChange::Changed}}},
      {"rows reordered", [](TTransactions& t) { t.Sort("FromEmailAddress"); }, nullptr, {}},
      {"added, removed, changed and reordered at once",
       [](TTransactions& t) {
         t.Sort("FromEmailAddress");
         t.DeleteItem(RowID(7));
         Put(t, 8, Today, "anders");
         Put(t, 2000, Today + 0.5, "neu");
       },
       nullptr,
       {{RowID(7), TRowChange::Deleted},
        {RowID(8), TRowChange::Changed},
        {RowID(2000), TRowChange::Added}}},
      {"a row pushed here, the table as before",
       [](TTransactions&) {},
       [&](TServiceConnector& c) {
         TTransactions other;
         Put(other, 20, Today, "hier");
         c.TakePayload(rowMessage(RowID(20), UpdateActionChange, other.Items(0)->SaveToString()));
       },
       {{RowID(20), TRowChange::Changed}}},
      {"rows deleted here, still in the table",
       [](TTransactions& t) { Put(t, 600, Today, "anders"); },
       [&](TServiceConnector& c) {
         c.TakePayload(rowMessage(RowID(300), UpdateActionDelete, {}));
         c.TakePayload(rowMessage(RowID(999), UpdateActionDelete, {}));
       },
       {{RowID(300), TRowChange::Changed},
        {RowID(600), TRowChange::Changed},
        {RowID(999), TRowChange::Changed}}},
      {"more rows changed than the views follow",
       [](TTransactions& t) {
         for (int i = 0; i < 300; ++i) Put(t, i, Today - i * 0.001, "viele");
       },
       nullptr,
       {{"", TRowChange::Changed}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlobalTransactions->Clear();
    TServiceConnector connector;
    TTransactions service;
    Fill(service);
    Push(connector, service);
    if (c.Here) c.Here(connector);
    std::unordered_map<std::string, const TTransaction*> held;
    for (int i = 0; i < GlobalTransactions->Count(); ++i)
      held[GlobalTransactions->Items(i)->ID()] = GlobalTransactions->Items(i);
    TEvents events;
    GlobalEventHub->OnUpdateTableRow = [&](void*, TTableKind kind, const std::string& id,
                                           TRowChange change) {
      if (kind == TTableKind::Transactions) events.emplace_back(id, change);
    };
    c.Change(service);
    Push(connector, service);
    GlobalEventHub->OnUpdateTableRow = nullptr;

    EXPECT_EQ(GlobalTransactions->SaveToString(), service.SaveToString());
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, c.Events);
    const bool rebuilt = c.Events.size() == 1 && c.Events[0].first.empty();
    for (int i = 0; i < GlobalTransactions->Count(); ++i) {
      const TTransaction* row = GlobalTransactions->Items(i);
      const std::string id = row->ID();
      EXPECT_EQ(GlobalTransactions->ItemOfID(id), row) << id;
      EXPECT_EQ(GlobalTransactions->TransactionOfMessageID(row->MessageID()), row) << id;
      const bool announced = rebuilt ? service.Items(i)->FromEmailAddress().rfind("viele", 0) == 0
                                     : std::any_of(c.Events.begin(), c.Events.end(),
                                                   [&](const auto& e) { return e.first == id; });
      const auto before = held.find(id);
      if (!announced) EXPECT_TRUE(before != held.end() && before->second == row) << id;
    }
  }
}

// Of whole tables that wait while the worker decodes, only the last is applied; the table
// chain's step is never dropped, and a damaged table leaves the rows in place.
TEST_F(ServiceTableMirrorTest, WaitingTablesCollapseAndADamagedOneChangesNothing) {
  TServiceConnector connector;
  TTransactions service;
  Fill(service);
  int loaded = 0;
  GlobalEventHub->OnTablesAreLoaded = [&](void*) { ++loaded; };
  for (int round = 0; round < 3; ++round) {
    Put(service, 3000 + round, Today + 0.1, "runde");
    connector.TakePayload(Payload(service));
  }
  QElapsedTimer clock;
  clock.start();
  while (!connector.Idle() && clock.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(connector.Idle());
  EXPECT_EQ(GlobalTransactions->Count(), 1003);
  EXPECT_NE(GlobalTransactions->ItemOfID(RowID(3002)), nullptr);

  std::string damaged = Payload(service);
  damaged.resize(damaged.size() - 100);
  connector.TakePayload(damaged);
  clock.restart();
  while (!connector.Idle() && clock.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(GlobalTransactions->Count(), 1003);
  EXPECT_EQ(loaded, 0);
}

// A row pushed between two whole tables is older than the second: once all are applied the
// row is as the second table has it, even where the second's record of it is the first's
// and the row was changed here only after the second had been decoded.
TEST_F(ServiceTableMirrorTest, ARowPushedBetweenTwoTablesEndsAsTheLaterTable) {
  TServiceConnector connector;
  TTransactions service;
  Fill(service);
  Push(connector, service);
  Put(service, 3000, Today + 0.1, "neu");
  const std::string first = Payload(service);
  const std::string second = Payload(service);  // the same rows again
  TTransactions changedRow;
  Put(changedRow, 5, Today, "geschoben");
  for (const TMessageCommand command : {msUpdateTransaction, msRepaintTransaction}) {
    SCOPED_TRACE(command);
    const std::string pushed =
        Message(command, changedRow.Items(0)->SaveToString(), UpdateActionChange);
    connector.HoldDecoding(true);
    connector.TakePayload(first);
    connector.TakePayload(pushed);
    connector.TakePayload(second);
    // Both tables are decoded before the GUI thread comes to the row between them.
    connector.HoldDecoding(false);
    WaitIdle(connector);
    EXPECT_TRUE(GlobalTransactions->SaveToString() == service.SaveToString());
    EXPECT_EQ(GlobalTransactions->ItemOfID(RowID(5))->FromEmailAddress(), "p5@teilnehmer.example");
  }
}

// A table the worker cannot decode (its rows do not fit into memory) is reported and dropped;
// the viewer keeps the rows it shows and takes the next table.
TEST_F(ServiceTableMirrorTest, ATableTheWorkerCannotDecodeIsDroppedAndReported) {
  TServiceConnector connector;
  TTransactions service;
  Fill(service);
  Push(connector, service);
  ASSERT_EQ(GlobalTransactions->Count(), 1000);
  // Reports come from the worker's thread.
  std::mutex lock;
  std::vector<std::string> reports;
  GlobalProtocolManager->SetOnSendProtocol(
      [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
        const std::lock_guard<std::mutex> guard(lock);
        reports.push_back(r->Text);
      });
  const auto reported = [&] {
    const std::lock_guard<std::mutex> guard(lock);
    for (const std::string& text : reports)
      if (text.find("Zu wenig Speicher") != std::string::npos) return true;
    return false;
  };

  connector.SetBeforeTableDecode([] { throw std::bad_alloc(); });
  Put(service, 4000, Today + 0.1, "gross");
  Push(connector, service);
  EXPECT_EQ(GlobalTransactions->Count(), 1000);
  EXPECT_EQ(GlobalTransactions->ItemOfID(RowID(4000)), nullptr);
  QElapsedTimer clock;
  clock.start();
  while (!reported() && clock.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(reported());

  connector.SetBeforeTableDecode({});
  Push(connector, service);
  EXPECT_NE(GlobalTransactions->ItemOfID(RowID(4000)), nullptr);
  GlobalProtocolManager->SetOnSendProtocol({});
}

}  // namespace
