#pragma once
// The service's network side: keeps one client object per accepted connection, takes each
// client through the handshake, lets only logged-in clients' commands through, answers the
// viewer commands and pushes table changes to the logged-in viewers. It sees connections
// only as TClientConnection, so tests drive it with fake connections; the TLS server is
// bound to it by InitialisizeServerSocket.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClientConnection.h"
#include "MessagesUtils.h"
#include "SocketMessagesUtils.h"
#include "SpeicherUtils.h"
#include "TCPClientItemExUtils.h"
#include "TlsServer.h"
#include "TransactionsTablePush.h"

class TConnection;
class TTransactionTransfers;
class TKontakt;
class TSocket;
class TTransaction;

// A text a peer chose (an identity, a name, an address), made safe for one log line: control
// characters escaped, and one longer than PeerTextLogChars cut there, with its length.
inline constexpr size_t PeerTextLogChars = 64;
std::string PeerText(std::string_view Text);

class TMessageHandler {
 public:
  // Limits of the handshake, per connection from its own accept.
  static constexpr uint32_t MyPropertiesMilliseconds = 2000;
  static constexpr uint32_t LoginMilliseconds = 30000;
  // A viewer that lost its connection comes back from the same address while it is still
  // busy with what the loss cost it (a view torn down, a table dropped): for so long after a
  // viewer was last logged in from an address, one connection at a time from there has the
  // login's limit for its self-description as well.
  static constexpr uint32_t ViewerReturnSeconds = 600;
  // A participant whose messages do not load this often is disconnected: no client of the
  // protocol sends such, and each costs a read of its whole frame.
  static constexpr int32_t UnreadableMessagesBeforeClose = 3;
  TMessageHandler();
  ~TMessageHandler();
  TMessageHandler(const TMessageHandler&) = delete;
  TMessageHandler& operator=(const TMessageHandler&) = delete;

  // ---- server socket ----
  // Builds the TLS context once (GlobalSSLManager) and the server on IoContext once.
  bool InitialisizeServerSocket(asio::io_context& IoContext);
  bool ActivateSocketServer(const std::string& IP, int32_t Port);
  // Why the last ActivateSocketServer failed ("Address already in use", ...).
  const std::string& LastListenError() const { return LastListenError_; }
  void DeactivateSocketServer();
  void SendShutDownToAnyClients();
  TlsServer* WSocketServer() const { return WSocketServer_.get(); }
  // Frame limits the server is built with (MaxFrameBytes from the service INI).
  TTlsServerSettings ServerSettings;

  // The events a transport raises for its connections; InitialisizeServerSocket binds them.
  TClientConnectionEvents ConnectionEvents();
  void OnWSocketServerClientConnect(const std::shared_ptr<TClientConnection>& Connection);
  void OnClientReadSocketReady(const std::shared_ptr<TClientConnection>& Connection,
                               std::string_view Payload);
  void OnWSocketServerClientDisconnect(const std::shared_ptr<TClientConnection>& Connection,
                                       const std::string& Reason);
  void OnClientBgException(const std::shared_ptr<TClientConnection>& Connection,
                           const std::string& Message);
  void OnWSocketServerTimeout(const std::shared_ptr<TClientConnection>& Connection);
  void OnSslWSocketServerSslHandshakeDone(const std::shared_ptr<TClientConnection>& Connection,
                                          const std::string& Result);

  // ---- viewer addresses ----
  // Comma-separated addresses from the service INI ([ServiceSocket] ViewerAddresses). An
  // empty text means only this machine: 127.0.0.0/8, ::1 and the interfaces' addresses.
  void SetViewerAddresses(std::string_view CommaSeparated);
  bool ViewerAddressAllowed(const std::string& PeerAddress) const;

  // ---- clients ----
  int32_t ConnectedCount() const { return static_cast<int32_t>(Clients_.size()); }
  // In accept order.
  const std::vector<std::unique_ptr<TTCPClientItemEx>>& Clients() const { return Clients_; }
  TTCPClientItemEx* ClientOfConnection(uint64_t ConnectionId) const;
  // The most recent connection of exactly this identity, or nullptr.
  TTCPClientItemEx* TCPClientItemExOfIdenityID(std::string_view IdentityID) const;
  TTCPClientItemEx* TCPClientItemExOfMacAddress(std::string_view aMacAddress) const;
  int32_t ClientExistCountOfIdentityID(std::string_view aIdentityID) const;
  int32_t ClientExistCountOfMacAddress(std::string_view aMacAddress) const;
  // Logged in now: a state of 8 to 10 on an open connection that is not closing.
  static bool IsLoggedIn(const TTCPClientItemEx& Client);

