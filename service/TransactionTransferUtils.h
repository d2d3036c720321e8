/*
 * Holds an order as plain fields with a getter and a setter each, plus a nested list of
 * attachments that the order owns from construction to destruction. A sender fills a record
 * through the setters and adds files through the attachment list; a receiver finds a row in the
 * order list by one of three keys and reads it back. Setters go through SetField instead of
 * assigning the member, and they neither validate nor convert what they are given.
 */
#pragma once
// The order records a participant hands the service with msSendTransactions: one
// TTransactionTransfer per order, several in one TTransactionTransfers list. Participants
// are other installations, so the field order, widths and encodings are a wire format.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "StreamClasses.h"

namespace TransactionTransferUtils {

// One attachment of an order; the same record as the transactions table's attachment.
class TAttachment : public TVisibleCollectionItem {
  STORED_CLASS(TAttachment)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;

  // The reference is to the member itself, as with the string getters of the order below: a later
  // set changes what it shows, and it dies with the record. Copy the string to keep the old value.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& v) { SetField(FFileName, v); }
  int32_t Size() const { return FSize; }
  // The caller supplies the number; nothing here derives it from a file or compares it with one.
  // The largest value that fits is 2147483647.
  void SetSize(int32_t v) { SetField(FSize, v); }

 private:
  std::string FFileName;  // wide text on the record
  int32_t FSize = 0;
};

// SetItem overwrites an existing row in place, so pointers obtained from GetItem still refer to
// the same row object afterwards.
class TAttachments : public TCollectionOf<TAttachment> {
  STORED_CLASS(TAttachments)
 public:
  TAttachment* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TAttachment* value);
};

}  // namespace TransactionTransferUtils

class TTransactionTransfer : public TVisibleCollectionItem {
  STORED_CLASS(TTransactionTransfer)
 public:
  // Without a collection the record stands alone. Either way it starts with an attachment list,
  // zero numbers and dates, and empty strings.
  explicit TTransactionTransfer(TStreamableCollection* collection = nullptr);
  ~TTransactionTransfer() override;

