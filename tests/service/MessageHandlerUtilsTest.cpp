#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "FakeConnection.h"
#include "GlobalObject.h"
#include "ICSUtils.h"
#include "KontakteTblUtils.h"
#include "MessageHandlerUtils.h"
#include "MyEventHandlerServiceUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SSLManagerUtils.h"
#include "SecurityUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "SpeicherUtils.h"
#include "TCPClientUtils.h"
#include "TagesProtokollTbl.h"
#include "TlsTestFiles.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

namespace {

const std::string PasswordDigest = "0123456789ABCDEF0123456789ABCDEF";

using Conn = std::shared_ptr<FakeConnection>;

// What a participant presents in its self-description: it stays with its client and
// reaches no row that is saved or pushed to the viewers.
constexpr const char* PresentedPassword = "vom Teilnehmer";

std::string Partner(bool viewer, const std::string& identity, const std::string& email) {
  TPartnerMessage p;
  p.SetIsViewer(viewer);
  p.SetIsService(!viewer);
  p.SetIdentityID(identity);
  p.SetEmailAddress(email);
  p.SetEmailName("Name " + identity);
  p.SetArbeitsplatzName("WS-" + identity);
  p.SetRemoteIP("192.0.2.99");
  p.SetRemotePort(1234);
  p.SetPassword(PresentedPassword);
  return p.SaveToString();
}

class MessageHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalOptions->SetServicePasswort(PasswordDigest);
    GlobalOptions->SetIdentityID("1000000001");
    GlobalOptions->SetServerName("Server");
    GlobalOptions->SetServerKey("SERVERKEY");
    handler.OnTraceLine = [this](const std::string& l) { lines.push_back(l); };
    hub.get()->OnRestartService = [this](void*) { ++restarts; };
  }

  Conn Connect(const std::string& peer = "127.0.0.1") {
    auto c = std::make_shared<FakeConnection>(++nextId_, peer);
    handler.OnWSocketServerClientConnect(c);
    return c;
  }
  void Send(const Conn& c, TMessageType type, TMessageCommand command, const std::string& p1 = {},
            std::string data = {}, TUpdateAction action = UpdateActionChange) {
    TSocketMessage m;
    m.SetMessageType(type);
    m.SetCommand(command);
    m.SetParameter1(p1);
    m.SetData(std::move(data));
    m.SetUpdateAction(action);
    handler.OnClientReadSocketReady(c, m.SaveToString());
  }
  void Hs(const Conn& c, TMessageCommand command, const std::string& p1 = {},
          std::string data = {}) {
    Send(c, MessageTypeHandshake, command, p1, std::move(data));
  }
  void Cmd(const Conn& c, TMessageCommand command, const std::string& p1 = {},
           std::string data = {}, TUpdateAction action = UpdateActionChange) {
    Send(c, MessageTypeCommand, command, p1, std::move(data), action);
  }
  // An order message the import would take: a list (here without orders), the server key
  // and the service password.
  void Orders(const Conn& c) {
    TSocketMessage m;
    m.SetMessageType(MessageTypeCommand);
    m.SetCommand(msSendTransactions);
    m.SetParameter2("SERVERKEY");
    m.SetParameter3(PasswordDigest);
    m.SetData(TTransactionTransfers().SaveToString());
    handler.OnClientReadSocketReady(c, m.SaveToString());
  }
  Conn LoggedIn(bool viewer, const std::string& identity, const std::string& email = "a@b.de",
                const std::string& peer = "127.0.0.1") {
    Conn c = Connect(peer);
    Hs(c, msHello);
    Hs(c, msMyProperties, {}, Partner(viewer, identity, email));
    Hs(c, msLogin, PasswordDigest);
    Hs(c, msOk);
    c->Clear();
    return c;
  }
  TTCPClientItemEx& Client(const Conn& c) { return *handler.ClientOfConnection(c->ConnectionId()); }
  bool Logged(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  TGlobal<TOptions> options{GlobalOptions};
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  TGlobal<TConnections> connections{GlobalConnections};
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TTransactions> transactions{GlobalTransactions};
  TGlobal<TTCPClients> tcpClients{GlobalTCPClients};
  TGlobal<TServiceValues> serviceValues{GlobalServiceValues};
  TGlobal<TTagesProtokoll> tagesProtokoll{GlobalTagesProtokoll};
  TGlobal<TMyEventHandlerService> hub{GlobalServiceEventHub};
  // Outlives the handler: a handler bound to it keeps a timer on it.
  asio::io_context loop;
  TMessageHandler handler;
  std::vector<std::string> lines;
  int restarts = 0;
  uint64_t nextId_ = 0;
};

// ---- handshake ----

struct Step {
  TMessageType type;
  TMessageCommand command;
  std::string p1;
  bool viewer = true;  // for msMyProperties
};
struct HandshakeCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<TMessageCommand> replies;
  THandshakeState state;
  bool closed;
};

TEST_F(MessageHandlerTest, HandshakeSequencesGiveTheDocumentedReplies) {
  const auto H = MessageTypeHandshake;
  const auto C = MessageTypeCommand;
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(false);
  const std::vector<HandshakeCase> cases = {
      {"viewer login",
       {{H, msHello}, {H, msMyProperties}, {H, msLogin, PasswordDigest}, {H, msOk}},
       {msAckHello, msAckMyProperties, msAckLogin},
       HandshakeStateOk,
       false},
      {"viewer command after login",
       {{H, msMyProperties}, {H, msLogin, PasswordDigest}, {H, msOk}, {C, msGetTableData, "x"}},
       {msAckMyProperties, msAckLogin, msTakeTableData},
       HandshakeStateOk,
       false},
      {"wrong password",
       {{H, msHello}, {H, msMyProperties}, {H, msLogin, "BAD"}},
       {msAckHello, msAckMyProperties, msBadPassword},
       HandshakeStateCancelLogin,
       true},
      {"ok before login is ignored",
       {{H, msMyProperties}, {H, msOk}},
       {msAckMyProperties},
       HandshakeStateAckMyProperties,
       false},
      {"command before login is dropped",
       {{H, msMyProperties}, {C, msGetTableData, "Contacts"}},
       {msAckMyProperties},
       HandshakeStateAckMyProperties,
       false},
      {"unknown participant is refused",
       {{H, msHello}, {H, msMyProperties, {}, false}},
       {msAckHello, msUnknownParticipant},
       HandshakeStateCancelLogin,
       true},
      {"frames after a refusal are ignored",
       {{H, msLogin, "BAD"}, {H, msHello}, {H, msLogin, PasswordDigest}},
       {msBadPassword},
       HandshakeStateCancelLogin,
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Conn c = Connect();
    for (const auto& s : tc.steps) {
      std::string data =
          s.command == msMyProperties ? Partner(s.viewer, "2000000001", "p@example.de") : "";
      Send(c, s.type, s.command, s.p1, data);
    }
    EXPECT_EQ(c->Commands(), tc.replies);
    EXPECT_EQ(Client(c).HandshakeState, tc.state);
    EXPECT_EQ(c->closed, tc.closed);
  }
  EXPECT_TRUE(Logged(" has bad State!"));
  EXPECT_TRUE(Logged("bad Password! "));
  // Neither the right login digest nor a wrong one reaches the log.
  EXPECT_FALSE(Logged(PasswordDigest));
  EXPECT_FALSE(Logged("BAD"));
  EXPECT_EQ(GlobalConnections->Count(), 0);
}

TEST_F(MessageHandlerTest, RepliesKeepTheRequestIdAndLoginRaisesTheFrameLimit) {
  Conn c = Connect();
  TSocketMessage hello;
  hello.SetMessageType(MessageTypeHandshake);
  hello.SetCommand(msHello);
  handler.OnClientReadSocketReady(c, hello.SaveToString());
  auto replies = c->Messages();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]->MessageID(), hello.MessageID());
  EXPECT_EQ(replies[0]->MessageType(), MessageTypeHandshake);
  EXPECT_FALSE(c->loggedIn);
  Hs(c, msMyProperties, {}, Partner(true, "1", "v@x.de"));
  Hs(c, msLogin, PasswordDigest);
  EXPECT_TRUE(c->loggedIn);
}

TEST_F(MessageHandlerTest, RefusedParticipantGetsServerIdentityAndViewersAreTold) {
  Conn viewer = LoggedIn(true, "1");
  Conn p = Connect("198.51.100.7");
  Hs(p, msMyProperties, {}, Partner(false, "2000000002", "unknown@example.de"));
  auto replies = p->Messages();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]->Command(), msUnknownParticipant);
  EXPECT_EQ(replies[0]->Parameter1(), "1000000001");
  EXPECT_EQ(replies[0]->Parameter2(), "Server");
  EXPECT_TRUE(p->closed);
  auto pushed = viewer->Messages();
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.back()->Command(), msUnknownParticipant);
  EXPECT_EQ(pushed.back()->Parameter1(), "2000000002");
  EXPECT_EQ(pushed.back()->Parameter2(), "unknown@example.de");
  EXPECT_TRUE(Logged("Unbekannter Partner wird abgeleht! Abbruch für : 2000000002/unknown@"));
  EXPECT_EQ(GlobalConnections->Count(), 0);
}

