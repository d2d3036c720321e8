#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "ActionUtils.h"
#include "ApplicationFoldersUtils.h"
#include "ApplicationUtils.h"
#include "DateTimeCore.h"
#include "EventHubSignals.h"
#include "FMXForm.h"
#include "FileHandlerUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FirstPlacement.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "HCControlsUtils.h"
#include "IniFiles.h"
#include "KeyStateQt.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "LoggerUtils.h"
#include "MenuManagerUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PromptUtils.h"
#include "RegistryUtils.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ShellUtils.h"
#include "ToolkitGuard.h"
#include "TransactionsTblUtils.h"
#include "Views/TableViewBase.h"
#include "VirtualKeys.h"
#include "WMisc.h"
#include "WSAManagerUtils.h"

namespace {

constexpr char ViewerIniSection[] = "Socket";
constexpr char WriteIniLogLine[] = "schreibe Ini-Datei : VelmarisMailServer_.Ini";
constexpr char Caption[] = "Velmaris Mail-Server";

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Trace(std::string_view text) {
  if (GlobalLogger != nullptr) GlobalLogger->Write(text);
}

void IncludeState(TApplicationState state) {
  if (GlobalApplicationManager != nullptr) GlobalApplicationManager->IncludeApplicationState(state);
}

void ExcludeState(TApplicationState state) {
  if (GlobalApplicationManager != nullptr) GlobalApplicationManager->ExcludeApplicationState(state);
}

void FlushTraceLog() {
  if (GlobalLogger != nullptr && GlobalLogger->Active()) GlobalLogger->SaveToFile();
}

QTimer* MakeTimer(QObject* owner, int interval) {
  auto* timer = new QTimer(owner);  // owned by the window
  timer->setInterval(interval);
  return timer;
}

// A hub slot that calls the connector's operation of the same arguments. The connector is
// looked up at each call: the hub may fire before it exists.
template <class... Args>
auto ToConnector(void (TServiceConnector::*operation)(Args...)) {
  return [operation](Args... args) {
    if (GlobalServiceConnector != nullptr) (GlobalServiceConnector->*operation)(args...);
  };
}

// The same for an operation that takes no Sender.
auto ToConnector(void (TServiceConnector::*operation)()) {
  return [operation](void*) {
    if (GlobalServiceConnector != nullptr) (GlobalServiceConnector->*operation)();
  };
}

// A hub slot that calls a method of the main form, when there is one.
template <class... Args>
auto ToMainForm(void (TFireMonkeyForm::*operation)()) {
  return [operation](Args...) {
    if (FireMonkeyForm) (FireMonkeyForm.data()->*operation)();
  };
}

// A message with one "OK", through the viewer's one prompt (the platform's box on screen).
void ShowPlainMessage(const std::string& text) {
  TPromptRequest request;
  request.Kind = TPromptKind::Information;
  request.Caption = Caption;
  request.Text = text;
  request.Buttons = {{"OK", mrOk}};
  request.DefaultResult = mrOk;
  request.CancelResult = mrOk;
  CurrentPrompt().Ask(request);
}

// A menu is open: a popup window (a menu, a list row's menu) or one of the kit's popups
// drawn inside the main form.
bool AnyMenuOpen() {
  if (QApplication::activePopupWidget() != nullptr) return true;
  for (TFMXPopupMenu* menu : {GlobalMainPopupMenu.data(), GlobalMainPopupMenuShadow.data()})
    if (menu != nullptr && menu->Visible()) return true;
  return false;
}

void CallHook(const std::function<void()>& hook, const char* where) {
  if (hook) Guarded(where, [&] { hook(); });
}

}  // namespace

std::string ViewerIniFileName() { return RegistryFolder + "/VelmarisMailServer.ini"; }

std::string ViewerIniWrittenFileName() { return RegistryFolder + "/VelmarisMailServer_.ini"; }

void ReadViewerIni(const std::string& fileName, const std::string& localIp, TOptions& options) {
  const TIniFile ini(fileName);
  options.SetLocalIP(ini.ReadString(ViewerIniSection, "LocalIP", localIp));
  options.SetServiceIP(ini.ReadString(ViewerIniSection, "ServiceIP", localIp));
  options.SetServicePort(ini.ReadInteger(ViewerIniSection, "ServicePort", DefaultServicePort));
}

std::string ReadViewerCaFile(const std::string& fileName) {
  const TIniFile ini(fileName);
  std::string caFile = ini.ReadString(ViewerIniSection, "CAFile", "");
  if (!caFile.empty() && caFile.front() != '/') caFile = GetApplicationFolder() + "/" + caFile;
  return caFile;
}

void ApplyViewerDefaultServicePassword(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  const std::string password =
      TIniFile(fileName).ReadString(ViewerIniSection, "DefaultServicePassword", "");
  if (!password.empty()) SetDefaultServicePassword(password);
}

