/*
 * Names the properties a client row streams, and implements the row's start state and the list's
 * edits and lookup. Each row builds its own version object before its constructor body runs. The
 * list reaches its rows by index and scans them, whether to prune or to find.
 */
#include "TCPClientUtils.h"

TTCPClients* GlobalTCPClients = nullptr;

STORED_TABLE(TTCPClient, TVisibleCollectionItem, STORED(Ansi, RemoteIP),
             STORED(Integer, RemotePort), STORED(Ansi, ComputerName), STORED(Ansi, WindowsUser),
             STORED(Float, ComputerDateTime), STORED(Object, WindowsVersion),
             STORED(Ansi, ExeVersion), STORED(Float, ExeDateTime), STORED(Ansi, ArbeitsplatzName),
             STORED(Ansi, IdentityID), STORED(Ansi, MacAddress), STORED(Ansi, Description),
             STORED(Ansi, EmailAddress), STORED(Ansi, EmailName), STORED(Ansi, Password),
             STORED_ENUM(Enumeration, HandshakeState, THandshakeStateNames),
             STORED(Integer, MessageCounter), STORED(Integer, InputBytes),
             STORED(Integer, OutputBytes), STORED(Float, ConnectBeginn), STORED(Boolean, IsViewer),
             STORED(Boolean, IsService))

STORED_TABLE(TTCPClients, TVisibleCollection)

TTCPClient::TTCPClient(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FWindowsVersion(std::make_unique<TWindowsVersion>()) {
  Watch(*FWindowsVersion);
  // Comes last, so that a newly built row starts out unchanged.
  SetChanged(false);
}

TTCPClient::~TTCPClient() = default;

// Yields nullptr for a row that has no collection or sits in one of another type.
TTCPClients* TTCPClient::Parent() const { return dynamic_cast<TTCPClients*>(Collection()); }

void TTCPClients::SetItem(int index, const TTCPClient* value) {
  if (TTCPClient* row = Items(index)) row->Assign(value);
}

void TTCPClients::CheckValideClients() {
  // Backwards, because a deletion shifts only rows already checked: after row 1 of 3 goes, old row
  // 2 needs no second look.
  for (int i = Count() - 1; i >= 0; --i) {
    const TTCPClient* row = Items(i);
    if (row->ArbeitsplatzName().empty() || row->IdentityID().empty()) Delete(i);
  }
}

TTCPClient* TTCPClients::TTCPClientOfIdentityID(std::string_view aIdentityID) const {
  for (int i = 0; i < Count(); ++i) {
    // An empty argument matches the first row whose IdentityID is empty.
    if (Items(i)->IdentityID() == aIdentityID) return Items(i);
  }
  return nullptr;
}
