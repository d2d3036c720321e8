#include "ServiceConnection.h"

#include <QList>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <algorithm>
#include <array>
#include <string_view>

#include "ConnectorGuard.h"
#include "Folders.h"
#include "ICSUtils.h"
#include "MyEventHandlerUtils.h"
#include "ProtocolUtils.h"

namespace {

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

}  // namespace

TServiceConnection::TServiceConnection(QObject* parent) : QObject(parent) {}

TServiceConnection::~TServiceConnection() {
  // The socket's last signals must not reach a half-destroyed connection.
  if (WSocket_) WSocket_->disconnect(this);
}

void TServiceConnection::InitialisizeSocket() {
  ConnectorGuard("InitialisizeSocket", [this] {
    if (WSocket_ != nullptr) return;
    WSocket_ = new QSslSocket(this);
    connect(WSocket_, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) { OnWSocketChangeState(state); });
    connect(WSocket_, &QAbstractSocket::connected, this,
            &TServiceConnection::OnWSocketSessionConnected);
    connect(WSocket_, &QSslSocket::encrypted, this, &TServiceConnection::OnWSocketSslHandshakeDone);
    connect(WSocket_, &QSslSocket::sslErrors, this, &TServiceConnection::OnWSocketSslErrors);
    connect(WSocket_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { OnWSocketError(error); });
    connect(WSocket_, &QIODevice::readyRead, this, &TServiceConnection::OnDataAvailable);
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

// TLS 1.2 or later, strong suites only, and the service's certificate must verify against
// the configured CA (host name included). Without a readable CA nothing is attempted.
bool TServiceConnection::PrepareTls() {
  const std::string caFile = CaFile();
  const QList<QSslCertificate> caCertificates =
      QSslCertificate::fromPath(QString::fromStdString(caFile), QSsl::Pem);
  if (caCertificates.isEmpty()) {
    SendProtocol(ptError, "TServiceConnector.DoConnect... CA-Datei " + caFile +
                              " fehlt oder enthält kein Zertifikat!");
    return false;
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
  WSocket_->setSslConfiguration(config);
  // Without a bound the socket takes all the kernel holds at each notification and the TLS
  // layer copies all of it again before decrypting: a whole-table push then costs the GUI
  // thread one long stretch. Bounded, it comes in slices between which the window is served.
  WSocket_->setReadBufferSize(TlsReadBufferBytes);
  return true;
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
    if (WSocket_ == nullptr) return;
    SendProtocol(ptSocket, "Connect to Service " + Ip + ":" + std::to_string(Port));
    // An attempt that hangs in the TCP connect gives way to the new one.
    if (WSocket_->state() != QAbstractSocket::UnconnectedState) WSocket_->abort();
    if (!PrepareTls()) return;
    TlsUp_ = false;
    WSocket_->connectToHost(QString::fromStdString(Ip), static_cast<quint16>(Port));
  });
  return false;
}

bool TServiceConnection::DoDisconnect() {
  return ConnectorGuard(
      "DoDisconnect",
      [this] {
        if (SocketRW_) SocketRW_->StopReading();
        if (!Connected()) return true;
        // Graceful: what was written before (a last update) still goes out, then the socket
        // closes.
        WSocket_->disconnectFromHost();
        return true;
      },
      false);
}

bool TServiceConnection::Connected() const {
  return WSocket_ != nullptr && WSocket_->state() == QAbstractSocket::ConnectedState;
}

bool TServiceConnection::CanSend() const {
  // Nothing leaves before the service's certificate has been verified.
  return Connected() && TlsUp_ && WSocket_->isEncrypted();
}

int64_t TServiceConnection::WriteFrame(const std::string& frame) {
  if (WSocket_ == nullptr) return 0;
  return WSocket_->write(frame.data(), static_cast<qint64>(frame.size()));
}

void TServiceConnection::Close() { DoDisconnect(); }

void TServiceConnection::SetLoggedIn() {
  if (SocketRW_) SocketRW_->SetMaxPayloadBytes(ServiceFramePayloadLimit);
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
        FConnectionState = ConnectionStateConnecting;
        break;
      case QAbstractSocket::ConnectedState:
        FConnectionState = ConnectionStateConnecting;
        StartFraming();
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

// Every TCP connection gets a reader of its own, with the small limit of the time before
// the login.
void TServiceConnection::StartFraming() {
  SocketRW_ = std::make_unique<TSocketRW>(FramePayloadLimitBeforeLogin, this);
  SocketRW_->OnReadSocketReady = [this](TSocketRW&, std::string& S) { emit payloadReceived(S); };
  SocketRW_->OnReadBytesStart = [](TSocketRW& rw, uint32_t& size) {
    if (GlobalEventHub) GlobalEventHub->ReadBytesStart(rw, size);
  };
  SocketRW_->OnReadBytesRead = [](TSocketRW& rw, uint32_t& position) {
    if (GlobalEventHub) GlobalEventHub->ReadBytesRead(rw, position);
  };
  SocketRW_->OnReadBytesEnd = [](TSocketRW& rw) {
    if (GlobalEventHub) GlobalEventHub->ReadBytesEnd(&rw);
  };
}

void TServiceConnection::OnWSocketSessionConnected() {
  ConnectorGuard("OnWSocketSessionConnected", [this] {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketSessionConnected");
    WSocket_->startClientEncryption();
  });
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

void TServiceConnection::OnWSocketError(int socketError) {
  ConnectorGuard("OnWSocketError", [&] {
    SendProtocol(ptSocket, "TServiceConnector.OnWSocketError " + std::to_string(socketError));
    FConnectionState = ConnectionStateConnectError;
    emit this->socketError(socketError, WSocket_ ? WSocket_->errorString() : QString());
  });
}

void TServiceConnection::OnDataAvailable() {
  ConnectorGuard("OnDataAvailable", [this] {
    while (WSocket_ && SocketRW_) {
      const qint64 available = WSocket_->bytesAvailable();
      if (available <= 0) break;
      bool intact = true;
      qint64 got = 0;
      if (const size_t missing = SocketRW_->PayloadBytesMissing(); missing > 0) {
        // The rest of a payload goes from the TLS layer straight into the frame's own
        // buffer: a whole-table push is copied once, not first into a chunk of its own.
        const size_t want = std::min(missing, static_cast<size_t>(available));
        if (char* space = SocketRW_->PayloadSpace(want)) {
          got = WSocket_->read(space, static_cast<qint64>(want));
          intact = SocketRW_->PayloadRead(got > 0 ? static_cast<size_t>(got) : 0);
        } else {
          intact = SocketRW_->FrameError() == TFrameError::None;
        }
      } else {
        // A length prefix and what follows it, several small frames at once.
        ReadChunk_.resize(static_cast<size_t>(std::min<qint64>(available, PrefixReadBytes)));
        got = WSocket_->read(ReadChunk_.data(), static_cast<qint64>(ReadChunk_.size()));
        if (got > 0) intact = SocketRW_->ReadString(std::string_view(ReadChunk_.data(), got));
      }
      if (!intact) {
        // A broken stream cannot be re-synchronised: close it, the timer reconnects.
        if (WSocket_) WSocket_->abort();
        break;
      }
      if (got <= 0) break;
    }
  });
}
