#pragma once
// The viewer's copies of the service's tables and options, kept current from its replies:
// whole tables replace the copy, pushed rows are merged or deleted by their ID, and every
// change is announced on the event hub, whose relay turns it into the viewer's signals: a
// pushed row by its table, ID and what happened to it, a whole transactions table as the
// rows that were added, changed and deleted, another whole table by its table (empty ID).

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

// A whole transactions table as it came from the service, decoded and compared with the
// table the viewer held before by row ID and row content. Made wherever the table is
// decoded (off the GUI thread for a large one); the GUI thread only puts the rows in place
// and hands the changed rows to the views.
struct TDecodedTransactions {
  // null: the data did not decode. Without Order the whole table; with it only the rows
  // decoded anew (added or changed), the others stay the objects the viewer holds.
  std::unique_ptr<TTransactions> Rows;
  // Empty, or one entry for each row of the table in its order, as
  // TTransactions::TakeNewerRows takes it: a position in the table decoded before
  // (BaseSerial), or a row of Rows.
  std::vector<int32_t> Order;
  // With Order: where each row's record starts in Data.
  std::vector<uint32_t> RecordAt;
  // The table's bytes; they lie in Bytes, or in the caller's data for the call.
  std::string_view Data;
  // The payload that holds Data, kept until the rows are in place, then let go.
  std::string Bytes;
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
};

// Decodes whole transactions tables one after the other and keeps, for the last one, a
// digest of each row's record by ID, against which the next is compared: a row whose record
// did not change is not kept a second time (the viewer's row object holds it). Decode may
// run on any thread, one call at a time.
class TTransactionsDiffer {
 public:
  // More changed rows than this make the views rebuild instead of following row by row. A
  // view lays its list out once for all the rows of a push, so on a list of 100 000 rows
  // the rows of a push cost well under a millisecond each, a rebuild some 200 ms.
  static constexpr size_t MaxRowChanges = 256;

  TDecodedTransactions Decode(std::string_view data);
  // Called on the decoding thread before a table is read (tests make it fail as memory
  // running out would); set only while no table is being decoded.
  std::function<void()> BeforeDecode;
  // The held table no longer matches the digests (a load outside Decode).
  void Forget();

 private:
  bool DecodeKeeping(std::string_view data, const TRowDigests& held, TTransactions& rows,
                     TRowDigests& digests, TDecodedTransactions& result);
  // Of a table decoded whole: its rows' digests, sorted.
  static void DigestAll(TTransactions& rows, TRowDigests& digests);

  std::mutex lock_;
  std::shared_ptr<const TRowDigests> digests_;  // null: no table known
  uint64_t serial_ = 0;                         // of the table digests_ describes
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
  void Touch(const std::string& id) { touched_.insert(id); }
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
