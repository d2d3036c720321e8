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
#include "TCPClientItemExUtils.h"
#include "TlsServer.h"
#include "TransactionsTblUtils.h"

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
  // A participant whose messages do not load this often is disconnected: no client of the
  // protocol sends such, and each costs a read of its whole frame.
  static constexpr int32_t UnreadableMessagesBeforeClose = 3;
  // Replace key of the whole-table push: a newer one supersedes one still queued.
  static constexpr std::string_view TransactionsReplaceKey = "msUpdateTransactions";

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
  // The whole table to every logged-in viewer; with LeaveOutBusy not to those still taking
  // the last one (they get the next) nor to those whose last one holds every change.
  struct TTablePush {
    size_t Sent = 0;
    size_t LeftOut = 0;
  };
  TTablePush SendTransactionsToViewer(bool LeaveOutBusy = false);
  // How the last whole-table push came by its rows: copied from the push before or written.
  TTransactions::TReuse LastTransactionsPushReuse() const { return LastTransactionsPushReuse_; }
  // What an import asks for: the same push, but at most once per TransactionsPushPause
  // (the first without delay) while a server loop is bound. A viewer still taking the last
  // push, or holding the table as it stands, is left out; every viewer still ends with the
  // table as it stands after the last import. Without a loop it pushes at once.
  void RequestTransactionsPush();
  // The pause after a push that took Push to write and went to Viewers: at least
  // TransactionsPushMilliseconds, and for a large table TransactionsPushPauseFactor times its
  // duration and TransactionsPushPausePerViewer times more for every viewer, scaled by the
  // share of its time the loop was busy before the push (0 to 1), but never more than
  // TransactionsPushLongestMilliseconds, so that a viewer's table stays fresh. A loop kept
  // busy by orders gives the pushes about a thirtieth of its time; an idle one loses nothing
  // by pushing often.
  static std::chrono::steady_clock::duration TransactionsPushPause(
      std::chrono::steady_clock::duration Push, size_t Viewers, double LoopBusyShare);
  static constexpr uint32_t TransactionsPushMilliseconds = 100;
  static constexpr uint32_t TransactionsPushLongestMilliseconds = 1000;
  static constexpr int TransactionsPushPauseFactor = 30;
  static constexpr int TransactionsPushPausePerViewer = 16;
  // The loop that runs the coalesced pushes (InitialisizeServerSocket binds its own).
  void BindIoContext(asio::io_context& IoContext);
  void SendTransactionToViewer(TTransaction& Transaction);
  void SendTransactionRepaintToViewer(TTransaction& Transaction);

  // Every trace line and report also goes here (tests read them).
  std::function<void(const std::string& Line)> OnTraceLine;

 private:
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

  void ScheduleTransactionsPush();
  void ArmTransactionsPush(std::chrono::steady_clock::time_point Due);
  std::unique_ptr<asio::steady_timer> TransactionsPushTimer_;
  bool TransactionsPushPending_ = false;
  std::chrono::steady_clock::time_point LastTransactionsPush_{};
  std::chrono::steady_clock::duration LastTransactionsPushDuration_{};
  // The loop thread's CPU time when the last push ended, and the share of the time from then
  // to the next push's start that it was busy.
  std::chrono::nanoseconds LastTransactionsPushLoopCpu_{};
  double LoopBusyShareBeforePush_ = 1;
  // The bytes of the last whole-table push, shared with the viewers that still take it; the
  // next push copies its unchanged rows from them, or is made in them when nobody else holds
  // them any more. Where its table lies in them.
  std::shared_ptr<std::string> TransactionsPushBuffer_;
  size_t LastTransactionsPushTableAt_ = std::string::npos;
  size_t LastTransactionsPushTableBytes_ = 0;
  // The rows a push made in place writes anew pass through here; its memory is kept while
  // viewers are logged in.
  std::string TransactionsPushScratch_;
  // Pushes no viewer holds any more come back here (the last viewer's connection drops them
  // whenever it is done with them), and the next push is written into the pages of one of
  // them: a fresh buffer of a large table is faulted in and cleared page by page, which cost
  // more than writing the table. At most TransactionsPushSpares are kept, and none once no
  // viewer is logged in.
  struct TPushBufferPool;
  std::shared_ptr<TPushBufferPool> TransactionsPushPool_;
  // A large table grows from push to push, and memory written for the first time is faulted in
  // and cleared page by page, which on the loop thread cost more than writing the new rows.
  // A thread of the handler's own makes the pages ready beforehand: those the next push will
  // write behind the last one's bytes, or, when they lack the room, a larger buffer for the
  // pool. Started with the first push that grows by PushRoomMinBytes or more.
  struct TPushRoom;
  std::unique_ptr<TPushRoom> PushRoom_;
  static constexpr size_t PushRoomMinBytes = size_t{4} << 20;
  // A push that grows by PushRoomMinBytes or more is made in the last one's bytes while they
  // have room behind them for this many pushes that grow as much (a smaller one always is).
  static constexpr size_t PushRoomPushes = 3;
  size_t LastTransactionsPushGrowth_ = 0;
  void ReadyRoomForNextPush(const std::shared_ptr<std::string>& Push);
  static constexpr size_t TransactionsPushSpares = 2;
  std::string TakeTransactionsPushBuffer();
  std::shared_ptr<std::string> NewTransactionsPushBuffer(std::string Bytes);
  void ReleaseTransactionsPushBuffers();
  size_t LastTransactionsPushBytes_ = 0;
  size_t LastTransactionsPushRows_ = 0;
  size_t LastTransactionsPushViewers_ = 0;
  TTransactions::TReuse LastTransactionsPushReuse_;
  // Counts the imports that asked for a push: what a viewer's last push carried.
  uint64_t TransactionsChanges_ = 1;
  // Timer handlers hold this to learn whether the handler still exists.
  std::shared_ptr<TMessageHandler*> Self_ = std::make_shared<TMessageHandler*>(this);
  std::unique_ptr<TlsServer> WSocketServer_;
  std::string LastListenError_;
  std::vector<std::unique_ptr<TTCPClientItemEx>> Clients_;
  std::unordered_map<uint64_t, TTCPClientItemEx*> ByConnection_;
  std::unordered_map<uint64_t, TClientDeadlines> Deadlines_;
  // Identity -> clients in accept order; an empty identity is not filed.
  std::unordered_map<std::string, std::vector<TTCPClientItemEx*>> ByIdentity_;
  std::vector<std::string> ViewerAddresses_;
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
};

extern TMessageHandler* GlobalMessageHandler;
