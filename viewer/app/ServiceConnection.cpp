#include "ServiceConnection.h"

#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "ConnectorGuard.h"
#include "Folders.h"
#include "MyEventHandlerUtils.h"
#include "ProtocolUtils.h"
#include "SocketMessagesUtils.h"
#include "StreamUtils.h"

namespace {

// The socket's errors that come from a proxy on the way (a SOCKS or HTTP proxy of the
// system's settings) rather than from the connection to the service itself.
bool IsProxyError(int error) {
  switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
      return true;
    default:
      return false;
  }
}

// What escapes a socket handler on the connection's thread is reported as the socket's
// background exception, and the handler's work ends there; the connection stays as it is.
template <class Handler>
void BackgroundGuarded(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    try {
      SendProtocol(ptSocket, "TServiceConnector.OnWSocketBgException " + CurrentExceptionText());
    } catch (...) {
    }
  }
}

// The socket states as the system's texts number them (DisplaySocketState); -1: not shown.
int SocketStateOrdinal(QAbstractSocket::SocketState state) {
  switch (state) {
    case QAbstractSocket::UnconnectedState:
      return 8;  // "Closed"
    case QAbstractSocket::HostLookupState:
      return 1;  // "Opened"
    case QAbstractSocket::ConnectingState:
      return 3;
    case QAbstractSocket::ConnectedState:
      return 5;
    case QAbstractSocket::BoundState:
      return 2;
    case QAbstractSocket::ListeningState:
      return 7;
    case QAbstractSocket::ClosingState:
      return -1;  // the "Closed" that follows is reported
  }
  return 0;
}

bool StrongCipher(const QSslCipher& cipher) {
  static constexpr std::array<const char*, 8> weak = {"NULL", "anon", "ADH", "AECDH",
                                                      "EXP",  "RC4",  "DES", "MD5"};
  const QString name = cipher.name();
  for (const char* w : weak) {
    if (name.contains(QLatin1String(w), Qt::CaseInsensitive)) return false;
  }
  return !cipher.authenticationMethod().contains(QLatin1String("None"), Qt::CaseInsensitive);
}

// TLS 1.2 or later, strong suites only, and the service's certificate must verify against
// the CA (host name included). Nothing without a readable CA.
std::optional<QSslConfiguration> TlsPolicy(const std::string& caFile) {
  const QList<QSslCertificate> caCertificates =
      QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
  if (caCertificates.isEmpty()) {
    SendProtocol(ptError, "TServiceConnector.DoConnect... CA-Datei " + caFile +
                              " fehlt oder enthält kein Zertifikat!");
    return std::nullopt;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  config.setCaCertificates(caCertificates);
  QList<QSslCipher> ciphers;
  for (const QSslCipher& cipher : config.ciphers()) {
    if (StrongCipher(cipher)) ciphers.append(cipher);
  }
  config.setCiphers(ciphers);
  return config;
}

}  // namespace

// The socket and the framed reader, on the connection's thread: everything here runs there.
// What happens is handed to the GUI side by queued calls, which keep their order.
class TConnectionIo : public QObject {
 public:
  explicit TConnectionIo(TServiceConnection& owner) : owner_(&owner) {
    connectTimer_.setSingleShot(true);
    connectTimer_.callOnTimeout(this,
                                [this] { BackgroundGuarded([this] { OnConnectTimeout(); }); });
    heldBackTimer_.setSingleShot(true);
    heldBackTimer_.callOnTimeout(this, [this] { OnDataAvailable(); });
  }
  ~TConnectionIo() override {
    AbandonArriving();
    if (socket_ == nullptr) return;
    socket_->disconnect(this);
    // What was written last (a quit's last update) is handed to the kernel before the
    // socket goes.
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->flush();
    delete socket_;
  }

