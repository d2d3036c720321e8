#pragma once
// The viewer's application-wide event hub: views, dialogs and the service connector call a
// fire method, and whatever the main window bound to that event at start-up does the work.
// The hub holds nothing but its slots; an unbound event does nothing or returns its default.
// Main thread only; no locks. The service creates one too and binds nothing on it.

#include <cstdint>
#include <functional>
#include <string>

#include "TableNames.h"

class TTransaction;
class TKontakt;
class TConnection;
class TSocket;
class TMemoryStream;
class TSocketRW;

// A screen position in whole pixels.
struct TMainformPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TMainformPoint&) const = default;
};

// What a pushed row message did to its table's copy in the viewer.
enum class TRowChange : uint8_t { Changed, Added, Deleted };

// The hub's slots on their own, so that they can be reset all at once.
struct TMyEventHandlerSlots {
  using TNotifyEvent = std::function<void(void* Sender)>;
  using TOnMainformPosition = std::function<TMainformPoint(void* Sender)>;
  using TOnShowMessage = std::function<void(void* Sender, const std::string& S)>;
  using TOnShellExecuteSimple =
      std::function<int32_t(void* Sender, const std::string& FileName, const std::string& Param)>;
  using TOnEditTransaktion = std::function<void(void* Sender, TTransaction* Transaction)>;
  using TOnEditKontakt = std::function<void(void* Sender, TKontakt* Kontakt, bool IsNew)>;
  using TOnUpdateKontakt = std::function<void(void* Sender, TKontakt* Kontakt, bool Delete)>;
  using TOnUpdateTransaction =
      std::function<void(void* Sender, TTransaction* Transaction, bool Delete)>;
  using TOnUpdateConnection =
      std::function<void(void* Sender, TConnection* Connection, bool Delete)>;
  using TOnConnectionDisconnect = std::function<void(void* Sender, TConnection* Connection)>;
  using TOnSocketDisconnect = std::function<void(void* Sender, TSocket* Socket)>;
  using TOnUpdateSocket = std::function<void(void* Sender, TSocket* Socket, bool Delete)>;
  using TOnGetSystemImage =
      std::function<bool(void* Sender, const std::string& FileName, TMemoryStream*& MemoryStream)>;
  using TOnClickColor = std::function<void(void* Sender, uint32_t aColor)>;
  using TOnGetColorPicker =
      std::function<void(void* Sender, uint32_t aColor, TOnClickColor OnClickColor)>;
  // aEdit is the edit control that asked; the hub only passes it on.
  using TOnGetFileName = std::function<std::string(const std::string& ExistFileName, void* aEdit,
                                                   const std::string& DefaultDirectory)>;
  using TOnReadBytesStart = std::function<void(TSocketRW& Sender, uint32_t& BufferSize)>;
  using TOnReadBytesRead = std::function<void(TSocketRW& Sender, uint32_t& Position)>;
  using TOnReadBytesEnd = std::function<void(void* Sender)>;
  using TOnIsModalFormOpen = std::function<bool(void* Sender)>;
  using TOnUpdateTableRow =
      std::function<void(void* Sender, TTableKind Table, const std::string& ID, TRowChange Change)>;

  // In the order of the system's event list. Binding is plain assignment.
  TNotifyEvent OnInfoRestartApp;
  TOnMainformPosition OnMainformPosition;
  TNotifyEvent OnShutDown;
  TOnShowMessage OnShowMessage;
  TOnShellExecuteSimple OnShellExecuteSimple;
  TNotifyEvent OnSetForegroundWindow;
  TNotifyEvent OnUpdateMainBar;
  TNotifyEvent OnUpdateMainView;
  TNotifyEvent OnRepaintMainView;
  TOnEditTransaktion OnEditTransaktion;
  TOnEditKontakt OnEditKontakt;
  TOnUpdateKontakt OnUpdateKontakt;
  TOnUpdateTransaction OnUpdateTransaction;
  TOnUpdateConnection OnUpdateConnection;
  TOnConnectionDisconnect OnConnectionDisconnect;
  TOnSocketDisconnect OnSocketDisconnect;
  TOnUpdateSocket OnUpdateSocket;
  TNotifyEvent OnUpdateServiceConnectionState;
  TNotifyEvent OnResetView;
  TNotifyEvent OnSendOptionsToService;
  TNotifyEvent OnRestartService;
  TNotifyEvent OnTablesAreLoaded;
  TNotifyEvent OnClientListIsLoaded;
  TNotifyEvent OnGetClientList;
  TNotifyEvent OnGetServiceOptions;
  TNotifyEvent OnServiceOptionsIsLoaded;
  TNotifyEvent OnGetServiceValues;
  TNotifyEvent OnServiceValuesIsLoaded;
  TNotifyEvent OnGetTagesProtokoll;
  TNotifyEvent OnTagesProtokollIsLoaded;
  TNotifyEvent OnCheckOnlineUpdate;
  TNotifyEvent OnAufNeueUpdatesPrüfen;
  TNotifyEvent OnSaveFiles;
  TOnEditTransaktion OnCloseFireMonkeyFormEditTransaktion;
  TOnGetSystemImage OnGetSystemImage;
  TOnGetColorPicker OnGetColorPicker;
  TNotifyEvent OnShowProgressBar;
  TOnGetFileName OnGetFileName;
  TOnReadBytesStart OnReadBytesStart;
  TOnReadBytesRead OnReadBytesRead;
  TOnReadBytesEnd OnReadBytesEnd;
  TOnIsModalFormOpen OnIsModalFormOpen;
  // Beyond the system's list: one row of a table changed, so a view can follow that row
  // alone instead of rebuilding (an empty ID: the whole table was replaced).
  TOnUpdateTableRow OnUpdateTableRow;
};

