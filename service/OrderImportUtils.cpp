#include "OrderImportUtils.h"

#include <exception>
#include <vector>

#include "EMailAddressListUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

namespace {

constexpr std::string_view Where = "TMessageHandler.ImortTransactionTransfer... ";

// DecideSendRight with the recipients' contacts as the import found them (in list order,
// nullptr where none could be made), so that none is looked up again by its ID.
std::string DecideRights(TTransaction& Transaction, const TKontakt* Sender,
                         const TEMailAddressList& Recipients, bool KeineEinschraenkungen,
                         const std::vector<const TKontakt*>* Contacts);

std::string Peer(std::string_view text) { return PeerText(text); }

void AddEvent(TTransaction& Transaction, TEventType EventType, const std::string& Partner,
              TDateTime At) {
  TTransactionEvent* event = Transaction.TransactionEvents().Add();
  event->SetTimeStamp(At);
  event->SetEventType(EventType);
  event->SetPartner(Partner);
}

// The contact of the address, made with Name when there is none and the address is safe to
// keep; nullptr otherwise. The caller forms the name: a sender's as the order gave it, a
// recipient's cleaned. At is the order's time, its last change.
TKontakt* FindOrAddContact(const std::string& Address, const std::string& Name, TDateTime At) {
  if (!GlobalKontakte) return nullptr;
  TKontakt* contact = GlobalKontakte->KontaktOfEmailAdresse(Address);
  if (!contact && IsSafeContactAddress(Address)) {
    contact = GlobalKontakte->Add();
    contact->SetAnzeigename(Name);
    contact->SetEmailAdresse(Address);
    SendProtocol(ptInfo, "ImortTransactionTransfer... Adresse anlegen " + Peer(Address));
  }
  if (contact) contact->SetModified(At);
  return contact;
}

void CopyOrder(const TTransactionTransfer& Order, TTransaction& Transaction) {
  Transaction.SetFromIdentityID(Order.MailMessageFromIdentityID());
  Transaction.SetToIdentityID(Order.MailMessageToIdentityID());
  Transaction.SetFromEmailAddress(Order.MailMessageFromEmailAddress());
  Transaction.SetToEmailAddress(Order.MailMessageToEmailAddress());
  Transaction.SetFromEmailName(Order.MailMessageFromEmailName());
  Transaction.SetToEmailName(Order.MailMessageToEmailName());
  const auto& source = Order.MailMessageAttachments();
  for (int i = 0; i < source.Count(); ++i) {
    TAttachment* attachment = Transaction.Attachments().Add();
    attachment->SetFileName(source.GetItem(i)->FileName());
    attachment->SetSize(source.GetItem(i)->Size());
  }
  Transaction.SetMailID(Order.MailMessageMailID());
  Transaction.SetMessageID(Order.MailMessageMessageID());
  Transaction.SetExpiryDate(Order.MailMessageExpiryDate());
}

void AcknowledgeOrder(TRelayHost& Host, const TSocketMessage& SocketMessage,
                      TTCPClientItemEx& Client, const TTransactionTransfer& Order) {
  SendProtocol(ptError, [&] {
    return std::string(Where) + "bestätige Auftragseingang " + Peer(SocketMessage.IdentityID());
  });
  Host.SendServerReply(Client, SocketMessage, msAckReceiveAuftrag, Order.MailMessageMessageID());
}

void RecordOrder(TRelayHost& Host, const TSocketMessage& SocketMessage, TTCPClientItemEx& Client,
                 const TTransactionTransfer& Order) {
  const std::string& identity = SocketMessage.IdentityID();
  // The reports of every order: their texts are built only when someone takes them.
  SendProtocol(ptInfo, [&] {
    return Peer(identity) + " import MailMessage " + Peer(Order.MailMessageMessageID());
  });

  TTransaction* transaction = GlobalTransactions->Add();
  transaction->SetIsAllowedToSend(false);
  transaction->SetTransactionState(TransactionStateOpen);
  const std::string partner =
      Order.MailMessageFromIdentityID() + "/" + Order.MailMessageFromEmailAddress();
  // One clock read for the order's events and the contacts it touches: they happen at once.
  const TDateTime now = Now();
  AddEvent(*transaction, EventTypeNewTransaction, partner, now);
  AddEvent(*transaction, EventTypeReceiveAck, partner, now);

  // Acknowledged before the rights are decided: a blocked order is acknowledged too.
  AcknowledgeOrder(Host, SocketMessage, Client, Order);

  CopyOrder(Order, *transaction);
  TKontakt* sender =
      FindOrAddContact(transaction->FromEmailAddress(), transaction->FromEmailName(), now);

  TEMailAddressList recipients;
  recipients.SetNewRowsWithoutGUID(true);  // each one's GUID is its contact's ID, set below
  recipients.AddAddresses(transaction->ToEmailAddress());
  std::vector<const TKontakt*> contacts;
  contacts.reserve(static_cast<size_t>(recipients.Count()));
  TStoredID::TDigits digits;
  for (int i = 0; i < recipients.Count(); ++i) {
    TEMailAddressItem* recipient = recipients.GetItem(i);
    TKontakt* contact =
        FindOrAddContact(recipient->CleanEmailAddress(), recipient->CleanEmailName(), now);
    recipient->SetGUID(contact ? contact->IDView(digits) : std::string_view());
    contacts.push_back(contact);
  }

  const bool unrestricted = GlobalOptions && GlobalOptions->KeineEinschraenkungen();
  std::string refusal = DecideRights(*transaction, sender, recipients, unrestricted, &contacts);
  if (!refusal.empty()) SendProtocol(ptError, [&] { return Peer(refusal); });

  if (!transaction->IsAllowedToSend()) {
    SendProtocol(ptError, [&] { return Peer(identity) + " Transaction.IsAllowedToSend = false!"; });
    SendProtocol(ptError, [&] {
      return Peer(identity) + " Error: " + Peer(transaction->RechteFehlerSenden());
    });
  }
}

}  // namespace