bool WriteViewerIni(const std::string& fileName, const TConnectionTarget& target) {
  TIniFile ini(fileName);
  ini.WriteString(ViewerIniSection, "ServiceIP", target.ServiceIP);
  ini.WriteInteger(ViewerIniSection, "ServicePort", target.ServicePort);
  return ini.UpdateFile();
}

TfrmMain::TfrmMain(TViewFactories views, TEditWindowFactories editors, QWidget* parent)
    : QMainWindow(parent) {
  setObjectName("frmMain");
  setWindowTitle(Caption);
  setMinimumSize(870, 535);
  resize(1110, 652);
  QFont font("Verdana");
  font.setPixelSize(13);
  setFont(font);

  // The main form builds its title strip at once: the menu button's icon comes from the
  // program folder's images and its hint from Lang.txt, so both are in place before it.
  if (GlobalApplicationFolders != nullptr) GlobalApplicationFolders->CheckFolder();
  if (GlobalLangManager != nullptr)
    GlobalLangManager->LoadFromFile(GetApplicationFolder() + "/Lang.txt");
  mainForm_ = new TFireMonkeyForm(KeepingTransactions(std::move(views)), this);
  setCentralWidget(mainForm_);
  editWindows_ = new TEditWindows(this, std::move(editors), this);

  CreateTimers();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  if (QCoreApplication::instance() != nullptr) qApp->removeEventFilter(this);
  SetConnectionTargetChangedHandler({});
  // Entries still under way are dropped with the queued calls aimed at this window.
  if (GlobalProtocolManager != nullptr) GlobalProtocolManager->SetReceiver({});
  // Everything bound at the start refers to this window.
  if (GlobalEventHub != nullptr) GlobalEventHub->UnbindAll();
}

void TfrmMain::CreateTimers() {
  TimerInitialisize = MakeTimer(this, 1000);
  TimerSetActions = MakeTimer(this, 10000);
  TimerSave = MakeTimer(this, 30000);
  TimerOnlineUpdates = MakeTimer(this, 5000);
  TimerWantRestart = MakeTimer(this, 5000);
  TimerUpdateCaption = MakeTimer(this, 10000);
  TimerConnectToService = MakeTimer(this, 10000);
  TimerFreeAndNilHTTPSManager = MakeTimer(this, 5000);
  TimerExpired = MakeTimer(this, 12000);

  connect(TimerInitialisize, &QTimer::timeout, this, &TfrmMain::TimerInitialisizeTimer);
  connect(TimerSetActions, &QTimer::timeout, this, &TfrmMain::TimerSetActionsTimer);
  connect(TimerSave, &QTimer::timeout, this, &TfrmMain::TimerSaveTimer);
  connect(TimerWantRestart, &QTimer::timeout, this, &TfrmMain::TimerWantRestartTimer);
  connect(TimerUpdateCaption, &QTimer::timeout, this, &TfrmMain::UpdateCaption);
  connect(TimerConnectToService, &QTimer::timeout, this, &TfrmMain::TimerConnectToServiceTimer);
  connect(TimerExpired, &QTimer::timeout, this, &TfrmMain::TimerExpiredTimer);
  connect(TimerOnlineUpdates, &QTimer::timeout, this, &TfrmMain::TimerOnlineUpdatesTimer);
  connect(TimerFreeAndNilHTTPSManager, &QTimer::timeout, this, [this] {
    // Without an online update there is no client to free.
    if (!OnlineUpdate.FreeHTTPSManager) TimerFreeAndNilHTTPSManager->stop();
    CallHook(OnlineUpdate.FreeHTTPSManager, "TfrmMain.TimerFreeAndNilHTTPSManagerTimer");
  });
}

void TfrmMain::TimerOnlineUpdatesTimer() {
  // Once per program run.
  TimerOnlineUpdates->stop();
  CallHook(OnlineUpdate.AutomaticCheck, "TfrmMain.TimerOnlineUpdatesTimer");
}

void TfrmMain::FormCreate() {
  BindProtocolReceiver();
  if (GlobalApplicationManager != nullptr)
    GlobalApplicationManager->SetApplicationStates(
        MakeApplicationStates({asLoading, asFormCreate}));

  ProgramStartTime = Now();
  const std::string executable = platform::ExecutablePath();
  GetFileVersionNumbers(executable, ProgramVersionMajor, ProgramVersionMinor, ProgramVersionRelease,
                        ProgramVersionBuild);
  ProgramVersionText = GetFileVersionText(executable, true);
  ProgramName = "VelmarisMailServer";
  ProgramSubPath = "/" + ProgramName;
  QApplication::setApplicationName(FromUtf8(ProgramName));
  ProgramFileDate = FileExists(executable) ? GetFileDate(executable) : 0;

  if (GlobalLogger != nullptr) {
    GlobalLogger->SetLogFileMode(LogFileModeFile);
    GlobalLogger->CheckActive(GetApplicationFolder() + "/VelmarisMailServer.exe.log",
                              ProtocolFolder + "/VelmarisMailServer.exe.log.txt");
    GlobalLogger->WriteEmptyRow();
    GlobalLogger->Write(std::string(75, '-'));
    GlobalLogger->Write("Start Velmaris Mail-Server...");
  }
  SendProtocol(ptInfo, "Start Velmaris Mail-Server...");
  // Every key-down of the application passes the main window's key routing first.
  qApp->installEventFilter(this);
  // The number format is fixed (decimal ",", thousands "."), so the separators that the
  // system's locale might make equal need no correction here.
  BindEventHub();
}

