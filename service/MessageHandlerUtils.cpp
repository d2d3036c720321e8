/*
 * Runs the server side of a message protocol over TLS: it accepts connections, takes each through
 * a handshake and then carries out the commands of logged-in viewers and participants. A received
 * frame goes from OnClientReadSocketReady through InterpretMessage to HandleHandshake or, behind
 * the state check in HandleCommand, to the viewer or participant commands. Commands that change
 * stored data are first offered to the journal by Journaled and come back through
 * ApplyJournaledChange to be applied. Clients_ owns the client items, while ByConnection_ and
 * ByIdentity_ hold plain pointers into it and must be cleaned before an item goes. Changed rows
 * are written once and queued to the logged-in viewers. InitialisizeServerSocket has to succeed
 * before ActivateSocketServer can listen.
 */
#include "MessageHandlerUtils.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

#include "AsciiText.h"
#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "ICSUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MailServerTblUtils.h"
#include "MyEventHandlerServiceUtils.h"
#include "Network.h"
#include "OptionsUtils.h"
#include "OrderImportUtils.h"
#include "ProtocolUtils.h"
#include "SSLManagerUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "StreamUtils.h"
#include "StringsAndCharsUtils.h"
#include "TCPClientUtils.h"
#include "TableNames.h"
#include "TagesProtokollTbl.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"
#include "WMisc.h"

TMessageHandler* GlobalMessageHandler = nullptr;

// Text from a peer is cut before it is escaped, so the limit counts received bytes and not the
// length of the escaped output. A cut text ends with its full size, so the log still shows how
// much was sent.
std::string PeerText(std::string_view Text) {
  if (Text.size() <= PeerTextLogChars) return EscapeControlChars(Text);
  return EscapeControlChars(Text.substr(0, PeerTextLogChars)) + "... (" +
         std::to_string(Text.size()) + " Zeichen)";
}

namespace {

std::string Peer(std::string_view text) { return PeerText(text); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The reader stands this text in for a string it could not read and goes on, so a record
// that holds it did not load completely.
bool HoldsReadErrorText(const TPersistent& object, int depth = 0) {
  // The outermost object is depth 0, so objects nested down to depth 8 are searched. Anything
  // deeper is not looked at and yields false, which bounds the recursion.
  if (depth > 8) return false;
  TStoredID::TDigits digits;
  for (const TPropInfo& prop : GetPublishedPropertyList(object)) {
    if (!prop.Stored) continue;
    if (prop.IsText() && prop.GetText(object, digits) == StreamReadErrorText) return true;
    if (prop.Kind == TPropKind::Object) {
      const TStreamableClass* child = prop.GetObject(object);
      if (child != nullptr && HoldsReadErrorText(*child, depth + 1)) return true;
    }
  }
  return false;
}

// Loads a record from received bytes. A record the reader refuses has been reported by
// the reader; one it read only in part is reported here; either way it is not acted on.
template <class TObject>
bool LoadComplete(TObject& object, std::string_view bytes, const std::string& where,
                  const std::function<void(const std::string&)>& write) {
  // Empty input is the one refusal reported here rather than by the reader. After a false result
  // the object may already hold some loaded values, so callers have to drop it instead of using
  // it.
  if (!object.LoadFromString(bytes)) {
    if (bytes.empty()) write(where + "... leerer Datensatz, Nachricht verworfen!");
    return false;
  }
  if (HoldsReadErrorText(object)) {
    write(where + "... Datensatz unvollständig, Nachricht verworfen!");
    return false;
  }
  return true;
}

// Compares a presented digest with the stored one in a time that does not tell how many
// leading characters matched.
bool SameDigest(std::string_view presented, std::string_view stored) {
  // The sizes are compared first because CRYPTO_memcmp reads stored.size() bytes from both sides.
  // Two empty texts count as equal, which is why HandleLogin separately demands a stored password
  // that is not empty.
  return presented.size() == stored.size() &&
         CRYPTO_memcmp(presented.data(), stored.data(), stored.size()) == 0;
}

// Keeps the low 32 bits and reads them as a signed number, so large counters wrap: 4294967301
// becomes 5, and 3000000000 becomes -1294967296.
int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Goes by the flags in the message itself, not by what the client declared in its
// self-description. A message with both flags set is shown as a service.
std::string KindWord(const TSocketMessage& message) {
  if (message.IsService()) return "Service";
  if (message.IsViewer()) return "Viewer";
  return "?";
}

}  // namespace

// The whole-table push reaches the viewers through the handler's own lists and queues.
class TMessageHandler::TPushViewers : public TTransactionsTablePush::TViewers {
 public:
  // Only the reference is stored here. That matters because the handler is still being constructed
  // when its constructor passes itself in.
  explicit TPushViewers(TMessageHandler& Handler) : Handler_(Handler) {}
  std::vector<TTCPClientItemEx*> LoggedIn(bool LastToFirst) const override {
    return Handler_.LoggedInViewers(LastToFirst);
  }
  void Queue(const std::vector<TTCPClientItemEx*>& Viewers, const std::string& Head,
             TClientConnection::TPayload Payload, uint64_t Size) override {
    // Without a payload nothing is queued. Otherwise the viewers get the same shared payload, each
    // behind the given Head, so the table's bytes are not copied per viewer here.
    if (!Payload) return;
    for (TTCPClientItemEx* viewer : Viewers) {
      Handler_.Write("send Transactions to Viewer...");
      viewer->SendBehind(Head, Payload, 0, Size, TTransactionsTablePush::ReplaceKey);
    }
  }
  void ReportException(const std::string& Text) override { Handler_.Report(ptException, Text); }

