/*
 * Shows the rows of GlobalSockets as a searchable client list and routes disconnect, delete and
 * print requests to the global event hub and print manager. Row pointers are looked up by ID in
 * the table when needed, while ActiveID holds the choice.
 */
#include "ViewSocketsUtils.h"

#include "HCControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "SocketsTblUtils.h"
#include "StringsAndCharsUtils.h"

TViewSockets::TViewSockets(QWidget* parent) : TClientListView(parent) {
  CreateClientList(ClientColumns(false, true), false);
  Rebuild();
}

// Looks the socket up afresh on each call instead of holding a pointer, so a row deleted in the
// meantime gives whatever the table's lookup returns for an unknown ID.
TSocket* TViewSockets::ActiveSocket() const {
  return ActiveID.empty() || !GlobalSockets ? nullptr : GlobalSockets->SocketOfID(ActiveID);
}

TVisibleCollectionItem* TViewSockets::RowOfID(std::string_view id) const {
  return GlobalSockets ? GlobalSockets->SocketOfID(id) : nullptr;
}

void TViewSockets::CollectRows(const TSearchRule& rule) {
  if (!GlobalSockets) return;
  for (const auto& row : *GlobalSockets)
    if (auto* item = static_cast<TSocket*>(row.get()); Keeps(rule, *item))
      FilterRecords.AddObject(item);
}

// The single test for both a full collect and one row, so the two cannot disagree about what the
// search shows.
bool TViewSockets::Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) {
  const auto& s = static_cast<const TSocket&>(item);
  return rule.Passes({s.DisplayString(), s.EmailAdresse()});
}

// Open while no end time is recorded.
bool TViewSockets::IsOpen(const TVisibleCollectionItem& row) const {
  return static_cast<const TSocket&>(row).ConnectEnd() < 1;
}

void TViewSockets::RaiseDisconnect(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->SocketDisconnect(this, static_cast<TSocket*>(&row));
}

void TViewSockets::RaiseDelete(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->UpdateSocket(this, static_cast<TSocket*>(&row), true);
}

void TViewSockets::DeleteFromTable(const std::string& id) { GlobalSockets->DeleteItem(id); }

void TViewSockets::ShowItem(std::string_view rowID) { ShowRow(rowID); }

void TViewSockets::PrintRows(const std::string& searchText) {
  if (GlobalPrintManager) GlobalPrintManager->PrintSockets(FilterRecords, searchText);
}