  void Connect(const QSslConfiguration& config, const QString& ip, quint16 port, uint64_t attempt) {
    EnsureSocket();
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
    attempt_ = attempt;
    socket_->setSslConfiguration(config);
    // Bounded, the TLS layer decrypts a whole-table push in slices instead of copying all
    // the kernel holds at each notification before it decrypts.
    socket_->setReadBufferSize(TlsReadBufferBytes);
    connectTimer_.start(owner_->connectTimeout_.load());
    socket_->connectToHost(ip, port);
  }
  // The receiver is done with the last payload it held: a held-back one goes on at once.
  void Resume() {
    if (heldBackTimer_.isActive()) {
      heldBackTimer_.stop();
      OnDataAvailable();
    }
  }
  // An attempt that hangs in the TCP connect gives way to the new one.
  void Abort() {
    connectTimer_.stop();
    if (socket_ != nullptr && socket_->state() != QAbstractSocket::UnconnectedState)
      socket_->abort();
  }
  void Disconnect() {
    if (reader_) reader_->StopReading();
    AbandonArriving();
    // Graceful: what was written before (a last update) still goes out, then the socket
    // closes.
    if (socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState)
      socket_->disconnectFromHost();
  }
  void Write(const std::string& frame) {
    if (socket_ != nullptr) socket_->write(frame.data(), static_cast<qint64>(frame.size()));
  }
  void RaiseLimit() {
    if (!reader_ || loggedIn_) return;
    loggedIn_ = true;
    reader_->SetMaxPayloadBytes(ServiceFramePayloadLimit);
    // A whole table is read into one buffer of its length: growing it step by step would
    // copy it several times over and, at the last step, hold it nearly twice.
    reader_->SetReserveAnnounced(true);
    owner_->payloadLimit_ = ServiceFramePayloadLimit;
  }

 private:
  // The call runs on the GUI thread, with the owner.
  template <class Call>
  void ToOwner(Call&& call) {
    TServiceConnection* owner = owner_;
    QMetaObject::invokeMethod(
        owner, [owner, call = std::forward<Call>(call)]() mutable { call(*owner); },
        Qt::QueuedConnection);
  }

