// A question of a view stays answerable while the service goes away and the viewer logs in
// again (the login resets the shown view): "Ja" then acts on the rows chosen before the
// question, through the real service, and never on a view freed meanwhile. Under the
// sanitizer build a freed view would end the test program.

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "EventHubSignals.h"
#include "FMXForm.h"
#include "Folders.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MainFrm.h"
#include "OptionsUtils.h"
#include "PromptUtils.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceProcess.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"
#include "ViewInput.h"
#include "ViewerGlobals.h"
#include "ViewerTestProgram.h"
#include "Views/ViewConnectionsUtils.h"
#include "Views/ViewKontakteUtils.h"
#include "Views/ViewServiceUtils.h"
#include "Views/ViewTransaktionenUtils.h"

namespace {

constexpr const char* Password = "question-login";

class TProgramFolder {
 public:
  TProgramFolder() {
    std::filesystem::create_directories(folder_ / "program/Images");
    std::filesystem::copy(VELMARIS_SOURCE_DIR "/dist/16x16", folder_ / "program/Images/16x16",
                          std::filesystem::copy_options::recursive);
    platform::SetDataFolder(folder_ / "data");
    platform::SetProgramFolder(folder_ / "program");
  }
  ~TProgramFolder() {
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
  }

 private:
  TTestFolder folder_{"velmaris-question-login"};
};

// Every question: the service stops and starts again and the viewer logs in anew while the
// question is open (the test waits in a nested loop, as the box on screen does); then "Ja".
class TReloginPrompt : public TPrompt {
 public:
  explicit TReloginPrompt(std::function<void()> relogin) : relogin_(std::move(relogin)) {
    previous_ = SetCurrentPrompt(this);
  }
  ~TReloginPrompt() override { SetCurrentPrompt(previous_); }
  TReloginPrompt(const TReloginPrompt&) = delete;
  TReloginPrompt& operator=(const TReloginPrompt&) = delete;

  TModalResult Ask(const TPromptRequest& request) override {
    Asked.push_back(request.Text);
    relogin_();
    return mrYes;
  }

  std::vector<std::string> Asked;

 private:
  std::function<void()> relogin_;
  TPrompt* previous_ = nullptr;
};

// The service's record files before its first start: four rows of each table the views ask
// about, with IDs of their own.
void WriteServiceTables(const std::string& dataFolder) {
  const std::string database = dataFolder + "/Database";
  std::filesystem::create_directories(database);
  const TDateTime now = Now();
  TTransactions transactions;
  TKontakte kontakte;
  TConnections connections;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    TTransaction* t = transactions.Add();
    t->SetID("T" + n);
    t->SetCreated(now - i * 0.01);
    t->SetFromEmailAddress("teilnehmer" + n + "@velmaris.example");
    t->SetToEmailAddress("empfang@velmaris.example");
    t->SetMessageID("MSG-" + n);
    TKontakt* k = kontakte.Add();
    k->SetID("K" + n);
    k->SetAnzeigename("Kontakt " + n);
    k->SetEmailAdresse("kontakt" + n + "@velmaris.example");
    TConnection* c = connections.Add();
    c->SetID("C" + n);
    c->SetCreated(now - i * 0.02);
    c->SetEmailAdresse("teilnehmer" + n + "@velmaris.example");
  }
  ASSERT_TRUE(transactions.SaveToFile(database + "/Transactions.bin"));
  ASSERT_TRUE(kontakte.SaveToFile(database + "/Contacts.bin"));
  ASSERT_TRUE(connections.SaveToFile(database + "/Connections.bin"));
}

template <class TTable>
std::vector<std::string> IDsInFile(const std::string& file) {
  TTable table;
  std::vector<std::string> ids;
  if (!table.LoadFromFile(file)) return ids;
  for (int i = 0; i < table.Count(); ++i) ids.push_back(table.Items(i)->ID());
  return ids;
}

void Select(TMultiListModel& model, const std::vector<std::string>& ids) {
  model.ClearSelections();
  for (const std::string& id : ids) model.SetSelected(model.IndexOfID(id), true);
}

class QuestionAcrossLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(e2e::ServiceBinary))
      GTEST_SKIP() << "the service binary has not been built";
    WriteServiceTables(service.DataFolder());
    ASSERT_TRUE(service.Start()) << service.Output();
    GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");
    window = std::make_unique<TTestMainWindow>();
    BindViewerHooks(*window);
    window->show();
    window->TimerInitialisizeTimer();
    GlobalOptions->SetIdentityID("1000000031");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(Password));
    QObject::connect(window->HubSignals(), &TEventHubSignals::tablesReplaced,
                     [this] { ++tablesLoaded; });
    GlobalServiceConnector->SetCaFile(tls.CaFile());
    Login();
  }
  void TearDown() override {
    if (window) window->StopTimers();
    if (GlobalServiceConnector != nullptr) GlobalServiceConnector->DoDisconnect();
    window.reset();
  }

  void Login() {
    const int before = tablesLoaded;
    GlobalServiceConnector->DoConnect("127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return tablesLoaded > before; }, 30000)) << service.Output();
  }
  // The service goes and comes back; the viewer logs in again, which resets its view.
  void Relogin() {
    service.Stop();
    EXPECT_TRUE(WaitFor([] { return !GlobalServiceConnector->RealConnected(); }, 20000));
    ASSERT_TRUE(service.Start()) << service.Output();
    Login();
    ++relogins;
  }
  template <class TView>
  TView* Show(const char* name) {
    form()->SwitchToView(name);
    QApplication::processEvents();
    TViewBase* shown = form()->ActiveView();
    return shown ? dynamic_cast<TView*>(shown->Shown()) : nullptr;
  }
  TFireMonkeyForm* form() const { return window->MainForm(); }
  std::string Database() const { return service.DataFolder() + "/Database"; }

  TProgramFolder folder;
  TViewerGlobals globals;
  TlsTestFiles tls;
  const int port = e2e::FreePort();
  e2e::TServiceProcess service{tls.Folder(), port, Password, false};
  TReloginPrompt prompt{[this] { Relogin(); }};
  std::unique_ptr<TTestMainWindow> window;
  int tablesLoaded = 0;
  int relogins = 0;
};

