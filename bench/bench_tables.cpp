// Merging 100,000 received transaction rows into the transactions table, as the viewer does
// with row updates: into an empty table (every row appended) and into a table that holds
// every ID already (every row overwritten in place). Also the contact lookup by address
// that every order makes, and the whole-table load a viewer makes of the service's push
// (over a table that holds the previous push, as the viewer's does), and the service's
// whole-table push after three rows changed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KontakteTblUtils.h"
#include "TransactionsImage.h"
#include "TransactionsTblUtils.h"

namespace {

constexpr int RowCount = 100000;

std::vector<std::string> MakeRecords() {
  std::vector<std::string> records;
  records.reserve(RowCount);
  TTransaction t;
  t.Attachments().Add()->SetFileName("Rechnung.pdf");
  t.TransactionEvents().Add()->SetEventType(EventTypeNewTransaction);
  t.TransactionEvents().Add()->SetEventType(EventTypeReceiveAck);
  for (int i = 0; i < RowCount; ++i) {
    t.SetID(NewStoredID());
    t.SetMessageID(NewStoredID());
    t.SetFromIdentityID(std::to_string(1000000000 + i % 977));
    t.SetFromEmailAddress("teilnehmer" + std::to_string(i % 977) + "@example.de");
    t.SetToEmailAddress("empfaenger" + std::to_string(i % 113) + "@example.de");
    t.Attachments().GetItem(0)->SetSize(i);
    records.push_back(t.SaveToString());
  }
  return records;
}

const std::vector<std::string>& Records() {
  static const std::vector<std::string> records = MakeRecords();
  return records;
}

void MergeIntoEmptyTable(benchmark::State& state) {
  const auto& records = Records();
  for (auto _ : state) {
    TTransactions table;
    bool hasAdded = false;
    for (const std::string& record : records) table.MergeBytes(record, hasAdded);
    benchmark::DoNotOptimize(table.Count());
    state.PauseTiming();
    table.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(MergeIntoEmptyTable)->Unit(benchmark::kMillisecond);

void MergeOverExistingIDs(benchmark::State& state) {
  const auto& records = Records();
  TTransactions table;
  bool hasAdded = false;
  for (const std::string& record : records) table.MergeBytes(record, hasAdded);
  for (auto _ : state) {
    for (const std::string& record : records) table.MergeBytes(record, hasAdded);
    benchmark::DoNotOptimize(hasAdded);
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(MergeOverExistingIDs)->Unit(benchmark::kMillisecond);

void LookUpTransactionByMessageID(benchmark::State& state) {
  TTransactions table;
  bool hasAdded = false;
  for (const std::string& record : Records()) table.MergeBytes(record, hasAdded);
  std::vector<std::string> keys;
  for (int i = 0; i < table.Count(); i += 97) keys.push_back(table.GetItem(i)->MessageID());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.TransactionOfMessageID(keys[i++ % keys.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LookUpTransactionByMessageID);

void LookUpContactByAddress(benchmark::State& state) {
  TKontakte table;
  for (int i = 0; i < RowCount; ++i) {
    TKontakt* k = table.Add();
    k->SetEmailAdresse("Teilnehmer" + std::to_string(i) + "@Example.de");
  }
  std::vector<std::string> keys;
  for (int i = 0; i < RowCount; i += 97)
    keys.push_back("teilnehmer" + std::to_string(i) + "@example.de");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.KontaktOfEmailAdresse(keys[i++ % keys.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LookUpContactByAddress);

// The service's table as it pushes it: one attachment and one event per row, as the order
// import makes them.
const std::string& TablePayload() {
  static const std::string payload = [] {
    TTransactions table;
    for (int i = 0; i < RowCount; ++i) {
      TTransaction* t = table.Add();
      t->SetFromIdentityID(std::to_string(1000000000 + i % 977));
      t->SetToIdentityID(std::to_string(1000000000 + i % 113));
      t->SetFromEmailAddress("teilnehmer" + std::to_string(i % 977) + "@velmaris.example");
      t->SetToEmailAddress("empfaenger" + std::to_string(i % 113) + "@velmaris.example");
      t->SetMailID(std::to_string(1000000 + i));
      t->SetMessageID("<" + std::to_string(i) + ".1a2b3c@velmaris.example>");
      t->SetTransactionState(TransactionStateOpen);
      TAttachment* a = t->Attachments().Add();
      a->SetFileName("Angebot-" + std::to_string(i) + ".pdf");
      a->SetSize(i);
      TTransactionEvent* e = t->TransactionEvents().Add();
      e->SetEventType(EventTypeNewTransaction);
      e->SetPartner(t->FromIdentityID());
    }
    return table.SaveToString();
  }();
  return payload;
}

void LoadWholeTable(benchmark::State& state) {
  TTransactions table;
  table.LoadFromString(TablePayload());
  for (auto _ : state) {
    if (!table.LoadFromString(TablePayload())) state.SkipWithError("load failed");
    // The viewer looks rows up by ID right after a push.
    benchmark::DoNotOptimize(table.TransactionOfID(table.GetItem(RowCount / 2)->ID()));
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(LoadWholeTable)->Unit(benchmark::kMillisecond);

// The service's whole-table push of 100,000 rows after three of them changed (an event added
// to an early row, which moves every row behind it, a state and a block later on): the table
// written anew, as every push did, and written from the last push's bytes, as it does now.
// Like the push, each write goes into the pages of the one before the last.
void PushWholeTable(benchmark::State& state) {
  const bool reusing = state.range(0) != 0;
  TTransactions table;
  table.LoadFromString(TablePayload());
  TTransactionsImage image;
  std::string previous, spare;
  {
    TMemoryStream first;
    image.SaveToStreamReusing(table, first, {});
    previous = first.TakeBytes();
  }
  spare.reserve(previous.size() * 2);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    table.GetItem(10)->TransactionEvents().Add()->SetInfo("Anfrage " + std::to_string(round));
    table.GetItem(RowCount / 2)
        ->SetTransactionState(round % 2 ? TransactionStateExpired : TransactionStateOpen);
    table.GetItem(RowCount - 7)->SetBlocket(round % 2 != 0);
    spare.clear();
    TMemoryStream stream(std::move(spare));
    stream.Clear();
    state.ResumeTiming();
    const bool saved = reusing ? image.SaveToStreamReusing(table, stream, previous)
                               : table.SaveToStream(stream, {});
    if (!saved) state.SkipWithError("save failed");
    state.PauseTiming();
    spare = stream.TakeBytes();
    if (reusing) previous.swap(spare);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(PushWholeTable)->Arg(0)->Arg(1)->ArgName("reusing")->Unit(benchmark::kMillisecond);

// The viewer's step after a whole table was decoded off the GUI thread: the rows another
// thread has just decoded exchanged with those the views show.
void SwapWholeTable(benchmark::State& state) {
  TTransactions shown;
  shown.LoadFromString(TablePayload());
  for (auto _ : state) {
    state.PauseTiming();
    auto decoded = std::make_unique<TTransactions>();
    std::thread([&decoded] { decoded->LoadFromString(TablePayload()); }).join();
    state.ResumeTiming();
    shown.SwapRows(*decoded);
    state.PauseTiming();
    // The old rows go with the decoded table, off the measured step, as in the viewer.
    decoded.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(SwapWholeTable)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