void TfrmMain::BindProtocolReceiver() {
  if (GlobalProtocolManager == nullptr) return;
  // Any thread may report: the entry travels as a copied value in a queued call to this
  // window, which drops the call when it is gone.
  GlobalProtocolManager->SetReceiver([this](std::unique_ptr<TProtocolClass> record) {
    if (!record) return;
    QMetaObject::invokeMethod(
        this, [this, entry = *record]() mutable { AddProtocol(std::move(entry)); },
        Qt::QueuedConnection);
  });
}

void TfrmMain::BindEventHub() {
  if (GlobalEventHub == nullptr) return;
  TMyEventHandler& hub = *GlobalEventHub;
  hubSignals_ = new TEventHubSignals(hub, this);  // owned by the window
  BindMainForm();
  hub.OnInfoRestartApp = [this](void*) { TimerWantRestart->start(); };
  hub.OnMainformPosition = [this](void*) { return TMainformPoint{x(), y()}; };
  hub.OnShutDown = [this](void*) {
    ShutDown = true;
    SendProtocol(ptInfo, "OnShutDown... ");
    close();
  };
  hub.OnShowMessage = [](void*, const std::string& S) { ShowPlainMessage(S); };
  hub.OnShellExecuteSimple = [this](void*, const std::string& FileName, const std::string& Param) {
    const int result = ShellExecuteFile(static_cast<uintptr_t>(winId()), FileName, Param);
    SendProtocol(ptInfo, "ShellExecute-GetLastErrorText = " + GetLastErrorText());
    return static_cast<int32_t>(result);
  };
  hub.OnSetForegroundWindow = [this](void*) { ShowForm(); };
  hub.OnSaveFiles = [](void*) {
    if (GlobalFileHandler != nullptr) GlobalFileHandler->SaveClasses();
  };
  hub.OnUpdateMainBar = ToMainForm<void*>(&TFireMonkeyForm::UpdateMainBar);
  hub.OnClientListIsLoaded = ToMainForm<void*>(&TFireMonkeyForm::OnClientListIsLoaded);
  hub.OnIsModalFormOpen = [](void*) { return FireMonkeyForm && FireMonkeyForm->IsModalFormOpen(); };
  // The editors reach their row by its ID: the row object may be gone by the time the
  // window opens. The short delay lets the click that asked finish first.
  hub.OnEditTransaktion = [this](void*, TTransaction* Transaction) {
    if (Transaction == nullptr) return;
    QTimer::singleShot(100, this, [this, id = Transaction->ID()] {
      Guarded("TfrmMain.OnEditTransaktion", [&] { editWindows_->EditTransaktion(id); });
    });
  };
  hub.OnEditKontakt = [this](void*, TKontakt* Kontakt, bool IsNew) {
    if (Kontakt == nullptr) return;
    QTimer::singleShot(100, this, [this, id = Kontakt->ID(), IsNew] {
      Guarded("TfrmMain.OnEditKontakt", [&] { editWindows_->EditKontakt(id, IsNew); });
    });
  };
  hub.OnGetColorPicker = [this](void* Sender, uint32_t aColor,
                                TMyEventHandler::TOnClickColor OnClickColor) {
    editWindows_->GetColorPicker(Sender, aColor, std::move(OnClickColor));
  };
  hub.OnCloseFireMonkeyFormEditTransaktion = [this](void*, TTransaction* Transaction) {
    if (Transaction != nullptr) editWindows_->CloseEditTransaktion(Transaction->ID());
  };
  hub.OnCheckOnlineUpdate = [this](void*) {
    CallHook(OnlineUpdate.ManualCheck, "TfrmMain.OnCheckOnlineUpdate");
  };
  BindServiceConnector(hub);
  SetConnectionTargetChangedHandler(
      [this](const TConnectionTarget&) { OnConnectionTargetChanged(); });
}

TViewFactories TfrmMain::KeepingTransactions(TViewFactories views) {
  for (auto& [name, factory] : views) {
    if (name != "Transaktionen" || !factory) continue;
    auto make = [this, make = std::move(factory)](QWidget* parent) {
      std::unique_ptr<TViewBase> view = make(parent);
      // A sort of a large list runs on a worker; the bottom strip's bar shows how far.
      if (auto* table = dynamic_cast<TTableViewBase*>(view.get()))
        table->SortProgress = [this](int percent) { ShowSortProgress(percent); };
      return view;
    };
    factory = KeptViewFactory(std::move(make), keptTransactions_);
  }
  return views;
}

