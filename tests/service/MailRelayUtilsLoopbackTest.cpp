// One order through the real TLS server and message handler: a participant hands in an
// order, a second participant requests it, and the creator's 1 MiB response comes back to
// the requester byte for byte.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "GlobalObject.h"
#include "ICSUtils.h"
#include "KontakteTblUtils.h"
#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SSLManagerUtils.h"
#include "SocketsTblUtils.h"
#include "TlsTestFiles.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

namespace {

// The same text serves as the server's password option, the login's first parameter, the commands'
// third parameter and the order's mail server password, so these uses must change together.
const std::string Digest = "0123456789ABCDEF0123456789ABCDEF";
const std::string Key = "LOOPBACKSERVERKEY";

// A client on one TLS stream, driven by the io_context it shares with the server. Its completion
// handlers capture this, so a participant must stay at its address and outlive the handlers still
// pending.
class TParticipant {
 public:
  // The TCP connect may block, because the listening socket takes it before the server's accept
  // handler has run. The handshake may not: the server's half runs on the same io_context and
  // thread, so a blocking call would wait for itself.
  TParticipant(asio::io_context& io, asio::ssl::context& context, uint16_t port,
               std::string identity, std::string email)
      : Identity(std::move(identity)), Email(std::move(email)), stream_(io, context) {
    stream_.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    stream_.async_handshake(asio::ssl::stream_base::client, [this](const asio::error_code& ec) {
      ASSERT_FALSE(ec) << ec.message();
      shaken_ = true;
      Read();
      Flush();
    });
  }

  std::unique_ptr<TSocketMessage> Message(TMessageType type, TMessageCommand command) const {
    auto m = std::make_unique<TSocketMessage>();
    m->SetMessageType(type);
    m->SetCommand(command);
    m->SetIdentityID(Identity);
    m->SetFromIdentityID(Identity);
    m->SetFromEmailAddress(Email);
    m->SetIsService(true);
    return m;
  }
  // Messages sent before the handshake just wait in the queue. After it, a size of 1 means that no
  // write is under way and one must be started; with more, the running write's handler carries on.
  // Starting a second write here would mix two frames on the stream.
  void Send(const TSocketMessage& m) {
    queue_.push_back(AddLengthOfString(m.SaveToString()));
    if (shaken_ && queue_.size() == 1) Flush();
  }
  // Queues the four handshake messages in the order the server takes them, without waiting for
  // replies. It may be called before the TLS handshake has finished, since Send holds them back
  // until then.
  void Login() {
    TPartnerMessage p;
    p.SetIsService(true);
    p.SetIdentityID(Identity);
    p.SetEmailAddress(Email);
    auto properties = Message(MessageTypeHandshake, msMyProperties);
    properties->SetData(p.SaveToString());
    auto login = Message(MessageTypeHandshake, msLogin);
    login->SetParameter1(Digest);
    Send(*Message(MessageTypeHandshake, msHello));
    Send(*properties);
    Send(*login);
    Send(*Message(MessageTypeHandshake, msOk));
  }
  // The first received message of that command, or nullptr.
  TSocketMessage* Received(TMessageCommand command) {
    // Parsing happens here and not in the read handler. Parsed messages are kept, so a repeated
    // call finds the same one, and the returned pointer stays valid while the vector grows because
    // each message has its own allocation.
    Parse();
    for (auto& m : messages_)
      if (m->Command() == command) return m.get();
    return nullptr;
  }
  void Close() {
    asio::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

  std::string Identity, Email;

 private:
  // Appends whatever arrived and asks for more, since a chunk may end in the middle of a message.
  // An error, such as the one Close causes, ends the chain.
  void Read() {
    stream_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& ec, size_t n) {
      if (ec) return;
      received_.append(buffer_.data(), n);
      Read();
    });
  }
  // The buffer only refers to the front string, so that string stays in the queue until its write
  // has completed. Appending to a deque leaves references to its elements valid.
  void Flush() {
    if (queue_.empty()) return;
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [this](const asio::error_code& ec, size_t) {
                        if (ec) return;
                        queue_.pop_front();
                        Flush();
                      });
  }
  // Takes complete frames of the form length;payload. With "5;hello" the semicolon is at 1, 7
  // bytes are needed, and parsed_ moves to 7. If the payload is still incomplete, parsed_ stays at
  // the length and the next call tries again.
  void Parse() {
    for (;;) {
      const size_t semi = received_.find(';', parsed_);
      if (semi == std::string::npos) return;
      const size_t length = std::stoul(received_.substr(parsed_, semi - parsed_));
      if (received_.size() < semi + 1 + length) return;
      auto m = std::make_unique<TSocketMessage>();
      EXPECT_TRUE(m->LoadFromString(std::string_view(received_).substr(semi + 1, length)));
      messages_.push_back(std::move(m));
      parsed_ = semi + 1 + length;
    }
  }

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  bool shaken_ = false;
  std::deque<std::string> queue_;
  std::array<char, 65536> buffer_;
  std::string received_;
  size_t parsed_ = 0;
  std::vector<std::unique_ptr<TSocketMessage>> messages_;
};

