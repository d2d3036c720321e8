/*
 * Drives the import of transferred orders end to end, and the send-right decision on its own,
 * against the global contact, transaction and option lists. Each test fills those lists, builds an
 * order message, runs it through a connection and then reads three results: the transactions
 * recorded, the messages the host was asked to send, and the report lines. The two table tests
 * call DecideSendRight directly, with contact IDs already put into the address list. Host.Sent and
 * Reports keep growing within a test, so they are cleared before a step whose answers are counted.
 */
#include <gtest/gtest.h>

#include "EMailAddressListUtils.h"
#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "OrderImportUtils.h"
#include "OrderTestFixture.h"

namespace {

// Adds to the order fixture a default connection and two shortcuts. The contacts a test makes go
// into the same global list that the import searches, which is how a prepared flag or right row
// takes effect.
class OrderImportTest : public OrderFixture {
 protected:
  // The contact is made by the global list, and the returned pointer is good only until the item
  // is deleted there. The table tests rely on this and take the ID from the pointer before the
  // item goes.
  TKontakt* Contact(const std::string& Address) {
    TKontakt* k = GlobalKontakte->Add();
    k->SetEmailAdresse(Address);
    return k;
  }
  // The result counts newly recorded orders, not accepted or acknowledged ones: a resent order
  // gives 0 although it is acknowledged, and an order blocked by a missing right still gives 1.
  int Import(TSocketMessage& Message, TTCPClientItemEx& Client) {
    return ImortTransactionTransfer(Host, Message, Client);
  }
  // Orders must name this identity and address to be taken. Tests that use another sender address
  // either change EmailAddress here or make a second participant.
  std::unique_ptr<TTCPClientItemEx> sender = Participant("1000000001", "anna@x.de");
};

// The send right as one table: option, sender flags and the sender's rows per recipient.
TEST_F(OrderImportTest, SendRightDecision) {
  // None means that no row is added at all, which differs from Deny: a missing row leaves the
  // order unsent but not blocked, a denying row blocks it with an error text.
  enum TRow { None, Allow, Deny };
  // Allowed and Blocket are expected separately because they are not opposites: in the case
  // "missing rows" both are false and the error stays empty.
  struct TCase {
    const char* Name;
    bool Unrestricted;
    bool HasSender;
    bool AllowedAll;
    bool SenderMaySend;
    std::vector<TRow> Rows;  // one per recipient b, c, d
    bool Allowed;
    bool Blocket;
    std::string Error;
  };
  const std::string noSend = "anna@x.de darf keine Nachrichten senden!";
  const std::vector<TCase> cases = {
      {"no restrictions", true, true, false, false, {Deny, Deny, Deny}, true, false, ""},
      {"no restrictions, no sender", true, false, false, false, {}, true, false, ""},
      {"allowed all", false, true, true, false, {Deny, Deny, Deny}, true, false, ""},
      {"first allows", false, true, false, true, {Allow, None, None}, true, false, ""},
      {"missing rows", false, true, false, true, {None, None, None}, false, false, ""},
      {"second denies, third unseen",
       false,
       true,
       false,
       true,
       {Allow, Deny, Allow},
       false,
       true,
       "c@x.de darf von anna@x.de keine Nachricht erhalten!"},
      {"sender may not send",
       false,
       true,
       false,
       false,
       {Allow, Allow, Allow},
       false,
       true,
       noSend},
      {"no sender contact", false, false, false, false, {}, false, true, noSend},
  };
  // The recipients carry no state that a case changes, so they are made once. The sender is made
  // anew in each round, because its flags and rows must not carry over.
  TKontakt* b = Contact("b@x.de");
  TKontakt* c = Contact("c@x.de");
  TKontakt* d = Contact("d@x.de");
  for (const auto& test : cases) {
    TKontakt* s = Contact("anna@x.de");
    s->SetAllowedAll(test.AllowedAll);
    s->SetIsAllowedToSend(test.SenderMaySend);
    TKontakt* recipients[] = {b, c, d};
    // Rows is empty in the cases without a sender, so the loop adds nothing there. It must not
    // hold more than three entries, as it indexes the recipients array.
    for (size_t i = 0; i < test.Rows.size(); ++i) {
      if (test.Rows[i] == None) continue;
      TUseKontakt* row = s->UseKontakte().Add();
      row->SetKontaktID(recipients[i]->ID());
      row->SetIsAllowedToSend(test.Rows[i] == Allow);
    }
    // A right row with an empty contact ID must not count for a recipient without a contact.
    s->UseKontakte().Add()->SetIsAllowedToSend(true);

    TEMailAddressList list;
    // The fourth entry is there to have no contact. Its contact ID is set to an empty string
    // below, the same value as in the right row that was added without an ID.
    list.AddAddresses("B <b@x.de>, C <c@x.de>, D <d@x.de>, bad-address");
    // DecideSendRight is called without the import, so the test itself must link each address to
    // its contact by storing the contact's ID as the entry's GUID.
    for (int i = 0; i < 3; ++i) list.GetItem(i)->SetGUID(recipients[i]->ID());
    list.GetItem(3)->SetGUID("");

    TTransaction* t = GlobalTransactions->Add();
    t->SetFromEmailAddress("anna@x.de");
    // Starting from false makes an expected true prove that the decision set it, not that it was
    // left over.
    t->SetIsAllowedToSend(false);
    std::string refusal =
        DecideSendRight(*t, test.HasSender ? s : nullptr, list, test.Unrestricted);
    EXPECT_EQ(t->IsAllowedToSend(), test.Allowed) << test.Name;
    EXPECT_EQ(t->Blocket(), test.Blocket) << test.Name;
    EXPECT_EQ(t->RechteFehlerSenden(), test.Error) << test.Name;
    // The returned text and the stored error differ in one case: when the sender itself may not
    // send, the transaction holds the message but the function returns an empty string. A
    // recipient's refusal is both stored and returned.
    EXPECT_EQ(refusal, test.Error == noSend ? "" : test.Error) << test.Name;
    // Without this the next round would add a second contact with the same address beside the old
    // one.
    GlobalKontakte->DeleteItem(s->ID());
  }
}

// The receive right of each recipient: its own flag and its right row towards the sender.
TEST_F(OrderImportTest, ReceiveRightDecision) {
  // Here None stands for a recipient without a row towards the sender, which does not hinder
  // receiving: the first case passes with it. On the sending side a missing row withholds the
  // right.
  enum TRow { None, Allow, Deny };
  struct TCase {
    const char* Name;
    bool Unrestricted;
    bool SenderAllowedAll;
    bool CMayReceive;
    bool CAllowedAll;
    TRow CRow;  // c's row towards the sender
    bool Allowed;
    bool Blocket;
    std::string Error;
  };
  const std::string noReceive = "c@x.de darf keine Nachrichten empfangen!";
  const std::string notFromSender = "c@x.de darf von anna@x.de keine Nachricht erhalten!";
  // The recipient's own flag is stronger than its row: with CMayReceive false an allowing row
  // still ends in noReceive, even if the sender is allowed all. The recipient's own AllowedAll is
  // stronger than both, so it passes with the flag false and the row denying.
  const std::vector<TCase> cases = {
      {"may receive", false, false, true, false, None, true, false, ""},
      {"row allows", false, false, true, false, Allow, true, false, ""},
      {"may not receive", false, false, false, false, None, false, true, noReceive},
      {"sender allowed all does not pass it", false, true, false, false, Allow, false, true,
       noReceive},
      {"row forbids receiving from the sender", false, false, true, false, Deny, false, true,
       notFromSender},
      {"recipient allowed all", false, false, false, true, Deny, true, false, ""},
      {"no restrictions", true, false, false, false, Deny, true, false, ""},
  };
  TKontakt* b = Contact("b@x.de");
  TKontakt* c = Contact("c@x.de");
  for (const auto& test : cases) {
    TKontakt* s = Contact("anna@x.de");
    s->SetAllowedAll(test.SenderAllowedAll);
    // The sender's rows allow both recipients, so nothing on the sending side can refuse and each
    // expected block comes from the receiving side alone.
    for (TKontakt* recipient : {b, c}) {
      TUseKontakt* row = s->UseKontakte().Add();
      row->SetKontaktID(recipient->ID());
      row->SetIsAllowedToSend(true);
    }
    c->SetIsAllowedToReceive(test.CMayReceive);
    c->SetAllowedAll(test.CAllowedAll);
    // The contact c lives through all cases, so its flags are set and its rows emptied each time.
    // A row left from the round before would name the ID of a sender contact already deleted.
    c->UseKontakte().Clear();
    if (test.CRow != None) {
      TUseKontakt* row = c->UseKontakte().Add();
      // The row belongs to the recipient and points at the sender, the reverse of the rows above,
      // and it uses the receive flag instead of the send flag.
      row->SetKontaktID(s->ID());
      row->SetIsAllowedToReceive(test.CRow == Allow);
    }

    TEMailAddressList list;
    list.AddAddresses("B <b@x.de>, c@x.de");
    list.GetItem(0)->SetGUID(b->ID());
    list.GetItem(1)->SetGUID(c->ID());
    TTransaction* t = GlobalTransactions->Add();
    t->SetFromEmailAddress("anna@x.de");
    t->SetIsAllowedToSend(false);
    std::string refusal = DecideSendRight(*t, s, list, test.Unrestricted);
    EXPECT_EQ(t->IsAllowedToSend(), test.Allowed) << test.Name;
    EXPECT_EQ(t->Blocket(), test.Blocket) << test.Name;
    EXPECT_EQ(t->RechteFehlerEmpfangen(), test.Error) << test.Name;
    EXPECT_EQ(t->RechteFehlerSenden(), "") << test.Name;
    // Unlike the refusal of a sender that may not send, a receive refusal is returned as well as
    // stored, so both are compared with the same text.
    EXPECT_EQ(refusal, test.Error) << test.Name;
    GlobalKontakte->DeleteItem(s->ID());
  }
}

// Through the import the recipients' contacts are the ones it found or made, in list order:
// the second recipient's own row towards the sender refuses it, the first (new) one does not.
TEST_F(OrderImportTest, RecipientRowAgainstTheSenderBlocksTheImportedOrder) {
  TKontakt* anna = Contact("anna@x.de");
  // This lets the order past the sending side without any rows, so the block seen below can only
  // come from the recipient's row.
  anna->SetAllowedAll(true);
  TKontakt* bert = Contact("bert@x.de");
  TUseKontakt* row = bert->UseKontakte().Add();
  // The row names the contact by ID, so it only matches if the import finds this existing contact
  // for the sender's address and does not make another one.
  row->SetKontaktID(anna->ID());
  row->SetIsAllowedToReceive(false);
  TTransactionTransfers orders;
  AddOrder(orders, "M1", "1000000001", "anna@x.de", "new@x.de, Bert <bert@x.de>", "2000000002");
  // A blocked order is still recorded, hence 1 and not 0.
  EXPECT_EQ(Import(*OrderMessage(orders, "anna@x.de"), *sender), 1);
  TTransaction* t = GlobalTransactions->TransactionOfMessageID("M1");
  ASSERT_NE(t, nullptr);
  EXPECT_NE(GlobalKontakte->KontaktOfEmailAdresse("new@x.de"), nullptr);
  EXPECT_FALSE(t->IsAllowedToSend());
  EXPECT_TRUE(t->Blocket());
  EXPECT_EQ(t->RechteFehlerEmpfangen(), "bert@x.de darf von anna@x.de keine Nachricht erhalten!");
}

// A recipient switched to "may not receive": the order is recorded and acknowledged, says
// why it is blocked, and the recipient's request for it is answered as blocked; nothing
// reaches the creator.
TEST_F(OrderImportTest, RecipientThatMayNotReceiveGetsNothingRelayed) {
  TKontakt* anna = Contact("anna@x.de");
  anna->SetAllowedAll(true);
  Contact("bert@x.de")->SetIsAllowedToReceive(false);
  TTransactionTransfers orders;
  AddOrder(orders, "M1", "1000000001", "anna@x.de", "Bert <bert@x.de>", "2000000002");
  EXPECT_EQ(Import(*OrderMessage(orders, "anna@x.de"), *sender), 1);
  TTransaction* t = GlobalTransactions->TransactionOfMessageID("M1");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->IsAllowedToSend());
  EXPECT_TRUE(t->Blocket());
  EXPECT_EQ(t->RechteFehlerEmpfangen(), "bert@x.de darf keine Nachrichten empfangen!");
  EXPECT_TRUE(Reported("bert@x.de darf keine Nachrichten empfangen!"));
  // The single message is the acknowledgement to the creator. It confirms receipt of the order,
  // not permission to send it.
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].Message->Command(), msAckReceiveAuftrag);

  std::unique_ptr<TTCPClientItemEx> bert = Participant("2000000002", "bert@x.de");
  // Host.Online takes plain pointers, so both clients must stay alive while the request is
  // handled.
  Host.Online = {sender.get(), bert.get()};
  Host.Sent.clear();
  // The request says which order it means through this record, by message ID and creator identity.
  // It travels in serialized form as the request's data.
  TMailMessage record;
  record.SetMessageID("M1");
  record.SetFromIdentityID("1000000001");
  TSocketMessage request;
  request.SetMessageType(MessageTypeCommand);
  request.SetCommand(msRequestMailMessageOverServer);
  request.SetIdentityID("2000000002");
  request.SetFromIdentityID("2000000002");
  request.SetFromEmailAddress("bert@x.de");
  // The request carries the server key in Parameter2 and the password in Parameter3. With the
  // right values here, the expected answer is about the block and not about bad credentials.
  request.SetParameter2(OrderServerKey);
  request.SetParameter3(OrderPasswort);
  request.SetData(record.SaveToString());
  AnalyseRequestMailMessageFromServer(Host, request, *bert);
  ASSERT_EQ(Host.Sent.size(), 1u);
  // The answer goes to the requester only. With the creator online too, exactly one sent message
  // shows that it was not contacted.
  EXPECT_EQ(Host.Sent[0].To, bert.get());
  EXPECT_EQ(Host.Sent[0].Message->Command(), msMailMessageBlocket);
}

