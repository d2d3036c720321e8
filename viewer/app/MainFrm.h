#pragma once
// The viewer's main window: a thin shell that owns the timers and the tray icon, binds the
// event hub, reads the socket settings and decides whether closing ends the program or
// only hides the window. The views live in the main form that it hosts.

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "ProtocolUtils.h"

class QAction;
class QCloseEvent;
class QLabel;
class QListWidget;
class QMenu;
class QShowEvent;
class QSystemTrayIcon;
class QTimer;
class TEventHubSignals;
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
// Section "Socket", keys "ServiceIP" and "ServicePort", from the options; true when written.
bool WriteViewerIni(const std::string& fileName, const TOptions& options);

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The event-protocol list is cleared when it holds more than this many entries.
  static constexpr size_t MaxProtocolItems = 5000;

  explicit TfrmMain(QWidget* parent = nullptr);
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

  QAction* actShowForm = nullptr;
  QAction* actHideForm = nullptr;
  QAction* actShutDown = nullptr;

  QListWidget* ProtocolList() const { return protocolList_; }
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
  // The hub's notifications as signals, for the views; nullptr without a hub.
  TEventHubSignals* HubSignals() const { return hubSignals_; }

 signals:
  // The quit has finished; the program's event loop should end.
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  // Seams of the start-up and the quit that reach outside the window.
  virtual bool TrayAvailable() const;
  virtual void DisconnectService();
  virtual bool ServiceConnected() const;
  virtual void ConnectToService(const std::string& ip, int32_t port);
  virtual void InitialisizeServiceConnection();

 private:
  void FormCreate();
  void FormShow();
  // Answers whether the window may close (only when quitting).
  bool FormCloseQuery();
  void FormClose();
  void CreateTimers();
  void CreateActions();
  void CreateTaskbarPopupMenu();
  void InitialisizeTrayIcon();
  void RefreshActions();
  void ApplyFirstStartPlacement();
  void BindProtocolReceiver();
  void BindEventHub();
  void BindServiceConnector(TMyEventHandler& hub);
  void ApplySocketSettings();

  void TimerConnectToServiceTimer();
  void TimerSetActionsTimer();
  void TimerSaveTimer();
  void TimerExpiredTimer();
  void TimerWantRestartTimer();

  QListWidget* protocolList_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QMenu* popupMenuTaskbar_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  TEventHubSignals* hubSignals_ = nullptr;
};
