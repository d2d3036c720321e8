#pragma once
// The import of participants' orders (msSendTransactions): checks the sender, its server
// key and the service password, records every new order as a transaction with its first
// events, acknowledges it, makes sure sender and recipients exist as contacts and decides
// whether the sender may send to its recipients.

#include <memory>
#include <string>
#include <string_view>

#include "SocketMessagesUtils.h"
#include "TCPClientItemExUtils.h"

class TEMailAddressList;
class TKontakt;
class TTransaction;
class TTransactionTransfer;
class TTransactionTransfers;

// What the import and the relay need of the message handler; tests give a fake.
class TRelayHost {
 public:
  virtual ~TRelayHost() = default;
  // The most recent logged-in participant connection of exactly this identity, or nullptr.
  virtual TTCPClientItemEx* ClientOfIdentityID(std::string_view IdentityID) = 0;
  virtual void SendToClient(TTCPClientItemEx& Client, std::unique_ptr<TSocketMessage> Message) = 0;
  // A reply of the server to Request (TMessageHandler::CreateServerSocketMessage with
  // MessageTypeCommand, Command and Parameter1), sent to Client.
  virtual void SendServerReply(TTCPClientItemEx& Client, const TSocketMessage& Request,
                               TMessageCommand Command, const std::string& Parameter1);
  // msUpdateTransaction and msRepaintTransaction to every logged-in viewer.
  virtual void SendTransactionToViewer(TTransaction& Transaction) = 0;
  virtual void SendTransactionRepaintToViewer(TTransaction& Transaction) = 0;
};

// Records the orders in Data (or in Checked, the list read from it already); the number
// recorded (at least one: the caller pushes the transactions table to the viewers).
int ImortTransactionTransfer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                             TTCPClientItemEx& Client,
                             const TTransactionTransfers* Checked = nullptr);

// What a participant's order message would meet in the import before any order is looked at:
// its order list must load, its server key and service password must be right.
// Orders, when given, receives the list as read.
enum class TOrderMessageCheck { Ok, Unreadable, BadKey, BadPassword };
TOrderMessageCheck CheckOrderMessage(const TSocketMessage& SocketMessage,
                                     std::shared_ptr<TTransactionTransfers>* Orders = nullptr);
// The list of deleted orders loads.
bool DeletedOrdersReadable(const TSocketMessage& SocketMessage);

// The send and receive rights of one recorded order. Sender may be nullptr (no contact could
// be made); the recipients carry their contact IDs in GUID. Sets IsAllowedToSend, Blocket,
// RechteFehlerSenden and, for a recipient that may not receive, RechteFehlerEmpfangen;
// returns the text of a refusing per-recipient right ("" otherwise).
std::string DecideSendRight(TTransaction& Transaction, const TKontakt* Sender,
                            const TEMailAddressList& Recipients, bool KeineEinschraenkungen);

// An address a contact may be made from: not empty, with "@", without control characters,
// "/", "\" or "..".
bool IsSafeContactAddress(std::string_view Address);

// The order names the connection as its sender: its identity, and its address as addresses
// are compared (without regard to case).
bool IsOwnOrder(const TTransactionTransfer& Order, const TTCPClientItemEx& Client);
// The recorded order was filed by the connection's identity and address.
bool IsCreatorOf(const TTransaction& Transaction, const TTCPClientItemEx& Client);

// The blocked contact among the two sender addresses (the message's and the handshake's),
// or nullptr.
TKontakt* BlockedSenderOf(std::string_view MessageAddress, std::string_view HandshakeAddress);