void TfrmMain::SetViewFactories(TViewFactories views) {
  if (mainForm_ != nullptr) mainForm_->SetViewFactories(KeepingTransactions(std::move(views)));
}

void TfrmMain::ShowSortProgress(int percent) {
  if (mainForm_ == nullptr || !mainForm_->ProgressPanel) return;
  TProgressPanel& bar = *mainForm_->ProgressPanel;
  if (bar.Max() != 100) bar.SetMax(100);
  bar.SetProgress(percent < 0 ? 0 : static_cast<uint32_t>(std::min(percent, 100)));
}

void TfrmMain::BindMainForm() {
  TFireMonkeyForm* form = mainForm_;
  // The kept transactions view follows the rows while another view is shown; its whole
  // rebuilds wait until it is shown again.
  connect(hubSignals_, &TEventHubSignals::tablesReplaced, form, [this, form] {
    form->OnTablesAreLoaded();
    if (TViewBase* kept = keptTransactions_->ViewAside()) kept->UpdateView();
    CloseEditorsOfMissingRows();
  });
  connect(hubSignals_, &TEventHubSignals::rowsChanged, form, [this, form] {
    form->RefreshViews();
    if (TViewBase* kept = keptTransactions_->ViewAside()) kept->UpdateView();
    UpdateCaption();
    CloseEditorsOfMissingRows();
  });
  connect(hubSignals_, &TEventHubSignals::rowChanged, form,
          [this, form](TTableKind table, const std::string& id, TRowChange change) {
            form->RowChanged(table, id, change);
            if (TViewBase* kept = keptTransactions_->ViewAside())
              kept->ApplyRowChange(table, id, change);
            UpdateCaption();
            CloseEditorsOfMissingRows();
          });
  connect(hubSignals_, &TEventHubSignals::repaintRequested, form,
          &TFireMonkeyForm::RepaintMainView);
  connect(hubSignals_, &TEventHubSignals::serviceStateChanged, form, [this, form] {
    const bool loggedIn = ServiceRealConnected();
    if (loggedIn) ConnectionTargetReached(lastAttempt_);
    form->UpdateServiceConnected(loggedIn);
  });
  connect(hubSignals_, &TEventHubSignals::viewReset, form, &TFireMonkeyForm::ResetView);
  connect(hubSignals_, &TEventHubSignals::serviceOptionsLoaded, form,
          &TFireMonkeyForm::OnServiceOptionsIsLoaded);
  connect(hubSignals_, &TEventHubSignals::serviceValuesLoaded, form,
          &TFireMonkeyForm::OnServiceValuesIsLoaded);
  connect(hubSignals_, &TEventHubSignals::tagesProtokollLoaded, form,
          &TFireMonkeyForm::OnTagesProtokollIsLoaded);
  form->OnMainformPositionFMX = [this](QObject*) { return pos(); };
  form->OnMainformRectFMX = [this](QObject*) { return frameGeometry(); };
}

void TfrmMain::CloseEditorsOfMissingRows() {
  editWindows_->CloseEditorsOfMissingRows(
      [](const std::string& id) {
        return GlobalKontakte != nullptr && GlobalKontakte->ItemOfID(id) != nullptr;
      },
      [](const std::string& id) {
        return GlobalTransactions != nullptr && GlobalTransactions->ItemOfID(id) != nullptr;
      });
}

void TfrmMain::OnConnectionTargetChanged() {
  // Only once start-up has armed the connect timer: before, the first attempt is still to come.
  if (!TimerConnectToService->isActive()) return;
  Guarded("TfrmMain.OnConnectionTargetChanged", [this] {
    if (ServiceConnected()) DisconnectService();
    TimerConnectToService->start(TServiceConnector::ConnectTimerFirstInterval);
  });
}

