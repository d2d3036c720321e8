/*
 * Passes a recipient's request for a mail message on to the connection of its creator, and the
 * creator's answer back to the requester, with the stored transaction deciding who may do so. A
 * forwarded request leaves an event in the transaction, and a response is let through only when
 * that event is found, so the request has to come first. Withdrawal marks set by the deletion
 * import turn later requests into a plain answer instead of a relay. Sending goes through
 * TRelayHost, which THandlerRelayHost implements over the message handler. BindOrderRelay installs
 * the entry points as the handler's callbacks.
 */
#include "MailRelayUtils.h"

#include <exception>

#include "EMailAddressListUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"

namespace {

constexpr std::string_view RequestWhere = "TMessageHandler.AnalyseRequestMailMessageFromServer... ";
constexpr std::string_view ResponseWhere = "TMessageHandler.AnalyseResponseMailMessageToServer... ";
constexpr std::string_view DeletedWhere = "TMessageHandler.ImportDeletedTransactions... ";

std::string Peer(std::string_view text) { return PeerText(text); }

// An empty Info carries meaning for EventTypeRequestData: RequestWasRelayed takes such an event as
// a forwarded request, and one with a text as a request that went nowhere.
void AddEvent(TTransaction& Transaction, TEventType EventType, const std::string& Partner,
              const std::string& Info = {}) {
  TTransactionEvent* event = Transaction.TransactionEvents().Add();
  event->SetTimeStamp(Now());
  event->SetEventType(EventType);
  event->SetPartner(Partner);
  event->SetInfo(Info);
}

// The slash ends the identity, and RequestWasRelayed relies on it: identity "A1" gives "A1/"
// followed by the mail address. A change of this format must be made there as well.
std::string PartnerOf(const TTCPClientItemEx& Client) {
  return Client.IdentityID + "/" + Client.EmailAddress;
}

// Touches the sender's contact; true when the sender is blocked (reported).
bool SenderBlocked(std::string_view Where, const TSocketMessage& SocketMessage,
                   const TTCPClientItemEx& Client) {
  if (GlobalKontakte) {
    if (TKontakt* contact = GlobalKontakte->KontaktOfEmailAdresse(SocketMessage.FromEmailAddress()))
      contact->SetModified(Now());
  }
  // Both addresses go into the lookup, the one the message states and the one held for the
  // connection, since the two may differ.
  TKontakt* blocked = BlockedSenderOf(SocketMessage.FromEmailAddress(), Client.EmailAddress);
  if (!blocked) return false;
  SendProtocol(ptError, std::string(Where) + Peer(blocked->EmailAdresse()) + " is blocked!");
  return true;
}

// A request from that identity was forwarded to the creator.
bool RequestWasRelayed(const TTransaction& Transaction, std::string_view RequesterIdentity) {
  // Without this, an empty identity would match a partner text that begins with the slash, which
  // PartnerOf builds for a client without an identity.
  if (RequesterIdentity.empty()) return false;
  const TTransactionEvents& events = Transaction.TransactionEvents();
  for (int i = 0; i < events.Count(); ++i) {
    const TTransactionEvent* event = events.GetItem(i);
    // Requests that found the creator offline are stored with an Info text and do not count as
    // relayed.
    if (event->EventType() != EventTypeRequestData || !event->Info().empty()) continue;
    const std::string& partner = event->Partner();
    // The length test keeps the index below in range, and the slash test demands the whole
    // identity: "A1" matches "A1/..." but not "A12/...", although both start with it.
    if (partner.size() > RequesterIdentity.size() && partner.starts_with(RequesterIdentity) &&
        partner[RequesterIdentity.size()] == '/')
      return true;
  }
  return false;
}

// Overwrites what CreateSocketMessage has put into these fields, so it has to run after the
// creation. ToIdentityID is left out on purpose of the callers: each sets it itself afterwards,
// from a different field of the incoming message.
void CopyIdentityFields(const TSocketMessage& From, TSocketMessage& To) {
  To.SetComputerName(From.ComputerName());
  To.SetWindowsUser(From.WindowsUser());
  To.WindowsVersion().Assign(&From.WindowsVersion());
  To.SetComputerDateTime(From.ComputerDateTime());
  To.SetArbeitsplatzName(From.ArbeitsplatzName());
  To.SetIdentityID(From.IdentityID());
  To.SetMacAdress(From.MacAdress());
  To.SetFromIdentityID(From.FromIdentityID());
  To.SetFromEmailAddress(From.FromEmailAddress());
  To.SetToEmailAddress(From.ToEmailAddress());
  To.SetFromEmailName(From.FromEmailName());
  To.SetToEmailName(From.ToEmailName());
  To.SetPassword(From.Password());
}

// Answers to the requester that carry the mail-message record; addressed to nobody in
// particular, as participants expect.
std::unique_ptr<TSocketMessage> RecordAnswer(TMessageCommand Command, const std::string& MessageID,
                                             const std::string& Record) {
  return TMessageHandler::CreateServerSocketMessage(nullptr, MessageTypeCommand, Command, MessageID,
                                                    {}, {}, {}, Record);
}

// Ends in one of three ways for a recipient of a known order: an answer that it is blocked or
// withdrawn, the request forwarded to the creator, or an answer that the creator is not connected.
// The recipient check comes before the state checks, so a client that is no recipient gets a log
// line here and no answer about the order's state.
void RelayRequest(TRelayHost& Host, const TSocketMessage& SocketMessage, TTCPClientItemEx& Client) {
  TMailMessage record;
  if (!record.LoadFromString(SocketMessage.Data())) return;  // reported by the reader
  SendProtocol(ptInfo, std::string(RequestWhere) + "MessageID = " + Peer(record.MessageID()) +
                           ", FromIdentityID = " + Peer(SocketMessage.IdentityID()) +
                           " to ToIdentityID " + Peer(record.FromIdentityID()));
  // Without a transaction table, or with a MessageID it does not hold, the request ends without an
  // answer to the client.
  if (!GlobalTransactions) return;
  TTransaction* transaction = GlobalTransactions->TransactionOfMessageID(record.MessageID());
  if (!transaction) return;
  if (!IsRecipientOf(*transaction, Client)) {
    SendProtocol(ptError, std::string(RequestWhere) + Peer(Client.IdentityID) + "/" +
                              Peer(Client.EmailAddress) + " is no recipient of MessageID " +
                              Peer(record.MessageID()) + "!");
    return;
  }
  // Tested before the withdrawal, so an order that is both blocked and withdrawn is answered as
  // blocked.
  if (transaction->Blocket()) {
    Host.SendToClient(Client,
                      RecordAnswer(msMailMessageBlocket, record.MessageID(), SocketMessage.Data()));
    return;
  }
  if (IsWithdrawn(*transaction)) {
    Host.SendToClient(Client, RecordAnswer(msMailMessageDeletedFromCreator, record.MessageID(),
                                           SocketMessage.Data()));
    return;
  }
  // The creator stored with the order, not the one the record names.
  const std::string& creatorIdentity = transaction->FromIdentityID();
  // An order stored without a creator identity is treated like one whose creator is offline; the
  // empty identity is not looked up.
  TTCPClientItemEx* creator =
      creatorIdentity.empty() ? nullptr : Host.ClientOfIdentityID(creatorIdentity);
  // Under its identity and address: the order was filed by exactly that connection.
  if (creator && !IsCreatorOf(*transaction, *creator)) creator = nullptr;
  if (creator) {
    SendProtocol(ptInfo, std::string(RequestWhere) +
                             "send Request to = " + Peer(transaction->FromEmailAddress()));
    auto request = TMessageHandler::CreateSocketMessage(
        nullptr, MessageTypeCommand, msRequestMailMessage, record.MessageID(), Client.IdentityID,
        Client.EmailAddress, Client.MacAddress, SocketMessage.Data());
    CopyIdentityFields(SocketMessage, *request);
    request->SetToIdentityID(SocketMessage.FromIdentityID());
    Host.SendToClient(*creator, std::move(request));
    // Info stays empty and the partner is "identity/address", the form RequestWasRelayed searches
    // for. Without this event the creator's response would be refused.
    AddEvent(*transaction, EventTypeRequestData, PartnerOf(Client));
  } else {
    SendProtocol(ptInfo,
                 std::string(RequestWhere) + "ToID = " + Peer(creatorIdentity) + " not connected");
    Host.SendToClient(
        Client, RecordAnswer(msNotConnectedMailMessage, record.MessageID(), SocketMessage.Data()));
    // The Info text, and the partner without a slash, keep this event from opening the way for a
    // response.
    AddEvent(*transaction, EventTypeRequestData, Client.IdentityID, "Sender ist nicht verbunden");
  }
  Host.SendTransactionRepaintToViewer(*transaction);
}

// Why a response may not be forwarded, or "" when it may.
std::string ResponseRefusal(const TTransaction* Transaction, const TTCPClientItemEx& Client,
                            const std::string& RequesterIdentity) {
  // Has to stay first, because the checks below dereference the transaction.
  if (!Transaction) return "unknown MessageID";
  if (!IsCreatorOf(*Transaction, Client)) return Peer(Client.IdentityID) + " is not the creator";
  if (!RequestWasRelayed(*Transaction, RequesterIdentity))
    return "no request of " + Peer(RequesterIdentity) + " was relayed";
  return {};
}

// Forwards the creator's data to the identity named in ToIdentityID, provided ResponseRefusal
// finds no objection. That identity must be the one under which the requester's connection sent
// the request, since the event was stored with it. A refusal is logged and not answered.
void RelayResponse(TRelayHost& Host, const TSocketMessage& SocketMessage,
                   TTCPClientItemEx& Client) {
  const std::string& requesterIdentity = SocketMessage.ToIdentityID();
  SendProtocol(ptInfo, std::string(ResponseWhere) + "SocketMessage.FromIdentityID = " +
                           Peer(SocketMessage.FromIdentityID()) +
                           ", MessageID = " + Peer(SocketMessage.Parameter1()) +
                           " to ToIdentityID " + Peer(requesterIdentity));
  if (SenderBlocked(ResponseWhere, SocketMessage, Client)) return;

  TTransaction* transaction =
      GlobalTransactions ? GlobalTransactions->TransactionOfMessageID(SocketMessage.Parameter1())
                         : nullptr;
  std::string refusal = ResponseRefusal(transaction, Client, requesterIdentity);
  if (!refusal.empty()) {
    SendProtocol(ptError, std::string(ResponseWhere) + "MessageID = " +
                              Peer(SocketMessage.Parameter1()) + " refused: " + refusal);
    return;
  }
  TTCPClientItemEx* requester =
      requesterIdentity.empty() ? nullptr : Host.ClientOfIdentityID(requesterIdentity);
  if (requester) {
    SendProtocol(ptInfo, std::string(ResponseWhere) + "send Response to = " +
                             Peer(requesterIdentity) + "/" + Peer(requester->EmailAddress));
    auto response = TMessageHandler::CreateSocketMessage(
        nullptr, MessageTypeCommand, msResponseMailMessage, SocketMessage.Parameter1(),
        Client.IdentityID, Client.EmailAddress, Client.MacAddress, SocketMessage.Data());
    CopyIdentityFields(SocketMessage, *response);
    response->SetToIdentityID(SocketMessage.ToIdentityID());
    Host.SendToClient(*requester, std::move(response));
    // The partner of this event is the creator who delivered the data, not the requester who
    // receives it.
    AddEvent(*transaction, EventTypeTransfer, PartnerOf(Client));
  } else {
    SendProtocol(ptInfo, std::string(ResponseWhere) + "ToID = " + Peer(requesterIdentity) +
                             " not connected");
    // The response is not kept for later delivery here; the event and the log line are what
    // remains of it. The requester has to ask again once it is connected.
    AddEvent(*transaction, EventTypeError, Client.IdentityID,
             "Empfänger " + requesterIdentity + " ist nicht verbunden");
  }
  Host.SendTransactionToViewer(*transaction);
}

// Holds the handler by reference and does not own it, so the handler must outlive each call made
// through this object.
class THandlerRelayHost final : public TRelayHost {
 public:
  explicit THandlerRelayHost(TMessageHandler& Handler) : handler_(Handler) {}

