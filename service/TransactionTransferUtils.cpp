/*
 * Ties the order record, its attachments and their lists to their stored layouts, one table per
 * class, and implements the methods that are more than accessors. Replacing a row hands the new
 * value to Assign on the row already there. The three lookups share one linear scan and differ
 * only in the field they read, so a change to the matching in FirstWith reaches all of them.
 */
#include "TransactionTransferUtils.h"

namespace TransactionTransferUtils {

STORED_TABLE(TAttachment, TVisibleCollectionItem, STORED(Unicode, FileName), STORED(Integer, Size))

STORED_TABLE(TAttachments, TVisibleCollection)

void TAttachments::SetItem(int index, const TAttachment* value) {
  // A null from Items makes this a no-op: the call never adds a row.
  if (TAttachment* row = Items(index)) row->Assign(value);
}

}  // namespace TransactionTransferUtils

// The entries follow the order of the private members in the header, with the attachments between
// MailMessageToEmailName and MailMessageMailID. Moving or inserting one shifts what a participant
// reads after it.
STORED_TABLE(TTransactionTransfer, TVisibleCollectionItem, STORED(Float, MailServerCreated),
             STORED(Ansi, MailServerName), STORED(Ansi, MailServerIP),
             STORED(Integer, MailServerPort), STORED(Ansi, MailServerPassword),
             STORED(Ansi, MailServerKey), STORED(Ansi, MailServerID),
             STORED(Ansi, MailServerMacAddress), STORED(Ansi, MailMessageID),
             STORED(Float, MailMessageCreated), STORED(Ansi, MailMessageFromIdentityID),
             STORED(Ansi, MailMessageToIdentityID), STORED(Ansi, MailMessageFromEmailAddress),
             STORED(Ansi, MailMessageToEmailAddress), STORED(Ansi, MailMessageFromEmailName),
             STORED(Ansi, MailMessageToEmailName), STORED(List, MailMessageAttachments),
             STORED(Ansi, MailMessageMailID), STORED(Ansi, MailMessageMessageID),
             STORED(Float, MailMessageExpiryDate))

TTransactionTransfer::TTransactionTransfer(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection),
      FMailMessageAttachments(std::make_unique<TransactionTransferUtils::TAttachments>()) {
  // Runs in the body because the list must exist before it can be passed by reference.
  Watch(*FMailMessageAttachments);
}

TTransactionTransfer::~TTransactionTransfer() = default;

STORED_TABLE(TTransactionTransfers, TVisibleCollection)

void TTransactionTransfers::SetItem(int index, const TTransactionTransfer* value) {
  if (TTransactionTransfer* row = Items(index)) row->Assign(value);
}

namespace {
// The comparison is by length and bytes, so case counts. With keys "A", "B", "A", a search for "A"
// returns row 0 and never reaches row 2.
template <class TGet>
TTransactionTransfer* FirstWith(const TTransactionTransfers& list, std::string_view text,
                                TGet get) {
  for (int i = 0; i < list.Count(); ++i) {
    TTransactionTransfer* row = list.Items(i);
    if (get(*row) == text) return row;
  }
  return nullptr;
}
}  // namespace

TTransactionTransfer* TTransactionTransfers::TransactionOfMessageID(
    std::string_view aMessageID) const {
  // The spelled-out reference return type spares a string copy per row; a plain lambda would
  // return by value.
  return FirstWith(*this, aMessageID, [](const TTransactionTransfer& r) -> const std::string& {
    return r.MailMessageMessageID();
  });
}

TTransactionTransfer* TTransactionTransfers::TransactionTransferOfID(std::string_view aID) const {
  return FirstWith(*this, aID, [](const TTransactionTransfer& r) { return r.ID(); });
}

TTransactionTransfer* TTransactionTransfers::TransactionTransferOfMailID(
    std::string_view aMailID) const {
  return FirstWith(*this, aMailID, [](const TTransactionTransfer& r) -> const std::string& {
    return r.MailMessageMailID();
  });
}
