#pragma once
// The TLS client connection to the service: the TLS policy (TLS 1.2 or later, strong suites,
// the service's certificate verified against the configured CA), and a QSslSocket with the
// framed reader of each TCP connection on a thread of their own, so that receiving and
// decrypting a whole-table push never holds up the window. This object lives on the GUI
// thread: its operations are queued to the connection's thread, and what happens there (the
// socket's states, the end of the TLS handshake, complete payloads, the close) comes back as
// queued calls and leaves as this object's signals, in the order it happened; what it means
// is the session's.

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ICSUtils.h"
#include "MessagesUtils.h"
#include "ServiceTableMirror.h"
#include "ServiceTransport.h"
#include "SocketMessagesUtils.h"

class QSslError;
class QThread;
class TConnectionIo;
class TSocketMessage;

// A large payload handed on while it still arrives: the connection's thread writes its bytes
// in place and says how far they are there; the receiver reads the data field (Data) and the
// whole record (Whole) behind it. Buffer owns the bytes once the reader lets go of them.
struct TArrivingPayload {
  TArrivingPayload(const char* bytes, size_t size, size_t dataAt, size_t dataSize)
      : Whole(bytes, size), Data(bytes + dataAt, dataSize), DataAt(dataAt) {}
  void Arrived(size_t filled) {
    Whole.Arrived(filled);
    Data.Arrived(filled > DataAt ? filled - DataAt : 0);
  }
  void Broken() {
    Whole.Broken();
    Data.Broken();
  }
  TArrivingBytes Whole;
  TArrivingBytes Data;
  const size_t DataAt;
  TMessageCommand Command = msNone;
  std::string Parameter1;
  std::string Buffer;
};

class TServiceConnection : public QObject, public TServiceTransport {
  Q_OBJECT
 public:
  // Where the CA file is looked for unless SetCaFile names another.
  static constexpr const char* DefaultCaFileName = "cacert.pem";

  explicit TServiceConnection(QObject* parent = nullptr);
  ~TServiceConnection() override;

  // Starts the connection's thread once; a second call changes nothing.
  void InitialisizeSocket();
  // The CA certificates the service's certificate must verify against (PEM). Empty: the
  // program folder's "cacert.pem". Read at every connect.
  void SetCaFile(const std::string& fileName);
  std::string CaFile() const;

  // Starts the asynchronous connect (TCP, then TLS). Always false.
  bool DoConnect(const std::string& Ip, int32_t Port);
  // Nothing received after this call is handed on; what was sent before still goes out.
  bool DoDisconnect();
  // TCP level, before or after TLS and login.
  bool Connected() const;

  TConnectionState ConnectionState() const { return FConnectionState; }

  // A payload of this size or more (a whole table) is handed on as held: until the receiver
  // says it is done with it (LargePayloadDone), a newer one of that size is read only in
  // small steps, so that the viewer keeps one whole table's bytes, not one being decoded
  // and the next beside it. The steps keep the service from closing the viewer as a peer
  // that does not read.
  static constexpr size_t LargePayloadBytes = 256 * 1024;
  static constexpr int HeldBackStepMilliseconds = 100;
  static constexpr uint32_t DefaultHeldBackStepBytes = 128 * 1024;
  // A table handed on as it arrives is read no further ahead of its decoder than this
  // (then in the same steps): its bytes never pile up while the decoder is slower.
  static constexpr size_t ArrivingAheadBytes = 32u << 20;
  // Called on the GUI thread once for every payload handed on as held.
  void LargePayloadDone();
  int LargePayloadsHeld() const { return largeHeld_.load(); }
  // The bytes of a held-back payload read at each step (tests make it small).
  void SetHeldBackStepBytes(uint32_t bytes) { heldBackStepBytes_ = bytes; }
  // A connect (TCP and TLS) not through by then is given up and reported as a time-out:
  // longer than a TLS handshake on a busy machine takes, shorter than the connect timer's
  // 10 s, so that an attempt that hangs is over before the next one.
  static constexpr int DefaultConnectTimeoutMilliseconds = 8000;
  void SetConnectTimeoutMilliseconds(int ms) { connectTimeout_ = ms; }
  // The largest payload the current connection's reader takes (raised at the login).
  uint32_t PayloadLimit() const { return payloadLimit_.load(); }

  bool CanSend() const override;
  int64_t WriteFrame(const std::string& frame) override;
  void Close() override;
  void SetLoggedIn() override;

 signals:
  void tlsReady();
  // The receiver may take the bytes (move them away). held: it must call LargePayloadDone
  // once it has done with them.
  void payloadReceived(std::string& payload, bool held);
  // A payload that ArrivesInPlace chose, as soon as its head is there; held as above. It
  // does not come again through payloadReceived.
  void payloadArriving(const std::shared_ptr<TArrivingPayload>& payload, bool held);
  // A message of the time before the login, decoded already on the connection's thread
  // (which must see the login's reply before it reads the next frame); the receiver may
  // take it.
  void messageReceived(std::unique_ptr<TSocketMessage>& message);
  void closed();
  void socketError(int errorCode, const QString& text);

 protected:
  // On the connection's thread, for a large payload after the login whose head has come:
  // true to have it handed on as it arrives (payloadArriving). Must not touch the object.
  virtual bool ArrivesInPlace(const TMessageHead&) const { return false; }
  // Ends the connection's thread; the socket goes with it. Called by the destructor, and by
  // a derived object's destructor before its own parts go.
  void StopConnectionThread();

 private:
  friend class TConnectionIo;

  // Queued from the connection's thread.
  void OnWSocketChangeState(int socketState);
  void OnWSocketSessionConnected();
  void OnWSocketSslHandshakeDone();
  void OnWSocketSslErrors(const QList<QSslError>& errors);
  void OnWSocketError(int socketError, const QString& text);
  void OnWSocketTimeout();
  void OnPayload(uint64_t attempt, std::string& payload, bool held);
  void OnArriving(uint64_t attempt, const std::shared_ptr<TArrivingPayload>& payload, bool held);
  void OnMessage(uint64_t attempt, std::unique_ptr<TSocketMessage>& message);
  void OnReadBytesStart(uint32_t size);
  void OnReadBytesRead(uint32_t position);
  void OnReadBytesEnd();

  TConnectionState FConnectionState = ConnectionStateNone;
  QThread* Thread_ = nullptr;
  std::atomic<TConnectionIo*> Io_{nullptr};  // lives on Thread_
  // Written by the connection's thread.
  std::atomic<bool> tcpConnected_{false};
  std::atomic<uint32_t> payloadLimit_{FramePayloadLimitBeforeLogin};
  // Payloads handed on as held and not yet done with; the connection's thread counts them
  // up, the GUI thread down.
  std::atomic<int> largeHeld_{0};
  std::atomic<uint32_t> heldBackStepBytes_{DefaultHeldBackStepBytes};
  std::atomic<int> connectTimeout_{DefaultConnectTimeoutMilliseconds};
  // Counts connects and disconnects: what arrives for an earlier attempt is dropped.
  uint64_t attempt_ = 0;
  bool TlsUp_ = false;
  std::string CaFile_;
  // The sender the hub's progress events name: the reader itself belongs to the
  // connection's thread; the sizes come as the events' arguments.
  TSocketRW ProgressSender_{0, this};
};
