// The running main window: its hub bindings to the main form and the edit windows, the key
// routing, the timers (with a shortened clock), the connection target and the tray menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationFoldersUtils.h"
#include "ControlCheckerUtils.h"
#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "EditWindows.h"
#include "FMXForm.h"
#include "IniFiles.h"
#include "KontakteTblUtils.h"
#include "MainBarUtils.h"
#include "MainFrm.h"
#include "OptionsUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "ShowMessageFrm.h"
#include "TransactionsTblUtils.h"
#include "ViewerTestProgram.h"
#include "VirtualKeys.h"

namespace {

using Calls = std::vector<std::string>;

// An editor that takes the keys the main window routes to a transaction editor.
class TKeyEditor : public QWidget, public TEditWindowKeys {
 public:
  void HandleKey(uint16_t& Key, Qt::KeyboardModifiers) override { Keys.push_back(Key); }
  std::vector<int> Keys;
};

class MainFrmBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<TViewerTestProgram>();
    LoadMainFormCaptions(*program_);
  }
  void TearDown() override {
    window_.reset();
    program_.reset();
  }

  // The window after its start-up, showing the transactions view.
  TTestMainWindow& StartedWindow(const std::function<void()>& beforeStartUp = {}) {
    TEditWindowFactories editors;
    editors.Kontakt = [this](QWidget*, const std::string& id, bool) {
      opened.push_back("Kontakt " + id);
      return new QWidget;
    };
    editors.Transaktion = [this](QWidget*, const std::string& id) {
      opened.push_back("Transaktion " + id);
      return new TKeyEditor;
    };
    window_ = std::make_unique<TTestMainWindow>(StubViewFactories(log_), editors);
    window_->move(100, 100);
    window_->show();
    if (beforeStartUp) beforeStartUp();  // the window has made the data folders
    window_->StartBusinessCardMailer = [this] { ++mailerStarts; };
    window_->TimerInitialisizeTimer();
    log_.Clear();
    log_.Built = 0;
    return *window_;
  }

  TFireMonkeyForm& Form() { return *window_->MainForm(); }

  int mailerStarts = 0;

  std::unique_ptr<TViewerTestProgram> program_;
  TStubViewLog log_;
  std::vector<std::string> opened;
  std::unique_ptr<TTestMainWindow> window_;
};

TEST_F(MainFrmBindingsTest, StartUpBuildsTheMainFormAndShowsTheTransactions) {
  TTestMainWindow& window = StartedWindow();
  EXPECT_EQ(window.centralWidget(), &Form());
  EXPECT_TRUE(Form().IsInitialisize);
  ASSERT_NE(Form().MainBar, nullptr);
  EXPECT_EQ(Form().MainBar->MainButtons().Count(), 4);
  EXPECT_EQ(Form().MainBar->MainButtonsBottom().Count(), 3);
  EXPECT_EQ(ActiveViewName, "Transaktionen");
  EXPECT_EQ(log_.Live, 1);
  // The business-card mailer starts once start-up is done, and keeps its own turn.
  EXPECT_EQ(mailerStarts, 1);
  // The popups place themselves by the window.
  EXPECT_EQ(Form().OnMainformPositionFMX(nullptr), window.pos());
}

TEST_F(MainFrmBindingsTest, TheStatusBulletFollowsTheConnectionStateEvent) {
  TTestMainWindow& window = StartedWindow();
  EXPECT_FALSE(Form().ServiceConnectedShown());
  window.realConnected = true;
  GlobalEventHub->UpdateServiceConnectionState(nullptr);
  EXPECT_TRUE(Form().ServiceConnectedShown());
  EXPECT_EQ(Form().ImageServiceConnected->toolTip(), "mit Dienst verbunden");
  window.realConnected = false;
  GlobalEventHub->UpdateServiceConnectionState(nullptr);
  EXPECT_FALSE(Form().ServiceConnectedShown());
  EXPECT_EQ(Form().ImageServiceConnected->toolTip(), "keine Verbindung zum Dienst");
}

