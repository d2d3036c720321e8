#pragma once
// The service's TLS listener on the one io_context of the main thread, where every accepted
// connection becomes a session (a TClientConnection) whose events go to the TClientConnectionEvents
// given here; handshakes and large frames run on threads of the server's own (TlsServer.cpp).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AsioSupport.h"
#include "ClientConnection.h"

struct TTlsServerSettings {
  // Largest frame before the owner marks the connection logged in.
  uint64_t LoginFrameBytes = 64 * 1024;
  // Largest frame after login (service INI "MaxFrameBytes").
  uint64_t MaxFrameBytes = 256ull * 1024 * 1024;
  // How long a graceful close may take before the socket is simply closed.
  uint32_t GracefulCloseMilliseconds = 1000;
  // A peer that does not read what it is sent must not make the service hold its replies
  // without bound: reading from it pauses while more than PauseReadBytes are queued for it
  // (and resumes once the queue drained below), ...
  uint64_t PauseReadBytes = 1024 * 1024;
  // ... it is closed when the bytes waiting behind the running write exceed CloseQueuedBytes
  // (not counting the largest of them, which may be one whole-table push), ...
  uint64_t CloseQueuedBytes = 64ull * 1024 * 1024;
  // ... or when more than PauseReadBytes are queued and it takes less than
  // StalledProgressBytes (or less than all that is queued) in this long, while the socket
  // still holds bytes it has not taken: progress is counted in bytes the peer took, so a
  // viewer that keeps taking a large table is reading however much of it is still queued,
  // and a wait that is the service's own (its loop busy, writes held) is not the peer's;
  uint32_t StalledWriteMilliseconds = 30000;
  uint64_t StalledProgressBytes = 1024 * 1024;
  // ... sooner, when more than StalledQueueBytes are queued (a whole-table push on the wire
  // among them) and it takes too little in StalledQueueMilliseconds: what such a peer holds
  // is large and its push cannot be made in place while it holds the last one; ...
  uint64_t StalledQueueBytes = 16ull * 1024 * 1024;
  uint32_t StalledQueueMilliseconds = 10000;
  // ... and at once, when the queues of all connections together exceed TotalQueuedBytes and
  // it is over StalledQueueBytes with nothing written for a second and bytes it has not
  // taken in its socket.
  uint64_t TotalQueuedBytes = 1024ull * 1024 * 1024;
  // Connections not logged in yet (service INI "MaxPendingConnections" and
  // "MaxPendingPerAddress"): one more is closed at its accept, before its TLS handshake;
  // 0 means no limit.
  uint32_t MaxPendingConnections = 500;
  uint32_t MaxPendingPerAddress = 50;
  // With all places taken, a new connection takes the place of the oldest one, whatever its
  // age, of the address that holds the most places: connections held open, or replaced
  // before they grow old, cannot keep the others out, and a flood from some addresses takes
  // its places from itself, not from a participant waiting for its turn beside it.
  // TLS handshakes started per second (0: no bound), with a burst of a quarter of that. A
  // connection beyond the rate waits, unread, holding its place, until its turn; the peer
  // addresses take turns, so that a participant's connection waits behind one of each address at
  // most, not behind a flood from a few.
  // Off by default: the handshakes run on a thread of their own, so the loop's time for the
  // logged-in connections does not depend on how many strangers arrive, while a bound would
  // put a participant's handshake behind the bare connections of its own address.
  uint32_t HandshakesPerSecond = 0;
  // Descriptors left free for the service's own files (table saves, the journal, the log):
  // a connection that would leave fewer is closed at its accept.
  uint32_t ReserveDescriptors = 64;
  // All frames being read by logged-in connections together (service INI "FrameBudgetBytes"):
  // a frame above LoginFrameBytes holds the bytes it has brought and a step of
  // FrameBudgetStepBytes ahead of them, not its announced length; a connection whose next
  // step does not fit stops reading until frames before it have been read. The frame that
  // began first always gets its steps, so frames that hold parts of the budget cannot wait
  // for each other: the budget may be passed by what that one frame still brings.
  uint64_t FrameBudgetBytes = 512ull * 1024 * 1024;
  uint64_t FrameBudgetStepBytes = 1024 * 1024;
  // A frame of a logged-in connection that announces at least FrameProgressBytes must bring
  // that many more (or the rest) every FrameProgressMilliseconds while it is being read, or
  // the connection is closed: a frame cannot be dribbled in for ever.
  uint64_t FrameProgressBytes = 1024 * 1024;
  uint32_t FrameProgressMilliseconds = 10000;
};

class TlsSession;

class TlsServer {
 public:
  TlsServer(asio::io_context& IoContext, asio::ssl::context& SslContext,
            TClientConnectionEvents Events, TTlsServerSettings Settings = {});
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Binds and listens; false with Error set when the address or port cannot be used.
  // Port 0 picks a free port (see LocalPort).
  bool Listen(const std::string& Address, uint16_t Port, std::string& Error);
  bool IsListening() const;
  uint16_t LocalPort() const;
  // Stops accepting; open connections stay.
  void StopListening();
  // Stops accepting and closes every connection at once.
  void Close();
  // Graceful close of every connection (each bounded by its timeout).
  void CloseAllGraceful();

