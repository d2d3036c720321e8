/*
 * Carries both directions of the conversation with the service. Outgoing traffic is built by
 * CreateSocketMessage and leaves through DoSendString, whether it comes from a table-driven
 * command, a handshake step or a table request. Incoming payloads enter at HandlePayload and are
 * routed by message type, then by command. The login advances only on replies: hello, properties,
 * login, ok. The last step requests the first table, and each table that arrives names the next
 * one to request. RealConnected_ follows the handshake and is cleared when the transport closes.
 */
#include "ServiceSession.h"

#include <array>
#include <utility>

#include "ConnectionsTblUtils.h"
#include "ConnectorGuard.h"
#include "DateTimeCore.h"
#include "FormatUtils.h"
#include "ICSUtils.h"
#include "LoggerUtils.h"
#include "MachineUtils.h"
#include "MessagesUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceTableMirror.h"
#include "ServiceTransport.h"
#include "StreamClasses.h"
#include "WMisc.h"
#include "WindowsUtils.h"

namespace {

using TSender = TServiceSession::TSender;

constexpr const char* NotConnectedText =
    "TServiceConnector.DoSendString... Verbindung zum Server ist getrennt, Daten können nicht "
    "gesendet werden!";

// What a sender puts into Parameter1 and Data.
enum class TPayload {
  None,
  Options,             // Data: the options written whole
  Row,                 // Parameter1: the row's ID; Data: the row's record
  ConnectionIdentity,  // the same, but Parameter1 is the connection's IdentityID
};

struct TSenderRow {
  TSender Sender;
  // "TServiceConnector." + Name is the trace line before sending and the place an error
  // is reported under.
  const char* Name;
  TMessageCommand Command;
  TPayload Payload;
  // Governs only the trace line written by Send; DoSendString logs the command name either way.
  bool Traced;
};

// Send uses the enum value as the index here, so the rows must stand in enum order. TakeOptions
// and SendOptions share msTakeOptions and differ only in tracing.
constexpr std::array<TSenderRow, static_cast<size_t>(TSender::Count)> SenderTable = {{
    {TSender::RestartService, "RestartService", msRestartService, TPayload::None, true},
    {TSender::UpdateKontakt, "UpdateKontakt", msUpdateKontakt, TPayload::Row, true},
    {TSender::UpdateTransaction, "UpdateTransaction", msUpdateTransaction, TPayload::Row, true},
    {TSender::UpdateConnection, "UpdateConnection", msUpdateConnection, TPayload::Row, true},
    {TSender::ConnectionDisconnect, "ConnectionDisconnect", msConnectionDisconnect,
     TPayload::ConnectionIdentity, true},
    {TSender::UpdateSocket, "UpdateSocket", msUpdateSocket, TPayload::Row, true},
    {TSender::SocketDisconnect, "SocketDisconnect", msSocketDisconnect, TPayload::Row, true},
    {TSender::SendOptionsToService, "SendOptionsToService", msUpdateOptions, TPayload::Options,
     true},
    {TSender::TakeOptions, "TakeOptions", msTakeOptions, TPayload::Options, true},
    {TSender::SendOptions, "SendOptions", msTakeOptions, TPayload::Options, false},
    {TSender::GetOptions, "GetOptions", msGetOptions, TPayload::None, true},
    {TSender::GetServiceValues, "GetServiceValues", msGetServiceValues, TPayload::None, true},
    {TSender::GetClientList, "GetClientList", msGetClientList, TPayload::None, true},
    {TSender::GetTagesProtokoll, "GetTagesProtokoll", msGetTagesProtokoll, TPayload::None, true},
}};

// Catches swapped rows and also a forgotten one: a missing row leaves a zero-filled entry at the
// end, whose Sender reads as RestartService (0) where index 13 expects GetTagesProtokoll, so the
// build stops.
constexpr bool SenderTableInEnumOrder() {
  for (size_t i = 0; i < SenderTable.size(); ++i) {
    if (SenderTable[i].Sender != static_cast<TSender>(i)) return false;
  }
  return true;
}
static_assert(SenderTableInEnumOrder());

std::string OptionIdentityID() {
  return GlobalOptions ? GlobalOptions->IdentityID() : std::string();
}

std::string OptionsRecord() {
  return GlobalOptions ? GlobalOptions->SaveToString() : std::string();
}

}  // namespace