void TRelayHost::SendServerReply(TTCPClientItemEx& Client, const TSocketMessage& Request,
                                 TMessageCommand Command, const std::string& Parameter1) {
  SendToClient(Client, TMessageHandler::CreateServerSocketMessage(&Request, MessageTypeCommand,
                                                                  Command, Parameter1));
}

// The business card's file name is built from a contact's address: one check for both, so
// no contact exists whose card could not be written.
bool IsSafeContactAddress(std::string_view Address) { return IsSafeVisitenkartenAddress(Address); }

bool IsOwnOrder(const TTransactionTransfer& Order, const TTCPClientItemEx& Client) {
  return !Client.IdentityID.empty() && Order.MailMessageFromIdentityID() == Client.IdentityID &&
         SameAnsiText(Order.MailMessageFromEmailAddress(), Client.EmailAddress);
}

bool IsCreatorOf(const TTransaction& Transaction, const TTCPClientItemEx& Client) {
  return !Client.IdentityID.empty() && Transaction.FromIdentityID() == Client.IdentityID &&
         SameAnsiText(Transaction.FromEmailAddress(), Client.EmailAddress);
}

TKontakt* BlockedSenderOf(std::string_view MessageAddress, std::string_view HandshakeAddress) {
  if (!GlobalKontakte) return nullptr;
  for (std::string_view address : {MessageAddress, HandshakeAddress}) {
    TKontakt* contact = GlobalKontakte->KontaktOfEmailAdresse(address);
    if (contact && contact->Blocked()) return contact;
  }
  return nullptr;
}

TOrderMessageCheck CheckOrderMessage(const TSocketMessage& SocketMessage,
                                     std::shared_ptr<TTransactionTransfers>* Orders) {
  auto orders = std::make_shared<TTransactionTransfers>();
  if (!orders->LoadFromString(SocketMessage.Data())) return TOrderMessageCheck::Unreadable;
  if (Orders != nullptr) *Orders = orders;
  if (!GlobalOptions || SocketMessage.Parameter2() != GlobalOptions->ServerKey())
    return TOrderMessageCheck::BadKey;
  if (SocketMessage.Parameter3() != GlobalOptions->ServicePasswort())
    return TOrderMessageCheck::BadPassword;
  return TOrderMessageCheck::Ok;
}

bool DeletedOrdersReadable(const TSocketMessage& SocketMessage) {
  TDeleteItems items;
  return items.LoadFromString(SocketMessage.Data());
}

