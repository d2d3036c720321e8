/*
 * Sets up the global options, transaction, contact and protocol objects that order import and
 * relay tests run against, and records what the code under test sends. The constructor puts a
 * known server key, password and identity into the options and diverts each protocol report into
 * Reports. A test builds clients with Participant, lists them in Host.Online, fills orders with
 * AddOrder and packs them with OrderMessage. Afterwards it reads Host.Sent, Updates and Repaints,
 * or asks Reported about the report texts.
 */
#pragma once
// Tables, options and a fake message handler for the order import and relay tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "OrderImportUtils.h"
#include "ProtocolUtils.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

struct TSentMessage {
  // Not owned: it points at the client passed to SendToClient, so that client must outlive any
  // check that follows the pointer. The message itself is owned here.
  TTCPClientItemEx* To;
  std::unique_ptr<TSocketMessage> Message;
};

class TFakeRelayHost : public TRelayHost {
 public:
  std::vector<TTCPClientItemEx*> Online;  // logged-in participants, in accept order
  std::vector<TSentMessage> Sent;
  std::vector<std::string> Updates, Repaints;  // transaction IDs pushed

  TTCPClientItemEx* ClientOfIdentityID(std::string_view IdentityID) override {
    // Searching from the back makes the latest login win when an identity is online twice: with
    // entries A, B, A the third one is returned.
    for (auto it = Online.rbegin(); it != Online.rend(); ++it)
      if ((*it)->IdentityID == IdentityID) return *it;
    return nullptr;
  }
  void SendToClient(TTCPClientItemEx& Client, std::unique_ptr<TSocketMessage> Message) override {
    Sent.push_back({&Client, std::move(Message)});
  }
  void SendTransactionToViewer(TTransaction& Transaction) override {
    Updates.push_back(Transaction.ID());
  }
  void SendTransactionRepaintToViewer(TTransaction& Transaction) override {
    Repaints.push_back(Transaction.ID());
  }
};

inline const std::string OrderServerKey = "SERVERKEY0123456789";
inline const std::string OrderPasswort = "0C9A8074F8640985DA6ABE73BA57ACCD";

class OrderFixture : public ::testing::Test {
 protected:
  OrderFixture() {
    // Members are initialised before this body runs, so the TGlobal members below are already in
    // place when the global pointers are used here.
    GlobalOptions->SetServerKey(OrderServerKey);
    GlobalOptions->SetServicePasswort(OrderPasswort);
    GlobalOptions->SetIdentityID("9000000001");
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { Reports.push_back(record->Text); });
  }

  static std::unique_ptr<TTCPClientItemEx> Participant(const std::string& Identity,
                                                       const std::string& Address) {
    auto client = std::make_unique<TTCPClientItemEx>(nullptr);
    client->IdentityID = Identity;
    client->EmailAddress = Address;
    // The last two characters of the identity keep addresses apart: "1000000001" gives
    // "00AABBCCDD01". An identity shorter than two characters makes substr throw, and two
    // identities with the same ending share an address.
    client->MacAddress = "00AABBCCDD" + Identity.substr(Identity.size() - 2);
    client->IsService = true;
    client->HandshakeState = HandshakeStateAckLogin;
    return client;
  }

  // One order of the given sender to the given raw recipient text.
  static void AddOrder(TTransactionTransfers& Orders, const std::string& MessageID,
                       const std::string& FromIdentity, const std::string& FromAddress,
                       const std::string& ToText, const std::string& ToIdentity = {}) {
    TTransactionTransfer* order = Orders.Add();
    order->SetMailServerPassword(OrderPasswort);
    order->SetMailMessageMessageID(MessageID);
    order->SetMailMessageMailID("MAIL-" + MessageID);
    order->SetMailMessageFromIdentityID(FromIdentity);
    order->SetMailMessageFromEmailAddress(FromAddress);
    order->SetMailMessageFromEmailName("Absender Name");
    order->SetMailMessageToEmailAddress(ToText);
    order->SetMailMessageToIdentityID(ToIdentity);
    order->SetMailMessageExpiryDate(Now() + 2);
  }

  // Key and Passwort default to the values the constructor stored in the options; pass others to
  // test a mismatch. The sender identity is fixed, so only the address varies.
  static std::unique_ptr<TSocketMessage> OrderMessage(TTransactionTransfers& Orders,
                                                      const std::string& FromAddress,
                                                      const std::string& Key = OrderServerKey,
                                                      const std::string& Passwort = OrderPasswort) {
    auto message = std::make_unique<TSocketMessage>();
    message->SetMessageType(MessageTypeCommand);
    message->SetCommand(msSendTransactions);
    message->SetIdentityID("1000000001");
    message->SetFromIdentityID("1000000001");
    message->SetFromEmailAddress(FromAddress);
    message->SetParameter2(Key);
    message->SetParameter3(Passwort);
    // The orders are serialised at this point, so orders added later are not part of the message.
    message->SetData(Orders.SaveToString());
    return message;
  }

  // Matches any part of a report, so a test can name just the telling words.
  bool Reported(const std::string& Text) const {
    for (const auto& r : Reports)
      if (r.find(Text) != std::string::npos) return true;
    return false;
  }

  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TGlobal<TOptions> options_{GlobalOptions};
  TGlobal<TTransactions> transactions_{GlobalTransactions};
  TGlobal<TKontakte> kontakte_{GlobalKontakte};
  TFakeRelayHost Host;
  std::vector<std::string> Reports;
};
