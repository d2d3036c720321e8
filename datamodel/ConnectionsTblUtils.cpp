#include "ConnectionsTblUtils.h"

#include <algorithm>

#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"

TConnections* GlobalConnections = nullptr;

// ---- TRowKeyIndex ----

std::string RowIDKey(std::string_view id) {
  std::string key(id);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void TRowKeyIndex::Enter(const TStreamableCollectionItem* row, const std::string& key) {
  if (key.empty()) return;
  rows_[key].push_back(row);
}

void TRowKeyIndex::Leave(const TStreamableCollectionItem* row, const std::string& key) {
  if (key.empty()) return;
  auto it = rows_.find(key);
  if (it == rows_.end()) return;
  auto& rows = it->second;
  rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
  if (rows.empty()) rows_.erase(it);
}

void TRowKeyIndex::Move(const TStreamableCollectionItem* row, const std::string& oldKey,
                        const std::string& newKey) {
  if (oldKey == newKey) return;
  Leave(row, oldKey);
  Enter(row, newKey);
}

TStreamableCollectionItem* TRowKeyIndex::Find(const TStreamableCollection& table,
                                              const std::string& key) const {
  if (key.empty()) return nullptr;
  auto it = rows_.find(key);
  if (it == rows_.end()) return nullptr;
  const auto& rows = it->second;
  if (rows.size() == 1) return const_cast<TStreamableCollectionItem*>(rows.front());
  // Several rows share the key (a file or a viewer can bring duplicates): the first in
  // table order wins, as a scan would have found it.
  for (const auto& row : table) {
    if (std::find(rows.begin(), rows.end(), row.get()) != rows.end()) return row.get();
  }
  return nullptr;
}

// ---- TConnection ----

STORED_TABLE(TConnection, TVisibleCollectionItem, STORED(Float, Created), STORED(Ansi, RemoteIP),
             STORED(Integer, RemotePort), STORED(Ansi, ComputerName), STORED(Ansi, WindowsUser),
             STORED(Object, WindowsVersion), STORED(Float, ComputerDateTime),
             STORED(Ansi, ArbeitsplatzName), STORED(Ansi, MacAddress), STORED(Ansi, IdentityID),
             STORED(Ansi, EmailAdresse), STORED(Ansi, EmailName), STORED(Ansi, ContactID),
             STORED(Boolean, Connected), STORED(Float, ConnectBegin), STORED(Float, ConnectEnd),
             STORED(Ansi, Password))

TConnection::TConnection(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FWindowsVersion(std::make_unique<TWindowsVersion>()) {
  Watch(*FWindowsVersion);
  // Only rows that a table makes are indexed; a merge's temporary row belongs to none.
  indexOwner_ = dynamic_cast<TConnections*>(collection);
  UpdateIndexKeys();
  SetChanged(false);
}

TConnection::~TConnection() {
  if (indexOwner_) {
    indexOwner_->byID_.Leave(this, indexedID_);
    indexOwner_->byConnectedIdentity_.Leave(this, indexedIdentity_);
  }
}

TConnections* TConnection::Parent() const { return dynamic_cast<TConnections*>(Collection()); }

// Every path that alters a stored field calls Change, inside an update too, so the index
// follows loads and assignments as well as the setters.
void TConnection::Change() {
  UpdateIndexKeys();
  TVisibleCollectionItem::Change();
}

void TConnection::UpdateIndexKeys() {
  if (!indexOwner_) return;
  std::string id = RowIDKey(ID());
  if (id != indexedID_) {
    indexOwner_->byID_.Move(this, indexedID_, id);
    indexedID_ = std::move(id);
  }
  const std::string& identity = FConnected ? FIdentityID : std::string();
  if (identity != indexedIdentity_) {
    indexOwner_->byConnectedIdentity_.Move(this, indexedIdentity_, identity);
    indexedIdentity_ = identity;
  }
}

// ---- TConnections ----

STORED_TABLE(TConnections, TVisibleCollection)

TConnections::~TConnections() {
  // The rows leave the indexes while they still exist.
  Clear();
}

void TConnections::SetItem(int index, const TConnection* value) {
  if (TConnection* row = Items(index)) row->Assign(value);
}

TConnection* TConnections::ConnectionOfID(std::string_view aID) const {
  return static_cast<TConnection*>(byID_.Find(*this, RowIDKey(aID)));
}

TConnection* TConnections::ConnectionOfEmailAdresse(std::string_view aEmailAdresse) const {
  if (aEmailAdresse.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->EmailAdresse(), aEmailAdresse)) return Items(i);
  }
  return nullptr;
}

TConnection* TConnections::ConnectedConnectionOfIdentityID(std::string_view aIdentityID) const {
  return static_cast<TConnection*>(byConnectedIdentity_.Find(*this, std::string(aIdentityID)));
}

void TConnections::ClearConnected() {
  for (int i = 0; i < Count(); ++i) Items(i)->SetConnected(false);
}

bool TConnections::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  HasAdded = false;
  TConnection received;
  if (!received.LoadFromString(Bytes)) {
    SendProtocol(ptError,
                 "TConnections.MergeBytes... Datensatz leer oder nicht lesbar, nichts übernommen");
    return false;
  }
  TConnection* row = ConnectionOfID(received.ID());
  if (!row) {
    row = Add();
    HasAdded = true;
  }
  row->Assign(&received);
  Change();
  return true;
}

bool TConnections::ApplyRowUpdate(TUpdateAction action, std::string_view data,
                                  std::string_view rowID, bool& HasAdded) {
  HasAdded = false;
  switch (action) {
    case UpdateActionChange:
      return MergeBytes(data, HasAdded);
    case UpdateActionDelete:
    case UpdateActionClear:
      DeleteItem(rowID);
      return true;
    case UpdateActionEmpty:
      break;
  }
  SendProtocol(ptWarning, "TConnections.ApplyRowUpdate... keine Zeilenänderung (UpdateAction " +
                              std::to_string(static_cast<int32_t>(action)) + "), ignoriert");
  return false;
}
