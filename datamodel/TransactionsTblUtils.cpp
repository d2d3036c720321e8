#include "TransactionsTblUtils.h"

#include <algorithm>
#include <climits>

#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "SocketMessagesUtils.h"

TTransactions* GlobalTransactions = nullptr;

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
  const bool hadRows = list.Count() > 0;
  list.TStreamableCollection::Assign(source);
  if (hadRows && list.Count() == 0) list.Change();
}

}  // namespace

// ---- TAttachment / TAttachments ----

STORED_TABLE(TAttachment, TVisibleCollectionItem, STORED(Unicode, FileName), STORED(Integer, Size))

STORED_TABLE(TAttachments, TVisibleCollection)

TAttachments::TAttachments(TTransaction* parent) : parent_(parent) {}

void TAttachments::SetItem(int index, const TAttachment* value) {
  if (TAttachment* row = Items(index)) row->Assign(value);
}

void TAttachments::Assign(const TPersistent* source) { AssignNotifyingEmptied(*this, source); }

std::string TAttachments::DisplayAttachments() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += "; ";
    text += Items(i)->FileName();
  }
  return text;
}

int32_t TAttachments::SizeTotal() const {
  // The record field is 32 bits; the sum wraps like the 32-bit integer it always was.
  uint32_t sum = 0;
  for (int i = 0; i < Count(); ++i) sum += static_cast<uint32_t>(Items(i)->Size());
  return static_cast<int32_t>(sum);
}

// ---- TTransactionEvent / TTransactionEvents ----

STORED_TABLE(TTransactionEvent, TVisibleCollectionItem, STORED(Float, TimeStamp),
             STORED_ENUM(Enumeration, EventType, TEventTypeNames), STORED(Ansi, Partner),
             STORED(Ansi, Info))

TTransactionEvent::TTransactionEvent(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FTimeStamp(MadeForLoad() ? TDateTime{} : Now()) {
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
  Watch(FAttachments);
  Watch(FTransactionEvents);
  Refile();
  SetChanged(false);
}

TTransaction::~TTransaction() {
  if (TTransactions* table = Table()) {
    if (filePending_) table->pending_[pendingSlot_] = nullptr;
    table->byID_.Unfile(this, byID_);
    table->byMessageID_.Unfile(this, byMessageID_);
  }
}

TTransactions* TTransaction::Table() const {
  return inTable_ ? static_cast<TTransactions*>(Collection()) : nullptr;
}

void TTransaction::Refile() {
  if (TTransactions* table = Table(); table && !filePending_) table->AddPending(this);
}

void TTransaction::FileNow() {
  TTransactions* table = Table();
  table->byID_.FileID(this, byID_);
  TStoredID::TDigits digits;
  table->byMessageID_.File(this, byMessageID_, TTableIndex::KeyHash(MessageIDView(digits)));
}

void TTransaction::Change() {
  // Also inside an update: whatever differs now, the bytes last written are not the row's.
  writtenAt_ = 0;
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
  writtenAt_ = 0;
  Refile();
}

// ---- TTransactions ----

STORED_TABLE(TTransactions, TVisibleCollection)

TTransactions::TTransactions() = default;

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
  pending_.swap(other.pending_);
  // A row's last written place belongs to its old table's last write. With no bytes to
  // reuse, the next reusing write reads no row's place and gives every row a new one, so
  // the rows need not be visited here (a push's rows are many, and cold).
  reusableBytes_ = 0;
  other.reusableBytes_ = 0;
  RestartAhead();
  other.RestartAhead();
}

namespace {
// The end of the record that starts at place `at`, from its end word, when it lies whole in
// `bytes`, whose first byte stands at place `origin`; 0 otherwise.
size_t RecordEnd(std::string_view bytes, size_t origin, size_t at) {
  if (at < origin || at - origin > bytes.size() || bytes.size() - (at - origin) < 8) return 0;
  const size_t index = at - origin;
  uint32_t end = 0;
  for (int i = 3; i >= 0; --i) end = (end << 8) | static_cast<unsigned char>(bytes[index + i]);
  return end >= at + 8 && end <= origin + bytes.size() ? end : 0;
}
// A row's place in the last reusing write as the row keeps it: 0 for none (or one beyond
// what four bytes hold).
uint32_t WrittenPlace(size_t at) {
  return at < UINT32_MAX ? static_cast<uint32_t>(at + 1) : uint32_t{0};
}
}  // namespace

