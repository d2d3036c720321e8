#pragma once
// The transactions table: one row per order a participant handed the service, with its
// attachments and its history. Stored in "Transactions.bin", sent whole to the viewers and
// merged there row by row.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateTimeCore.h"
#include "SameDefines.h"
#include "StreamClasses.h"
#include "TableIndexUtils.h"

enum TTransactionState : int32_t {
  TransactionStateNone = 0,
  TransactionStateOpen = 1,
  TransactionStateReady = 2,
  TransactionStateFree = 3,
  TransactionStateDeletedFromCreator = 4,
  TransactionStateExpired = 5,
};
extern const char* const TTransactionStateNames[6];

enum TEventType : int32_t {
  EventTypeRequestData = 0,
  EventTypeTransfer = 1,
  EventTypeTransfered = 2,
  EventTypeNotConnected = 3,
  EventTypeError = 4,
  EventTypeNewTransaction = 5,
  EventTypeReceiveAck = 6,
  EventTypeBlocked = 7,
  EventTypeUnBlocked = 8,
};
extern const char* const TEventTypeNames[9];

// "Offen", "Übertragen", ...; the empty text for None, "?" for values outside the list.
std::string DisplayTransactionState(TTransactionState state);
std::string DisplayEventType(TEventType eventType);

class TTransaction;
class TTransactions;

// One attachment of a transaction: its file name (no folder) and size.
class TAttachment : public TVisibleCollectionItem {
  STORED_CLASS(TAttachment)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& v) { SetField(FFileName, v); }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t v) { SetField(FSize, v); }

 private:
  int32_t FSize = 0;      // first: it fits in the word the row base ends in
  std::string FFileName;  // wide text on the record
};

class TAttachments : public TCollectionOf<TAttachment> {
  STORED_CLASS(TAttachments)
 public:
  explicit TAttachments(TTransaction* parent = nullptr);

  TTransaction* Parent() const { return parent_; }
  TAttachment* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TAttachment* value);
  // A copy that empties the list notifies the row (no row added says so).
  void Assign(const TPersistent* source);

  // File names in list order joined by "; ".
  std::string DisplayAttachments() const;
  int32_t SizeTotal() const;
  // An attachment keeps nothing its record does not hold.
  bool ReusesRowsOnLoad() const override { return true; }

 private:
  TTransaction* parent_;
};

// One history entry of a transaction.
class TTransactionEvent : public TVisibleCollectionItem {
  STORED_CLASS(TTransactionEvent)
 public:
  explicit TTransactionEvent(TStreamableCollection* collection = nullptr);

  TDateTime TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TDateTime v) { SetField(FTimeStamp, v); }
  TEventType EventType() const { return FEventType; }
  void SetEventType(TEventType v) { SetField(FEventType, v); }
  // Where the service fills it: an identity number, mostly followed by "/" and an address.
  const std::string& Partner() const { return FPartner; }
  void SetPartner(const std::string& v) { SetField(FPartner, v); }
  const std::string& Info() const { return FInfo; }
  void SetInfo(const std::string& v) { SetField(FInfo, v); }

 private:
  // First: it fits in the word the row base ends in, and an event then takes 96 bytes.
  TEventType FEventType = EventTypeRequestData;
  TDateTime FTimeStamp;
  // Partner and info repeat across the events of all orders: kept once for all rows.
  TSharedText FPartner;
  TSharedText FInfo;
};

class TTransactionEvents : public TCollectionOf<TTransactionEvent> {
  STORED_CLASS(TTransactionEvents)
 public:
  TTransactionEvents();

  TTransactionEvent* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TTransactionEvent* value);
  // A copy that empties the list notifies the row (no row added says so).
  void Assign(const TPersistent* source);
  // An event keeps nothing its record does not hold.
  bool ReusesRowsOnLoad() const override { return true; }
};

// One order: sender, recipients, attachments, identifiers, expiry, rights outcome, state.
class TTransaction : public TVisibleCollectionItem {
  STORED_CLASS(TTransaction)
 public:
  explicit TTransaction(TStreamableCollection* collection = nullptr);
  ~TTransaction() override;

  TTransactions* Parent() const { return Table(); }
  void Change() override;
  void Merge(const TIDCollectionItem* other) override;
  void LoadsInPlace() override { writtenAt_ = 0; }
  // A copy may empty the child lists without a notice: the bytes last written are dropped
  // whatever the copy changed.
  void Assign(const TPersistent* source);
  void AssignWithNewID(const TPersistent* source);
  void AssignAndIgnoreClass(const TPersistent* source, std::string_view ignoreClassName);

