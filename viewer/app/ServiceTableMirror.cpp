#include "ServiceTableMirror.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "AsciiText.h"
#include "ConnectionsTblUtils.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "RowChangeBatch.h"
#include "ServiceValuesUtils.h"
#include "SocketMessagesUtils.h"
#include "SocketsTblUtils.h"
#include "StreamUtils.h"
#include "TableNames.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"

void ReportEmptyReply(std::string_view what, std::string_view data) {
  if (data.empty()) {
    SendProtocol(ptError, "TServiceConnector.OnReadSocketReady... " + std::string(what) +
                              ": keine Daten empfangen!");
  }
}

namespace {

// A whole table or record from the wire: the viewer's copy is replaced only by one that
// decoded completely, so a damaged message leaves the old rows in place.
template <class Whole>
bool ReplaceWhole(Whole* whole, std::string_view data, std::string_view name) {
  if (whole == nullptr) return false;
  Whole check;
  if (!check.LoadFromString(data)) {
    ReportEmptyReply(name, data);
    return false;
  }
  return whole->LoadFromString(data);
}

bool ReplaceOptions(std::string_view data) {
  if (GlobalOptions == nullptr) return false;
  if (!GlobalOptions->LoadCompleteFromString(data)) {
    ReportEmptyReply("Options", data);
    return false;
  }
  return true;
}

// The tables' one rule for row messages: change merges, delete and clear remove the row
// Parameter1 names, "no row update" changes nothing. The result says which row and what
// happened to it, so the views follow that row alone; nullopt when that is not known (no
// table, a record that names no row), which leaves a full refresh.
struct TPushedRow {
  std::string ID;
  TRowChange Change;
};

template <class Table>
std::optional<TPushedRow> ApplyPushedRow(Table* table, const TSocketMessage& message) {
  if (table == nullptr) return std::nullopt;
  const TUpdateAction action = message.UpdateAction();
  std::string id;
  if (action == UpdateActionChange) {
    // The record names its row; the merge finds it by that ID.
    using TRow = std::remove_pointer_t<decltype(table->Items(0))>;
    TRow record;
    if (record.LoadFromString(message.Data())) id = record.ID();
  } else {
    id = message.Parameter1();
  }
  bool added = false;
  table->ApplyRowUpdate(action, message.Data(), message.Parameter1(), added);
  if (id.empty()) return std::nullopt;
  if (action != UpdateActionChange) return TPushedRow{std::move(id), TRowChange::Deleted};
  // A merge may have matched a row whose ID differs in case: the view knows it by the ID
  // the table holds now.
  if (const auto* row = table->ItemOfID(id))
    return TPushedRow{row->ID(), added ? TRowChange::Added : TRowChange::Changed};
  return TPushedRow{std::move(id), TRowChange::Changed};
}

// Announced also when nothing changed (a delete of an unknown row).
void AnnounceRow(void* sender, TTableKind table, const std::optional<TPushedRow>& row) {
  if (GlobalEventHub == nullptr) return;
  if (row)
    GlobalEventHub->UpdateTableRow(sender, table, row->ID, row->Change);
  else
    GlobalEventHub->UpdateMainView(sender);
}

}  // namespace

namespace {

// A row's content is the record it writes on its own, so its digest does not depend on
// where the row stands in the table.
uint64_t RecordDigest(TTransaction& row, TMemoryStream& record) {
  record.Clear();
  row.SaveToStream(record);
  return std::hash<std::string_view>{}(record.Bytes());
}

uint64_t IDHash(std::string_view id) { return std::hash<std::string_view>{}(id); }

bool ByIDHash(const TRowDigest& a, const TRowDigest& b) {
  return a.IDHash != b.IDHash ? a.IDHash < b.IDHash : a.Position < b.Position;
}

// The first row of that ID hash, or end.
TRowDigests::const_iterator FindIDHash(const TRowDigests& digests, uint64_t hash) {
  const auto at = std::lower_bound(digests.begin(), digests.end(), hash,
                                   [](const TRowDigest& d, uint64_t h) { return d.IDHash < h; });
  return at != digests.end() && at->IDHash == hash ? at : digests.end();
}

}  // namespace

