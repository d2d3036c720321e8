#pragma once
// What the service knows of one connected client: its self-description from the handshake,
// its handshake progress and counters, and the connection it is reached through.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "ClientConnection.h"
#include "DateTimeCore.h"
#include "MessagesUtils.h"
#include "ServerReplyUtils.h"
#include "SocketMessagesUtils.h"
#include "WindowsUtils.h"

class TSocket;

class TTCPClientItemEx {
 public:
  explicit TTCPClientItemEx(std::shared_ptr<TClientConnection> aConnection)
      : Connection(std::move(aConnection)), WindowsVersion(std::make_unique<TWindowsVersion>()) {
    if (Connection) {
      RemoteIP = Connection->PeerAddress();
      RemotePort = Connection->PeerPort();
    }
  }

  // Workstation name, a blank and the peer address.
  std::string DisplayString() const { return ArbeitsplatzName + " " + PeerAddress(); }
  std::string DisplayHint() const { return PeerAddress(); }
  std::string PeerAddress() const { return Connection ? Connection->PeerAddress() : std::string(); }

  // Numbers the message, writes it and queues its frame. A message handed over by
  // unique_ptr is freed afterwards whatever happened. Once the connection is gone nothing
  // is sent and nothing is raised; the size estimate is counted either way.
  static std::string SaveRecord(const TSocketMessage& Message, int32_t Size) {
    return SaveSocketMessage(Message, Size);
  }
  template <typename TMessage>
  static std::string SaveRecord(const TMessage& Message, int32_t) {
    return Message.SaveToString();
  }
  template <typename TMessage>
  void SendString(TMessage& SocketMessage, std::string_view ReplaceKey = {}) {
    ++MessageCounter;
    try {
      SocketMessage.SetCounter(MessageCounter);
      // One walk over the fields for the estimate, which also sizes the record's buffer.
      const int32_t size = SocketMessage.Size();
      if (Connection && !Connection->IsClosed()) {
        auto payload = std::make_shared<const std::string>(SaveRecord(SocketMessage, size));
        if (ReplaceKey.empty()) {
          Connection->SendPayload(std::move(payload));
        } else if (!Connection->SendCountedPayload(std::move(payload), CounterOffset(),
                                                   MessageCounter, ReplaceKey)) {
          --MessageCounter;  // it took the place, and the number, of a waiting one
        }
      }
      OutputBytes += static_cast<uint64_t>(size);
    } catch (const std::exception& e) {
      ReportSendFailure(e.what());
    } catch (...) {
      ReportSendFailure("unknown exception");
    }
  }
  template <typename TMessage>
  void SendString(std::unique_ptr<TMessage> SocketMessage, std::string_view ReplaceKey = {}) {
    if (SocketMessage) SendString(*SocketMessage, ReplaceKey);
  }
  // A record written elsewhere (counter 0) with SizeEstimate, its message's Size(): it gets
  // this client's next number and is sent as SendString sends.
  void SendWritten(std::string Record, int32_t SizeEstimate);
  // Writes this client's acknowledgements from a template of the last one.
  TServerReplyWriter ReplyWriter;
  // One serialised push shared by many clients; SizeEstimate is the message's size estimate.
  // Each client's copy carries the client's own next counter.
  void SendShared(TClientConnection::TPayload Payload, uint64_t SizeEstimate,
                  std::string_view ReplaceKey = {});
  // The same for a record made of Head, this client's own (a message's record up to its
  // Data's bytes), and the shared Payload's bytes from From on.
  void SendBehind(std::string Head, TClientConnection::TPayload Payload, size_t From,
                  uint64_t SizeEstimate, std::string_view ReplaceKey = {});

  // The connection; empty once the client has disconnected, so later sends do nothing.
  std::shared_ptr<TClientConnection> Connection;
  // The socket row made for this connection; a row of the sockets table, not owned.
  TSocket* Socket = nullptr;

  std::string RemoteIP;
  int32_t RemotePort = 0;
  std::string WindowsUser;
  std::unique_ptr<TWindowsVersion> WindowsVersion;
  std::string ComputerName;
  TDateTime ComputerDateTime = 0;
  std::string ArbeitsplatzName;
  std::string IdentityID;
  std::string MacAddress;
  std::string Description;
  std::string EmailAddress;
  std::string EmailName;
  std::string Phone;
  std::string Street;
  std::string ZipCode;
  std::string City;
  std::string Password;
  TDateTime ConnectBeginn = 0;
  TDateTime ConnectEnd = 0;
  THandshakeState HandshakeState = HandshakeStateNone;
  bool Abort = false;
  bool Stopped = false;
  int32_t MessageCounter = 0;
  uint64_t InputBytes = 0;
  uint64_t OutputBytes = 0;
  bool IsViewer = false;
  bool IsService = false;
  bool IsDisconnecting = false;
  TMessageCommand LastMessageCommand = msNone;
  std::string ConnectionID;
  // A viewer's: the state of the transactions table (the handler's count of its changes)
  // that the last whole-table push to it carried.
  uint64_t TransactionsPushed = 0;
  // A participant's messages whose data did not load (orders, deleted orders).
  int32_t UnreadableMessages = 0;
  // Set when the connection's self-description has been taken; a connection gives one.
  bool HasDescribedItself = false;
  // An admitted participant's self-description, kept from msMyProperties until its login
  // makes the connection row from it.
  std::unique_ptr<TPartnerMessage> Partner;
  // Set by a successful login: only then does the connection leave rows behind.
  bool HasLoggedIn = false;

  // Where a socket message record holds its counter.
  static size_t CounterOffset();

 private:
  static void ReportSendFailure(const std::string& message);
};