  // Returns a pointer into the handler's client list, or null when the identity has no connection
  // that can take part in the relay. The pointer is good only while that connection stays in the
  // list, so use it at once and do not store it.
  TTCPClientItemEx* ClientOfIdentityID(std::string_view IdentityID) override {
    TTCPClientItemEx* client = handler_.TCPClientItemExOfIdenityID(IdentityID);
    if (client && IsReachableParticipant(*client)) return client;
    if (!client) return nullptr;
    // The newest connection of the identity has not logged in (or is closing): a peer that
    // only knows the identity must not hide the owner's logged-in connection from the relay.
    const auto& clients = handler_.Clients();
    // Goes from the back, so among several usable connections of one identity the last in the list
    // wins. With entries 1 (logged in), 2 (logged in) and 3 (not logged in), entry 2 is returned.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
      if ((*it)->IdentityID == IdentityID && IsReachableParticipant(**it)) return it->get();
    }
    return nullptr;
  }
  // Viewers are excluded even when logged in, because relayed messages are meant for service
  // connections.
  static bool IsReachableParticipant(const TTCPClientItemEx& Client) {
    return !Client.IsViewer && Client.IsService && TMessageHandler::IsLoggedIn(Client);
  }
  void SendToClient(TTCPClientItemEx& Client, std::unique_ptr<TSocketMessage> Message) override {
    Client.SendString(std::move(Message));
  }
  void SendServerReply(TTCPClientItemEx& Client, const TSocketMessage& Request,
                       TMessageCommand Command, const std::string& Parameter1) override {
    int32_t size = 0;
    // Write reports the size through its last argument, so it must have finished before
    // SendWritten is given the record and size together.
    std::string record = Client.ReplyWriter.Write(Request, Command, Parameter1, size);
    Client.SendWritten(std::move(record), size);
  }
  void SendTransactionToViewer(TTransaction& Transaction) override {
    handler_.SendTransactionToViewer(Transaction);
  }
  void SendTransactionRepaintToViewer(TTransaction& Transaction) override {
    handler_.SendTransactionRepaintToViewer(Transaction);
  }

