/*
 * Lists the rows of GlobalSockets in a client list and passes disconnect, delete and print
 * requests on to the global event hub and print manager. CollectRows fills FilterRecords with the
 * rows whose display string or email address passes the search, and PrintRows hands over that same
 * collection.
 */
#include "ViewSockets.h"

#include "HCControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "SocketsTblUtils.h"
#include "StringsAndCharsUtils.h"

TViewSockets::TViewSockets(QWidget* parent) : TClientListView(parent) {
  CreateClientList(ClientColumns(false, true));
  Rebuild();
}

TVisibleCollectionItem* TViewSockets::RowOfID(std::string_view id) const {
  return GlobalSockets ? GlobalSockets->SocketOfID(id) : nullptr;
}

void TViewSockets::CollectRows(const TSearchRule& rule) {
  if (!GlobalSockets) return;
  for (const auto& row : *GlobalSockets) {
    auto* s = static_cast<TSocket*>(row.get());
    if (rule.Passes({s->DisplayString(), s->EmailAdresse()})) FilterRecords.AddObject(s);
  }
}

// Open while no end time is recorded.
bool TViewSockets::IsOpen(const TVisibleCollectionItem& row) const {
  // Any value below 1 counts as no end time, so 0 and 0.5 both read as open.
  return static_cast<const TSocket&>(row).ConnectEnd() < 1;
}

void TViewSockets::RaiseDisconnect(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->SocketDisconnect(this, static_cast<TSocket*>(&row));
}

void TViewSockets::RaiseDelete(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->UpdateSocket(this, static_cast<TSocket*>(&row), true);
}

void TViewSockets::DeleteFromTable(const std::string& id) { GlobalSockets->DeleteItem(id); }

// An ID without a row in the table empties ActiveID; the buttons are set last because the active
// row has changed by then.
void TViewSockets::ShowItem(std::string_view rowID) {
  CloseAllPopups(this);
  ActiveID = RowOfID(rowID) ? std::string(rowID) : std::string();
  EnableToolButtons();
}

void TViewSockets::PrintRows(const std::string& searchText) {
  if (GlobalPrintManager) GlobalPrintManager->PrintSockets(FilterRecords, searchText);
}
