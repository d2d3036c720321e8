/*
 * Calls the relay's functions directly with hand-built messages and checks what the test host
 * recorded: messages sent, orders updated, repaints and reported lines. A recipient's request goes
 * to the creator stored in the order, and the creator's response goes back to the requester, but
 * only after a request was really relayed. Tests therefore send a request before they expect a
 * response to pass. Which connections the relay can reach is set through Host.Online, while the
 * sender is the connection handed to the call. The later tests cover refusals, withdrawal by the
 * creator and expiry.
 */
#include <gtest/gtest.h>

#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "OrderTestFixture.h"

namespace {

// Each test starts with one open order M1, filed by anna, and a set of participants that are not
// online until the test lists them in Host.Online.
class MailRelayTest : public OrderFixture {
 protected:
  MailRelayTest() {
    order = GlobalTransactions->Add();
    order->SetMessageID("M1");
    order->SetFromIdentityID("1000000001");
    order->SetFromEmailAddress("anna@x.de");
    order->SetToIdentityID("2000000002");
    // The recipient identity names bert alone. Dora can be matched only through this address list,
    // where she stands behind a quoted display name and in other letter case than her handshake
    // address.
    order->SetToEmailAddress("Bert <bert@x.de>, \"Dora D\" <DORA@x.de>");
    order->SetTransactionState(TransactionStateOpen);
    order->SetExpiryDate(Now() + 2);
  }

  // A request as a recipient's installation sends it; the record names RecordCreator.
  std::unique_ptr<TSocketMessage> Request(const TTCPClientItemEx& From,
                                          const std::string& MessageID = "M1",
                                          const std::string& RecordCreator = "1000000001") {
    TMailMessage record;
    record.SetMessageID(MessageID);
    record.SetFromIdentityID(RecordCreator);
    record.SetFromEmailAddress("anna@x.de");
    auto m = std::make_unique<TSocketMessage>();
    m->SetMessageType(MessageTypeCommand);
    m->SetCommand(msRequestMailMessageOverServer);
    m->SetIdentityID(From.IdentityID);
    m->SetFromIdentityID(From.IdentityID);
    m->SetFromEmailAddress(From.EmailAddress);
    m->SetParameter2(OrderServerKey);
    m->SetParameter3(OrderPasswort);
    m->SetData(record.SaveToString());
    return m;
  }
  // To is the identity of the requester that should get the content. Unlike a request, a response
  // is built here without server key and password.
  std::unique_ptr<TSocketMessage> Response(const TTCPClientItemEx& From, const std::string& To,
                                           std::string Content,
                                           const std::string& MessageID = "M1") {
    auto m = std::make_unique<TSocketMessage>();
    m->SetMessageType(MessageTypeCommand);
    m->SetCommand(msResponseMailMessageOverServer);
    m->SetIdentityID(From.IdentityID);
    m->SetFromIdentityID(From.IdentityID);
    m->SetFromEmailAddress(From.EmailAddress);
    m->SetToIdentityID(To);
    m->SetParameter1(MessageID);
    m->SetData(std::move(Content));
    return m;
  }
  // Client is the connection the message arrives on. It need not match the sender named inside the
  // message, and some tests use that to tell the two apart.
  void Send(TTCPClientItemEx& Client, const TSocketMessage& Message) {
    if (Message.Command() == msRequestMailMessageOverServer)
      AnalyseRequestMailMessageFromServer(Host, Message, Client);
    else
      AnalyseResponseMailMessageToServer(Host, Message, Client);
  }
  // Forgets only what the host recorded. Host.Online and the order's events stay, so event counts
  // and indexes run on through the whole test.
  void Clear() {
    Host.Sent.clear();
    Host.Updates.clear();
    Host.Repaints.clear();
  }
  int Events(TEventType Type) const {
    int n = 0;
    for (int i = 0; i < order->TransactionEvents().Count(); ++i)
      n += order->TransactionEvents().GetItem(i)->EventType() == Type;
    return n;
  }