  void EnsureSocket() {
    if (socket_ != nullptr) return;
    socket_ = new QSslSocket(this);
    connect(socket_, &QAbstractSocket::stateChanged, this, &TConnectionIo::OnStateChanged);
    connect(socket_, &QAbstractSocket::connected, this, [this] {
      // Each frame leaves when it is written: with Nagle's rule a second small frame (the
      // next row of a multi-row delete) waits for the service's delayed ACK, some 40 ms.
      socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      socket_->startClientEncryption();
      ToOwner([](TServiceConnection& o) { o.OnWSocketSessionConnected(); });
    });
    connect(socket_, &QSslSocket::encrypted, this, [this] {
      connectTimer_.stop();
      ToOwner([](TServiceConnection& o) { o.OnWSocketSslHandshakeDone(); });
    });
    connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
      ToOwner([errors](TServiceConnection& o) { o.OnWSocketSslErrors(errors); });
    });
    connect(socket_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
              ToOwner([error, text = socket_->errorString()](TServiceConnection& o) {
                o.OnWSocketError(error, text);
              });
            });
    connect(socket_, &QIODevice::readyRead, this, &TConnectionIo::OnDataAvailable);
  }

  void OnStateChanged(QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::UnconnectedState) {
      connectTimer_.stop();
      heldBackTimer_.stop();
    }
    owner_->tcpConnected_ = state == QAbstractSocket::ConnectedState;
    if (state == QAbstractSocket::ConnectedState) StartFraming();
    // The reader (and the buffer it keeps) goes with the connection, unless it is at work.
    if (state == QAbstractSocket::UnconnectedState && !reading_) ResetReader();
    ToOwner([state](TServiceConnection& o) { o.OnWSocketChangeState(state); });
  }

  // A connect (TCP and TLS) that has not come through in time is given up; the connect
  // timer tries again.
  void OnConnectTimeout() {
    if (socket_ == nullptr || socket_->state() == QAbstractSocket::UnconnectedState) return;
    ToOwner([](TServiceConnection& o) { o.OnWSocketTimeout(); });
    socket_->abort();
  }

  // Every TCP connection gets a reader of its own, with the small limit of the time before
  // the login.
  void StartFraming() {
    ResetReader();
    reader_ = std::make_unique<TSocketRW>(FramePayloadLimitBeforeLogin, owner_);
    loggedIn_ = false;
    owner_->payloadLimit_ = FramePayloadLimitBeforeLogin;
    reader_->OnReadSocketReady = [this](TSocketRW&, std::string& S) { OnPayload(S); };
    reader_->OnReadBytesStart = [this](TSocketRW&, uint32_t& size) {
      progressRelayed_ = 0;
      ToOwner([size](TServiceConnection& o) { o.OnReadBytesStart(size); });
    };
    // A read brings a TLS record (16 KiB) or so: the GUI thread hears of every MiB, not of
    // every read, or a whole-table push would wake it some 4 000 times.
    reader_->OnReadBytesRead = [this](TSocketRW&, uint32_t& position) {
      if (position - progressRelayed_ < ProgressStepBytes) return;
      progressRelayed_ = position;
      ToOwner([position](TServiceConnection& o) { o.OnReadBytesRead(position); });
    };
    reader_->OnReadBytesEnd = [this](TSocketRW&) {
      ToOwner([](TServiceConnection& o) { o.OnReadBytesEnd(); });
    };
  }

  // Before the login every message is decoded here: the reply to the login raises the
  // reader's limit before the next frame is read, since the service may push a whole table
  // right behind it. After the login the bytes go on as they came.
  void OnPayload(std::string& S) {
    const uint64_t attempt = attempt_;
    headTried_ = false;
    if (arriving_) {
      // Handed on already: the bytes go to it, in the buffer they were read into.
      std::shared_ptr<TArrivingPayload> arriving = std::move(arriving_);
      const size_t size = S.size();
      arriving->Buffer = std::move(S);
      arriving->Arrived(size);
      return;
    }
    if (loggedIn_ || S.empty()) {
      const bool held = S.size() >= TServiceConnection::LargePayloadBytes;
      if (held) ++owner_->largeHeld_;
      auto payload = std::make_shared<std::string>(std::move(S));
      ToOwner([attempt, payload, held](TServiceConnection& o) {
        o.OnPayload(attempt, *payload, held);
      });
      return;
    }
    auto message =
        std::make_shared<std::unique_ptr<TSocketMessage>>(std::make_unique<TSocketMessage>());
    // A record that does not load has been reported by its reader; nothing to hand on.
    if (!ConnectorGuard(
            "OnReadSocketReady", [&] { return (*message)->LoadFromString(S); }, false))
      return;
    if ((*message)->MessageType() == MessageTypeHandshake && (*message)->Command() == msAckLogin)
      RaiseLimit();
    ToOwner([attempt, message](TServiceConnection& o) { o.OnMessage(attempt, *message); });
  }

  void OnDataAvailable() {
    if (socket_ == nullptr) return;
    reading_ = true;
    BackgroundGuarded([this] { ReadAvailable(); });
    reading_ = false;
    if (socket_->state() == QAbstractSocket::UnconnectedState) ResetReader();
  }

  // While the receiver holds a whole table, a newer large payload is read a step at a time;
  // one handed on as it arrives is not held back by its own count, only while it is far
  // ahead of its decoder.
  bool HoldsBack() const {
    if (reader_->ExpectedBytes() < TServiceConnection::LargePayloadBytes) return false;
    if (arriving_ && arriving_->Data.Unread() > TServiceConnection::ArrivingAheadBytes) return true;
    return owner_->largeHeld_.load() > (arriving_ ? 1 : 0);
  }

  // A payload being read into its buffer, after the login: once its head has come, the
  // owner may have it handed on as it arrives; then it hears of every read.
  void FollowPayload() {
    const size_t filled = reader_->ReadBytes();
    if (arriving_) {
      arriving_->Arrived(filled);
      return;
    }
    const size_t size = reader_->ExpectedBytes();
    const std::string& buffer = reader_->ReadBuffer();
    // Only a buffer that holds the whole payload already: the bytes must never move.
    if (headTried_ || !loggedIn_ || size < TServiceConnection::LargePayloadBytes ||
        buffer.capacity() < size || filled >= size)
      return;
    const TMessageHead head = ReadMessageHead(std::string_view(buffer.data(), filled), size);
    if (!head.Known) {
      // A head longer than this is no table's: the payload comes whole.
      if (filled >= HeadBytesAtMost) headTried_ = true;
      return;
    }
    headTried_ = true;
    if (!owner_->ArrivesInPlace(head)) return;
    const size_t dataAt = static_cast<size_t>(head.Data.data() - buffer.data());
    auto arriving =
        std::make_shared<TArrivingPayload>(buffer.data(), size, dataAt, head.Data.size());
    arriving->Command = head.Command;
    arriving->Parameter1 = std::string(head.Parameter1);
    arriving->Arrived(filled);
    arriving_ = arriving;
    ++owner_->largeHeld_;
    const uint64_t attempt = attempt_;
    ToOwner([attempt, arriving](TServiceConnection& o) { o.OnArriving(attempt, arriving, true); });
  }

  // The payload handed on stops arriving: its bytes go with it, the receiver hears that no
  // more come. Before the reader that holds them goes.
  void AbandonArriving() {
    headTried_ = false;
    if (!arriving_) return;
    std::shared_ptr<TArrivingPayload> arriving = std::move(arriving_);
    if (reader_) arriving->Buffer = reader_->TakeReadBuffer();
    arriving->Broken();
  }
  void ResetReader() {
    AbandonArriving();
    reader_.reset();
  }

  void ReadAvailable() {
    while (reader_) {
      const qint64 available = socket_->bytesAvailable();
      if (available <= 0) break;
      bool intact = true;
      qint64 got = 0;
      if (const size_t missing = reader_->PayloadBytesMissing(); missing > 0) {
        // The rest of a payload goes from the TLS layer straight into the frame's own
        // buffer: a whole-table push is copied once, not first into a chunk of its own.
        size_t want = std::min(missing, static_cast<size_t>(available));
        if (HoldsBack()) {
          if (heldBackTimer_.isActive()) break;
          // One step now, the next when the timer fires or the receiver lets go.
          want = std::min<size_t>(want, owner_->heldBackStepBytes_.load());
          heldBackTimer_.start(TServiceConnection::HeldBackStepMilliseconds);
        }
        if (char* space = reader_->PayloadSpace(want)) {
          got = socket_->read(space, static_cast<qint64>(want));
          intact = reader_->PayloadRead(got > 0 ? static_cast<size_t>(got) : 0);
          // A payload still arriving (the last bytes deliver it whole, to OnPayload).
          if (intact && got > 0 && reader_ && reader_->PayloadBytesMissing() > 0) FollowPayload();
        } else {
          intact = reader_->FrameError() == TFrameError::None;
        }
      } else {
        // A length prefix and what follows it, several small frames at once.
        readChunk_.resize(static_cast<size_t>(std::min<qint64>(available, PrefixReadBytes)));
        got = socket_->read(readChunk_.data(), static_cast<qint64>(readChunk_.size()));
        if (got > 0) intact = reader_->ReadString(std::string_view(readChunk_.data(), got));
      }
      if (!intact) {
        // A broken stream cannot be re-synchronised: close it, the timer reconnects.
        socket_->abort();
        break;
      }
      if (got <= 0) break;
    }
  }

  // The head of a payload handed on as it arrives lies within this many bytes.
  static constexpr size_t HeadBytesAtMost = 64 * 1024;
  // Where the bytes outside a payload are read to (length prefixes, small frames).
  static constexpr qint64 PrefixReadBytes = 64 * 1024;
  static constexpr qint64 TlsReadBufferBytes = 1024 * 1024;
  static constexpr uint32_t ProgressStepBytes = 1024 * 1024;

  TServiceConnection* owner_;
  QSslSocket* socket_ = nullptr;  // child of this object
  std::unique_ptr<TSocketRW> reader_;
  std::string readChunk_;
  uint64_t attempt_ = 0;
  uint32_t progressRelayed_ = 0;  // the payload's position last told to the GUI thread
  bool loggedIn_ = false;
  bool reading_ = false;
  // The payload handed on while it arrives, and whether the current one's head was read.
  std::shared_ptr<TArrivingPayload> arriving_;
  bool headTried_ = false;
  QTimer connectTimer_{this};
  QTimer heldBackTimer_{this};
};