// Runs one message with two orders three ways: first as new, then resent unchanged, then with its
// IDs or its connection belonging to someone else. The later steps need the two transactions
// recorded by the first.
TEST_F(OrderImportTest, RecordsAcknowledgesAndAcknowledgesKnownOrdersOnlyToTheirCreator) {
  TTransactionTransfers orders;
  AddOrder(orders, "M1", "1000000001", "anna@x.de", "\"Bert Bäcker\" <bert@x.de>", "2000000002");
  AddOrder(orders, "M2", "1000000001", "anna@x.de", "bert@x.de, Carla Cramer <carla@x.de>");
  // Only the second order gets an attachment, so finding exactly one on M2 shows that attachments
  // stay with their own order.
  orders.GetItem(1)->MailMessageAttachments().Add()->SetFileName("a.pdf");
  auto message = OrderMessage(orders, "anna@x.de");
  // No contact or right row exists yet, so without this option the orders would be recorded but
  // not allowed to be sent.
  GlobalOptions->SetKeineEinschraenkungen(true);

  EXPECT_EQ(Import(*message, *sender), 2);
  ASSERT_EQ(GlobalTransactions->Count(), 2);
  ASSERT_EQ(Host.Sent.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const TSocketMessage& ack = *Host.Sent[i].Message;
    EXPECT_EQ(Host.Sent[i].To, sender.get());
    EXPECT_EQ(ack.Command(), msAckReceiveAuftrag);
    EXPECT_EQ(ack.Parameter1(), i == 0 ? "M1" : "M2");
    EXPECT_EQ(ack.ToIdentityID(), "1000000001");
    // The acknowledgement is a message with an ID of its own. The order it confirms is named in
    // Parameter1, so two orders in one message give two acknowledgements.
    EXPECT_NE(ack.MessageID(), message->MessageID());
  }
  TTransaction* t = GlobalTransactions->TransactionOfMessageID("M2");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TransactionState(), TransactionStateOpen);
  EXPECT_TRUE(t->IsAllowedToSend());
  EXPECT_EQ(t->MailID(), "MAIL-M2");
  ASSERT_EQ(t->Attachments().Count(), 1);
  EXPECT_EQ(t->Attachments().GetItem(0)->FileName(), "a.pdf");
  // The order of the events matters: the transaction is entered first and its acknowledgement
  // second, with the partner written as identity, slash, address.
  ASSERT_EQ(t->TransactionEvents().Count(), 2);
  EXPECT_EQ(t->TransactionEvents().GetItem(0)->EventType(), EventTypeNewTransaction);
  EXPECT_EQ(t->TransactionEvents().GetItem(1)->EventType(), EventTypeReceiveAck);
  EXPECT_EQ(t->TransactionEvents().GetItem(1)->Partner(), "1000000001/anna@x.de");

  // Sender and two recipients, each made once; a new recipient's name is its cleaned name.
  EXPECT_EQ(GlobalKontakte->Count(), 3);
  ASSERT_NE(GlobalKontakte->KontaktOfEmailAdresse("bert@x.de"), nullptr);
  EXPECT_EQ(GlobalKontakte->KontaktOfEmailAdresse("bert@x.de")->Anzeigename(), "BertBäcker");
  EXPECT_EQ(GlobalKontakte->KontaktOfEmailAdresse("carla@x.de")->Anzeigename(), "CarlaCramer");
  EXPECT_EQ(GlobalKontakte->KontaktOfEmailAdresse("anna@x.de")->Anzeigename(), "Absender Name");

  // Sent again (its acknowledgement was lost): not recorded twice, acknowledged again.
  Host.Sent.clear();
  EXPECT_EQ(Import(*message, *sender), 0);
  EXPECT_EQ(GlobalTransactions->Count(), 2);
  ASSERT_EQ(Host.Sent.size(), 2u);
  EXPECT_EQ(Host.Sent[0].Message->Command(), msAckReceiveAuftrag);
  EXPECT_EQ(Host.Sent[1].Message->Parameter1(), "M2");

  // A known message ID under another creator is neither recorded nor acknowledged.
  TTransactionTransfers foreign;
  // This order names a creator that is neither the recorded one nor the connection it is sent
  // over.
  AddOrder(foreign, "M1", "3000000003", "anna@x.de", "bert@x.de");
  auto other = OrderMessage(foreign, "anna@x.de");
  Host.Sent.clear();
  EXPECT_EQ(Import(*other, *sender), 0);
  std::unique_ptr<TTCPClientItemEx> stranger = Participant("3000000003", "anna@x.de");
  // The reverse case: the original message, unchanged, arrives over a connection with another
  // identity. The known orders must not be acknowledged to it.
  EXPECT_EQ(Import(*message, *stranger), 0);
  EXPECT_EQ(GlobalTransactions->Count(), 2);
  EXPECT_TRUE(Host.Sent.empty());
}

