// The table views against the real service binary on 127.0.0.1: the view's commands travel
// hub -> connector -> service, and what the service pushes or loads shows in the views.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpSocket>
#include <QWidget>
#include <algorithm>

#include "ConnectionsTblUtils.h"
#include "EventHubSignals.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MyEventHandlerUtils.h"
#include "NetworkIsolation.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceProcess.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "TagesProtokollTbl.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"
#include "ViewerTestProgram.h"
#include "Views/TableViews.h"
#include "Views/ViewConnectionsUtils.h"
#include "Views/ViewKontakteUtils.h"
#include "Views/ViewSocketsUtils.h"
#include "Views/ViewTransaktionenUtils.h"
#include "WindowsUtils.h"

namespace {

// Both sides use this one password: the service is started with it, the viewer's options hold its
// hash, and the load client gets it as plain text.
constexpr const char* Password = "views-e2e";

// One service process serves the whole suite, while the viewer's globals, the hub and both
// connectors are made anew for each test. Rows recorded by one test can therefore still be at the
// service in the next, which is why the tests use lower bounds or counts taken beforehand instead
// of fixed totals.
class TableViewsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_.Start(Password); }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    if (!std::filesystem::exists(e2e::ServiceBinary))
      GTEST_SKIP() << "the service binary has not been built";
    ASSERT_TRUE(suite_.listening) << suite_.service->Output();
    GlobalOptions->SetIdentityID("1000000001");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(Password));
    // The whole period, so that the time filter keeps no transaction out of the lists compared
    // here.
    GlobalOptions->SetActiveTransactionTimeFilter("Gesamter Zeitraum");
    // What the main window binds: the views' events go to the connector.
    hub.OnTablesAreLoaded = nullptr;
    hubSignals = std::make_unique<TEventHubSignals>(hub);
    // Counts the completed loads; Login waits for this number to rise.
    QObject::connect(hubSignals.get(), &TEventHubSignals::tablesReplaced,
                     [this] { ++tablesLoaded; });
    hub.OnUpdateTransaction = [this](void* s, TTransaction* t, bool d) {
      connector.UpdateTransaction(s, t, d);
    };
    hub.OnConnectionDisconnect = [this](void* s, TConnection* c) {
      connector.ConnectionDisconnect(s, c);
    };
    hub.OnSocketDisconnect = [this](void* s, TSocket* k) { connector.SocketDisconnect(s, k); };
    // Both connectors need the CA file before they connect, because the suite's service runs with
    // test certificates.
    for (TServiceConnector* c : {&connector, &second}) c->SetCaFile(suite_.tls->CaFile());
    host.resize(1284, 822);
  }
  // gtest calls this after a skipped or failed SetUp too, so Logout has to cope with connectors
  // that never connected. The handlers are unbound only after both are off, as they capture this
  // fixture.
  void TearDown() override {
    for (TServiceConnector* c : {&connector, &second}) Logout(*c);
    hub.UnbindAll();
  }

  // Waits out an attempt that is still connecting as well as an open connection, for at most 5 s.
  // The result is not checked, so a slow close does not fail a test here.
  static void Logout(TServiceConnector& c) {
    c.DoDisconnect();
    e2e::WaitFor(
        [&] {
          return c.ConnectionState() != ConnectionStateConnected &&
                 c.ConnectionState() != ConnectionStateConnecting;
        },
        5000);
  }
  void Login(TServiceConnector& c) {
    // Taken before DoConnect, so that a quick load is not missed. The counter belongs to the hub
    // and not to one connector, so log in one connector at a time, or the other's load could end
    // the wait.
    const int before = tablesLoaded;
    c.DoConnect("127.0.0.1", suite_.port);
    ASSERT_TRUE(e2e::WaitFor([&] { return tablesLoaded > before; }));
  }
  template <class TView>
  std::unique_ptr<TView> Show() {
    // The host is the Qt parent, yet the caller owns the view; deleting it takes it out of the
    // host's children, so it is not deleted twice. It follows the hub from here on, which lets a
    // test show a view before the login and have the load fill it.
    auto view = std::make_unique<TView>(&host);
    view->setGeometry(0, 0, host.width(), host.height());
    view->Follow(hubSignals.get());
    return view;
  }
  // Returns copies of the IDs, which stay usable when a later push rebuilds the list.
  static std::vector<std::string> Shown(TTableViewBase& view) {
    std::vector<std::string> ids;
    for (int i = 0; i < view.MultiList->Model().Count(); ++i)
      ids.emplace_back(view.MultiList->Model().Row(i).ID());
    return ids;
  }
  // IndexOfID gives a negative index for an ID that is not in the list.
  static bool Shows(TTableViewBase& view, const std::string& id) {
    return view.MultiList->Model().IndexOfID(id) >= 0;
  }
  // Participants log in and send orders through the load client; the service imports them
  // and pushes its tables to the viewers meanwhile.
  bool SendOrders(int participants, int orders) {
    if (!GlobalOptions->NeueTeilnehmerAutomatischZulassen()) {
      // New participants are admitted, so that their logins add contacts too.
      GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
      connector.SendOptionsToService(nullptr);
      // A condition that never holds makes this a plain pause, which gives the service time to
      // take in the option before the first participant logs in.
      e2e::WaitFor([] { return false; }, 500);
    }
    QProcess load;
    load.setProcessChannelMode(QProcess::MergedChannels);
    // The load client's own exit is not under test here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A leak report would change the load client's exit code, and the return value below depends
    // on that code being 0.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    load.setProcessEnvironment(environment);
    // The order limit counts per participant: 2 participants with 3 orders bring the 6
    // transactions that the delete test waits for.
    load.start(VELMARIS_BINARY_DIR "/bench/vms-load/vms-load",
               {"--port", QString::number(suite_.port), "--ca",
                QString::fromStdString(suite_.tls->CaFile()), "--password", Password,
                "--server-key", QString::fromStdString(GlobalOptions->ServerKey()),
                "--participants", QString::number(participants), "--max-orders",
                QString::number(orders), "--window", "1", "--duration", "2"});
    if (!load.waitForStarted()) return false;
    // Waits through WaitFor instead of QProcess::waitForFinished, so that the viewer's connector
    // goes on handling pushes while the orders are sent.
    e2e::WaitFor([&] { return load.state() == QProcess::NotRunning; }, 60000);
    loadOutput = load.readAll().toStdString();
    return load.exitStatus() == QProcess::NormalExit && load.exitCode() == 0;
  }
  // Waits until the connector has handled every push that came.
  bool Settled(int ms = 3000) {
    // The second wait can only time out, so its negation is true and the result depends on Idle
    // alone. The extra time lets pushes arrive that were still on their way when the connector
    // first fell idle.
    return e2e::WaitFor([&] { return connector.Idle(); }, 30000) &&
           !e2e::WaitFor([] { return false; }, ms);
  }

  TViewerTestProgram program;  // the viewer's globals, the event hub among them
  // Has to stay below the program, which must have made the hub before this reference is bound.
  TMyEventHandler& hub = *GlobalEventHub;
  std::unique_ptr<TEventHubSignals> hubSignals;
  TServiceConnector connector;
  TServiceConnector second;
  TScriptedPrompt prompt;
  QWidget host;
  int tablesLoaded = 0;
  std::string loadOutput;

  static inline e2e::TSuiteService suite_;
};

