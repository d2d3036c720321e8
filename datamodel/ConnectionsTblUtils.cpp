/*
 * Keeps the table of connections and finds its rows by ID, e-mail address or connected identity.
 * Each row files itself in two indexes of its table: Change refiles it after an edit and the
 * destructor takes it out. The ID and identity lookups go through those indexes, the address
 * lookup scans the rows. Record and update messages are handed to shared row helpers, with
 * ConnectionOfID deciding which row a record belongs to.
 */
#include "ConnectionsTblUtils.h"

#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "StringsAndCharsUtils.h"

TConnections* GlobalConnections = nullptr;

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
  // Files the new row under its initial values, so it has a place in both indexes before any
  // setter runs.
  UpdateIndexKeys();
  // Comes last so that the set-up above cannot leave a new row marked as changed.
  SetChanged(false);
}

TConnection::~TConnection() {
  // Uses the pointer kept since construction, the same table the row was filed in.
  if (indexOwner_) {
    indexOwner_->byID_.Unfile(this, byID_);
    indexOwner_->byConnectedIdentity_.Unfile(this, byConnectedIdentity_);
  }
}

TConnections* TConnection::Parent() const { return dynamic_cast<TConnections*>(Collection()); }

// Every path that alters a stored field calls Change, inside an update too, so the index
// follows loads and assignments as well as the setters.
void TConnection::Change() {
  // Runs before the inherited Change, so whatever that sets off already finds the row under its
  // new keys.
  UpdateIndexKeys();
  TVisibleCollectionItem::Change();
}

void TConnection::UpdateIndexKeys() {
  if (!indexOwner_) return;
  indexOwner_->byID_.FileID(this, byID_);
  // A row that is not connected is filed under 0 instead of its identity's hash, so a change of
  // Connected alone moves it in this index.
  indexOwner_->byConnectedIdentity_.File(this, byConnectedIdentity_,
                                         FConnected ? TTableIndex::KeyHash(FIdentityID) : 0);
}

// ---- TConnections ----

STORED_TABLE(TConnections, TVisibleCollection)

TConnections::~TConnections() {
  // The rows leave the indexes while they still exist.
  Clear();
}

void TConnections::SetItem(int index, const TConnection* value) {
  // An index for which Items gives no row is ignored.
  if (TConnection* row = Items(index)) row->Assign(value);
}

TConnection* TConnections::ConnectionOfID(std::string_view aID) const {
  return static_cast<TConnection*>(byID_.FindIDIgnoringCase(*this, aID));
}

TConnection* TConnections::ConnectionOfEmailAdresse(std::string_view aEmailAdresse) const {
  // Without this check an empty text would match the first row that has no address.
  if (aEmailAdresse.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->EmailAdresse(), aEmailAdresse)) return Items(i);
  }
  return nullptr;
}

TConnection* TConnections::ConnectedConnectionOfIdentityID(std::string_view aIdentityID) const {
  // The hash only narrows the search. Different identities can share one, so the row's state and
  // exact, case-sensitive identity are compared as well.
  return static_cast<TConnection*>(byConnectedIdentity_.Find(
      *this, TTableIndex::KeyHash(aIdentityID), [&](const TStreamableCollectionItem& row) {
        const auto& c = static_cast<const TConnection&>(row);
        return c.Connected() && c.IdentityID() == aIdentityID;
      }));
}

void TConnections::ClearConnected() {
  // Goes through the setter rather than the field, so that each altered row is refiled.
  for (int i = 0; i < Count(); ++i) Items(i)->SetConnected(false);
}

bool TConnections::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRowRecord<TConnection>(*this, Bytes, HasAdded, "TConnections.MergeBytes",
                                     [this](std::string_view id) { return ConnectionOfID(id); });
}

bool TConnections::ApplyRowUpdate(TUpdateAction action, std::string_view data,
                                  std::string_view rowID, bool& HasAdded) {
  return ApplyRowMessage(*this, "TConnections", action, data, rowID, HasAdded);
}