void TfrmMain::MailManagerOnReadySMTP(void* Sender, TKontakt* Kontakt) {
  Guarded("TfrmMain.MailManagerOnReadySMTP", [&] {
    if (FireMonkeyForm) FireMonkeyForm->OnReadySMTP(Sender, Kontakt);
    const std::string sound =
        GlobalOptions != nullptr ? GlobalOptions->PlaySoundSMTPFileName() : "";
    if (!sound.empty() && FileExists(sound)) PlaySoundFile(sound);
  });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const auto forgetRoutedKey = [this] { routedKey_ = TRoutedKey(); };
  // Every new key press is first offered to the shortcuts (Qt sends it as a shortcut
  // override, also for a press a program sends), and a release ends a press: after either
  // the next press is a new key, wherever it starts.
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyRelease)
    forgetRoutedKey();
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
  // A key event travels up the parents that ignore it; it is routed once, at the widget
  // that has the focus (or the window, when nothing has). A handler on the way may move
  // the focus to a parent the event has still to pass: there it is the same key, not a
  // new one.
  if (!watched->isWidgetType()) {
    // The window system's delivery to the window comes before the widgets': a new key.
    forgetRoutedKey();
    return QMainWindow::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  if (event == routedKey_.Event && key->key() == routedKey_.Key &&
      key->modifiers() == routedKey_.Modifiers && key->timestamp() == routedKey_.Timestamp &&
      std::any_of(routedKey_.Parents.begin(), routedKey_.Parents.end(),
                  [watched](const QPointer<QObject>& p) { return p == watched; }))
    return QMainWindow::eventFilter(watched, event);
  QWidget* focus = QApplication::focusWidget();
  if (watched != (focus != nullptr ? static_cast<QObject*>(focus)
                                   : static_cast<QObject*>(QApplication::activeWindow())))
    return QMainWindow::eventFilter(watched, event);
  routedKey_ = {event, key->key(), key->modifiers(), key->timestamp(), {}};
  for (QWidget* w = static_cast<QWidget*>(watched)->parentWidget(); w != nullptr;
       w = w->parentWidget())
    routedKey_.Parents.emplace_back(w);
  bool consumed = false;
  Guarded("TfrmMain.ApplicationOnMessage",
          [&] { consumed = ApplicationOnKeyDown(VirtualKeyOf(*key), key->modifiers()); });
  return consumed || QMainWindow::eventFilter(watched, event);
}

bool TfrmMain::ApplicationOnKeyDown(int VirtualKey, Qt::KeyboardModifiers Shift) {
  if (VirtualKey == 0) return false;
  if (VirtualKey == VK_TAB)
    return mainForm_ != nullptr && mainForm_->TabIsPressed(Shift.testFlag(Qt::ControlModifier),
                                                           Shift.testFlag(Qt::ShiftModifier),
                                                           Shift.testFlag(Qt::AltModifier));
  QWidget* active = QApplication::activeWindow();
  if (editWindows_->IsEditWindow(active, TEditWindowKind::Transaktion)) {
    uint16_t code = static_cast<uint16_t>(VirtualKey);
    if (auto* editor = dynamic_cast<TEditWindowKeys*>(active)) editor->HandleKey(code, Shift);
    return false;
  }
  if (editWindows_->IsEditWindow(active, TEditWindowKind::Kontakt) ||
      editWindows_->IsEditWindow(active, TEditWindowKind::ColorPicker))
    return false;
  if (mainForm_ != nullptr) mainForm_->WM_KEYDOWN(static_cast<uint16_t>(VirtualKey), Shift);
  return false;
}

void TfrmMain::BindServiceConnector(TMyEventHandler& hub) {
  hub.OnUpdateKontakt = ToConnector(&TServiceConnector::UpdateKontakt);
  hub.OnUpdateTransaction = ToConnector(&TServiceConnector::UpdateTransaction);
  hub.OnUpdateConnection = ToConnector(&TServiceConnector::UpdateConnection);
  hub.OnConnectionDisconnect = ToConnector(&TServiceConnector::ConnectionDisconnect);
  hub.OnUpdateSocket = ToConnector(&TServiceConnector::UpdateSocket);
  hub.OnSocketDisconnect = ToConnector(&TServiceConnector::SocketDisconnect);
  hub.OnSendOptionsToService = ToConnector(&TServiceConnector::SendOptionsToService);
  hub.OnRestartService = ToConnector(&TServiceConnector::RestartService);
  hub.OnGetServiceOptions = ToConnector(&TServiceConnector::GetOptions);
  hub.OnGetServiceValues = ToConnector(&TServiceConnector::GetServiceValues);
  hub.OnGetTagesProtokoll = ToConnector(&TServiceConnector::GetTagesProtokoll);
}