 private:
  TMessageHandler& Handler_;
};

// TransactionsPush_ is built from *PushViewers_, and members are initialised in the order the
// class declares them. PushViewers_ must therefore stay declared before TransactionsPush_, or the
// push would be given a dereferenced null pointer.
TMessageHandler::TMessageHandler()
    : PushViewers_(std::make_unique<TPushViewers>(*this)), TransactionsPush_(*PushViewers_) {}
// Defined here, where TPushViewers is a complete type; the unique_ptr to it could not be destroyed
// where the class is only declared.
TMessageHandler::~TMessageHandler() = default;

// The line goes to the logger and to the trace hook as it stands. Callers have to pass text that
// came from a peer through Peer or EscapeControlChars first, so that control characters cannot
// break up the log.
void TMessageHandler::Write(const std::string& Line) const {
  if (GlobalLogger != nullptr) GlobalLogger->Write(Line);
  if (OnTraceLine) OnTraceLine(Line);
}

// Lets InterpretMessage skip putting its trace line together when neither the hook nor the logger
// would take it.
bool TMessageHandler::Tracing() const {
  return OnTraceLine || (GlobalLogger != nullptr && GlobalLogger->Active());
}

// Type carries a TProtocolType value as a plain int. Unlike Write, this goes to the protocol and
// not to GlobalLogger; the trace hook sees both.
void TMessageHandler::Report(int Type, const std::string& Text) const {
  SendProtocol(static_cast<TProtocolType>(Type), Text);
  if (OnTraceLine) OnTraceLine(Text);
}

// ---- server socket ----

TClientConnectionEvents TMessageHandler::ConnectionEvents() {
  // The callbacks capture the handler by plain pointer, so it has to outlive the server and any
  // connection that still holds a copy of these events.
  TClientConnectionEvents events;
  events.OnConnected = [this](const std::shared_ptr<TClientConnection>& c) {
    OnWSocketServerClientConnect(c);
  };
  // The payload string belongs to this call and is handed on as a view. Nothing further down may
  // keep that view after OnClientReadSocketReady returns.
  events.OnPayloadReceived = [this](const std::shared_ptr<TClientConnection>& c,
                                    std::string payload) { OnClientReadSocketReady(c, payload); };
  events.OnDisconnected = [this](const std::shared_ptr<TClientConnection>& c,
                                 const std::string& reason) {
    OnWSocketServerClientDisconnect(c, reason);
  };
  events.OnError = [this](const std::shared_ptr<TClientConnection>& c, const std::string& m) {
    OnClientBgException(c, m);
  };
  events.OnTimeout = [this](const std::shared_ptr<TClientConnection>& c) {
    OnWSocketServerTimeout(c);
  };
  events.OnHandshakeDone = [this](const std::shared_ptr<TClientConnection>& c,
                                  const std::string& result) {
    OnSslWSocketServerSslHandshakeDone(c, result);
  };
  return events;
}

bool TMessageHandler::InitialisizeServerSocket(asio::io_context& IoContext) {
  try {
    // The server is built on the manager's TLS context, so the manager must exist and be
    // initialised first. Initialisize runs only if there is no context yet, and its failure ends
    // the call with false.
    if (GlobalSSLManager == nullptr) {
      Write("TMessageHandler.InitialisizeServerSocket... kein SSL-Manager");
      return false;
    }
    if (GlobalSSLManager->SslContext() == nullptr && !GlobalSSLManager->Initialisize())
      return false;
    // A second call succeeds without building another server, so the existing one and its
    // connections stay. The IoContext given the first time has to outlive it.
    if (WSocketServer_) return true;
    BindIoContext(IoContext);
    WSocketServer_ = std::make_unique<TlsServer>(IoContext, *GlobalSSLManager->SslContext(),
                                                 ConnectionEvents(), ServerSettings);
    return true;
  } catch (...) {
    Write("TMessageHandler.InitialisizeServerSocket... " + CurrentExceptionText());
    return false;
  }
}

bool TMessageHandler::ActivateSocketServer(const std::string& IP, int32_t Port) {
  Write("TMessageHandler.ActivateSocketServer");
  try {
    if (!WSocketServer_) {
      Write("TMessageHandler.ActivateSocketServer... kein Server-Socket");
      return false;
    }
    std::string error;
    // Cleared before the attempt, so after a successful listen no old error remains. A call that
    // fails earlier for want of a server socket leaves the previous text in place.
    LastListenError_.clear();
    // The range is checked before the cast, because uint16_t would silently turn 70000 into 4464.
    // For such a port Listen is not called and error stays empty, which is how the lines below
    // know to write their own text about the port.
    if (Port < 0 || Port > 65535 ||
        !WSocketServer_->Listen(IP, static_cast<uint16_t>(Port), error)) {
      LastListenError_ = error.empty() ? IP + ":" + std::to_string(Port) + ": not a port" : error;
      Write("TMessageHandler.ActivateSocketServer... " +
            (error.empty() ? "Port " + std::to_string(Port) : error));
      return false;
    }
    // LocalPort() is logged instead of the requested Port, since port 0 leaves the choice to the
    // system.
    Write("TMessageHandler.OnWSocketServerChangeState bound " + IP + ":" +
          std::to_string(WSocketServer_->LocalPort()));
    return true;
  } catch (...) {
    Write("TMessageHandler.ActivateSocketServer... " + CurrentExceptionText());
    return false;
  }
}

void TMessageHandler::DeactivateSocketServer() {
  Write("TMessageHandler.DeactivateSocketServer");
  try {
    // The server object is kept after the close, so a later InitialisizeServerSocket finds it and
    // returns true at once.
    if (WSocketServer_) {
      WSocketServer_->Close();
      Write("TMessageHandler.OnWSocketServerChangeState... " + DisplaySocketState(8));
    }
  } catch (...) {
    Write("TMessageHandler.DeactivateSocketServer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendShutDownToAnyClients() {
  // Addresses each entry of Clients_, logged in or not. The index is checked against the current
  // size on every round, so the loop holds no iterator that a change to Clients_ during a send
  // could invalidate.
  for (size_t i = 0; i < Clients_.size(); ++i) {
    Clients_[i]->SendString(CreateSocketMessage(nullptr, MessageTypeCommand, msServiceShutDown));
  }
}

// ---- connection events ----

void TMessageHandler::OnWSocketServerClientConnect(
    const std::shared_ptr<TClientConnection>& Connection) {
  if (!Connection) return;
  try {
    Write("TMessageHandler.OnWSocketServerClientCreate... " + Connection->PeerAddress());
    auto owned = std::make_unique<TTCPClientItemEx>(Connection);
    // The reference points to the item on the heap, not to the slot in Clients_. It therefore
    // stays valid when the list moves its unique_ptrs, and the same holds for the pointers in
    // ByConnection_ and ByIdentity_.
    TTCPClientItemEx& client = *owned;
    Clients_.push_back(std::move(owned));
    ByConnection_[Connection->ConnectionId()] = &client;
    Write("TMessageHandler.OnWSocketServerClientConnect... Client " + Connection->PeerAddress() +
          ":" + std::to_string(Connection->PeerPort()) + " connect");

    // Checked before anything is recorded for the connection, so a flood of connections
    // over the limit leaves no rows behind.
    const int32_t maxConnections = GlobalOptions != nullptr ? GlobalOptions->MaxConnections() : 0;
    // The new client is already in Clients_ at this point. With a limit of 100 a count of 100 is
    // let in, and a count of 101 closes the newcomer. A limit of 0, or no options at all, switches
    // the check off.
    if (maxConnections > 0 && maxConnections < ConnectedCount()) {
      // Abort makes IgnoresFrames drop whatever still arrives while the close is under way. The
      // item itself stays listed until the disconnect event removes it.
      client.Abort = true;
      CloseClient(client);
      return;
    }

    if (GlobalSockets != nullptr) {
      TSocket* row = GlobalSockets->Add();
      // The row belongs to GlobalSockets and the client only points to it. Code that deletes a row
      // has to clear this pointer as well, as RemoveSocketRow and ApplyRowUpdate do.
      client.Socket = row;
      row->SetRemoteIP(Connection->PeerAddress());
      row->SetRemotePort(Connection->PeerPort());
      row->SetConnectBegin(Now());
      SendSocketToViewer(*row);
    }
    client.ConnectBeginn = Now();
    client.ConnectEnd = 0;
    client.RemoteIP = Connection->PeerAddress();
    client.RemotePort = Connection->PeerPort();
    client.HandshakeState = HandshakeStateNone;
    client.LastMessageCommand = msNone;
    ArmDeadlines(client);
    if (GlobalServiceEventHub != nullptr) GlobalServiceEventHub->Checkbombardement(this);
  } catch (...) {
    Write("TMessageHandler.OnWSocketServerBgException... " + CurrentExceptionText());
  }
}

void TMessageHandler::OnWSocketServerClientDisconnect(
    const std::shared_ptr<TClientConnection>& Connection, const std::string& Reason) {
  if (!Connection) return;
  const uint64_t id = Connection->ConnectionId();
  TTCPClientItemEx* found = ClientOfConnection(id);
  if (found == nullptr) return;
  TTCPClientItemEx& client = *found;
  try {
    // Both calls read the peer address and the id from Client.Connection, so they must come before
    // the reset below. NoteViewer stamps the time a logged-in viewer was last seen;
    // LeaveViewerReturn frees the place of a connection that leaves before describing itself.
    NoteViewer(client);
    LeaveViewerReturn(client);
    // Set before any row is pushed below. IsLoggedIn is false from here on, so a leaving viewer is
    // not picked as a receiver of its own disconnect.
    client.IsDisconnecting = true;
    client.ConnectEnd = Now();
    client.Connection.reset();
    Write("Client disconnect " + Peer(client.RemoteIP) + " / " + Peer(client.IdentityID) + " / " +
          Peer(client.ArbeitsplatzName) + " Error = " + EscapeControlChars(Reason));
    // HasLoggedIn decides what becomes of the socket row: a connection that never got through the
    // login loses it, a logged-in one keeps it as a record with its end time.
    if (!client.HasLoggedIn) {
      RemoveSocketRow(client);
    } else if (client.Socket != nullptr) {
      client.Socket->SetConnectEnd(Now());
    }
    if (!client.IsViewer && GlobalConnections != nullptr) {
      // ConnectionID was stored by CreateNewConnection at the login. A client that never got that
      // far has no matching row, so the null check is an ordinary case.
      TConnection* row = GlobalConnections->ConnectionOfID(client.ConnectionID);
      if (row != nullptr) {
        row->SetConnectEnd(Now());
        row->SetConnected(false);
        SendConnectionToViewer(*row);
        if (client.Socket != nullptr) SendSocketToViewer(*client.Socket);
      }
    }
  } catch (...) {
    Write("TMessageHandler.OnWSocketServerBgException... " + CurrentExceptionText());
  }
  // The clean-up stands outside the try block, so it also runs when the row updates above have
  // thrown. The index entries go first; erasing from Clients_ destroys the client, so nothing may
  // use the reference after that.
  ForgetIdentity(client);
  Deadlines_.erase(id);
  ByConnection_.erase(id);
  auto it = std::find_if(Clients_.begin(), Clients_.end(),
                         [&](const auto& c) { return c.get() == &client; });
  if (it != Clients_.end()) Clients_.erase(it);
}

void TMessageHandler::OnClientBgException(const std::shared_ptr<TClientConnection>& Connection,
                                          const std::string& Message) {
  Write("WSocketServer.ClientBgException " + EscapeControlChars(Message));
  // A connection with no client item is closed directly. A known client goes through CloseClient,
  // which lets queued replies leave first.
  TTCPClientItemEx* client = Connection ? ClientOfConnection(Connection->ConnectionId()) : nullptr;
  if (client != nullptr) {
    CloseClient(*client);
  } else if (Connection) {
    Connection->Close();
  }
}

void TMessageHandler::OnWSocketServerTimeout(const std::shared_ptr<TClientConnection>&) {
  Write("TMessageHandler.OnWSocketServerTimeout... Timeout");
}

void TMessageHandler::OnSslWSocketServerSslHandshakeDone(const std::shared_ptr<TClientConnection>&,
                                                         const std::string& Result) {
  Write("OnSslWSocketServerSslHandshakeDone... " + EscapeControlChars(Result));
}

void TMessageHandler::OnClientReadSocketReady(const std::shared_ptr<TClientConnection>& Connection,
                                              std::string_view Payload) {
  if (!Connection) return;
  TTCPClientItemEx* client = ClientOfConnection(Connection->ConnectionId());
  // Frames of a client on its way out are dropped before they are counted, so InputBytes covers
  // only frames that were taken up.
  if (client == nullptr || IgnoresFrames(*client)) return;
  client->InputBytes += Payload.size();
  try {
    // Shared: the journal keeps the message it takes, so that applying it needs no second read.
    auto message = std::make_shared<TSocketMessage>(TSocketMessage::TToBeLoaded{});
    if (!LoadComplete(*message, Payload, "TMessageHandler.OnClientReadSocketReady",
                      [this](const std::string& l) { Write(l); }))
      return;
    // Journaled writes these bytes as received, which saves writing the message anew.
    // CurrentPayload_ is only a view of the caller's bytes, so both members are cleared after the
    // interpretation, on the normal path and in the catch block alike.
    CurrentPayload_ = Payload;
    CurrentMessage_ = message;
    InterpretMessage(*client, *message);
    CurrentPayload_ = {};
    CurrentMessage_.reset();
  } catch (...) {
    CurrentPayload_ = {};
    CurrentMessage_.reset();
    Write("TMessageHandler.InterpretMessage... " + CurrentExceptionText());
  }
}

// True for a client that was refused, is over the limit, is disconnecting or has no open
// connection. ReplaceOlderConnections uses the same test to pass over connections that are already
// finished.
bool TMessageHandler::IgnoresFrames(const TTCPClientItemEx& Client) const {
  return Client.Abort || Client.IsDisconnecting ||
         Client.HandshakeState == HandshakeStateCancelLogin || !Client.Connection ||
         Client.Connection->IsClosed();
}

// Refusals queue their reply first; the graceful close lets it reach the peer (bounded by
// the transport's timeout) while every further frame of the client is ignored.
void TMessageHandler::CloseClient(TTCPClientItemEx& Client) {
  // The entry in Clients_ goes with the disconnect event, not here. Callers such as
  // DoClientDisconnect close clients while walking Clients_, so that event must not run from
  // inside this call.
  if (Client.Connection) Client.Connection->CloseGraceful();
}

void TMessageHandler::Reply(TTCPClientItemEx& Client, std::unique_ptr<TSocketMessage> Message) {
  Client.SendString(std::move(Message));
}

// ---- deadlines ----

void TMessageHandler::ArmDeadlines(TTCPClientItemEx& Client) {
  // Starts up to two timers: one for the self-description and one for the completed login. The
  // callbacks carry the connection id, not a client pointer, so a timer that fires after the
  // client has gone finds nothing and returns. An id of 0 in TClientDeadlines stands for a timer
  // that is not armed.
  if (!Client.Connection) return;
  const uint64_t id = Client.Connection->ConnectionId();
  TClientDeadlines& deadlines = Deadlines_[id];
  // The login's own deadline bounds a returning viewer's self-description.
  if (!TakesViewerReturn(Client.Connection->PeerAddress(), id))
    deadlines.MyProperties = Client.Connection->ArmDeadline(
        MyPropertiesMilliseconds, [this, id] { OnMyPropertiesDeadline(id); });
  deadlines.Login =
      Client.Connection->ArmDeadline(LoginMilliseconds, [this, id] { OnLoginDeadline(id); });
}

void TMessageHandler::OnMyPropertiesDeadline(uint64_t ConnectionId) {
  try {
    TTCPClientItemEx* client = ClientOfConnection(ConnectionId);
    // A client that has gone, or has already sent its properties, needs no action. The comparison
    // relies on the numeric order of the handshake states, with those before the self-description
    // lying below HandshakeStateSendMyProperties.
    if (client == nullptr || client->HandshakeState >= HandshakeStateSendMyProperties) return;
    if (client->Connection && client->Connection->IsClosed()) return;
    Write(
        "TVelmarisMailServerService.TimerCheckbombardementTimer... MessageHandler close at "
        "Bombardement!");
    CloseClient(*client);
  } catch (...) {
    Write("TVelmarisMailServerService.TimerCheckbombardementTimer... " + CurrentExceptionText());
  }
}

bool TMessageHandler::TakesViewerReturn(const std::string& Address, uint64_t ConnectionId) {
  // An address from which a viewer was logged in recently may have one connection at a time
  // without the self-description timer. Addresses without an entry get no such place; NoteViewer
  // creates the entries.
  auto it = ViewerReturns_.find(Address);
  if (it == ViewerReturns_.end()) return false;
  // The steady clock is used so that setting the system time neither prolongs nor cuts short the
  // period.
  const auto now = std::chrono::steady_clock::now();
  // A viewer logged in from there now, or not long ago.
  bool recent = now - it->second.LastSeen < std::chrono::seconds(ViewerReturnSeconds);
  for (const TTCPClientItemEx* viewer : LoggedInViewers(false))
    if (viewer->PeerAddress() == Address) recent = true;
  if (!recent) {
    // Outdated entries are removed when their address connects again; no separate clean-up runs
    // here.
    ViewerReturns_.erase(it);
    return false;
  }
  // Another connection from there has the place already: this one is held to the guard.
  if (it->second.Returning != 0 && ClientOfConnection(it->second.Returning) != nullptr)
    return false;
  // The place stays taken until this connection describes itself or disconnects. Should the id
  // remain behind, the check above finds no client for it and lets the next connection have the
  // place.
  it->second.Returning = ConnectionId;
  return true;
}

void TMessageHandler::NoteViewer(const TTCPClientItemEx& Client) {
  // Called at the login and again at the disconnect, so the return period counts from the moment
  // the viewer left. Clients that are not logged-in viewers leave no entry.
  if (!Client.IsViewer || !Client.HasLoggedIn || !Client.Connection) return;
  TViewerReturn& entry = ViewerReturns_[Client.Connection->PeerAddress()];
  entry.LastSeen = std::chrono::steady_clock::now();
  if (entry.Returning == Client.Connection->ConnectionId()) entry.Returning = 0;
}

void TMessageHandler::LeaveViewerReturn(const TTCPClientItemEx& Client) {
  if (!Client.Connection) return;
  // Frees the place only if this very connection holds it; another connection from the same
  // address must not give it away.
  auto it = ViewerReturns_.find(Client.Connection->PeerAddress());
  if (it != ViewerReturns_.end() && it->second.Returning == Client.Connection->ConnectionId())
    it->second.Returning = 0;
}

void TMessageHandler::OnLoginDeadline(uint64_t ConnectionId) {
  TTCPClientItemEx* client = ClientOfConnection(ConnectionId);
  // Also catches a client that described itself but did not go on to log in. HandleLogin cancels
  // the timer; this check covers a timer that fires regardless.
  if (client == nullptr || IsLoggedIn(*client)) return;
  if (client->Connection && client->Connection->IsClosed()) return;
  Write("TMessageHandler.LoginTimeout... " + Peer(client->ArbeitsplatzName) + " " +
        client->PeerAddress() + " hat die Anmeldung nicht rechtzeitig abgeschlossen!");
  CloseClient(*client);
}

// ---- viewer addresses ----

void TMessageHandler::SetViewerAddresses(std::string_view CommaSeparated) {
  // The new list replaces the old one completely. An empty list selects the default rule in
  // ViewerAddressAllowed: loopback and the machine's own interface addresses.
  ViewerAddresses_.clear();
  size_t start = 0;
  // The last item has no comma after it, so the end of the text serves as one. For "a, b" with 4
  // characters the first round takes "a" and sets start to 2; the second takes " b", trims it to
  // "b" and sets start to 5, which ends the loop.
  while (start <= CommaSeparated.size()) {
    size_t comma = CommaSeparated.find(',', start);
    if (comma == std::string_view::npos) comma = CommaSeparated.size();
    std::string_view item = CommaSeparated.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) {
      // Addresses are kept in binary form, because ViewerAddressAllowed converts the peer's
      // address the same way and compares the bytes. An empty result marks an entry that cannot be
      // used; it is logged and skipped.
      std::string binary = platform::BinaryAddress(item);
      if (binary.empty()) {
        Write("TMessageHandler.SetViewerAddresses... ungültige Adresse " +
              EscapeControlChars(item));
      } else {
        ViewerAddresses_.push_back(std::move(binary));
      }
    }
    start = comma + 1;
  }
  // A key that lists only unusable entries must not fall back to the default.
  if (ViewerAddresses_.empty() && !CommaSeparated.empty() &&
      CommaSeparated.find_first_not_of(" \t,") != std::string_view::npos) {
    // The entry keeps the list from being empty, so the default rule stays off and no viewer is
    // admitted. Text made up only of blanks, tabs and commas does not get here and keeps the
    // default.
    ViewerAddresses_.push_back(std::string("\xff", 1));  // matches no address
  }
}

bool TMessageHandler::ViewerAddressAllowed(const std::string& PeerAddress) const {
  const std::string binary = platform::BinaryAddress(PeerAddress);
  // A peer address that has no binary form is refused before either rule is tried.
  if (binary.empty()) return false;
  if (!ViewerAddresses_.empty())
    return std::find(ViewerAddresses_.begin(), ViewerAddresses_.end(), binary) !=
           ViewerAddresses_.end();
  return platform::IsLoopbackAddress(binary) || platform::IsOwnInterfaceAddress(binary);
}

// ---- client lookups ----

TTCPClientItemEx* TMessageHandler::ClientOfConnection(uint64_t ConnectionId) const {
  auto it = ByConnection_.find(ConnectionId);
  return it == ByConnection_.end() ? nullptr : it->second;
}

void TMessageHandler::SetIdentity(TTCPClientItemEx& Client, const std::string& IdentityID) {
  // ByIdentity_ is keyed by Client.IdentityID, so the two have to change together and the identity
  // must be set through here. The old entry is removed while the old value is still in place. An
  // empty identity is not filed at all.
  if (Client.IdentityID == IdentityID) return;
  ForgetIdentity(Client);
  Client.IdentityID = IdentityID;
  if (IdentityID.empty()) return;
  std::vector<TTCPClientItemEx*>& list = ByIdentity_[IdentityID];
  // Filed in accept order, so the last entry is the most recent connection.
  auto position = list.begin();
  // Walks Clients_ up to this client and moves position past those already in the list. With
  // clients A, B, C, D and the list [A, C], filing B steps past A, stops at B and inserts before
  // C, giving [A, B, C]. The client must already be in Clients_.
  for (const auto& c : Clients_) {
    if (c.get() == &Client) break;
    if (position != list.end() && *position == c.get()) ++position;
  }
  list.insert(position, &Client);
}

void TMessageHandler::ForgetIdentity(TTCPClientItemEx& Client) {
  if (Client.IdentityID.empty()) return;
  auto it = ByIdentity_.find(Client.IdentityID);
  if (it == ByIdentity_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), &Client), list.end());
  // A list that became empty is removed, so identities of departed clients do not pile up.
  // Client.IdentityID itself is left unchanged.
  if (list.empty()) ByIdentity_.erase(it);
}

