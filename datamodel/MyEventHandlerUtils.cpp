/*
 * Runs the fire methods of the event hub. Each one hands its arguments and its slot to Fire, when
 * the event has a result, or to FireVoid, when it has none, and these two hold the test for an
 * unbound slot and the catch for exceptions. The name given as text serves only the error report.
 * Methods with an unnamed Sender parameter ignore what the caller passed and send the hub itself.
 * Callbacks run synchronously on the caller's thread, so a fire method returns only when its
 * callback has finished.
 */
#include "MyEventHandlerUtils.h"

#include <string_view>
#include <utility>

#include "ProtocolUtils.h"

// Null until the program sets it. The fire methods are member functions, so calling one through
// this pointer before then is undefined; the test for unbound slots does not cover that case.
TMyEventHandler* GlobalEventHub = nullptr;

namespace {

// A fire method never throws: a callback's exception is reported under the fire method's
// name and the event's default is returned.
template <class Slot, class Result, class... Args>
Result Fire(std::string_view method, const Slot& slot, Result unbound, Args&&... args) {
  // An empty std::function throws bad_function_call when called. Without this test, every event
  // nobody bound would be reported as an error.
  if (!slot) return unbound;
  try {
    // Forwarding keeps lvalue references as references, so a callback that takes one, such as
    // MemoryStream, writes straight into the caller's variable.
    return slot(std::forward<Args>(args)...);
  } catch (...) {
    ReportCurrentException(std::string("TMyEventHandler.") + std::string(method));
  }
  // Reached only after an exception, so a callback that threw looks to the caller just like no
  // callback at all. What it wrote through a reference before throwing stays written.
  return unbound;
}

// The counterpart for events without a result: there is no default to hand back, so the caller
// goes on after a failed callback and learns of it only through the report.
template <class Slot, class... Args>
void FireVoid(std::string_view method, const Slot& slot, Args&&... args) {
  if (!slot) return;
  try {
    slot(std::forward<Args>(args)...);
  } catch (...) {
    ReportCurrentException(std::string("TMyEventHandler.") + std::string(method));
  }
}

}  // namespace