// The session owns neither object, so both must outlive their use here. The transport is held as a
// pointer because SetTransport can exchange it; the mirror stays the same for the session's life.
TServiceSession::TServiceSession(TServiceTransport& transport, TServiceTableMirror& mirror,
                                 void* Sender)
    : transport_(&transport), mirror_(mirror), sender_(Sender) {}

std::unique_ptr<TSocketMessage> TServiceSession::CreateSocketMessage(
    TMessageType MessageType, TMessageCommand Command, const std::string& Parameter1,
    const std::string& Parameter2, const std::string& Parameter3, const std::string& Parameter4,
    std::string Data, TUpdateAction UpdateAction) const {
  // The last argument is the result for a failed build. Callers hand that nullptr straight to
  // DoSendString, which turns it into false, so they need no check of their own.
  return ConnectorGuard(
      "CreateSocketMessage",
      [&] {
        auto message = NewSocketMessage(MessageType, Command, Parameter1, Parameter2, Parameter3,
                                        Parameter4, std::move(Data));
        message->SetUpdateAction(UpdateAction);
        message->SetDateTime(Now());
        message->SetComputerName(GetComputerNameCached(true));
        message->SetWindowsUser(GetWindowsUserName());
        if (GlobalWindowsManager)
          GlobalWindowsManager->GetWindowsVersion(message->WindowsVersion());
        message->SetComputerDateTime(DateTimeToStr(Now()));
        if (GlobalOptions) message->SetArbeitsplatzName(GlobalOptions->ServerName());
        message->SetIdentityID(OptionIdentityID());
        // Both identity fields start with the viewer's own ID. DoSendString writes IdentityID
        // again when sending but leaves this one as it was built.
        message->SetFromIdentityID(OptionIdentityID());
        message->SetMacAdress(GetNetworkAdapterAddress());
        message->SetIsViewer(true);
        return message;
      },
      nullptr);
}

bool TServiceSession::DoSendString(std::unique_ptr<TSocketMessage> SocketMessage) {
  return ConnectorGuard(
      "DoSendString",
      [&] {
        if (!SocketMessage) return false;
        // The number is taken before the connection is checked, so a message that cannot be sent
        // still uses one up: after two attempts while disconnected, the next message carries 3.
        SocketMessage->SetCounter(++SocketMessageCounter_);
        // Set again at send time, so a message built earlier or elsewhere carries the identity
        // held in the options now.
        SocketMessage->SetIdentityID(OptionIdentityID());
        SocketMessage->SetIsViewer(true);
        // Only the command's name: a login carries the password digest.
        SendProtocol(ptInfo, "TServiceConnector.DoSendString... " +
                                 DisplayMessageCommand(SocketMessage->Command()));
        if (!transport_->CanSend()) {
          SendProtocol(ptError, NotConnectedText);
          return false;
        }
        const std::string payload = SocketMessage->SaveToString();
        if (payload.empty()) return false;  // the writer has reported why
        // True says only that the transport took bytes, not that the service has received or
        // accepted the message.
        return transport_->WriteFrame(AddLengthOfString(payload)) > 0;
      },
      false);
}

void TServiceSession::SendHello() {
  ConnectorGuard("SendHello",
                 [this] { DoSendString(CreateSocketMessage(MessageTypeHandshake, msHello)); });
}