TTCPClientItemEx* TMessageHandler::TCPClientItemExOfIdenityID(std::string_view IdentityID) const {
  auto it = ByIdentity_.find(std::string(IdentityID));
  if (it == ByIdentity_.end() || it->second.empty()) return nullptr;
  // Returns the connection accepted last, whether or not it has logged in; callers that need a
  // logged-in one have to check IsLoggedIn. An empty identity finds nothing, since such clients
  // are not filed.
  return it->second.back();
}

int32_t TMessageHandler::ClientExistCountOfIdentityID(std::string_view aIdentityID) const {
  int32_t count = 0;
  try {
    // Clients without an identity are missing from ByIdentity_, so they have to be counted by
    // walking the whole list.
    if (aIdentityID.empty()) {
      for (const auto& c : Clients_) count += c->IdentityID.empty() ? 1 : 0;
      return count;
    }
    auto it = ByIdentity_.find(std::string(aIdentityID));
    count = it == ByIdentity_.end() ? 0 : static_cast<int32_t>(it->second.size());
  } catch (const std::exception& e) {
    SendProtocol(ptException,
                 std::string("TMessageHandler.ClientExistCountOfIdentityID... ") + e.what());
  }
  return count;
}

TTCPClientItemEx* TMessageHandler::TCPClientItemExOfMacAddress(std::string_view aMacAddress) const {
  try {
    // Walks from the newest connection to the oldest, so of several with the same address the
    // latest is returned. An empty address matches clients that have not given one.
    for (auto it = Clients_.rbegin(); it != Clients_.rend(); ++it) {
      if ((*it)->MacAddress == aMacAddress) return it->get();
    }
  } catch (const std::exception& e) {
    SendProtocol(ptException,
                 std::string("TMessageHandler.TCPClientItemExOfMacAddress... ") + e.what());
  }
  return nullptr;
}