TEST_F(TableViewsEndToEnd, TheTableViewFactoriesBuildTheThreeViews) {
  TViewFactories factories;
  AddTableViews(factories);
  for (const char* name : {"Transaktionen", "Verbindungen", "Sockets"}) {
    // Asked with count first, because operator[] would add an empty entry for a missing name.
    ASSERT_TRUE(factories.count(name)) << name;
    EXPECT_NE(factories[name](&host), nullptr) << name;
  }
}

// A transaction recorded by the service shows after a load; deleting it in the view removes
// it at the service, as the next load shows.
TEST_F(TableViewsEndToEnd, ATransactionOfTheServiceShowsAndItsDeleteReachesTheService) {
  Login(second);
  // The order lives in a table of its own and not in GlobalTransactions, so the row the view shows
  // has to come from the service. The table also keeps the order's ID readable for the checks at
  // the end.
  TTransactions sent;
  TTransaction* order = sent.Add();
  order->SetFromEmailAddress("auftrag@example.org");
  order->SetCreated(Now());
  second.UpdateTransaction(nullptr, order, false);
  Logout(second);

  auto view = Show<TViewTransaktionen>();
  Login(connector);
  ASSERT_TRUE(Shows(*view, order->ID())) << "rows shown: " << Shown(*view).size();

  view->SelectOnly(order->ID());
  // The answer must be waiting before the delete, which asks its question during the call.
  prompt.Answer(mrYes);
  view->DeleteAllSelectedItems();
  EXPECT_FALSE(Shows(*view, order->ID()));
  // The row vanishing from the view could be a local change only. A new login replaces the tables
  // with the service's, so a row that was still there would come back.
  Logout(connector);
  Login(connector);
  EXPECT_EQ(GlobalTransactions->ItemOfID(order->ID()), nullptr);
  EXPECT_FALSE(Shows(*view, order->ID()));
}