TServiceConnection::TServiceConnection(QObject* parent) : QObject(parent) {}

TServiceConnection::~TServiceConnection() { StopConnectionThread(); }

void TServiceConnection::StopConnectionThread() {
  if (Thread_ == nullptr) return;
  // The socket is deleted on its own thread; what it would still report is dropped.
  if (TConnectionIo* io = Io_.exchange(nullptr))
    QMetaObject::invokeMethod(
        io, [io] { delete io; }, Qt::BlockingQueuedConnection);
  Thread_->quit();
  Thread_->wait();
  delete Thread_;
  Thread_ = nullptr;
  tcpConnected_ = false;
}

void TServiceConnection::InitialisizeSocket() {
  ConnectorGuard("InitialisizeSocket", [this] {
    if (Thread_ != nullptr) return;
    Thread_ = new QThread();
    Thread_->setObjectName(QStringLiteral("ServiceConnection"));
    auto* io = new TConnectionIo(*this);
    io->moveToThread(Thread_);
    Io_ = io;
    // At the GUI thread's own priority: the service closes a viewer that takes nothing of a
    // whole-table push for a while, and on busy cores a thread below the others gets
    // little of them. The reader only decrypts and collects; decoding is elsewhere.
    Thread_->start();
  });
}

void TServiceConnection::SetCaFile(const std::string& fileName) {
  ConnectorGuard("SetCaFile", [&] { CaFile_ = fileName; });
}

