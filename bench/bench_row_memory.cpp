// The heap a recorded order takes in the transactions table: rows made the way the order
// import makes them (the order's fields, two events, filed in both indexes), counted with
// mallinfo2 before and after, and the size of the same rows in the table's record.
// The counters per row are the figures to read; the time is only the cost of the fill.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "TransactionsTblUtils.h"

namespace {

constexpr int RowCount = 100000;

void FillLikeImport(TTransactions& table, int rows) {
  const TDateTime now = Now();
  for (int i = 0; i < rows; ++i) {
    const int participant = i % 10;
    const std::string id = "LOAD-1a2b3c-" + std::to_string(participant) + "-" + std::to_string(i);
    const std::string from = "teilnehmer" + std::to_string(participant) + "@load.velmaris.test";
    const std::string identity = std::to_string(2000000000 + participant);
    TTransaction* row = table.Add();
    row->SetIsAllowedToSend(false);
    row->SetTransactionState(TransactionStateOpen);
    const std::string partner = identity + "/" + from;
    for (TEventType type : {EventTypeNewTransaction, EventTypeReceiveAck}) {
      TTransactionEvent* event = row->TransactionEvents().Add();
      event->SetTimeStamp(now);
      event->SetEventType(type);
      event->SetPartner(partner);
    }
    row->SetFromIdentityID(identity);
    row->SetToIdentityID(std::to_string(2000000001 + participant));
    row->SetFromEmailAddress(from);
    row->SetToEmailAddress("Empfaenger <empfaenger@load.velmaris.test>");
    row->SetFromEmailName("Teilnehmer " + std::to_string(participant));
    row->SetToEmailName("Empfaenger");
    row->SetMailID("MAIL-" + id);
    row->SetMessageID(id);
    row->SetExpiryDate(now + 30);
    // Every order looks itself up first, which files the rows added before it.
    benchmark::DoNotOptimize(table.TransactionOfMessageID(id));
  }
}

void RecordedOrderHeap(benchmark::State& state) {
  double perRow = 0, recordPerRow = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    auto table = std::make_unique<TTransactions>();
    FillLikeImport(*table, RowCount);
    const size_t after = mallinfo2().uordblks;
    perRow = static_cast<double>(after - before) / RowCount;
    state.PauseTiming();
    recordPerRow = static_cast<double>(table->SaveToString().size()) / RowCount;
    table.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_row"] = perRow;
  state.counters["record_bytes_per_row"] = recordPerRow;
  state.counters["sizeof_row"] = sizeof(TTransaction);
  state.counters["sizeof_event"] = sizeof(TTransactionEvent);
  state.counters["sizeof_list"] = sizeof(TTransactionEvents);
  state.counters["sizeof_attachment"] = sizeof(TAttachment);
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(RecordedOrderHeap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