  TTransaction* order;
  std::unique_ptr<TTCPClientItemEx> anna = Participant("1000000001", "anna@x.de");
  std::unique_ptr<TTCPClientItemEx> bert = Participant("2000000002", "bert@x.de");
  std::unique_ptr<TTCPClientItemEx> carla = Participant("3000000003", "carla@x.de");
  std::unique_ptr<TTCPClientItemEx> dora = Participant("4000000004", "dora@x.de");
  std::unique_ptr<TTCPClientItemEx> liar = Participant("9999999999", "liar@x.de");
};

TEST_F(MailRelayTest, RequestGoesToTheStoredCreatorAndTheResponseBack) {
  // The participant falsely named in the record is online too. A relay that followed the record
  // would therefore reach it, and the check for anna proves that the stored order decides.
  Host.Online = {anna.get(), liar.get(), bert.get()};
  auto request = Request(*bert, "M1", "9999999999");  // names another creator
  Send(*bert, *request);
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].To, anna.get());
  const TSocketMessage& forwarded = *Host.Sent[0].Message;
  EXPECT_EQ(forwarded.Command(), msRequestMailMessage);
  EXPECT_EQ(forwarded.Parameter1(), "M1");
  EXPECT_EQ(forwarded.Parameter2(), "2000000002");
  EXPECT_EQ(forwarded.Parameter3(), "bert@x.de");
  EXPECT_EQ(forwarded.Parameter4(), bert->MacAddress);
  EXPECT_EQ(forwarded.Data(), request->Data());
  // The forwarded message carries the requester's identity here although it is sent to the
  // creator. The creator can use it as the target of its response.
  EXPECT_EQ(forwarded.ToIdentityID(), "2000000002");
  // The relay sends a message with an identifier of its own and does not pass the requester's
  // message on.
  EXPECT_NE(forwarded.MessageID(), request->MessageID());
  EXPECT_EQ(Events(EventTypeRequestData), 1);
  EXPECT_EQ(order->TransactionEvents().GetItem(0)->Partner(), "2000000002/bert@x.de");
  EXPECT_EQ(Host.Repaints.size(), 1u);

  Clear();
  std::string content(1 << 20, '\0');
  // The product alone repeats every 256 bytes; the shifted term adds one for each 512. Byte 0 is
  // 0, while byte 512 is 67072 + 1, which is 1 after the cast, so swapped neighbouring blocks of
  // 512 are noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + (i >> 9));
  Send(*anna, *Response(*anna, "2000000002", content));
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].To, bert.get());
  const TSocketMessage& answer = *Host.Sent[0].Message;
  EXPECT_EQ(answer.Command(), msResponseMailMessage);
  EXPECT_EQ(answer.Parameter1(), "M1");
  EXPECT_EQ(answer.Parameter2(), "1000000001");
  EXPECT_EQ(answer.ToIdentityID(), "2000000002");
  EXPECT_TRUE(answer.Data() == content);
  EXPECT_EQ(Events(EventTypeTransfer), 1);
  EXPECT_EQ(Host.Updates.size(), 1u);
}

TEST_F(MailRelayTest, CreatorOfflineAndRequesterOffline) {
  // With the creator offline the requester itself gets the answer, and the failed attempt is still
  // written to the order's events.
  Host.Online = {bert.get()};
  Send(*bert, *Request(*bert));
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].To, bert.get());
  EXPECT_EQ(Host.Sent[0].Message->Command(), msNotConnectedMailMessage);
  EXPECT_EQ(Host.Sent[0].Message->Parameter1(), "M1");
  EXPECT_EQ(Host.Sent[0].Message->ToIdentityID(), "");
  EXPECT_EQ(order->TransactionEvents().GetItem(0)->Info(), "Sender ist nicht verbunden");
  EXPECT_EQ(Host.Repaints.size(), 1u);

  // Nothing was relayed, so the creator's response is refused.
  Clear();
  Host.Online = {anna.get(), bert.get()};
  Send(*anna, *Response(*anna, "2000000002", "content"));
  EXPECT_TRUE(Host.Sent.empty());

  // Now anna is online, so this request is relayed and a response would be accepted. Bert then
  // goes offline, which leaves his absence as the only obstacle.
  Send(*bert, *Request(*bert));
  Clear();
  Host.Online = {anna.get()};
  Send(*anna, *Response(*anna, "2000000002", "content"));
  EXPECT_TRUE(Host.Sent.empty());
  ASSERT_EQ(Events(EventTypeError), 1);
  // Event 0 is the request that found no creator and event 1 the relayed one. The refused response
  // in between wrote none, so the delivery error has index 2.
  const TTransactionEvent* error = order->TransactionEvents().GetItem(2);
  EXPECT_EQ(error->Info(), "Empfänger 2000000002 ist nicht verbunden");
  EXPECT_EQ(error->Partner(), "1000000001");
  EXPECT_EQ(Host.Updates.size(), 1u);
}