// An order is filed only under the connection that sends it: one naming another sender is
// refused unacknowledged, so it can neither take over the message ID nor pass another's
// send right; the real creator's order then records as its own.
TEST_F(OrderImportTest, OrdersAreBoundToTheSendingConnection) {
  struct TCase {
    const char* Name;
    std::string FromIdentity, FromAddress;
    bool Taken;
  };
  const std::vector<TCase> cases = {
      {"another identity", "2000000002", "anna@x.de", false},
      {"another address", "1000000001", "bert@x.de", false},
      {"no identity", "", "anna@x.de", false},
      {"address in other case", "1000000001", "Anna@X.de", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    TTransactionTransfers orders;
    // Each case gets its own ID, F1 to F4, so that none meets an order already recorded and is
    // judged as a resend.
    const std::string id = "F" + std::to_string(++n);
    AddOrder(orders, id, c.FromIdentity, c.FromAddress, "carla@x.de");
    auto message = OrderMessage(orders, "anna@x.de");
    Host.Sent.clear();
    Reports.clear();
    EXPECT_EQ(Import(*message, *sender), c.Taken ? 1 : 0) << c.Name;
    EXPECT_EQ(GlobalTransactions->TransactionOfMessageID(id) != nullptr, c.Taken) << c.Name;
    EXPECT_EQ(Host.Sent.size(), c.Taken ? 1u : 0u) << c.Name;
    // The report names the refused order and its claimed creator, for example "F1 of 2000000002/",
    // or "F3 of /" when the identity is empty.
    if (!c.Taken) EXPECT_TRUE(Reported(id + " of " + c.FromIdentity + "/")) << c.Name;
  }

  // C files an order in A's name first; A's own order with that message ID is A's.
  std::unique_ptr<TTCPClientItemEx> mallory = Participant("3000000003", "mallory@x.de");
  TTransactionTransfers forged;
  AddOrder(forged, "TAKEN", "1000000001", "anna@x.de", "mallory@x.de", "3000000003");
  EXPECT_EQ(Import(*OrderMessage(forged, "mallory@x.de"), *mallory), 0);
  TTransactionTransfers real;
  AddOrder(real, "TAKEN", "1000000001", "anna@x.de", "bert@x.de", "2000000002");
  Host.Sent.clear();
  // A result of 1 proves that the refused order left no trace: had it been recorded, this ID would
  // be known and the import would return 0.
  EXPECT_EQ(Import(*OrderMessage(real, "anna@x.de"), *sender), 1);
  const TTransaction* t = GlobalTransactions->TransactionOfMessageID("TAKEN");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FromIdentityID(), "1000000001");
  EXPECT_EQ(t->ToIdentityID(), "2000000002");
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].To, sender.get());

  // A resend of the known ID is acknowledged to its creator only; another participant's
  // order with that ID (also one sharing the identity under another address) is refused
  // with an answer naming the ID, so that its sender stops resending it, and nothing changes.
  const auto refusedOnly = [&](const char* name) {
    ASSERT_EQ(Host.Sent.size(), 1u) << name;
    EXPECT_EQ(Host.Sent[0].Message->Command(), msMailMessageBlocket) << name;
    EXPECT_EQ(Host.Sent[0].Message->Parameter1(), "TAKEN") << name;
    EXPECT_TRUE(Reported("MailMessage TAKEN, die MessageID ist schon")) << name;
  };
  // The order made for this participant matches its own connection, so it passes the sender check
  // and is refused only because the message ID is taken.
  std::unique_ptr<TTCPClientItemEx> twin = Participant("1000000001", "other@x.de");
  TTransactionTransfers again;
  AddOrder(again, "TAKEN", "1000000001", "other@x.de", "bert@x.de");
  Host.Sent.clear();
  EXPECT_EQ(Import(*OrderMessage(again, "other@x.de"), *twin), 0);
  refusedOnly("same identity, other address");
  TTransactionTransfers mallorysOwn;
  AddOrder(mallorysOwn, "TAKEN", "3000000003", "mallory@x.de", "anna@x.de");
  Host.Sent.clear();
  // The twin's refusal wrote the same report text. Without clearing it, the check for the next
  // participant would pass on the old line.
  Reports.clear();
  EXPECT_EQ(Import(*OrderMessage(mallorysOwn, "mallory@x.de"), *mallory), 0);
  refusedOnly("another participant");
  EXPECT_EQ(GlobalTransactions->TransactionOfMessageID("TAKEN")->FromIdentityID(), "1000000001");
  Host.Sent.clear();
  // Nothing new is recorded, yet the creator gets its acknowledgement, even after two refused
  // attempts by others on the same ID.
  EXPECT_EQ(Import(*OrderMessage(real, "anna@x.de"), *sender), 0);
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].Message->Command(), msAckReceiveAuftrag);
}