TEST_F(MessageHandlerTest, AdmissionByContactOrAutomaticallyAndFailingClosed) {
  // Known contact: admitted, linked, no new contact.
  TKontakt* known = GlobalKontakte->Add();
  known->SetEmailAdresse("Known@Example.de");
  Conn a = Connect("198.51.100.1");
  Hs(a, msMyProperties, {}, Partner(false, "3000000001", "known@example.de"));
  EXPECT_EQ(a->Commands(), std::vector<TMessageCommand>{msAckMyProperties});
  EXPECT_EQ(GlobalConnections->Count(), 0);  // made at the login
  Hs(a, msLogin, PasswordDigest);
  ASSERT_EQ(GlobalConnections->Count(), 1);
  TConnection* row = GlobalConnections->Items(0);
  EXPECT_EQ(row->ContactID(), known->ID());
  EXPECT_TRUE(row->Connected());
  // The row keeps what the partner said; the client keeps the real peer.
  EXPECT_EQ(row->RemoteIP(), "192.0.2.99");
  EXPECT_EQ(Client(a).RemoteIP, "198.51.100.1");
  EXPECT_EQ(Client(a).ConnectionID, row->ID());
  EXPECT_EQ(Client(a).Password, PresentedPassword);
  EXPECT_EQ(row->Password(), "");
  ASSERT_NE(Client(a).Socket, nullptr);
  EXPECT_EQ(Client(a).Socket->ArbeitsplatzName(), "WS-3000000001");
  EXPECT_EQ(Client(a).Socket->Password(), "");

  // Automatic admission makes a contact for a usable address only.
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn b = Connect("198.51.100.2");
  Hs(b, msMyProperties, {}, Partner(false, "3000000002", "new@example.de"));
  EXPECT_EQ(GlobalKontakte->Count(), 1);
  Hs(b, msLogin, PasswordDigest);
  EXPECT_EQ(GlobalKontakte->Count(), 2);
  EXPECT_EQ(GlobalConnections->Items(1)->ContactID(), GlobalKontakte->Items(1)->ID());
  Conn c = Connect("198.51.100.3");
  Hs(c, msMyProperties, {}, Partner(false, "3000000003", ""));
  Hs(c, msLogin, PasswordDigest);
  EXPECT_EQ(c->Commands(), (std::vector<TMessageCommand>{msAckMyProperties, msAckLogin}));
  EXPECT_EQ(GlobalKontakte->Count(), 2);

  // Without automatic admission an empty address matches nothing; an error refuses.
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(false);
  Conn d = Connect("198.51.100.4");
  Hs(d, msMyProperties, {}, Partner(false, "3000000004", ""));
  EXPECT_EQ(d->Commands(), std::vector<TMessageCommand>{msUnknownParticipant});
  TKontakte* saved = GlobalKontakte;
  GlobalKontakte = nullptr;
  Conn e = Connect("198.51.100.5");
  Hs(e, msMyProperties, {}, Partner(false, "3000000005", "known@example.de"));
  GlobalKontakte = saved;
  EXPECT_EQ(e->Commands(), std::vector<TMessageCommand>{msUnknownParticipant});
  EXPECT_TRUE(e->closed);
}

TEST_F(MessageHandlerTest, ViewerServedOnlyFromAllowedAddresses) {
  struct Case {
    std::string list;
    std::string peer;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", "127.0.0.1", true},
      {"", "127.8.9.10", true},
      {"", "::1", true},
      {"", "::ffff:127.0.0.1", true},
      {"", "203.0.113.5", false},
      {"203.0.113.5, 203.0.113.6", "203.0.113.6", true},
      {"203.0.113.5", "127.0.0.1", false},
      {"garbage", "127.0.0.1", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.list + " / " + tc.peer);
    handler.SetViewerAddresses(tc.list);
    EXPECT_EQ(handler.ViewerAddressAllowed(tc.peer), tc.allowed);
    Conn c = Connect(tc.peer);
    Hs(c, msMyProperties, {}, Partner(true, "4", "v@x.de"));
    Hs(c, msLogin, PasswordDigest);
    if (tc.allowed) {
      EXPECT_EQ(c->Commands(), (std::vector<TMessageCommand>{msAckMyProperties, msAckLogin}));
    } else {
      EXPECT_EQ(c->Commands(), std::vector<TMessageCommand>{msBadPassword});
      EXPECT_TRUE(c->closed);
    }
  }
  // A participant is not a viewer: its address is not restricted.
  handler.SetViewerAddresses("");
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn p = Connect("203.0.113.5");
  Hs(p, msMyProperties, {}, Partner(false, "5", "p@x.de"));
  EXPECT_EQ(p->Commands(), std::vector<TMessageCommand>{msAckMyProperties});
}

TEST_F(MessageHandlerTest, CommandGateAcceptsOnlyLoggedInStates) {
  for (int s = HandshakeStateNone; s <= HandshakeStateCancelLogin; ++s) {
    SCOPED_TRACE(s);
    Conn c = Connect();
    Hs(c, msMyProperties, {}, Partner(true, "6", "v@x.de"));
    c->Clear();
    Client(c).HandshakeState = static_cast<THandshakeState>(s);
    Cmd(c, msGetTableData, "Sockets");
    const bool passes = s >= HandshakeStateOk && s <= HandshakeStateAckLogin;
    EXPECT_EQ(c->sent.size(), passes ? 1u : 0u);
  }
  // msOk only right after the acknowledged login.
  Conn c = Connect();
  Client(c).HandshakeState = HandshakeStateSendLogin;
  Hs(c, msOk);
  EXPECT_EQ(Client(c).HandshakeState, HandshakeStateSendLogin);
  Client(c).HandshakeState = HandshakeStateAckLogin;
  Hs(c, msOk);
  EXPECT_EQ(Client(c).HandshakeState, HandshakeStateOk);
}

TEST_F(MessageHandlerTest, IdentityBoundToItsAddress) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn first = LoggedIn(false, "7000000001", "owner@example.de", "198.51.100.1");
  // Another address under the same identity is refused while the first is connected.
  Conn other = Connect("198.51.100.2");
  Hs(other, msMyProperties, {}, Partner(false, "7000000001", "thief@example.de"));
  EXPECT_EQ(other->Commands(), std::vector<TMessageCommand>{msBadPassword});
  EXPECT_TRUE(other->closed);
  EXPECT_FALSE(first->closed);
  EXPECT_TRUE(Logged("is double connected!"));
  // The same identity and address replaces the older connection once it has logged in.
  Conn again = Connect("198.51.100.3");
  Hs(again, msMyProperties, {}, Partner(false, "7000000001", "OWNER@example.de"));
  EXPECT_FALSE(first->closed);
  Hs(again, msLogin, PasswordDigest);
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(again->closed);
  EXPECT_EQ(handler.TCPClientItemExOfIdenityID("7000000001"), &Client(again));
  EXPECT_EQ(handler.ClientExistCountOfIdentityID("7000000001"), 3);
  handler.OnWSocketServerClientDisconnect(other, "gone");
  handler.OnWSocketServerClientDisconnect(again, "gone");
  EXPECT_EQ(handler.TCPClientItemExOfIdenityID("7000000001"), &Client(first));
}

TEST_F(MessageHandlerTest, AnIdentityAnnouncedWithoutLoginLocksNobodyOut) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  // A peer without the password announces the owner's identity under its own address...
  Conn squatter = Connect("198.51.100.9");
  Hs(squatter, msMyProperties, {}, Partner(false, "7000000002", "squatter@example.de"));
  EXPECT_FALSE(squatter->closed);
  // ...and the owner still gets in; the squatter is refused once it tries to log in.
  Conn owner = LoggedIn(false, "7000000002", "owner@example.de", "198.51.100.1");
  EXPECT_FALSE(owner->closed);
  EXPECT_TRUE(TMessageHandler::IsLoggedIn(Client(owner)));
  squatter->Clear();
  Hs(squatter, msLogin, PasswordDigest);
  EXPECT_TRUE(squatter->closed);
  EXPECT_EQ(squatter->Commands(), std::vector<TMessageCommand>{msBadPassword});
  EXPECT_FALSE(owner->closed);
}