// "Trennen" in the connections view closes every client of that participant's identity.
TEST_F(TableViewsEndToEnd, TrennenInTheConnectionsViewClosesThatParticipant) {
  Login(connector);
  // Records a connection row for the second identity at the service, so that the later load brings
  // a row to click.
  TConnections rows;
  TConnection* row = rows.Add();
  row->SetIdentityID("1000000002");
  row->SetEmailAdresse("zweiter@example.org");
  row->SetConnected(true);
  connector.UpdateConnection(nullptr, row, false);
  Logout(connector);

  // Both connectors read the identity from the same global options, so it is switched for the
  // second login and switched back before the first connector logs in. With one shared identity,
  // the button would close both.
  GlobalOptions->SetIdentityID("1000000002");
  Login(second);
  GlobalOptions->SetIdentityID("1000000001");
  auto view = Show<TViewConnections>();
  Login(connector);
  ASSERT_TRUE(Shows(*view, row->ID()));
  // The click tells the view which row is meant; the button is expected to be enabled only from
  // that row.
  view->MultiList->OnRowClick(row->ID());
  ASSERT_TRUE(view->ButtonTrennen->Enabled());
  prompt.Answer(mrYes);
  emit view->ButtonTrennen->Rectangle->clicked();
  EXPECT_TRUE(e2e::WaitFor([&] { return !second.Connected(); })) << suite_.service->Output();
  // The viewer's own connection staying open shows that the command hit the chosen identity and
  // not every client.
  EXPECT_TRUE(connector.Connected());
}