void TfrmMain::AddProtocol(TProtocolClass record) {
  if (GlobalProtocolManager == nullptr) return;
  try {
    TProtocolItem shown;
    {
      auto lock = GlobalProtocolManager->Lock();
      TProtocolItems& items = GlobalProtocolManager->ProtocolItems();
      if (items.Count() > MaxProtocolItems) items.Clear();
      auto owned = std::make_unique<TProtocolClass>(std::move(record));
      const long index = GlobalProtocolManager->AddItem(owned);
      if (index < 0) return;
      shown = items.GetItem(static_cast<size_t>(index));
    }
    if (FireMonkeyForm) FireMonkeyForm->AddProtocol(shown);
  } catch (...) {
    ReportCurrentException("WndProc");
  }
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TfrmMain::FormShow() {
  ++FormShowCounter;
  if (FormShowCounter != 1) return;
  IncludeState(asFormShow);
  try {
    CreateActions();
    CreateTaskbarPopupMenu();
    InitialisizeTrayIcon();
  } catch (...) {
    ExcludeState(asFormShow);
    throw;
  }
  ExcludeState(asFormShow);
  FileRegistry = std::make_unique<TFileRegistry>(this, true, true, std::string(), 4, false, true);
  if (!FileRegistry->WindowPosExist()) ApplyFirstStartPlacement();
  RefreshActions();
  UpdateCaption();
  TimerInitialisize->setInterval(1000);
  TimerInitialisize->start();
}

TActionEx* TfrmMain::CreateWindowAction(const char* caption, void (TfrmMain::*execute)()) {
  return GlobalActionManager->CreateAction(
      this, this, FromUtf8(TranslateText(caption)), {}, scNone, -1,
      [this, execute] { (this->*execute)(); }, nullptr, {}, false, false);
}

void TfrmMain::CreateActions() {
  actHideForm = CreateWindowAction("Verbergen", &TfrmMain::HideForm);
  actShowForm = CreateWindowAction("Anzeigen", &TfrmMain::ShowForm);
  actShutDown = CreateWindowAction("Beenden", &TfrmMain::DoShutDown);
}

void TfrmMain::CreateTaskbarPopupMenu() {
  popupMenuTaskbar_ = new QMenu(this);
  const auto add = [this](QAction* action, const QString& caption = {}) {
    return GlobalMenuManager->CreatePopupMenuItem(this, popupMenuTaskbar_, nullptr, action,
                                                  caption);
  };
  add(actShowForm);
  add(actHideForm);
  add(nullptr, "-");
  // No action, so choosing it only closes the menu; the factory leaves such an item
  // disabled, and this one must be chosen.
  add(nullptr, FromUtf8(TranslateText("Abbrechen")))->setEnabled(true);
  add(nullptr, "-");
  add(actShutDown);
}

void TfrmMain::InitialisizeTrayIcon() {
  trayIcon_ = new QSystemTrayIcon(this);
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ComputerIcon);
  trayIcon_->setIcon(icon);
  trayIcon_->setToolTip(Caption);
  trayIcon_->setContextMenu(popupMenuTaskbar_);
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
              return;
            popupMenuTaskbar_->popup(QCursor::pos() - QPoint(20, 0));
          });
  if (TrayAvailable()) {
    trayIcon_->show();
  } else {
    // Without a tray its menu is the window's context menu, so the program can still quit.
    // A right-click that has already opened a menu of its own (a list row's) opens no
    // second one over it.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
      if (AnyMenuOpen()) return;
      popupMenuTaskbar_->popup(mapToGlobal(position));
    });
  }
}

void TfrmMain::RefreshActions() {
  if (ApplicationWantsShutDown()) return;
  for (TActionEx* action : {actShowForm, actHideForm, actShutDown})
    GlobalActionManager->RefreshAction(action, true);
}

QMargins TfrmMain::FrameMargins() const {
  // The window's own record of the frame (the window manager's frame extents), not the
  // difference of two rectangles that reach the widget in separate events: under load one
  // may already be new while the other is old, and the difference is then any size.
  QMargins frame;
  if (const QWindow* window = windowHandle()) frame = window->frameMargins();
  const auto plausible = [](int side) { return side >= 0 && side <= 200; };
  if (!plausible(frame.left()) || !plausible(frame.top()) || !plausible(frame.right()) ||
      !plausible(frame.bottom()))
    return QMargins();
  return frame;
}

void TfrmMain::ApplyFirstStartPlacement() {
  const QSize wanted(1600, 1200);
  QScreen* screen = this->screen();
  if (screen == nullptr) {
    resize(wanted);
    return;
  }
  const QRect placed =
      FirstStartClientGeometry(screen->availableGeometry(), FrameMargins(), wanted, minimumSize());
  setGeometry(placed);
  if (!FrameMargins().isNull()) return;
  // The window manager makes the frame only once the window is on the screen: as soon as its
  // size is known the window is placed again where the whole of it, frame included, does not
  // fit the area (the manager may also have placed it by its own rule meanwhile). Before the
  // frame exists the user cannot have moved it: there is no title bar to take.
  auto* watch = new QTimer(this);
  watch->setInterval(50);
  auto tries = std::make_shared<int>(0);
  connect(watch, &QTimer::timeout, this, [this, watch, tries, wanted] {
    const QMargins frame = FrameMargins();
    const bool framed = !frame.isNull();
    if (framed && this->screen() != nullptr) {
      const QRect area = this->screen()->availableGeometry();
      if (!area.contains(geometry().marginsAdded(frame)))
        setGeometry(FirstStartClientGeometry(area, frame, wanted, minimumSize()));
    }
    if (framed || ++*tries >= 200) {
      watch->stop();
      watch->deleteLater();
    }
  });
  watch->start();
}

void TfrmMain::UpdateCaption() {
  setWindowTitle(FromUtf8(std::string(Caption) + " (" + ProgramVersionText + ")"));
}

