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
class TTransactions;

// A whole transactions table as it came from the service, decoded and compared with the
// table the viewer held before by row ID and row content. Made wherever the table is
// decoded (off the GUI thread for a large one); the GUI thread only swaps the rows in and
// hands the changed rows to the views.
struct TDecodedTransactions {
  std::unique_ptr<TTransactions> Rows;  // null: the data did not decode
  // Replaced by a newer whole table behind it before it was decoded: nothing to apply.
  bool Superseded = false;
  // True when the views had better rebuild (no table known before, or many rows changed).
  bool Whole = false;
  std::vector<std::pair<std::string, TRowChange>> Changes;
};

// Decodes whole transactions tables one after the other and keeps, for the last one, a
// digest of each row's record by ID, against which the next is compared. Decode may run on
// any thread, one call at a time.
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
  std::mutex lock_;
  bool known_ = false;
  std::unordered_map<std::string, uint64_t> digests_;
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

  void* sender_;
  TDecodedTransactions* decoded_ = nullptr;
  TTransactionsDiffer differ_;
  std::unordered_set<std::string> touched_;
};