void TMyEventHandler::InfoRestartApp(void* Sender) {
  FireVoid("InfoRestartApp", OnInfoRestartApp, Sender);
}
// The TMainformPoint{} argument also fixes the result type that Fire deduces.
TMainformPoint TMyEventHandler::MainformPosition(void*) {
  return Fire("MainformPosition", OnMainformPosition, TMainformPoint{}, this);
}
void TMyEventHandler::ShutDown(void*) { FireVoid("ShutDown", OnShutDown, this); }
void TMyEventHandler::ShowMessage(void*, const std::string& S) {
  FireVoid("ShowMessage", OnShowMessage, this, S);
}
// A result of -1 can mean that nothing is bound, that the callback threw, or that the callback
// itself returned -1.
int32_t TMyEventHandler::ShellExecuteSimple(void*, const std::string& FileName,
                                            const std::string& Param) {
  return Fire("ShellExecuteSimple", OnShellExecuteSimple, int32_t{-1}, this, FileName, Param);
}
void TMyEventHandler::SetForegroundWindow(void*) {
  FireVoid("SetForegroundWindow", OnSetForegroundWindow, this);
}
void TMyEventHandler::UpdateMainBar(void* Sender) {
  FireVoid("UpdateMainBar", OnUpdateMainBar, Sender);
}
void TMyEventHandler::UpdateMainView(void* Sender) {
  FireVoid("UpdateMainView", OnUpdateMainView, Sender);
}
void TMyEventHandler::UpdateTableRow(void* Sender, TTableKind Table, const std::string& ID,
                                     TRowChange Change) {
  // The slot is tested here because an unbound one must fall back, not do nothing. With only
  // OnUpdateMainView bound, a change to row "7" becomes one full refresh with the same Sender, and
  // Table, ID and Change are dropped. A bound callback that throws does not trigger the fallback.
  if (!OnUpdateTableRow) {
    UpdateMainView(Sender);
    return;
  }
  FireVoid("UpdateTableRow", OnUpdateTableRow, Sender, Table, ID, Change);
}
void TMyEventHandler::RepaintMainView(void* Sender) {
  FireVoid("RepaintMainView", OnRepaintMainView, Sender);
}
// The hub passes the object pointers of this and the following events on as they are; it neither
// keeps nor deletes them.
void TMyEventHandler::EditTransaktion(void* Sender, TTransaction* Transaction) {
  FireVoid("EditTransaktion", OnEditTransaktion, Sender, Transaction);
}
void TMyEventHandler::EditKontakt(void* Sender, TKontakt* Kontakt, bool IsNew) {
  FireVoid("EditKontakt", OnEditKontakt, Sender, Kontakt, IsNew);
}
// Delete is only told to the callback; the hub removes nothing itself.
void TMyEventHandler::UpdateKontakt(void* Sender, TKontakt* Kontakt, bool Delete) {
  FireVoid("UpdateKontakt", OnUpdateKontakt, Sender, Kontakt, Delete);
}
void TMyEventHandler::UpdateTransaction(void* Sender, TTransaction* Transaction, bool Delete) {
  FireVoid("UpdateTransaction", OnUpdateTransaction, Sender, Transaction, Delete);
}
void TMyEventHandler::UpdateConnection(void* Sender, TConnection* Connection, bool Delete) {
  FireVoid("UpdateConnection", OnUpdateConnection, Sender, Connection, Delete);
}
// Nothing is disconnected here; without a bound callback the connection stays as it is.
void TMyEventHandler::ConnectionDisconnect(void* Sender, TConnection* Connection) {
  FireVoid("ConnectionDisconnect", OnConnectionDisconnect, Sender, Connection);
}
void TMyEventHandler::SocketDisconnect(void* Sender, TSocket* Socket) {
  FireVoid("SocketDisconnect", OnSocketDisconnect, Sender, Socket);
}
void TMyEventHandler::UpdateSocket(void* Sender, TSocket* Socket, bool Delete) {
  FireVoid("UpdateSocket", OnUpdateSocket, Sender, Socket, Delete);
}
void TMyEventHandler::UpdateServiceConnectionState(void* Sender) {
  FireVoid("UpdateServiceConnectionState", OnUpdateServiceConnectionState, Sender);
}
void TMyEventHandler::ResetView(void* Sender) { FireVoid("ResetView", OnResetView, Sender); }
void TMyEventHandler::SendOptionsToService(void*) {
  FireVoid("SendOptionsToService", OnSendOptionsToService, this);
}
void TMyEventHandler::RestartService(void*) { FireVoid("RestartService", OnRestartService, this); }
void TMyEventHandler::TablesAreLoaded(void* Sender) {
  FireVoid("TablesAreLoaded", OnTablesAreLoaded, Sender);
}
void TMyEventHandler::ClientListIsLoaded(void*) {
  FireVoid("ClientListIsLoaded", OnClientListIsLoaded, this);
}
void TMyEventHandler::GetClientList(void*) { FireVoid("GetClientList", OnGetClientList, this); }
// Asking for the options and announcing their arrival are two independent slots. The hub keeps no
// record of an open request, so pairing them is up to whoever binds them.
void TMyEventHandler::GetServiceOptions(void* Sender) {
  FireVoid("GetServiceOptions", OnGetServiceOptions, Sender);
}
void TMyEventHandler::ServiceOptionsIsLoaded(void* Sender) {
  FireVoid("ServiceOptionsIsLoaded", OnServiceOptionsIsLoaded, Sender);
}
void TMyEventHandler::GetServiceValues(void* Sender) {
  FireVoid("GetServiceValues", OnGetServiceValues, Sender);
}
void TMyEventHandler::ServiceValuesIsLoaded(void* Sender) {
  FireVoid("ServiceValuesIsLoaded", OnServiceValuesIsLoaded, Sender);
}
void TMyEventHandler::GetTagesProtokoll(void*) {
  FireVoid("GetTagesProtokoll", OnGetTagesProtokoll, this);
}
void TMyEventHandler::TagesProtokollIsLoaded(void*) {
  FireVoid("TagesProtokollIsLoaded", OnTagesProtokollIsLoaded, this);
}
void TMyEventHandler::CheckOnlineUpdate(void* Sender) {
  FireVoid("CheckOnlineUpdate", OnCheckOnlineUpdate, Sender);
}
void TMyEventHandler::AufNeueUpdatesPrüfen(void* Sender) {
  FireVoid("AufNeueUpdatesPrüfen", OnAufNeueUpdatesPrüfen, Sender);
}
void TMyEventHandler::SaveFiles(void*) { FireVoid("SaveFiles", OnSaveFiles, this); }
// Has its own slot, though of the same type as OnEditTransaktion; binding one does not bind the
// other.
void TMyEventHandler::CloseFireMonkeyFormEditTransaktion(void* Sender, TTransaction* Transaction) {
  FireVoid("CloseFireMonkeyFormEditTransaktion", OnCloseFireMonkeyFormEditTransaktion, Sender,
           Transaction);
}
// MemoryStream is left untouched when nothing is bound, so the caller should set it beforehand and
// go by the result.
bool TMyEventHandler::GetSystemImage(void* Sender, const std::string& FileName,
                                     TMemoryStream*& MemoryStream) {
  return Fire("GetSystemImage", OnGetSystemImage, false, Sender, FileName, MemoryStream);
}
// OnClickColor is already this method's own copy, so it can be moved on. The hub never calls it;
// that is left to the callback.
void TMyEventHandler::GetColorPicker(void* Sender, uint32_t aColor, TOnClickColor OnClickColor) {
  FireVoid("GetColorPicker", OnGetColorPicker, Sender, aColor, std::move(OnClickColor));
}
void TMyEventHandler::ShowProgressBar(void* Sender) {
  FireVoid("ShowProgressBar", OnShowProgressBar, Sender);
}
std::string TMyEventHandler::GetFileName(const std::string& ExistFileName, void* aEdit,
                                         const std::string& DefaultDirectory) {
  // The default must be a std::string, not "", because Fire takes its result type from this
  // argument.
  return Fire("GetFileName", OnGetFileName, std::string(), ExistFileName, aEdit, DefaultDirectory);
}
// BufferSize goes by reference, so the callback can change the caller's value; unbound, it keeps
// what the caller put in. Position in ReadBytesRead works the same way.
void TMyEventHandler::ReadBytesStart(TSocketRW& Sender, uint32_t& BufferSize) {
  FireVoid("ReadBytesStart", OnReadBytesStart, Sender, BufferSize);
}
void TMyEventHandler::ReadBytesRead(TSocketRW& Sender, uint32_t& Position) {
  FireVoid("ReadBytesRead", OnReadBytesRead, Sender, Position);
}
void TMyEventHandler::ReadBytesEnd(void* Sender) {
  FireVoid("ReadBytesEnd", OnReadBytesEnd, Sender);
}
bool TMyEventHandler::IsModalFormOpen(void* Sender) {
  return Fire("IsModalFormOpen", OnIsModalFormOpen, false, Sender);
}