int32_t TMessageHandler::ClientExistCountOfMacAddress(std::string_view aMacAddress) const {
  int32_t count = 0;
  try {
    for (const auto& c : Clients_) count += c->MacAddress == aMacAddress ? 1 : 0;
  } catch (const std::exception& e) {
    SendProtocol(ptException,
                 std::string("TMessageHandler.ClientExistCountOfMacAddress... ") + e.what());
  }
  return count;
}

bool TMessageHandler::IsLoggedIn(const TTCPClientItemEx& Client) {
  // Relies on the numeric order of the states: HandshakeStateOk is the low end of the logged-in
  // range and HandshakeStateAckLogin the high end. A client therefore counts as logged in from the
  // moment its login is acknowledged, before its own Ok arrives.
  return Client.HandshakeState >= HandshakeStateOk &&
         Client.HandshakeState <= HandshakeStateAckLogin && !Client.IsDisconnecting &&
         Client.Connection && !Client.Connection->IsClosed();
}

// ---- messages ----

std::unique_ptr<TSocketMessage> TMessageHandler::CreateSocketMessage(
    const TSocketMessage* SocketMessage, TMessageType MessageType, TMessageCommand Command,
    const std::string& Parameter1, const std::string& Parameter2, const std::string& Parameter3,
    const std::string& Parameter4, std::string Data, TMessageCommand OriginalMessageCommand) {
  auto message = NewSocketMessage(MessageType, Command, Parameter1, Parameter2, Parameter3,
                                  Parameter4, std::move(Data));
  // An answer takes over the request's MessageID, so the asker can match the two. Pushes pass
  // nullptr and keep what NewSocketMessage gave them.
  if (SocketMessage != nullptr) message->SetMessageID(SocketMessage->MessageID());
  message->SetOriginalMessageCommand(OriginalMessageCommand);
  return message;
}

std::unique_ptr<TSocketMessage> TMessageHandler::CreateServerSocketMessage(
    const TSocketMessage* SocketMessage, TMessageType MessageType, TMessageCommand Command,
    const std::string& Parameter1, const std::string& Parameter2, const std::string& Parameter3,
    const std::string& Parameter4, std::string Data) {
  auto message = NewSocketMessage(MessageType, Command, Parameter1, Parameter2, Parameter3,
                                  Parameter4, std::move(Data));
  // Names this server as the sender. Without options those fields stay as NewSocketMessage left
  // them.
  if (GlobalOptions != nullptr) {
    message->SetArbeitsplatzName(GlobalOptions->ServerName());
    message->SetIdentityID(GlobalOptions->IdentityID());
    message->SetFromIdentityID(GlobalOptions->IdentityID());
  }
  message->SetMacAdress(GetNetworkAdapterAddress());
  // The sender of the given message becomes the addressee of the new one. Unlike
  // CreateSocketMessage, this does not take over its MessageID.
  if (SocketMessage != nullptr) {
    message->SetToIdentityID(SocketMessage->FromIdentityID());
    message->SetToEmailAddress(SocketMessage->FromEmailAddress());
    message->SetToEmailName(SocketMessage->FromEmailName());
  }
  return message;
}

void TMessageHandler::InterpretMessage(TTCPClientItemEx& Client,
                                       const TSocketMessage& SocketMessage) {
  try {
    // Noted before the command is looked at, so it also records commands that are refused or
    // unknown. An exception raised while handling a message is logged below and leaves the
    // connection open.
    Client.LastMessageCommand = SocketMessage.Command();
    if (SocketMessage.Command() != msProtocol && Tracing()) {
      Write(KindWord(SocketMessage) + " [" + Peer(Client.ArbeitsplatzName) + "] send Command " +
            Quoted(DisplayMessageCommand(SocketMessage.Command())) + " [" +
            Peer(SocketMessage.IdentityID()) + "]");
    }
    switch (SocketMessage.MessageType()) {
      case MessageTypeHandshake:
        HandleHandshake(Client, SocketMessage);
        break;
      case MessageTypeCommand:
        HandleCommand(Client, SocketMessage);
        break;
      default:
        Write("Unbekannter Nachrichtentyp (" +
              std::to_string(static_cast<int32_t>(SocketMessage.MessageType())) + ") !");
    }
  } catch (...) {
    Write("TMessageHandler.InterpretMessage... " + CurrentExceptionText());
  }
}

// ---- handshake ----

void TMessageHandler::HandleHandshake(TTCPClientItemEx& Client,
                                      const TSocketMessage& SocketMessage) {
  switch (SocketMessage.Command()) {
    case msHello:
      Client.HandshakeState = HandshakeStateSendHello;
      Reply(Client, CreateSocketMessage(&SocketMessage, MessageTypeHandshake, msAckHello));
      Client.HandshakeState = HandshakeStateAckHello;
      Write("Receive Hello, Send " + Quoted("Ack Hello"));
      break;
    case msMyProperties:
      HandleMyProperties(Client, SocketMessage);
      break;
    case msLogin:
      HandleLogin(Client, SocketMessage);
      break;
    case msOk:
      // Ok confirms a login that was already acknowledged. In any other state it is ignored
      // without a reply, so it cannot stand in for the login itself.
      if (Client.HandshakeState == HandshakeStateAckLogin) {
        Write("Receive " + Quoted("Ok") + ", Client-Connection is ready...");
        Client.HandshakeState = HandshakeStateOk;
      }
      break;
    case msClientShutDown:
      Client.Stopped = true;
      Write("Receive " + Quoted("Stop"));
      break;
    default:
      Write("Unbekanntes Command bei MessageTypeHandshake (" +
            DisplayMessageCommand(SocketMessage.Command()) + ")!");
  }
}

void TMessageHandler::RefuseLogin(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage) {
  // Used for a wrong password, for a viewer from an address that is not admitted and for an
  // identity in use under another e-mail address; the peer gets the same answer each time.
  // HandshakeStateCancelLogin then makes IgnoresFrames discard further frames.
  Reply(Client, CreateSocketMessage(&SocketMessage, MessageTypeHandshake, msBadPassword));
  Client.HandshakeState = HandshakeStateCancelLogin;
  Client.Stopped = true;
  CloseClient(Client);
}