TEST_F(MessageHandlerTest, EachConnectionHasItsOwnDeadlines) {
  Conn quiet = Connect();
  Conn described = Connect();
  Hs(described, msMyProperties, {}, Partner(true, "8", "v@x.de"));
  Conn later = Connect();
  quiet->Fire(TMessageHandler::MyPropertiesMilliseconds);
  described->Fire(TMessageHandler::MyPropertiesMilliseconds);
  EXPECT_TRUE(quiet->closed);
  EXPECT_FALSE(described->closed);
  EXPECT_FALSE(later->closed);  // its own 2000 ms have not passed
  EXPECT_TRUE(
      Logged("TVelmarisMailServerService.TimerCheckbombardementTimer... MessageHandler close at "
             "Bombardement!"));
  // The login deadline closes who has not logged in, and spares who has.
  Conn viewer = LoggedIn(true, "9");
  described->Fire(TMessageHandler::LoginMilliseconds);
  viewer->Fire(TMessageHandler::LoginMilliseconds);
  EXPECT_TRUE(described->closed);
  EXPECT_FALSE(viewer->closed);
}

// A viewer that lost its connection may come back slowly; strangers, and more than one
// connection at a time from the viewer's address, still have to describe themselves at once.
TEST_F(MessageHandlerTest, AViewerComingBackHasTheLoginsTimeToDescribeItself) {
  const uint32_t guard = TMessageHandler::MyPropertiesMilliseconds;
  Conn viewer = LoggedIn(true, "1", "a@b.de", "127.0.0.1");
  Conn whileLoggedIn = Connect("127.0.0.1");  // a second viewer window, say
  handler.OnWSocketServerClientDisconnect(viewer, "peer does not read");
  Conn back = Connect("127.0.0.1");
  Conn stranger = Connect("127.0.0.2");
  for (const Conn& c : {whileLoggedIn, back, stranger}) c->Fire(guard);
  EXPECT_FALSE(whileLoggedIn->closed);
  EXPECT_TRUE(back->closed);  // the place was taken by the one before
  EXPECT_TRUE(stranger->closed);

  handler.OnWSocketServerClientDisconnect(whileLoggedIn, "closed by the peer");
  Conn again = Connect("127.0.0.1");
  Conn flood = Connect("127.0.0.1");
  again->Fire(guard);
  flood->Fire(guard);
  EXPECT_FALSE(again->closed);
  EXPECT_TRUE(flood->closed);
  // Described, it leaves the place to the next; the login's limit still holds.
  Hs(again, msMyProperties, {}, Partner(true, "1", "a@b.de"));
  Conn next = Connect("127.0.0.1");
  next->Fire(guard);
  EXPECT_FALSE(next->closed);
  again->Fire(TMessageHandler::LoginMilliseconds);
  next->Fire(TMessageHandler::LoginMilliseconds);
  EXPECT_TRUE(again->closed);
  EXPECT_TRUE(next->closed);
}

TEST_F(MessageHandlerTest, ConnectionLimitIsCheckedBeforeAnyRow) {
  GlobalOptions->SetMaxConnections(2);
  Conn a = Connect();
  Conn b = Connect();
  Conn c = Connect();
  EXPECT_FALSE(a->closed);
  EXPECT_FALSE(b->closed);
  EXPECT_TRUE(c->closed);
  EXPECT_TRUE(Client(c).Abort);
  EXPECT_EQ(GlobalSockets->Count(), 2);
  Hs(c, msHello);
  EXPECT_TRUE(c->sent.empty());
  handler.OnWSocketServerClientDisconnect(c, "closed");
  EXPECT_EQ(handler.ConnectedCount(), 2);
}

TEST_F(MessageHandlerTest, IncompletePayloadsAreDroppedAndLoggedOnce) {
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
  GlobalProtocolManager->SetOnSendProtocol(
      [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) { reports.push_back(r->Text); });
  Conn c = Connect();
  TSocketMessage m;
  m.SetMessageType(MessageTypeHandshake);
  m.SetCommand(msHello);
  m.SetParameter4("some text long enough");
  std::string bytes = m.SaveToString();
  // Cut inside Parameter4, with an end word that matches the cut.
  std::string cut = bytes.substr(0, bytes.size() - 40);
  const int32_t end = static_cast<int32_t>(cut.size());
  std::memcpy(cut.data(), &end, 4);
  reports.clear();
  const size_t before = lines.size();
  handler.OnClientReadSocketReady(c, cut);
  handler.OnClientReadSocketReady(c, "not a record");
  EXPECT_TRUE(c->sent.empty());
  EXPECT_FALSE(c->closed);
  EXPECT_EQ(lines.size(), before);  // nothing of them was interpreted
  int loadFailures = 0;
  for (const auto& r : reports)
    loadFailures += r.find("LoadStreamableClassFromStream") != std::string::npos ? 1 : 0;
  EXPECT_EQ(loadFailures, 2);  // one line per payload
  // A partner record that does not load is not taken either.
  Hs(c, msMyProperties, {}, "\x05\x00\x00");
  EXPECT_TRUE(c->sent.empty());
  EXPECT_EQ(Client(c).HandshakeState, HandshakeStateNone);
  Hs(c, msHello);
  EXPECT_EQ(c->Commands(), std::vector<TMessageCommand>{msAckHello});
}

TEST_F(MessageHandlerTest, ParticipantDisconnectPushesItsRowsAndAViewersDoesNot) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn viewer = LoggedIn(true, "1");
  Conn p = Connect("198.51.100.9");
  Hs(p, msMyProperties, {}, Partner(false, "9000000001", "p@example.de"));
  viewer->Clear();
  Hs(p, msLogin, PasswordDigest);
  ASSERT_EQ(GlobalConnections->Count(), 1);
  EXPECT_TRUE(GlobalConnections->Items(0)->Connected());
  EXPECT_EQ(Client(p).ConnectionID, GlobalConnections->Items(0)->ID());
  // At the login the viewers learn whose open socket it is.
  bool named = false;
  for (const auto& m : viewer->Messages()) {
    TSocket row;
    if (m->Command() == msUpdateSocket && row.LoadFromString(m->Data()))
      named = named || (row.EmailAdresse() == "p@example.de" && row.IdentityID() == "9000000001" &&
                        row.ConnectEnd() == 0);
  }
  EXPECT_TRUE(named);

  // Disconnect: the participant's rows are pushed; a viewer's are not.
  viewer->Clear();
  handler.OnWSocketServerClientDisconnect(p, "peer");
  EXPECT_FALSE(GlobalConnections->Items(0)->Connected());
  EXPECT_EQ(viewer->Commands(), (std::vector<TMessageCommand>{msUpdateConnection, msUpdateSocket}));
  Conn v2 = LoggedIn(true, "2");
  viewer->Clear();
  handler.OnWSocketServerClientDisconnect(v2, "peer");
  EXPECT_TRUE(viewer->sent.empty());
  EXPECT_NE(GlobalSockets->Items(GlobalSockets->Count() - 1)->ConnectEnd(), 0);
}

// ---- viewer commands ----

TEST_F(MessageHandlerTest, TablesByNameInAnyCase) {
  GlobalKontakte->Add()->SetEmailAdresse("x@y.de");
  Conn v = LoggedIn(true, "1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Transactions", GlobalTransactions->SaveToString()},
      {"CONNECTIONS", GlobalConnections->SaveToString()},
      {"sockets", GlobalSockets->SaveToString()},
      {"contacts", GlobalKontakte->SaveToString()},
      {"Options", GlobalOptions->SaveToString()},
      {"Unknown", ""},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    v->Clear();
    Cmd(v, msGetTableData, name);
    auto replies = v->Messages();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->Command(), msTakeTableData);
    EXPECT_EQ(replies[0]->Parameter1(), name);
    if (name != "sockets") EXPECT_EQ(replies[0]->Data(), expected);
  }
  EXPECT_TRUE(Logged("TMessageHandler.GetTableDate... Table Unknown unknown!"));
}

