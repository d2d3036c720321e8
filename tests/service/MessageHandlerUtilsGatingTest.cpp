// What the handler lets through from a peer that has not logged in, and what of a peer's
// messages reaches the journal: driven through the real message handler with the relay bound,
// over connections without sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "FakeConnection.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SocketsTblUtils.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

namespace {

const std::string Digest = "0123456789ABCDEF0123456789ABCDEF";
const std::string Key = "SERVERKEY";

using Conn = std::shared_ptr<FakeConnection>;

std::string Partner(const std::string& identity, const std::string& email) {
  TPartnerMessage p;
  p.SetIsService(true);
  p.SetIdentityID(identity);
  p.SetEmailAddress(email);
  p.SetArbeitsplatzName("WS-" + identity);
  return p.SaveToString();
}

class MessageHandlerGatingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalOptions->SetServicePasswort(Digest);
    GlobalOptions->SetServerKey(Key);
    GlobalOptions->SetIdentityID("1000000001");
    GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
    BindOrderRelay(handler);
  }

  Conn Connect() {
    auto c = std::make_shared<FakeConnection>(++nextId_, "127.0.0.1");
    handler.OnWSocketServerClientConnect(c);
    return c;
  }
  void Send(const Conn& c, TMessageType type, TMessageCommand command, const std::string& p1 = {},
            std::string data = {}, const std::string& toIdentity = {}) {
    TSocketMessage m;
    m.SetMessageType(type);
    m.SetCommand(command);
    m.SetParameter1(p1);
    m.SetParameter2(Key);
    m.SetParameter3(Digest);
    m.SetToIdentityID(toIdentity);
    m.SetData(std::move(data));
    handler.OnClientReadSocketReady(c, m.SaveToString());
  }
  // Hello and self-description only: what a peer without the password can do.
  Conn Described(const std::string& identity, const std::string& email) {
    Conn c = Connect();
    Send(c, MessageTypeHandshake, msHello);
    Send(c, MessageTypeHandshake, msMyProperties, {}, Partner(identity, email));
    return c;
  }
  Conn LoggedIn(const std::string& identity, const std::string& email) {
    Conn c = Described(identity, email);
    Send(c, MessageTypeHandshake, msLogin, Digest);
    Send(c, MessageTypeHandshake, msOk);
    c->sent.clear();
    return c;
  }
  TTransaction& Order(const std::string& messageID, const std::string& creator,
                      const std::string& recipient,
                      const std::string& creatorAddress = "creator@example.org") {
    TTransaction* t = GlobalTransactions->Add();
    t->SetMessageID(messageID);
    t->SetFromIdentityID(creator);
    t->SetFromEmailAddress(creatorAddress);
    t->SetToIdentityID(recipient);
    return *t;
  }
  std::string MailRecord(const std::string& messageID) {
    TMailMessage record;
    record.SetMessageID(messageID);
    return record.SaveToString();
  }

  TGlobal<TOptions> options{GlobalOptions};
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  TGlobal<TConnections> connections{GlobalConnections};
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TTransactions> transactions{GlobalTransactions};
  TMessageHandler handler;
  uint64_t nextId_ = 0;
};

// A newer connection that claims a logged-in participant's identity (and address, which is
// no secret) but never logs in must not make the owner unreachable for the relay.
TEST_F(MessageHandlerGatingTest, PeerWithoutLoginDoesNotHideTheOwnerFromTheRelay) {
  Conn creator = LoggedIn("2000000002", "creator@example.org");
  Conn requester = LoggedIn("3000000003", "requester@example.org");
  Order("MSG-1", "2000000002", "3000000003");
  Conn intruder = Described("2000000002", "creator@example.org");
  ASSERT_FALSE(intruder->closed);
  intruder->sent.clear();

  Send(requester, MessageTypeCommand, msRequestMailMessageOverServer, {}, MailRecord("MSG-1"));
  EXPECT_EQ(creator->Commands(), std::vector<TMessageCommand>{msRequestMailMessage});
  EXPECT_TRUE(intruder->sent.empty());
  EXPECT_TRUE(requester->sent.empty());  // no "not connected" answer

  // The response finds the requester the same way, past a newer unauthenticated claimant.
  Conn shadow = Described("3000000003", "requester@example.org");
  shadow->sent.clear();
  Send(creator, MessageTypeCommand, msResponseMailMessageOverServer, "MSG-1", "content",
       "3000000003");
  EXPECT_EQ(requester->Commands(), std::vector<TMessageCommand>{msResponseMailMessage});
  EXPECT_TRUE(shadow->sent.empty());
}