void TMessageHandler::HandleMyProperties(TTCPClientItemEx& Client,
                                         const TSocketMessage& SocketMessage) {
  // A connection describes itself once. Another description, before or after the login,
  // would make a new connection row each time and drop the client back into the handshake.
  if (Client.HasDescribedItself) {
    Write("TMessageHandler.InterpretMessage... " + Peer(Client.ArbeitsplatzName) + " " +
          Client.PeerAddress() + " hat sich erneut beschrieben, Verbindung wird getrennt!");
    CloseClient(Client);
    return;
  }
  // Held on the heap because a service's description is handed over to Client.Partner at the end
  // and used again at the login.
  auto owned = std::make_unique<TPartnerMessage>();
  TPartnerMessage& partner = *owned;
  if (!LoadComplete(partner, SocketMessage.Data(), "TMessageHandler.InterpretMessage MyProperties",
                    [this](const std::string& l) { Write(l); }))
    return;
  // Set only after the record loaded completely. A description that could not be read does not
  // count, and the peer may send another until its deadline.
  Client.HasDescribedItself = true;
  Client.HandshakeState = HandshakeStateSendMyProperties;
  LeaveViewerReturn(Client);
  if (Client.Connection) {
    auto it = Deadlines_.find(Client.Connection->ConnectionId());
    // The timer has done its work once the client has described itself. Setting the id to 0 marks
    // it as no longer armed; the login timer keeps running.
    if (it != Deadlines_.end() && it->second.MyProperties != 0) {
      Client.Connection->CancelDeadline(it->second.MyProperties);
      it->second.MyProperties = 0;
    }
  }
  Write("Receive MyProperties, send " + Quoted("Ack MyProperties"));

  // The peer's own claim of its address is kept on the rows; the client keeps the real one.
  Client.WindowsUser = partner.WindowsUser();
  Client.WindowsVersion->Assign(&partner.WindowsVersion());
  Client.ComputerName = partner.ComputerName();
  Client.ComputerDateTime = partner.ComputerDateTime();
  Client.ArbeitsplatzName = partner.ArbeitsplatzName();
  // Goes through SetIdentity and not a plain assignment, so that ByIdentity_ is updated with it.
  SetIdentity(Client, partner.IdentityID());
  Client.MacAddress = partner.MacAddress();
  Client.Description = partner.Description();
  Client.EmailAddress = partner.EmailAddress();
  Client.EmailName = partner.EmailName();
  Client.IsViewer = partner.IsViewer();
  Client.IsService = partner.IsService();
  Client.Password = partner.Password();
  Write("New Client = " + Peer(partner.ArbeitsplatzName()) + "/" + Peer(partner.MacAddress()) +
        " / " + Peer(partner.IdentityID()) + " / " + Peer(partner.EmailAddress()));
  // Done before the refusals below, so the socket row already names the peer while a refused
  // connection is still open.
  MergeSocketInfos(Client);

  // Being a viewer is the peer's own claim, so it is checked against the address of the connection
  // and not against the one in the description.
  if (Client.IsViewer && !ViewerAddressAllowed(Client.PeerAddress())) {
    Write("TMessageHandler.InterpretMessage... Viewer von Adresse " + Peer(Client.PeerAddress()) +
          " ist nicht zugelassen!");
    RefuseLogin(Client, SocketMessage);
    return;
  }

  // This client is already filed under its identity, so a count above 1 means there is at least
  // one other. That alone is no reason to refuse: only a logged-in holder with a different e-mail
  // address leads to one.
  if (ClientExistCountOfIdentityID(Client.IdentityID) > 1 && !Client.IdentityID.empty()) {
    Write("Client " + Peer(Client.IdentityID) + " is double connected!");
    if (RefuseIfBoundElsewhere(Client, SocketMessage)) return;
  }

  // Services have to be admitted before the handshake goes on. A refused one gets its own
  // description back as the data of the reply, and the logged-in viewers are told about it as
  // well.
  if (partner.IsService()) {
    if (!CheckNeueTeilnehmerAutomatischZulassen(Client, SocketMessage, partner)) {
      Write("Unbekannter Partner wird abgeleht! Abbruch für : " + Peer(partner.IdentityID()) + "/" +
            Peer(partner.EmailAddress()));
      SendToUnknownParticipantToViewer(partner);
      Reply(Client, CreateSocketMessage(
                        &SocketMessage, MessageTypeHandshake, msUnknownParticipant,
                        GlobalOptions != nullptr ? GlobalOptions->IdentityID() : std::string(),
                        GlobalOptions != nullptr ? GlobalOptions->ServerName() : std::string(), {},
                        {}, partner.SaveToString()));
      Client.HandshakeState = HandshakeStateCancelLogin;
      CloseClient(Client);
      return;
    }
    // The connection row (and a contact for a new address) waits for the login: a peer
    // without the password leaves nothing behind.
    Client.Partner = std::move(owned);
  }
  Write("Send " + Quoted("Ack MyProperties"));
  Reply(Client, CreateSocketMessage(&SocketMessage, MessageTypeHandshake, msAckMyProperties));
  Client.HandshakeState = HandshakeStateAckMyProperties;
}

// Anyone who reaches the port can open connections by the hundred; the rows of those that
// never logged in would fill the table that is saved and sent to every viewer.
void TMessageHandler::RemoveSocketRow(TTCPClientItemEx& Client) {
  TSocket* row = Client.Socket;
  Client.Socket = nullptr;
  if (row == nullptr || GlobalSockets == nullptr) return;
  // The id is copied because the row no longer exists after DeleteItem, while the viewers still
  // have to be told which one to remove. Client.Socket was cleared above for the same reason.
  const std::string id = row->ID();
  GlobalSockets->DeleteItem(id);
  try {
    if (LoggedInViewers(false).empty()) return;
    auto message = CreateSocketMessage(nullptr, MessageTypeCommand, msUpdateSocket, id);
    // The message carries no record, just the id in Parameter1 and the delete action.
    message->SetUpdateAction(UpdateActionDelete);
    PushToViewers(*message, false, nullptr);
  } catch (...) {
    Report(ptException, "TMessageHandler.RemoveSocketRow... " + CurrentExceptionText());
  }
}

void TMessageHandler::HandleLogin(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage) {
  Write("Receive Login from " + Peer(Client.Description) + "/" + Peer(Client.ComputerName) + " [" +
        Peer(SocketMessage.IdentityID()) + "]");
  // Without options, or with an empty service password, every login is refused; an empty stored
  // password does not mean that none is needed.
  const bool good = GlobalOptions != nullptr && !GlobalOptions->ServicePasswort().empty() &&
                    SameDigest(SocketMessage.Parameter1(), GlobalOptions->ServicePasswort());
  if (!good) {
    Client.HandshakeState = HandshakeStateAckBadPassword;
    RefuseLogin(Client, SocketMessage);
    Write("bad Password! " + Peer(SocketMessage.IdentityID()));
    return;
  }
  // Checked again here: the owner of the identity may have logged in meanwhile.
  if (RefuseIfBoundElsewhere(Client, SocketMessage)) return;
  // The viewers hold the socket row as it was at the connect; from the login on it is kept,
  // and they see whose it is while it is open, not only once it has closed. Sent before the
  // client counts as logged in: a viewer loads its own row with the table.
  if (Client.Socket != nullptr) SendSocketToViewer(*Client.Socket);
  // From here on the disconnect keeps the socket row and stamps its end instead of deleting it.
  Client.HandshakeState = HandshakeStateSendLogin;
  Client.HasLoggedIn = true;
  if (Client.IsService && Client.Partner)
    CreateNewConnection(Client, SocketMessage, *Client.Partner);
  // The description is needed for a single connection row. With it gone, a repeated login on the
  // same connection does not create a second row.
  Client.Partner.reset();
  Reply(Client, CreateSocketMessage(&SocketMessage, MessageTypeHandshake, msAckLogin));
  Client.HandshakeState = HandshakeStateAckLogin;
  NoteViewer(Client);
  if (Client.Connection) {
    Client.Connection->SetLoggedIn(true);
    // Stops the login timer in the same way HandleMyProperties stops its own, with 0 marking it as
    // no longer armed.
    auto it = Deadlines_.find(Client.Connection->ConnectionId());
    if (it != Deadlines_.end() && it->second.Login != 0) {
      Client.Connection->CancelDeadline(it->second.Login);
      it->second.Login = 0;
    }
  }
  // Comes last, once this client counts as logged in, so the older connection is given up only
  // when a working one has taken its place.
  ReplaceOlderConnections(Client);
}

// An identity is bound to the address it is logged in with right now. Only logged-in
// connections count, so a peer that merely announces an identity cannot lock its owner out.
bool TMessageHandler::RefuseIfBoundElsewhere(TTCPClientItemEx& Client,
                                             const TSocketMessage& SocketMessage) {
  // Returns true when the login has already been refused and the connection is closing, so the
  // caller must return at once. The same identity with the same e-mail address passes;
  // ReplaceOlderConnections later closes the older connection.
  if (Client.IdentityID.empty()) return false;
  auto it = ByIdentity_.find(Client.IdentityID);
  if (it == ByIdentity_.end()) return false;
  for (const TTCPClientItemEx* other : it->second) {
    if (other == &Client || !IsLoggedIn(*other)) continue;
    if (SameTextAscii(other->EmailAddress, Client.EmailAddress)) continue;
    Write("Client " + Peer(Client.IdentityID) + " ist bereits mit der E-Mail-Adresse " +
          Peer(other->EmailAddress) + " verbunden, Anmeldung mit " + Peer(Client.EmailAddress) +
          " abgelehnt!");
    RefuseLogin(Client, SocketMessage);
    return true;
  }
  return false;
}

// A reconnect under the same identity and address replaces the older connection. Done at
// the login, so that a peer that only knows the identity cannot push the owner out.
void TMessageHandler::ReplaceOlderConnections(TTCPClientItemEx& Client) {
  if (Client.IdentityID.empty() || Client.HandshakeState < HandshakeStateSendMyProperties) return;
  auto it = ByIdentity_.find(Client.IdentityID);
  if (it == ByIdentity_.end()) return;
  // Works on a copy, because ForgetIdentity changes the list in ByIdentity_ when a client goes.
  const std::vector<TTCPClientItemEx*> others = it->second;
  for (TTCPClientItemEx* other : others) {
    // The list is in accept order, so reaching this client ends the search. With [A, B, C], a
    // login by B can close A but leaves the newer C alone.
    if (other == &Client) break;  // only the ones accepted before
    if (IgnoresFrames(*other)) continue;
    if (!SameTextAscii(other->EmailAddress, Client.EmailAddress)) continue;
    Write("TMessageHandler.InterpretMessage... Client " + Peer(Client.IdentityID) +
          " neu verbunden, ältere Verbindung wird getrennt");
    CloseClient(*other);
  }
}

