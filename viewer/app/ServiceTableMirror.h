#pragma once
// The viewer's copies of the service's tables and options, kept current from its replies:
// whole tables replace the copy, pushed rows are merged or deleted by their ID, and every
// change is announced on the event hub, whose relay turns it into the viewer's signals: a
// pushed row by its table, ID and what happened to it, a whole transactions table as the
// rows that were added, changed and deleted, another whole table by its table (empty ID).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "MyEventHandlerUtils.h"
#include "TableNames.h"

class TMyEventHandler;
class TSocketMessage;
class TTransaction;
class TTransactions;

// A row of a whole table as the next one is compared with it: a hash of its ID, a digest
// of its record and its position. Kept sorted by ID hash (then position), 24 bytes a row:
// the IDs themselves are in the rows.
struct TRowDigest {
  uint64_t IDHash = 0;
  uint64_t Digest = 0;
  int32_t Position = 0;
};
using TRowDigests = std::vector<TRowDigest>;

// The bytes of a whole table while they arrive: one thread writes them at the front, in
// place, in a buffer that holds the whole table and never moves; the decoder reads behind
// it and may give back the pages it has passed, so that the table's bytes never take their
// whole size at once. The writer says how far the bytes are there, or that no more come.
class TArrivingBytes {
 public:
  // size: every byte the table will have; data: the buffer they are written into.
  TArrivingBytes(const char* data, size_t size) : data_(data), size_(size) {}
  // Bytes that are all there already.
  explicit TArrivingBytes(std::string_view whole);
  TArrivingBytes(const TArrivingBytes&) = delete;
  TArrivingBytes& operator=(const TArrivingBytes&) = delete;

  // Writer: bytes [0, filled) are there.
  void Arrived(size_t filled);
  // Writer: no more bytes will come (the connection broke, the payload was dropped).
  void Broken();
  // Reader: waits until the first `end` bytes are there; false when they never will be.
  bool WaitFor(size_t end);
  // Reader: nothing before `position` is read again. With GiveBack the whole pages before it
  // go back to the system (they read as zeros from then on).
  void Passed(size_t position);
  bool GiveBack = false;
  // Bytes there that the reader has not passed yet (any thread).
  size_t Unread() const {
    const size_t filled = filled_.load(std::memory_order_relaxed);
    const size_t passed = passed_.load(std::memory_order_relaxed);
    return filled > passed ? filled - passed : 0;
  }

  std::string_view Bytes() const { return {data_, size_}; }
  size_t Size() const { return size_; }

 private:
  const char* data_;
  size_t size_;
  std::atomic<size_t> filled_{0};
  std::atomic<bool> broken_{false};
  std::atomic<size_t> passed_{0};
  size_t givenBack_ = 0;  // reader's own
  std::mutex lock_;
  std::condition_variable more_;
};

// A whole transactions table as it came from the service, decoded and compared with the
// table the viewer held before by row ID and row content. Made wherever the table is
// decoded (off the GUI thread for a large one); the GUI thread only puts the rows in place
// and hands the changed rows to the views. Nothing of it refers to the table's bytes: they
// may be gone once it is made.
struct TDecodedTransactions {
  // null: the data did not decode. Without Order the whole table; with it only the rows
  // decoded anew (added, changed, or changed here since), the others stay the objects the
  // viewer holds.
  std::unique_ptr<TTransactions> Rows;
  // Empty, or one entry for each row of the table in its order, as
  // TTransactions::TakeNewerRows takes it: a position in the table decoded before
  // (BaseSerial), or a row of Rows.
  std::vector<int32_t> Order;
  // The table's bytes, while they are there (for the report of a damaged one).
  std::string_view Data;
  // The serial of this table and of the table its positions refer to (0: none).
  uint64_t Serial = 0;
  uint64_t BaseSerial = 0;
  // Replaced by a newer whole table behind it before it was decoded: nothing to apply.
  bool Superseded = false;
  // True when the views had better rebuild (no table known before, or many rows changed).
  bool Whole = false;
  std::vector<std::pair<std::string, TRowChange>> Changes;
  // The positions, in the table decoded before, of the rows this one no longer has: the GUI
  // thread names them by their IDs in Changes.
  std::vector<int32_t> DeletedAt;
  // The rows changed here that were decoded anew because of it, by ID, and the last touch
  // the decode could have seen (a later one is for the next table).
  std::vector<std::string> DecodedTouched;
  uint64_t TouchedBefore = 0;
};