  std::string DisplayAttachments() const { return FAttachments.DisplayAttachments(); }

  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
  const std::string& FromIdentityID() const { return FFromIdentityID; }
  void SetFromIdentityID(const std::string& v) { SetField(FFromIdentityID, v); }
  const std::string& ToIdentityID() const { return FToIdentityID; }
  void SetToIdentityID(const std::string& v) { SetField(FToIdentityID, v); }
  const std::string& FromEmailAddress() const { return FFromEmailAddress; }
  void SetFromEmailAddress(const std::string& v) { SetField(FFromEmailAddress, v); }
  // As the order gave them: one text, possibly several addresses.
  const std::string& ToEmailAddress() const { return FToEmailAddress; }
  void SetToEmailAddress(const std::string& v) { SetField(FToEmailAddress, v); }
  const std::string& FromEmailName() const { return FFromEmailName; }
  void SetFromEmailName(const std::string& v) { SetField(FFromEmailName, v); }
  const std::string& ToEmailName() const { return FToEmailName; }
  void SetToEmailName(const std::string& v) { SetField(FToEmailName, v); }
  TAttachments& Attachments() const { return FAttachments; }
  std::string MailID() const { return FMailID.str(); }
  void SetMailID(std::string_view v) { SetField(FMailID, v); }
  bool HasMailID(std::string_view v) const { return FMailID == v; }
  std::string_view MailIDView(TStoredID::TDigits& buffer) const { return FMailID.View(buffer); }
  TDateTime ExpiryDate() const { return FExpiryDate; }
  void SetExpiryDate(TDateTime v) { SetField(FExpiryDate, v); }
  std::string MessageID() const { return FMessageID.str(); }
  void SetMessageID(std::string_view v) { SetField(FMessageID, v); }
  bool HasMessageID(std::string_view v) const { return FMessageID == v; }
  std::string_view MessageIDView(TStoredID::TDigits& buffer) const {
    return FMessageID.View(buffer);
  }
  TTransactionEvents& TransactionEvents() const { return FTransactionEvents; }
  // Always the current sum of the attachment sizes; a value read from a record is dropped.
  int32_t SizeTotal() const { return FAttachments.SizeTotal(); }
  void SetSizeTotal(int32_t) {}
  bool IsAllowedToSend() const { return FIsAllowedToSend; }
  void SetIsAllowedToSend(bool v) { SetField(FIsAllowedToSend, v); }
  const std::string& RechteFehlerSenden() const { return FRechteFehlerSenden; }
  void SetRechteFehlerSenden(const std::string& v) { SetField(FRechteFehlerSenden, v); }
  const std::string& RechteFehlerEmpfangen() const { return FRechteFehlerEmpfangen; }
  void SetRechteFehlerEmpfangen(const std::string& v) { SetField(FRechteFehlerEmpfangen, v); }
  TTransactionState TransactionState() const { return FTransactionState; }
  void SetTransactionState(TTransactionState v) { SetField(FTransactionState, v); }
  TDateTime DeletedFromCreator() const { return FDeletedFromCreator; }
  void SetDeletedFromCreator(TDateTime v) { SetField(FDeletedFromCreator, v); }
  bool Blocket() const { return FBlocket; }
  void SetBlocket(bool v) { SetField(FBlocket, v); }

 private:
  friend class TTransactions;
  friend class TTransactionsImage;
  static TPropInfo SizeTotalProperty();
  // Marks the row for filing at the table's next lookup: a load or copy changes the keys
  // several times, and a new row's random ID is replaced before anyone looks for it.
  void Refile();
  void FileNow();
  // The table the row belongs to, or nullptr: the row's list when that is a TTransactions.
  TTransactions* Table() const;

