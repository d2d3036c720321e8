// Writing and reading a table of 100,000 rows, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "StreamClasses.h"

namespace {

enum TBenchState : int32_t { StateNew, StateDone };

class TBenchRow : public TVisibleCollectionItem {
  STORED_CLASS(TBenchRow)
 public:
  explicit TBenchRow(TStreamableCollection* list = nullptr) : TVisibleCollectionItem(list) {}
  // All values follow from i, so each run writes the same table. Row 1000 gets participant-23,
  // Empfänger 96, command 0, StateNew and size 1000000.
  void Fill(int i) {
    FMessageID = "3F2504E04F8911D39A0C0305E82C3301";
    FSender = "participant-" + std::to_string(i % 977);
    FReceiver = "Empfänger " + std::to_string(i % 113);
    FCommand = i % 40;
    FState = (i & 1) ? StateDone : StateNew;
    // Each row is 1/86400 later than the one before, a second when the unit is a day.
    FCreated = 45000.5 + i / 86400.0;
    FSize = 1000LL * i;
    // The low byte of i, 64 times over, so the data takes every byte value; rows 0 and 256 hold
    // nothing but zero bytes.
    FData = std::string(64, static_cast<char>(i));
    FNote = "Bestellung";
  }

 private:
  std::string FMessageID, FSender, FReceiver;
  int32_t FCommand = 0;
  TBenchState FState = StateNew;
  double FCreated = 0;
  int64_t FSize = 0;
  std::string FData, FNote;
};
// In the order of the enumerators, whose values 0 and 1 are the positions here; a new state needs
// its name at the matching place.
const char* const StateNames[] = {"StateNew", "StateDone"};
STORED_TABLE(TBenchRow, TVisibleCollectionItem, STORED(Ansi, MessageID), STORED(Ansi, Sender),
             STORED(Ansi, Receiver), STORED(Integer, Command),
             STORED_ENUM(Enumeration, State, StateNames), STORED(Float, Created),
             STORED(Int64, Size), STORED(Bytes, Data), STORED(Unicode, Note))

class TBenchRows : public TCollectionOf<TBenchRow> {
  STORED_CLASS(TBenchRows)
};
STORED_TABLE(TBenchRows, TVisibleCollection)

constexpr int RowCount = 100000;

// Filled on the first call and shared by the benchmarks, which call it before their timed loops,
// so building the rows is not measured.
TBenchRows& Table() {
  static TBenchRows table;
  if (table.Count() == 0) {
    for (int i = 0; i < RowCount; ++i) table.Add()->Fill(i);
  }
  return table;
}

void BM_WriteTable(benchmark::State& state) {
  TBenchRows& table = Table();
  size_t bytes = 0;
  for (auto _ : state) {
    // The string is made and freed in each pass, so its allocation counts as part of writing.
    std::string wire = table.SaveToString();
    bytes = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kMillisecond);

void BM_ReadTable(benchmark::State& state) {
  std::string wire = Table().SaveToString();
  TBenchRows table;
  for (auto _ : state) {
    // The same table takes every load, so from the second pass on it is one that was loaded
    // before.
    if (!table.LoadFromString(wire)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(table.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  std::string wire = Table().SaveToString();
  // Allocated once outside the loop, so that the passes time the copying alone. Bytes and rows are
  // reported as for writing and reading, which makes the three rates comparable.
  std::string copy(wire.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