void TMessageHandler::MergeSocketInfos(TTCPClientItemEx& Client) {
  TSocket* row = Client.Socket;
  // There is no row when no sockets table exists or when a viewer has deleted the row meanwhile.
  if (row == nullptr) return;
  row->SetComputerName(Client.ComputerName);
  row->SetWindowsUser(Client.WindowsUser);
  row->SetComputerDateTime(Client.ComputerDateTime);
  row->SetArbeitsplatzName(Client.ArbeitsplatzName);
  row->SetMacAddress(Client.MacAddress);
  row->SetIdentityID(Client.IdentityID);
  row->SetEmailAdresse(Client.EmailAddress);
  row->SetEmailName(Client.EmailName);
  // The password the client presented stays with the client: the row is pushed to every
  // viewer, and its field stays empty.
}

bool TMessageHandler::CheckNeueTeilnehmerAutomatischZulassen(
    TTCPClientItemEx&, const TSocketMessage&, const TPartnerMessage& PartnerMessage) {
  Report(ptInfo, "TMessageHandler.CheckNeueTeilnehmerAutomatischZulassen...");
  try {
    // Missing options or contacts are raised as exceptions, so they end in the catch block below:
    // reported, and answered with a refusal. With automatic admission switched off, the e-mail
    // address has to belong to an existing contact.
    if (GlobalOptions == nullptr) throw std::runtime_error("keine Einstellungen");
    if (GlobalOptions->NeueTeilnehmerAutomatischZulassen()) return true;
    if (GlobalKontakte == nullptr) throw std::runtime_error("keine Kontakte");
    return GlobalKontakte->KontaktOfEmailAdresse(PartnerMessage.EmailAddress()) != nullptr;
  } catch (...) {
    Report(ptException,
           "TMessageHandler.CheckNeueTeilnehmerAutomatischZulassen... " + CurrentExceptionText());
    return false;
  }
}

void TMessageHandler::CreateNewConnection(TTCPClientItemEx& Client, const TSocketMessage&,
                                          const TPartnerMessage& PartnerMessage) {
  try {
    if (GlobalConnections == nullptr) return;
    TConnection* row = GlobalConnections->Add();
    row->SetCreated(Now());
    // These are the address and port the peer stated about itself; the socket row holds those of
    // the connection.
    row->SetRemoteIP(PartnerMessage.RemoteIP());
    row->SetRemotePort(PartnerMessage.RemotePort());
    row->SetComputerName(PartnerMessage.ComputerName());
    row->WindowsVersion()->Assign(&PartnerMessage.WindowsVersion());
    row->SetWindowsUser(PartnerMessage.WindowsUser());
    row->SetComputerDateTime(PartnerMessage.ComputerDateTime());
    row->SetArbeitsplatzName(PartnerMessage.ArbeitsplatzName());
    row->SetMacAddress(PartnerMessage.MacAddress());
    row->SetIdentityID(PartnerMessage.IdentityID());
    row->SetEmailAdresse(PartnerMessage.EmailAddress());
    row->SetEmailName(PartnerMessage.EmailName());
    // Not the presented password: the row is saved to its file and pushed to the viewers.
    if (GlobalKontakte != nullptr) {
      // A known e-mail address links the row to its contact. A new one creates a contact only if
      // IsSafeVisitenkartenAddress accepts it; otherwise the connection row is still made, without
      // a contact set here. The new contact is sent before the row that refers to it.
      TKontakt* kontakt = GlobalKontakte->KontaktOfEmailAdresse(PartnerMessage.EmailAddress());
      if (kontakt != nullptr) {
        row->SetContactID(kontakt->ID());
      } else if (IsSafeVisitenkartenAddress(row->EmailAdresse())) {
        kontakt = GlobalKontakte->Add();
        kontakt->SetAnzeigename(row->EmailName());
        kontakt->SetEmailAdresse(row->EmailAdresse());
        row->SetContactID(kontakt->ID());
        SendKontaktToViewer(*kontakt);
      }
    }
    row->SetConnected(true);
    row->SetConnectBegin(Now());
    row->SetConnectEnd(0);
    // This id is how the disconnect finds the row again to mark it as ended.
    Client.ConnectionID = row->ID();
    Write("TMessageHandler.CreateNewConnection... IdentityID " + Peer(row->IdentityID()) +
          " send to View");
    SendConnectionToViewer(*row);
  } catch (...) {
    // The error is reported and not passed on, so HandleLogin carries on and the client is logged
    // in even if its row could not be completed.
    Report(ptException, "TMessageHandler.CreateNewConnection... " + CurrentExceptionText());
  }
}

// ---- command gate ----

void TMessageHandler::HandleCommand(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage) {
  // Accepts the same range of states as IsLoggedIn, so commands are taken right after the login
  // was acknowledged. A command that comes too early is logged and dropped; the connection stays
  // open.
  if (Client.HandshakeState < HandshakeStateOk || Client.HandshakeState > HandshakeStateAckLogin) {
    Write(Peer(Client.ArbeitsplatzName) + " " + Client.PeerAddress() + " has bad State!");
    return;
  }
  // The viewer flag is tested first, so a client that declared itself both viewer and service is
  // handled as a viewer.
  if (Client.IsViewer) {
    HandleViewerCommand(Client, SocketMessage);
  } else if (Client.IsService) {
    HandleParticipantCommand(Client, SocketMessage);
  } else {
    Write("TMessageHandler.InterpretMessage... unbekannter Client, not View, not Service!");
  }
}

void TMessageHandler::HandleParticipantCommand(TTCPClientItemEx& Client,
                                               const TSocketMessage& SocketMessage) {
  // A journaled command passes through here twice. On arrival Journaled returns true and the case
  // ends; later ApplyJournaledChange calls again with ApplyingJournal_ set, the checks and the
  // journal are skipped, and the command is carried out.
  switch (SocketMessage.Command()) {
    case msSendTransactions:
      if (!ApplyingJournal_) {
        // The journal keeps what will be applied: a message the import would drop before
        // its first order is not written there. A wrong key or password is answered now.
        std::shared_ptr<TTransactionTransfers> orders;
        const TOrderMessageCheck check = CheckOrderMessage(SocketMessage, &orders);
        if (check == TOrderMessageCheck::Unreadable) {
          CountUnreadable(Client, SocketMessage);
          break;
        }
        if (check != TOrderMessageCheck::Ok) {
          // The import is called directly, past the journal, so that it can answer the refusal
          // right away.
          if (OnSendTransactions) OnSendTransactions(Client, SocketMessage);
          break;
        }
        // The import takes the list as read here, now or once the journal has it.
        if (auto shared = SharedMessage(SocketMessage)) {
          // The oldest entry makes room for the new one, so the list cannot grow without limit.
          // For a dropped entry TakeCheckedOrders returns nullptr.
          if (CheckedOrders_.size() >= CheckedOrdersKept) CheckedOrders_.pop_front();
          CheckedOrders_.push_back({shared, std::move(orders)});
        }
      }
      if (Journaled(Client, SocketMessage)) break;
      // Only an import that returns more than 0 asks for a push of the transactions table.
      if (OnSendTransactions && OnSendTransactions(Client, SocketMessage) > 0)
        RequestTransactionsPush();
      break;
    case msRequestMailMessageOverServer:
      if (OnRequestMailMessageOverServer) OnRequestMailMessageOverServer(Client, SocketMessage);
      break;
    case msResponseMailMessageOverServer:
      if (OnResponseMailMessageOverServer) OnResponseMailMessageOverServer(Client, SocketMessage);
      break;
    case msSendDeletedTransactions:
      // Unreadable data is counted and dropped before it reaches the journal. While the journal is
      // being applied the check is left out, since the message passed it on arrival.
      if (!ApplyingJournal_ && !DeletedOrdersReadable(SocketMessage)) {
        CountUnreadable(Client, SocketMessage);
        break;
      }
      if (Journaled(Client, SocketMessage)) break;
      if (OnSendDeletedTransactions) OnSendDeletedTransactions(Client, SocketMessage);
      break;
    default:
      Write("Unbekanntes Command bei MessageTypeCommand (" +
            DisplayMessageCommand(SocketMessage.Command()) + ")!");
  }
}

