// The service view: its three requests when it is built, what it shows from the viewer's
// copies, the restart question; and against the real service, the requests answered and the
// restart sent.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EventHubSignals.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PromptUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "ServiceValuesUtils.h"
#include "TagesProtokollTbl.h"
#include "ViewInput.h"
#include "Views/ViewServiceUtils.h"
#include "ViewsServiceFixture.h"

namespace {

// Builds the service view on the fixture's own options, service values and day's log, with a hub
// whose request handlers just note that they were called. A request therefore brings no reply by
// itself: a test changes the held copies and then raises the hub's loaded event, or calls Refresh
// or UpdateView. Replies carry no data to the view, which reads the copies anew, so a copy has to
// be changed before its event is raised. The last test swaps all this for a running service and
// waits for its replies.
class ViewServiceUtilsTest : public ::testing::Test {
 protected:
  // The three requests go into one list, so their order can be checked as well as their number;
  // restarts are counted apart from them.
  void SetUp() override {
    hub.OnGetServiceOptions = [this](void*) { requests.push_back("options"); };
    hub.OnGetServiceValues = [this](void*) { requests.push_back("values"); };
    hub.OnGetTagesProtokoll = [this](void*) { requests.push_back("log"); };
    hub.OnRestartService = [this](void*) { ++restarts; };
    options.SetServiceIP("192.168.10.5");
    options.SetServicePort(14091);
    options.SetInternetIP("203.0.113.9");
    options.SetMaxConnections(25);
    // The braces make the product 64 bits wide: 52 GB is 55,834,574,848 bytes, beyond a 32-bit
    // int. The 48 MB below are 50,331,648 bytes and fit.
    values.SetDiskSize(int64_t{52} * 1024 * 1024 * 1024);
    values.SetMemorySize(48 * 1024 * 1024);
    values.SetClientsConnected(3);
    // A line of the day's log and a client line in one text, as the view is to show them without a
    // gap.
    log.SetText("16.12.2026 06:00:01 Dienst gestartet\n1000000002 Arbeitsplatz-2 Viewer\n");
  }

  // With the default bindings the view is given no hub signals, so the tests that use them fill it
  // by calling Refresh or UpdateView.
  std::unique_ptr<TViewService> Make(TSettingsViewBindings bindings = {}) {
    TViewService::TSources sources{options, values, log, "/opt/velmaris/viewer",
                                   "/home/user/.local/share/Velmaris/MailServer/Database"};
    auto view = std::make_unique<TViewService>(nullptr, sources, hub, bindings);
    view->resize(1284, 799);
    view->show();
    return view;
  }
  static std::string Shown(const TViewService& view, const char* caption) {
    TLabelControl* label = view.ValueOf(QString::fromUtf8(caption));
    return label == nullptr ? "<none>" : label->Text().toStdString();
  }