// The whole transactions table a viewer asks for is made as a push is (in the last push's
// bytes, or copied from them), yet the answer has the bytes the message with the table as
// its Data has, and the push after it starts from it.
TEST_F(MessageHandlerTest, TheAskedTransactionsTableHasTheBytesOfItsMessage) {
  struct Case {
    const char* name;
    bool pushBefore;   // a push was made (and taken) before the request
    int addedBetween;  // rows added between that push and the request
    bool heldByOther;  // another viewer still holds the push
  };
  const Case cases[] = {
      {"Transactions", false, 0, false},
      {"transactions", true, 0, false},
      {"TRANSACTIONS", true, 3, false},
      {"Transactions", true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.pushBefore ? " after a push" : "") + " +" +
                 std::to_string(c.addedBetween) + (c.heldByOther ? " held" : ""));
    GlobalTransactions->Clear();
    for (int i = 0; i < 4; ++i) {
      TTransaction* t = GlobalTransactions->Add();
      t->SetFromEmailAddress("row" + std::to_string(i) + "@x.de");
      t->TransactionEvents().Add()->SetInfo("event " + std::to_string(i));
    }
    Conn v = LoggedIn(true, "1");
    Conn other = LoggedIn(true, "2");
    if (c.pushBefore) handler.SendTransactionsToViewer();
    if (!c.heldByOther) other->Clear();
    v->Clear();
    for (int i = 0; i < c.addedBetween; ++i)
      GlobalTransactions->Add()->SetMailID("m" + std::to_string(i));

    TSocketMessage request;
    request.SetMessageType(MessageTypeCommand);
    request.SetCommand(msGetTableData);
    request.SetParameter1(c.name);
    handler.OnClientReadSocketReady(v, request.SaveToString());
    ASSERT_EQ(v->sent.size(), 1u);
    const auto received = v->Messages();
    auto expected =
        TMessageHandler::CreateSocketMessage(&request, MessageTypeCommand, msTakeTableData, c.name,
                                             {}, {}, {}, GlobalTransactions->SaveToString());
    expected->SetDateTime(received[0]->DateTime());
    expected->SetCounter(received[0]->Counter());
    EXPECT_EQ(v->Texts()[0], expected->SaveToString());
    EXPECT_TRUE(v->keys[0].empty());  // an answer is never replaced by a push
    // Made in the last push's bytes when nobody held them, its table moved behind its head.
    EXPECT_EQ(handler.TransactionsPush().LastReuse().MadeInPlace, c.pushBefore && !c.heldByOther);

    // The push after it starts from its bytes.
    v->Clear();
    other->Clear();
    GlobalTransactions->Items(GlobalTransactions->Count() - 1)->SetToEmailName("changed");
    GlobalTransactions->Add();
    handler.SendTransactionsToViewer();
    ASSERT_EQ(v->Messages().size(), 1u);
    EXPECT_EQ(v->Messages()[0]->Data(), GlobalTransactions->SaveToString());
    EXPECT_EQ(v->Messages()[0]->Command(), msUpdateTransactions);
    EXPECT_TRUE(handler.TransactionsPush().LastReuse().MadeInPlace);
    handler.OnWSocketServerClientDisconnect(v, "closed by the peer");
    handler.OnWSocketServerClientDisconnect(other, "closed by the peer");
  }
}

TEST_F(MessageHandlerTest, OptionsServiceValuesDailyLogAndClientList) {
  Conn v = LoggedIn(true, "1");
  TOptions edited;
  edited.Assign(GlobalOptions);
  edited.SetServerName("Neu");
  Cmd(v, msUpdateOptions, {}, edited.SaveToString());
  EXPECT_EQ(GlobalOptions->ServerName(), "Neu");
  edited.SetServerName("Neuer");
  Cmd(v, msTakeOptions, {}, edited.SaveToString());
  EXPECT_EQ(GlobalOptions->ServerName(), "Neuer");
  Cmd(v, msUpdateOptions, {}, "broken");
  EXPECT_EQ(GlobalOptions->ServerName(), "Neuer");

  Cmd(v, msGetOptions);
  Cmd(v, msGetServiceValues);
  Cmd(v, msGetTagesProtokoll);
  Cmd(v, msGetClientList);
  Cmd(v, msRestartService);
  auto replies = v->Messages();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0]->Command(), msTakeOptions);
  TOptions got;
  EXPECT_TRUE(got.LoadFromString(replies[0]->Data()));
  EXPECT_EQ(got.ServerName(), "Neuer");
  EXPECT_EQ(replies[1]->Command(), msTakeServiceValues);
  TServiceValues values;
  EXPECT_TRUE(values.LoadFromString(replies[1]->Data()));
  EXPECT_EQ(values.ClientsConnected(), 1);
  EXPECT_EQ(replies[2]->Command(), msTakeTagesProtokoll);
  EXPECT_EQ(replies[2]->Parameter1().rfind("0 127.0.0.1 40000 1 Connected ", 0), 0u);
  EXPECT_EQ(replies[2]->Parameter1().substr(replies[2]->Parameter1().size() - 2), "\r\n");
  EXPECT_EQ(replies[3]->Command(), msTakeClientList);
  TTCPClients list;
  ASSERT_TRUE(list.LoadFromString(replies[3]->Data()));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->IdentityID(), "1");
  EXPECT_EQ(list.Items(0)->HandshakeState(), HandshakeStateOk);
  EXPECT_EQ(list.Items(0)->Password(), "");
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(Logged(PasswordDigest));
}

TEST_F(MessageHandlerTest, DisconnectCommands) {
  Conn v = LoggedIn(true, "1");
  Conn a = Connect();
  Conn b = Connect();
  Conn c = Connect();
  for (const Conn& x : {a, b}) Hs(x, msMyProperties, {}, Partner(true, "55", "v@x.de"));
  Cmd(v, msConnectionDisconnect, "55");
  EXPECT_TRUE(a->closed);
  EXPECT_TRUE(b->closed);
  EXPECT_FALSE(c->closed);

  Cmd(v, msSocketDisconnect, "no such row");
  EXPECT_FALSE(c->closed);
  Cmd(v, msSocketDisconnect, Client(c).Socket->ID());
  EXPECT_TRUE(c->closed);
  EXPECT_FALSE(v->closed);

  Conn d = Connect();
  Hs(d, msMyProperties, {}, Partner(true, "77", "v@x.de"));
  TTCPClient row;
  row.SetIdentityID("77");
  Cmd(v, msDeleteTCPClient, {}, row.SaveToString());
  EXPECT_TRUE(d->closed);
  EXPECT_TRUE(Logged("TMessageHandler.DeleteTCPClient disconnect 77"));
}

TEST_F(MessageHandlerTest, RowUpdatesMergeOrDelete) {
  Conn v = LoggedIn(true, "1");
  // Anything but a change deletes.
  for (TUpdateAction action : {UpdateActionDelete, UpdateActionClear, UpdateActionEmpty}) {
    TKontakt* k = GlobalKontakte->Add();
    k->SetEmailAdresse("del@x.de");
    Cmd(v, msUpdateKontakt, k->ID(), {}, action);
    EXPECT_EQ(GlobalKontakte->Count(), 0);
  }
  TKontakte other;
  TKontakt* incoming = other.Add();
  incoming->SetEmailAdresse("merged@x.de");
  Cmd(v, msUpdateKontakt, incoming->ID(), incoming->SaveToString());
  ASSERT_EQ(GlobalKontakte->Count(), 1);
  EXPECT_EQ(GlobalKontakte->Items(0)->EmailAdresse(), "merged@x.de");
  EXPECT_TRUE(v->sent.empty());  // nothing is pushed back

  // Deleting the socket row of a live client leaves the client without a row.
  Conn p = Connect();
  const std::string socketID = Client(p).Socket->ID();
  Cmd(v, msUpdateSocket, socketID, {}, UpdateActionDelete);
  EXPECT_EQ(Client(p).Socket, nullptr);
  EXPECT_EQ(GlobalSockets->SocketOfID(socketID), nullptr);
  handler.OnWSocketServerClientDisconnect(p, "gone");

  TConnection* conn = GlobalConnections->Add();
  Cmd(v, msUpdateConnection, conn->ID(), {}, UpdateActionDelete);
  EXPECT_EQ(GlobalConnections->Count(), 0);
  TTransaction* t = GlobalTransactions->Add();
  Cmd(v, msUpdateTransaction, t->ID(), {}, UpdateActionDelete);
  EXPECT_EQ(GlobalTransactions->Count(), 0);
}

// ---- pushes ----

