#include "TransactionsImage.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "ProtocolUtils.h"
#include "SocketMessagesUtils.h"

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

bool TTransactionsImage::SaveToStreamReusing(TTransactions& Table, TMemoryStream& stream,
                                             std::string_view Previous, TReuse* Reuse) {
  Follow(Table);
  TReuse counts;
  // The rows' places are positions in a stream that holds nothing else.
  if (stream.Size() != 0 || ApplicationErrorIsSet()) {
    reusableBytes_ = 0;
    const bool saved = Table.SaveToStream(stream, {});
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
    WriteIntegerToStream(stream, Table.Count());
    const int rows = Table.Count();
    int i = 0;
    while (i < rows) {
      // The longest run of unchanged rows that lay one after another last time (in the last
      // write's bytes or in those written ahead): one copy.
      const size_t from = usable ? Table.Items(i)->writtenAt_ : 0;
      size_t to = from == 0 ? 0 : from - 1;
      const bool fromAhead = to >= Previous.size();
      const std::string_view part = fromAhead ? ahead : Previous;
      const size_t origin = fromAhead ? Previous.size() : 0;
      int next = i;
      while (from != 0 && next < rows && Table.Items(next)->writtenAt_ == to + 1) {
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
          TTransaction* row = Table.Items(k);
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
        for (int k = i; k < next; ++k) Table.Items(k)->writtenAt_ = 0;
      }
      TTransaction* row = Table.Items(i);
      const size_t at = stream.Position();
      if (!row->SaveToStream(stream, {}, {})) return false;
      row->writtenAt_ = WrittenPlace(at);
      ++counts.RowsWritten;
      ++i;
    }
  } catch (...) {
    SendProtocol(ptException,
                 "TTransactionsImage.SaveToStreamReusing... " + CurrentExceptionText());
    RestartAhead(Table);
    return false;
  }
  reusableBytes_ = stream.Size();
  RestartAhead(Table);
  if (Reuse) *Reuse = counts;
  return true;
}

TTransactionsImage::TInPlace TTransactionsImage::SaveInPlace(TTransactions& Table,
                                                             std::string& Record, size_t TableAt,
                                                             size_t& TableBytes,
                                                             std::string& Scratch, TReuse* Reuse) {
  Follow(Table);
  if (ApplicationErrorIsSet() || TableBytes < 4 || TableBytes != reusableBytes_ ||
      TableAt > Record.size() || Record.size() - TableAt < TableBytes)
    return TInPlace::NotApplicable;
  const std::string_view previous = std::string_view(Record).substr(TableAt, TableBytes);
  const std::string_view ahead =
      ahead_.Origin() == TableBytes ? std::string_view(ahead_.Bytes()) : std::string_view();
  const int rows = Table.Count();
  // The rows that still lie where the last write put them, from the first on, behind the
  // count word, and then those that lie where they were written ahead behind them.
  size_t end = 4;
  int kept = 0;
  int keptBefore = 0;
  while (kept < rows && Table.Items(kept)->writtenAt_ == end + 1) {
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
    const uint32_t place = Table.Items(i)->writtenAt_;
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
      TTransaction* row = Table.Items(i);
      const size_t at = end + stream.Position();
      written = row->SaveToStream(stream, {}, {});
      row->writtenAt_ = WrittenPlace(at);
      ++counts.RowsWritten;
    }
  } catch (...) {
    SendProtocol(ptException, "TTransactionsImage.SaveInPlace... " + CurrentExceptionText());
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
  RestartAhead(Table);
  counts.MadeInPlace = written;
  if (Reuse) *Reuse = counts;
  return written ? TInPlace::Done : TInPlace::Failed;
}

void TTransactionsImage::BeginSlices(TTransactions& Table, TMemoryStream& Stream) {
  Follow(Table);
  // Nothing is written ahead of bytes that are not there yet.
  reusableBytes_ = 0;
  ahead_ = TMemoryStream();
  aheadEnd_ = INT_MAX;
  Stream.Clear();
  WriteIntegerToStream(Stream, 0);
}

TTransactionsImage::TSlice TTransactionsImage::WriteSlice(
    TTransactions& Table, TMemoryStream& Stream, int& Row, size_t MaxRows,
    std::chrono::steady_clock::time_point Until) {
  if (ApplicationErrorIsSet() || Table.Places() != places_) return TSlice::Failed;
  const int rows = Table.Count();
  try {
    for (size_t done = 0; Row < rows;) {
      TTransaction* row = Table.Items(Row);
      const size_t at = Stream.Position();
      const uint32_t place = WrittenPlace(at);
      if (place == 0 || !row->SaveToStream(Stream, {}, {})) return TSlice::Failed;
      row->writtenAt_ = place;
      ++Row;
      ++done;
      if (done >= MaxRows || ((done & 63) == 0 && std::chrono::steady_clock::now() >= Until)) break;
    }
  } catch (...) {
    SendProtocol(ptException, "TTransactionsImage.WriteSlice... " + CurrentExceptionText());
    return TSlice::Failed;
  }
  return Row >= rows ? TSlice::Done : TSlice::More;
}

void TTransactionsImage::EndSlices(const TTransactions& Table, size_t Bytes) {
  if (Table.Places() != places_) return;
  reusableBytes_ = Bytes;
  RestartAhead(Table);
}

void TTransactionsImage::Follow(const TTransactions& Table) {
  if (Table.Places() == places_) return;
  // A row's last written place belongs to its old table's last write. With no bytes to
  // reuse, the next reusing write reads no row's place and gives every row a new one, so
  // the rows need not be visited here (a push's rows are many, and cold).
  places_ = Table.Places();
  reusableBytes_ = 0;
  RestartAhead(Table);
}

void TTransactionsImage::RestartAhead(const TTransactions& Table) {
  ahead_.ClearAt(reusableBytes_);
  aheadEnd_ = Table.Count();
}

// A row whose place is 0 has no bytes anywhere that are its own; written ahead, it gets a
// place no other row has (the bytes written ahead only grow until the next write gives every
// row its place again), so whichever row changes or goes meanwhile, the places of the others
// still hold. Only the rows from where the last call stopped are looked at.
void TTransactionsImage::WriteAhead(TTransactions& Table) {
  Follow(Table);
  if (reusableBytes_ == 0 || ahead_.Origin() != reusableBytes_ || aheadEnd_ == INT_MAX ||
      ApplicationErrorIsSet())
    return;
  const int rows = Table.Count();
  try {
    for (int i = std::min(aheadEnd_, rows); i < rows; ++i) {
      TTransaction* row = Table.Items(i);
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
    SendProtocol(ptException, "TTransactionsImage.WriteAhead... " + CurrentExceptionText());
    aheadEnd_ = INT_MAX;
  }
}

void TTransactionsImage::DropWrittenAhead() {
  // The rows written ahead keep places in the bytes dropped: the next write writes them
  // anew, and nothing is written ahead before it gives every row its place again.
  ahead_ = TMemoryStream();
  ahead_.ClearAt(reusableBytes_);
  aheadEnd_ = INT_MAX;
}