// Covers credentials that are wrong for the whole message: one answer goes out for the message,
// and none of its orders is looked at further.
TEST_F(OrderImportTest, BadKeyAndPasswordAreAnsweredWithoutRecording) {
  struct TCase {
    std::string Key, Passwort;
    TMessageCommand Reply;
    std::string Line;
  };
  // The first case has both values wrong and is answered as a bad key, so the key is judged before
  // the password. The second needs the right key to reach the password check.
  const std::vector<TCase> cases = {
      {"WRONGKEY", "WRONGPASS", msBadServerKey, " send bad Key! "},
      {OrderServerKey, "WRONGPASS", msBadServerPassword, " send bad Password! "},
  };
  for (const auto& c : cases) {
    TTransactionTransfers orders;
    AddOrder(orders, "M1", "1000000001", "anna@x.de", "bert@x.de");
    auto message = OrderMessage(orders, "anna@x.de", c.Key, c.Passwort);
    Host.Sent.clear();
    Reports.clear();
    EXPECT_EQ(Import(*message, *sender), 0);
    EXPECT_EQ(GlobalTransactions->Count(), 0);
    ASSERT_EQ(Host.Sent.size(), 1u);
    EXPECT_EQ(Host.Sent[0].Message->Command(), c.Reply);
    EXPECT_EQ(Host.Sent[0].Message->Parameter1(), message->MessageID());
    EXPECT_TRUE(Reported("1000000001" + c.Line));
    // The rejected key and password must not show up in any report line, even though the reports
    // say which of them was wrong.
    for (const auto& r : Reports) {
      EXPECT_EQ(r.find("WRONGKEY"), std::string::npos) << r;
      EXPECT_EQ(r.find("WRONGPASS"), std::string::npos) << r;
    }
  }
}