TEST_F(MailRelayTest, OnlyRecipientsMayRequest) {
  Host.Online = {anna.get()};
  struct TCase {
    TTCPClientItemEx* Requester;
    bool Relayed;
  };
  const std::vector<TCase> cases = {
      {carla.get(), false},  // neither identity nor address
      {dora.get(), true},    // by its handshake address among the recipients
      {bert.get(), true},    // by identity
  };
  for (const auto& c : cases) {
    Clear();
    Send(*c.Requester, *Request(*c.Requester));
    // Host.Sent would also hold an answer to the requester, so a size of 0 shows that a stranger
    // gets no reply at all, only a line in the report.
    EXPECT_EQ(Host.Sent.size(), c.Relayed ? 1u : 0u) << c.Requester->EmailAddress;
    EXPECT_EQ(Host.Repaints.size(), c.Relayed ? 1u : 0u);
  }
  EXPECT_EQ(Events(EventTypeRequestData), 2);
  EXPECT_TRUE(Reported("3000000003/carla@x.de is no recipient of MessageID M1!"));
}

TEST_F(MailRelayTest, RefusedRequests) {
  Host.Online = {anna.get()};
  struct TCase {
    const char* Name;
    std::function<void(TSocketMessage&)> Change;
    bool Answered;
    TMessageCommand Reply;
  };
  // A wrong key or password is answered, with the refused message's identifier in the first
  // parameter. An unknown order or a record that does not load is dropped without a reply; Reply
  // is not looked at in those cases.
  const std::vector<TCase> cases = {
      {"bad key", [](TSocketMessage& m) { m.SetParameter2("X"); }, true, msBadServerKey},
      {"bad password", [](TSocketMessage& m) { m.SetParameter3("X"); }, true, msBadServerPassword},
      {"unknown order",
       [](TSocketMessage& m) {
         // Only the data is replaced. Key and password stay right, so the request gets past those
         // checks and fails on the order it names.
         TMailMessage r;
         r.SetMessageID("NONE");
         m.SetData(r.SaveToString());
       },
       false, msNone},
      {"unreadable record", [](TSocketMessage& m) { m.SetData("\x40"); }, false, msNone},
  };
  for (const auto& c : cases) {
    Clear();
    auto request = Request(*bert);
    c.Change(*request);
    Send(*bert, *request);
    ASSERT_EQ(Host.Sent.size(), c.Answered ? 1u : 0u) << c.Name;
    if (c.Answered) {
      EXPECT_EQ(Host.Sent[0].Message->Command(), c.Reply) << c.Name;
      EXPECT_EQ(Host.Sent[0].Message->Parameter1(), request->MessageID()) << c.Name;
    }
  }
  EXPECT_EQ(order->TransactionEvents().Count(), 0);

  // Blocked by the handshake address alone, then by the message's address.
  TKontakt* blocked = GlobalKontakte->Add();
  blocked->SetEmailAdresse("bert@x.de");
  blocked->SetBlocked(true);
  Clear();
  // Here the connection belongs to the blocked address while the message names another one. The
  // next send turns this round: carla's connection carries a message with bert's address.
  auto request = Request(*bert);
  request->SetFromEmailAddress("other@x.de");
  Send(*bert, *request);
  Send(*carla, *Request(*bert));
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_TRUE(Reported("bert@x.de is blocked!"));
  // With the block lifted the same kind of request passes, which shows that the block was what
  // stopped it.
  blocked->SetBlocked(false);
  Send(*bert, *Request(*bert));
  EXPECT_EQ(Host.Sent.size(), 1u);
}

TEST_F(MailRelayTest, BlockedAndWithdrawnOrdersAnswerWithTheirState) {
  Host.Online = {anna.get()};
  // A blocked order is not forwarded even though its creator is online. The requester gets the
  // state as the command and its own record back as the data.
  order->SetBlocket(true);
  auto request = Request(*bert);
  Send(*bert, *request);
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].Message->Command(), msMailMessageBlocket);
  EXPECT_EQ(Host.Sent[0].Message->Data(), request->Data());

  order->SetBlocket(false);
  // The withdrawal date and the state contradict each other on purpose. The answer must follow the
  // date and say withdrawn, not expired.
  order->SetDeletedFromCreator(Now());
  order->SetTransactionState(TransactionStateExpired);  // as an older expiry run left it
  Clear();
  Send(*bert, *Request(*bert));
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].Message->Command(), msMailMessageDeletedFromCreator);
  EXPECT_EQ(Host.Sent[0].Message->Parameter1(), "M1");
  EXPECT_TRUE(Host.Repaints.empty());
  EXPECT_EQ(order->TransactionEvents().Count(), 0);
}