  TOptions options;
  TServiceValues values;
  TTagesProtokoll log;
  TMyEventHandler hub;
  TScriptedPrompt prompt;
  std::vector<std::string> requests;
  int restarts = 0;
};

TEST_F(ViewServiceUtilsTest, BuildingAsksForTheThreeRepliesAndEachReplyShowsThem) {
  // Declared before the view, which gets a pointer to it in the bindings, and so destroyed after
  // the view.
  TEventHubSignals hubSignals(hub);
  TSettingsViewBindings bindings;
  bindings.Signals = &hubSignals;
  auto view = Make(bindings);
  // All three requests are made while the view is built, in this order, before any reply.
  EXPECT_EQ(requests, (std::vector<std::string>{"options", "values", "log"}));
  EXPECT_EQ(view->ValueOf("IP-Adresse:"), nullptr) << "empty until the first reply";
  EXPECT_EQ(view->MemoProtokoll, nullptr);

  // The reply is played by hand; the address it brings into view is the one SetUp put into the
  // options.
  hub.ServiceOptionsIsLoaded(nullptr);
  EXPECT_EQ(Shown(*view, "IP-Adresse:"), "192.168.10.5");
  // The copy changes first, then the event is raised; the other way round the view would read the
  // old 3.
  values.SetClientsConnected(4);
  hub.ServiceValuesIsLoaded(nullptr);
  EXPECT_EQ(Shown(*view, "Verbundene Arbeitsplätze:"), "4");
  log.SetText("neu\n");
  hub.TagesProtokollIsLoaded(nullptr);
  EXPECT_EQ(view->MemoProtokoll->toPlainText(), "neu\n");
  // Still the three requests of building: if a reply led to a new request, view and service would
  // go on asking each other.
  EXPECT_EQ(requests.size(), 3u) << "a reply asks for nothing";
}

TEST_F(ViewServiceUtilsTest, ShowsTheHeldValuesAndTheViewersOwnFolder) {
  auto view = Make();
  // Nothing has filled the view so far, as no signals are bound and the hub's handlers send no
  // reply.
  view->Refresh();
  EXPECT_EQ(Shown(*view, "IP-Adresse:"), "192.168.10.5");
  EXPECT_EQ(Shown(*view, "Port:"), "14091");
  EXPECT_EQ(Shown(*view, "IP-Adresse im Internet:"), "203.0.113.9");
  EXPECT_EQ(Shown(*view, "Freier Festplatten-Speicher:"), "52 GB");
  EXPECT_EQ(Shown(*view, "Aloz. RAM-Speicher:"), "48 MB");
  EXPECT_EQ(Shown(*view, "Verzeichnis des Viewers:"), "/opt/velmaris/viewer");
  // The service's own folder and its database folder have no label at all; the viewer's folder and
  // database are shown instead.
  EXPECT_EQ(Shown(*view, "Verzeichnis des Dienstes:"), "<none>");
  EXPECT_EQ(Shown(*view, "Datenbank des Viewers:"),
            "/home/user/.local/share/Velmaris/MailServer/Database");
  EXPECT_EQ(Shown(*view, "Verzeichnis der Datenbank:"), "<none>");
  EXPECT_EQ(Shown(*view, "Max. Verbindungen:"), "25");
  EXPECT_EQ(Shown(*view, "Verbundene Arbeitsplätze:"), "3");
  EXPECT_EQ(view->MemoProtokoll->toPlainText().toStdString(), log.Text())
      << "the day's log directly followed by the client lines";
  EXPECT_TRUE(view->MemoProtokoll->isReadOnly());
  // The log and the button stay in sight in the view's width.
  const QRect memo = view->MemoProtokoll->geometry();
  EXPECT_LE(memo.right(), view->ScrollBox->viewport()->width());
  EXPECT_EQ(view->ButtonServiceNeuStarten->Rectangle->geometry().right(), memo.right());
  EXPECT_TRUE(SaveScreenshot(*view, "ViewService"));
}

TEST_F(ViewServiceUtilsTest, RestartIsSentOnlyWhenAnsweredYes) {
  auto view = Make();
  // Fills the view, so that the restart button is there to be clicked.
  view->UpdateView();
  // The answer has to be queued before the click, because the question is asked within it.
  prompt.Answer(mrNo);
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "Dienst jetzt neu starten?");
  EXPECT_EQ(restarts, 0);
  prompt.Answer(mrYes);
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  // One restart after two clicks: the no sent nothing and the yes sent one.
  EXPECT_EQ(restarts, 1);
}