// A client that connects is pushed into the sockets view; "Trennen" there has the service
// close it.
TEST_F(TableViewsEndToEnd, APushedSocketShowsAndTrennenClosesIt) {
  Login(connector);
  auto view = Show<TViewSockets>();
  // The viewer's own connection may be listed already, so the stranger's row is found as the ID
  // that was not there before.
  const std::vector<std::string> before = Shown(*view);
  // A bare TCP client that sends nothing: its row has to appear from the connection alone, without
  // a login.
  QTcpSocket stranger;
  stranger.connectToHost("127.0.0.1", suite_.port);
  std::string id;
  ASSERT_TRUE(e2e::WaitFor([&] {
    for (const std::string& shown : Shown(*view))
      if (std::find(before.begin(), before.end(), shown) == before.end()) id = shown;
    return !id.empty();
  }));
  // A click selects the row, then tells the view.
  view->SelectOnly(id);
  view->MultiList->OnRowClick(id);
  prompt.Answer(mrYes);
  emit view->ButtonTrennen->Rectangle->clicked();
  EXPECT_TRUE(
      e2e::WaitFor([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 1500))
      << "the flood check would only close it after 1 s";
}

// While a participant is connected, its socket row says whose it is (e-mail, identity,
// workplace), so "Trennen" there is not blind; it does not wait for the close.
TEST_F(TableViewsEndToEnd, ALiveSocketShowsItsParticipantWhileConnected) {
  Login(connector);
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  connector.SendOptionsToService(nullptr);
  e2e::WaitFor([] { return false; }, 500);
  GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");  // for the screenshot
  auto view = Show<TViewSockets>();
  // Started here and not through SendOrders, which returns only after the load client has ended,
  // while this test needs the participant connected during its checks.
  QProcess load;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ASAN_OPTIONS", "detect_leaks=0");
  load.setProcessEnvironment(environment);
  load.setProcessChannelMode(QProcess::MergedChannels);
  // The order limit is set far above what the run should reach, so that the duration ends it and
  // not the last order.
  load.start(
      VELMARIS_BINARY_DIR "/bench/vms-load/vms-load",
      {"--port", QString::number(suite_.port), "--ca", QString::fromStdString(suite_.tls->CaFile()),
       "--password", Password, "--server-key", QString::fromStdString(GlobalOptions->ServerKey()),
       "--participants", "1", "--max-orders", "1000000", "--window", "1", "--duration", "6"});
  ASSERT_TRUE(load.waitForStarted());
  const TSocket* live = nullptr;
  const bool shown = e2e::WaitFor(
      [&] {
        for (const std::string& id : Shown(*view)) {
          const TSocket* row = GlobalSockets->SocketOfID(id);
          // A ConnectEnd below 1 marks a connection that has not ended. Closed rows with the same
          // address are passed over, since the point is that an open row already names its
          // participant.
          if (row != nullptr && row->ConnectEnd() < 1 &&
              row->EmailAdresse() == "teilnehmer0@load.velmaris.test")
            live = row;
        }
        return live != nullptr;
      },
      10000);
  EXPECT_TRUE(shown) << "no open socket row names the participant; the load client said: "
                     << load.readAll().toStdString();
  // An if and not an ASSERT, so that a missing row still gets as far as ending the load client
  // below.
  if (live != nullptr) {
    EXPECT_EQ(live->IdentityID(), "2000000000");
    // rfind with position 0 tests only the start of the text, so whatever follows the prefix may
    // vary.
    EXPECT_EQ(live->ArbeitsplatzName().rfind("load-participant-", 0), 0u)
        << live->ArbeitsplatzName();
    view->MultiList->OnRowClick(live->ID());
    EXPECT_TRUE(view->ButtonTrennen->Enabled());
    EXPECT_TRUE(SaveScreenshot(*view, "ViewSocketsLive"));
  }
  // Checked after the row's details: the client still running now means they were filled in before
  // its connection closed.
  EXPECT_EQ(load.state(), QProcess::Running) << "the participant was still connected";
  load.kill();
  // Collects the killed process before the QProcess object is destroyed.
  load.waitForFinished();
}

// While participants send orders the service pushes its tables; the rows the user chose in
// the transactions view stay chosen, and "Löschen" answered "Ja" deletes exactly those, at
// the service too.
TEST_F(TableViewsEndToEnd, LoeschenDeletesExactlyTheChosenTransactionsWhilePushesArrive) {
  Login(connector);
  auto view = Show<TViewTransaktionen>();
  ASSERT_TRUE(SendOrders(2, 3)) << loadOutput << suite_.service->Output();
  // 2 participants with 3 orders each make at least 6 rows, so the indexes 1 and 3 used below
  // exist.
  ASSERT_TRUE(e2e::WaitFor([&] { return Shown(*view).size() >= 6; })) << Shown(*view).size();
  ASSERT_TRUE(Settled());
  const std::vector<std::string> rows = Shown(*view);
  // Two rows that are not neighbours, kept by ID: a selection remembered by position would slip to
  // other rows once new ones are pushed in.
  const std::vector<std::string> chosen = {rows[1], rows[3]};
  TMultiListModel& model = view->MultiList->Model();
  model.ClearSelections();
  for (const std::string& id : chosen) model.SetSelected(model.IndexOfID(id), true);
  const int before = GlobalTransactions->Count();

  ASSERT_TRUE(SendOrders(3, 2)) << loadOutput;
  // Another 3 times 2 orders have to arrive before the selection is checked, or the test would not
  // show that it outlives the pushes.
  ASSERT_TRUE(e2e::WaitFor([&] { return GlobalTransactions->Count() >= before + 6; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(view->SelectedIDs(), chosen);
  prompt.Answer(mrYes);
  emit view->ButtonLöschen->Rectangle->clicked();
  ASSERT_EQ(prompt.Asked.size(), 1u);
  // The question has to start with the number of chosen rows, so the user is asked about 2 and not
  // about the whole list.
  EXPECT_EQ(prompt.Asked[0].Text.rfind("2 ", 0), 0u) << prompt.Asked[0].Text;
  // Collected after the delete, so it names the rows that should survive. A chosen row still in
  // the table would land here too, and then one of the two checks after the reload must fail.
  std::vector<std::string> others;
  for (int i = 0; i < GlobalTransactions->Count(); ++i)
    others.push_back(GlobalTransactions->GetItem(i)->ID());

  Logout(connector);
  Login(connector);
  for (const std::string& id : chosen) EXPECT_EQ(GlobalTransactions->ItemOfID(id), nullptr) << id;
  for (const std::string& id : others) EXPECT_NE(GlobalTransactions->ItemOfID(id), nullptr) << id;
  // The 6 new orders less the 2 deleted: with 6 rows before, 10 must remain.
  EXPECT_EQ(GlobalTransactions->Count(), before + 6 - 2);
}

// The same in the contacts view, whose rows the participants' logins push.
TEST_F(TableViewsEndToEnd, LoeschenDeletesExactlyTheChosenContactWhilePushesArrive) {
  // SetUp does not bind contact updates; without this handler the delete would stay in the viewer
  // and never reach the service.
  hub.OnUpdateKontakt = [this](void* s, TKontakt* k, bool d) { connector.UpdateKontakt(s, k, d); };
  // Declared before the view that is built with it, and so destroyed after it.
  TViewKontakteProps props;
  Login(connector);
  ASSERT_TRUE(SendOrders(2, 1)) << loadOutput << suite_.service->Output();
  ASSERT_TRUE(Settled());
  TViewKontakte view(&host, *GlobalKontakte, props, hub, *GlobalOptions, std::string());
  view.setGeometry(0, 0, host.width(), host.height());
  // As the main form hands the hub's events to the view it shows.
  QObject::connect(hubSignals.get(), &TEventHubSignals::rowChanged, &view,
                   [&](TTableKind table, const std::string& id, TRowChange change) {
                     // A change the view cannot apply to the single row makes it rebuild the whole
                     // list; the selection has to last through both ways.
                     if (!view.ApplyRowChange(table, id, change)) view.UpdateListe();
                   });
  // The view is the context object of these connections, so they end with it and no later signal
  // reaches a destroyed view.
  for (auto signal : {&TEventHubSignals::rowsChanged, &TEventHubSignals::tablesReplaced})
    QObject::connect(hubSignals.get(), signal, &view, [&] { view.UpdateListe(); });
  TMultiListModel& model = view.MultiList->Model();
  ASSERT_GE(model.Count(), 2);
  const std::string chosen(model.Row(1).ID());
  model.ClearSelections();
  // Chosen by focus and click, without SetSelected, unlike the transactions test; SelectedIDs must
  // name the row all the same.
  model.SetFocusedItem(1);
  view.MultiList->OnRowClick(chosen);
  const int before = GlobalKontakte->Count();

  // More participants than in the first run, because contacts that exist already would not make
  // the count rise.
  ASSERT_TRUE(SendOrders(4, 1)) << loadOutput;
  ASSERT_TRUE(e2e::WaitFor([&] { return GlobalKontakte->Count() > before; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(view.SelectedIDs(), std::vector<std::string>{chosen});
  prompt.Answer(mrYes);
  emit view.ButtonLöschen->Rectangle->clicked();
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text.rfind("1 ", 0), 0u) << prompt.Asked[0].Text;
  // As with the transactions, taken after the delete, so these are the contacts that the service
  // must still have.
  std::vector<std::string> others;
  for (int i = 0; i < GlobalKontakte->Count(); ++i)
    others.push_back(GlobalKontakte->GetItem(i)->ID());

  Logout(connector);
  Login(connector);
  EXPECT_EQ(GlobalKontakte->KontaktOfID(chosen), nullptr);
  for (const std::string& id : others) EXPECT_NE(GlobalKontakte->KontaktOfID(id), nullptr) << id;
}

}  // namespace