std::string TServiceConnection::CaFile() const {
  return ConnectorGuard(
      "CaFile",
      [this] {
        return CaFile_.empty() ? platform::ProgramFolder() + "/" + DefaultCaFileName : CaFile_;
      },
      std::string());
}

bool TServiceConnection::DoConnect(const std::string& Ip, int32_t Port) {
  ConnectorGuard("DoConnect", [&] {
    if (Ip.empty()) {
      SendProtocol(ptError,
                   "TServiceConnector.DoConnect... Die IP-Adresse der Zieladresse ist leer!");
      return;
    }
    if (Port <= 0) {
      SendProtocol(ptError,
                   "TServiceConnector.DoConnect... Der Port 0 der Zieladresse ist ungültig!");
      return;
    }
    // A port beyond the 16 bits of TCP would be cut to some other port.
    if (Port > 65535) {
      SendProtocol(ptError, "TServiceConnector.DoConnect... Der Port " + std::to_string(Port) +
                                " der Zieladresse ist ungültig!");
      return;
    }
    InitialisizeSocket();
    TConnectionIo* io = Io_.load();
    if (io == nullptr) return;
    SendProtocol(ptSocket, "Connect to Service " + Ip + ":" + std::to_string(Port));
    QMetaObject::invokeMethod(
        io, [io] { io->Abort(); }, Qt::QueuedConnection);
    const std::optional<QSslConfiguration> config = TlsPolicy(CaFile());
    if (!config) return;
    TlsUp_ = false;
    const uint64_t attempt = ++attempt_;
    QMetaObject::invokeMethod(
        io,
        [io, config = *config, ip = QString::fromStdString(Ip), port = static_cast<quint16>(Port),
         attempt] { io->Connect(config, ip, port, attempt); },
        Qt::QueuedConnection);
  });
  return false;
}

bool TServiceConnection::DoDisconnect() {
  return ConnectorGuard(
      "DoDisconnect",
      [this] {
        ++attempt_;  // nothing more of this connection is handed on
        if (TConnectionIo* io = Io_.load())
          QMetaObject::invokeMethod(
              io, [io] { io->Disconnect(); }, Qt::QueuedConnection);
        return true;
      },
      false);
}

bool TServiceConnection::Connected() const { return tcpConnected_.load(); }

bool TServiceConnection::CanSend() const {
  // Nothing leaves before the service's certificate has been verified.
  return Connected() && TlsUp_;
}

int64_t TServiceConnection::WriteFrame(const std::string& frame) {
  TConnectionIo* io = Io_.load();
  if (io == nullptr) return 0;
  auto bytes = std::make_shared<std::string>(frame);
  QMetaObject::invokeMethod(
      io, [io, bytes] { io->Write(*bytes); }, Qt::QueuedConnection);
  return static_cast<int64_t>(frame.size());
}

void TServiceConnection::Close() { DoDisconnect(); }

void TServiceConnection::SetLoggedIn() {
  if (TConnectionIo* io = Io_.load())
    QMetaObject::invokeMethod(
        io, [io] { io->RaiseLimit(); }, Qt::QueuedConnection);
}