TEST_F(MessageHandlerTest, PushesReachOnlyLoggedInViewersWithSharedBytes) {
  Conn v1 = LoggedIn(true, "1");
  Conn v2 = LoggedIn(true, "2");
  Conn notLoggedIn = Connect();
  Hs(notLoggedIn, msMyProperties, {}, Partner(true, "3", "v@x.de"));
  notLoggedIn->Clear();
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn participant = LoggedIn(false, "4000000004", "p@x.de", "198.51.100.1");
  Conn closing = LoggedIn(true, "5");
  Client(closing).IsDisconnecting = true;
  for (const Conn& c : {v1, v2, notLoggedIn, participant, closing}) c->Clear();

  GlobalTransactions->Add();
  handler.SendTransactionsToViewer();
  handler.SendTransactionsToViewer();
  ASSERT_EQ(v1->sent.size(), 2u);
  ASSERT_EQ(v2->sent.size(), 2u);
  EXPECT_EQ(v1->sent[0].get(), v2->sent[0].get());  // one serialisation per push
  EXPECT_EQ(v1->keys[0], TTransactionsTablePush::ReplaceKey);
  EXPECT_EQ(v1->Commands()[0], msUpdateTransactions);
  TTransactions received;
  EXPECT_TRUE(received.LoadFromString(v1->Messages()[0]->Data()));
  EXPECT_EQ(received.Count(), 1);
  EXPECT_TRUE(notLoggedIn->sent.empty());
  EXPECT_TRUE(participant->sent.empty());
  EXPECT_TRUE(closing->sent.empty());

  // Row pushes carry the row ID and the row.
  TTransaction* t = GlobalTransactions->Items(0);
  handler.SendTransactionToViewer(*t);
  handler.SendTransactionRepaintToViewer(*t);
  auto messages = v2->Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]->Command(), msUpdateTransaction);
  EXPECT_EQ(messages[2]->Parameter1(), t->ID());
  EXPECT_EQ(messages[3]->Command(), msRepaintTransaction);
  EXPECT_TRUE(messages[3]->Data() == t->SaveToString());

  // A participant's order import hook that imported something pushes the table.
  int imported = 0;
  handler.OnSendTransactions = [&](TTCPClientItemEx& client, const TSocketMessage&) {
    EXPECT_EQ(client.IdentityID, "4000000004");
    return ++imported;
  };
  v1->Clear();
  Orders(participant);
  EXPECT_EQ(imported, 1);
  EXPECT_EQ(v1->Commands(), std::vector<TMessageCommand>{msUpdateTransactions});
  // A viewer cannot reach the participant commands.
  Orders(v1);
  EXPECT_EQ(imported, 1);
}

// The whole-table push writes the table straight into the message's record: the bytes must
// be those of the message that holds the table's own record as its Data, for every table.
// The whole-table push built the plain way, with the ID, time and number of the one pushed;
// nullptr when the pushed bytes do not load.
static std::unique_ptr<TSocketMessage> PlainTablePush(const std::string& Pushed) {
  TSocketMessage read;
  if (!read.LoadFromString(Pushed)) return nullptr;
  auto plain =
      TMessageHandler::CreateSocketMessage(nullptr, MessageTypeCommand, msUpdateTransactions, {},
                                           {}, {}, {}, GlobalTransactions->SaveToString());
  plain->SetMessageID(read.MessageID());
  plain->SetDateTime(read.DateTime());
  plain->SetCounter(read.Counter());
  return plain;
}

TEST_F(MessageHandlerTest, TheWholeTablePushHasTheBytesOfTheMessageThatHoldsTheTable) {
  Conn viewer = LoggedIn(true, "1");
  const auto addRow = [](const std::string& name, int events) {
    TTransaction* t = GlobalTransactions->Add();
    t->SetFromEmailName(name);
    t->SetToEmailAddress("Jürgen <j@example.de>, x@example.de");
    t->SetRechteFehlerSenden(std::string(300, 'r'));
    for (int i = 0; i < events; ++i) t->TransactionEvents().Add()->SetPartner("1/ä@x.de");
  };
  struct Case {
    const char* what;
    int rows;              // rows added before this push (deleted when negative)
    bool change = false;   // two rows changed before this push
    size_t written = 0;    // rows the push writes; the others it copies from the push before
    bool inPlace = false;  // made in the last push's bytes (the viewer let go of them)
    bool fresh = false;    // the first push beside the one made in place: new memory
  };
  // Every push after the first is written into the bytes of one before (the viewers let go of
  // them), so a shorter table must leave nothing of a longer one behind; the rows that did
  // not change are copied from the last push, moved where the rows before them changed, or
  // left where they stand in it when only rows behind them changed.
  const Case cases[] = {{"empty table", 0},
                        {"one row", 1, false, 1, true},
                        {"many rows", 300, false, 300, true},
                        {"again", 2, false, 2, true},
                        {"changed", 0, true, 2, false, true},
                        {"unchanged", 0, false, 0, true},
                        {"fewer", -290},
                        {"changed again", 0, true, 2},
                        {"none", -13, false, 0, true}};
  // Once the table stopped growing past them, the pushes come back into the memory of
  // earlier ones, which the viewers have let go.
  std::vector<const char*> memory;
  for (const Case& c : cases) {
    for (int i = 0; i < c.rows; ++i) addRow("Müller " + std::to_string(i), i % 3);
    for (int i = 0; i < -c.rows; ++i) GlobalTransactions->Delete(0);
    if (c.change) {
      GlobalTransactions->GetItem(1)->SetFromEmailName("Müller-Lüdenscheidt " +
                                                       std::string(c.what));
      GlobalTransactions->GetItem(4)->TransactionEvents().Add()->SetInfo("Anfrage");
    }
    viewer->Clear();
    Client(viewer).OutputBytes = 0;
    handler.SendTransactionsToViewer();
    ASSERT_EQ(viewer->Texts().size(), 1u) << c.what;
    const std::string pushed = viewer->Texts()[0];
    const char* at = viewer->sent[0]->data();
    if (memory.size() > 3)
      EXPECT_EQ(std::find(memory.begin(), memory.end(), at) == memory.end(), c.fresh) << c.what;
    memory.push_back(at);
    const auto plain = PlainTablePush(pushed);
    ASSERT_TRUE(plain) << c.what;
    EXPECT_TRUE(pushed == plain->SaveToString()) << c.what;
    EXPECT_EQ(Client(viewer).OutputBytes, static_cast<uint64_t>(plain->Size())) << c.what;
    const TTransactionsImage::TReuse reuse = handler.TransactionsPush().LastReuse();
    EXPECT_EQ(reuse.RowsWritten, c.written) << c.what;
    EXPECT_EQ(reuse.RowsCopied, GlobalTransactions->Count() - c.written) << c.what;
    EXPECT_EQ(reuse.MadeInPlace, c.inPlace) << c.what;
  }
  // A viewer still taking the last push keeps its bytes: the next one goes elsewhere.
  const std::string held = viewer->Texts()[0];
  addRow("Später", 2);
  handler.SendTransactionsToViewer();
  ASSERT_EQ(viewer->Texts().size(), 2u);
  EXPECT_TRUE(viewer->Texts()[0] == held);
  EXPECT_NE(viewer->Texts()[1], held);
  EXPECT_FALSE(handler.TransactionsPush().LastReuse().MadeInPlace);
}

// Pushes that grow by megabytes get their pages made ready on the handler's own thread, in the
// last push's bytes or in a larger buffer for the pool; whichever way each push goes, in place
// or copied, its bytes are those of the message built the plain way.
TEST_F(MessageHandlerTest, PushesGrowingByMegabytesKeepTheBytesOfAFreshWrite) {
  Conn viewer = LoggedIn(true, "1");
  int made = 0;
  for (int push = 0; push < 6; ++push) {
    for (int i = 0; i < 2500; ++i) {
      TTransaction* t = GlobalTransactions->Add();
      t->SetFromEmailName("Müller " + std::to_string(made++));
      t->SetRechteFehlerSenden(std::string(2000, static_cast<char>('a' + push)));
    }
    if (push == 3) GlobalTransactions->GetItem(made - 1)->SetToEmailName("geändert");
    viewer->Clear();
    handler.SendTransactionsToViewer();
    ASSERT_EQ(viewer->Texts().size(), 1u) << push;
    const std::string pushed = viewer->Texts()[0];
    const auto plain = PlainTablePush(pushed);
    ASSERT_TRUE(plain) << push;
    EXPECT_TRUE(pushed == plain->SaveToString()) << push;
  }
}

TEST(SocketMessageWithData, DataWrittenStraightIntoTheRecordMatchesTheMessageThatHoldsIt) {
  struct Case {
    const char* what;
    std::string data;
    bool fails;  // the writer fails after writing part of it
    size_t reserve;
  };
  const Case cases[] = {
      {"no data", "", false, 0},
      {"some bytes", std::string("a\0\xff\x01b", 5), false, 0},
      {"more than reserved", std::string(100000, '\x7f'), false, 16},
      {"a failing writer leaves Data empty", "partial", true, 1 << 20},
  };
  for (const Case& c : cases) {
    auto message =
        NewSocketMessage(MessageTypeCommand, msUpdateTransactions, "p1", "ä", {}, "p4", {});
    message->SetCounter(7);
    message->SetError("Fehler");
    size_t written = 99;
    const std::string record = SaveSocketMessageWithData(
        *message,
        [&](TMemoryStream& stream) {
          stream.Write(c.data.data(), c.data.size());
          return !c.fails;
        },
        c.reserve, written);
    EXPECT_TRUE(message->Data().empty()) << c.what;
    EXPECT_EQ(written, c.fails ? 0u : c.data.size()) << c.what;
    message->SetData(c.fails ? std::string() : c.data);
    EXPECT_TRUE(record == message->SaveToString()) << c.what;
    EXPECT_TRUE(SaveSocketMessage(*message, message->Size()) == message->SaveToString()) << c.what;
  }
}

