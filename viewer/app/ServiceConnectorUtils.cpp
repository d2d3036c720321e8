#include "ServiceConnectorUtils.h"

#include <QTimer>

#include "ConnectionTarget.h"
#include "ConnectionsTblUtils.h"
#include "ConnectorGuard.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "SocketsTblUtils.h"
#include "TransactionsTblUtils.h"

TServiceConnector* GlobalServiceConnector = nullptr;

using TSender = TServiceSession::TSender;

TServiceConnector::TServiceConnector(QObject* parent) : TServiceConnection(parent) {
  connect(this, &TServiceConnection::tlsReady, this, &TServiceConnector::SendHello);
  connect(this, &TServiceConnection::payloadReceived, this,
          [this](const std::string& payload) { HandlePayload(payload); });
  connect(this, &TServiceConnection::closed, this, [this] { Session_.TransportClosed(); });
  connect(this, &TServiceConnection::socketError, this, &TServiceConnector::OnSocketError);
  Session_.OnMessageHandled = [this](TSocketMessage& message) {
    if (OnDatasAvailable) OnDatasAvailable(*this, message);
  };
}

TServiceConnector::~TServiceConnector() {
  // The connection's last signals must not reach the session once it is gone.
  disconnect(this);
}

void TServiceConnector::StartConnectTimer() {
  ConnectorGuard("StartConnectTimer", [this] {
    if (ConnectTimer_ == nullptr) {
      ConnectTimer_ = new QTimer(this);
      ConnectTimer_->setSingleShot(true);
      connect(ConnectTimer_, &QTimer::timeout, this, &TServiceConnector::TimerConnectToService);
    }
    ConnectTimer_->start(ConnectTimerFirstInterval);
  });
}

void TServiceConnector::StopConnectTimer() {
  if (ConnectTimer_) ConnectTimer_->stop();
}

void TServiceConnector::TimerConnectToService() {
  ConnectorGuard("TimerConnectToService", [this] {
    if (!Connected()) {
      TConnectionTarget target = ViewerConnectionTarget();
      // Before the start-up has set a target, the options' values are all there is.
      if (target.ServiceIP.empty() && GlobalOptions != nullptr)
        target = {GlobalOptions->ServiceIP(), GlobalOptions->ServicePort()};
      DoConnect(target.ServiceIP, EffectiveServicePort(target.ServicePort));
    }
  });
  // Re-armed after every tick, also after an error.
  if (ConnectTimer_) ConnectTimer_->start(ConnectTimerInterval);
}

std::unique_ptr<TSocketMessage> TServiceConnector::CreateSocketMessage(
    TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1,
    const std::string& Parameter2, const std::string& Parameter3, const std::string& Parameter4,
    std::string Data, TUpdateAction UpdateAction) const {
  return Session_.CreateSocketMessage(MessageType, Command, Parameter1, Parameter2, Parameter3,
                                      Parameter4, std::move(Data), UpdateAction);
}

TUpdateAction TServiceConnector::ChangeOrDelete(bool Delete) {
  return Delete ? UpdateActionDelete : UpdateActionChange;
}

bool TServiceConnector::DoSendString(std::unique_ptr<TSocketMessage> SocketMessage) {
  return Session_.DoSendString(std::move(SocketMessage));
}

void TServiceConnector::SendHello() { Session_.SendHello(); }

void TServiceConnector::OnSocketError(int errorCode, const QString& text) {
  if (!OnClientSocketErrorEvent) return;
  ConnectorGuard("OnWSocketError",
                 [&] { OnClientSocketErrorEvent(*this, errorCode, text.toStdString()); });
}

void TServiceConnector::OnReadSocketReady(TSocketRW&, std::string& S) { HandlePayload(S); }

void TServiceConnector::HandlePayload(std::string_view S) { Session_.HandlePayload(S); }

// ---- Senders: one row each of the session's sender table ----

void TServiceConnector::SendOptions() { Session_.Send(TSender::SendOptions); }
void TServiceConnector::RestartService() { Session_.Send(TSender::RestartService); }
void TServiceConnector::UpdateKontakt(void*, TKontakt* Kontakt, bool Delete) {
  Session_.Send(TSender::UpdateKontakt, Kontakt, ChangeOrDelete(Delete));
}
void TServiceConnector::UpdateTransaction(void*, TTransaction* Transaction, bool Delete) {
  Session_.Send(TSender::UpdateTransaction, Transaction, ChangeOrDelete(Delete));
}
void TServiceConnector::UpdateConnection(void*, TConnection* Connection, bool Delete) {
  Session_.Send(TSender::UpdateConnection, Connection, ChangeOrDelete(Delete));
}
void TServiceConnector::ConnectionDisconnect(void*, TConnection* Connection) {
  Session_.Send(TSender::ConnectionDisconnect, Connection);
}
void TServiceConnector::UpdateSocket(void*, TSocket* Socket, bool Delete) {
  Session_.Send(TSender::UpdateSocket, Socket, ChangeOrDelete(Delete));
}
void TServiceConnector::SocketDisconnect(void*, TSocket* Socket) {
  Session_.Send(TSender::SocketDisconnect, Socket);
}
void TServiceConnector::SendOptionsToService(void*) {
  Session_.Send(TSender::SendOptionsToService);
}
void TServiceConnector::TakeOptions() { Session_.Send(TSender::TakeOptions); }
void TServiceConnector::GetOptions() { Session_.Send(TSender::GetOptions); }
void TServiceConnector::GetServiceValues() { Session_.Send(TSender::GetServiceValues); }
void TServiceConnector::GetClientList() { Session_.Send(TSender::GetClientList); }
void TServiceConnector::GetTagesProtokoll() { Session_.Send(TSender::GetTagesProtokoll); }
