// The transactions report of 100,000 rows as the view's "Drucken" writes it: the time from
// the call to the written file, and the longest stretch in which the event loop did not run
// (what a user clicking meanwhile waits at most). The argument is the rows per slice; the
// whole list in one slice is how the report was drawn before it was sliced (a slice also
// ends after 30 ms, so with the list writer this only shows what that bound costs).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>

#include "DatamodelGlobals.h"
#include "FilterRecordsUtils.h"
#include "FolderDefs.h"
#include "FoundationGlobals.h"
#include "PrintManagerFMXUtils.h"
#include "QtBenchmarkMain.h"
#include "ReportOpener.h"
#include "TransactionsTblUtils.h"

namespace {

constexpr int RowCount = 100000;

class TNoOpener : public TReportOpener {
 public:
  bool OpenReport(const std::string&) override { return true; }
};

void FillTransactions(TTransactions& table, int count) {
  std::mt19937 random(7);
  const TDateTime today = EncodeDate(2026, 12, 16);
  const char* names[] = {"mueller", "schmidt", "schneider", "fischer", "weber", "meyer"};
  for (int i = 0; i < count; ++i) {
    TTransaction* t = table.Add();
    t->SetID("T" + std::to_string(i));
    t->SetCreated(today - i * (30.0 / count));
    t->SetFromEmailAddress(std::string(names[random() % 6]) + std::to_string(random() % 5000) +
                           "@velmaris.example");
    t->SetToEmailAddress(std::string(names[random() % 6]) + std::to_string(random() % 5000) +
                         "@velmaris.example");
    t->SetMessageID("<" + std::to_string(random()) + "." + std::to_string(i) +
                    "@velmaris.example>");
    t->SetTransactionState(TransactionStateOpen);
    t->Attachments().Add()->SetFileName("Angebot-" + std::to_string(i) + ".pdf");
  }
}

void BM_TransaktionenReport(benchmark::State& state) {
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  FillTransactions(*GlobalTransactions, RowCount);
  // A table the viewer holds comes with its index by ID (the push decoder fills it); a table
  // filled row by row here builds it at its first lookup, which would be the report's.
  GlobalTransactions->ItemOfID("T0");
  TFilterRecords records;
  records.Reserve(GlobalTransactions->Count());
  for (int i = 0; i < GlobalTransactions->Count(); ++i)
    records.AddObject(GlobalTransactions->GetItem(i));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmaris-bench-report-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string savedTemp = TempFolder;
  TempFolder = folder.string();
  TNoOpener opener;
  TPrintManager printer;
  printer.SetReportOpener(&opener);
  printer.SliceRows = static_cast<int>(state.range(0));

  double longestStall = 0, stallAt = 0, worstStall = 0, written = 0;
  double kilobytes = 0;
  for (auto _ : state) {
    // A timer that fires whenever the loop runs: the gaps between its runs are the stalls.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, stall = 0, at = 0;
    QTimer tick;
    tick.setInterval(0);
    const auto note = [&](qint64 now) {
      if (now - last > stall) {
        stall = now - last;
        at = last;
      }
      last = now;
    };
    QObject::connect(&tick, &QTimer::timeout, [&] { note(clock.nsecsElapsed()); });
    tick.start();
    last = clock.nsecsElapsed();
    const std::string file = printer.PrintTransaktionen(records, "");
    note(clock.nsecsElapsed());
    while (printer.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    written = clock.nsecsElapsed() / 1e9;
    longestStall = stall / 1e6;
    stallAt = at / 1e9;
    worstStall = std::max(worstStall, longestStall);
    state.SetIterationTime(written);
    kilobytes = static_cast<double>(std::filesystem::file_size(file)) / 1024;
    // VELMARIS_BENCH_KEEP=path: the last file written is kept there (to compare the output of
    // two builds).
    if (const char* keep = std::getenv("VELMARIS_BENCH_KEEP"))
      std::filesystem::rename(file, keep);
    else
      std::filesystem::remove(file);
  }
  state.counters["written_s"] = written;
  // The last run's longest stall and when it began (seconds after the call), and the longest
  // of all runs.
  state.counters["longest_stall_ms"] = longestStall;
  state.counters["stall_at_s"] = stallAt;
  state.counters["worst_stall_ms"] = worstStall;
  state.counters["file_KB"] = kilobytes;
  TempFolder = savedTemp;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TransaktionenReport)
    ->Arg(250)
    ->Arg(2000)
    ->Arg(RowCount)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