bool TTransactions::SaveToStreamReusing(TMemoryStream& stream, std::string_view Previous,
                                        TReuse* Reuse) {
  TReuse counts;
  // The rows' places are positions in a stream that holds nothing else.
  if (stream.Size() != 0 || ApplicationErrorIsSet()) {
    reusableBytes_ = 0;
    const bool saved = SaveToStream(stream, {});
    if (Reuse) *Reuse = counts;
    return saved;
  }
  const bool usable = !Previous.empty() && Previous.size() == reusableBytes_;
  // The rows written ahead stand behind the last write's, in places of their own.
  const std::string_view ahead = usable && ahead_.Origin() == Previous.size()
                                     ? std::string_view(ahead_.Bytes())
                                     : std::string_view();
  reusableBytes_ = 0;
  try {
    WriteIntegerToStream(stream, Count());
    const int rows = Count();
    int i = 0;
    while (i < rows) {
      // The longest run of unchanged rows that lay one after another last time (in the last
      // write's bytes or in those written ahead): one copy.
      const size_t from = usable ? Items(i)->writtenAt_ : 0;
      size_t to = from == 0 ? 0 : from - 1;
      const bool fromAhead = to >= Previous.size();
      const std::string_view part = fromAhead ? ahead : Previous;
      const size_t origin = fromAhead ? Previous.size() : 0;
      int next = i;
      while (from != 0 && next < rows && Items(next)->writtenAt_ == to + 1) {
        const size_t end = RecordEnd(part, origin, to);
        if (end == 0) break;
        to = end;
        ++next;
      }
      if (next > i) {
        const size_t at = stream.Position();
        stream.Write(part.data() + (from - 1 - origin), to - (from - 1));
        bool moved = true;
        for (int k = i; k < next && moved; ++k) {
          TTransaction* row = Items(k);
          const size_t was = row->writtenAt_ - 1;
          const size_t now = at + (was - (from - 1));
          if (now != was) moved = RelocateRecord(*row, stream, now, was);
          row->writtenAt_ = WrittenPlace(now);
        }
        if (moved) {
          counts.RowsCopied += static_cast<size_t>(next - i);
          if (fromAhead) counts.RowsAhead += static_cast<size_t>(next - i);
          i = next;
          continue;
        }
        // Bytes that do not fit the rows as they are: write these rows anew.
        stream.SetSize(at);
        for (int k = i; k < next; ++k) Items(k)->writtenAt_ = 0;
      }
      TTransaction* row = Items(i);
      const size_t at = stream.Position();
      if (!row->SaveToStream(stream, {}, {})) return false;
      row->writtenAt_ = WrittenPlace(at);
      ++counts.RowsWritten;
      ++i;
    }
  } catch (...) {
    SendProtocol(ptException, "TTransactions.SaveToStreamReusing... " + CurrentExceptionText());
    RestartAhead();
    return false;
  }
  reusableBytes_ = stream.Size();
  RestartAhead();
  if (Reuse) *Reuse = counts;
  return true;
}