  TDateTime MailServerCreated() const { return FMailServerCreated; }
  void SetMailServerCreated(TDateTime v) { SetField(FMailServerCreated, v); }
  const std::string& MailServerName() const { return FMailServerName; }
  void SetMailServerName(const std::string& v) { SetField(FMailServerName, v); }
  const std::string& MailServerIP() const { return FMailServerIP; }
  void SetMailServerIP(const std::string& v) { SetField(FMailServerIP, v); }
  int32_t MailServerPort() const { return FMailServerPort; }
  void SetMailServerPort(int32_t v) { SetField(FMailServerPort, v); }
  // Upper-case hexadecimal MD5 of the service password.
  const std::string& MailServerPassword() const { return FMailServerPassword; }
  // Stores the text as it comes: the caller must have hashed the password and put the digits in
  // upper case already.
  void SetMailServerPassword(const std::string& v) { SetField(FMailServerPassword, v); }
  const std::string& MailServerKey() const { return FMailServerKey; }
  void SetMailServerKey(const std::string& v) { SetField(FMailServerKey, v); }
  const std::string& MailServerID() const { return FMailServerID; }
  void SetMailServerID(const std::string& v) { SetField(FMailServerID, v); }
  const std::string& MailServerMacAddress() const { return FMailServerMacAddress; }
  void SetMailServerMacAddress(const std::string& v) { SetField(FMailServerMacAddress, v); }
  // Not the key the lookups use: TransactionOfMessageID compares MailMessageMessageID and
  // TransactionTransferOfMailID compares MailMessageMailID. The three similar names are separate
  // stored fields.
  const std::string& MailMessageID() const { return FMailMessageID; }
  void SetMailMessageID(const std::string& v) { SetField(FMailMessageID, v); }
  TDateTime MailMessageCreated() const { return FMailMessageCreated; }
  void SetMailMessageCreated(TDateTime v) { SetField(FMailMessageCreated, v); }
  const std::string& MailMessageFromIdentityID() const { return FMailMessageFromIdentityID; }
  void SetMailMessageFromIdentityID(const std::string& v) {
    SetField(FMailMessageFromIdentityID, v);
  }
  const std::string& MailMessageToIdentityID() const { return FMailMessageToIdentityID; }
  void SetMailMessageToIdentityID(const std::string& v) { SetField(FMailMessageToIdentityID, v); }
  const std::string& MailMessageFromEmailAddress() const { return FMailMessageFromEmailAddress; }
  void SetMailMessageFromEmailAddress(const std::string& v) {
    SetField(FMailMessageFromEmailAddress, v);
  }
  // The raw recipient text: possibly several addresses.
  const std::string& MailMessageToEmailAddress() const { return FMailMessageToEmailAddress; }
  // No splitting or trimming happens here, so a reader that needs single addresses has to take the
  // text apart itself.
  void SetMailMessageToEmailAddress(const std::string& v) {
    SetField(FMailMessageToEmailAddress, v);
  }
  const std::string& MailMessageFromEmailName() const { return FMailMessageFromEmailName; }
  void SetMailMessageFromEmailName(const std::string& v) { SetField(FMailMessageFromEmailName, v); }
  const std::string& MailMessageToEmailName() const { return FMailMessageToEmailName; }
  void SetMailMessageToEmailName(const std::string& v) { SetField(FMailMessageToEmailName, v); }
  // Const covers only the pointer, not the list behind it: even through a const order the caller
  // can change the attachments. There is no setter; the list is edited in place.
  TransactionTransferUtils::TAttachments& MailMessageAttachments() const {
    return *FMailMessageAttachments;
  }
  const std::string& MailMessageMailID() const { return FMailMessageMailID; }
  void SetMailMessageMailID(const std::string& v) { SetField(FMailMessageMailID, v); }
  // The key by which an order is recognised again, acknowledged and requested.
  const std::string& MailMessageMessageID() const { return FMailMessageMessageID; }
  // Uniqueness is not enforced. If two rows of a list carry the same key, TransactionOfMessageID
  // finds only the earlier one.
  void SetMailMessageMessageID(const std::string& v) { SetField(FMailMessageMessageID, v); }
  // Stays 0 until set, and this class compares it with no clock, so acting on expiry is up to the
  // reader.
  TDateTime MailMessageExpiryDate() const { return FMailMessageExpiryDate; }
  void SetMailMessageExpiryDate(TDateTime v) { SetField(FMailMessageExpiryDate, v); }

 private:
  TDateTime FMailServerCreated = 0;
  std::string FMailServerName;
  std::string FMailServerIP;
  int32_t FMailServerPort = 0;
  std::string FMailServerPassword;
  std::string FMailServerKey;
  std::string FMailServerID;
  std::string FMailServerMacAddress;
  std::string FMailMessageID;
  TDateTime FMailMessageCreated = 0;
  std::string FMailMessageFromIdentityID;
  std::string FMailMessageToIdentityID;
  std::string FMailMessageFromEmailAddress;
  std::string FMailMessageToEmailAddress;
  std::string FMailMessageFromEmailName;
  std::string FMailMessageToEmailName;
  // Created in the constructor and dereferenced without a check by MailMessageAttachments(), so it
  // must never become null. As a unique_ptr it also rules out the implicit copy constructor;
  // contents are carried over with Assign, as SetItem does.
  std::unique_ptr<TransactionTransferUtils::TAttachments> FMailMessageAttachments;
  std::string FMailMessageMailID;
  std::string FMailMessageMessageID;
  TDateTime FMailMessageExpiryDate = 0;
};

class TTransactionTransfers : public TCollectionOf<TTransactionTransfer> {
  STORED_CLASS(TTransactionTransfers)
 public:
  // Returns the row itself, not a copy, so changes made through the pointer are changes to the
  // list's row.
  TTransactionTransfer* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TTransactionTransfer* value);

  // First row in list order whose field equals the text exactly, or nullptr.
  TTransactionTransfer* TransactionOfMessageID(std::string_view aMessageID) const;
  // Matches the ID() of the row, which is not among the fields listed in the order's stored table.
  TTransactionTransfer* TransactionTransferOfID(std::string_view aID) const;
  TTransactionTransfer* TransactionTransferOfMailID(std::string_view aMailID) const;
};
