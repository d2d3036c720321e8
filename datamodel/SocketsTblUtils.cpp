/*
 * Keeps a table of socket rows that can be found by ID, email address or peer address and port.
 * Each row made for a table files itself in that table's ID index, refiles on Change and leaves
 * the index when destroyed, so ID lookups need no scan; the other lookups walk the rows. Incoming
 * records go through shared merge and update helpers.
 */
#include "SocketsTblUtils.h"

#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "StringsAndCharsUtils.h"

TSockets* GlobalSockets = nullptr;

// ---- TSocket ----

STORED_TABLE(TSocket, TVisibleCollectionItem, STORED(Float, Created), STORED(Ansi, RemoteIP),
             STORED(Integer, RemotePort), STORED(Ansi, ComputerName), STORED(Ansi, WindowsUser),
             STORED(Float, ComputerDateTime), STORED(Ansi, ArbeitsplatzName),
             STORED(Ansi, MacAddress), STORED(Ansi, IdentityID), STORED(Ansi, EmailAdresse),
             STORED(Ansi, EmailName), STORED(Float, ConnectBegin), STORED(Float, ConnectEnd),
             STORED(Ansi, Password))

TSocket::TSocket(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FCreated(Now()) {
  // Only rows that a table makes are indexed; a merge's temporary row belongs to none.
  indexOwner_ = dynamic_cast<TSockets*>(collection);
  UpdateIndexKeys();
  SetChanged(false);
}

TSocket::~TSocket() {
  if (indexOwner_) indexOwner_->byID_.Unfile(this, byID_);
}

TSockets* TSocket::Parent() const { return dynamic_cast<TSockets*>(Collection()); }

// Every path that alters a stored field calls Change, inside an update too, so the index
// follows loads and assignments as well as the setters.
void TSocket::Change() {
  // Refiled before the inherited Change, so whatever that sets off already finds the row under its
  // current ID.
  UpdateIndexKeys();
  TVisibleCollectionItem::Change();
}

void TSocket::UpdateIndexKeys() {
  if (!indexOwner_) return;
  indexOwner_->byID_.FileID(this, byID_);
}

// ---- TSockets ----

STORED_TABLE(TSockets, TVisibleCollection)

TSockets::~TSockets() {
  // The rows leave the index while it still exists.
  Clear();
}

// Copies the content of value into the existing row; the pointer itself is not kept, and without a
// row at index nothing happens.
void TSockets::SetItem(int index, const TSocket* value) {
  if (TSocket* row = Items(index)) row->Assign(value);
}

TSocket* TSockets::SocketOfID(std::string_view aID) const {
  // The cast holds because rows file themselves here only as TSocket.
  return static_cast<TSocket*>(byID_.FindIDIgnoringCase(*this, aID));
}

TSocket* TSockets::SocketOfEmailAdresse(std::string_view aEmailAdresse) const {
  // Without this, an empty search text could match a row that has no address.
  if (aEmailAdresse.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->EmailAdresse(), aEmailAdresse)) return Items(i);
  }
  return nullptr;
}

TSocket* TSockets::SocketOfPeerAddrAndPort(std::string_view PeerAddr, int32_t PeerPort) const {
  if (PeerAddr.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TSocket* row = Items(i);
    // Both must match: with rows on ports 5001 and 5002 of one IP, asking for 5002 passes over the
    // first.
    if (row->RemoteIP() == PeerAddr && row->RemotePort() == PeerPort) return row;
  }
  return nullptr;
}

bool TSockets::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  // Rows are looked up through SocketOfID, so an ID differing only in case meets the same row.
  return MergeRowRecord<TSocket>(*this, Bytes, HasAdded, "TSockets.MergeBytes",
                                 [this](std::string_view id) { return SocketOfID(id); });
}

bool TSockets::ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                              bool& HasAdded) {
  return ApplyRowMessage(*this, "TSockets", action, data, rowID, HasAdded);
}