namespace {

// The send right alone: sets IsAllowedToSend, Blocket and RechteFehlerSenden; the text of a
// refusing per-recipient right, "" otherwise.
std::string DecideSendOnly(TTransaction& Transaction, const TKontakt* Sender,
                           const TEMailAddressList& Recipients) {
  if (Sender && Sender->AllowedAll()) {
    Transaction.SetIsAllowedToSend(true);
    return {};
  }
  if (Sender && Sender->IsAllowedToSend()) {
    TStoredID::TDigits digits;
    for (int i = 0; i < Recipients.Count(); ++i) {
      const TEMailAddressItem* recipient = Recipients.GetItem(i);
      // A recipient without a contact has no right row; an empty ID must not match one.
      const std::string_view contactID = recipient->GUIDView(digits);
      if (contactID.empty()) continue;
      const TUseKontakt* right = Sender->UseKontakte().UseKontaktOfKontaktID(contactID);
      if (!right) continue;
      if (right->IsAllowedToSend()) {
        Transaction.SetIsAllowedToSend(true);
        continue;
      }
      std::string refusal = recipient->EmailAddress() + " darf von " +
                            Transaction.FromEmailAddress() + " keine Nachricht erhalten!";
      Transaction.SetIsAllowedToSend(false);
      Transaction.SetBlocket(true);
      Transaction.SetRechteFehlerSenden(refusal);
      return refusal;
    }
    return {};
  }
  Transaction.SetRechteFehlerSenden(Transaction.FromEmailAddress() +
                                    " darf keine Nachrichten senden!");
  Transaction.SetBlocket(true);
  return {};
}

// The receive right of every recipient, checked as the send right is: a recipient that may
// not receive at all, or whose own right row towards the sender forbids receiving, blocks the
// order (so the relay refuses it) with the reason in RechteFehlerEmpfangen. A recipient
// allowed everything, or without a contact or a row, is passed over. The first refusal ends
// the check; its text is returned ("" otherwise).
std::string DecideReceiveRight(TTransaction& Transaction, const TKontakt* Sender,
                               const TEMailAddressList& Recipients,
                               const std::vector<const TKontakt*>* Contacts) {
  if (!GlobalKontakte) return {};
  TStoredID::TDigits digits;
  for (int i = 0; i < Recipients.Count(); ++i) {
    const TEMailAddressItem* recipient = Recipients.GetItem(i);
    const TKontakt* contact = nullptr;
    if (Contacts != nullptr) {
      contact = (*Contacts)[static_cast<size_t>(i)];
    } else {
      const std::string_view contactID = recipient->GUIDView(digits);
      if (contactID.empty()) continue;
      contact = GlobalKontakte->KontaktOfID(contactID);
    }
    if (!contact || contact->AllowedAll()) continue;
    std::string refusal;
    if (!contact->IsAllowedToReceive()) {
      refusal = recipient->EmailAddress() + " darf keine Nachrichten empfangen!";
    } else if (const std::string_view senderID = Sender ? Sender->IDView(digits) : "";
               !senderID.empty()) {
      const TUseKontakt* right = contact->UseKontakte().UseKontaktOfKontaktID(senderID);
      if (right && !right->IsAllowedToReceive())
        refusal = recipient->EmailAddress() + " darf von " + Transaction.FromEmailAddress() +
                  " keine Nachricht erhalten!";
    }
    if (refusal.empty()) continue;
    Transaction.SetIsAllowedToSend(false);
    Transaction.SetBlocket(true);
    Transaction.SetRechteFehlerEmpfangen(refusal);
    return refusal;
  }
  return {};
}

std::string DecideRights(TTransaction& Transaction, const TKontakt* Sender,
                         const TEMailAddressList& Recipients, bool KeineEinschraenkungen,
                         const std::vector<const TKontakt*>* Contacts) {
  if (KeineEinschraenkungen) {
    Transaction.SetIsAllowedToSend(true);
    return {};
  }
  std::string refusal = DecideSendOnly(Transaction, Sender, Recipients);
  if (Transaction.Blocket()) return refusal;
  return DecideReceiveRight(Transaction, Sender, Recipients, Contacts);
}

}  // namespace

std::string DecideSendRight(TTransaction& Transaction, const TKontakt* Sender,
                            const TEMailAddressList& Recipients, bool KeineEinschraenkungen) {
  return DecideRights(Transaction, Sender, Recipients, KeineEinschraenkungen, nullptr);
}