bool TServiceSession::Send(TSender sender, TIDCollectionItem* Row, TUpdateAction UpdateAction) {
  // Count is 14, the size of the table, so passing it is refused here instead of reading past the
  // last row.
  if (static_cast<size_t>(sender) >= SenderTable.size()) return false;
  const TSenderRow& entry = SenderTable[static_cast<size_t>(sender)];
  return ConnectorGuard(
      entry.Name,
      [&] {
        if (entry.Traced) SendProtocol(ptInfo, "TServiceConnector." + std::string(entry.Name));
        std::string parameter1;
        std::string data;
        switch (entry.Payload) {
          case TPayload::None:
            break;
          case TPayload::Options:
            data = OptionsRecord();
            break;
          case TPayload::Row:
          case TPayload::ConnectionIdentity:
            // A row sender called without a row ends here with false, after its trace line but
            // before a message is built or numbered.
            if (Row == nullptr) return false;
            // Only the connection senders name this payload, and they pass a connection.
            parameter1 = entry.Payload == TPayload::Row
                             ? Row->ID()
                             : static_cast<TConnection*>(Row)->IdentityID();
            data = Row->SaveToString();
            break;
        }
        // The table fixes the command and payload, while UpdateAction comes from the caller; one
        // sender can therefore announce a change as well as a deletion of the same row.
        return DoSendString(CreateSocketMessage(MessageTypeCommand, entry.Command, parameter1, {},
                                                {}, {}, std::move(data), UpdateAction));
      },
      false);
}

// The table's name travels in Parameter1, and the mirror reads the name of the delivered table
// from the same field of the reply.
void TServiceSession::RequestTable(const std::string& name) {
  DoSendString(CreateSocketMessage(MessageTypeCommand, msGetTableData, name));
}

// ---- Replies ----

void TServiceSession::HandlePayload(std::string_view S) {
  auto message = std::make_unique<TSocketMessage>();
  // Stays false if decoding is cut short inside the guard, so a half-read message is never
  // dispatched.
  bool loaded = false;
  ConnectorGuard("OnReadSocketReady", [&] {
    loaded = message->LoadFromString(S);
    // Writes a line only when the payload is empty; for a damaged payload with content this call
    // adds nothing.
    if (!loaded) ReportEmptyReply("Nachricht", S);
  });
  if (loaded) HandleMessage(*message);
}

void TServiceSession::HandleMessage(TSocketMessage& message) {
  // Dispatch and the callback have separate guards, so a failure while handling the message does
  // not keep OnMessageHandled from running.
  ConnectorGuard("OnReadSocketReady", [&] { Dispatch(message); });
  if (OnMessageHandled) {
    ConnectorGuard("OnReadSocketReady", [&] { OnMessageHandled(message); });
  }
}

void TServiceSession::Dispatch(TSocketMessage& message) {
  // msProtocol carries the service's own log lines; tracing its receipt would add a second line
  // for each one relayed.
  if (message.Command() != msProtocol) {
    SendProtocol(ptInfo, "Viewer receive " + DisplayMessageCommand(message.Command()));
  }
  switch (message.MessageType()) {
    case MessageTypeHandshake:
      HandleHandshake(message);
      break;
    case MessageTypeCommand:
      HandleCommand(message);
      break;
    default:
      SendProtocol(ptError,
                   "unbekannter MessageType... " + DisplayMessageType(message.MessageType()));
      break;
  }
}

void TServiceSession::HandleHandshake(TSocketMessage& message) {
  switch (message.Command()) {
    case msAckHello:
      // Set as soon as the service answers the hello, before the login. The views are not told
      // until msAckLogin announces the state.
      RealConnected_ = true;
      SendMyProperties();
      break;
    case msAckMyProperties:
      // The stored digest, never the clear text.
      DoSendString(CreateSocketMessage(MessageTypeHandshake, msLogin,
                                       GlobalOptions ? GlobalOptions->ServicePasswort() : ""));
      break;
    case msBadPassword:
      HandleBadPassword();
      break;
    case msAckLogin:
      RealConnected_ = true;
      // Forgetting the refusal lets a later one be reported again, even for the same digest.
      PasswordRefused_ = false;
      RefusedPasswordHash_.clear();
      // Logged in: the service's tables may now exceed the small pre-login limit.
      transport_->SetLoggedIn();
      if (GlobalEventHub) GlobalEventHub->ResetView(sender_);
      AnnounceServiceState();
      DoSendString(CreateSocketMessage(MessageTypeHandshake, msOk));
      // Starts the chain of table loads. It comes after SetLoggedIn because the reply may be
      // larger than the earlier limit allows.
      RequestTable("Transactions");
      break;
    default:
      SendProtocol(ptError, "TServiceConnector.MessageTypeHandshake... unbekanntes Command! " +
                                DisplayMessageCommand(message.Command()));
      break;
  }
}