TEST_F(MailRelayTest, RefusedResponses) {
  Host.Online = {anna.get(), bert.get(), carla.get()};
  // One request is relayed first. Without it the responses below could be refused merely because
  // nobody had asked, and the test would not show the reasons it is about.
  Send(*bert, *Request(*bert));
  Clear();
  Send(*carla, *Response(*carla, "2000000002", "x"));        // not the creator
  Send(*anna, *Response(*anna, "3000000003", "x"));          // carla asked for nothing
  Send(*anna, *Response(*anna, "2000000002", "x", "NONE"));  // no such order
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_TRUE(Host.Updates.empty());
  EXPECT_TRUE(Reported("refused: 3000000003 is not the creator"));
  // The proper response still passes, so the refused ones did not use up bert's open request.
  Send(*anna, *Response(*anna, "2000000002", "x"));
  EXPECT_EQ(Host.Sent.size(), 1u);
}

TEST_F(MailRelayTest, OnlyTheCreatorWithdrawsAndExpiryKeepsIt) {
  // An order that is already past its expiry date and was not withdrawn. It is the counterpart
  // that the expiry run below has to change.
  TTransaction* other = GlobalTransactions->Add();
  other->SetMessageID("M2");
  other->SetFromIdentityID("1000000001");
  other->SetTransactionState(TransactionStateOpen);
  other->SetExpiryDate(Now() - 1);

  TDeleteItems items;
  items.Add()->SetMessageID("M1");
  // An identifier without an order must not keep the rest of the list from being applied.
  items.Add()->SetMessageID("UNKNOWN");
  TSocketMessage message;
  message.SetData(items.SaveToString());

  ImportDeletedTransactions(Host, message, *carla);
  EXPECT_EQ(order->TransactionState(), TransactionStateOpen);
  EXPECT_TRUE(Host.Updates.empty());
  EXPECT_TRUE(Reported("3000000003 is not the creator of MessageID M1!"));

  ImportDeletedTransactions(Host, message, *anna);
  EXPECT_EQ(order->TransactionState(), TransactionStateDeletedFromCreator);
  EXPECT_GT(order->DeletedFromCreator(), 0);
  // Exactly one update is recorded, for the order that was found; the unknown identifier adds
  // none.
  EXPECT_EQ(Host.Updates, std::vector<std::string>{order->ID()});

  // Both orders are now past their date. The run returns 1 because it counts only the open one and
  // leaves the withdrawn state alone; a second run finds nothing to change and returns 0.
  order->SetExpiryDate(Now() - 1);
  EXPECT_EQ(ExpireTransactions(*GlobalTransactions, Now()), 1);
  EXPECT_EQ(order->TransactionState(), TransactionStateDeletedFromCreator);
  EXPECT_EQ(other->TransactionState(), TransactionStateExpired);
  EXPECT_EQ(ExpireTransactions(*GlobalTransactions, Now()), 0);
}

// The creator is the identity and the address the order was filed with: a connection that
// has the identity under another address is not handed the requests, and may neither
// answer them nor withdraw the order.
TEST_F(MailRelayTest, TheCreatorIsItsIdentityAndItsAddress) {
  std::unique_ptr<TTCPClientItemEx> twin = Participant("1000000001", "twin@x.de");
  // Anna is left out, so the connection sharing her identity is the only candidate. Bert must
  // still be told that the creator is not connected.
  Host.Online = {twin.get(), bert.get()};
  Send(*bert, *Request(*bert));
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].To, bert.get());
  EXPECT_EQ(Host.Sent[0].Message->Command(), msNotConnectedMailMessage);

  Host.Online = {anna.get(), bert.get()};
  Send(*bert, *Request(*bert));  // relayed to anna: a response may now follow
  Clear();
  // The request to anna is open and the requester is online, so the sender's address is the only
  // thing that can make this response fail.
  Send(*twin, *Response(*twin, "2000000002", "x"));
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_TRUE(Reported("refused: 1000000001 is not the creator"));

  TDeleteItems items;
  items.Add()->SetMessageID("M1");
  TSocketMessage withdrawal;
  withdrawal.SetData(items.SaveToString());
  ImportDeletedTransactions(Host, withdrawal, *twin);
  EXPECT_EQ(order->TransactionState(), TransactionStateOpen);
  // The same identity with the address in other letter case counts as the creator. The twin was
  // thus refused for a different address, not for its spelling.
  std::unique_ptr<TTCPClientItemEx> sameInOtherCase = Participant("1000000001", "ANNA@x.de");
  ImportDeletedTransactions(Host, withdrawal, *sameInOtherCase);
  EXPECT_EQ(order->TransactionState(), TransactionStateDeletedFromCreator);
}

}  // namespace