// Data that stands in a record already, behind another message's head, gets this message's
// head and tail around it in place.
TEST(SocketMessageWithData, DataInARecordAlreadyGetsTheMessagesHeadAndTail) {
  auto message = NewSocketMessage(MessageTypeCommand, msUpdateTransactions, {}, {}, {}, {}, {});
  message->SetCounter(7);
  const size_t at = SocketMessageDataAt(*message);
  ASSERT_NE(at, std::string::npos);
  for (const std::string& data : {std::string(), std::string("a\0\xff\x01b", 5)}) {
    std::string record = std::string(at, '#') + data;
    ASSERT_TRUE(FrameSocketMessageData(*message, record, at));
    EXPECT_TRUE(message->Data().empty());
    message->SetData(data);
    EXPECT_TRUE(record == message->SaveToString());
    message->SetData({});
  }
  // A head of another length: the data would have to move.
  std::string record = std::string(at + 1, '#') + "data";
  const std::string before = record;
  EXPECT_FALSE(FrameSocketMessageData(*message, record, at + 1));
  EXPECT_TRUE(record == before);
}

// Two viewers and a participant whose every msSendTransactions adds one row, on a handler
// bound to the loop.
struct TImportingLoop {
  Conn first, second, participant;
};

class PushingHandlerTest : public MessageHandlerTest {
 protected:
  TImportingLoop ImportingLoop() {
    handler.BindIoContext(loop);
    TImportingLoop set;
    set.first = LoggedIn(true, "1");
    set.second = LoggedIn(true, "2");
    GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
    set.participant = LoggedIn(false, "4000000004", "p@x.de", "198.51.100.1");
    set.first->Clear();
    set.second->Clear();
    handler.OnSendTransactions = [](TTCPClientItemEx&, const TSocketMessage&) {
      GlobalTransactions->Add();
      return 1;
    };
    return set;
  }
  // Long enough for the paced push that is due, however long the last push took (a first
  // push in a fresh process, on a busy machine, may be paced to the longest pause).
  void RunAnInterval() {
    loop.restart();
    loop.run_for(std::chrono::milliseconds(TTransactionsTablePush::LongestPauseMilliseconds +
                                           TTransactionsTablePush::PauseMilliseconds));
  }
};

TEST_F(PushingHandlerTest, BurstsOfImportsShareOneWholeTablePushThatEndsCurrent) {
  const auto [v1, v2, participant] = ImportingLoop();
  auto lastTableOf = [](const Conn& viewer) {
    TTransactions table;
    EXPECT_TRUE(table.LoadFromString(viewer->Messages().back()->Data()));
    return table.Count();
  };

  for (int i = 0; i < 20; ++i) Orders(participant);
  EXPECT_TRUE(v1->sent.empty());  // nothing is written inside the import's own handler
  loop.poll();
  ASSERT_EQ(v1->sent.size(), 1u);
  ASSERT_EQ(v2->sent.size(), 1u);
  EXPECT_EQ(v1->sent[0].get(), v2->sent[0].get());
  EXPECT_EQ(v1->keys[0], TTransactionsTablePush::ReplaceKey);
  EXPECT_EQ(lastTableOf(v1), 20);

  // The next burst right after waits for the interval, then brings the table as it stands.
  for (int i = 0; i < 5; ++i) Orders(participant);
  loop.restart();
  loop.poll();
  EXPECT_EQ(v1->sent.size(), 1u);
  v1->Clear();  // both connections have written the push
  v2->Clear();
  // The pause grows with the last push's time, which a busy machine stretches: the longest.
  RunAnInterval();
  for (const Conn& v : {v1, v2}) {
    ASSERT_EQ(v->sent.size(), 1u);
    EXPECT_EQ(lastTableOf(v), GlobalTransactions->Count());
    EXPECT_EQ(v->Messages().back()->Data(), GlobalTransactions->SaveToString());
  }
  EXPECT_EQ(GlobalTransactions->Count(), 25);
  // The rows of that burst were written as they came in, and the push took those bytes.
  EXPECT_EQ(handler.TransactionsPush().LastReuse().RowsAhead, 5u);
  EXPECT_EQ(handler.TransactionsPush().LastReuse().RowsWritten, 0u);
}

// A viewer still taking the last image keeps nobody else from the table as it stands: the
// others get one copy of it, and while that one is taken too a newer one waits until one of
// the two is let go (two images at most). The slow one gets the table once it has let go.
TEST_F(PushingHandlerTest, ASlowViewerKeepsNoOtherFromTheTableAndTwoImagesAtMost) {
  const auto [slow, fast, participant] = ImportingLoop();
  const auto interval = [this] { RunAnInterval(); };
  for (int i = 0; i < 3; ++i) Orders(participant);
  slow->Clear();
  fast->Clear();
  interval();
  ASSERT_EQ(slow->sent.size(), 1u);
  ASSERT_EQ(fast->sent.size(), 1u);

  fast->Clear();  // the fast one has written it; the slow one still writes
  slow->queuedKey = TTransactionsTablePush::ReplaceKey;
  for (int i = 0; i < 2; ++i) Orders(participant);
  interval();
  EXPECT_EQ(slow->sent.size(), 1u);
  ASSERT_EQ(fast->sent.size(), 1u);
  EXPECT_NE(fast->sent[0].get(), slow->sent[0].get());
  EXPECT_EQ(fast->Messages()[0]->Data(), GlobalTransactions->SaveToString());
  EXPECT_FALSE(handler.TransactionsPush().LastReuse().MadeInPlace);

  // Both images are still taken: a third waits.
  Orders(participant);
  interval();
  EXPECT_EQ(slow->sent.size(), 1u);
  EXPECT_EQ(fast->sent.size(), 1u);

  // The slow one lets go: both get the table as it stands, in one image.
  slow->queuedKey.clear();
  slow->Clear();
  fast->Clear();
  interval();
  ASSERT_EQ(slow->sent.size(), 1u);
  ASSERT_EQ(fast->sent.size(), 1u);
  EXPECT_EQ(slow->sent[0].get(), fast->sent[0].get());
  EXPECT_EQ(slow->Messages()[0]->Data(), GlobalTransactions->SaveToString());
  // Nothing changed since: nobody gets a repeat.
  slow->Clear();
  fast->Clear();
  interval();
  EXPECT_TRUE(fast->sent.empty());
  EXPECT_TRUE(slow->sent.empty());
  EXPECT_EQ(GlobalTransactions->Count(), 6);
}

// A viewer has at most one whole table on its way: the one it asked for counts as well, and
// it gets the table as it stands once its connection has let go of that one.
TEST_F(PushingHandlerTest, AViewerTakingTheTableItAskedForGetsNoPushMeanwhile) {
  const auto [asking, other, participant] = ImportingLoop();
  const auto interval = [this] { RunAnInterval(); };
  for (int i = 0; i < 2; ++i) Orders(participant);
  interval();
  // With one viewer the answer stays the push's last bytes too.
  const bool alone[] = {false, true};
  for (const bool single : alone) {
    SCOPED_TRACE(single ? "the only viewer" : "beside another");
    if (single) handler.OnWSocketServerClientDisconnect(other, "closed by the peer");
    asking->Clear();
    other->Clear();
    Cmd(asking, msGetTableData, "Transactions");
    loop.restart();
    loop.poll();
    ASSERT_EQ(asking->Commands(), std::vector<TMessageCommand>{msTakeTableData});
    EXPECT_EQ(asking->Messages()[0]->Data(), GlobalTransactions->SaveToString());
    // It holds the table as it stands: nothing follows while nothing changes.
    interval();
    EXPECT_EQ(asking->sent.size(), 1u);

    for (int i = 0; i < 3; ++i) Orders(participant);
    interval();
    EXPECT_EQ(asking->sent.size(), 1u);  // still taking the answer
    if (!single) {
      // The other is not kept from the table meanwhile.
      ASSERT_EQ(other->sent.size(), 1u);
      EXPECT_EQ(other->Messages()[0]->Data(), GlobalTransactions->SaveToString());
    }

    asking->Clear();  // the connection has written the answer and let go of it
    interval();
    ASSERT_EQ(asking->Commands(), std::vector<TMessageCommand>{msUpdateTransactions});
    EXPECT_EQ(asking->Messages()[0]->Data(), GlobalTransactions->SaveToString());
    // The other holds the table as it stands already.
    if (!single) EXPECT_EQ(other->sent.size(), 1u);
  }
  EXPECT_EQ(GlobalTransactions->Count(), 8);
}

// The request a viewer sends for the transactions table, and the answer it has always had:
// the reply with the table as it stands as its Data, the received one's time and number.
std::string AskFor(const std::string& name, TSocketMessage& request) {
  request.SetMessageType(MessageTypeCommand);
  request.SetCommand(msGetTableData);
  request.SetParameter1(name);
  return request.SaveToString();
}
std::string OldAnswer(const TSocketMessage& request, const TSocketMessage& received,
                      const std::string& table) {
  auto expected = TMessageHandler::CreateSocketMessage(
      &request, MessageTypeCommand, msTakeTableData, request.Parameter1(), {}, {}, {}, table);
  expected->SetDateTime(received.DateTime());
  expected->SetCounter(received.Counter());
  return expected->SaveToString();
}

