/*
 * Implements the transactions table: its rows with their attachment and event lists, the display
 * texts, and the lookups by ID and message ID. A row whose keys may have moved is not filed at
 * once but queued in the table's pending list, and the next indexed lookup files the queue before
 * it searches. Rows also carry the place of their last written record, which is cleared on a
 * change or copy and voided for a whole table by renewing its places number. Code that moves or
 * destroys rows must keep the list, both indexes and the pending slots in step.
 */
#include "TransactionsTblUtils.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "SocketMessagesUtils.h"

TTransactions* GlobalTransactions = nullptr;

// Indexed by the enum's value, so the order must follow TTransactionState: TransactionStateExpired
// is 5 and stands sixth.
const char* const TTransactionStateNames[6] = {"TransactionStateNone",
                                               "TransactionStateOpen",
                                               "TransactionStateReady",
                                               "TransactionStateFree",
                                               "TransactionStateDeletedFromCreator",
                                               "TransactionStateExpired"};

const char* const TEventTypeNames[9] = {
    "EventTypeRequestData",  "EventTypeTransfer", "EventTypeTransfered",
    "EventTypeNotConnected", "EventTypeError",    "EventTypeNewTransaction",
    "EventTypeReceiveAck",   "EventTypeBlocked",  "EventTypeUnBlocked"};

// A state without a case of its own here falls through to the "?" at the end, so a new enumerator
// needs its text added.
std::string DisplayTransactionState(TTransactionState state) {
  switch (state) {
    case TransactionStateNone:
      return "";
    case TransactionStateOpen:
      return "Offen";
    case TransactionStateReady:
      return "Übertragen";
    case TransactionStateFree:
      return "frei";
    case TransactionStateDeletedFromCreator:
      return "vom Verfasser gelöscht";
    case TransactionStateExpired:
      return "abgelaufen";
  }
  return "?";
}

std::string DisplayEventType(TEventType eventType) {
  switch (eventType) {
    case EventTypeRequestData:
      return "Anfrage";
    case EventTypeTransfer:
      return "Übertragung";
    case EventTypeTransfered:
      return "Übertragen";
    case EventTypeNotConnected:
      return "nicht verbunden";
    case EventTypeError:
      return "Fehler";
    case EventTypeNewTransaction:
      return "Auftrag";
    case EventTypeReceiveAck:
      return "Auftragseingang bestätigt";
    case EventTypeBlocked:
      return "blockiert";
    case EventTypeUnBlocked:
      return "Blockierung aufgehoben";
  }
  return "?";
}

namespace {

// Clear does not notify, so a copy from an empty list would leave the owner unaware.
template <class TList>
void AssignNotifyingEmptied(TList& list, const TPersistent* source) {
  // Taken before the copy, because afterwards an emptied list looks the same as one that was empty
  // all along.
  const bool hadRows = list.Count() > 0;
  // The qualified call is needed: the lists' own Assign calls this helper, so a plain list.Assign
  // would recurse without end.
  list.TStreamableCollection::Assign(source);
  // Going from three rows to none fires Change here; going from none to none stays silent.
  if (hadRows && list.Count() == 0) list.Change();
}

}  // namespace

// ---- TAttachment / TAttachments ----

STORED_TABLE(TAttachment, TVisibleCollectionItem, STORED(Unicode, FileName), STORED(Integer, Size))

STORED_TABLE(TAttachments, TVisibleCollection)

TAttachments::TAttachments(TTransaction* parent) : parent_(parent) {}

// Copies the value's content into the row already at index, which stays the same object; when
// Items gives no row, nothing happens.
void TAttachments::SetItem(int index, const TAttachment* value) {
  if (TAttachment* row = Items(index)) row->Assign(value);
}

void TAttachments::Assign(const TPersistent* source) { AssignNotifyingEmptied(*this, source); }

std::string TAttachments::DisplayAttachments() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    // The separator goes before each name but the first, so two files give "a.pdf; b.pdf" and an
    // empty list gives an empty text.
    if (i > 0) text += "; ";
    text += Items(i)->FileName();
  }
  return text;
}

int32_t TAttachments::SizeTotal() const {
  // The record field is 32 bits; the sum wraps like the 32-bit integer it always was.
  uint32_t sum = 0;
  // Added unsigned, since signed overflow would be undefined: 2147483647 and 1 add up to
  // 2147483648, which is returned as -2147483648.
  for (int i = 0; i < Count(); ++i) sum += static_cast<uint32_t>(Items(i)->Size());
  return static_cast<int32_t>(sum);
}

// ---- TTransactionEvent / TTransactionEvents ----