  // ---- messages ----
  // A reply keeps the request's MessageID; without a request it gets a new one.
  static std::unique_ptr<TSocketMessage> CreateSocketMessage(
      const TSocketMessage* SocketMessage, TMessageType MessageType, TMessageCommand Command,
      const std::string& Parameter1 = {}, const std::string& Parameter2 = {},
      const std::string& Parameter3 = {}, const std::string& Parameter4 = {}, std::string Data = {},
      TMessageCommand OriginalMessageCommand = msNone);
  // A new message from the server as sender, addressed back to the request's sender.
  static std::unique_ptr<TSocketMessage> CreateServerSocketMessage(
      const TSocketMessage* SocketMessage, TMessageType MessageType, TMessageCommand Command,
      const std::string& Parameter1 = {}, const std::string& Parameter2 = {},
      const std::string& Parameter3 = {}, const std::string& Parameter4 = {},
      std::string Data = {});

  void InterpretMessage(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void MergeSocketInfos(TTCPClientItemEx& Client);
  // Fails closed: an error refuses.
  bool CheckNeueTeilnehmerAutomatischZulassen(TTCPClientItemEx& Client,
                                              const TSocketMessage& SocketMessage,
                                              const TPartnerMessage& PartnerMessage);
  void CreateNewConnection(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage,
                           const TPartnerMessage& PartnerMessage);

  // ---- participant commands (order import and relay bind these) ----
  // Returns the number of orders imported; at least one pushes the transactions table.
  std::function<int(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage)>
      OnSendTransactions;
  std::function<void(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage)>
      OnRequestMailMessageOverServer;
  std::function<void(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage)>
      OnResponseMailMessageOverServer;
  std::function<void(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage)>
      OnSendDeletedTransactions;

  // ---- journal ----
  // When bound, the changes peers send (orders, withdrawals, viewers' option and row
  // updates) are handed here with the bytes they arrived as; true when taken, and the
  // journal applies it through ApplyJournaledChange once it is on disk; false: apply it now.
  std::function<bool(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage,
                     std::string_view Payload)>
      OnJournalChange;
  // The message being handled as it was read on arrival, shared, when Message is that one;
  // else nullptr.
  // The order list read when Message was checked before it was journaled, for the import to
  // take instead of reading it again; nullptr when there is none.
  std::shared_ptr<const TTransactionTransfers> TakeCheckedOrders(const TSocketMessage& Message);
  std::shared_ptr<const TSocketMessage> SharedMessage(const TSocketMessage& Message) const {
    return CurrentMessage_.get() == &Message ? CurrentMessage_ : nullptr;
  }
  // Handles a journalled change as its command would have been handled on arrival.
  void ApplyJournaledChange(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);

  // ---- viewer commands ----
  std::string GetTableData(std::string_view TableName);
  std::string GetClientList() const;
  std::string CreateTCPClientList();
  void DeleteTCPClient(const TSocketMessage& SocketMessage);
  void DoClientDisconnect(std::string_view IdentityID);
  void DoSocketDisconnect(std::string_view SocketID);

  // ---- pushes to logged-in viewers ----
  void SendConnectionToViewer(TConnection& Connection);
  void SendSocketToViewer(TSocket& Socket);
  void SendKontaktToViewer(TKontakt& Kontakt);
  void SendToUnknownParticipantToViewer(const TPartnerMessage& PartnerMessage);
  // The whole transactions table to every logged-in viewer (TTransactionsTablePush::SendNow).
  TTransactionsTablePush::TSent SendTransactionsToViewer(bool LeaveOutBusy = false) {
    return TransactionsPush_.SendNow(LeaveOutBusy);
  }
  // What an import asks for: the same push, paced (TTransactionsTablePush::Request).
  void RequestTransactionsPush() { TransactionsPush_.Request(); }
  const TTransactionsTablePush& TransactionsPush() const { return TransactionsPush_; }
  TTransactionsTablePush& TransactionsPush() { return TransactionsPush_; }
  // The loop that runs the paced pushes (InitialisizeServerSocket binds its own).
  void BindIoContext(asio::io_context& IoContext) { TransactionsPush_.BindIoContext(IoContext); }
  void SendTransactionToViewer(TTransaction& Transaction);
  void SendTransactionRepaintToViewer(TTransaction& Transaction);

  // Every trace line and report also goes here (tests read them).
  std::function<void(const std::string& Line)> OnTraceLine;

 private:
  // The handler counts itself among the program's live objects.
  TAllocCount allocCount_{this};
  struct TClientDeadlines {
    uint64_t MyProperties = 0;
    uint64_t Login = 0;
  };

  void Write(const std::string& Line) const;
  // Whether a Write line goes anywhere; the per-message lines are built only then.
  bool Tracing() const;
  void Report(int Type, const std::string& Text) const;

  void HandleHandshake(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void HandleMyProperties(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void HandleLogin(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void HandleCommand(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void HandleViewerCommand(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void HandleParticipantCommand(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void ApplyRowUpdate(const TSocketMessage& SocketMessage);
  bool Journaled(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  // The refusal a bad login gets: msBadPassword, cancelled login, closed.
  void RefuseLogin(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  // Deletes the socket row of a connection that closes without having logged in, and
  // tells the viewers.
  void RemoveSocketRow(TTCPClientItemEx& Client);
  bool RefuseIfBoundElsewhere(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);
  void ReplaceOlderConnections(TTCPClientItemEx& Client);
  bool IgnoresFrames(const TTCPClientItemEx& Client) const;
  void Reply(TTCPClientItemEx& Client, std::unique_ptr<TSocketMessage> Message);
  void CloseClient(TTCPClientItemEx& Client);
  void CountUnreadable(TTCPClientItemEx& Client, const TSocketMessage& SocketMessage);

  void SetIdentity(TTCPClientItemEx& Client, const std::string& IdentityID);
  void ForgetIdentity(TTCPClientItemEx& Client);
  std::vector<TTCPClientItemEx*> LoggedInViewers(bool LastToFirst) const;
  // Writes Message once and queues the same bytes to every logged-in viewer; PerViewer,
  // when set, writes its line for each.
  void PushToViewers(TSocketMessage& Message, bool LastToFirst,
                     const std::function<void(TTCPClientItemEx&)>& PerViewer,
                     std::string_view ReplaceKey = {});
  // Queues one written message to each of Viewers (in their order); Size is its estimate.
  void PushPayloadToViewers(const std::vector<TTCPClientItemEx*>& Viewers,
                            TClientConnection::TPayload Payload, uint64_t Size,
                            const std::function<void(TTCPClientItemEx&)>& PerViewer,
                            std::string_view ReplaceKey);
  void PushRow(TMessageCommand Command, const std::string& ID, std::string Data, bool LastToFirst,
               const std::function<void(TTCPClientItemEx&)>& PerViewer,
               std::string_view ReplaceKey = {});
  void ArmDeadlines(TTCPClientItemEx& Client);
  void OnMyPropertiesDeadline(uint64_t ConnectionId);
  void OnLoginDeadline(uint64_t ConnectionId);
  // Whether a new connection from Address may be a logged-in viewer's return (see
  // ViewerReturnSeconds); the first such connection takes the address's place.
  bool TakesViewerReturn(const std::string& Address, uint64_t ConnectionId);
  void NoteViewer(const TTCPClientItemEx& Client);
  void LeaveViewerReturn(const TTCPClientItemEx& Client);

  // What the whole-table push sees of this handler.
  class TPushViewers;
  std::unique_ptr<TPushViewers> PushViewers_;
  std::unique_ptr<TlsServer> WSocketServer_;
  std::string LastListenError_;
  std::vector<std::unique_ptr<TTCPClientItemEx>> Clients_;
  std::unordered_map<uint64_t, TTCPClientItemEx*> ByConnection_;
  std::unordered_map<uint64_t, TClientDeadlines> Deadlines_;
  // Identity -> clients in accept order; an empty identity is not filed.
  std::unordered_map<std::string, std::vector<TTCPClientItemEx*>> ByIdentity_;
  std::vector<std::string> ViewerAddresses_;
  // Peer address -> when a viewer was last logged in from it, and the connection from there
  // that has a returning viewer's limit (0: none).
  struct TViewerReturn {
    std::chrono::steady_clock::time_point LastSeen;
    uint64_t Returning = 0;
  };
  std::unordered_map<std::string, TViewerReturn> ViewerReturns_;
  // The bytes of the message being handled, and whether it comes from the journal.
  std::string_view CurrentPayload_;
  std::shared_ptr<const TSocketMessage> CurrentMessage_;
  // Order lists of checked messages that wait in the journal, oldest first; an entry counts
  // only while its message lives, so no other message can take its list.
  struct TCheckedOrders {
    std::weak_ptr<const TSocketMessage> Message;
    std::shared_ptr<const TTransactionTransfers> Orders;
  };
  std::deque<TCheckedOrders> CheckedOrders_;
  static constexpr size_t CheckedOrdersKept = 4096;
  bool ApplyingJournal_ = false;
  // Last: it goes first, while the viewers it reaches through PushViewers_ are still there.
  TTransactionsTablePush TransactionsPush_;
};

extern TMessageHandler* GlobalMessageHandler;