TArrivingBytes::TArrivingBytes(std::string_view whole) : data_(whole.data()), size_(whole.size()) {
  filled_.store(size_, std::memory_order_relaxed);
}

void TArrivingBytes::Arrived(size_t filled) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    filled_.store(filled < size_ ? filled : size_, std::memory_order_release);
  }
  more_.notify_all();
}

void TArrivingBytes::Broken() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    broken_.store(true, std::memory_order_release);
  }
  more_.notify_all();
}

bool TArrivingBytes::WaitFor(size_t end) {
  if (end > size_) return false;
  if (filled_.load(std::memory_order_acquire) >= end) return true;
  std::unique_lock<std::mutex> guard(lock_);
  more_.wait(guard, [&] {
    return filled_.load(std::memory_order_acquire) >= end ||
           broken_.load(std::memory_order_acquire);
  });
  return filled_.load(std::memory_order_acquire) >= end;
}

void TArrivingBytes::Passed(size_t position) {
  passed_.store(position, std::memory_order_relaxed);
  if (!GiveBack || size_ == 0) return;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages of the buffer, in steps of a few MB (a call per row would cost more
  // than the pages are worth).
  constexpr uintptr_t step = 4u << 20;
  const auto start = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t from = (start + givenBack_ + page - 1) / page * page;
  const uintptr_t to = (start + (position < size_ ? position : size_)) / page * page;
  if (to <= from || to - from < step) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  givenBack_ = to - start;
}

void TTransactionsDiffer::Touch(const std::string& id) {
  std::lock_guard<std::mutex> guard(touchLock_);
  touched_[id] = ++touches_;
  touchedCount_.store(touched_.size(), std::memory_order_relaxed);
}

void TTransactionsDiffer::Untouch(const std::vector<std::string>& ids, uint64_t upTo) {
  if (ids.empty()) return;
  std::lock_guard<std::mutex> guard(touchLock_);
  for (const std::string& id : ids) {
    const auto at = touched_.find(id);
    if (at != touched_.end() && at->second <= upTo) touched_.erase(at);
  }
  touchedCount_.store(touched_.size(), std::memory_order_relaxed);
}

bool TTransactionsDiffer::Touched(std::string_view id) {
  if (touchedCount_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> guard(touchLock_);
  return touched_.count(std::string(id)) != 0;
}

TDecodedTransactions TTransactionsDiffer::Decode(std::string_view data, uint64_t queuedAt) {
  TArrivingBytes bytes(data);
  return Decode(bytes, queuedAt);
}

uint64_t TTransactionsDiffer::Touches() {
  std::lock_guard<std::mutex> guard(touchLock_);
  return touches_;
}

TDecodedTransactions TTransactionsDiffer::Decode(TArrivingBytes& bytes, uint64_t queuedAt) {
  if (BeforeDecode) BeforeDecode();
  TDecodedTransactions result;
  result.Data = bytes.Bytes();
  result.TouchedBefore = std::min(queuedAt, Touches());
  std::shared_ptr<const TRowDigests> held;
  uint64_t base = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    held = digests_;
    base = serial_;
  }
  auto rows = std::make_unique<TTransactions>();
  auto digests = std::make_shared<TRowDigests>();
  if (!DecodeRows(bytes, held.get(), *rows, *digests, result)) {
    TDecodedTransactions failed;
    failed.Data = result.Data;
    return failed;
  }
  if (held) {
    result.BaseSerial = base;
  } else {
    result.Whole = true;
    // The first lookup files every row in the index: done here, not on the GUI thread.
    if (rows->Count() > 0) rows->ItemOfID(rows->Items(0)->ID());
  }
  std::lock_guard<std::mutex> lock(lock_);
  digests_ = std::move(digests);
  static std::atomic<uint64_t> serials{0};
  serial_ = ++serials;
  result.Serial = serial_;
  result.Rows = std::move(rows);
  return result;
}

// Reads the table row by row, each as soon as its record is there, and keeps only the rows
// whose record is not the one of the row with that ID in the table held, or that changed
// here since: the others are named by their position there. Without a table held every row
// is kept and Order stays empty. A row object is made only for a row kept. The rows added
// and changed are listed by ID, those gone by their position in the table held.
bool TTransactionsDiffer::DecodeRows(TArrivingBytes& bytes, const TRowDigests* held,
                                     TTransactions& rows, TRowDigests& digests,
                                     TDecodedTransactions& result) {
  const size_t size = bytes.Size();
  if (size < 4 || size > UINT32_MAX || !bytes.WaitFor(4)) return false;
  TReadStream stream(bytes.Bytes());
  const int32_t count = ReadIntegerFromStream(stream);
  // Each row takes at least its 4-byte end word: a larger count cannot be genuine.
  if (count < 0 || static_cast<size_t>(count) > stream.Remaining() / 4) {
    SendProtocol(ptException, "TTransactions.LoadFromStream... Zeilenzahl " +
                                  std::to_string(count) + " passt nicht in " +
                                  std::to_string(stream.Remaining()) + " Bytes");
    return false;
  }
  const size_t heldCount = held != nullptr ? held->size() : 0;
  if (held != nullptr)
    result.Order.reserve(static_cast<size_t>(count));
  else
    rows.ReserveRows(count);
  digests.reserve(static_cast<size_t>(count));
  // Of each row held: a row of this table has its ID (present), or also its record (taken).
  std::vector<bool> present(heldCount, false), taken(heldCount, false);
  auto& changes = result.Changes;
  size_t changed = 0;
  TMemoryStream record;
  TStoredID::TDigits digits;
  int32_t fresh = 0;
  // The scratch table tells nobody of each row it takes, as a whole load does not.
  struct TUpdating {
    TTransactions& Rows;
    explicit TUpdating(TTransactions& rows) : Rows(rows) { Rows.BeginUpdate(); }
    ~TUpdating() { Rows.EndUpdate(); }
  } updating(rows);
  for (int32_t i = 0; i < count; ++i) {
    const size_t start = stream.Position();
    // The record's end word says how far its bytes reach. One that lies outside the table
    // is left to the reader, which reads no further and reports it.
    if (!bytes.WaitFor(std::min(start + 4, size))) return false;
    if (start + 4 <= size) {
      const auto* word = reinterpret_cast<const unsigned char*>(bytes.Bytes().data() + start);
      const uint32_t end = word[0] | word[1] << 8 | word[2] << 16 | uint32_t{word[3]} << 24;
      if (end >= start + 4 && end <= size && !bytes.WaitFor(end)) return false;
    }
    // The row behind the ones kept is read into again and again.
    auto* row = static_cast<TTransaction*>(rows.RowForLoad(fresh, held != nullptr));
    if (!row->LoadFromStream(stream)) return false;
    bytes.Passed(stream.Position());
    const uint64_t digest = RecordDigest(*row, record);
    const std::string_view id = row->IDView(digits);
    const uint64_t hash = IDHash(id);
    digests.push_back({hash, digest, i});
    if (held == nullptr) {
      ++fresh;
      continue;
    }
    int32_t entry = TTransactions::Fresh(fresh);
    const auto found = FindIDHash(*held, hash);
    std::optional<TRowChange> change;
    if (found == held->end()) {
      change = TRowChange::Added;
    } else {
      const auto at = static_cast<size_t>(found - held->begin());
      // A second row of an ID is no change of its own.
      if (!present[at] && found->Digest != digest) change = TRowChange::Changed;
      present[at] = true;
      if (found->Digest == digest && !taken[at]) {
        if (Touched(id)) {
          result.DecodedTouched.emplace_back(id);
        } else {
          taken[at] = true;
          entry = found->Position;
        }
      }
    }
    if (change && ++changed <= MaxRowChanges + 1) changes.emplace_back(std::string(id), *change);
    if (entry < 0) ++fresh;
    result.Order.push_back(entry);
  }
  rows.TruncateRows(fresh);
  std::sort(digests.begin(), digests.end(), ByIDHash);
  for (size_t at = 0; at < heldCount; ++at) {
    // The first row of an ID hash speaks for the ID.
    if (present[at] || (at > 0 && (*held)[at - 1].IDHash == (*held)[at].IDHash)) continue;
    if (++changed <= MaxRowChanges + 1) result.DeletedAt.push_back((*held)[at].Position);
  }
  if (changed > MaxRowChanges) {
    result.Whole = true;
    changes.clear();
    result.DeletedAt.clear();
  }
  return true;
}

void TTransactionsDiffer::Forget() {
  std::lock_guard<std::mutex> lock(lock_);
  digests_.reset();
  serial_ = 0;
}

int32_t TServiceTableMirror::HeldPosition(int32_t position) const {
  if (deletedHere_.empty()) return position;
  const auto at = std::lower_bound(deletedHere_.begin(), deletedHere_.end(), position);
  if (at != deletedHere_.end() && *at == position) return -1;
  return position - static_cast<int32_t>(at - deletedHere_.begin());
}

void TServiceTableMirror::RowDeletedHere(const std::string& id) {
  if (heldSerial_ == 0 || GlobalTransactions == nullptr) return;
  const int32_t now = GlobalTransactions->IndexOfID(id);
  // Rows merged in since stand behind the held ones; they are nobody's position.
  const auto heldLeft = static_cast<int32_t>(heldRows_.size() - deletedHere_.size());
  if (now < 0 || now >= heldLeft) return;
  int32_t position = now;
  for (const int32_t deleted : deletedHere_) {
    if (deleted > position) break;
    ++position;
  }
  deletedHere_.insert(std::lower_bound(deletedHere_.begin(), deletedHere_.end(), position),
                      position);
  deletedHereIDs_[position] = GlobalTransactions->Items(now)->ID();
}

bool TServiceTableMirror::NameDeletedRows(TDecodedTransactions& decoded) const {
  if (decoded.DeletedAt.empty()) return true;
  if (decoded.BaseSerial == 0 || decoded.BaseSerial != heldSerial_) return false;
  for (const int32_t position : decoded.DeletedAt) {
    if (position < 0 || static_cast<size_t>(position) >= heldRows_.size()) return false;
    const int32_t now = HeldPosition(position);
    if (now < 0) {
      const auto id = deletedHereIDs_.find(position);
      if (id == deletedHereIDs_.end()) return false;
      decoded.Changes.emplace_back(id->second, TRowChange::Deleted);
      continue;
    }
    const TTransaction* row = GlobalTransactions->Items(now);
    if (row == nullptr || row != heldRows_[static_cast<size_t>(position)]) return false;
    decoded.Changes.emplace_back(row->ID(), TRowChange::Deleted);
  }
  return true;
}

bool TServiceTableMirror::PutRowsInPlace(TDecodedTransactions& decoded) {
  TTransactions& table = *GlobalTransactions;
  // Named while the rows held are still in place.
  if (!NameDeletedRows(decoded)) {
    decoded.Whole = true;
    decoded.Changes.clear();
  }
  if (decoded.Order.empty()) {
    table.SwapRows(*decoded.Rows);
  } else {
    // A row named by its place in the table held stays the object that holds it. The rows
    // changed here were decoded anew as they passed; one changed here only after its record
    // had passed keeps what it holds now and is decoded anew from the next table.
    const bool based = decoded.BaseSerial != 0 && decoded.BaseSerial == heldSerial_;
    for (int32_t& entry : decoded.Order) {
      if (entry < 0) continue;
      const int32_t now =
          based && static_cast<size_t>(entry) < heldRows_.size() ? HeldPosition(entry) : -1;
      const TTransaction* row = now >= 0 ? table.Items(now) : nullptr;
      // The place no longer holds the row it held (a table loaded otherwise since): the
      // row's record is gone, so the table cannot be put in place.
      if (row == nullptr || row != heldRows_[static_cast<size_t>(entry)]) return false;
      entry = now;
    }
    if (!table.TakeNewerRows(decoded.Order, *decoded.Rows)) return false;
  }
  heldSerial_ = decoded.Serial;
  deletedHere_.clear();
  deletedHereIDs_.clear();
  heldRows_.resize(static_cast<size_t>(table.Count()));
  for (int i = 0; i < table.Count(); ++i) heldRows_[static_cast<size_t>(i)] = table.Items(i);
  return true;
}

bool TServiceTableMirror::ReplaceTransactions(std::string_view data) {
  if (GlobalTransactions == nullptr) return false;
  TDecodedTransactions local;
  TDecodedTransactions* decoded = decoded_;
  if (decoded == nullptr) {
    local = differ_.Decode(data);
    decoded = &local;
  }
  if (decoded->Superseded) return false;
  if (!decoded->Rows || !PutRowsInPlace(*decoded)) {
    // A damaged table leaves the old rows in place; the next one is compared with nothing
    // that this one may have left in the digests.
    if (decoded->Rows) differ_.Forget();
    ReportEmptyReply(TableName(TTableKind::Transactions), data);
    return false;
  }
  std::unique_ptr<TTransactions> old = std::move(decoded->Rows);
  // The bytes go before the views build on the rows, and here: the worker may be decoding
  // the next table for seconds, and a whole table's bytes are as large as its rows. Freeing
  // them is unmapping them, a few milliseconds.
  decoded->Data = {};
  auto& changes = decoded->Changes;
  if (!decoded->Whole) {
    // Rows changed here since the last whole table may equal their old digest again.
    for (const std::string& id : touched_) {
      if (GlobalTransactions->ItemOfID(id) == nullptr) continue;
      const bool listed = std::any_of(changes.begin(), changes.end(),
                                      [&](const auto& change) { return change.first == id; });
      if (!listed) changes.emplace_back(id, TRowChange::Changed);
    }
    if (changes.size() > TTransactionsDiffer::MaxRowChanges) decoded->Whole = true;
  }
  // What was decoded anew is the table's; a row changed here after its record had passed
  // stays changed for the next table; so does one touched after the decode began.
  const uint64_t upTo = decoded->TouchedBefore;
  if (decoded->Order.empty()) {
    differ_.Untouch(std::vector<std::string>(touched_.begin(), touched_.end()), upTo);
    touched_.clear();
  } else {
    differ_.Untouch(decoded->DecodedTouched, upTo);
    for (const std::string& id : decoded->DecodedTouched) touched_.erase(id);
    std::vector<std::string> gone;
    for (const std::string& id : touched_)
      if (GlobalTransactions->ItemOfID(id) == nullptr) gone.push_back(id);
    differ_.Untouch(gone, upTo);
    for (const std::string& id : gone) touched_.erase(id);
  }
  if (DisposeRows)
    DisposeRows(std::move(old));
  else
    old.reset();
  if (GlobalEventHub == nullptr) return true;
  if (decoded->Whole) {
    GlobalEventHub->UpdateTableRow(sender_, TTableKind::Transactions, {}, TRowChange::Changed);
  } else if (changes.empty()) {
    // The same rows: what is shown stays, painted from the rows in place.
    GlobalEventHub->RepaintMainView(sender_);
  } else {
    // The views place each row among the rows already in place, and lay their lists out
    // once for all of them.
    TRowChangeBatch batch(TTableKind::Transactions);
    for (const auto& change : changes) batch.Expect(change.first);
    for (const auto& [id, change] : changes) {
      batch.Announced(id);
      GlobalEventHub->UpdateTableRow(sender_, TTableKind::Transactions, id, change);
    }
  }
  return true;
}

// Loads the whole table of one kind; the names and the load order are the registry's.
bool TServiceTableMirror::LoadTable(TTableKind kind, std::string_view data) {
  const std::string_view name = TableName(kind);
  switch (kind) {
    case TTableKind::Transactions:
      return ReplaceTransactions(data);
    case TTableKind::Connections:
      return ReplaceWhole(GlobalConnections, data, name);
    case TTableKind::Sockets:
      return ReplaceWhole(GlobalSockets, data, name);
    case TTableKind::Contacts:
      return ReplaceWhole(GlobalKontakte, data, name);
    case TTableKind::Options:
      return ReplaceOptions(data);
  }
  return false;
}

void TServiceTableMirror::Announce(void (TMyEventHandler::*event)(void*)) const {
  if (GlobalEventHub != nullptr) (GlobalEventHub->*event)(sender_);
}

bool TServiceTableMirror::Apply(const TSocketMessage& message) {
  switch (message.Command()) {
    case msTakeOptions:
    case msTakeServiceOptions:
      if (ReplaceOptions(message.Data())) Announce(&TMyEventHandler::ServiceOptionsIsLoaded);
      return true;
    case msUpdateTransaction: {
      if (message.UpdateAction() != UpdateActionChange) RowDeletedHere(message.Parameter1());
      const std::optional<TPushedRow> row = ApplyPushedRow(GlobalTransactions, message);
      if (row) Touch(row->ID);
      AnnounceRow(sender_, TTableKind::Transactions, row);
      return true;
    }
    case msUpdateConnection:
      AnnounceRow(sender_, TTableKind::Connections, ApplyPushedRow(GlobalConnections, message));
      return true;
    case msUpdateKontakt:
      AnnounceRow(sender_, TTableKind::Contacts, ApplyPushedRow(GlobalKontakte, message));
      return true;
    case msUpdateSocket:
      AnnounceRow(sender_, TTableKind::Sockets, ApplyPushedRow(GlobalSockets, message));
      return true;
    case msUpdateTransactions:
      // The views follow the rows that were added, changed and deleted.
      ReplaceTransactions(message.Data());
      return true;
    case msTakeServiceValues:
      if (ReplaceWhole(GlobalServiceValues, message.Data(), "ServiceValues"))
        Announce(&TMyEventHandler::ServiceValuesIsLoaded);
      return true;
    case msTakeTagesProtokoll:
      if (ReplaceWhole(GlobalTagesProtokoll, message.Data(), "TagesProtokoll")) {
        // The service's client list text follows the log directly, without a separator.
        GlobalTagesProtokoll->SetText(GlobalTagesProtokoll->Text() + message.Parameter1());
        Announce(&TMyEventHandler::TagesProtokollIsLoaded);
      }
      return true;
    case msRepaintTransaction:
      // Merged whatever UpdateAction says, so an unknown transaction is inserted.
      if (GlobalTransactions != nullptr) {
        bool added = false;
        GlobalTransactions->MergeBytes(message.Data(), added);
        TTransaction record;
        if (record.LoadFromString(message.Data())) Touch(record.ID());
      }
      Announce(&TMyEventHandler::RepaintMainView);
      return true;
    default:
      return false;
  }
}

void TServiceTableMirror::TouchAhead(const TSocketMessage& message) {
  switch (message.Command()) {
    case msUpdateTransaction:
      if (message.UpdateAction() != UpdateActionChange) {
        if (!message.Parameter1().empty()) Touch(message.Parameter1());
        return;
      }
      [[fallthrough]];
    case msRepaintTransaction: {
      TTransaction record;
      if (record.LoadFromString(message.Data())) Touch(record.ID());
      return;
    }
    default:
      return;
  }
}

// Every replaced table is announced at once, so no view keeps a row that the load freed.
std::string TServiceTableMirror::ApplyTableData(const TSocketMessage& message) {
  const std::string& name = message.Parameter1();
  SendProtocol(ptInfo, "Importiere Tabelle " + EscapeControlChars(name));
  if (const std::optional<TTableKind> kind = TableOfName(name)) {
    // The transactions table announces its own rows; another table is announced whole, so
    // that only a view that lists it refreshes.
    if (LoadTable(*kind, message.Data()) && *kind != TTableKind::Transactions &&
        *kind != TTableKind::Options && GlobalEventHub != nullptr)
      GlobalEventHub->UpdateTableRow(sender_, *kind, {}, TRowChange::Changed);
    const std::optional<TTableKind> next = NextTableToLoad(*kind);
    if (!next) {
      Announce(&TMyEventHandler::TablesAreLoaded);
      return {};
    }
    return std::string(TableName(*next));
  }
  if (GlobalEventHub != nullptr) {
    GlobalEventHub->ShowMessage(sender_, "msTakeTableData... Tabelle " + name + " wird ignoriert!");
  }
  return {};
}