TEST_F(MainFrmBindingsTest, HubNotificationsReachTheShownView) {
  StartedWindow();
  TMyEventHandler& hub = *GlobalEventHub;
  struct Case {
    const char* view;
    std::function<void()> fire;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"Transaktionen", [&] { hub.TablesAreLoaded(nullptr); }, {"Transaktionen:UpdateView"}},
      // The kept transactions view, put aside, is told as well (it rebuilds when shown).
      {"Kontakte",
       [&] { hub.UpdateMainView(nullptr); },
       {"Kontakte:UpdateListe", "Transaktionen:UpdateView"}},
      // One pushed row: a view that does not follow single rows refreshes, once.
      {"Kontakte",
       [&] { hub.UpdateTableRow(nullptr, TTableKind::Contacts, "K1", TRowChange::Changed); },
       {"Kontakte:UpdateListe"}},
      {"Transaktionen",
       [&] { hub.UpdateTableRow(nullptr, TTableKind::Transactions, "T1", TRowChange::Added); },
       {"Transaktionen:UpdateView"}},
      {"Sockets", [&] { hub.RepaintMainView(nullptr); }, {"Sockets:RepaintList"}},
      {"Dienst", [&] { hub.ServiceOptionsIsLoaded(nullptr); }, {"Dienst:UpdateView"}},
      {"Dienst", [&] { hub.ServiceValuesIsLoaded(nullptr); }, {"Dienst:UpdateView"}},
      {"Dienst", [&] { hub.TagesProtokollIsLoaded(nullptr); }, {"Dienst:UpdateView"}},
      {"Verbindungen", [&] { hub.ClientListIsLoaded(nullptr); }, {"Verbindungen:UpdateListe"}},
      {"Einstellungen", [&] { hub.ServiceValuesIsLoaded(nullptr); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    Form().SwitchToView(c.view);
    log_.Clear();
    c.fire();
    EXPECT_EQ(log_.Calls, c.expected);
  }

  // A new login shows the transactions, whatever was shown: the kept view, not a new one.
  const int built = log_.Built;
  hub.ResetView(nullptr);
  EXPECT_EQ(ActiveViewName, "Transaktionen");
  EXPECT_EQ(log_.Built, built);

  hub.UpdateMainBar(nullptr);
  EXPECT_EQ(Form().MainBar->MainButtons().Count(), 4);
  EXPECT_FALSE(hub.IsModalFormOpen(nullptr));
  TfrmShowMessage box;
  GlobalShowMessageForm = &box;
  EXPECT_TRUE(hub.IsModalFormOpen(nullptr));
  GlobalShowMessageForm = nullptr;
}

TEST_F(MainFrmBindingsTest, EditorsOpenOncePerRowAndCloseWithTheirRow) {
  StartedWindow();
  TKontakt* k1 = GlobalKontakte->Add();
  k1->SetID("K1");
  TKontakt* k2 = GlobalKontakte->Add();
  k2->SetID("K2");
  TTransaction* t1 = GlobalTransactions->Add();
  t1->SetID("T1");
  TMyEventHandler& hub = *GlobalEventHub;

  hub.EditKontakt(nullptr, k1, false);
  hub.EditKontakt(nullptr, k1, false);
  hub.EditKontakt(nullptr, k2, false);
  hub.EditTransaktion(nullptr, t1);
  WaitUntil([&] { return opened.size() >= 3; });
  RunEventLoop(150);  // the second request for K1 has had its turn too
  EXPECT_EQ(opened, (Calls{"Kontakt K1", "Kontakt K2", "Transaktion T1"}));
  TEditWindows& editors = *window_->EditWindows();
  EXPECT_EQ(editors.OpenCount(), 3);

  // The transactions view closes the editor of a row it is about to delete.
  hub.CloseFireMonkeyFormEditTransaktion(nullptr, t1);
  EXPECT_EQ(editors.FindEditTransaktion("T1"), nullptr);

  // A contact deleted by the service takes its editor with it.
  GlobalKontakte->DeleteItem("K2");
  hub.UpdateMainView(nullptr);
  EXPECT_EQ(editors.FindEditKontakt("K2"), nullptr);
  EXPECT_NE(editors.FindEditKontakt("K1"), nullptr);

  // The row object may be gone by the time the window opens: the editor gets its ID.
  TKontakt* k3 = GlobalKontakte->Add();
  k3->SetID("K3");
  hub.EditKontakt(nullptr, k3, true);
  GlobalKontakte->DeleteItem("K3");
  WaitUntil([&] { return opened.size() >= 4; });
  EXPECT_EQ(opened.back(), "Kontakt K3");

  // So does a contact the service deletes by a pushed row.
  GlobalKontakte->DeleteItem("K1");
  hub.UpdateTableRow(nullptr, TTableKind::Contacts, "K1", TRowChange::Deleted);
  EXPECT_EQ(editors.FindEditKontakt("K1"), nullptr);
}

TEST_F(MainFrmBindingsTest, KeysReachTheShownViewOrTheActiveTransactionEditor) {
  TTestMainWindow& window = StartedWindow();
  EXPECT_FALSE(window.ApplicationOnKeyDown(VK_F1 + 4, Qt::NoModifier));
  EXPECT_EQ(log_.Calls, Calls{"Transaktionen:UpdateView"});

  // A key pressed in the window reaches the view once, however far the event travels.
  log_.Clear();
  window.activateWindow();
  Form().setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(QApplication::focusWidget() != nullptr
                                  ? static_cast<QObject*>(QApplication::focusWidget())
                                  : &window,
                              &press);
  if (QApplication::focusWidget() != nullptr || QApplication::activeWindow() != nullptr)
    EXPECT_EQ(log_.Calls, Calls{"Transaktionen:HandleKey 65"});

  TTransaction* t1 = GlobalTransactions->Add();
  t1->SetID("T1");
  auto* editor = dynamic_cast<TKeyEditor*>(window.EditWindows()->EditTransaktion("T1"));
  ASSERT_NE(editor, nullptr);
  editor->activateWindow();
  QCoreApplication::processEvents();
  if (QApplication::activeWindow() != editor) GTEST_SKIP() << "no window activation here";
  log_.Clear();
  window.ApplicationOnKeyDown(VK_DOWN, Qt::NoModifier);
  EXPECT_EQ(editor->Keys, std::vector<int>{VK_DOWN});
  EXPECT_EQ(log_.Calls, Calls{});
}

// The window started with a view of its own in place of the transactions view, active.
template <class TView>
TView* StartWithView(std::unique_ptr<TTestMainWindow>& window) {
  TViewFactories views;
  TView* view = nullptr;
  views["Transaktionen"] = [&view](QWidget* parent) {
    auto made = std::make_unique<TView>(parent);
    view = made.get();
    return made;
  };
  window = std::make_unique<TTestMainWindow>(views);
  window->show();
  window->TimerInitialisizeTimer();
  window->activateWindow();
  return view;
}

// A view with two edits, to walk with Tab.
class TEditsView : public TViewBase {
 public:
  explicit TEditsView(QWidget* parent) : TViewBase(parent) {
    first = new QLineEdit(this);
    second = new QLineEdit(this);
    first->setGeometry(10, 10, 100, 20);
    second->setGeometry(10, 40, 100, 20);
  }
  QLineEdit* first;
  QLineEdit* second;
};

TEST_F(MainFrmBindingsTest, TabMovesTheFocusByTheKitsRulesAndIsConsumed) {
  TGlobal<TControlChecker> checker{GlobalControlChecker};
  TEditsView* view = StartWithView<TEditsView>(window_);
  ASSERT_NE(view, nullptr);
  view->first->setFocus();
  QCoreApplication::processEvents();
  if (QApplication::focusWidget() != view->first) GTEST_SKIP() << "no keyboard focus here";
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(view->first, &tab);
  EXPECT_EQ(QApplication::focusWidget(), view->second);
  EXPECT_TRUE(tab.isAccepted());
}

// A view whose child hands the focus to the view while it handles a key, and lets the key
// travel on.
class TFocusMoverView : public TViewBase {
 public:
  class TMover : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void keyPressEvent(QKeyEvent* e) override {
      parentWidget()->setFocus();
      e->ignore();
    }
  };
  explicit TFocusMoverView(QWidget* parent) : TViewBase(parent) {
    setFocusPolicy(Qt::StrongFocus);
    mover = new TMover(this);
    mover->setFocusPolicy(Qt::StrongFocus);
    mover->setGeometry(10, 10, 100, 20);
  }
  void HandleKey(uint16_t& key, Qt::KeyboardModifiers) override { Keys.push_back(key); }
  TMover* mover;
  std::vector<int> Keys;
};

