/*
 * Drives a main window with stubbed views through start-up, closing, quitting, hub events and
 * right-clicks, and checks the globals, timers and files it touches. The fixture builds the
 * program's surroundings first and the window second. Calling TimerInitialisizeTimer by hand runs
 * the start-up step without waiting for its timer. Connects and the disconnect are recorded on the
 * window, calls to the views in a log. Much of the state is global, so tests overwrite or clear
 * what they are about to check, and reports that arrive as queued values need an event loop pass
 * before they can be seen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionUtils.h"
#include "ApplicationUtils.h"
#include "BaseControls.h"
#include "ColorUtilsFMX.h"
#include "ConnectionsTblUtils.h"
#include "DatamodelGlobals.h"
#include "DateTimeCore.h"
#include "FMXForm.h"
#include "FileHandlerUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "HCControlsUtils.h"
#include "IniFiles.h"
#include "KontakteTblUtils.h"
#include "MainFrm.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ShellUtils.h"
#include "SocketsTblUtils.h"
#include "TransactionsTblUtils.h"
#include "ViewerTestProgram.h"
#include "WSAManagerUtils.h"

namespace fs = std::filesystem;

namespace {

using TestMainWindow = TTestMainWindow;

class MainFrmTest : public ::testing::Test {
 protected:
  void SetUp() override { program_ = std::make_unique<TViewerTestProgram>(); }

  // Releases in the reverse order of creation, the window before the surroundings it was built in.
  // Tests that loop over cases call this themselves, and a window already released does no harm
  // because resetting an empty pointer does nothing.
  void TearDown() override {
    window_.reset();
    program_.reset();
  }

  // The window as the program makes it: created (folders set up), then shown.
  TestMainWindow& MakeWindow(bool trayAvailable = true) {
    // A second call without TearDown would construct the new window before the old one is
    // destroyed, so two would exist at once. Looping tests therefore tear down first.
    window_ = std::make_unique<TestMainWindow>(StubViewFactories(log_));
    // Set after construction, so the constructor has already run with the member's initial value.
    // Whatever depends on the tray from show() onwards sees the test's choice.
    window_->trayAvailable = trayAvailable;
    window_->show();
    return *window_;
  }

  // Asked at run time, so the expected addresses fit whatever machine the tests run on.
  std::string LocalIp() const { return GlobalWSAManager->GetLocalIp(); }

  // What the protocol view was handed.
  int ProtocolItemsShown() const {
    // The count runs from the last log_.Clear() and never falls when the view's list is emptied,
    // so it tells how many entries were handed over, not how many are on display.
    return static_cast<int>(std::count(log_.Calls.begin(), log_.Calls.end(), "Protokoll:AddItem"));
  }

  std::unique_ptr<TViewerTestProgram> program_;
  // Declared before window_ and so destroyed after it: the view factories given to the window are
  // made from this log.
  TStubViewLog log_;
  std::unique_ptr<TestMainWindow> window_;
};

// One start-up situation with its expected outcome: what the viewer's ini holds, what the options
// held, and which address and port must win.
struct IniCase {
  const char* name;
  std::optional<std::string> viewerIni;  // nullopt: no file
  std::string optionsIp;                 // what the options held before start-up
  int32_t optionsPort;
  std::string expectedIp;  // "local" for the machine's address
  int32_t expectedPort;
  bool underscoreWritten;
};

TEST_F(MainFrmTest, StartupTakesTheSocketSettingsFromTheIniOrTheOptions) {
  const std::vector<IniCase> cases = {
      {"no file, empty options", std::nullopt, "", 0, "local", 14091, true},
      {"no file, options kept", std::nullopt, "10.0.0.7", 15001, "10.0.0.7", 15001, true},
      {"empty section overrides the options", "[Socket]\n", "10.0.0.7", 15001, "local", 14091,
       false},
      {"all keys", "[Socket]\nLocalIP=10.1.1.1\nServiceIP=10.2.2.2\nServicePort=16000\n",
       "10.0.0.7", 15001, "10.2.2.2", 16000, false},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own surroundings, otherwise the ini files and options of the case before
    // would decide the result.
    TearDown();
    SetUp();
    TestMainWindow& window = MakeWindow();
    if (c.viewerIni) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the start-up step below reads it.
      std::ofstream(ViewerIniFileName()) << *c.viewerIni;
    }
    // Set just before the start-up step, so these are the values it finds, whatever creating the
    // window left in the options.
    GlobalOptions->SetServiceIP(c.optionsIp);
    GlobalOptions->SetServicePort(c.optionsPort);

    window.TimerInitialisizeTimer();

    const std::string expectedIp = c.expectedIp == "local" ? LocalIp() : c.expectedIp;
    EXPECT_EQ(GlobalOptions->ServiceIP(), expectedIp);
    EXPECT_EQ(GlobalOptions->ServicePort(), c.expectedPort);
    if (c.viewerIni && c.viewerIni->find("LocalIP=") != std::string::npos)
      EXPECT_EQ(GlobalOptions->LocalIP(), "10.1.1.1");
    else
      EXPECT_EQ(GlobalOptions->LocalIP(), LocalIp());
    ASSERT_EQ(fs::exists(ViewerIniWrittenFileName()), c.underscoreWritten);
    if (c.underscoreWritten) {
      const TIniFile written(ViewerIniWrittenFileName());
      // The fallbacks "?" and -1 match no expected value, so a missing key fails here instead of
      // passing as a default.
      EXPECT_EQ(written.ReadString("Socket", "ServiceIP", "?"), expectedIp);
      EXPECT_EQ(written.ReadInteger("Socket", "ServicePort", -1), c.expectedPort);
      // With ServiceIP and ServicePort both found above, a size of two means that nothing else,
      // such as LocalIP, was written.
      EXPECT_EQ(written.ReadSection("Socket").size(), 2u);
    }
    // The file the viewer reads is never written.
    EXPECT_EQ(fs::exists(ViewerIniFileName()), c.viewerIni.has_value());
  }
}

TEST_F(MainFrmTest, CreationSetsTheProgramIdentityAndStartTime) {
  // Wiped first, because these are globals and values left from an earlier window would let the
  // checks below pass unearned.
  ProgramName.clear();
  ProgramSubPath.clear();
  ProgramStartTime = 0;
  ProgramVersionMajor = ProgramVersionMinor = ProgramVersionRelease = ProgramVersionBuild = 0;
  // Taken on both sides of the creation, so the start time can be checked as a range without
  // knowing the exact moment.
  const TDateTime before = Now();
  MakeWindow();
  const TDateTime after = Now();
  EXPECT_EQ(ProgramName, "VelmarisMailServer");
  EXPECT_EQ(ProgramSubPath, "/VelmarisMailServer");
  EXPECT_EQ(QApplication::applicationName(), "VelmarisMailServer");
  EXPECT_GE(ProgramStartTime, before);
  EXPECT_LE(ProgramStartTime, after);
  // The four numbers are those the caption's version text is made of.
  EXPECT_EQ(VersionNumbersText(ProgramVersionMajor, ProgramVersionMinor, ProgramVersionRelease,
                               ProgramVersionBuild, true),
            ProgramVersionText);
  EXPECT_NE(ProgramVersionText, "");
}

TEST_F(MainFrmTest, StartupCreatesAMissingIdentityAndKeepsAnExistingOne) {
  TestMainWindow& window = MakeWindow();
  // Options stored without an identity load as empty.
  GlobalOptions->SetIdentityID("");
  window.TimerInitialisizeTimer();
  const std::string identity = GlobalOptions->IdentityID();
  ASSERT_EQ(identity.size(), 10u);
  EXPECT_EQ(identity.find_first_not_of("0123456789"), std::string::npos);
  // Rules out a leading zero: 0123456789 has ten digits and passes both checks above, but its
  // value is below 1000000000.
  EXPECT_GE(std::stoll(identity), 1000000000LL);

  GlobalOptions->SetIdentityID("1000000042");
  // The first pass stopped this timer. Starting it again gives the second pass the same starting
  // state as the first.
  window.TimerInitialisize->start();
  window.TimerInitialisizeTimer();
  EXPECT_EQ(GlobalOptions->IdentityID(), "1000000042");
}

TEST_F(MainFrmTest, StartupArmsTheTimersAndTheFirstConnectComesAfterTwoSeconds) {
  TestMainWindow& window = MakeWindow();
  EXPECT_TRUE(window.TimerInitialisize->isActive());
  window.TimerInitialisizeTimer();
  EXPECT_FALSE(window.TimerInitialisize->isActive());
  EXPECT_EQ(window.TimerConnectToService->interval(), 2000);
  for (QTimer* timer : {window.TimerSetActions, window.TimerSave, window.TimerUpdateCaption,
                        window.TimerConnectToService, window.TimerExpired})
    EXPECT_TRUE(timer->isActive());
  // Start-up must leave these two idle; the restart timer, for one, is armed by a hub event.
  EXPECT_FALSE(window.TimerWantRestart->isActive());
  EXPECT_FALSE(window.TimerFreeAndNilHTTPSManager->isActive());
  EXPECT_TRUE(GlobalApplicationManager->HasApplicationState({asInitialisize}));

  QEventLoop loop;
  // 2600 ms leaves 600 ms of slack after the first connect at 2000 ms and ends long before the
  // next, 10 seconds later, so exactly one connect is expected.
  QTimer::singleShot(2600, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_EQ(window.connects.size(), 1u);
  EXPECT_EQ(window.connects[0], LocalIp() + ":14091");
  // The first connect has lengthened the interval from 2000 to 10000 ms, and the timer keeps
  // running for the later attempts.
  EXPECT_EQ(window.TimerConnectToService->interval(), 10000);
  EXPECT_TRUE(window.TimerConnectToService->isActive());
}

// Options taken over from a service that stored port 0 still lead to the port it listens on.
TEST_F(MainFrmTest, TheConnectTimerTakesTheEffectivePort) {
  TestMainWindow& window = MakeWindow();
  window.TimerInitialisizeTimer();
  // Zero and negative ports both fall back to 14091, while 15000 is used as stored.
  for (const int32_t stored : {0, -5, 15000}) {
    window.connects.clear();
    // Passes the current address back in, so only the port changes from round to round.
    SetViewerConnectionTarget(ViewerConnectionTarget().ServiceIP, stored);
    // Zero makes the timer fire on the next pass of the loop. Exactly one connect within the 100
    // ms also shows that it does not go on firing at that interval.
    window.TimerConnectToService->start(0);
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(window.connects.size(), 1u);
    EXPECT_EQ(window.connects[0], ViewerConnectionTarget().ServiceIP + ":" +
                                      std::to_string(stored > 0 ? stored : 14091));
  }
}

// The order is proved from inside the sequence: window.disconnect holds a snapshot taken at the
// moment of disconnecting. By then the ini must be written, while the timers still run and the
// colours are not yet saved; the rest is checked after the quit has finished.
TEST_F(MainFrmTest, QuitWritesTheIniThenDisconnectsThenStopsTimersAndSavesFiles) {
  TestMainWindow& window = MakeWindow();
  bool quitRequested = false;
  QObject::connect(&window, &TfrmMain::quitRequested, [&] { quitRequested = true; });
  window.TimerInitialisizeTimer();
  // Differs from what start-up chose, so the ini can hold these values only if it was written
  // after this point.
  SetViewerConnectionTarget("10.9.8.7", 15555);
  // Gives the colour list an entry to save. Its file must exist at the end, but not yet at the
  // disconnect.
  GlobalColorItemsFMX->AddColorItem(0xFF123456);

  window.actShutDown->trigger();

  ASSERT_TRUE(window.disconnect.has_value());
  EXPECT_TRUE(window.disconnect->timersActive);
  EXPECT_FALSE(window.disconnect->colorsSaved);
  // Parses the text captured at the disconnect, not the file as it is now, so a write that came
  // later would not satisfy the checks.
  TIniFile parsed("");
  parsed.SetText(window.disconnect->writtenIni);
  EXPECT_EQ(parsed.ReadString("Socket", "ServiceIP", ""), "10.9.8.7");
  EXPECT_EQ(parsed.ReadInteger("Socket", "ServicePort", 0), 15555);

  // Also lists timers that start-up leaves idle, so a quit that armed one of them would show.
  for (QTimer* timer :
       {window.TimerInitialisize, window.TimerSetActions, window.TimerSave,
        window.TimerOnlineUpdates, window.TimerWantRestart, window.TimerUpdateCaption,
        window.TimerConnectToService, window.TimerFreeAndNilHTTPSManager, window.TimerExpired})
    EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(fs::exists(DatabaseFolder + "/ColorItemsMain.bin"));
  EXPECT_TRUE(GlobalApplicationManager->HasApplicationState({asClosing}));
  EXPECT_TRUE(GlobalApplicationManager->HasApplicationState({asFormClose}));
  EXPECT_TRUE(quitRequested);
  EXPECT_FALSE(window.isVisible());
}

// Start-up's timer step is not run here, so this also covers a quit before the program has
// finished starting.
TEST_F(MainFrmTest, QuitFromTheTrayWorksWhileTheWindowIsHidden) {
  TestMainWindow& window = MakeWindow();
  bool quitRequested = false;
  QObject::connect(&window, &TfrmMain::quitRequested, [&] { quitRequested = true; });
  window.close();
  ASSERT_FALSE(window.isVisible());
  window.actShutDown->trigger();
  EXPECT_TRUE(quitRequested);
  EXPECT_TRUE(window.disconnect.has_value());
}

TEST_F(MainFrmTest, ClosingHidesWithATrayAndMinimisesWithout) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "no tray");
    TearDown();
    SetUp();
    TestMainWindow& window = MakeWindow(tray);
    bool quitRequested = false;
    QObject::connect(&window, &TfrmMain::quitRequested, [&] { quitRequested = true; });
    window.TimerInitialisizeTimer();

    window.close();

    // Qt counts a minimised window as visible, so without a tray both values are true, and with
    // one both are false.
    EXPECT_EQ(window.isVisible(), !tray);
    EXPECT_EQ(window.isMinimized(), !tray);
    // Without a tray its menu, with "Beenden", is the window's context menu.
    EXPECT_EQ(window.contextMenuPolicy() == Qt::CustomContextMenu, !tray);
    EXPECT_FALSE(quitRequested);
    EXPECT_FALSE(window.disconnect.has_value());
    // Closing is not quitting: the save timer goes on and the connection is left alone.
    EXPECT_TRUE(window.TimerSave->isActive());

    // Has to undo both outcomes, the hidden window and the minimised one.
    window.ShowForm();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
  }
}

TEST_F(MainFrmTest, ReportsReachTheWindowAsQueuedValuesFromAnyThread) {
  TestMainWindow& window = MakeWindow();
  window.TimerInitialisizeTimer();
  // Brings the protocol view up, since the hand-overs to it are what ProtocolItemsShown counts.
  window.MainForm()->SwitchToView("Protokoll");
  // Delivers the reports start-up has queued before list and log are cleared. Cleared first, they
  // would arrive later and spoil the counts of two.
  QCoreApplication::processEvents();
  GlobalProtocolManager->ProtocolItems().Clear();
  log_.Clear();

  SendProtocol(ptWarning, "from the main thread");
  // Joined before the loop runs, so the worker's report is surely sent, and sent after the main
  // thread's, which fixes the order expected below.
  std::thread([] { SendProtocol(ptError, "from a worker"); }).join();
  EXPECT_EQ(ProtocolItemsShown(), 0);  // nothing arrives before the loop runs
  QCoreApplication::processEvents();

  const TProtocolItems& items = GlobalProtocolManager->ProtocolItems();
  ASSERT_EQ(items.Count(), 2u);
  EXPECT_EQ(items.GetItem(0).Text, "from the main thread");
  EXPECT_EQ(items.GetItem(0).ProtocolType, ptWarning);
  EXPECT_EQ(items.GetItem(1).Text, "from a worker");
  EXPECT_EQ(ProtocolItemsShown(), 2);
}

// The limit is tested before an entry is added. Entry 5001 finds 5000 entries, which is not more
// than 5000, and makes it 5001; entry 5002 finds 5001, so the list is emptied and holds just the
// new one.
TEST_F(MainFrmTest, TheProtocolListIsClearedWhenItHoldsMoreThan5000Entries) {
  TestMainWindow& window = MakeWindow();
  window.TimerInitialisizeTimer();
  window.MainForm()->SwitchToView("Protokoll");
  QCoreApplication::processEvents();
  GlobalProtocolManager->ProtocolItems().Clear();
  log_.Clear();

  auto entry = [](int n) {
    TProtocolClass record;
    record.ProtocolType = ptInfo;
    record.Text = "entry " + std::to_string(n);
    return record;
  };
  // Calls the window directly instead of going through SendProtocol, so no event loop pass is
  // needed between entries.
  for (int n = 1; n <= 5001; ++n) window.AddProtocol(entry(n));
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 5001u);
  EXPECT_EQ(ProtocolItemsShown(), 5001);

  window.AddProtocol(entry(5002));
  ASSERT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 1u);
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().GetItem(0).Text, "entry 5002");
  EXPECT_EQ(ProtocolItemsShown(), 5002);
}

TEST_F(MainFrmTest, HubEventsReachTheWindow) {
  TestMainWindow& window = MakeWindow();
  // Moves the window away from the origin, so its position can be told from the {0, 0} that the
  // hub answers once the window is gone.
  window.move(40, 30);
  EXPECT_EQ(GlobalEventHub->MainformPosition(nullptr), (TMainformPoint{window.x(), window.y()}));

  GlobalEventHub->InfoRestartApp(nullptr);
  EXPECT_TRUE(window.TimerWantRestart->isActive());

  bool quitRequested = false;
  QObject::connect(&window, &TfrmMain::quitRequested, [&] { quitRequested = true; });
  GlobalEventHub->ShutDown(nullptr);
  EXPECT_TRUE(window.ShutDown);
  EXPECT_TRUE(quitRequested);

  // Replaces the caption, so the title found below must come from UpdateMainView and not from an
  // earlier refresh.
  window.setWindowTitle("");
  GlobalEventHub->UpdateMainView(nullptr);
  EXPECT_TRUE(window.windowTitle().startsWith("Velmaris Mail-Server ("));

  // A window that is gone leaves nothing bound that could call it.
  window_.reset();
  EXPECT_EQ(GlobalEventHub->MainformPosition(nullptr), (TMainformPoint{0, 0}));
  EXPECT_FALSE(GlobalEventHub->OnUpdateMainView || GlobalEventHub->OnUpdateKontakt ||
               GlobalEventHub->OnRestartService || GlobalEventHub->OnShutDown);
}

// The views' requests travel hub -> main window -> connector; without a connection the
// connector still numbers each one and refuses it.
TEST_F(MainFrmTest, HubRequestsReachTheServiceConnector) {
  // Installs a connector of the test's own, so the message counter is not affected by requests
  // made elsewhere.
  TGlobal<TServiceConnector> connector{GlobalServiceConnector};
  MakeWindow();
  TKontakt kontakt;
  TConnection connection;
  TSocket socket;
  TTransaction transaction;
  TMyEventHandler& hub = *GlobalEventHub;
  hub.UpdateKontakt(nullptr, &kontakt, false);
  hub.UpdateTransaction(nullptr, &transaction, true);
  hub.UpdateConnection(nullptr, &connection, false);
  hub.ConnectionDisconnect(nullptr, &connection);
  hub.UpdateSocket(nullptr, &socket, false);
  hub.SocketDisconnect(nullptr, &socket);
  hub.SendOptionsToService(nullptr);
  hub.RestartService(nullptr);
  hub.GetServiceOptions(nullptr);
  hub.GetServiceValues(nullptr);
  hub.GetTagesProtokoll(nullptr);
  // Eleven hub calls were made above, so each one used up exactly one message number, although
  // nothing could be sent.
  EXPECT_EQ(GlobalServiceConnector->SocketMessageCounter(), 11);

  // The connector's reports are queued like any others and reach the list only when the loop runs.
  QCoreApplication::processEvents();
  std::vector<std::string> sent;
  const TProtocolItems& items = GlobalProtocolManager->ProtocolItems();
  for (size_t i = 0; i < items.Count(); ++i) {
    const std::string& text = items.GetItem(i).Text;
    // Keeps the connector's own lines and cuts their fixed prefix, which is 34 characters long
    // with its trailing space; what remains is the request's name. A change to the prefix must
    // change the 34 as well.
    if (items.GetItem(i).ProtocolType == ptInfo &&
        text.rfind("TServiceConnector.DoSendString... ", 0) == 0)
      sent.push_back(text.substr(34));
  }
  // The names are the connector's, not the hub's: SendOptionsToService appears as UpdateOptions
  // and GetServiceOptions as GetOptions. The order is that of the calls.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "UpdateKontakt", "UpdateTransaction", "UpdateConnection",
                      "ConnectionDisconnect", "UpdateSocket", "SocketDisconnect", "UpdateOptions",
                      "RestartService", "GetOptions", "GetServiceValues", "GetTagesProtokoll"}));
}

TEST_F(MainFrmTest, ViewerIniMayNameAnotherCaFile) {
  MakeWindow();
  std::ofstream(ViewerIniFileName()) << "[Socket]\nCAFile=certs/ca.pem\n";
  window_->TimerInitialisizeTimer();
  // A relative path is taken from the program folder, so certs/ca.pem becomes program/certs/ca.pem
  // under the test's root.
  EXPECT_EQ(window_->CaFile, (program_->Root() / "program" / "certs/ca.pem").string());

  // Opening the stream again truncates the file, so the relative entry is gone. An absolute path
  // comes back unchanged.
  std::ofstream(ViewerIniFileName()) << "[Socket]\nCAFile=/etc/velmaris/ca.pem\n";
  EXPECT_EQ(ReadViewerCaFile(ViewerIniFileName()), "/etc/velmaris/ca.pem");
  std::ofstream(ViewerIniFileName()) << "[Socket]\n";
  EXPECT_EQ(ReadViewerCaFile(ViewerIniFileName()), "");
}

TEST_F(MainFrmTest, ViewerIniMayNameTheDefaultServicePassword) {
  MakeWindow();
  const std::string shipped = DefaultServicePassword();
  ApplyViewerDefaultServicePassword(ViewerIniFileName());  // no file: the shipped value
  EXPECT_EQ(DefaultServicePassword(), shipped);
  // A key with nothing after the equals sign counts as not given and leaves the shipped value in
  // force.
  std::ofstream(ViewerIniFileName()) << "[Socket]\nDefaultServicePassword=\n";
  ApplyViewerDefaultServicePassword(ViewerIniFileName());
  EXPECT_EQ(DefaultServicePassword(), shipped);
  std::ofstream(ViewerIniFileName()) << "[Socket]\nDefaultServicePassword=anders\n";
  ApplyViewerDefaultServicePassword(ViewerIniFileName());
  EXPECT_EQ(DefaultServicePassword(), "anders");
  // Created while the ini's value is the default, so it starts out with that one. Once the default
  // is put back, the same object no longer matches: the comparison uses the default in force at
  // the time of the call.
  TOptions fresh;
  EXPECT_TRUE(fresh.ServicePasswortIsDefault());
  // Puts the shipped value back, as the default does not belong to this fixture and would
  // otherwise stay changed for later tests.
  SetDefaultServicePassword(shipped);
  EXPECT_FALSE(fresh.ServicePasswortIsDefault());
}

}  // namespace

namespace {

// A list row as the table views make it: a right button press opens the row's menu.
class TRowWithMenu : public TRectangleControl {
 public:
  explicit TRowWithMenu(QWidget* parent)
      : TRectangleControl(parent), menu_(this, parent, 210, nullptr, nullptr) {
    // Covers x 40 to 440 and y 120 to 180 of the parent, well away from the bottom right corner
    // where the test looks for an empty spot.
    setGeometry(40, 120, 400, 60);
    show();
  }
  QWidget* Menu() const { return menu_.PopupForm(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    TRectangleControl::mousePressEvent(event);
    // Other buttons get the base class's handling and nothing more.
    if (event->button() != Qt::RightButton) return;
    // The popup is created first, then filled, then shown; the item needs a form to go into.
    menu_.CreatePopupForm(this, event->position().x(), event->position().y());
    menu_.CreateMenuItem("Einf\xC3\xA4rben", "row", "Einf\xC3\xA4rben", {}, nullptr, false, false);
    menu_.Show();
  }

 private:
  TPopupHelper menu_;
};

// A right-click as the window system delivers it: the press, then the context-menu request
// that travels up from the widget under the mouse while nobody takes it.
void RightClick(QWidget* widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  // Sent even if the press has already opened a menu. This second event is what could bring up the
  // window's menu on top of the row's.
  QApplication::sendEvent(widget, &request);
  QCoreApplication::processEvents();
}

}  // namespace

TEST_F(MainFrmTest, WithoutATrayARightClickOpensOneMenuNeverTwo) {
  TestMainWindow& window = MakeWindow(false);
  window.resize(1110, 652);
  QWidget* content = window.centralWidget();
  ASSERT_NE(content, nullptr);
  // Handed to content as its parent, which deletes it along with the window.
  auto* row = new TRowWithMenu(content);
  QMenu* windowMenu = window.PopupMenuTaskbar();

  // A row with a menu of its own: only the row's menu opens.
  RightClick(row, QPoint(30, 20));
  ASSERT_NE(row->Menu(), nullptr);
  EXPECT_TRUE(row->Menu()->isVisible());
  EXPECT_FALSE(windowMenu->isVisible());
  // Closed and its events processed before the second half, so that a popup still open cannot be
  // mistaken for the window's menu.
  row->Menu()->close();
  QCoreApplication::processEvents();

  // Where nothing has a menu the window's own opens, and it alone.
  const QPoint empty(content->width() - 40, content->height() - 40);
  QContextMenuEvent request(QContextMenuEvent::Mouse, empty, content->mapToGlobal(empty));
  QApplication::sendEvent(content, &request);
  QCoreApplication::processEvents();
  EXPECT_TRUE(windowMenu->isVisible());
  // Names the popup that is active now, so a different menu opened over the window's would be
  // noticed.
  EXPECT_EQ(QApplication::activePopupWidget(), windowMenu);
  windowMenu->hide();
}

TEST_F(MainFrmTest, TheWindowsActionsComeFromTheActionFactoryAndTheTrayMenuFollowsThem) {
  TestMainWindow& window = MakeWindow();
  QMenu* menu = window.PopupMenuTaskbar();
  const QList<QAction*> items = menu->actions();
  // Later checks go by position: show, hide, separator, "Abbrechen", separator, quit.
  ASSERT_EQ(items.size(), 6);
  for (QAction* item : items) EXPECT_NE(qobject_cast<TMenuItemEx*>(item), nullptr);
  EXPECT_EQ(menu->style(), GlobalMenuItemOwnerDrawHelper->Style());
  struct {
    TActionEx* Action;
    QAction* Item;
  } linked[] = {{window.actShowForm, items[0]},
                {window.actHideForm, items[1]},
                {window.actShutDown, items[5]}};
  for (const auto& entry : linked) {
    SCOPED_TRACE(entry.Action->text().toStdString());
    EXPECT_FALSE(entry.Action->CanShowInBottomBar);
    EXPECT_TRUE(entry.Action->isEnabled());
    EXPECT_TRUE(entry.Item->isEnabled());
    // Changes the action alone, never the menu item, so each change seen on the item has come
    // through the link between them.
    GlobalActionManager->RefreshAction(entry.Action, false);
    EXPECT_FALSE(entry.Item->isEnabled());
    GlobalActionManager->RefreshActionEx(entry.Action, true, true);
    EXPECT_TRUE(entry.Item->isEnabled());
    EXPECT_TRUE(entry.Item->isChecked());
    // Leaves the action enabled and unchecked. The show entry is triggered at the end, and Qt
    // ignores a trigger on a disabled action.
    GlobalActionManager->RefreshActionEx(entry.Action, true, false);
  }
  // "Abbrechen" has no action and still can be chosen.
  EXPECT_TRUE(items[3]->isEnabled());
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_TRUE(items[4]->isSeparator());

  // The tray entry runs the window's action.
  window.close();
  ASSERT_FALSE(window.isVisible());
  items[0]->trigger();
  EXPECT_TRUE(window.isVisible());
}