void TMessageHandler::HandleViewerCommand(TTCPClientItemEx& Client,
                                          const TSocketMessage& SocketMessage) {
  // Answers under the MessageID of the viewer's request; Parameter1 and the data are the parts
  // that differ between the commands.
  auto reply = [&](TMessageCommand command, const std::string& parameter1, std::string data) {
    Reply(Client, CreateSocketMessage(&SocketMessage, MessageTypeCommand, command, parameter1, {},
                                      {}, {}, std::move(data)));
  };
  switch (SocketMessage.Command()) {
    case msUpdateOptions:
      // True means the journal has taken the change over. The options are then loaded when the
      // entry comes back through ApplyJournaledChange, not now.
      if (Journaled(Client, SocketMessage)) break;
      if (GlobalOptions != nullptr) GlobalOptions->LoadCompleteFromString(SocketMessage.Data());
      break;
    case msTakeOptions:
    case msTakeServiceOptions:
      if (Journaled(Client, SocketMessage)) break;
      Write("msTakeOptions Key = ");
      if (GlobalOptions != nullptr) GlobalOptions->LoadCompleteFromString(SocketMessage.Data());
      Write("msTakeOptions Key = ");
      break;
    case msRestartService:
      if (GlobalServiceEventHub != nullptr) GlobalServiceEventHub->RestartService();
      break;
    case msGetServiceOptions:
    case msGetOptions:
      Write("msGetOptions Key = ");
      reply(msTakeOptions, {}, GlobalOptions != nullptr ? GlobalOptions->SaveToString() : "");
      break;
    case msDeleteTCPClient:
      DeleteTCPClient(SocketMessage);
      break;
    case msSaveLogger:
      if (GlobalLogger != nullptr) GlobalLogger->SaveToFile();
      break;
    case msGetTableData:
      Write("msGetTableData: " + Peer(SocketMessage.Parameter1()));
      // The whole transactions table comes from the push's image of it, which the pushes
      // and every viewer asking meanwhile share; the viewer then holds the table as it
      // stands.
      if (TableOfName(SocketMessage.Parameter1()) == TTableKind::Transactions &&
          GlobalTransactions != nullptr) {
        TransactionsPush_.SendTable(
            Client, CreateSocketMessage(&SocketMessage, MessageTypeCommand, msTakeTableData,
                                        SocketMessage.Parameter1()));
        break;
      }
      // Serves the other tables, and also the transactions while GlobalTransactions does not
      // exist; GetTableData then returns empty data.
      reply(msTakeTableData, SocketMessage.Parameter1(), GetTableData(SocketMessage.Parameter1()));
      break;
    case msGetServiceValues: {
      TServiceValues local;
      // Without a global object a temporary one is filled and sent, so the viewer gets an answer
      // either way. The same is done for the daily log below.
      TServiceValues& values = GlobalServiceValues != nullptr ? *GlobalServiceValues : local;
      values.UpdateValues(ConnectedCount());
      reply(msTakeServiceValues, {}, values.SaveToString());
      break;
    }
    case msGetTagesProtokoll: {
      TTagesProtokoll local;
      TTagesProtokoll& log = GlobalTagesProtokoll != nullptr ? *GlobalTagesProtokoll : local;
      log.Update();
      reply(msTakeTagesProtokoll, GetClientList(), log.SaveToString());
      break;
    }
    case msConnectionDisconnect:
      DoClientDisconnect(SocketMessage.Parameter1());
      break;
    case msUpdateTransaction:
    case msUpdateConnection:
    case msUpdateKontakt:
    case msUpdateSocket:
      if (Journaled(Client, SocketMessage)) break;
      ApplyRowUpdate(SocketMessage);
      break;
    case msGetClientList:
      reply(msTakeClientList, {}, CreateTCPClientList());
      break;
    case msSocketDisconnect:
      DoSocketDisconnect(SocketMessage.Parameter1());
      break;
    default:
      Write("Unbekanntes Command bei MessageTypeCommand (" +
            DisplayMessageCommand(SocketMessage.Command()) + ")!");
  }
}

std::shared_ptr<const TTransactionTransfers> TMessageHandler::TakeCheckedOrders(
    const TSocketMessage& Message) {
  // Hands back the orders HandleParticipantCommand already read for this very message, and removes
  // them from the list. The result is nullptr if they were dropped or never kept, so a caller has
  // to be ready to read the message itself.
  for (auto it = CheckedOrders_.begin(); it != CheckedOrders_.end();) {
    // Entries are matched by the address of the message. Locking first makes sure the message
    // still exists, so a new one created at a freed address cannot be given someone else's orders.
    const auto message = it->Message.lock();
    if (!message) {
      it = CheckedOrders_.erase(it);
      continue;
    }
    if (message.get() == &Message) {
      auto orders = std::move(it->Orders);
      CheckedOrders_.erase(it);
      return orders;
    }
    ++it;
  }
  return nullptr;
}

void TMessageHandler::CountUnreadable(TTCPClientItemEx& Client,
                                      const TSocketMessage& SocketMessage) {
  // The count runs for the life of the connection and is not reset here by readable messages. With
  // a limit of 3, the first two would only be logged and the third would also close the
  // connection.
  ++Client.UnreadableMessages;
  Write("TMessageHandler.InterpretMessage... " + Peer(Client.IdentityID) + "/" +
        Peer(Client.EmailAddress) + " (" + Client.PeerAddress() + ") sendet " +
        DisplayMessageCommand(SocketMessage.Command()) + " mit unlesbaren Daten (" +
        std::to_string(SocketMessage.Data().size()) + " Bytes), verworfen");
  if (Client.UnreadableMessages < UnreadableMessagesBeforeClose) return;
  Write("TMessageHandler.InterpretMessage... " + Peer(Client.IdentityID) + " (" +
        Client.PeerAddress() + ") hat " + std::to_string(Client.UnreadableMessages) +
        " unlesbare Nachrichten gesendet, die Verbindung wird getrennt");
  CloseClient(Client);
}

// ---- journal ----

bool TMessageHandler::Journaled(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage) {
  // False tells the caller to apply the change itself: either no journal is attached, or this is
  // the journal's own entry being applied. Writing that entry again would journal it without end.
  // Otherwise the hook's result decides.
  if (ApplyingJournal_ || !OnJournalChange) return false;
  // An options record keeps its mail password enciphered on disk, as Options.bin does.
  if (const TMessageCommand command = SocketMessage.Command();
      command == msUpdateOptions || command == msTakeOptions || command == msTakeServiceOptions) {
    const std::string atRest = OptionsRecordAtRest(SocketMessage.Data(), GlobalOptions);
    // A copy is written only if the form for the disk differs from the data received. The message
    // handed to the hook stays the original, so only the bytes to be stored change.
    if (atRest != SocketMessage.Data()) {
      TSocketMessage copy;
      copy.Assign(&SocketMessage);
      copy.SetData(atRest);
      return OnJournalChange(Client, SocketMessage, copy.SaveToString());
    }
  }
  // A message handed in without its bytes (not from a connection) is written anew.
  if (CurrentPayload_.empty())
    return OnJournalChange(Client, SocketMessage, SocketMessage.SaveToString());
  return OnJournalChange(Client, SocketMessage, CurrentPayload_);
}

void TMessageHandler::ApplyJournaledChange(TTCPClientItemEx& Client,
                                           const TSocketMessage& SocketMessage) {
  // A viewer's edit applies what the journal holds before it, from inside its own handling.
  const bool outer = ApplyingJournal_;
  // Calls the command handlers directly, past HandleCommand, so the handshake state is not checked
  // again; that was done when the message arrived.
  ApplyingJournal_ = true;
  try {
    if (Client.IsViewer)
      HandleViewerCommand(Client, SocketMessage);
    else
      HandleParticipantCommand(Client, SocketMessage);
  } catch (...) {
    // The previous value is restored, not simply false. In a nested call the outer entry is still
    // being applied, and with the flag off its remaining steps would be written to the journal
    // again.
    ApplyingJournal_ = outer;
    throw;
  }
  ApplyingJournal_ = outer;
}

// ---- viewer commands ----

void TMessageHandler::ApplyRowUpdate(const TSocketMessage& SocketMessage) {
  // The tables' one rule: change merges, delete and clear remove the row Parameter1 names,
  // "no row update" changes nothing (with a warning).
  const TUpdateAction action = SocketMessage.UpdateAction();
  const std::string& id = SocketMessage.Parameter1();
  const std::string& data = SocketMessage.Data();
  bool hasAdded = false;
  switch (SocketMessage.Command()) {
    case msUpdateTransaction:
      if (GlobalTransactions != nullptr)
        GlobalTransactions->ApplyRowUpdate(action, data, id, hasAdded);
      break;
    case msUpdateConnection:
      if (GlobalConnections != nullptr)
        GlobalConnections->ApplyRowUpdate(action, data, id, hasAdded);
      break;
    case msUpdateKontakt:
      if (GlobalKontakte != nullptr) GlobalKontakte->ApplyRowUpdate(action, data, id, hasAdded);
      break;
    case msUpdateSocket:
      if (GlobalSockets == nullptr) return;
      // Has to happen before the table applies the deletion, while SocketOfID can still find the
      // row and its address can be compared.
      if (action == UpdateActionDelete || action == UpdateActionClear) {
        // A live client must not keep pointing at a row the viewer deleted.
        if (TSocket* row = GlobalSockets->SocketOfID(id)) {
          for (const auto& c : Clients_) {
            if (c->Socket == row) c->Socket = nullptr;
          }
        }
      }
      GlobalSockets->ApplyRowUpdate(action, data, id, hasAdded);
      break;
    default:
      break;
  }
}

std::string TMessageHandler::GetTableData(std::string_view TableName) {
  // An unknown name is logged and gives empty data. A known table whose global object does not
  // exist also gives empty data, but without that log line.
  if (const std::optional<TTableKind> table = TableOfName(TableName)) {
    switch (*table) {
      case TTableKind::Transactions:
        return GlobalTransactions != nullptr ? GlobalTransactions->SaveToString() : std::string();
      case TTableKind::Connections:
        Report(ptInfo, "TMessageHandler.GetTableData Connections...");
        return GlobalConnections != nullptr ? GlobalConnections->SaveToString() : std::string();
      case TTableKind::Sockets:
        return GlobalSockets != nullptr ? GlobalSockets->SaveToString() : std::string();
      case TTableKind::Contacts:
        return GlobalKontakte != nullptr ? GlobalKontakte->SaveToString() : std::string();
      case TTableKind::Options:
        return GlobalOptions != nullptr ? GlobalOptions->SaveToString() : std::string();
    }
  }
  Write("TMessageHandler.GetTableDate... Table " + Peer(TableName) + " unknown!");
  return {};
}

std::string TMessageHandler::GetClientList() const {
  std::string text;
  int index = 0;
  // Builds one line per client, ended by CR LF, with its running number from 0, address, port,
  // identity, socket state and start time. The text travels as Parameter1 of the
  // msTakeTagesProtokoll reply.
  for (const auto& c : Clients_) {
    const bool open = c->Connection && !c->Connection->IsClosed();
    text += std::to_string(index++) + " " + c->RemoteIP + " " + std::to_string(c->RemotePort) +
            " " + c->IdentityID + " " + DisplaySocketState(open ? 5 : 8) + " " +
            DateTimeToStr(c->ConnectBeginn) + "\r\n";
  }
  return text;
}