 private:
  TMessageHandler& handler_;
};

}  // namespace

// A match of the identity is enough; otherwise the client's address must equal one entry of the
// order's recipient list. For a list of two addresses, a client with the second one is found in
// the second pass of the loop.
bool IsRecipientOf(const TTransaction& Transaction, const TTCPClientItemEx& Client) {
  // The test for empty keeps a client without an identity from matching an order that names no
  // recipient identity.
  if (!Client.IdentityID.empty() && Client.IdentityID == Transaction.ToIdentityID()) return true;
  if (Client.EmailAddress.empty()) return false;
  TEMailAddressList recipients;
  recipients.AddAddresses(Transaction.ToEmailAddress());
  for (int i = 0; i < recipients.Count(); ++i) {
    std::string address = recipients.GetItem(i)->CleanEmailAddress();
    if (!address.empty() && SameAnsiText(address, Client.EmailAddress)) return true;
  }
  return false;
}

// Either mark is enough, so an order with a deletion date counts as withdrawn even if its state
// says something else. A date of 0 means not deleted.
bool IsWithdrawn(const TTransaction& Transaction) {
  return Transaction.TransactionState() == TransactionStateDeletedFromCreator ||
         Transaction.DeletedFromCreator() > 0;
}

// Returns how many transactions changed state, so a second call with the same time and an
// unchanged table returns 0. Of three overdue orders, one already expired and one withdrawn, only
// the third is changed and the result is 1.
int ExpireTransactions(TTransactions& Transactions, TDateTime Now) {
  int changed = 0;
  for (int i = 0; i < Transactions.Count(); ++i) {
    TTransaction* transaction = Transactions.GetItem(i);
    // The comparison is strict: an order whose expiry date equals Now is left as it is.
    if (!(Now > transaction->ExpiryDate())) continue;
    // Skipping withdrawn orders preserves their state, which would otherwise be overwritten with
    // the expired one.
    if (transaction->TransactionState() == TransactionStateExpired || IsWithdrawn(*transaction))
      continue;
    transaction->SetTransactionState(TransactionStateExpired);
    ++changed;
  }
  return changed;
}

