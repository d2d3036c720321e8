// The transactions report of 100,000 rows as the view's "Drucken" writes it: the time from
// the call to the written file, and the longest stretch in which the event loop did not run
// (what a user clicking meanwhile waits at most). The argument is the rows per slice; the
// whole list in one slice is how the report was drawn before it was sliced (a slice also
// ends after 30 ms, so with the list writer this only shows what that bound costs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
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

// The calling thread's time on a core and its time waiting in a run queue for one, in ns, as
// the kernel's scheduler statistics count them. A stall of the event loop is one or the
// other or asleep (blocked on a lock, a wait or the disk): the rest of its wall time.
class TThreadSchedClock {
 public:
  TThreadSchedClock() : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~TThreadSchedClock() {
    if (fd_ >= 0) close(fd_);
  }
  bool Read(long long& onCore, long long& queued) const {
    char text[128];
    const ssize_t n = fd_ < 0 ? -1 : pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    return std::sscanf(text, "%lld %lld", &onCore, &queued) == 2;
  }

 private:
  int fd_;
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
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("velmaris-bench-report-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string savedTemp = TempFolder;
  TempFolder = folder.string();
  TNoOpener opener;
  TPrintManager printer;
  printer.SetReportOpener(&opener);
  printer.SliceRows = static_cast<int>(state.range(0));

  double longestStall = 0, stallAt = 0, worstStall = 0, written = 0;
  double worstOnCore = 0, worstQueued = 0, worstAsleep = 0;
  int stallsOver50 = 0, stallsOver100 = 0;
  double kilobytes = 0;
  const TThreadSchedClock sched;
  for (auto _ : state) {
    // A timer that fires whenever the loop runs: the gaps between its runs are the stalls.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, stall = 0, at = 0;
    long long lastOnCore = 0, lastQueued = 0;
    QTimer tick;
    tick.setInterval(0);
    const auto note = [&](qint64 now) {
      long long onCore = 0, queued = 0;
      sched.Read(onCore, queued);
      const qint64 gap = now - last;
      if (gap > 50000000) ++stallsOver50;
      if (gap > 100000000) ++stallsOver100;
      if (gap > stall) {
        stall = gap;
        at = last;
      }
      if (gap / 1e6 > worstStall) {
        worstStall = gap / 1e6;
        worstOnCore = (onCore - lastOnCore) / 1e6;
        worstQueued = (queued - lastQueued) / 1e6;
        worstAsleep = std::max(0.0, worstStall - worstOnCore - worstQueued);
      }
      last = now;
      lastOnCore = onCore;
      lastQueued = queued;
    };
    QObject::connect(&tick, &QTimer::timeout, [&] { note(clock.nsecsElapsed()); });
    tick.start();
    last = clock.nsecsElapsed();
    sched.Read(lastOnCore, lastQueued);
    const std::string file = printer.PrintTransaktionen(records, "");
    note(clock.nsecsElapsed());
    while (printer.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    written = clock.nsecsElapsed() / 1e9;
    longestStall = stall / 1e6;
    stallAt = at / 1e9;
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
  // The worst stall of the run split: on a core, waiting for one, asleep; and how many gaps
  // of all runs were longer than 50 and 100 ms.
  state.counters["worst_on_core_ms"] = worstOnCore;
  state.counters["worst_queued_ms"] = worstQueued;
  state.counters["worst_asleep_ms"] = worstAsleep;
  state.counters["gaps_over_50ms"] = stallsOver50;
  state.counters["gaps_over_100ms"] = stallsOver100;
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