TTransactions::TInPlace TTransactions::SaveInPlace(std::string& Record, size_t TableAt,
                                                   size_t& TableBytes, std::string& Scratch,
                                                   TReuse* Reuse) {
  if (ApplicationErrorIsSet() || TableBytes < 4 || TableBytes != reusableBytes_ ||
      TableAt > Record.size() || Record.size() - TableAt < TableBytes)
    return TInPlace::NotApplicable;
  const std::string_view previous = std::string_view(Record).substr(TableAt, TableBytes);
  const std::string_view ahead =
      ahead_.Origin() == TableBytes ? std::string_view(ahead_.Bytes()) : std::string_view();
  const int rows = Count();
  // The rows that still lie where the last write put them, from the first on, behind the
  // count word, and then those that lie where they were written ahead behind them.
  size_t end = 4;
  int kept = 0;
  int keptBefore = 0;
  while (kept < rows && Items(kept)->writtenAt_ == end + 1) {
    const size_t next =
        end < TableBytes ? RecordEnd(previous, 0, end) : RecordEnd(ahead, TableBytes, end);
    if (next == 0) break;
    if (next <= TableBytes) ++keptBefore;
    end = next;
    ++kept;
  }
  // A row behind them that a reusing write would copy from the last write: the copy is
  // cheaper there. One written ahead behind a row that changed since is written anew.
  for (int i = kept; i < rows; ++i) {
    const uint32_t place = Items(i)->writtenAt_;
    if (place != 0 && place - 1 < TableBytes) return TInPlace::NotApplicable;
  }
  TReuse counts;
  counts.RowsCopied = static_cast<size_t>(kept);
  counts.RowsAhead = static_cast<size_t>(kept - keptBefore);
  reusableBytes_ = 0;
  TMemoryStream stream(std::move(Scratch));
  stream.ClearAt(end);
  bool written = true;
  try {
    for (int i = kept; i < rows && written; ++i) {
      TTransaction* row = Items(i);
      const size_t at = end + stream.Position();
      written = row->SaveToStream(stream, {}, {});
      row->writtenAt_ = WrittenPlace(at);
      ++counts.RowsWritten;
    }
  } catch (...) {
    SendProtocol(ptException, "TTransactions.SaveInPlace... " + CurrentExceptionText());
    written = false;
  }
  Record.resize(TableAt + std::min(end, TableBytes));
  if (written) {
    if (end > TableBytes) Record.append(ahead.data(), end - TableBytes);
    Record.append(stream.Bytes());
    SetRecordWordAt(Record, TableAt, static_cast<uint32_t>(rows));
    TableBytes = end + stream.Size();
    reusableBytes_ = TableBytes;
  }
  Scratch = stream.TakeBytes();
  Scratch.clear();
  RestartAhead();
  counts.MadeInPlace = written;
  if (Reuse) *Reuse = counts;
  return written ? TInPlace::Done : TInPlace::Failed;
}

void TTransactions::RestartAhead() {
  ahead_.ClearAt(reusableBytes_);
  aheadEnd_ = Count();
}

// A row whose place is 0 has no bytes anywhere that are its own; written ahead, it gets a
// place no other row has (the bytes written ahead only grow until the next write gives every
// row its place again), so whichever row changes or goes meanwhile, the places of the others
// still hold. Only the rows from where the last call stopped are looked at.
void TTransactions::WriteAhead() {
  if (reusableBytes_ == 0 || ahead_.Origin() != reusableBytes_ || aheadEnd_ == INT_MAX ||
      ApplicationErrorIsSet())
    return;
  const int rows = Count();
  try {
    for (int i = std::min(aheadEnd_, rows); i < rows; ++i) {
      TTransaction* row = Items(i);
      if (row->writtenAt_ != 0) continue;
      const uint32_t place = WrittenPlace(ahead_.Origin() + ahead_.Size());
      if (place == 0) break;
      if (!row->SaveToStream(ahead_, {}, {})) {
        aheadEnd_ = INT_MAX;  // the rest waits for the next write
        return;
      }
      row->writtenAt_ = place;
    }
    aheadEnd_ = rows;
  } catch (...) {
    SendProtocol(ptException, "TTransactions.WriteAhead... " + CurrentExceptionText());
    aheadEnd_ = INT_MAX;
  }
}

void TTransactions::DropWrittenAhead() {
  // The rows written ahead keep places in the bytes dropped: the next write writes them
  // anew, and nothing is written ahead before it gives every row its place again.
  ahead_ = TMemoryStream();
  ahead_.ClearAt(reusableBytes_);
  aheadEnd_ = INT_MAX;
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
  if (id.empty()) return nullptr;
  FilePending();
  return static_cast<TTransaction*>(byID_.FindIDIgnoringCase(*this, id));
}

TTransaction* TTransactions::TransactionOfID(std::string_view aID) const {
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
  return static_cast<TTransaction*>(byMessageID_.Find(
      *this, TTableIndex::KeyHash(aMessageID), [aMessageID](const TStreamableCollectionItem& row) {
        return static_cast<const TTransaction&>(row).HasMessageID(aMessageID);
      }));
}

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