void TServiceConnection::OnWSocketChangeState(int socketState) {
  ConnectorGuard("OnWSocketChangeState", [&] {
    const auto state = static_cast<QAbstractSocket::SocketState>(socketState);
    const int ordinal = SocketStateOrdinal(state);
    if (ordinal < 0) return;
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketChangeState " + DisplaySocketState(ordinal));
    switch (state) {
      case QAbstractSocket::HostLookupState:
      case QAbstractSocket::ConnectingState:
      case QAbstractSocket::ConnectedState:
        FConnectionState = ConnectionStateConnecting;
        break;
      case QAbstractSocket::UnconnectedState:
        FConnectionState = ConnectionStateDisconnect;
        TlsUp_ = false;
        emit closed();
        break;
      default:
        break;
    }
  });
}

void TServiceConnection::OnWSocketSessionConnected() {
  ConnectorGuard("OnWSocketSessionConnected",
                 [] { SendProtocol(ptSocket, "TServiceConnector.OnWSocketSessionConnected"); });
}

void TServiceConnection::OnWSocketSslErrors(const QList<QSslError>& errors) {
  ConnectorGuard("OnWSocketSslHandshakeDone", [&] {
    // Not ignored: the handshake fails and the socket closes without a frame sent.
    const QSslError first = errors.isEmpty() ? QSslError() : errors.first();
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketSslHandshakeDone Error = " +
                               std::to_string(static_cast<int>(first.error())) + " " +
                               first.errorString().toStdString());
    FConnectionState = ConnectionStateConnectError;
    TlsUp_ = false;
  });
}

void TServiceConnection::OnWSocketSslHandshakeDone() {
  ConnectorGuard("OnWSocketSslHandshakeDone", [this] {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketSslHandshakeDone");
    TlsUp_ = true;
    FConnectionState = ConnectionStateConnected;
    emit tlsReady();
  });
}

void TServiceConnection::OnWSocketError(int socketError, const QString& text) {
  ConnectorGuard("OnWSocketError", [&] {
    if (IsProxyError(socketError)) {
      SendProtocol(ptSocket, "TServiceConnector.OnWSocketSocksError " +
                                 std::to_string(socketError) + " " + text.toStdString());
    } else if (socketError == QAbstractSocket::SocketTimeoutError) {
      SendProtocol(ptSocket, "TServiceConnector.OnWSocketTimeout");
    } else {
      SendProtocol(ptSocket, "TServiceConnector.OnWSocketError " + std::to_string(socketError));
    }
    FConnectionState = ConnectionStateConnectError;
    emit this->socketError(socketError, text);
  });
}

void TServiceConnection::OnWSocketTimeout() {
  ConnectorGuard("OnWSocketTimeout", [this] {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketTimeout");
    FConnectionState = ConnectionStateConnectError;
  });
}

void TServiceConnection::OnPayload(uint64_t attempt, std::string& payload, bool held) {
  if (attempt == attempt_) {
    emit payloadReceived(payload, held);
  } else if (held) {
    LargePayloadDone();
  }
}

void TServiceConnection::OnArriving(uint64_t attempt,
                                    const std::shared_ptr<TArrivingPayload>& payload, bool held) {
  if (attempt == attempt_) {
    emit payloadArriving(payload, held);
  } else if (held) {
    LargePayloadDone();
  }
}

void TServiceConnection::LargePayloadDone() {
  int held = largeHeld_.load();
  while (held > 0 && !largeHeld_.compare_exchange_weak(held, held - 1)) {
  }
  if (held != 1) return;
  if (TConnectionIo* io = Io_.load())
    QMetaObject::invokeMethod(
        io, [io] { io->Resume(); }, Qt::QueuedConnection);
}

void TServiceConnection::OnMessage(uint64_t attempt, std::unique_ptr<TSocketMessage>& message) {
  if (attempt == attempt_ && message) emit messageReceived(message);
}

void TServiceConnection::OnReadBytesStart(uint32_t size) {
  if (GlobalEventHub) GlobalEventHub->ReadBytesStart(ProgressSender_, size);
}

void TServiceConnection::OnReadBytesRead(uint32_t position) {
  if (GlobalEventHub) GlobalEventHub->ReadBytesRead(ProgressSender_, position);
}

void TServiceConnection::OnReadBytesEnd() {
  if (GlobalEventHub) GlobalEventHub->ReadBytesEnd(&ProgressSender_);
}
