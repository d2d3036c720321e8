// The viewer under the service's whole-table push of 100,000 transactions: applying the
// msTakeTableData payload and showing it in the transactions view, refiltering it for a
// typed search text (each figure until the view's sort on its worker and its slices are
// done), one pushed row (a repaint, and a change, an insert and a delete that
// the view follows row by row), and the view's memory per transaction beyond the table.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <random>
#include <string>

#include "Animations.h"
#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "QtBenchmarkMain.h"
#include "ServiceTableMirror.h"
#include "SocketMessagesUtils.h"
#include "TransactionsTblUtils.h"
#include "Views/ViewTransaktionenUtils.h"

namespace {

constexpr int RowCount = 100000;
const TDateTime Today = EncodeDate(2026, 12, 16);

// The service's table as it would push it: rows like the order import makes them.
std::string MakePayload(int count, uint32_t seed) {
  TTransactions table;
  std::mt19937 random(seed);
  const char* names[] = {"mueller", "schmidt", "schneider", "fischer",  "weber", "meyer",
                         "wagner",  "becker",  "schulz",    "hoffmann", "koch",  "richter"};
  for (int i = 0; i < count; ++i) {
    TTransaction* t = table.Add();
    t->SetCreated(Today + 0.99 - i * (30.0 / count));
    t->SetFromIdentityID(std::to_string(1000000000 + random() % 899999999));
    t->SetToIdentityID(std::to_string(1000000000 + random() % 899999999));
    t->SetFromEmailAddress(std::string(names[random() % 12]) + std::to_string(random() % 5000) +
                           "@velmaris.example");
    t->SetToEmailAddress(std::string(names[random() % 12]) + std::to_string(random() % 5000) +
                         "@velmaris.example");
    t->SetMailID(std::to_string(random()));
    t->SetMessageID("<" + std::to_string(random()) + "." + std::to_string(i) +
                    "@velmaris.example>");
    t->SetExpiryDate(Today + 30);
    t->SetTransactionState(TransactionStateOpen);
    TAttachment* a = t->Attachments().Add();
    a->SetFileName("Angebot-" + std::to_string(i) + ".pdf");
    a->SetSize(static_cast<int32_t>(random() % 5000000));
    TTransactionEvent* e = t->TransactionEvents().Add();
    e->SetEventType(EventTypeNewTransaction);
    e->SetPartner(t->FromIdentityID());
  }
  return table.SaveToString();
}

const std::string& Payload() {
  static const std::string payload = MakePayload(RowCount, 2024);
  return payload;
}

std::unique_ptr<TSocketMessage> TableMessage(const std::string& data) {
  auto m = std::make_unique<TSocketMessage>();
  m->SetCommand(msTakeTableData);
  m->SetParameter1("Transactions");
  m->SetData(data);
  return m;
}

// The viewer's globals and a transactions view in a window of the main form's size; the
// hub refreshes the view as the main form does.
struct TViewer {
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  TGlobal<TMyEventHandler> hub{GlobalEventHub};
  QWidget host;
  std::unique_ptr<TViewTransaktionen> view;
  TServiceTableMirror mirror{nullptr};

