#pragma once
// The relay of a recipient's request for an order's message to the order's creator, of the
// creator's response back to the requester, and the creators' withdrawals of orders. The
// service never stores a message's content; each step becomes a transaction event.

#include "OrderImportUtils.h"
#include "TransactionsTblUtils.h"

class TMessageHandler;

// msRequestMailMessageOverServer: forwarded to the creator stored with the transaction,
// only for one of its recipients.
void AnalyseRequestMailMessageFromServer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                                         TTCPClientItemEx& Client);
// msResponseMailMessageOverServer: forwarded only from the order's creator to a requester
// whose request was relayed to it.
void AnalyseResponseMailMessageToServer(TRelayHost& Host, const TSocketMessage& SocketMessage,
                                        TTCPClientItemEx& Client);
// msSendDeletedTransactions: marks the sender's own orders as withdrawn.
void ImportDeletedTransactions(TRelayHost& Host, const TSocketMessage& SocketMessage,
                               TTCPClientItemEx& Client);

// The requester is a recipient: its identity is the ToIdentityID, or its handshake address
// is among the recipient addresses.
bool IsRecipientOf(const TTransaction& Transaction, const TTCPClientItemEx& Client);
// Withdrawn by its creator, whatever state a later edit or the expiry gave it.
bool IsWithdrawn(const TTransaction& Transaction);
// The expiry run: every transaction whose ExpiryDate lies before Now and that is neither
// expired nor withdrawn becomes expired. Returns how many changed.
int ExpireTransactions(TTransactions& Transactions, TDateTime Now);

// Binds the four participant commands of the handler to the functions above.
void BindOrderRelay(TMessageHandler& Handler);