std::string TMessageHandler::CreateTCPClientList() {
  try {
    TTCPClients local;
    TTCPClients& list = GlobalTCPClients != nullptr ? *GlobalTCPClients : local;
    // A global list keeps its rows between calls, so it is emptied first; otherwise each request
    // would add the clients once more. If anything fails, the viewer gets empty data.
    list.Clear();
    for (const auto& c : Clients_) {
      TTCPClient* row = list.Add();
      row->SetRemoteIP(c->RemoteIP);
      row->SetRemotePort(c->RemotePort);
      row->SetComputerName(c->ComputerName);
      row->SetWindowsUser(c->WindowsUser);
      row->SetComputerDateTime(c->ComputerDateTime);
      row->SetArbeitsplatzName(c->ArbeitsplatzName);
      row->SetIdentityID(c->IdentityID);
      row->SetMacAddress(c->MacAddress);
      row->SetDescription(c->Description);
      row->SetEmailAddress(c->EmailAddress);
      row->SetEmailName(c->EmailName);
      // The list goes to the viewers: no client's presented password.
      row->SetConnectBeginn(c->ConnectBeginn);
      row->SetMessageCounter(c->MessageCounter);
      // The record holds 32 bits; the counters themselves keep counting in 64.
      row->SetInputBytes(Low32(c->InputBytes));
      row->SetOutputBytes(Low32(c->OutputBytes));
      row->SetHandshakeState(c->HandshakeState);
      row->SetIsViewer(c->IsViewer);
      row->SetIsService(c->IsService);
    }
    return list.SaveToString();
  } catch (...) {
    Write("TMessageHandler.CreateTCPClientList... " + CurrentExceptionText());
    return {};
  }
}

void TMessageHandler::DeleteTCPClient(const TSocketMessage& SocketMessage) {
  try {
    TTCPClient row;
    if (!LoadComplete(row, SocketMessage.Data(), "TMessageHandler.DeleteTCPClient",
                      [this](const std::string& l) { Write(l); }))
      return;
    // The record sent by the viewer only serves to name an identity. Each connection with that
    // identity is closed, the newest first, whichever one the viewer had in mind.
    for (auto it = Clients_.rbegin(); it != Clients_.rend(); ++it) {
      if ((*it)->IdentityID != row.IdentityID()) continue;
      Write("TMessageHandler.DeleteTCPClient disconnect " + Peer(row.IdentityID()));
      CloseClient(**it);
    }
  } catch (...) {
    Write("TMessageHandler.DeleteTCPClient... " + CurrentExceptionText());
  }
}

void TMessageHandler::DoClientDisconnect(std::string_view IdentityID) {
  // Several connections can share an identity, so the search does not stop at the first. An empty
  // identity matches the clients that have none.
  for (const auto& c : Clients_) {
    if (c->IdentityID != IdentityID) continue;
    Write("TMessageHandler.DoClientDisconnect disconnect " + Peer(IdentityID));
    CloseClient(*c);
  }
}

void TMessageHandler::DoSocketDisconnect(std::string_view SocketID) {
  if (GlobalSockets == nullptr) return;
  TSocket* row = GlobalSockets->SocketOfID(SocketID);
  if (row == nullptr) return;
  for (const auto& c : Clients_) {
    // Compares row pointers, so exactly the connection behind this socket row is closed, even if
    // others share its identity.
    if (c->Socket != row) continue;
    Write("TMessageHandler.DoSocketDisconnect disconnect " + Peer(c->IdentityID));
    CloseClient(*c);
  }
}

// ---- pushes ----

std::vector<TTCPClientItemEx*> TMessageHandler::LoggedInViewers(bool LastToFirst) const {
  // The result is in accept order, or reversed on request. It holds plain pointers that are valid
  // only as long as the clients stay in Clients_, so it is fetched anew for each push and not
  // stored.
  std::vector<TTCPClientItemEx*> viewers;
  for (const auto& c : Clients_) {
    if (c->IsViewer && IsLoggedIn(*c)) viewers.push_back(c.get());
  }
  if (LastToFirst) std::reverse(viewers.begin(), viewers.end());
  return viewers;
}

void TMessageHandler::PushToViewers(TSocketMessage& Message, bool LastToFirst,
                                    const std::function<void(TTCPClientItemEx&)>& PerViewer,
                                    std::string_view ReplaceKey) {
  const std::vector<TTCPClientItemEx*> viewers = LoggedInViewers(LastToFirst);
  // With no viewer logged in the message is not even serialised.
  if (viewers.empty()) return;
  // Written once; every viewer gets the same bytes.
  const int32_t size = Message.Size();
  PushPayloadToViewers(viewers,
                       std::make_shared<const std::string>(SaveSocketMessage(Message, size)),
                       static_cast<uint64_t>(size), PerViewer, ReplaceKey);
}

void TMessageHandler::PushPayloadToViewers(const std::vector<TTCPClientItemEx*>& Viewers,
                                           TClientConnection::TPayload Payload, uint64_t Size,
                                           const std::function<void(TTCPClientItemEx&)>& PerViewer,
                                           std::string_view ReplaceKey) {
  if (!Payload || Payload->empty()) return;
  for (TTCPClientItemEx* viewer : Viewers) {
    // PerViewer runs before the message is queued; the callers here use it for their log lines.
    // The payload is shared, so the queues refer to the same bytes, which must not change after
    // this point.
    if (PerViewer) PerViewer(*viewer);
    viewer->SendShared(Payload, Size, ReplaceKey);
  }
}

void TMessageHandler::PushRow(TMessageCommand Command, const std::string& ID, std::string Data,
                              bool LastToFirst,
                              const std::function<void(TTCPClientItemEx&)>& PerViewer,
                              std::string_view ReplaceKey) {
  // The row's id goes into Parameter1 and its record into Data, the same layout ApplyRowUpdate
  // expects from a viewer.
  auto message =
      CreateSocketMessage(nullptr, MessageTypeCommand, Command, ID, {}, {}, {}, std::move(Data));
  PushToViewers(*message, LastToFirst, PerViewer, ReplaceKey);
}

void TMessageHandler::SendConnectionToViewer(TConnection& Connection) {
  try {
    Report(ptInfo, "TMessageHandler.SendConnectionToViewer...");
    // Asked before the row is turned into text, so that work is saved while nobody is watching.
    // The other row pushes below begin with the same test.
    if (LoggedInViewers(false).empty()) return;
    PushRow(msUpdateConnection, Connection.ID(), Connection.SaveToString(), false, nullptr);
  } catch (...) {
    Report(ptException, "TMessageHandler.SendConnectionToViewer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendSocketToViewer(TSocket& Socket) {
  try {
    Report(ptInfo, "TMessageHandler.SendSocketToViewer...");
    if (LoggedInViewers(false).empty()) return;
    PushRow(msUpdateSocket, Socket.ID(), Socket.SaveToString(), false, nullptr);
  } catch (...) {
    Report(ptException, "TMessageHandler.SendSocketToViewer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendKontaktToViewer(TKontakt& Kontakt) {
  try {
    if (LoggedInViewers(true).empty()) return;
    auto message = CreateSocketMessage(nullptr, MessageTypeCommand, msUpdateKontakt, Kontakt.ID(),
                                       {}, {}, {}, Kontakt.SaveToString());
    // Worked out once before the push, as the log line for each viewer shows the same size.
    const std::string size = std::to_string(message->Size());
    PushToViewers(*message, true, [&](TTCPClientItemEx& viewer) {
      Write("send Contact to Viewer " + Peer(viewer.IdentityID) + "/" + size);
    });
  } catch (...) {
    Report(ptException, "TMessageHandler.SendKontaktToViewer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendToUnknownParticipantToViewer(const TPartnerMessage& PartnerMessage) {
  try {
    if (LoggedInViewers(true).empty()) return;
    // Identity and e-mail address are repeated as parameters beside the full record, so a viewer
    // can name the refused peer without reading the data.
    auto message = CreateSocketMessage(nullptr, MessageTypeCommand, msUnknownParticipant,
                                       PartnerMessage.IdentityID(), PartnerMessage.EmailAddress(),
                                       {}, {}, PartnerMessage.SaveToString());
    PushToViewers(*message, true, [&](TTCPClientItemEx&) {
      Write("send " + Quoted("Unknown Participants") + " to Viewer " +
            Peer(PartnerMessage.IdentityID()) + "/" + Peer(PartnerMessage.EmailAddress()));
    });
  } catch (...) {
    Report(ptException,
           "TMessageHandler.SendToUnknownParticipantToViewer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendTransactionToViewer(TTransaction& Transaction) {
  try {
    if (LoggedInViewers(true).empty()) return;
    PushRow(msUpdateTransaction, Transaction.ID(), Transaction.SaveToString(), true,
            [&](TTCPClientItemEx&) { Write("send Transaction to Viewer..."); });
  } catch (...) {
    Report(ptException, "TMessageHandler.SendTransactionToViewer... " + CurrentExceptionText());
  }
}

void TMessageHandler::SendTransactionRepaintToViewer(TTransaction& Transaction) {
  try {
    if (LoggedInViewers(true).empty()) return;
    // Sends the same content as SendTransactionToViewer; only the command differs, which lets a
    // viewer tell a repaint from an update of the row.
    PushRow(msRepaintTransaction, Transaction.ID(), Transaction.SaveToString(), true,
            [&](TTCPClientItemEx&) { Write("send Transaction-Repaint to Viewer..."); });
  } catch (...) {
    Report(ptException,
           "TMessageHandler.SendTransactionRepaintToViewer... " + CurrentExceptionText());
  }
}