TEST_F(QuestionAcrossLogin, EveryViewsQuestionActsOnItsChosenRowsAfterTheLogin) {
  // Transactions: two rows chosen, "Löschen" from the tool bar's menu entry.
  auto* transactions = Show<TViewTransaktionen>("Transaktionen");
  ASSERT_NE(transactions, nullptr);
  Select(transactions->MultiList->Model(), {"T1", "T2"});
  transactions->MenuClick(CaptionText(7), "T1");
  ASSERT_EQ(relogins, 1);
  // The login's reset waited for the answer and came once the command was done.
  EXPECT_TRUE(WaitFor([] { return GlobalTransactions->ItemOfID("T1") == nullptr; }, 10000));
  EXPECT_EQ(GlobalTransactions->ItemOfID("T2"), nullptr);
  EXPECT_NE(GlobalTransactions->ItemOfID("T0"), nullptr);
  EXPECT_NE(GlobalTransactions->ItemOfID("T3"), nullptr);
  EXPECT_TRUE(WaitFor([&] { return form()->ActiveView() != nullptr; }));
  EXPECT_EQ(ActiveViewName, "Transaktionen");

  // Contacts: one chosen.
  auto* kontakte = Show<TViewKontakte>("Kontakte");
  ASSERT_NE(kontakte, nullptr);
  Select(kontakte->MultiList->Model(), {"K1"});
  kontakte->DeleteAllSelectedItems();
  ASSERT_EQ(relogins, 2);
  EXPECT_TRUE(WaitFor([] { return GlobalKontakte->ItemOfID("K1") == nullptr; }, 10000));
  EXPECT_NE(GlobalKontakte->ItemOfID("K0"), nullptr);
  // The reset came after the question: the transactions view is shown again.
  EXPECT_TRUE(WaitFor([] { return ActiveViewName == "Transaktionen"; }));

  // Connections: two chosen, "Löschen".
  auto* connections = Show<TViewConnections>("Verbindungen");
  ASSERT_NE(connections, nullptr);
  Select(connections->MultiList->Model(), {"C2", "C3"});
  connections->MenuClick(CaptionText(7), "C2");
  ASSERT_EQ(relogins, 3);
  EXPECT_TRUE(WaitFor([] { return GlobalConnections->ItemOfID("C2") == nullptr; }, 10000));
  EXPECT_EQ(GlobalConnections->ItemOfID("C3"), nullptr);
  EXPECT_NE(GlobalConnections->ItemOfID("C0"), nullptr);

  // The service view: its restart button's question; "Ja" sends the restart, which the
  // service hands to its restart script (here one that only leaves a mark).
  const std::string marker = tls.Folder() + "/restarted.txt";
  std::ofstream(tls.Folder() + "/Restart.sh") << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
  std::filesystem::permissions(tls.Folder() + "/Restart.sh", std::filesystem::perms::owner_all);
  auto* dienst = Show<TViewService>("Dienst");
  ASSERT_NE(dienst, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dienst->ButtonServiceNeuStarten != nullptr; }, 10000));
  view_input::Click(dienst->ButtonServiceNeuStarten->Rectangle);
  ASSERT_EQ(relogins, 4);
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 10000)) << service.Output();
  EXPECT_TRUE(WaitFor([] { return ActiveViewName == "Transaktionen"; }));

  EXPECT_EQ(prompt.Asked.size(), 4u);
  // What the service keeps: exactly the rows chosen are gone.
  GlobalServiceConnector->DoDisconnect();
  service.Stop();
  const auto kept = [](const std::vector<std::string>& ids, const std::vector<std::string>& in,
                       const std::vector<std::string>& out) {
    for (const std::string& id : in)
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " is gone";
    for (const std::string& id : out)
      EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " is still there";
  };
  kept(IDsInFile<TTransactions>(Database() + "/Transactions.bin"), {"T0", "T3"}, {"T1", "T2"});
  kept(IDsInFile<TKontakte>(Database() + "/Contacts.bin"), {"K0", "K2", "K3"}, {"K1"});
  kept(IDsInFile<TConnections>(Database() + "/Connections.bin"), {"C0", "C1"}, {"C2", "C3"});
}

}  // namespace