// Decodes whole transactions tables one after the other and keeps, for the last one, a
// digest of each row's record by ID, against which the next is compared: a row whose record
// did not change is not kept a second time (the viewer's row object holds it), unless the
// row changed here since (Touch): that one is decoded anew as its record passes. Decode may
// run on any thread, one call at a time; Touch on any.
class TTransactionsDiffer {
 public:
  // More changed rows than this make the views rebuild instead of following row by row. A
  // view lays its list out once for all the rows of a push, so on a list of 100 000 rows
  // the rows of a push cost well under a millisecond each, a rebuild some 200 ms.
  static constexpr size_t MaxRowChanges = 256;

  // queuedAt: Touches() when the table came (a touch after it is for the tables behind
  // it); by default when the decode begins.
  TDecodedTransactions Decode(std::string_view data, uint64_t queuedAt = UINT64_MAX);
  // The table as its bytes arrive: each row is decoded as soon as its record is there.
  TDecodedTransactions Decode(TArrivingBytes& bytes, uint64_t queuedAt = UINT64_MAX);
  // The count of touches so far.
  uint64_t Touches();
  // Called on the decoding thread before a table is read (tests make it fail as memory
  // running out would); set only while no table is being decoded.
  std::function<void()> BeforeDecode;
  // The held table no longer matches the digests (a load outside Decode).
  void Forget();
  // A row of the viewer's table changed here: the tables decoded from now on decode it anew
  // until Untouch takes back the touches up to a decode's TouchedBefore.
  void Touch(const std::string& id);
  void Untouch(const std::vector<std::string>& ids, uint64_t upTo);

 private:
  bool DecodeRows(TArrivingBytes& bytes, const TRowDigests* held, TTransactions& rows,
                  TRowDigests& digests, TDecodedTransactions& result);
  bool Touched(std::string_view id);

  std::mutex lock_;
  std::shared_ptr<const TRowDigests> digests_;  // null: no table known
  uint64_t serial_ = 0;                         // of the table digests_ describes
  std::mutex touchLock_;
  std::unordered_map<std::string, uint64_t> touched_;  // ID: its last touch
  uint64_t touches_ = 0;
  std::atomic<size_t> touchedCount_{0};
};
// The record reader reports a record that does not decode; only an empty one would pass
// unnoticed, so that is reported here.
void ReportEmptyReply(std::string_view what, std::string_view data);

class TServiceTableMirror {
 public:
  // Sender is what the hub events name as their sender (the connector).
  explicit TServiceTableMirror(void* Sender) : sender_(Sender) {}

  // Applies a command that carries a table, a row, the options, the service values or the
  // daily log; false when the command is none of these.
  bool Apply(const TSocketMessage& message);
  // One step of the table chain (msTakeTableData): the name of the table to ask for next,
  // empty after the last one or for a name outside the chain.
  std::string ApplyTableData(const TSocketMessage& message);

  // The whole transactions table of the next message applied, decoded already (by the
  // connector, off the GUI thread); without one the mirror decodes it itself.
  void SetDecoded(TDecodedTransactions* decoded) { decoded_ = decoded; }
  TTransactionsDiffer& Differ() { return differ_; }
  // A row of the viewer's transactions table changed here (a pushed row, the viewer's own
  // edit): the next whole table reports it as changed whatever its digest says.
  void Touch(const std::string& id) {
    touched_.insert(id);
    differ_.Touch(id);
  }
  // A row message that waits behind a whole table being decoded names its row now, so that
  // the table, which the service wrote after it, decodes that row anew.
  void TouchAhead(const TSocketMessage& message);
  // Where the rows a whole table replaced go to be freed (the connector's worker); by
  // default they are freed at once.
  std::function<void(std::unique_ptr<TTransactions>)> DisposeRows;

 private:
  void Announce(void (TMyEventHandler::*event)(void*)) const;
  // Swaps a whole transactions table in and announces the rows that changed.
  bool ReplaceTransactions(std::string_view data);
  bool LoadTable(TTableKind kind, std::string_view data);
  // Puts the rows of a decoded table in place; false when it cannot.
  bool PutRowsInPlace(TDecodedTransactions& decoded);
  // Where a row of the table decoded last stands now (-1: deleted here since).
  int32_t HeldPosition(int32_t position) const;
  void RowDeletedHere(const std::string& id);
  // The rows the decoder found gone, by their IDs; false when they cannot be named.
  bool NameDeletedRows(TDecodedTransactions& decoded) const;

  void* sender_;
  TDecodedTransactions* decoded_ = nullptr;
  TTransactionsDiffer differ_;
  std::unordered_set<std::string> touched_;
  // The table as the last whole table left it: its serial and its rows, and the positions
  // (in that table) of the rows deleted here since, in order.
  uint64_t heldSerial_ = 0;
  std::vector<const TTransaction*> heldRows_;
  std::vector<int32_t> deletedHere_;
  std::unordered_map<int32_t, std::string> deletedHereIDs_;
};