  TViewer() {
    host.resize(1284, 822);
    GlobalOptions->SetActiveTransactionTimeFilter("Gesamter Zeitraum");
    view = std::make_unique<TViewTransaktionen>(&host, [] { return Today + 0.5; });
    view->setGeometry(0, 0, 1284, 822);
    host.show();
    Settle();
    GlobalEventHub->OnUpdateMainView = [this](void*) { view->UpdateView(); };
    GlobalEventHub->OnUpdateTableRow = [this](void*, TTableKind table, const std::string& id,
                                              TRowChange change) {
      view->ApplyRowChange(table, id, change);
    };
    GlobalEventHub->OnTablesAreLoaded = [this](void*) { view->UpdateView(); };
    GlobalEventHub->OnRepaintMainView = [this](void*) { view->RepaintList(); };
  }
  // A view with this many rows collects, sorts and lays them out in slices, the sort on a
  // worker: the event loop runs until all of it is done, so that the figures hold it.
  void Settle() {
    while (view->SortPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  void Paint(QImage& image) {
    QPainter painter(&image);
    host.render(&painter);
  }
};

// Built on first use, torn down before the QApplication goes.
std::unique_ptr<TViewer> viewer;
TViewer& Viewer() {
  if (!viewer) viewer = std::make_unique<TViewer>();
  return *viewer;
}

void BM_PushAndShow(benchmark::State& state) {
  TViewer& v = Viewer();
  const auto message = TableMessage(Payload());
  QImage image(v.host.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    v.mirror.ApplyTableData(*message);  // loads, then the hub refreshes the view
    v.Settle();
    v.Paint(image);
  }
  state.counters["rows_shown"] = v.view->FilterRecords.Count();
}

void BM_SearchRefilter(benchmark::State& state) {
  TViewer& v = Viewer();
  v.mirror.ApplyTableData(*TableMessage(Payload()));
  const char* texts[] = {"mueller12", "müller", "velmaris", "s?hmidt4"};
  int i = 0;
  for (auto _ : state) {
    v.view->SetSearchText(texts[i++ % 4]);
    v.view->UpdateView();  // what the search box's timer calls
    v.Settle();
  }
  v.view->SetSearchText("");
  v.view->UpdateView();
  v.Settle();
  state.counters["rows_shown_last"] = v.view->FilterRecords.Count();
}

// One pushed row: msRepaintTransaction merges it and repaints (0); msUpdateTransaction
// changes a shown row in place (1), adds a new one (2) or deletes one from the middle of
// the list (3), each followed by the view row by row.
void BM_OneRowPush(benchmark::State& state) {
  TViewer& v = Viewer();
  v.mirror.ApplyTableData(*TableMessage(Payload()));
  v.view->UpdateView();
  v.Settle();
  const int64_t kind = state.range(0);
  const std::string id = GlobalTransactions->GetItem(0)->ID();
  QImage image(v.host.size(), QImage::Format_ARGB32_Premultiplied);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TSocketMessage m;
    m.SetCommand(kind == 0 ? msRepaintTransaction : msUpdateTransaction);
    m.SetUpdateAction(kind == 3 ? UpdateActionDelete : UpdateActionChange);
    if (kind == 3) {
      m.SetParameter1(GlobalTransactions->GetItem(GlobalTransactions->Count() / 2)->ID());
    } else {
      TTransactions one;
      TTransaction* row = one.Add();
      row->Assign(GlobalTransactions->ItemOfID(id));
      row->SetTransactionState(n++ % 2 ? TransactionStateReady : TransactionStateOpen);
      if (kind == 2) {
        row->SetID(NewStoredID());
        row->SetCreated(Today + 0.25 + (n % 1000) * 1e-4);
      }
      m.SetParameter1(row->ID());
      m.SetData(row->SaveToString());
    }
    state.ResumeTiming();
    v.mirror.Apply(m);
    v.Settle();
    v.Paint(image);
  }
  state.counters["rows_shown"] = v.view->FilterRecords.Count();
}

// The view's own part of a refresh: rebuild, sort and lay out 100,000 rows.
void BM_RefreshOnly(benchmark::State& state) {
  TViewer& v = Viewer();
  v.mirror.ApplyTableData(*TableMessage(Payload()));
  for (auto _ : state) {
    v.view->UpdateView();
    v.Settle();
  }
}

// The data model's part of the push: loading the payload into the table, no view refresh.
void BM_LoadOnly(benchmark::State& state) {
  TViewer& v = Viewer();
  const auto saved = GlobalEventHub->OnTablesAreLoaded;
  GlobalEventHub->OnTablesAreLoaded = nullptr;
  const auto message = TableMessage(Payload());
  for (auto _ : state) v.mirror.ApplyTableData(*message);
  GlobalEventHub->OnTablesAreLoaded = saved;
  v.Settle();
}

// Two figures: what a view built afresh holds beyond the table, everything counted (its
// lists' storage, the rows' IDs, its widgets); and what refilling an emptied view adds,
// where the storage the lists kept from before is not counted again.
void BM_ViewMemoryPerRow(benchmark::State& state) {
  TViewer& v = Viewer();
  size_t perRow = 0, refillPerRow = 0;
  for (auto _ : state) {
    v.view->SetSearchText("");
    v.view.reset();
    malloc_trim(0);
    const size_t none = mallinfo2().uordblks;
    v.view = std::make_unique<TViewTransaktionen>(&v.host, [] { return Today + 0.5; });
    v.view->setGeometry(0, 0, 1284, 822);
    v.view->show();
    v.Settle();
    const size_t built = mallinfo2().uordblks;
    perRow = (built - none) / static_cast<size_t>(v.view->FilterRecords.Count());

    v.view->SetSearchText("kein Treffer in keiner Zeile");
    v.view->UpdateView();
    v.Settle();
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    v.view->SetSearchText("");
    v.view->UpdateView();
    v.Settle();
    const size_t after = mallinfo2().uordblks;
    refillPerRow = (after - before) / static_cast<size_t>(v.view->FilterRecords.Count());
  }
  state.counters["view_bytes_per_row"] = static_cast<double>(perRow);
  state.counters["refill_bytes_per_row"] = static_cast<double>(refillPerRow);
}

}  // namespace

BENCHMARK(BM_PushAndShow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchRefilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRowPush)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewMemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv, [] { viewer.reset(); });
}