// A push of many rows while the restart question is open: the view takes it in place, once,
// so the log keeps its scroll position and the button answered is the one shown.
TEST_F(ViewServiceUtilsTest, PushesUpdateInPlaceOnceAndKeepTheButtonUnderItsQuestion) {
  // 400 lines are far more than the memo can show, which gives the scroll bar a range with a
  // middle that differs from both of its ends.
  std::string longLog;
  for (int i = 0; i < 400; ++i) longLog += "Zeile " + std::to_string(i) + "\n";
  log.SetText(longLog);
  auto view = Make();
  view->UpdateView();
  QScrollBar* scroll = view->MemoProtokoll->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 100);
  scroll->setValue(scroll->maximum() / 2);
  const int place = scroll->value();
  // The addresses of memo and button are kept to show later that these same objects were updated
  // and not replaced by new ones.
  const TMemoEx* memo = view->MemoProtokoll;
  const TButtonControl* button = view->ButtonServiceNeuStarten.get();

  // Stands in for the open question: what is set as During runs while the click is still waiting
  // for its answer, then the answer is yes.
  class TPushingPrompt : public TPrompt {
   public:
    std::function<void()> During;
    TModalResult Ask(const TPromptRequest&) override {
      During();
      return mrYes;
    }
  } pushing;
  std::string shownBefore, shownAfter;
  pushing.During = [&] {
    values.SetClientsConnected(9);
    log.SetText(longLog + "neu\n");
    // 256 row changes in one push, without a turn of the event loop between them.
    for (int i = 0; i < 256; ++i)
      view->ApplyRowChange(TTableKind::Transactions, "T" + std::to_string(i), TRowChange::Changed);
    // Read before the event loop has run, so the old count of 3 must still be shown although the
    // values already say 9.
    shownBefore = Shown(*view, "Verbundene Arbeitsplätze:");
    // This turn of the event loop is what brings the pushed state into view.
    QCoreApplication::processEvents();
    shownAfter = Shown(*view, "Verbundene Arbeitsplätze:");
    view->Refresh();  // a reply, as at a login
  };
  // The pushing prompt takes the place of the fixture's one for this click and is taken out again
  // right after it, since it is a local of this test.
  TPrompt* previous = SetCurrentPrompt(&pushing);
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  SetCurrentPrompt(previous);

  // The yes still led to the restart, although the view was updated twice while the question was
  // open.
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(shownBefore, "3") << "the rows of a push are shown once they are all there";
  EXPECT_EQ(shownAfter, "9");
  EXPECT_EQ(view->ButtonServiceNeuStarten.get(), button);
  EXPECT_EQ(view->MemoProtokoll.data(), memo);
  // Half of the old range was the scroll position; the added line and the refresh must not move it
  // to either end.
  EXPECT_EQ(scroll->value(), place);
  EXPECT_TRUE(view->MemoProtokoll->toPlainText().endsWith("neu\n"));
}

class ViewServiceEndToEnd : public views_e2e::ViewsServiceTest {};

TEST_F(ViewServiceEndToEnd, TheThreeRequestsAreAnsweredAndTheRestartReachesTheService) {
  using views_e2e::WaitFor;
  // The script creates this file, so its content is the proof that the restart arrived.
  const std::string marker = tls.Folder() + "/restarted.txt";
  // The script writes its first argument to the marker; echo adds a line end, so the file is not
  // empty even for an empty argument. The stream is a temporary and is closed at the end of the
  // statement, before the permissions are set.
  std::ofstream(tls.Folder() + "/Restart.sh") << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
  std::filesystem::permissions(tls.Folder() + "/Restart.sh", std::filesystem::perms::owner_all);
  Login();
  TEventHubSignals hubSignals(hub);
  TSettingsViewBindings bindings;
  bindings.Signals = &hubSignals;
  int optionsLoaded = 0, valuesLoaded = 0, logsLoaded = 0;
  // Connected before the view is built, because building sends the requests and a reply must not
  // arrive uncounted.
  QObject::connect(&hubSignals, &TEventHubSignals::serviceOptionsLoaded, [&] { ++optionsLoaded; });
  QObject::connect(&hubSignals, &TEventHubSignals::serviceValuesLoaded, [&] { ++valuesLoaded; });
  QObject::connect(&hubSignals, &TEventHubSignals::tagesProtokollLoaded, [&] { ++logsLoaded; });
  TViewService::TSources sources{*GlobalOptions, *GlobalServiceValues, *GlobalTagesProtokoll,
                                 "/opt/velmaris/viewer", "/tmp/Database"};
  TViewService view(nullptr, sources, hub, bindings);
  view.resize(1284, 799);
  view.show();
  // The replies come through the event loop in no order the test relies on; it goes on when each
  // of the three has come at least once.
  ASSERT_TRUE(WaitFor([&] { return optionsLoaded && valuesLoaded && logsLoaded; })) << reports;
  // The port comes from the service's own options, so it has to match the one the service was
  // started with.
  EXPECT_EQ(view.ValueOf("Port:")->Text().toInt(), service.Port);
  EXPECT_GE(view.ValueOf("Verbundene Arbeitsplätze:")->Text().toInt(), 1) << "this viewer";
  EXPECT_FALSE(view.MemoProtokoll->toPlainText().isEmpty());

  TScriptedPrompt prompt;
  prompt.Answer(mrYes);
  view_input::Click(view.ButtonServiceNeuStarten->Rectangle);
  // The click returns before the script has run, hence the wait for the marker's content.
  EXPECT_TRUE(WaitFor([&] { return !views_e2e::ReadFile(marker).empty(); })) << service.Output();
}

}  // namespace