// An order carries a password of its own besides the message's. Here the message passes, the first
// order fails alone, and the second is still recorded and acknowledged.
TEST_F(OrderImportTest, OrderWithWrongPasswordIsSkippedAlone) {
  TTransactionTransfers orders;
  AddOrder(orders, "M1", "1000000001", "anna@x.de", "bert@x.de");
  AddOrder(orders, "M2", "1000000001", "anna@x.de", "bert@x.de");
  // The text is distinctive so that the search through the reports below can tell whether a
  // rejected password was written out.
  orders.GetItem(0)->SetMailServerPassword("SECRETDIGEST");
  auto message = OrderMessage(orders, "anna@x.de");
  EXPECT_EQ(Import(*message, *sender), 1);
  EXPECT_EQ(GlobalTransactions->TransactionOfMessageID("M1"), nullptr);
  EXPECT_NE(GlobalTransactions->TransactionOfMessageID("M2"), nullptr);
  ASSERT_EQ(Host.Sent.size(), 1u);
  for (const auto& r : Reports) EXPECT_EQ(r.find("SECRETDIGEST"), std::string::npos);
}

// The block is looked up for the address the message states and for the one the connection was
// opened with. Either one is enough to drop the message, and no answer is sent, not even a
// refusal.
TEST_F(OrderImportTest, BlockedSenderByEitherAddressGetsNothing) {
  struct TCase {
    std::string MessageAddress, HandshakeAddress;
    bool Blocked;
  };
  Contact("evil@x.de")->SetBlocked(true);
  const std::vector<TCase> cases = {
      {"EVIL@x.de", "anna@x.de", true},
      {"anna@x.de", "evil@x.de", true},
      {"anna@x.de", "anna@x.de", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    TTransactionTransfers orders;
    AddOrder(orders, "M" + std::to_string(++n), "1000000001", c.MessageAddress, "bert@x.de");
    auto message = OrderMessage(orders, c.MessageAddress);
    sender->EmailAddress = c.HandshakeAddress;
    Host.Sent.clear();
    EXPECT_EQ(Import(*message, *sender), c.Blocked ? 0 : 1);
    EXPECT_EQ(Host.Sent.size(), c.Blocked ? 0u : 1u);
    // In both blocked cases the order's address also differs from the connection's, which alone
    // would refuse it. Only the report shows that the block was the reason.
    if (c.Blocked) EXPECT_TRUE(Reported("evil@x.de is blocked!"));
  }
  EXPECT_EQ(GlobalTransactions->Count(), 1);
}

TEST_F(OrderImportTest, NoContactFromUnsafeAddresses) {
  const std::vector<std::pair<std::string, bool>> addresses = {
      {"", false},
      {"no-at-sign", false},
      {"a/b@x.de", false},
      {"a\\b@x.de", false},
      {"a..b@x.de", false},
      {"a\x01"
       "b@x.de",
       false},
      {"a\x7F"
       "b@x.de",
       false},
      {"a\u0085b@x.de", false},  // a control character of UTF-8's C1 range
      {"j\u00F6rg@x.de", true},
      {"a@x.de", true},
      {"first.last@sub.x.de", true},
  };
  for (const auto& [address, safe] : addresses) EXPECT_EQ(IsSafeContactAddress(address), safe);

  TTransactionTransfers orders;
  AddOrder(orders, "M1", "1000000001", "", "../../etc@x.de, \"Ok Name\" <ok@x.de>, nobody");
  AddOrder(orders, "M2", "1000000001", "", "bert@x.de");
  auto message = OrderMessage(orders, "");
  // An order must name the address of its connection, so the connection's address has to be empty
  // too, or both orders would be refused before any contact is considered.
  sender->EmailAddress.clear();
  // Unsuitable addresses prevent contacts, not the recording: both orders count.
  EXPECT_EQ(Import(*message, *sender), 2);
  EXPECT_EQ(GlobalKontakte->Count(), 2);  // ok@x.de and bert@x.de only
  EXPECT_NE(GlobalKontakte->KontaktOfEmailAdresse("ok@x.de"), nullptr);
  // Without a sender contact there is no send right.
  EXPECT_TRUE(GlobalTransactions->TransactionOfMessageID("M1")->Blocket());
}

TEST_F(OrderImportTest, PeerTextIsEscapedInReports) {
  TTransactionTransfers orders;
  // The line break in the message ID would start a line of its own in a report if written as it
  // is. The order is still recorded, since only the report text is escaped.
  AddOrder(orders, "M1\nFAKE LINE", "1000000001", "anna@x.de", "bert@x.de");
  auto message = OrderMessage(orders, "anna@x.de");
  EXPECT_EQ(Import(*message, *sender), 1);
  for (const auto& r : Reports) EXPECT_EQ(r.find('\n'), std::string::npos) << r;
}

// The message also carries a wrong key, yet no bad-key answer is sent: when the order list cannot
// be read, the message is dropped without any reply.
TEST_F(OrderImportTest, UnreadableOrderListIsNotActedOn) {
  auto message = OrderMessage(*std::make_unique<TTransactionTransfers>(), "anna@x.de", "WRONGKEY");
  // Replaces the list that OrderMessage put in, so the rest of the message stays well formed and
  // only its data is unreadable.
  message->SetData("\x10\x00\x00");
  EXPECT_EQ(Import(*message, *sender), 0);
  EXPECT_TRUE(Host.Sent.empty());
}

// New contacts keep the sender's name as the order gives it, quotes and blanks included, and
// take a recipient's cleaned name: no blanks, quotes, apostrophes or angle brackets.
TEST_F(OrderImportTest, NewContactNamesOfSenderAndRecipients) {
  TTransactionTransfers orders;
  // The three spellings cover double quotes with two blanks inside, apostrophes, and an address
  // without a name. They become BertB., with the dot kept, CarlaCramer and an empty name.
  AddOrder(orders, "M1", "1000000001", "anna@x.de",
           "\"Bert  B.\" <bert@x.de>, 'Carla Cramer' <carla@x.de>, <dora@x.de>");
  // The sender's name holds the very characters that are removed from recipients' names, so a
  // cleaning applied to it by mistake would show in the comparison.
  orders.GetItem(0)->SetMailMessageFromEmailName("  \"Anna\" <Alt> ");
  auto message = OrderMessage(orders, "anna@x.de");
  EXPECT_EQ(Import(*message, *sender), 1);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"anna@x.de", "  \"Anna\" <Alt> "},
      {"bert@x.de", "BertB."},
      {"carla@x.de", "CarlaCramer"},
      {"dora@x.de", ""},
  };
  // One sender and three recipients: the recipient without a name gets a contact as well.
  EXPECT_EQ(GlobalKontakte->Count(), 4);
  for (const auto& [address, name] : expected) {
    const TKontakt* contact = GlobalKontakte->KontaktOfEmailAdresse(address);
    // The pointer is used right after this, so a missing contact must end the test here and not
    // merely be noted.
    ASSERT_NE(contact, nullptr) << address;
    EXPECT_EQ(contact->Anzeigename(), name) << address;
  }
}

}  // namespace
