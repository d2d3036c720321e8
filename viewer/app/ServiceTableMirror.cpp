#include "ServiceTableMirror.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "AsciiText.h"
#include "ConnectionsTblUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketMessagesUtils.h"
#include "SocketsTblUtils.h"
#include "TableNames.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"

void ReportEmptyReply(std::string_view what, std::string_view data) {
  if (data.empty()) {
    SendProtocol(ptError, "TServiceConnector.OnReadSocketReady... " + std::string(what) +
                              ": keine Daten empfangen!");
  }
}

namespace {

// A whole table or record from the wire: the viewer's copy is replaced only by one that
// decoded completely, so a damaged message leaves the old rows in place.
template <class Whole>
bool ReplaceWhole(Whole* whole, std::string_view data, std::string_view name) {
  if (whole == nullptr) return false;
  Whole check;
  if (!check.LoadFromString(data)) {
    ReportEmptyReply(name, data);
    return false;
  }
  // The transactions table, the one that grows to 100,000s of rows, takes the decoded rows
  // over instead of decoding them a second time; the old rows go with the scratch table.
  if constexpr (std::is_same_v<Whole, TTransactions>) {
    whole->SwapRows(check);
    return true;
  } else {
    return whole->LoadFromString(data);
  }
}

bool ReplaceOptions(std::string_view data) {
  if (GlobalOptions == nullptr) return false;
  if (!GlobalOptions->LoadCompleteFromString(data)) {
    ReportEmptyReply("Options", data);
    return false;
  }
  return true;
}

// The tables' one rule for row messages: change merges, delete and clear remove the row
// Parameter1 names, "no row update" changes nothing. The result says which row and what
// happened to it, so the views follow that row alone; nullopt when that is not known (no
// table, a record that names no row), which leaves a full refresh.
struct TPushedRow {
  std::string ID;
  TRowChange Change;
};

template <class Table>
std::optional<TPushedRow> ApplyPushedRow(Table* table, const TSocketMessage& message) {
  if (table == nullptr) return std::nullopt;
  const TUpdateAction action = message.UpdateAction();
  std::string id;
  if (action == UpdateActionChange) {
    // The record names its row; the merge finds it by that ID.
    using TRow = std::remove_pointer_t<decltype(table->Items(0))>;
    TRow record;
    if (record.LoadFromString(message.Data())) id = record.ID();
  } else {
    id = message.Parameter1();
  }
  bool added = false;
  table->ApplyRowUpdate(action, message.Data(), message.Parameter1(), added);
  if (id.empty()) return std::nullopt;
  if (action == UpdateActionDelete || action == UpdateActionClear)
    return TPushedRow{std::move(id), TRowChange::Deleted};
  // A merge may have matched a row whose ID differs in case: the view knows it by the ID
  // the table holds now.
  if (const auto* row = table->ItemOfID(id))
    return TPushedRow{row->ID(), added ? TRowChange::Added : TRowChange::Changed};
  return TPushedRow{std::move(id), TRowChange::Changed};
}

// Announced also when nothing changed (a delete of an unknown row).
void AnnounceRow(void* sender, TTableKind table, const std::optional<TPushedRow>& row) {
  if (GlobalEventHub == nullptr) return;
  if (row)
    GlobalEventHub->UpdateTableRow(sender, table, row->ID, row->Change);
  else
    GlobalEventHub->UpdateMainView(sender);
}

// Loads the whole table of one kind; the names and the load order are the registry's.
bool LoadTable(TTableKind kind, std::string_view data) {
  const std::string_view name = TableName(kind);
  switch (kind) {
    case TTableKind::Transactions: return ReplaceWhole(GlobalTransactions, data, name);
    case TTableKind::Connections: return ReplaceWhole(GlobalConnections, data, name);
    case TTableKind::Sockets: return ReplaceWhole(GlobalSockets, data, name);
    case TTableKind::Contacts: return ReplaceWhole(GlobalKontakte, data, name);
    case TTableKind::Options: return ReplaceOptions(data);
  }
  return false;
}

}  // namespace

void TServiceTableMirror::Announce(void (TMyEventHandler::*event)(void*)) const {
  if (GlobalEventHub != nullptr) (GlobalEventHub->*event)(sender_);
}

bool TServiceTableMirror::Apply(const TSocketMessage& message) {
  switch (message.Command()) {
    case msTakeOptions:
    case msTakeServiceOptions:
      if (ReplaceOptions(message.Data())) Announce(&TMyEventHandler::ServiceOptionsIsLoaded);
      return true;
    case msUpdateTransaction:
      AnnounceRow(sender_, TTableKind::Transactions, ApplyPushedRow(GlobalTransactions, message));
      return true;
    case msUpdateConnection:
      AnnounceRow(sender_, TTableKind::Connections, ApplyPushedRow(GlobalConnections, message));
      return true;
    case msUpdateKontakt:
      AnnounceRow(sender_, TTableKind::Contacts, ApplyPushedRow(GlobalKontakte, message));
      return true;
    case msUpdateSocket:
      AnnounceRow(sender_, TTableKind::Sockets, ApplyPushedRow(GlobalSockets, message));
      return true;
    case msUpdateTransactions:
      ReplaceWhole(GlobalTransactions, message.Data(), TableName(TTableKind::Transactions));
      // A whole table: every view rebuilds.
      Announce(&TMyEventHandler::UpdateMainView);
      return true;
    case msTakeServiceValues:
      if (ReplaceWhole(GlobalServiceValues, message.Data(), "ServiceValues"))
        Announce(&TMyEventHandler::ServiceValuesIsLoaded);
      return true;
    case msTakeTagesProtokoll:
      if (ReplaceWhole(GlobalTagesProtokoll, message.Data(), "TagesProtokoll")) {
        // The service's client list text follows the log directly, without a separator.
        GlobalTagesProtokoll->SetText(GlobalTagesProtokoll->Text() + message.Parameter1());
        Announce(&TMyEventHandler::TagesProtokollIsLoaded);
      }
      return true;
    case msRepaintTransaction:
      // Merged whatever UpdateAction says, so an unknown transaction is inserted.
      if (GlobalTransactions != nullptr) {
        bool added = false;
        GlobalTransactions->MergeBytes(message.Data(), added);
      }
      Announce(&TMyEventHandler::RepaintMainView);
      return true;
    default:
      return false;
  }
}

// Every replaced table is announced at once, so no view keeps a row that the load freed.
std::string TServiceTableMirror::ApplyTableData(const TSocketMessage& message) {
  const std::string& name = message.Parameter1();
  SendProtocol(ptInfo, "Importiere Tabelle " + EscapeControlChars(name));
  if (const std::optional<TTableKind> kind = TableOfName(name)) {
    LoadTable(*kind, message.Data());
    const std::optional<TTableKind> next = NextTableToLoad(*kind);
    if (!next) {
      Announce(&TMyEventHandler::TablesAreLoaded);
      return {};
    }
    Announce(&TMyEventHandler::UpdateMainView);
    return std::string(TableName(*next));
  }
  if (GlobalEventHub != nullptr) {
    GlobalEventHub->ShowMessage(sender_, "msTakeTableData... Tabelle " + name + " wird ignoriert!");
  }
  return {};
}
