#include "ServiceTableMirror.h"

#include <algorithm>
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
#include "RowChangeBatch.h"
#include "ServiceValuesUtils.h"
#include "SocketMessagesUtils.h"
#include "SocketsTblUtils.h"
#include "StreamUtils.h"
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
  return whole->LoadFromString(data);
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
  if (action != UpdateActionChange) return TPushedRow{std::move(id), TRowChange::Deleted};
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

}  // namespace

TDecodedTransactions TTransactionsDiffer::Decode(std::string_view data) {
  if (BeforeDecode) BeforeDecode();
  TDecodedTransactions result;
  auto rows = std::make_unique<TTransactions>();
  if (!rows->LoadFromString(data)) return result;
  // A row's content is the record it writes on its own, so its digest does not depend on
  // where the row stands in the table.
  std::unordered_map<std::string, uint64_t> digests;
  digests.reserve(static_cast<size_t>(rows->Count()));
  TMemoryStream record;
  for (int i = 0; i < rows->Count(); ++i) {
    TTransaction* row = rows->Items(i);
    record.Clear();
    row->SaveToStream(record);
    digests.emplace(row->ID(), std::hash<std::string_view>{}(record.Bytes()));
  }
  // The first lookup files every row in the index: done here, not on the GUI thread.
  if (rows->Count() > 0) rows->ItemOfID(rows->Items(0)->ID());

  std::lock_guard<std::mutex> lock(lock_);
  result.Whole = !known_;
  if (known_) {
    for (const auto& [id, digest] : digests) {
      const auto held = digests_.find(id);
      if (held == digests_.end())
        result.Changes.emplace_back(id, TRowChange::Added);
      else if (held->second != digest)
        result.Changes.emplace_back(id, TRowChange::Changed);
      if (result.Changes.size() > MaxRowChanges) break;
    }
    for (const auto& [id, digest] : digests_) {
      if (result.Changes.size() > MaxRowChanges) break;
      if (digests.find(id) == digests.end()) result.Changes.emplace_back(id, TRowChange::Deleted);
    }
    if (result.Changes.size() > MaxRowChanges) {
      result.Whole = true;
      result.Changes.clear();
    }
  }
  digests_ = std::move(digests);
  known_ = true;
  result.Rows = std::move(rows);
  return result;
}

void TTransactionsDiffer::Forget() {
  std::lock_guard<std::mutex> lock(lock_);
  known_ = false;
  digests_.clear();
}

bool TServiceTableMirror::ReplaceTransactions(std::string_view data) {
  if (GlobalTransactions == nullptr) return false;
  TDecodedTransactions local;
  TDecodedTransactions* decoded = decoded_;
  if (decoded == nullptr) {
    local = differ_.Decode(data);
    decoded = &local;
  }
  if (decoded->Superseded) return false;
  if (!decoded->Rows) {
    // A damaged table leaves the old rows in place.
    ReportEmptyReply(TableName(TTableKind::Transactions), data);
    return false;
  }
  GlobalTransactions->SwapRows(*decoded->Rows);
  std::unique_ptr<TTransactions> old = std::move(decoded->Rows);
  auto& changes = decoded->Changes;
  if (!decoded->Whole) {
    // Rows changed here since the last whole table may equal their old digest again.
    for (const std::string& id : touched_) {
      if (GlobalTransactions->ItemOfID(id) == nullptr) continue;
      const bool listed = std::any_of(changes.begin(), changes.end(),
                                      [&](const auto& change) { return change.first == id; });
      if (!listed) changes.emplace_back(id, TRowChange::Changed);
    }
    if (changes.size() > TTransactionsDiffer::MaxRowChanges) decoded->Whole = true;
  }
  touched_.clear();
  if (DisposeRows)
    DisposeRows(std::move(old));
  else
    old.reset();
  if (GlobalEventHub == nullptr) return true;
  if (decoded->Whole) {
    GlobalEventHub->UpdateTableRow(sender_, TTableKind::Transactions, {}, TRowChange::Changed);
  } else if (changes.empty()) {
    // The same rows in new objects: what is shown stays, painted from the new rows.
    GlobalEventHub->RepaintMainView(sender_);
  } else {
    // The views place each row among the rows already in place, and lay their lists out
    // once for all of them.
    TRowChangeBatch batch(TTableKind::Transactions);
    for (const auto& change : changes) batch.Expect(change.first);
    for (const auto& [id, change] : changes) {
      batch.Announced(id);
      GlobalEventHub->UpdateTableRow(sender_, TTableKind::Transactions, id, change);
    }
  }
  return true;
}

// Loads the whole table of one kind; the names and the load order are the registry's.
bool TServiceTableMirror::LoadTable(TTableKind kind, std::string_view data) {
  const std::string_view name = TableName(kind);
  switch (kind) {
    case TTableKind::Transactions:
      return ReplaceTransactions(data);
    case TTableKind::Connections:
      return ReplaceWhole(GlobalConnections, data, name);
    case TTableKind::Sockets:
      return ReplaceWhole(GlobalSockets, data, name);
    case TTableKind::Contacts:
      return ReplaceWhole(GlobalKontakte, data, name);
    case TTableKind::Options:
      return ReplaceOptions(data);
  }
  return false;
}

void TServiceTableMirror::Announce(void (TMyEventHandler::*event)(void*)) const {
  if (GlobalEventHub != nullptr) (GlobalEventHub->*event)(sender_);
}

bool TServiceTableMirror::Apply(const TSocketMessage& message) {
  switch (message.Command()) {
    case msTakeOptions:
    case msTakeServiceOptions:
      if (ReplaceOptions(message.Data())) Announce(&TMyEventHandler::ServiceOptionsIsLoaded);
      return true;
    case msUpdateTransaction: {
      const std::optional<TPushedRow> row = ApplyPushedRow(GlobalTransactions, message);
      if (row) Touch(row->ID);
      AnnounceRow(sender_, TTableKind::Transactions, row);
      return true;
    }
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
      // The views follow the rows that were added, changed and deleted.
      ReplaceTransactions(message.Data());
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
        TTransaction record;
        if (record.LoadFromString(message.Data())) Touch(record.ID());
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
    // The transactions table announces its own rows; another table is announced whole, so
    // that only a view that lists it refreshes.
    if (LoadTable(*kind, message.Data()) && *kind != TTableKind::Transactions &&
        *kind != TTableKind::Options && GlobalEventHub != nullptr)
      GlobalEventHub->UpdateTableRow(sender_, *kind, {}, TRowChange::Changed);
    const std::optional<TTableKind> next = NextTableToLoad(*kind);
    if (!next) {
      Announce(&TMyEventHandler::TablesAreLoaded);
      return {};
    }
    return std::string(TableName(*next));
  }
  if (GlobalEventHub != nullptr) {
    GlobalEventHub->ShowMessage(sender_, "msTakeTableData... Tabelle " + name + " wird ignoriert!");
  }
  return {};
}