// Checks in the order sender block, server key, password, and relays only after all three. A
// blocked sender gets no answer from here, while a wrong key or password is answered with its own
// command; when both are wrong, the client hears about the key.
void AnalyseRequestMailMessageFromServer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                                         TTCPClientItemEx& Client) {
  SendProtocol(ptInfo, "TMessageHandler.AnalyseRequestMailMessageFromServer...");
  if (SenderBlocked(RequestWhere, SocketMessage, Client)) return;
  const std::string& identity = SocketMessage.IdentityID();
  if (SocketMessage.Parameter2() != (GlobalOptions ? GlobalOptions->ServerKey() : std::string())) {
    SendProtocol(ptError, std::string(RequestWhere) + Peer(identity) + " send bad Key! ");
    Host.SendToClient(
        Client, TMessageHandler::CreateServerSocketMessage(
                    &SocketMessage, MessageTypeCommand, msBadServerKey, SocketMessage.MessageID()));
    return;
  }
  if (SocketMessage.Parameter3() !=
      (GlobalOptions ? GlobalOptions->ServicePasswort() : std::string())) {
    SendProtocol(ptError, std::string(RequestWhere) + Peer(identity) + " send bad Password! ");
    Host.SendToClient(Client, TMessageHandler::CreateServerSocketMessage(
                                  &SocketMessage, MessageTypeCommand, msBadServerPassword,
                                  SocketMessage.MessageID()));
    return;
  }
  // An exception while the record is read or forwarded ends as a log line, and the request is
  // dropped. The checks above lie outside this protection.
  try {
    RelayRequest(Host, SocketMessage, Client);
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(RequestWhere) + e.what());
  } catch (...) {
    SendProtocol(ptException, std::string(RequestWhere) + "unknown exception");
  }
}