// Viewers asking at once share one image of the table, and each answer is byte for byte the
// message it was: with one, with several, and with another viewer taking the push before.
TEST_F(PushingHandlerTest, ViewersAskingAtOnceShareOneImageAndEachHasItsOwnMessage) {
  const auto [first, second, participant] = ImportingLoop();
  for (int i = 0; i < 30; ++i) Orders(participant);
  GlobalTransactions->Items(3)->TransactionEvents().Add()->SetInfo("ein Ereignis");
  std::vector<Conn> viewers{first, second};
  for (int i = 3; i <= 5; ++i) viewers.push_back(LoggedIn(true, std::to_string(i)));
  const struct {
    size_t asking;
    bool pushBefore;
  } cases[] = {{1, false}, {5, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asking) + (c.pushBefore ? " after a push" : ""));
    if (c.pushBefore) {
      RunAnInterval();
      for (const Conn& v : viewers) v->Clear();
      Orders(participant);
    }
    for (const Conn& v : viewers) v->Clear();
    std::vector<TSocketMessage> requests(c.asking);
    for (size_t i = 0; i < c.asking; ++i)
      handler.OnClientReadSocketReady(viewers[i],
                                      AskFor(i % 2 ? "transactions" : "Transactions", requests[i]));
    loop.restart();
    loop.poll();
    const std::string table = GlobalTransactions->SaveToString();
    for (size_t i = 0; i < c.asking; ++i) {
      const Conn& v = viewers[i];
      ASSERT_EQ(v->Commands(), std::vector<TMessageCommand>{msTakeTableData}) << i;
      EXPECT_EQ(v->Texts()[0], OldAnswer(requests[i], *v->Messages()[0], table)) << i;
      EXPECT_EQ(v->sent[0].get(), viewers[0]->sent[0].get()) << i;
    }
    // Those that did not ask got the same image as their push, or nothing new.
    for (size_t i = c.asking; i < viewers.size(); ++i) {
      const Conn& v = viewers[i];
      if (v->sent.empty()) continue;
      EXPECT_EQ(v->sent[0].get(), viewers[0]->sent[0].get()) << i;
      EXPECT_EQ(v->Messages()[0]->Data(), table);
    }
    for (const Conn& v : viewers) v->Clear();
    RunAnInterval();
  }
}

// The first image after none is written a few rows at a time on the loop while orders and
// edits change the table: the answer is the table as it stood when it was sent (rows added,
// changed or deleted meanwhile included), and the push after it brings what came later.
TEST_F(PushingHandlerTest, AnImageWrittenInSlicesIsTheTableAsItStoodWhenSent) {
  const auto loopSet = ImportingLoop();
  const Conn participant = loopSet.participant;
  for (const Conn& v : {loopSet.first, loopSet.second})
    handler.OnWSocketServerClientDisconnect(v, "closed by the peer");
  const struct {
    const char* what;
    std::function<void()> meanwhile;
  } cases[] = {
      {"nothing", [] {}},
      {"orders", [&] { Orders(participant); }},
      {"a row written already changes",
       [] { GlobalTransactions->Items(1)->TransactionEvents().Add()->SetInfo("neu"); }},
      {"a row not written yet changes",
       [] { GlobalTransactions->Items(GlobalTransactions->Count() - 2)->SetMailID("spaeter"); }},
      {"a row written already goes",
       [] { GlobalTransactions->DeleteItem(GlobalTransactions->Items(2)->ID()); }},
  };
  handler.TransactionsPush().SetSliceRows(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalTransactions->Clear();
    for (int i = 0; i < 40; ++i) {
      TTransaction* t = GlobalTransactions->Add();
      t->SetFromEmailAddress("row" + std::to_string(i) + "@x.de");
      t->Attachments().Add()->SetSize(i);
    }
    const Conn v = LoggedIn(true, "1");
    TSocketMessage request;
    handler.OnClientReadSocketReady(v, AskFor("Transactions", request));
    loop.restart();
    int slices = 0;
    // One handler at a time: the table changes between two slices.
    while (v->sent.empty() && loop.run_one_for(std::chrono::milliseconds(50)) > 0) {
      if (handler.TransactionsPush().Building() && ++slices == 5) c.meanwhile();
    }
    EXPECT_GE(slices, 5);
    ASSERT_EQ(v->Commands(), std::vector<TMessageCommand>{msTakeTableData});
    EXPECT_EQ(v->Texts()[0],
              OldAnswer(request, *v->Messages()[0], GlobalTransactions->SaveToString()));

    v->Clear();
    GlobalTransactions->Items(0)->SetMailID("danach");
    Orders(participant);
    RunAnInterval();
    ASSERT_EQ(v->Commands(), std::vector<TMessageCommand>{msUpdateTransactions});
    EXPECT_EQ(v->Messages()[0]->Data(), GlobalTransactions->SaveToString());
    // No viewer left: the push keeps nothing, and the next image is again a first one.
    handler.OnWSocketServerClientDisconnect(v, "closed by the peer");
    handler.SendTransactionsToViewer();
  }
}

// ---- the real TLS layer ----

TEST(MessageHandlerLoopbackTest, ViewerLoginAndTableRequestOverTls) {
  TlsTestFiles files;
  TGlobal<TSSLManager> ssl{GlobalSSLManager};
  GlobalSSLManager->SetCertificateFolder(files.Folder());
  TGlobal<TOptions> options{GlobalOptions};
  GlobalOptions->SetServicePasswort(PasswordDigest);
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  GlobalKontakte->Add()->SetEmailAdresse("loop@example.de");
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TConnections> connections{GlobalConnections};

  asio::io_context io;
  TMessageHandler handler;
  std::vector<std::string> lines;
  handler.OnTraceLine = [&](const std::string& l) { lines.push_back(l); };
  ASSERT_TRUE(handler.InitialisizeServerSocket(io));
  ASSERT_TRUE(handler.ActivateSocketServer("127.0.0.1", 0));
  const uint16_t port = handler.WSocketServer()->LocalPort();

  asio::ssl::context context(asio::ssl::context::tls_client);
  context.load_verify_file(files.CaFile());
  context.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});

  std::string received;
  std::array<char, 16384> buffer;
  std::function<void()> read = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, size_t n) {
      if (ec) return;
      received.append(buffer.data(), n);
      read();
    });
  };
  std::string outgoing;
  auto frame = [&](TMessageType type, TMessageCommand command, const std::string& p1,
                   const std::string& data) {
    TSocketMessage m;
    m.SetMessageType(type);
    m.SetCommand(command);
    m.SetParameter1(p1);
    m.SetData(data);
    outgoing += AddLengthOfString(m.SaveToString());
  };
  frame(MessageTypeHandshake, msHello, {}, {});
  frame(MessageTypeHandshake, msMyProperties, {}, Partner(true, "1234567890", "v@x.de"));
  frame(MessageTypeHandshake, msLogin, PasswordDigest, {});
  frame(MessageTypeHandshake, msOk, {}, {});
  frame(MessageTypeCommand, msGetTableData, "Contacts", {});
  stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& ec) {
    ASSERT_FALSE(ec) << ec.message();
    read();
    asio::async_write(stream, asio::buffer(outgoing), [](const asio::error_code&, size_t) {});
  });

  std::vector<std::unique_ptr<TSocketMessage>> replies;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (replies.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(20));
    replies.clear();
    size_t pos = 0;
    for (;;) {
      const size_t semi = received.find(';', pos);
      if (semi == std::string::npos) break;
      const size_t length = std::stoul(received.substr(pos, semi - pos));
      if (received.size() < semi + 1 + length) break;
      auto m = std::make_unique<TSocketMessage>();
      EXPECT_TRUE(m->LoadFromString(received.substr(semi + 1, length)));
      replies.push_back(std::move(m));
      pos = semi + 1 + length;
    }
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0]->Command(), msAckHello);
  EXPECT_EQ(replies[1]->Command(), msAckMyProperties);
  EXPECT_EQ(replies[2]->Command(), msAckLogin);
  EXPECT_EQ(replies[3]->Command(), msTakeTableData);
  TKontakte got;
  ASSERT_TRUE(got.LoadFromString(replies[3]->Data()));
  ASSERT_EQ(got.Count(), 1);
  EXPECT_EQ(got.Items(0)->EmailAdresse(), "loop@example.de");
  EXPECT_EQ(handler.ConnectedCount(), 1);
  EXPECT_TRUE(TMessageHandler::IsLoggedIn(*handler.Clients()[0]));
  // The server's side of the TLS handshake is logged with its outcome.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.rfind(
                                      "OnSslWSocketServerSslHandshakeDone... Handshake OK, TLSv1.",
                                      0) == 0;
                         }),
            lines.end());

  asio::error_code ignored;
  stream.lowest_layer().close(ignored);
  handler.DeactivateSocketServer();
  io.run_for(std::chrono::milliseconds(100));
}