// The journal keeps what will be applied: a message whose data does not load, or whose key
// or password is wrong, is answered (or dropped) without being written there, and a
// participant that keeps sending data that does not load is disconnected.
TEST_F(MessageHandlerGatingTest, OnlyMessagesThatWouldBeAppliedReachTheJournal) {
  std::vector<TMessageCommand> journaled;
  handler.OnJournalChange = [&](TTCPClientItemEx&, const TSocketMessage& m, std::string_view) {
    journaled.push_back(m.Command());
    return false;  // applied at once
  };
  std::vector<std::string> lines;
  handler.OnTraceLine = [&](const std::string& l) { lines.push_back(l); };
  const auto logged = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  Conn c = LoggedIn("2000000002", "creator@example.org");
  const auto orders = [](const std::string& id) {
    TTransactionTransfers list;
    TTransactionTransfer* order = list.Add();
    order->SetMailServerPassword(Digest);
    order->SetMailMessageMessageID(id);
    order->SetMailMessageFromIdentityID("2000000002");
    order->SetMailMessageFromEmailAddress("creator@example.org");
    order->SetMailMessageToEmailAddress("someone@example.org");
    return list.SaveToString();
  };
  const auto send = [&](TMessageCommand command, std::string data, const std::string& key,
                        const std::string& password) {
    TSocketMessage m;
    m.SetMessageType(MessageTypeCommand);
    m.SetCommand(command);
    m.SetIdentityID("2000000002");
    m.SetFromEmailAddress("creator@example.org");
    m.SetParameter2(key);
    m.SetParameter3(password);
    m.SetData(std::move(data));
    c->sent.clear();
    handler.OnClientReadSocketReady(c, m.SaveToString());
  };
  struct TCase {
    const char* Name;
    TMessageCommand Command;
    std::string Data, Key, Password;
    bool Journaled;
    std::vector<TMessageCommand> Replies;
  };
  const std::string junk(5000, '\x7f');
  const std::vector<TCase> cases = {
      {"orders", msSendTransactions, orders("M1"), Key, Digest, true, {msAckReceiveAuftrag}},
      {"wrong key", msSendTransactions, orders("M2"), "WRONG", Digest, false, {msBadServerKey}},
      {"wrong password",
       msSendTransactions,
       orders("M3"),
       Key,
       "WRONG",
       false,
       {msBadServerPassword}},
      {"junk orders", msSendTransactions, junk, Key, Digest, false, {}},
      {"junk withdrawal", msSendDeletedTransactions, junk, Key, Digest, false, {}},
  };
  for (const TCase& t : cases) {
    journaled.clear();
    send(t.Command, t.Data, t.Key, t.Password);
    EXPECT_EQ(journaled.size(), t.Journaled ? 1u : 0u) << t.Name;
    EXPECT_EQ(c->Commands(), t.Replies) << t.Name;
    EXPECT_FALSE(c->closed) << t.Name;
  }
  EXPECT_NE(GlobalTransactions->TransactionOfMessageID("M1"), nullptr);
  EXPECT_EQ(GlobalTransactions->Count(), 1);
  EXPECT_TRUE(logged("mit unlesbaren Daten (5000 Bytes)"));

  // Two messages that did not load so far; the third closes the connection.
  send(msSendTransactions, junk, Key, Digest);
  EXPECT_TRUE(c->closed);
  EXPECT_TRUE(logged("hat 3 unlesbare Nachrichten gesendet, die Verbindung wird getrennt"));
  EXPECT_TRUE(journaled.empty());
}

}  // namespace