TEST(MailRelayLoopbackTest, OrderRequestAndOneMebibyteResponseOverTls) {
  TlsTestFiles files;
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSSLManager> ssl{GlobalSSLManager};
  GlobalSSLManager->SetCertificateFolder(files.Folder());
  TGlobal<TOptions> options{GlobalOptions};
  GlobalOptions->SetServicePasswort(Digest);
  GlobalOptions->SetServerKey(Key);
  GlobalOptions->SetKeineEinschraenkungen(true);
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  TGlobal<TTransactions> transactions{GlobalTransactions};
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TConnections> connections{GlobalConnections};

  asio::io_context io;
  TMessageHandler handler;
  BindOrderRelay(handler);
  ASSERT_TRUE(handler.InitialisizeServerSocket(io));
  // Port 0 lets the system pick a free port, which is read back below for the clients.
  ASSERT_TRUE(handler.ActivateSocketServer("127.0.0.1", 0));
  const uint16_t port = handler.WSocketServer()->LocalPort();
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.load_verify_file(files.CaFile());
  context.set_verify_mode(asio::ssl::verify_peer);

  // Server and participants make progress only while this runs the io_context. After 15 seconds it
  // gives up and returns false, so a lost message fails the assertion instead of hanging the test.
  auto runUntil = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      io.run_for(std::chrono::milliseconds(10));
    return done();
  };

  TParticipant anna(io, context, port, "1000000001", "anna@loop.de");
  TParticipant bert(io, context, port, "2000000002", "bert@loop.de");
  anna.Login();
  bert.Login();
  ASSERT_TRUE(runUntil([&] { return anna.Received(msAckLogin) && bert.Received(msAckLogin); }));

  TTransactionTransfers orders;
  TTransactionTransfer* order = orders.Add();
  order->SetMailServerPassword(Digest);
  order->SetMailMessageMessageID("LOOP-M1");
  order->SetMailMessageFromIdentityID(anna.Identity);
  order->SetMailMessageFromEmailAddress(anna.Email);
  order->SetMailMessageToIdentityID(bert.Identity);
  order->SetMailMessageToEmailAddress("Bert <bert@loop.de>");
  order->SetMailMessageExpiryDate(Now() + 2);
  auto send = anna.Message(MessageTypeCommand, msSendTransactions);
  send->SetParameter2(Key);
  send->SetParameter3(Digest);
  send->SetData(orders.SaveToString());
  anna.Send(*send);
  ASSERT_TRUE(runUntil([&] { return anna.Received(msAckReceiveAuftrag) != nullptr; }));
  EXPECT_EQ(anna.Received(msAckReceiveAuftrag)->Parameter1(), "LOOP-M1");

  TMailMessage record;
  record.SetMessageID("LOOP-M1");
  record.SetFromIdentityID(anna.Identity);
  auto request = bert.Message(MessageTypeCommand, msRequestMailMessageOverServer);
  request->SetParameter2(Key);
  request->SetParameter3(Digest);
  request->SetData(record.SaveToString());
  bert.Send(*request);
  ASSERT_TRUE(runUntil([&] { return anna.Received(msRequestMailMessage) != nullptr; }));
  const TSocketMessage& forwarded = *anna.Received(msRequestMailMessage);
  EXPECT_EQ(forwarded.Parameter2(), bert.Identity);

  // 1048576 bytes are 16 times the participant's read buffer, so the response has to be put
  // together from many reads. Neighbouring bytes differ, which makes a shifted piece show up in
  // the comparison.
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  auto response = anna.Message(MessageTypeCommand, msResponseMailMessageOverServer);
  response->SetParameter1("LOOP-M1");
  // The creator addresses its response with the identity found in the forwarded request, not with
  // one it already knows.
  response->SetToIdentityID(forwarded.ToIdentityID());
  response->SetData(content);
  anna.Send(*response);
  ASSERT_TRUE(runUntil([&] { return bert.Received(msResponseMailMessage) != nullptr; }));
  const TSocketMessage& answer = *bert.Received(msResponseMailMessage);
  EXPECT_EQ(answer.Parameter1(), "LOOP-M1");
  EXPECT_TRUE(answer.Data() == content);

  TTransaction* t = GlobalTransactions->TransactionOfMessageID("LOOP-M1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TransactionEvents().GetItem(t->TransactionEvents().Count() - 1)->EventType(),
            EventTypeTransfer);

  // Closing makes the pending reads complete with an error. The last run lets those handlers
  // finish while the participants and the message handler still exist.
  anna.Close();
  bert.Close();
  handler.DeactivateSocketServer();
  io.run_for(std::chrono::milliseconds(100));
}

}  // namespace
