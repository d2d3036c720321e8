#pragma once
// The viewer's main window: a thin shell that owns the timers and the tray icon, binds the
// event hub, reads the socket settings and decides whether closing ends the program or
// only hides the window. The views live in the main form (TFireMonkeyForm) that it hosts;
// the edit windows in its registry (TEditWindows).

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionTarget.h"
#include "EditWindows.h"
#include "ProtocolUtils.h"
#include "ViewBase.h"

class QAction;
class TActionEx;
class QCloseEvent;
class QMenu;
class QShowEvent;
class QSystemTrayIcon;
class QTimer;
class TEventHubSignals;
class TFireMonkeyForm;
class TKontakt;
class TFileRegistry;
class TMyEventHandler;
class TOptions;

// "<RegistryFolder>/VelmarisMailServer.ini": read at start-up, never written.
std::string ViewerIniFileName();
// "<RegistryFolder>/VelmarisMailServer_.ini": written at start-up when the first is missing
// and at every quit, never read.
std::string ViewerIniWrittenFileName();
// Section "Socket" of the viewer INI into the options; a missing key takes the local
// address (LocalIP, ServiceIP) or 14091 (ServicePort).
void ReadViewerIni(const std::string& fileName, const std::string& localIp, TOptions& options);
// Key "CAFile" of section "Socket": the CA certificates the service's certificate must verify
// against, relative to the program folder unless absolute; empty when not set (the
// connector then takes the program folder's "cacert.pem").
std::string ReadViewerCaFile(const std::string& fileName);
// Key "DefaultServicePassword" of section "Socket", when the file sets it, replaces the
// shipped default service password (the digest a fresh options object starts with). Called
// before the options object is built.
void ApplyViewerDefaultServicePassword(const std::string& fileName);
// Section "Socket", keys "ServiceIP" and "ServicePort", from the connection target; true
// when written.
bool WriteViewerIni(const std::string& fileName, const TConnectionTarget& target);

// What the online update does when the main window's timers and the hub call for it; each
// may stay empty.
struct TOnlineUpdateHooks {
  // TimerOnlineUpdates fired, 5 s after start-up, once (the timer is already off).
  std::function<void()> AutomaticCheck;
  // The hub's CheckOnlineUpdate (the settings view's button).
  std::function<void()> ManualCheck;
  // TimerFreeAndNilHTTPSManager fired; the hook stops the timer once the client is freed.
  std::function<void()> FreeHTTPSManager;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The event-protocol list is cleared when it holds more than this many entries.
  static constexpr size_t MaxProtocolItems = 5000;

  explicit TfrmMain(TViewFactories views = {}, TEditWindowFactories editors = {},
                    QWidget* parent = nullptr);
  ~TfrmMain() override;

  void UpdateCaption();
  void SaveChangedFiles();
  void StopTimers();
  // The one-shot start-up work, 1000 ms after the first show.
  void TimerInitialisizeTimer();
  // Brings the window back from the tray or the task bar (tray menu, second start).
  void ShowForm();
  void HideForm();
  // Quits the program: the window closes for good and the event loop ends.
  void DoShutDown();
  // Takes one event-protocol entry (the former window message 2024).
  void AddProtocol(TProtocolClass record);
  // The mailer has sent a business card: the contacts view refreshes and the configured
  // sound plays.
  void MailManagerOnReadySMTP(void* Sender, TKontakt* Kontakt);

  // The main form's key routing (the application's key hook calls it for every key-down);
  // true when the key was consumed.
  bool ApplicationOnKeyDown(int VirtualKey, Qt::KeyboardModifiers Shift);

  // The online update, and the business-card mailer's start once start-up is done; set by
  // the program at start-up.
  TOnlineUpdateHooks OnlineUpdate;
  std::function<void()> StartBusinessCardMailer;

  bool ShutDown = false;
  // The service's CA file named by the viewer INI; empty for the connector's default.
  std::string CaFile;
  int32_t FormShowCounter = 0;
  // The window's per-form settings store: its placement, from the first show to the quit.
  std::unique_ptr<TFileRegistry> FileRegistry;