  size_t ConnectionCount() const { return Sessions_.size(); }
  // Connections not logged in yet, of all peers and of one address.
  size_t PendingCount() const { return Pending_; }
  size_t PendingCountOf(const std::string& Address) const;
  // Bytes of the budget that the frames being read after login hold.
  uint64_t FrameBytesReading() const { return FrameBytesReading_; }
  // Bytes queued for all connections together (a payload shared by many counts for each).
  uint64_t QueuedBytes() const { return QueuedBytesTotal_; }
  static constexpr int AcceptRetryMilliseconds = 100;
  // Open connections in the order they were accepted.
  std::vector<std::shared_ptr<TClientConnection>> Connections() const;

  // While held, what is queued for a connection outside its own read handler waits, and
  // leaves in one write per connection once the last hold is released: a batch of replies to
  // many connections (the acknowledgements of one journal flush) then costs one TLS write
  // and one send() per connection instead of one for the first reply and one for the rest.
  void HoldWrites() { ++HeldWrites_; }
  void ReleaseWrites();

  const TTlsServerSettings& Settings() const { return Settings_; }
  void SetMaxFrameBytes(uint64_t Value) { Settings_.MaxFrameBytes = Value; }

 private:
  friend class TlsSession;
  void Accept();
  // Why a connection from Address is not taken now ("" when it is).
  std::string RefusalAtAccept(const std::string& Address);
  void Forget(uint64_t ConnectionId);
  void CountPending(const std::string& Address, int Change);
  // Closes the oldest connection not logged in of the address that holds the most places;
  // true when there was one.
  bool EvictOldestPending();
  // Refusals at accept are said at most once a second, with how many there were.
  void ReportRefusal(const std::string& Address, const std::string& Refusal);
  // The session's TLS handshake starts now, or in its turn (HandshakesPerSecond).
  void AdmitHandshake(const std::shared_ptr<TlsSession>& Session);
  bool TakeHandshakeToken();
  void StartWaitingHandshakes();
  // A frame above the login limit begins (its number, in the order frames began) and ends,
  // giving back what it held of the budget.
  uint64_t BeginFrame(TlsSession& Session);
  void EndFrame(uint64_t Frame, uint64_t Bytes);
  // The next Bytes of a frame may be read now; false: the session waits (it is resumed by
  // ResumeWaiting).
  bool ReserveFrame(TlsSession& Session, uint64_t Bytes);
  void ResumeWaiting();

  asio::io_context& IoContext_;
  asio::ssl::context& SslContext_;
  TClientConnectionEvents Events_;
  TTlsServerSettings Settings_;
  asio::ip::tcp::acceptor Acceptor_;
  // A failing accept (no descriptors left, no memory) is tried again after a pause rather
  // than at once, which would keep the main loop spinning.
  asio::steady_timer AcceptRetry_;
  bool AcceptFailing_ = false;
  // Accepts closed at once for the limits since the last report, and when that was.
  uint64_t Refused_ = 0;
  std::chrono::steady_clock::time_point LastRefusalReport_{};
  // Handshakes waiting for their turn, by peer address, and the addresses in turn; the
  // tokens of the rate and when they were counted.
  std::map<std::string, std::deque<std::weak_ptr<TlsSession>>> HandshakesWaiting_;
  std::deque<std::string> HandshakeTurns_;
  asio::steady_timer HandshakeTimer_;
  bool HandshakeTimerArmed_ = false;
  double HandshakeTokens_ = 0;
  std::chrono::steady_clock::time_point HandshakeTokensAt_{};
  size_t Pending_ = 0;
  std::map<std::string, size_t> PendingByAddress_;
  // Connections not logged in, by peer address in accept order (some may have logged in or
  // closed since).
  std::map<std::string, std::deque<std::weak_ptr<TlsSession>>> PendingOrder_;
  // The descriptor limit and those open besides the connections, as last counted.
  uint64_t DescriptorLimit_ = 0;
  uint64_t OtherDescriptors_ = 0;
  uint64_t FrameBytesReading_ = 0;
  std::vector<std::weak_ptr<TlsSession>> WaitingForBudget_;
  // Frames being read that take part in the budget, by the order they began.
  std::map<uint64_t, std::weak_ptr<TlsSession>> ActiveFrames_;
  uint64_t LastFrame_ = 0;
  // Bytes queued for all connections together.
  uint64_t QueuedBytesTotal_ = 0;
  std::map<uint64_t, std::shared_ptr<TlsSession>> Sessions_;
  int HeldWrites_ = 0;
  std::vector<std::weak_ptr<TlsSession>> DeferredWrites_;
  // Write the large frames off the loop; started with the first one.
  class FrameSenders;
  std::unique_ptr<FrameSenders> Senders_;
  // Runs the TLS handshakes of new connections off the loop; started with the first one.
  class HandshakeThread;
  std::unique_ptr<HandshakeThread> Handshakes_;
  // Sessions hold this to learn whether the server still exists when they finish.
  std::shared_ptr<TlsServer*> Self_;
};