void TServiceSession::SendMyProperties() {
  TPartnerMessage partner;
  partner.FillDefaults();
  if (GlobalOptions) partner.SetArbeitsplatzName(GlobalOptions->ServerName());
  partner.SetIdentityID(OptionIdentityID());
  partner.SetMacAddress(GetNetworkAdapterAddress());
  partner.SetDescription("Viewer");
  partner.SetIsViewer(true);
  DoSendString(CreateSocketMessage(MessageTypeHandshake, msMyProperties, {}, {}, {}, {},
                                   partner.SaveToString()));
}

// The connect timer tries again every 10 s with the same stored digest; the user hears and
// reads about the refusal once per digest, not at every retry.
void TServiceSession::HandleBadPassword() {
  const std::string hash = GlobalOptions ? GlobalOptions->ServicePasswort() : std::string();
  // With digest A refused, the first reply beeps and logs, a retry with A is silent, and a change
  // to B reports again. The flag is needed beside the hash because without options the hash is
  // empty, just like the initial RefusedPasswordHash_.
  if (!PasswordRefused_ || hash != RefusedPasswordHash_) {
    PasswordRefused_ = true;
    RefusedPasswordHash_ = hash;
    PlayMessageBeep();
    SendProtocol(ptError, "Das Service-Passwort ist falsch!");
  }
  // Closes on every refusal, including those that are not reported.
  transport_->Close();
}

void TServiceSession::HandleCommand(TSocketMessage& message) {
  switch (message.Command()) {
    case msProtocol: {
      const int32_t number = StrToIntIgnorePoints(message.Parameter1(), 0);
      // The number comes from the wire, so it is checked against the enum's range before the cast;
      // anything outside ptUnknown to ptFirewall is logged as ptUnknown.
      const TProtocolType type = number >= ptUnknown && number <= ptFirewall
                                     ? static_cast<TProtocolType>(number)
                                     : ptUnknown;
      if (GlobalProtocolManager) {
        GlobalProtocolManager->SendToMainThread(
            type, "Service... " + EscapeControlChars(message.Parameter3()), false, 1, sender_,
            false, 0, false);
      }
      return;
    }
    case msServiceShutDown:
      // The service closes the connection next.
      PlayMessageBeep();
      return;
    case msTakeTableData: {
      // An empty name ends the chain, either after the last table or for a table name the mirror
      // does not know. A known table that fails to load still yields its successor, so one damaged
      // table does not stop the rest.
      const std::string next = mirror_.ApplyTableData(message);
      if (!next.empty()) RequestTable(next);
      return;
    }
    // Accepted without action here; otherwise it would reach the default branch and be logged as
    // an unknown command. OnMessageHandled still receives it.
    case msTakeClientList:
      return;
    case msUnknownParticipant:
      // The refused participant's own identity and address, relayed as it gave them.
      SendProtocol(ptWarning, "Unbekannter Teilnehmer! " +
                                  EscapeControlChars(message.Parameter1()) + "/" +
                                  EscapeControlChars(message.Parameter2()));
      return;
    default:
      // False means the mirror does not know the command. A known command whose data could not be
      // loaded returns true and is not reported here as unknown.
      if (!mirror_.Apply(message)) {
        SendProtocol(ptError, "TServiceConnector.OnReadSocketReady... unbekanntes Command! " +
                                  DisplayMessageCommand(message.Command()));
      }
      return;
  }
}

void TServiceSession::TransportClosed() {
  // Cleared before the announcement, so a view that asks RealConnected during the event sees the
  // new state. The refused digest is kept, which is what keeps the retries after
  // HandleBadPassword's own close quiet.
  RealConnected_ = false;
  AnnounceServiceState();
}

// The status bullet follows RealConnected.
void TServiceSession::AnnounceServiceState() {
  if (GlobalEventHub) GlobalEventHub->UpdateServiceConnectionState(sender_);
}
