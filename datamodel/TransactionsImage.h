#pragma once
// The bytes of the transactions table as the whole-table push last wrote them, and what the
// next such write may take from them: each row remembers where the last write put its
// record, so that the next one copies the rows that did not change from those bytes, or is
// made in them, and the rows added meanwhile are written ahead as they come. One image per
// table: the rows' places belong to the image that wrote them last. Owned by the push
// (service/TransactionsTablePush.h); the loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "StreamUtils.h"
#include "TransactionsTblUtils.h"

class TTransactionsImage {
 public:
  // How a write came by its rows.
  struct TReuse {
    size_t RowsCopied = 0;
    size_t RowsWritten = 0;
    // Of the rows copied, those whose bytes WriteAhead had written.
    size_t RowsAhead = 0;
    bool MadeInPlace = false;  // by SaveInPlace, in the last write's bytes
  };

  // Writes Table as its SaveToStream does, into an empty stream. A row that has not changed
  // since the last write of this kind takes its record from Previous, the bytes that write
  // made, or from the bytes WriteAhead made since (moved where rows before it grew or
  // shrank), so the cost follows the rows changed, added and deleted; the bytes are those
  // SaveToStream writes. Other bytes than the last write's, or none, or a table whose rows
  // were exchanged since (SwapRows), make every row written anew.
  bool SaveToStreamReusing(TTransactions& Table, TMemoryStream& stream, std::string_view Previous,
                           TReuse* Reuse = nullptr);

  // The same write made where the last one's bytes stand: Record holds them from TableAt on,
  // TableBytes of them. When the rows from the first on still lie there one after another up
  // to a row from which on every row is to be written anew (changed or added since), Record
  // is cut behind those rows and the others are written behind them (through Scratch, whose
  // memory is kept for the next time): Done, Record ends with the table, TableBytes is its
  // size, and only the rows changed and added were written, with no copy of the others.
  // NotApplicable leaves Record and the rows as they were (SaveToStreamReusing is the way
  // then); Failed leaves Record cut and nothing for a reusing write to reuse.
  enum class TInPlace { Done, NotApplicable, Failed };
  TInPlace SaveInPlace(TTransactions& Table, std::string& Record, size_t TableAt,
                       size_t& TableBytes, std::string& Scratch, TReuse* Reuse = nullptr);

  // The first write after none, a slice at a time between other work: BeginSlices empties
  // Stream (its memory kept) and writes the count word; each WriteSlice writes the rows from
  // Row on, at most MaxRows of them and while Until has not come, and says whether every row
  // of the table is written (rows added meanwhile are written by the next slices). Each row
  // keeps its place, so that once EndSlices has taken the bytes as those of the last write,
  // SaveInPlace brings them to the table as it then stands: the rows changed or gone while
  // the slices were written are found there, and the count is set.
  enum class TSlice { More, Done, Failed };
  void BeginSlices(TTransactions& Table, TMemoryStream& Stream);
  TSlice WriteSlice(TTransactions& Table, TMemoryStream& Stream, int& Row, size_t MaxRows,
                    std::chrono::steady_clock::time_point Until);
  void EndSlices(const TTransactions& Table, size_t Bytes);

  // Writes the rows added since the last call (or since the last reusing write) ahead of the
  // next reusing write, while they are fresh in memory: that write takes the bytes of those
  // that have not changed since, as it takes the last write's. Nothing without a last write.
  void WriteAhead(TTransactions& Table);
  // Frees the bytes written ahead: no reusing write is to follow soon.
  void DropWrittenAhead();

 private:
  // Forgets the last write when Table's rows are not those it wrote (exchanged since, or
  // another table).
  void Follow(const TTransactions& Table);
  // Begins the rows written ahead anew behind the last reusing write.
  void RestartAhead(const TTransactions& Table);

  // The rows' places of the last write, as the table numbers them (TTransactions::Places).
  uint64_t places_ = 0;
  // The size of what the last reusing write made; its rows' places refer to those bytes.
  size_t reusableBytes_ = 0;
  // The rows written ahead, their places counted on from the last reusing write's end.
  TMemoryStream ahead_;
  // Where the next look for rows to write ahead starts; INT_MAX: none before the next write.
  int aheadEnd_ = 0;
};