TEST_F(MainFrmBindingsTest, AKeyIsRoutedOnceWhenAHandlerMovesTheFocusUp) {
  TFocusMoverView* view = StartWithView<TFocusMoverView>(window_);
  ASSERT_NE(view, nullptr);
  view->mover->setFocus();
  QCoreApplication::processEvents();
  if (QApplication::focusWidget() != view->mover) GTEST_SKIP() << "no keyboard focus here";
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(view->mover, &press);
  EXPECT_EQ(QApplication::focusWidget(), view);  // the handler did move it
  EXPECT_EQ(view->Keys, std::vector<int>{'A'});
  // The next key, now at the view, is routed as a key of its own.
  QKeyEvent next(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  QCoreApplication::sendEvent(view, &next);
  EXPECT_EQ(view->Keys, (std::vector<int>{'A', 'B'}));
}

TEST_F(MainFrmBindingsTest, TimersRunTheirWorkOnAShortenedClock) {
  TTestMainWindow& window = StartedWindow();
  // Expiry: a passed date and no date at all expire, a coming one does not.
  struct Row {
    const char* id;
    TDateTime expiry;
    bool expires;
  };
  const std::vector<Row> rows = {
      {"past", Now() - 1, true}, {"none", 0, true}, {"future", Now() + 1, false}};
  for (const Row& row : rows) {
    TTransaction* transaction = GlobalTransactions->Add();
    transaction->SetID(row.id);
    transaction->SetExpiryDate(row.expiry);
    transaction->SetTransactionState(TransactionStateOpen);
  }
  EXPECT_EQ(window.TimerExpired->interval(), 12000);
  window.TimerExpired->start(5);
  WaitUntil([&] { return window.TimerExpired->interval() == 60000; });
  for (const Row& row : rows)
    EXPECT_EQ(GlobalTransactions->ItemOfID(row.id)->TransactionState() == TransactionStateExpired,
              row.expires)
        << row.id;
  EXPECT_EQ(log_.Calls, Calls{"Transaktionen:RepaintList"});
  EXPECT_EQ(window.TimerExpired->interval(), 60000);
  // Nothing more to expire: no repaint.
  log_.Clear();
  window.TimerExpired->start(5);
  RunEventLoop(100);
  EXPECT_EQ(log_.Calls, Calls{});

  // The online update's hooks.
  int automatic = 0, manual = 0;
  window.OnlineUpdate.AutomaticCheck = [&] { ++automatic; };
  window.OnlineUpdate.ManualCheck = [&] { ++manual; };
  EXPECT_TRUE(window.TimerOnlineUpdates->isActive());
  window.TimerOnlineUpdates->start(5);
  WaitUntil([&] { return automatic >= 1; });
  RunEventLoop(30);
  EXPECT_EQ(automatic, 1);  // once per run
  EXPECT_FALSE(window.TimerOnlineUpdates->isActive());
  GlobalEventHub->CheckOnlineUpdate(nullptr);
  EXPECT_EQ(manual, 1);
  // Without a client to free, the free timer switches itself off.
  window.TimerFreeAndNilHTTPSManager->start(5);
  WaitUntil([&] { return !window.TimerFreeAndNilHTTPSManager->isActive(); });
  EXPECT_FALSE(window.TimerFreeAndNilHTTPSManager->isActive());
}

TEST_F(MainFrmBindingsTest, TheConnectionTargetIsTheViewersOwn) {
  TTestMainWindow& window = StartedWindow([] {
    std::ofstream(ViewerIniFileName()) << "[Socket]\nServiceIP=10.2.2.2\nServicePort=16000\n";
  });
  EXPECT_EQ(ViewerConnectionTarget(), (TConnectionTarget{"10.2.2.2", 16000}));

  // The options the service sends carry its own bind address.
  GlobalOptions->SetServiceIP("0.0.0.0");
  GlobalOptions->SetServicePort(14091);
  GlobalEventHub->ServiceOptionsIsLoaded(nullptr);
  window.TimerConnectToService->start(0);
  WaitUntil([&] { return !window.connects.empty(); });
  EXPECT_EQ(window.connects, Calls{"10.2.2.2:16000"});

  // The settings view's edit drops the connection to the old target and tries the new one
  // soon.
  window.connected = true;
  SetViewerConnectionTarget("10.3.3.3", 17000);
  EXPECT_EQ(window.disconnects, 1);
  EXPECT_EQ(window.TimerConnectToService->interval(), 2000);
  window.TimerConnectToService->start(0);
  WaitUntil([&] { return window.connects.size() >= 2; });
  EXPECT_EQ(window.connects.back(), "10.3.3.3:17000");
  SetViewerConnectionTarget("10.3.3.3", 17000);  // unchanged: nothing
  EXPECT_EQ(window.disconnects, 1);

  window.actShutDown->trigger();
  const TIniFile written(ViewerIniWrittenFileName());
  EXPECT_EQ(written.ReadString("Socket", "ServiceIP", ""), "10.3.3.3");
  EXPECT_EQ(written.ReadInteger("Socket", "ServicePort", 0), 17000);
}

TEST_F(MainFrmBindingsTest, MessagesGoThroughThePrompt) {
  TTestMainWindow& window = StartedWindow();
  TScriptedPrompt prompt;
  GlobalEventHub->ShowMessage(nullptr, "Hallo");
  GlobalEventHub->InfoRestartApp(nullptr);
  window.TimerWantRestart->start(5);
  WaitUntil([&] { return prompt.Asked.size() >= 2; });
  EXPECT_FALSE(window.TimerWantRestart->isActive());
  ASSERT_EQ(prompt.Asked.size(), 2u);
  EXPECT_EQ(prompt.Asked[0].Text, "Hallo");
  EXPECT_EQ(prompt.Asked[0].Kind, TPromptKind::Information);
  EXPECT_EQ(prompt.Asked[1].Text, TranslateText("Bitte starten Sie die Applikation neu!"));
}

TEST_F(MainFrmBindingsTest, ASentBusinessCardRefreshesTheContactsAndPlaysTheSound) {
  TTestMainWindow& window = StartedWindow();
  Form().SwitchToView("Kontakte");
  log_.Clear();
  GlobalOptions->SetPlaySoundSMTPFileName(program_->Root().string() + "/missing.wav");
  window.MailManagerOnReadySMTP(nullptr, nullptr);
  EXPECT_EQ(log_.Calls, Calls{"Kontakte:RefreshView"});
  EXPECT_TRUE(window.sounds.empty());
  const std::string sound = program_->Root().string() + "/sent.wav";
  std::ofstream(sound) << "RIFF";
  GlobalOptions->SetPlaySoundSMTPFileName(sound);
  window.MailManagerOnReadySMTP(nullptr, nullptr);
  EXPECT_EQ(window.sounds, Calls{sound});
}

TEST_F(MainFrmBindingsTest, TheTrayMenuOffersItsEntriesAndAbbrechenChangesNothing) {
  GlobalApplicationFolders->CheckFolder();
  TTestMainWindow& window = StartedWindow();
  bool quit = false;
  QObject::connect(&window, &TfrmMain::quitRequested, [&] { quit = true; });
  QMenu* menu = window.PopupMenuTaskbar();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> entries;
  for (QAction* action : menu->actions())
    entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(entries, (Calls{"Anzeigen", "Verbergen", "-", "Abbrechen", "-", "Beenden"}));
  EXPECT_EQ(window.TrayIcon()->toolTip(), "Velmaris Mail-Server");

  // The window with the menu open, as a person sees it.
  window.resize(1110, 652);
  RunEventLoop(300);
  menu->popup(window.mapToGlobal(QPoint(window.width() - 220, window.height() - 180)));
  menu->setActiveAction(menu->actions().at(0));
  QCoreApplication::processEvents();
  // Painted by the toolkit's menu painter: the chosen item in its highlight, the others on
  // the light background with the white-to-grey strip for icons on the left.
  const QImage painted = menu->grab().toImage();
  const QRect chosen = menu->actionGeometry(menu->actions().at(0));
  EXPECT_EQ(painted.pixelColor(chosen.right() - 6, chosen.center().y()), QColor(182, 189, 210));
  const QRect other = menu->actionGeometry(menu->actions().at(3));
  const QColor stripStart = painted.pixelColor(other.left(), other.center().y());
  const QColor stripEnd = painted.pixelColor(other.left() + 19, other.center().y());
  EXPECT_GT(stripStart.lightness(), stripEnd.lightness());
  EXPECT_EQ(painted.pixelColor(other.right() - 6, other.center().y()),
            menu->palette().color(QPalette::Base));
  QImage picture = window.grab().toImage();
  {
    QPainter painter(&picture);
    painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
  }
  const QString folder = QStringLiteral(VELMARIS_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(picture.save(folder + "/MainFrm-TrayMenu.png", "PNG"));
  menu->hide();

  menu->actions().at(3)->trigger();  // "Abbrechen"
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(quit);
  EXPECT_FALSE(window.ShutDown);
}

}  // namespace
