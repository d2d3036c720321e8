#pragma once
// The viewer's side of the connection to the service: one TLS client socket (QSslSocket on
// the main thread), the framing of outgoing messages, the client half of the handshake and
// login, the reply dispatcher that keeps the viewer's copies of the service's tables and
// options current, and the command senders through which the main window passes the views'
// requests to the service.

#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "MessagesUtils.h"
#include "SameDefines.h"
#include "SocketMessagesUtils.h"

class QSslError;
class QSslSocket;
class QTimer;
class TSocketRW;
class TKontakt;
class TTransaction;
class TConnection;
class TSocket;

class TServiceConnector : public QObject {
  Q_OBJECT
 public:
  using TOnClientSocketErrorEvent =
      std::function<void(TServiceConnector& Sender, int32_t ErrorCode, const std::string& Text)>;
  using TOnClientSocketStatus = std::function<void(
      TServiceConnector& Sender, TConnectionState ConnectionState, const std::string& aText)>;
  using TOnDatasAvailable =
      std::function<void(TServiceConnector& Sender, TSocketMessage& SocketMessage)>;
  // Takes one whole frame instead of the socket; returns the bytes accepted.
  using TFrameWriter = std::function<int64_t(const std::string& frame)>;

  // Where the CA file is looked for unless SetCaFile names another.
  static constexpr const char* DefaultCaFileName = "cacert.pem";
  static constexpr int ConnectTimerFirstInterval = 2000;
  static constexpr int ConnectTimerInterval = 10000;

  explicit TServiceConnector(QObject* parent = nullptr);
  ~TServiceConnector() override;

  // Builds the socket and its TLS settings once; a second call changes nothing.
  void InitialisizeSocket();
  // The CA certificates the service's certificate must verify against (PEM). Empty: the
  // program folder's "cacert.pem". Read at every connect.
  void SetCaFile(const std::string& fileName);
  std::string CaFile() const;

  // Starts the asynchronous connect (TCP, then TLS, then the handshake). Always false.
  bool DoConnect(const std::string& Ip, int32_t Port);
  bool DoDisconnect();
  // TCP level, before or after TLS and login.
  bool Connected() const;

  // The connect timer: the first try 2 s after the start, then every 10 s while not
  // connected, with the options' ServiceIP and effective ServicePort.
  void StartConnectTimer();
  void StopConnectTimer();
  void TimerConnectToService();

  std::unique_ptr<TSocketMessage> CreateSocketMessage(
      TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1 = {},
      const std::string& Parameter2 = {}, const std::string& Parameter3 = {},
      const std::string& Parameter4 = {}, std::string Data = {},
      TUpdateAction UpdateAction = UpdateActionEmpty) const;
  static TUpdateAction ChangeOrDelete(bool Delete);
  // Numbers, frames and sends one message (the message is consumed in every case); true
  // when the socket accepted bytes.
  bool DoSendString(std::unique_ptr<TSocketMessage> SocketMessage);
  void SendHello();

  // Command senders.
  void SendOptions();
  void RestartService();
  void UpdateKontakt(void* Sender, TKontakt* Kontakt, bool Delete);
  void UpdateTransaction(void* Sender, TTransaction* Transaction, bool Delete);
  void UpdateConnection(void* Sender, TConnection* Connection, bool Delete);
  void ConnectionDisconnect(void* Sender, TConnection* Connection);
  void UpdateSocket(void* Sender, TSocket* Socket, bool Delete);
  void SocketDisconnect(void* Sender, TSocket* Socket);
  void SendOptionsToService(void* Sender);
  void TakeOptions();
  void GetOptions();
  void GetServiceValues();
  void GetClientList();
  void GetTagesProtokoll();

  // The reply dispatcher: one complete payload from the framed reader.
  void OnReadSocketReady(TSocketRW& Sender, std::string& S);
  // The same without a reader (the dispatcher's body).
  void HandlePayload(std::string_view S);

  TConnectionState ConnectionState() const { return FConnectionState; }
  THandshakeState HandshakeState() const { return FHandshakeState; }
  // The service has answered the handshake; drives the status bullet.
  bool RealConnected() const { return RealConnected_; }
  int32_t SocketMessageCounter() const { return SocketMessageCounter_; }
  TSocketRW* SocketRW() const { return SocketRW_.get(); }

  TOnClientSocketErrorEvent OnClientSocketErrorEvent;
  TOnClientSocketStatus OnClientSocketStatus;  // never raised
  TOnDatasAvailable OnDatasAvailable;

  // Frames go to the writer instead of the socket, and sending counts as connected
  // (reply handling without a network).
  void SetFrameWriter(TFrameWriter writer) { FrameWriter_ = std::move(writer); }

 private:
  void OnWSocketChangeState(int socketState);
  void OnWSocketSessionConnected();
  void OnWSocketSslHandshakeDone();
  void OnWSocketSslErrors(const QList<QSslError>& errors);
  void OnWSocketError(int socketError);
  void OnDataAvailable();

  void HandleHandshake(TSocketMessage& message);
  void HandleCommand(TSocketMessage& message);
  void HandleTakeTableData(TSocketMessage& message);
  void HandleBadPassword();
  void RequestTable(const std::string& name);
  bool SendCommand(TMessageCommand command, const std::string& parameter1 = {},
                   std::string data = {}, TUpdateAction action = UpdateActionEmpty);
  bool PrepareTls();
  bool CanSend() const;

  TConnectionState FConnectionState = ConnectionStateNone;
  THandshakeState FHandshakeState = HandshakeStateNone;
  QSslSocket* WSocket_ = nullptr;   // child of this object
  QTimer* ConnectTimer_ = nullptr;  // child of this object
  std::unique_ptr<TSocketRW> SocketRW_;
  int32_t SocketMessageCounter_ = 0;
  bool RealConnected_ = false;
  bool TlsUp_ = false;
  std::string CaFile_;
  std::string ConnectedIp_;
  // The stored hash the service last refused: the retries every 10 s stay quiet until the
  // hash changes or a login succeeds.
  std::string RefusedPasswordHash_;
  bool PasswordRefused_ = false;
  TFrameWriter FrameWriter_;
};

extern TServiceConnector* GlobalServiceConnector;
