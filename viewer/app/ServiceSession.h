#pragma once
// The viewer's half of the service protocol over one transport: it numbers and frames the
// outgoing messages, leads the handshake and login, dispatches every reply (the tables'
// share to the table mirror) and sends the commands of the sender table.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "SameDefines.h"
#include "SocketMessagesUtils.h"

class TIDCollectionItem;
class TServiceTableMirror;
class TServiceTransport;

class TServiceSession {
 public:
  // The command senders, one row each of the sender table.
  enum class TSender {
    RestartService,
    UpdateKontakt,
    UpdateTransaction,
    UpdateConnection,
    ConnectionDisconnect,
    UpdateSocket,
    SocketDisconnect,
    SendOptionsToService,
    TakeOptions,
    SendOptions,
    GetOptions,
    GetServiceValues,
    GetClientList,
    GetTagesProtokoll,
    Count
  };

  // Sender is what the hub events name as their sender (the connector).
  TServiceSession(TServiceTransport& transport, TServiceTableMirror& mirror, void* Sender);

  void SetTransport(TServiceTransport& transport) { transport_ = &transport; }

  // A new message owned by the caller; nullptr when it could not be built.
  std::unique_ptr<TSocketMessage> CreateSocketMessage(
      TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1 = {},
      const std::string& Parameter2 = {}, const std::string& Parameter3 = {},
      const std::string& Parameter4 = {}, std::string Data = {},
      TUpdateAction UpdateAction = UpdateActionEmpty) const;
  // Numbers, frames and sends one message (consumed in every case); true when the
  // transport accepted bytes.
  bool DoSendString(std::unique_ptr<TSocketMessage> SocketMessage);
  void SendHello();
  // The one send function of the sender table. Row: the row the command names (the
  // senders of a row send nothing without one).
  bool Send(TSender sender, TIDCollectionItem* Row = nullptr,
            TUpdateAction UpdateAction = UpdateActionEmpty);

  // The reply dispatcher: one complete payload.
  void HandlePayload(std::string_view S);
  // The same for a payload decoded already.
  void HandleMessage(TSocketMessage& message);
  // The transport has closed: the service no longer answers.
  void TransportClosed();

  bool RealConnected() const { return RealConnected_; }
  int32_t SocketMessageCounter() const { return SocketMessageCounter_; }

  // After every message that loaded, whatever its handling did.
  std::function<void(TSocketMessage& SocketMessage)> OnMessageHandled;

 private:
  void Dispatch(TSocketMessage& message);
  void HandleHandshake(TSocketMessage& message);
  void HandleCommand(TSocketMessage& message);
  void HandleBadPassword();
  void SendMyProperties();
  void RequestTable(const std::string& name);
  void AnnounceServiceState();

  TServiceTransport* transport_;
  TServiceTableMirror& mirror_;
  void* sender_;
  int32_t SocketMessageCounter_ = 0;
  bool RealConnected_ = false;
  // The stored hash the service last refused: the retries every 10 s stay quiet until the
  // hash changes or a login succeeds.
  std::string RefusedPasswordHash_;
  bool PasswordRefused_ = false;
};