  // The small fields first, in the word the row base ends in: a row exists once per
  // recorded order.
  bool FIsAllowedToSend = true;
  bool FBlocket = false;
  bool filePending_ = false;
  TTransactionState FTransactionState = TransactionStateNone;
  TDateTime FCreated;
  // The texts that repeat from order to order (identities, addresses and names of a closed
  // network's participants, the rights' refusals) are kept once for all rows.
  TSharedText FFromIdentityID;
  TSharedText FToIdentityID;
  TSharedText FFromEmailAddress;
  TSharedText FToEmailAddress;
  TSharedText FFromEmailName;
  TSharedText FToEmailName;
  // The child lists live in the row (one allocation less each); declared before the events
  // so that the events go first on destruction.
  mutable TAttachments FAttachments;
  // Mail and message ID in 16 bytes each (a GUID packed, other texts in a block).
  TStoredID FMailID;
  TDateTime FExpiryDate = 0;
  TStoredID FMessageID;
  mutable TTransactionEvents FTransactionEvents;
  TSharedText FRechteFehlerSenden;
  TSharedText FRechteFehlerEmpfangen;
  TDateTime FDeletedFromCreator = 0;
  // Where the row stands in its table's pending list, which never holds more than twice
  // the rows (and at least 1024) entries.
  uint32_t pendingSlot_ = 0;
  // Where the last write of the table's image (TTransactionsImage) put the row's record,
  // plus one; 0: nowhere, or the row changed since.
  uint32_t writtenAt_ = 0;
  // Whether the row's list is a TTransactions (a row made for another list, or none, is
  // filed nowhere).
  bool inTable_;

  // The hashes the row is filed under; while the row is pending they may trail its keys.
  TIndexSlot byID_;
  TIndexSlot byMessageID_;
};

class TTransactions : public TCollectionOf<TTransaction> {
  STORED_CLASS(TTransactions)
 public:
  TTransactions();
  ~TTransactions() override;

  TTransaction* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TTransaction* value);

  // First row in table order, or nullptr. By ID exactly (an empty ID finds a row with an
  // empty ID), by message ID exactly, by mail ID exactly.
  TTransaction* TransactionOfID(std::string_view aID) const;
  TTransaction* TransactionOfMessageID(std::string_view aMessageID) const;
  TTransaction* TransactionOfMailID(std::string_view aMailID) const;

  // The base lookups, answered from the index: IndexOfID ignores case (-1 for an empty
  // ID), ItemOfID compares exactly.
  int IndexOfID(std::string_view id) const;
  TTransaction* ItemOfID(std::string_view id) const;
  void DeleteItem(std::string_view objectID);

  // One row record received on the wire: overwrites the row with the same ID (case
  // ignored) in place, child lists included, or appends it (HasAdded), then fires the
  // table's change. A record that is empty or does not load changes nothing, is reported
  // and gives false.
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);

  // The rule of a row-update message (msUpdateTransaction, msRepaintTransaction):
  // UpdateActionChange merges Data; Delete and Clear delete the row Parameter1 names;
  // UpdateActionEmpty is no row update and changes nothing (logged as a warning).
  bool ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                      bool& HasAdded);

  // A whole load overwrites the rows in place: a row keeps nothing its record does not
  // hold but its index places, which follow its new keys.
  bool ReusesRowsOnLoad() const override { return true; }

  // Exchanges the rows of the two tables with their index places; a whole table decoded
  // into a scratch table replaces this one's rows without a second load.
  void SwapRows(TTransactions& other);

  // Names what the rows' written places refer to (see TTransactionsImage): a number no
  // other table has had, renewed when the rows are exchanged with another table's.
  uint64_t Places() const { return places_; }
  // Makes the rows of a newer whole table this table's rows without a second copy of the
  // rows this one holds already. Order lists the newer table's rows in their order: a
  // position (0 and up) names this table's row that holds that row's record already, which
  // stays (the same object); Fresh(k) names row k of From, decoded anew, which moves here.
  // This table's rows that Order does not name move to From, which ends holding them alone
  // (to be freed, on any thread). False, with both tables as they were, when Order names a
  // row twice or one that does not exist. Costs a pass over Order and one per row moved; no
  // change fires.
  static constexpr int32_t Fresh(int32_t k) { return -1 - k; }
  bool TakeNewerRows(const std::vector<int32_t>& Order, TTransactions& From);

 private:
  friend class TTransaction;
  TTransaction* RowOfIDIgnoringCase(std::string_view id) const;
  void AddPending(TTransaction* row);
  // Brings the indexes up to date; every indexed lookup calls it first.
  void FilePending() const;
  mutable TTableIndex byID_;
  mutable TTableIndex byMessageID_;
  // Rows whose keys may have moved since they were last filed; a destroyed row leaves a
  // nullptr behind.
  mutable std::vector<TTransaction*> pending_;
  uint64_t places_;
};

extern TTransactions* GlobalTransactions;