  QTimer* TimerInitialisize = nullptr;
  QTimer* TimerSetActions = nullptr;
  QTimer* TimerSave = nullptr;
  QTimer* TimerOnlineUpdates = nullptr;
  QTimer* TimerWantRestart = nullptr;
  QTimer* TimerUpdateCaption = nullptr;
  QTimer* TimerConnectToService = nullptr;
  QTimer* TimerFreeAndNilHTTPSManager = nullptr;
  QTimer* TimerExpired = nullptr;

  TActionEx* actShowForm = nullptr;
  TActionEx* actHideForm = nullptr;
  TActionEx* actShutDown = nullptr;

  TFireMonkeyForm* MainForm() const { return mainForm_; }
  // The main form's views; the transactions view is built once and kept across switches.
  void SetViewFactories(TViewFactories views);
  TEditWindows* EditWindows() const { return editWindows_; }
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
  QMenu* PopupMenuTaskbar() const { return popupMenuTaskbar_; }
  // The hub's notifications as signals, for the views; nullptr without a hub.
  TEventHubSignals* HubSignals() const { return hubSignals_; }

 signals:
  // The quit has finished; the program's event loop should end.
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Seams of the start-up and the quit that reach outside the window.
  virtual bool TrayAvailable() const;
  virtual void DisconnectService();
  virtual bool ServiceConnected() const;
  virtual void ConnectToService(const std::string& ip, int32_t port);
  virtual void InitialisizeServiceConnection();
  virtual bool ServiceRealConnected() const;
  // Plays a sound file without waiting for it.
  virtual void PlaySoundFile(const std::string& fileName);

 private:
  // The key event last routed and the parents it was routed below: while that event
  // travels up through them it is not routed again, also when a handler moved the focus
  // to one of them. A later event may have the same address; what it says tells it apart.
  struct TRoutedKey {
    const QEvent* Event = nullptr;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    quint64 Timestamp = 0;
    std::vector<QPointer<QObject>> Parents;
  };
  TRoutedKey routedKey_;
  void FormCreate();
  void FormShow();
  // Answers whether the window may close (only when quitting).
  bool FormCloseQuery();
  void FormClose();
  void CreateTimers();
  void CreateActions();
  // One of the window's own actions, through the toolkit's action factory.
  TActionEx* CreateWindowAction(const char* caption, void (TfrmMain::*execute)());
  void CreateTaskbarPopupMenu();
  void InitialisizeTrayIcon();
  void RefreshActions();
  void ApplyFirstStartPlacement();
  // The window manager's frame around the client area; none before the window is mapped.
  QMargins FrameMargins() const;
  void BindProtocolReceiver();
  void BindEventHub();
  void BindServiceConnector(TMyEventHandler& hub);
  void ApplySocketSettings();
  void BindMainForm();
  void OnConnectionTargetChanged();
  void CloseEditorsOfMissingRows();

  void TimerConnectToServiceTimer();
  void TimerSetActionsTimer();
  void TimerSaveTimer();
  void TimerExpiredTimer();
  // One step of the expiry walk TimerExpiredTimer starts; posts the next until all rows
  // were seen.
  void ExpiryWalkStep();
  void TimerWantRestartTimer();
  void TimerOnlineUpdatesTimer();

  TViewFactories KeepingTransactions(TViewFactories views);
  // The bottom strip's bar while the transactions view sorts on its worker (-1: done).
  void ShowSortProgress(int percent);
  TFireMonkeyForm* mainForm_ = nullptr;
  // The expiry walk under way: the time it tests against, the next row, whether it marked
  // one.
  bool expiryWalking_ = false;
  TDateTime expiryNow_ = 0;
  int expiryNext_ = 0;
  bool expiryChanged_ = false;
  // The transactions view, kept across switches (a rebuild of a large table takes seconds).
  std::shared_ptr<TKeptViewSlot> keptTransactions_ = std::make_shared<TKeptViewSlot>();
  // Where the connect timer tried last (the login it leads to tells which target answers).
  TConnectionTarget lastAttempt_;
  TEditWindows* editWindows_ = nullptr;
  QMenu* popupMenuTaskbar_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  TEventHubSignals* hubSignals_ = nullptr;
};
