// Feeds payload sequences from one or two unauthenticated peers into the message handler,
// as the TLS server would hand them over. The first byte chooses a valid handshake prefix
// (viewer, participant or none) per connection, so the fuzzer reaches the logged-in
// commands, the order import and the relay; the rest is split into payloads that are
// either raw bytes or socket messages built from the input. Connections the handler closes
// get their disconnect event right after the payload that closed them, as the transport
// raises it after the running handler has returned.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzOrders.h"
#include "MailRelayUtils.h"
#include "MessageHandlerUtils.h"

namespace {

using fuzz::Password;
using fuzz::ServerKey;

class FuzzConnection : public TClientConnection {
 public:
  FuzzConnection(uint64_t id, std::string peer) : id_(id), peer_(std::move(peer)) {}
  uint64_t ConnectionId() const override { return id_; }
  const std::string& PeerAddress() const override { return peer_; }
  uint16_t PeerPort() const override { return 40000; }
  bool IsClosed() const override { return closed; }
  void SendPayload(TPayload Payload, std::string_view) override {
    if (!closed && Payload) sentBytes += Payload->size();
  }
  void Close() override { closed = true; }
  void CloseGraceful() override { closed = true; }
  void SetLoggedIn(bool) override {}
  uint64_t ArmDeadline(uint32_t ms, TDeadlineCallback callback) override {
    deadlines[++nextDeadline_] = {ms, std::move(callback)};
    return nextDeadline_;
  }
  void CancelDeadline(uint64_t id) override { deadlines.erase(id); }
  uint64_t InputBytes() const override { return 0; }
  uint64_t OutputBytes() const override { return sentBytes; }

  void FireAll() {
    auto copy = std::move(deadlines);
    deadlines.clear();
    for (auto& [id, entry] : copy) {
      if (closed) return;
      entry.second();
    }
  }

  bool closed = false;
  bool disconnected = false;
  uint64_t sentBytes = 0;
  std::map<uint64_t, std::pair<uint32_t, TDeadlineCallback>> deadlines;

 private:
  uint64_t id_;
  std::string peer_;
  uint64_t nextDeadline_ = 0;
};

std::string PartnerRecord(bool viewer, const std::string& identity, const std::string& email) {
  TPartnerMessage p;
  p.SetIsViewer(viewer);
  p.SetIsService(!viewer);
  p.SetIdentityID(identity);
  p.SetEmailAddress(email);
  p.SetEmailName("Name " + identity);
  p.SetArbeitsplatzName("WS-" + identity);
  return p.SaveToString();
}

std::string Message(TMessageType type, TMessageCommand command, const std::string& p1 = {},
                    std::string data = {}) {
  TSocketMessage m;
  m.SetMessageType(type);
  m.SetCommand(command);
  m.SetParameter1(p1);
  m.SetParameter2(ServerKey);
  m.SetParameter3(Password);
  m.SetData(std::move(data));
  return m.SaveToString();
}

std::string MakePayload(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeRandomLengthString(2048);
    case 1: {
      // A command with the right key and password and fuzzed fields and data.
      TSocketMessage m;
      m.SetMessageType(static_cast<TMessageType>(in.ConsumeIntegralInRange<int>(0, 3)));
      m.SetCommand(static_cast<TMessageCommand>(in.ConsumeIntegralInRange<int>(0, 90)));
      m.SetUpdateAction(static_cast<TUpdateAction>(in.ConsumeIntegralInRange<int>(0, 3)));
      m.SetParameter1(in.ConsumeRandomLengthString(32));
      m.SetParameter2(in.ConsumeBool() ? ServerKey : in.ConsumeRandomLengthString(8));
      m.SetParameter3(in.ConsumeBool() ? Password : in.ConsumeRandomLengthString(8));
      m.SetIdentityID(in.ConsumeRandomLengthString(12));
      m.SetFromEmailAddress(in.ConsumeRandomLengthString(32));
      m.SetToIdentityID(in.ConsumeBool() ? "2000000002" : "3000000003");
      m.SetData(in.ConsumeRandomLengthString(1024));
      return m.SaveToString();
    }
    case 2:
      return Message(MessageTypeCommand, msSendTransactions, {}, fuzz::OrderList(in));
    default: {
      // A handshake message with a fuzzed partner record.
      const bool viewer = in.ConsumeBool();
      return Message(MessageTypeHandshake,
                     static_cast<TMessageCommand>(in.ConsumeIntegralInRange<int>(0, 90)),
                     in.ConsumeBool() ? Password : std::string(),
                     PartnerRecord(viewer, in.ConsumeBool() ? "2000000002" : "3000000003",
                                   in.ConsumeRandomLengthString(24)));
    }
  }
}

void Handshake(TMessageHandler& handler, const std::shared_ptr<FuzzConnection>& c, bool viewer,
               const std::string& identity) {
  handler.OnClientReadSocketReady(c, Message(MessageTypeHandshake, msHello));
  handler.OnClientReadSocketReady(
      c, Message(MessageTypeHandshake, msMyProperties, {},
                 PartnerRecord(viewer, identity, identity + "@example.org")));
  handler.OnClientReadSocketReady(c, Message(MessageTypeHandshake, msLogin, Password));
  handler.OnClientReadSocketReady(c, Message(MessageTypeHandshake, msOk));
}

// What the transport does after a handler closed a connection.
void RaiseDisconnects(TMessageHandler& handler,
                      const std::vector<std::shared_ptr<FuzzConnection>>& connections) {
  for (const auto& c : connections) {
    if (c->closed && !c->disconnected) {
      c->disconnected = true;
      handler.OnWSocketServerClientDisconnect(c, "closed by the service");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ServiceGlobals().Reset();

  FuzzedDataProvider in(data, size);
  const uint8_t kinds = in.ConsumeIntegral<uint8_t>();
  const int connectionCount = (kinds & 0x10) ? 2 : 1;

  uint64_t nextId = 0;
  {
    TMessageHandler handler;
    BindOrderRelay(handler);
    std::vector<std::shared_ptr<FuzzConnection>> connections;
    for (int i = 0; i < connectionCount; ++i) {
      // Low bits per connection: 0 nothing, 1 viewer, 2 participant, 3 participant from afar.
      const int kind = (kinds >> (2 * i)) & 3;
      auto c = std::make_shared<FuzzConnection>(++nextId, kind == 3 ? "192.0.2.7" : "127.0.0.1");
      connections.push_back(c);
      handler.OnWSocketServerClientConnect(c);
      if (kind != 0) Handshake(handler, c, kind == 1, i == 0 ? "2000000002" : "3000000003");
      RaiseDisconnects(handler, connections);
    }

    int payloads = 0;
    while (in.remaining_bytes() > 0 && payloads++ < 64) {
      const uint8_t selector = in.ConsumeIntegral<uint8_t>();
      auto& c = connections[selector % connections.size()];
      if ((selector & 0xF0) == 0xF0) {
        c->FireAll();  // the handshake deadlines run out
      } else {
        handler.OnClientReadSocketReady(c, MakePayload(in));
      }
      RaiseDisconnects(handler, connections);
    }
    for (const auto& c : connections) c->closed = true;
    RaiseDisconnects(handler, connections);
    if (handler.ConnectedCount() != 0) __builtin_trap();
  }
  return 0;
}
