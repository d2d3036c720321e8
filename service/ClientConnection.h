#pragma once
// What the message-handling code sees of one accepted client: it sends payloads, asks for a
// close, arms per-connection deadlines and receives the connection's events. The TLS server
// implements it over sockets; tests implement it without any.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "StreamUtils.h"

class TClientConnection {
 public:
  using TDeadlineCallback = std::function<void()>;
  using TPayload = std::shared_ptr<const std::string>;

  virtual ~TClientConnection() = default;

  // Unique for the life of the process; never reused.
  virtual uint64_t ConnectionId() const = 0;
  virtual const std::string& PeerAddress() const = 0;
  virtual uint16_t PeerPort() const = 0;
  // True once a close was requested or the peer went away; sends are then dropped.
  virtual bool IsClosed() const = 0;

  // Queues one payload; it is framed here and written after everything queued before it.
  // With a non-empty ReplaceKey, an entry with the same key that is still waiting (not yet
  // being written) is replaced in its place, so a newer whole-table push supersedes an
  // older one. The bytes may be shared by many connections.
  virtual void SendPayload(TPayload Payload, std::string_view ReplaceKey = {}) = 0;
  void SendPayload(std::string Payload) {
    SendPayload(std::make_shared<const std::string>(std::move(Payload)));
  }

  // Queues a message record whose 32-bit counter, at CounterOffset, is to read Counter on
  // the wire; Payload itself, which may be shared by many connections, is left as it is.
  // A waiting entry with the same ReplaceKey is replaced as by SendPayload and keeps its
  // own number, so that the numbers on the wire stay without a gap: the result is then
  // false, and the caller counts no new message.
  virtual bool SendCountedPayload(TPayload Payload, size_t CounterOffset, int32_t Counter,
                                  std::string_view ReplaceKey = {}) {
    if (!Payload || Payload->size() < CounterOffset + 4) {
      SendPayload(std::move(Payload), ReplaceKey);
      return true;
    }
    std::string numbered = *Payload;
    WriteCounter(numbered.data() + CounterOffset, Counter);
    SendPayload(std::make_shared<const std::string>(std::move(numbered)), ReplaceKey);
    return true;
  }
  // The same for a record made of Head, this connection's own bytes (holding the counter at
  // CounterOffset, npos for none), and the bytes of Payload from From on, which many
  // connections may share: one table goes to several receivers behind heads of their own.
  virtual bool SendCountedBehind(std::string Head, TPayload Payload, size_t From,
                                 size_t CounterOffset, int32_t Counter,
                                 std::string_view ReplaceKey = {}) {
    if (!Payload || From > Payload->size()) return true;
    if (CounterOffset != std::string::npos && Head.size() >= CounterOffset + 4)
      WriteCounter(Head.data() + CounterOffset, Counter);
    Head.append(*Payload, From, std::string::npos);
    SendPayload(std::make_shared<const std::string>(std::move(Head)), ReplaceKey);
    return true;
  }
  // The record's little-endian form of a 32-bit counter.
  static void WriteCounter(char* Target, int32_t Counter) {
    StoreWord32(Target, static_cast<uint32_t>(Counter));
  }

  // True while an entry queued with ReplaceKey is still waiting or being written.
  virtual bool HasQueued(std::string_view ReplaceKey) const {
    (void)ReplaceKey;
    return false;
  }

  // Closes soon, after the running handler has returned; queued writes are dropped.
  virtual void Close() = 0;
  // Writes what is queued, shuts TLS down and closes; bounded by a timeout.
  virtual void CloseGraceful() = 0;

  // Before login a frame may carry at most 64 KiB; after it the configured maximum.
  virtual void SetLoggedIn(bool LoggedIn) = 0;

  // Runs Callback after Milliseconds unless the deadline is cancelled or the connection
  // closes first. Returns an id for CancelDeadline.
  virtual uint64_t ArmDeadline(uint32_t Milliseconds, TDeadlineCallback Callback) = 0;
  virtual void CancelDeadline(uint64_t DeadlineId) = 0;

  // Bytes of complete frames received and frame bytes written.
  virtual uint64_t InputBytes() const = 0;
  virtual uint64_t OutputBytes() const = 0;
};

// Events of the connections of one server; raised on the thread that runs the server.
struct TClientConnectionEvents {
  std::function<void(const std::shared_ptr<TClientConnection>&)> OnConnected;
  std::function<void(const std::shared_ptr<TClientConnection>&, std::string Payload)>
      OnPayloadReceived;
  // Raised once per connection, last of its events.
  std::function<void(const std::shared_ptr<TClientConnection>&, const std::string& Reason)>
      OnDisconnected;
  // The TLS handshake of a connection ended; Result says how (protocol and cipher, or
  // why it failed). A failure is also raised as OnError.
  std::function<void(const std::shared_ptr<TClientConnection>&, const std::string& Result)>
      OnHandshakeDone;
  // A transport fault of one connection (TLS handshake, read, write, frame limit).
  std::function<void(const std::shared_ptr<TClientConnection>&, const std::string& Message)>
      OnError;
  // The server closes a connection for one of its own time limits: a graceful close that
  // took too long, a peer that takes nothing, a frame that makes too little progress.
  std::function<void(const std::shared_ptr<TClientConnection>&)> OnTimeout;
};