class TMyEventHandler : public TMyEventHandlerSlots {
 public:
  TMyEventHandler() = default;
  TMyEventHandler(const TMyEventHandler&) = delete;
  TMyEventHandler& operator=(const TMyEventHandler&) = delete;

  // Every slot unbound at once: whoever bound them is going away.
  void UnbindAll() { static_cast<TMyEventHandlerSlots&>(*this) = TMyEventHandlerSlots{}; }

  // Fire methods. Those marked "hub" pass the hub itself as Sender, the others pass the
  // caller's Sender through. None throws: a callback's exception is reported and the
  // event's default returned.
  void InfoRestartApp(void* Sender);
  TMainformPoint MainformPosition(void* Sender);         // hub; (0, 0) when unbound
  void ShutDown(void* Sender);                           // hub
  void ShowMessage(void* Sender, const std::string& S);  // hub
  int32_t ShellExecuteSimple(void* Sender, const std::string& FileName,
                             const std::string& Param);  // hub; -1 when unbound
  void SetForegroundWindow(void* Sender);                // hub
  void UpdateMainBar(void* Sender);
  void UpdateMainView(void* Sender);
  // One row of a table changed (by ID); when nothing follows single rows, it counts as
  // UpdateMainView, so whoever binds only that still refreshes.
  void UpdateTableRow(void* Sender, TTableKind Table, const std::string& ID, TRowChange Change);
  void RepaintMainView(void* Sender);
  void EditTransaktion(void* Sender, TTransaction* Transaction);
  void EditKontakt(void* Sender, TKontakt* Kontakt, bool IsNew);
  void UpdateKontakt(void* Sender, TKontakt* Kontakt, bool Delete);
  void UpdateTransaction(void* Sender, TTransaction* Transaction, bool Delete);
  void UpdateConnection(void* Sender, TConnection* Connection, bool Delete);
  void ConnectionDisconnect(void* Sender, TConnection* Connection);
  void SocketDisconnect(void* Sender, TSocket* Socket);
  void UpdateSocket(void* Sender, TSocket* Socket, bool Delete);
  void UpdateServiceConnectionState(void* Sender);
  void ResetView(void* Sender);
  void SendOptionsToService(void* Sender);  // hub
  void RestartService(void* Sender);        // hub
  void TablesAreLoaded(void* Sender);
  void ClientListIsLoaded(void* Sender);  // hub
  void GetClientList(void* Sender);       // hub
  void GetServiceOptions(void* Sender);
  void ServiceOptionsIsLoaded(void* Sender);
  void GetServiceValues(void* Sender);
  void ServiceValuesIsLoaded(void* Sender);
  void GetTagesProtokoll(void* Sender);       // hub
  void TagesProtokollIsLoaded(void* Sender);  // hub
  void CheckOnlineUpdate(void* Sender);
  void AufNeueUpdatesPrüfen(void* Sender);
  void SaveFiles(void* Sender);  // hub
  void CloseFireMonkeyFormEditTransaktion(void* Sender, TTransaction* Transaction);
  bool GetSystemImage(void* Sender, const std::string& FileName,
                      TMemoryStream*& MemoryStream);  // false when unbound
  void GetColorPicker(void* Sender, uint32_t aColor, TOnClickColor OnClickColor);
  void ShowProgressBar(void* Sender);
  std::string GetFileName(const std::string& ExistFileName, void* aEdit,
                          const std::string& DefaultDirectory);  // empty when unbound
  void ReadBytesStart(TSocketRW& Sender, uint32_t& BufferSize);
  void ReadBytesRead(TSocketRW& Sender, uint32_t& Position);
  void ReadBytesEnd(void* Sender);
  bool IsModalFormOpen(void* Sender);  // false when unbound
};

extern TMyEventHandler* GlobalEventHub;