// ---- socket rows, self-description, counters, login digest ----

// Anyone who reaches the port can open connections by the hundred, and describe them as
// participants of any address; one that closes without having logged in leaves no row: its
// socket row goes with it (the viewers are told), and neither a connection row nor a
// contact is made for it.
TEST_F(MessageHandlerTest, ConnectionsThatNeverLoggedInLeaveNoRows) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn viewer = LoggedIn(true, "1");
  ASSERT_EQ(GlobalSockets->Count(), 1);
  for (int i = 0; i < 200; ++i) {
    Conn bare = Connect("203.0.113.7");
    EXPECT_EQ(GlobalSockets->Count(), 2);  // while it is open
    const std::string id = std::to_string(6000000000 + i);
    if (i % 2 == 0) Hs(bare, msHello);
    if (i % 3 == 0) Hs(bare, msMyProperties, {}, "\x05\x00\x00");  // one that does not load
    if (i % 4 == 1) Hs(bare, msMyProperties, {}, Partner(false, id, "x" + id + "@example.de"));
    if (i % 8 == 3) Hs(bare, msMyProperties, {}, Partner(true, id, ""));
    if (i % 5 == 0) Hs(bare, msLogin, "BAD");  // refused
    handler.OnWSocketServerClientDisconnect(bare, "closed by the peer");
  }
  EXPECT_EQ(GlobalSockets->Count(), 1);
  EXPECT_EQ(GlobalConnections->Count(), 0);
  EXPECT_EQ(GlobalKontakte->Count(), 0);
  // The viewer's copy follows: every row it was sent is deleted again.
  TSockets mirror;
  for (const auto& m : viewer->Messages()) {
    ASSERT_EQ(m->Command(), msUpdateSocket);
    bool added = false;
    mirror.ApplyRowUpdate(m->UpdateAction(), m->Data(), m->Parameter1(), added);
  }
  EXPECT_EQ(viewer->Messages().size(), 400u);
  EXPECT_EQ(mirror.Count(), 0);

  // Rows of connections that logged in stay, as history after the close.
  Conn p = Connect("198.51.100.20");
  Hs(p, msMyProperties, {}, Partner(false, "4000000004", "p4@example.de"));
  Hs(p, msLogin, PasswordDigest);
  Conn v = Connect();
  Hs(v, msMyProperties, {}, Partner(true, "2", "v2@example.de"));
  Hs(v, msLogin, PasswordDigest);
  for (const Conn& c : {p, v}) handler.OnWSocketServerClientDisconnect(c, "closed by the peer");
  ASSERT_EQ(GlobalSockets->Count(), 3);
  EXPECT_EQ(GlobalConnections->Count(), 1);
  EXPECT_EQ(GlobalKontakte->Count(), 1);
  EXPECT_EQ(GlobalSockets->Items(1)->IdentityID(), "4000000004");
  EXPECT_EQ(GlobalSockets->Items(1)->RemoteIP(), "198.51.100.20");
  EXPECT_NE(GlobalSockets->Items(1)->ConnectEnd(), 0);
  EXPECT_NE(GlobalSockets->Items(2)->ConnectEnd(), 0);
}

// A connection describes itself once: another description closes it, whatever its state.
TEST_F(MessageHandlerTest, ASecondSelfDescriptionClosesTheConnection) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  struct TCase {
    const char* Name;
    bool Viewer;
    bool LogIn;
  };
  const TCase cases[] = {{"participant before login", false, false},
                         {"participant after login", false, true},
                         {"viewer before login", true, false},
                         {"viewer after login", true, true}};
  int identity = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string id = std::to_string(5000000000 + ++identity);
    const std::string self = Partner(tc.Viewer, id, "s" + id + "@example.de");
    Conn c = Connect();
    Hs(c, msMyProperties, {}, self);
    if (tc.LogIn) {
      Hs(c, msLogin, PasswordDigest);
      Hs(c, msOk);
    }
    const THandshakeState before = Client(c).HandshakeState;
    const int rows = GlobalConnections->Count();
    c->Clear();
    for (int i = 0; i < 1000 && !c->closed; ++i) Hs(c, msMyProperties, {}, self);
    EXPECT_TRUE(c->closed);
    EXPECT_TRUE(c->sent.empty());  // no second acknowledgement
    EXPECT_EQ(GlobalConnections->Count(), rows);
    EXPECT_EQ(Client(c).HandshakeState, before);
    Hs(c, msMyProperties, {}, self);  // what follows the close is ignored
    EXPECT_EQ(GlobalConnections->Count(), rows);
  }
  EXPECT_EQ(GlobalConnections->Count(), 1);  // the participant that logged in
  EXPECT_EQ(GlobalSockets->Count(), 4);
  EXPECT_TRUE(Logged("hat sich erneut beschrieben, Verbindung wird getrennt!"));
}

// Every message to a client carries the next number of its counter, whole-table and row
// pushes included.
TEST_F(MessageHandlerTest, CountersToAViewerRunWithoutAGap) {
  GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
  Conn v = Connect();
  Hs(v, msHello);
  Hs(v, msMyProperties, {}, Partner(true, "1", "v@x.de"));
  Hs(v, msLogin, PasswordDigest);
  Hs(v, msOk);
  for (const char* table : {"Transactions", "Connections", "Sockets", "Contacts", "Options"})
    Cmd(v, msGetTableData, table);
  Conn p = Connect("198.51.100.30");
  Hs(p, msMyProperties, {}, Partner(false, "6000000006", "new6@example.de"));
  Hs(p, msLogin, PasswordDigest);
  GlobalTransactions->Add();
  handler.SendTransactionsToViewer();
  handler.SendTransactionRepaintToViewer(*GlobalTransactions->Items(0));
  handler.OnWSocketServerClientDisconnect(p, "closed by the peer");
  Cmd(v, msGetServiceValues);

  const auto messages = v->Messages();
  ASSERT_GE(messages.size(), 15u);
  std::vector<int32_t> counters;
  for (const auto& m : messages) counters.push_back(m->Counter());
  std::vector<int32_t> expected(counters.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  EXPECT_EQ(counters, expected);
  EXPECT_EQ(Client(v).MessageCounter, static_cast<int32_t>(messages.size()));
}

// The login takes exactly the stored digest, whole and in its case.
TEST_F(MessageHandlerTest, LoginTakesOnlyTheWholeStoredDigest) {
  std::string lower = PasswordDigest;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const std::pair<std::string, bool> cases[] = {
      {PasswordDigest, true},
      {lower, false},
      {PasswordDigest.substr(0, 31), false},
      {PasswordDigest + "0", false},
      {std::string(PasswordDigest).replace(31, 1, "E"), false},
      {"", false},
      {std::string(PasswordDigest.data(), 16) + std::string(1, '\0') + PasswordDigest.substr(17),
       false},
  };
  for (const auto& [digest, good] : cases) {
    SCOPED_TRACE(digest);
    Conn c = Connect();
    Hs(c, msMyProperties, {}, Partner(true, "7", "v@x.de"));
    c->Clear();
    Hs(c, msLogin, digest);
    EXPECT_EQ(c->Commands(), std::vector<TMessageCommand>{good ? msAckLogin : msBadPassword});
    EXPECT_EQ(c->closed, !good);
  }
}

// What a peer chose to call itself reaches a log line cut to a bound, with its length: a
// peer cannot write lines of a frame's size, nor put a field behind its identity into one.
TEST_F(MessageHandlerTest, LongPeerTextsAreCutInTheLog) {
  const std::string identity = std::string(64, '1') + "SECRET" + std::string(230, '2');
  lines.clear();
  LoggedIn(false, identity, "p@x.de");
  bool cut = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    if (l.find(std::string(64, '1') + "... (300 Zeichen)") != std::string::npos) cut = true;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(Logged("WS-" + std::string(61, '1') + "... (303 Zeichen)"));
  EXPECT_EQ(PeerText(std::string(64, 'x')), std::string(64, 'x'));
}

}  // namespace

// The handler is one of the program's counted objects: while it lives it is in the count.
TEST(MessageHandlerCountTest, TheHandlerCountsItselfWhileItLives) {
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  const int32_t before = CurrentGlobalAllocCounter();
  {
    TMessageHandler handler;
    EXPECT_EQ(CurrentGlobalAllocCounter(), before + 1);
  }
  EXPECT_EQ(CurrentGlobalAllocCounter(), before);
}
