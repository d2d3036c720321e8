#pragma once
// The viewer's side of the connection to the service, composed of three parts: the TLS
// connection it is built on (socket and framing on a thread of their own, TLS policy:
// InitialisizeSocket, SetCaFile, DoConnect, DoDisconnect, Connected, ConnectionState), the session
// (handshake, reply dispatch, the command senders) and the table mirror (the viewer's copies of the
// service's tables and options). The main window alone talks to it; views reach it only through the
// event hub.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "MessagesUtils.h"
#include "SameDefines.h"
#include "ServiceConnection.h"
#include "ServiceSession.h"
#include "ServiceTableMirror.h"
#include "SocketMessagesUtils.h"

class QTimer;
class TPayloadDecoder;
class TSocketRW;
class TKontakt;
class TTransaction;
class TConnection;
class TSocket;

class TServiceConnector : public TServiceConnection {
  Q_OBJECT
 public:
  using TOnClientSocketErrorEvent =
      std::function<void(TServiceConnector& Sender, int32_t ErrorCode, const std::string& Text)>;
  using TOnClientSocketStatus = std::function<void(
      TServiceConnector& Sender, TConnectionState ConnectionState, const std::string& aText)>;
  using TOnDatasAvailable =
      std::function<void(TServiceConnector& Sender, TSocketMessage& SocketMessage)>;

  static constexpr int ConnectTimerFirstInterval = 2000;
  static constexpr int ConnectTimerInterval = 10000;

  explicit TServiceConnector(QObject* parent = nullptr);
  ~TServiceConnector() override;

  // The connect timer: the first try 2 s after the start, then every 10 s while not
  // connected, with the viewer's connection target (ConnectionTarget.h), never the service
  // address of the options the service sent.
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
  // The same without a reader: handled at once.
  void HandlePayload(std::string_view S);
  // A payload as the connection delivers it. One of at least OffThreadBytes (a whole
  // table) is decoded on the connector's worker thread, a whole transactions table there
  // also compared with the one held; the payloads behind it wait, so that every reply is
  // handled in the order it came. A whole transactions table pushed while a newer whole
  // one already waits right behind it (nothing of that table between them) is not decoded.
  // held: the connection counts the payload as held until it is handled or skipped (its
  // bytes freed), and is told then.
  void TakePayload(std::string payload, bool held = false);
  static constexpr size_t OffThreadBytes = TServiceConnection::LargePayloadBytes;
  // A message the connection decoded already (before the login), in its turn.
  void TakeMessage(std::unique_ptr<TSocketMessage> message);
  // A whole transactions table handed on as it arrives: decoded as its bytes come.
  void TakeArriving(const std::shared_ptr<TArrivingPayload>& payload, bool held = true);
  // True while no payload waits for the worker (for tests and the benchmark).
  bool Idle() const;
  // While held, the worker takes no payload: for tests of what waits together.
  void HoldDecoding(bool hold);
  // Runs on the worker before each whole transactions table is read: for tests of a table
  // that does not fit into memory.
  void SetBeforeTableDecode(std::function<void()> hook) {
    Mirror_.Differ().BeforeDecode = std::move(hook);
  }

  THandshakeState HandshakeState() const { return FHandshakeState; }
  // The service has answered the handshake; drives the status bullet.
  bool RealConnected() const { return Session_.RealConnected(); }
  int32_t SocketMessageCounter() const { return Session_.SocketMessageCounter(); }

  TOnClientSocketErrorEvent OnClientSocketErrorEvent;
  TOnClientSocketStatus OnClientSocketStatus;  // never raised
  TOnDatasAvailable OnDatasAvailable;

  // Messages go out through another transport than the socket (replies without a network).
  void SetTransport(TServiceTransport& transport) { Session_.SetTransport(transport); }

 protected:
  bool ArrivesInPlace(const TMessageHead& head) const override;

 private:
  void OnSocketError(int errorCode, const QString& text);
  // Handles the payloads that wait, in order, up to the next one the worker still decodes.
  void HandleWaiting();

  THandshakeState FHandshakeState = HandshakeStateNone;
  TServiceTableMirror Mirror_{this};
  TServiceSession Session_{*this, Mirror_, this};
  QTimer* ConnectTimer_ = nullptr;  // child of this object
  std::unique_ptr<TPayloadDecoder> Decoder_;
  bool HandlingWaiting_ = false;
};

extern TServiceConnector* GlobalServiceConnector;