void TfrmMain::SaveChangedFiles() {
  UpdateCaption();
  IncludeState(asRunningCriticalProcess);
  try {
    if (GlobalFileHandler != nullptr && GlobalFileHandler->IsClassesChanged())
      GlobalFileHandler->SaveClasses();
  } catch (...) {
    ExcludeState(asRunningCriticalProcess);
    ReportCurrentException("TfrmMain.SaveChangedFiles");
    return;
  }
  ExcludeState(asRunningCriticalProcess);
}

void TfrmMain::StopTimers() {
  for (QTimer* timer :
       {TimerInitialisize, TimerSetActions, TimerSave, TimerOnlineUpdates, TimerWantRestart,
        TimerUpdateCaption, TimerFreeAndNilHTTPSManager, TimerConnectToService, TimerExpired})
    timer->stop();
}

void TfrmMain::ApplySocketSettings() {
  if (GlobalOptions == nullptr) return;
  // Only a start made here is undone afterwards; the address helper stays as it was found.
  bool startedHere = false;
  try {
    if (GlobalWSAManager != nullptr) startedHere = GlobalWSAManager->InitialisizeWSA();
    const std::string localIp = GlobalWSAManager != nullptr ? GlobalWSAManager->GetLocalIp() : "";
    TOptions& options = *GlobalOptions;
    options.SetLocalIP(localIp);
    if (options.ServiceIP().empty()) options.SetServiceIP(localIp);
    if (options.ServicePort() == 0) options.SetServicePort(DefaultServicePort);
    if (FileExists(ViewerIniFileName())) {
      ReadViewerIni(ViewerIniFileName(), localIp, options);
      CaFile = ReadViewerCaFile(ViewerIniFileName());
    } else {
      Trace(WriteIniLogLine);
      WriteViewerIni(ViewerIniWrittenFileName(), {options.ServiceIP(), options.ServicePort()});
    }
    if (options.IdentityID().empty()) options.SetIdentityID(TOptions::CreateIdentityID());
  } catch (...) {
    // Start-up goes on with what the options hold.
  }
  // From here on the viewer's own: options the service sends do not move it.
  InitViewerConnectionTarget({GlobalOptions->ServiceIP(), GlobalOptions->ServicePort()});
  try {
    if (startedHere && GlobalWSAManager != nullptr) GlobalWSAManager->UnInitialisizeWSA();
  } catch (...) {
  }
}

void TfrmMain::TimerInitialisizeTimer() {
  TimerInitialisize->stop();
  if (GlobalFileHandler != nullptr) GlobalFileHandler->LoadClasses();
  ApplySocketSettings();
  Guarded("TfrmMain.TimerInitialisizeTimer", [this] {
    mainForm_->Initialisize();
    mainForm_->IsInitialisize = true;
    mainForm_->UpdateMainBar();
    mainForm_->SwitchToView("Transaktionen", "");
  });
  try {
    activateWindow();
    setFocus();
  } catch (...) {
  }
  if (GlobalBackupManager != nullptr) GlobalBackupManager->CheckDailyBackup();
  InitialisizeServiceConnection();
  TimerConnectToService->setInterval(2000);
  for (QTimer* timer : {TimerSetActions, TimerSave, TimerOnlineUpdates, TimerUpdateCaption,
                        TimerConnectToService, TimerExpired})
    timer->start();
  // The mailer keeps its own 20 s turn from here on.
  CallHook(StartBusinessCardMailer, "TfrmMain.StartBusinessCardMailer");
  FlushTraceLog();
  SendProtocol(ptInfo, "Initialisierung beendet...");
  IncludeState(asInitialisize);
}

void TfrmMain::TimerConnectToServiceTimer() {
  TimerConnectToService->stop();
  // While the service may be moving to a new address, its old and new one are tried by turns.
  TimerConnectToService->setInterval(HasPendingConnectionTarget() ? 5000 : 10000);
  try {
    if (!ServiceConnected()) {
      lastAttempt_ = NextConnectionAttempt();
      ConnectToService(lastAttempt_.ServiceIP, EffectiveServicePort(lastAttempt_.ServicePort));
    }
  } catch (...) {
    ReportCurrentException("TfrmMain.TimerConnectToServiceTimer");
  }
  TimerConnectToService->start();
}

void TfrmMain::TimerSetActionsTimer() {
  TimerSetActions->stop();
  try {
    if (GlobalFileHandler != nullptr && GlobalFileHandler->IsClassesChanged())
      GlobalFileHandler->SaveClasses();
  } catch (...) {
    ReportCurrentException("TfrmMain.TimerSetActionsTimer");
  }
  TimerSetActions->start();
}

void TfrmMain::TimerSaveTimer() {
  TimerSave->stop();
  try {
    SaveChangedFiles();
    FlushTraceLog();
  } catch (...) {
    ReportCurrentException("TfrmMain.TimerSaveTimer");
  }
  TimerSave->start();
}

