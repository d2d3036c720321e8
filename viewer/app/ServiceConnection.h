#pragma once
// The TLS client connection to the service: one QSslSocket on the main thread, the TLS
// policy (TLS 1.2 or later, strong suites, the service's certificate verified against the
// configured CA) and the framed reader of each TCP connection. Complete payloads, the end of
// the TLS handshake and the close leave as signals; what they mean is the session's.

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "MessagesUtils.h"
#include "ServiceTransport.h"

class QSslError;
class QSslSocket;
class TSocketRW;

class TServiceConnection : public QObject, public TServiceTransport {
  Q_OBJECT
 public:
  // Where the CA file is looked for unless SetCaFile names another.
  static constexpr const char* DefaultCaFileName = "cacert.pem";

  explicit TServiceConnection(QObject* parent = nullptr);
  ~TServiceConnection() override;

  // Builds the socket once; a second call changes nothing.
  void InitialisizeSocket();
  // The CA certificates the service's certificate must verify against (PEM). Empty: the
  // program folder's "cacert.pem". Read at every connect.
  void SetCaFile(const std::string& fileName);
  std::string CaFile() const;

  // Starts the asynchronous connect (TCP, then TLS). Always false.
  bool DoConnect(const std::string& Ip, int32_t Port);
  bool DoDisconnect();
  // TCP level, before or after TLS and login.
  bool Connected() const;

  TConnectionState ConnectionState() const { return FConnectionState; }
  TSocketRW* SocketRW() const { return SocketRW_.get(); }

  bool CanSend() const override;
  int64_t WriteFrame(const std::string& frame) override;
  void Close() override;
  void SetLoggedIn() override;

 signals:
  void tlsReady();
  // The receiver may take the bytes (move them away); the reader needs them no more.
  void payloadReceived(std::string& payload);
  void closed();
  void socketError(int errorCode, const QString& text);

 private:
  void OnWSocketChangeState(int socketState);
  void OnWSocketSessionConnected();
  void OnWSocketSslHandshakeDone();
  void OnWSocketSslErrors(const QList<QSslError>& errors);
  void OnWSocketError(int socketError);
  void OnDataAvailable();
  void StartFraming();
  bool PrepareTls();

  TConnectionState FConnectionState = ConnectionStateNone;
  QSslSocket* WSocket_ = nullptr;  // child of this object
  std::unique_ptr<TSocketRW> SocketRW_;
  // Where the bytes outside a payload are read to (length prefixes, small frames).
  static constexpr qint64 PrefixReadBytes = 64 * 1024;
  static constexpr qint64 TlsReadBufferBytes = 1024 * 1024;
  std::string ReadChunk_;
  bool TlsUp_ = false;
  std::string CaFile_;
};