int ImortTransactionTransfer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                             TTCPClientItemEx& Client, const TTransactionTransfers* Checked) {
  const std::string& identity = SocketMessage.IdentityID();
  SendProtocol(ptInfo, [&] {
    return "ImortTransactionTransfer... " + Peer(identity) + "/" +
           Peer(SocketMessage.FromEmailAddress());
  });
  if (TKontakt* blocked = BlockedSenderOf(SocketMessage.FromEmailAddress(), Client.EmailAddress)) {
    SendProtocol(ptError, std::string(Where) + Peer(blocked->EmailAdresse()) + " is blocked!");
    return 0;
  }

  TTransactionTransfers read;
  // The reader reports a list that does not load; such a message is not acted on.
  if (Checked == nullptr && !read.LoadFromString(SocketMessage.Data())) return 0;
  const TTransactionTransfers& orders = Checked != nullptr ? *Checked : read;
  SendProtocol(ptInfo, [&] {
    return "ImortTransactionTransfer... Count = " + std::to_string(orders.Count());
  });

  const std::string serverKey = GlobalOptions ? GlobalOptions->ServerKey() : std::string();
  const std::string password = GlobalOptions ? GlobalOptions->ServicePasswort() : std::string();
  if (SocketMessage.Parameter2() != serverKey) {
    SendProtocol(ptError, std::string(Where) + Peer(identity) + " send bad Key! ");
    Host.SendToClient(
        Client, TMessageHandler::CreateServerSocketMessage(
                    &SocketMessage, MessageTypeCommand, msBadServerKey, SocketMessage.MessageID()));
    return 0;
  }
  if (SocketMessage.Parameter3() != password) {
    SendProtocol(ptError, std::string(Where) + Peer(identity) + " send bad Password! ");
    Host.SendToClient(Client, TMessageHandler::CreateServerSocketMessage(
                                  &SocketMessage, MessageTypeCommand, msBadServerPassword,
                                  SocketMessage.MessageID()));
    return 0;
  }
  if (!GlobalTransactions) return 0;

  int recorded = 0;
  for (int i = 0; i < orders.Count(); ++i) {
    const TTransactionTransfer& order = *orders.GetItem(i);
    try {
      const TTransaction* known =
          GlobalTransactions->TransactionOfMessageID(order.MailMessageMessageID());
      if (order.MailServerPassword() != password) {
        if (!known) SendProtocol(ptError, Peer(identity) + " send bad Password! ");
        continue;
      }
      // An order is filed under its creator, to whom the relay later hands the requests for
      // it: a participant files orders in its own name only.
      if (!IsOwnOrder(order, Client)) {
        SendProtocol(ptError, [&] {
          return std::string(Where) + Peer(Client.IdentityID) + "/" + Peer(Client.EmailAddress) +
                 " send MailMessage " + Peer(order.MailMessageMessageID()) + " of " +
                 Peer(order.MailMessageFromIdentityID()) + "/" +
                 Peer(order.MailMessageFromEmailAddress()) + ", abgelehnt!";
        });
        continue;
      }
      if (known) {
        // Recorded, but its acknowledgement never arrived (a crash or a lost connection in
        // between): the creator sends it again until it is acknowledged.
        if (IsCreatorOf(*known, Client)) {
          AcknowledgeOrder(Host, SocketMessage, Client, order);
          continue;
        }
        // Filed by another participant first: this order cannot be recorded under its ID.
        // Without an answer its sender would resend it for ever; refused, it can stop (and
        // learns only that the ID is taken, not by whom).
        SendProtocol(ptError, [&] {
          return std::string(Where) + Peer(Client.IdentityID) + "/" + Peer(Client.EmailAddress) +
                 " send MailMessage " + Peer(order.MailMessageMessageID()) +
                 ", die MessageID ist schon einem anderen Teilnehmer zugeordnet, abgelehnt!";
        });
        Host.SendServerReply(Client, SocketMessage, msMailMessageBlocket,
                             order.MailMessageMessageID());
        continue;
      }
      ++recorded;
      RecordOrder(Host, SocketMessage, Client, order);
    } catch (const std::exception& e) {
      SendProtocol(ptException, std::string(Where) + e.what());
      break;
    } catch (...) {
      SendProtocol(ptException, std::string(Where) + "unknown exception");
      break;
    }
  }
  return recorded;
}