void TfrmMain::TimerExpiredTimer() {
  TimerExpired->setInterval(60000);
  // A walk still under way when the timer fires again goes on alone.
  if (expiryWalking_) return;
  expiryWalking_ = true;
  expiryNow_ = Now();
  expiryNext_ = 0;
  expiryChanged_ = false;
  ExpiryWalkStep();
}

void TfrmMain::ExpiryWalkStep() {
  // A walk over every row takes a cache miss a row: a million rows are done in steps of a
  // few milliseconds, between which the window goes on.
  static constexpr int StepMilliseconds = 8;
  bool done = true;
  try {
    if (GlobalTransactions != nullptr) {
      QElapsedTimer clock;
      clock.start();
      const int count = GlobalTransactions->Count();
      for (; expiryNext_ < count; ++expiryNext_) {
        if ((expiryNext_ & 1023) == 1023 && clock.elapsed() >= StepMilliseconds) {
          done = false;
          break;
        }
        TTransaction* transaction = GlobalTransactions->GetItem(expiryNext_);
        if (transaction == nullptr || transaction->ExpiryDate() >= expiryNow_ ||
            transaction->TransactionState() == TransactionStateExpired)
          continue;
        transaction->SetTransactionState(TransactionStateExpired);
        expiryChanged_ = true;
      }
    }
    if (done && expiryChanged_ && FireMonkeyForm) FireMonkeyForm->RepaintMainView();
  } catch (...) {
    done = true;
    ReportCurrentException("TfrmMain.TimerExpiredTimer");
  }
  expiryWalking_ = !done;
  if (!done) QTimer::singleShot(0, this, &TfrmMain::ExpiryWalkStep);
}

void TfrmMain::TimerWantRestartTimer() {
  TimerWantRestart->stop();
  ShowPlainMessage(TranslateText("Bitte starten Sie die Applikation neu!"));
}

void TfrmMain::ShowForm() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TfrmMain::HideForm() {
  if (TrayAvailable())
    hide();
  else
    showMinimized();
}

void TfrmMain::DoShutDown() {
  ShutDown = true;
  close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  FormClose();
  emit quitRequested();
}

bool TfrmMain::FormCloseQuery() {
  if (!ShutDown) {
    // Without a tray the window could not be brought back, so it only minimises.
    HideForm();
    return false;
  }
  // Each step is guarded on its own: a failing step must not keep the others from running.
  try {
    Trace(WriteIniLogLine);
    WriteViewerIni(ViewerIniWrittenFileName(), ViewerConnectionTarget());
  } catch (...) {
    ReportCurrentException("FormCloseQuery");
  }
  try {
    DisconnectService();
  } catch (...) {
    ReportCurrentException("FormCloseQuery");
  }
  StopTimers();
  try {
    if (GlobalFileHandler != nullptr) GlobalFileHandler->SaveClasses();
  } catch (...) {
    ReportCurrentException("FormCloseQuery");
  }
  try {
    IncludeState(asClosing);
    Trace("Ini-Datei wird gespeichert...");
    if (FileRegistry) FileRegistry->SaveWindow();
    TFileRegistry::SaveRegistriesList();
    FileRegistry.reset();
    Trace("Velmaris Mail-Server is done");
    FlushTraceLog();
  } catch (...) {
    ReportCurrentException("FormCloseQuery");
  }
  return true;
}

void TfrmMain::FormClose() {
  IncludeState(asFormClose);
  if (trayIcon_ != nullptr) trayIcon_->hide();
}

bool TfrmMain::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TfrmMain::DisconnectService() {
  if (GlobalServiceConnector != nullptr) GlobalServiceConnector->DoDisconnect();
}

bool TfrmMain::ServiceConnected() const {
  return GlobalServiceConnector != nullptr && GlobalServiceConnector->Connected();
}

void TfrmMain::ConnectToService(const std::string& ip, int32_t port) {
  if (GlobalServiceConnector != nullptr) GlobalServiceConnector->DoConnect(ip, port);
}

bool TfrmMain::ServiceRealConnected() const {
  return GlobalServiceConnector != nullptr && GlobalServiceConnector->RealConnected();
}

void TfrmMain::PlaySoundFile(const std::string& fileName) {
  // The desktop's players, whichever is there; none: nothing plays.
  for (const char* player : {"pw-play", "paplay", "aplay"}) {
    const QString program = QStandardPaths::findExecutable(player);
    if (program.isEmpty()) continue;
    QProcess::startDetached(program, {QString::fromStdString(fileName)});
    return;
  }
}

void TfrmMain::InitialisizeServiceConnection() {
  if (GlobalServiceConnector == nullptr) return;
  GlobalServiceConnector->SetCaFile(CaFile);
  GlobalServiceConnector->InitialisizeSocket();
}