// The whole relay, including the sender check, runs inside the try block, so an exception thrown
// there is logged and does not reach the handler.
void AnalyseResponseMailMessageToServer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                                        TTCPClientItemEx& Client) {
  try {
    RelayResponse(Host, SocketMessage, Client);
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(ResponseWhere) + e.what());
  } catch (...) {
    SendProtocol(ptException, std::string(ResponseWhere) + "unknown exception");
  }
}

// Each entry is judged by itself: an unknown MessageID is passed over, one of another creator is
// logged, and the loop goes on with the rest. Of three entries, one unknown and one foreign, the
// third is still marked. A list that cannot be read changes nothing.
void ImportDeletedTransactions(TRelayHost& Host, const TSocketMessage& SocketMessage,
                               TTCPClientItemEx& Client) {
  TDeleteItems items;
  if (!items.LoadFromString(SocketMessage.Data()) || !GlobalTransactions) return;
  for (int i = 0; i < items.Count(); ++i) {
    TTransaction* transaction =
        GlobalTransactions->TransactionOfMessageID(items.GetItem(i)->MessageID());
    if (!transaction) continue;
    if (!IsCreatorOf(*transaction, Client)) {
      SendProtocol(ptError, std::string(DeletedWhere) + Peer(Client.IdentityID) +
                                " is not the creator of MessageID " +
                                Peer(transaction->MessageID()) + "!");
      continue;
    }
    // From here on IsWithdrawn is true for the order: RelayRequest answers that the creator
    // deleted it, and ExpireTransactions leaves its state alone.
    transaction->SetDeletedFromCreator(Now());
    transaction->SetTransactionState(TransactionStateDeletedFromCreator);
    Host.SendTransactionToViewer(*transaction);
  }
}

// The four callbacks share one host object, which lives until the last of them is replaced or
// destroyed. Assigning them replaces callbacks set earlier. The host and the first callback refer
// to Handler without owning it.
void BindOrderRelay(TMessageHandler& Handler) {
  auto host = std::make_shared<THandlerRelayHost>(Handler);
  Handler.OnSendTransactions = [host, &Handler](TTCPClientItemEx& Client,
                                                const TSocketMessage& Message) {
    // The local variable keeps the checked orders alive during the import, which receives just a
    // raw pointer to them and must not keep it. The import's result goes back to the handler,
    // unlike in the other three callbacks, which return nothing.
    const auto checked = Handler.TakeCheckedOrders(Message);
    return ImortTransactionTransfer(*host, Message, Client, checked.get());
  };
  Handler.OnRequestMailMessageOverServer = [host](TTCPClientItemEx& Client,
                                                  const TSocketMessage& Message) {
    AnalyseRequestMailMessageFromServer(*host, Message, Client);
  };
  Handler.OnResponseMailMessageOverServer = [host](TTCPClientItemEx& Client,
                                                   const TSocketMessage& Message) {
    AnalyseResponseMailMessageToServer(*host, Message, Client);
  };
  Handler.OnSendDeletedTransactions = [host](TTCPClientItemEx& Client,
                                             const TSocketMessage& Message) {
    ImportDeletedTransactions(*host, Message, Client);
  };
}