STORED_TABLE(TTransactionEvent, TVisibleCollectionItem, STORED(Float, TimeStamp),
             STORED_ENUM(Enumeration, EventType, TEventTypeNames), STORED(Ansi, Partner),
             STORED(Ansi, Info))

TTransactionEvent::TTransactionEvent(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FTimeStamp(MadeForLoad() ? TDateTime{} : Now()) {
  // Filling in the defaults is not an edit, so a new event starts out as unchanged.
  SetChanged(false);
}

STORED_TABLE(TTransactionEvents, TVisibleCollection)

TTransactionEvents::TTransactionEvents() = default;

void TTransactionEvents::SetItem(int index, const TTransactionEvent* value) {
  if (TTransactionEvent* row = Items(index)) row->Assign(value);
}

void TTransactionEvents::Assign(const TPersistent* source) {
  AssignNotifyingEmptied(*this, source);
}

// ---- TTransaction ----

// SizeTotal is written as the current sum; what a record holds there is read and dropped.
TPropInfo TTransaction::SizeTotalProperty() {
  TPropInfo p;
  p.Name = "SizeTotal";
  p.Kind = TPropKind::Integer;
  p.GetInt = [](const TPersistent& o) -> int32_t {
    // The cast is unchecked, so this property may stand only in the table of TTransaction.
    return static_cast<const TTransaction&>(o).SizeTotal();
  };
  p.SetInt = [](TPersistent&, int32_t) {};
  return p;
}

STORED_TABLE(TTransaction, TVisibleCollectionItem, STORED(Float, Created),
             STORED(Ansi, FromIdentityID), STORED(Ansi, ToIdentityID),
             STORED(Ansi, FromEmailAddress), STORED(Ansi, ToEmailAddress),
             STORED(Ansi, FromEmailName), STORED(Ansi, ToEmailName), STORED(List, Attachments),
             STORED(Ansi, MailID), STORED(Float, ExpiryDate), STORED(Ansi, MessageID),
             STORED(List, TransactionEvents), TTransaction::SizeTotalProperty(),
             STORED(Boolean, IsAllowedToSend), STORED(Ansi, RechteFehlerSenden),
             STORED(Ansi, RechteFehlerEmpfangen),
             STORED_ENUM(Enumeration, TransactionState, TTransactionStateNames),
             STORED(Float, DeletedFromCreator), STORED(Boolean, Blocket))

TTransaction::TTransaction(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection),
      FCreated(MadeForLoad() ? TDateTime{} : Now()),
      FAttachments(this),
      inTable_(dynamic_cast<TTransactions*>(collection) != nullptr) {
  // Ties both child lists to the row, so that a change in an attachment or event also counts as a
  // change of the row and its written bytes are not reused.
  Watch(FAttachments);
  Watch(FTransactionEvents);
  // Only queues the row; its keys are read at the next lookup, by when a load or copy has usually
  // replaced them.
  Refile();
  SetChanged(false);
}

TTransaction::~TTransaction() {
  if (TTransactions* table = Table()) {
    // The slot is blanked rather than erased, because erasing would shift the later entries and
    // falsify their rows' pendingSlot_.
    if (filePending_) table->pending_[pendingSlot_] = nullptr;
    table->byID_.Unfile(this, byID_);
    table->byMessageID_.Unfile(this, byMessageID_);
  }
}

TTransactions* TTransaction::Table() const {
  // The static_cast rests on inTable_, which the constructor set once by dynamic_cast; a row must
  // therefore not move between a TTransactions and another kind of list.
  return inTable_ ? static_cast<TTransactions*>(Collection()) : nullptr;
}

void TTransaction::Refile() {
  // filePending_ keeps a row to one entry in the queue, however many of its fields change before
  // the next lookup.
  if (TTransactions* table = Table(); table && !filePending_) table->AddPending(this);
}

// Expects a row that belongs to a table, as the rows in a pending list do; Table() is not checked
// for nullptr here.
void TTransaction::FileNow() {
  TTransactions* table = Table();
  table->byID_.FileID(this, byID_);
  // Backs the view that MessageIDView may return, so it has to live until the hash is taken.
  TStoredID::TDigits digits;
  table->byMessageID_.File(this, byMessageID_, TTableIndex::KeyHash(MessageIDView(digits)));
}

void TTransaction::Change() {
  // Also inside an update: whatever differs now, the bytes last written are not the row's.
  writtenAt_ = 0;
  // Queued before the base passes the notice on, so that a lookup made in answer to it already
  // files the new keys.
  Refile();
  TVisibleCollectionItem::Change();
}

void TTransaction::Assign(const TPersistent* source) {
  writtenAt_ = 0;
  TVisibleCollectionItem::Assign(source);
}

void TTransaction::AssignWithNewID(const TPersistent* source) {
  writtenAt_ = 0;
  TVisibleCollectionItem::AssignWithNewID(source);
}

void TTransaction::AssignAndIgnoreClass(const TPersistent* source,
                                        std::string_view ignoreClassName) {
  writtenAt_ = 0;
  TVisibleCollectionItem::AssignAndIgnoreClass(source, ignoreClassName);
}

void TTransaction::Merge(const TIDCollectionItem* other) {
  TVisibleCollectionItem::Merge(other);
  // Cleared and queued after the merge whatever it changed, so neither the old bytes nor the old
  // index places are relied on if no Change was fired.
  writtenAt_ = 0;
  Refile();
}

// ---- TTransactions ----

STORED_TABLE(TTransactions, TVisibleCollection)

namespace {
uint64_t NewPlaces() {
  // Counts from 1, so the 0 an image starts with matches no table. Atomic, so that tables made on
  // different threads still get different numbers.
  static std::atomic<uint64_t> last{0};
  return ++last;
}
}  // namespace

TTransactions::TTransactions() : places_(NewPlaces()) {}

TTransactions::~TTransactions() {
  // The rows leave the index as they go, so they must go while it still exists.
  Clear();
}

void TTransactions::SetItem(int index, const TTransaction* value) {
  if (TTransaction* row = Items(index)) row->Assign(value);
}

void TTransactions::SwapRows(TTransactions& other) {
  if (&other == this) return;
  ExchangeRows(other);
  std::swap(byID_, other.byID_);
  std::swap(byMessageID_, other.byMessageID_);
  // The queues must go along with the rows: each pendingSlot_ is a position in the queue its row
  // was put in.
  pending_.swap(other.pending_);
  // A row's last written place belongs to its old table's last write: the images of both
  // tables write every row anew next time.
  places_ = NewPlaces();
  other.places_ = NewPlaces();
}

// Works in two passes: Order is checked completely, then rows are moved. With A and B here, X in
// from and Order {1, -1}, this table ends as B, X and from ends holding A.
bool TTransactions::TakeNewerRows(const std::vector<int32_t>& Order, TTransactions& from) {
  if (&from == this) return false;
  using TSlot = std::unique_ptr<TStreamableCollectionItem>;
  // Checked first: nothing moves unless every row named exists once.
  std::vector<bool> named(items_.size() + from.items_.size(), false);
  for (const int32_t entry : Order) {
    const size_t k =
        entry >= 0 ? static_cast<size_t>(entry) : static_cast<size_t>(-1 - int64_t{entry});
    if (k >= (entry >= 0 ? items_.size() : from.items_.size())) return false;
    // One list of flags serves both tables, this one's rows first: with two rows here, entry -1
    // gives k = 0 and flag 2.
    const size_t at = entry >= 0 ? k : items_.size() + k;
    if (named[at]) return false;
    named[at] = true;
  }
  // A row leaves the index of the table it was filed in; it is filed again where it lands.
  const auto unfile = [](TTransactions& table, TTransaction* row) {
    if (row->filePending_) table.pending_[row->pendingSlot_] = nullptr;
    // Must be reset, or a later Refile would take the row for queued and its new table would never
    // file it.
    row->filePending_ = false;
    table.byID_.Unfile(row, row->byID_);
    table.byMessageID_.Unfile(row, row->byMessageID_);
  };
  // Done while the rows are still in from, whose indexes and queue hold them; after the exchange
  // these would point to rows of another table.
  for (const TSlot& row : from.items_) unfile(from, static_cast<TTransaction*>(row.get()));
  // The rows of from come over by the lists' own exchange, which makes them this table's.
  std::vector<TSlot> held;
  // Emptying items_ first makes the exchange one-way: from's rows come over and nothing goes back
  // yet.
  held.swap(items_);
  ExchangeRows(from);
  std::vector<TSlot> incoming;
  incoming.swap(items_);
  std::vector<TSlot> next;
  next.reserve(Order.size());
  // Moving a row out leaves a null slot behind, which is how the loops below tell the rows left
  // over. A row named twice would be null the second time, hence the check above.
  for (const int32_t entry : Order)
    next.push_back(std::move(entry >= 0 ? held[static_cast<size_t>(entry)]
                                        : incoming[static_cast<size_t>(-1 - int64_t{entry})]));
  // What is left over leaves this table the same way, to from.
  std::vector<TSlot> left;
  for (TSlot& row : held) {
    if (!row) continue;
    // Rows held here are still filed in this table, unlike the incoming ones, which were unfiled
    // at the start.
    unfile(*this, static_cast<TTransaction*>(row.get()));
    left.push_back(std::move(row));
  }
  // Rows of from that Order did not name go back to it.
  for (TSlot& row : incoming)
    if (row) left.push_back(std::move(row));
  items_.swap(left);
  ExchangeRows(from);
  for (const TSlot& row : from.items_) from.AddPending(static_cast<TTransaction*>(row.get()));
  // Comes before the filing loop, which needs items_[i] to match Order[i] and Count() to be the
  // new size.
  items_.swap(next);
  // Only the rows that came over are visited: the others stay filed where they were.
  for (size_t i = 0; i < Order.size(); ++i)
    if (Order[i] < 0) AddPending(static_cast<TTransaction*>(items_[i].get()));
  // As after SwapRows: the rows' written places no longer match either table's last write.
  places_ = NewPlaces();
  from.places_ = NewPlaces();
  return true;
}

void TTransactions::AddPending(TTransaction* row) {
  // Rows that were added and destroyed without a lookup in between leave holes; file
  // before the holes outnumber the rows.
  if (pending_.size() >= 1024 && pending_.size() >= 2 * static_cast<size_t>(Count())) {
    FilePending();
  }
  row->filePending_ = true;
  row->pendingSlot_ = static_cast<uint32_t>(pending_.size());
  pending_.push_back(row);
}

// Const because the lookups are, yet it changes the mutable indexes and queue: a lookup on a const
// table can still write to it.
void TTransactions::FilePending() const {
  if (pending_.empty()) return;
  // A load files every row at once: grow the indexes once rather than by doubling.
  byID_.Reserve(static_cast<size_t>(Count()));
  byMessageID_.Reserve(static_cast<size_t>(Count()));
  for (TTransaction* row : pending_) {
    if (!row) continue;
    row->filePending_ = false;
    row->FileNow();
  }
  pending_.clear();
}

TTransaction* TTransactions::RowOfIDIgnoringCase(std::string_view id) const {
  // An empty ID matches no row here, so IndexOfID gives -1 and DeleteItem deletes nothing, whereas
  // TransactionOfID searches for a row with an empty ID.
  if (id.empty()) return nullptr;
  FilePending();
  return static_cast<TTransaction*>(byID_.FindIDIgnoringCase(*this, id));
}

TTransaction* TTransactions::TransactionOfID(std::string_view aID) const {
  // Answered by a pass over the rows instead of the index, so the cost grows with the table.
  if (aID.empty()) {
    for (int i = 0; i < Count(); ++i) {
      if (Items(i)->HasID({})) return Items(i);
    }
    return nullptr;
  }
  FilePending();
  return static_cast<TTransaction*>(byID_.FindID(*this, aID));
}

TTransaction* TTransactions::ItemOfID(std::string_view id) const { return TransactionOfID(id); }

int TTransactions::IndexOfID(std::string_view id) const {
  TTransaction* row = RowOfIDIgnoringCase(id);
  return row ? IndexOf(row) : -1;
}

void TTransactions::DeleteItem(std::string_view objectID) {
  if (TTransaction* row = RowOfIDIgnoringCase(objectID)) Delete(IndexOf(row));
}

TTransaction* TTransactions::TransactionOfMessageID(std::string_view aMessageID) const {
  if (aMessageID.empty()) {
    for (int i = 0; i < Count(); ++i) {
      if (Items(i)->HasMessageID({})) return Items(i);
    }
    return nullptr;
  }
  FilePending();
  // The hash only narrows the search; the comparison of the text itself decides, since different
  // message IDs may share a hash.
  return static_cast<TTransaction*>(byMessageID_.Find(
      *this, TTableIndex::KeyHash(aMessageID), [aMessageID](const TStreamableCollectionItem& row) {
        return static_cast<const TTransaction&>(row).HasMessageID(aMessageID);
      }));
}

// Mail IDs are not indexed, so each call walks the rows until one matches; an empty mail ID finds
// the first row without one.
TTransaction* TTransactions::TransactionOfMailID(std::string_view aMailID) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->HasMailID(aMailID)) return Items(i);
  }
  return nullptr;
}

bool TTransactions::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRowRecord<TTransaction>(
      *this, Bytes, HasAdded, "TTransactions.MergeBytes",
      [this](std::string_view id) { return RowOfIDIgnoringCase(id); });
}

bool TTransactions::ApplyRowUpdate(TUpdateAction action, std::string_view data,
                                   std::string_view rowID, bool& HasAdded) {
  return ApplyRowMessage(*this, "TTransactions", action, data, rowID, HasAdded);
}
