// The multi-column list with the service's whole table in it (200 000 rows, and a million
// where the case says so): filling the rows (with cells, and with IDs alone as the table
// views fill them), clearing them, a view's refill after a sort, sorting by a text column, a
// pushed row inserted, moved and removed in place (alone, and with the list's layout and
// scroll kept as a push does it), finding rows by ID, painting one screen, and the list's
// own memory per row beyond the texts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "Animations.h"
#include "InfoPanelsUtils.h"
#include "QtBenchmarkMain.h"

namespace {

constexpr int RowCount = 200000;
constexpr int Million = 1000000;
constexpr int ColumnCount = 12;

// Cell texts like a transactions table's: numbers, dates, addresses, names, states.
struct TTable {
  std::vector<std::string> IDs;
  std::vector<std::vector<std::string>> Cells;
  size_t TextBytes = 0;
};

const TTable& Table() {
  static const TTable table = [] {
    TTable t;
    std::mt19937 random(2024);
    const char* names[] = {"Müller", "Schmidt", "Schneider", "Fischer",  "Weber",    "Meyer",
                           "Wagner", "Becker",  "Schulz",    "Hoffmann", "Schäfer",  "Koch",
                           "Bauer",  "Richter", "Klein",     "Wolf",     "Schröder", "Neumann"};
    t.IDs.reserve(Million);
    t.Cells.reserve(Million);
    for (int i = 0; i < Million; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%08X%08X%08X%08X", static_cast<unsigned>(random()),
                    static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                    static_cast<unsigned>(i));
      t.IDs.emplace_back(id);
      std::vector<std::string> row;
      row.reserve(ColumnCount);
      row.push_back(std::to_string(1000000000 + random() % 102003004));
      row.push_back(std::string(names[random() % std::size(names)]) + ", " +
                    names[random() % std::size(names)] + " " + std::to_string(random() % 1000));
      row.push_back(std::to_string(1 + random() % 28) + "." + std::to_string(1 + random() % 12) +
                    ".2026 " + std::to_string(random() % 24) + ":" + std::to_string(random() % 60));
      row.push_back("teilnehmer" + std::to_string(random() % 5000) + "@velmaris.example");
      row.push_back("Angebot " + std::to_string(random() % 100000));
      for (int c = static_cast<int>(row.size()); c < ColumnCount; ++c)
        row.push_back(c % 2 ? "Zugestellt" : std::to_string(random() % 100000));
      if (i < RowCount) {
        for (const std::string& cell : row) t.TextBytes += cell.size();
        t.TextBytes += t.IDs.back().size();
      }
      t.Cells.push_back(std::move(row));
    }
    return t;
  }();
  return table;
}

void Fill(TMultiListModel& model, int rows = RowCount) {
  const TTable& t = Table();
  model.Clear();
  model.Reserve(rows);
  for (int i = 0; i < rows; ++i) model.AddItem(30, false, true, t.IDs[i], t.Cells[i]);
  model.ArangeItems();
}

// As a table view fills its list: the ID alone, the view paints the cells from its record.
void FillIDs(TMultiListModel& model, const std::vector<int>& order) {
  const TTable& t = Table();
  model.Clear();
  model.Reserve(static_cast<int>(order.size()));
  for (const int i : order) model.AddItem(30, false, true, t.IDs[i]);
  model.ArangeItems();
}

std::vector<int> InOrder(int rows) {
  std::vector<int> order(rows);
  for (int i = 0; i < rows; ++i) order[i] = i;
  return order;
}

// The rows in another order, as a view has them after a sort by another column.
std::vector<int> Shuffled(int rows) {
  std::vector<int> order = InOrder(rows);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

void AddColumns(TMultiColumns& columns) {
  for (int c = 0; c < ColumnCount; ++c)
    columns.AddObject("Spalte " + std::to_string(c), "", "P" + std::to_string(c),
                      TTextAlign::Leading, 110, c == ColumnCount - 1, true);
}

void BM_FillRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  Table();
  for (auto _ : state) Fill(model, rows);
  state.counters["rows"] = rows;
}

// A view's fill of rows with new IDs (the list held other rows before), and the Clear of
// them on their own.
void BM_FillIDs(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  const std::vector<int> order = InOrder(rows);
  Table();
  for (auto _ : state) {
    FillIDs(model, order);
    state.PauseTiming();
    model.Clear();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}

void BM_Clear(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  const std::vector<int> order = InOrder(rows);
  for (auto _ : state) {
    state.PauseTiming();
    FillIDs(model, order);
    state.ResumeTiming();
    model.Clear();
  }
  state.counters["rows"] = rows;
}

// What a sort click costs the list of a table view that sorts its own records: the place
// saved, the same IDs refilled in another order, laid out, the place restored, and the
// first row clicked found by its ID.
void BM_RefillAfterSort(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  const std::vector<int> orders[2] = {InOrder(rows), Shuffled(rows)};
  model.SetViewportHeight(900);
  FillIDs(model, orders[0]);
  model.SetScrollY(rows / 4 * 30.0);
  model.SetFocusedItem(rows / 4 + 3);
  int turn = 0, found = 0;
  for (auto _ : state) {
    const TMultiListPlace place = model.SavePlace();
    FillIDs(model, orders[++turn % 2]);
    model.RestorePlace(place);
    found += model.IndexOfID(Table().IDs[turn % rows]) >= 0;
  }
  benchmark::DoNotOptimize(found);
  state.counters["rows"] = rows;
}

void BM_SortByTextColumn(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  AddColumns(model.MultiColumns());
  Fill(model, rows);
  model.SetFocusedItem(17);
  model.MultiColumns().SortColumn = 1;  // the names
  // Each run sorts the other way, so every run has real work.
  for (auto _ : state) {
    model.MultiColumns().SwapSortDirection();
    model.SortBySortColumn();
  }
  state.counters["rows"] = rows;
}

// What a push of one row costs the list itself: a new row at the top, a changed one moved
// from the middle to the top, and a deleted one taken out of the middle.
void BM_RowInPlace(benchmark::State& state) {
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  Fill(model);
  const std::string& id = Table().IDs[0];
  for (auto _ : state) {
    model.InsertItem(0, 30, false, true, id);
    model.MoveItem(RowCount / 2, 0);
    model.Delete(RowCount / 3);
  }
  state.counters["rows"] = RowCount;
}

// A push of three rows as a table view applies it, row by row: the first row in sight noted
// by its ID, the row placed (a new one at the top, a changed one moved there from the middle,
// a deleted one taken out), the list laid out again and scrolled back to that row.
void BM_PushOfThreeRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  FillIDs(model, InOrder(rows));
  model.SetViewportHeight(900);
  model.SetScrollY(rows / 4 * 30.0);
  int pushed = 0;
  const auto applied = [&](auto&& place) {
    const TMultiListPlace inSight = model.SaveScroll();
    place();
    model.ArangeItems();
    model.RestoreScroll(inSight);
  };
  for (auto _ : state) {
    const std::string id = "NEU" + std::to_string(++pushed);
    applied([&] { model.InsertItem(0, 30, false, true, id); });
    applied([&] { model.MoveItem(rows / 2, 0); });
    applied([&] { model.Delete(rows / 3); });
  }
  state.counters["rows"] = rows;
}

// Finding rows by ID (case ignored) after a row came at the top: one a quarter of the way
// down, one in the middle, one not in the list.
void BM_IndexOfID(benchmark::State& state) {
  TMultiListModel model(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  Fill(model);
  std::string quarter = Table().IDs[RowCount / 4], middle = Table().IDs[RowCount / 2];
  for (char& c : quarter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int pushed = 0, found = 0;
  for (auto _ : state) {
    model.InsertItem(0, 30, false, true, "NEU" + std::to_string(++pushed));
    found += model.IndexOfID(quarter) >= 0;
    found += model.IndexOfID(middle) >= 0;
    found += model.IndexOfID("FEHLT") >= 0;
    model.Delete(0);
  }
  benchmark::DoNotOptimize(found);
  state.counters["rows"] = RowCount;
}

void BM_PaintOneScreen(benchmark::State& state) {
  QWidget host;
  host.resize(1400, 900);
  auto* list = new TMultiList(&host, &host, 0, 0, 1400, 900, 0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  AddColumns(list->MultiColumns());
  list->CreateCaptions(0xFF1F497D, 0xFF285FA2, 14, nullptr);
  Fill(list->Model());
  host.show();
  list->ArrangeCaptions(nullptr);
  list->ArangeItems();
  list->Model().SetScrollY(RowCount / 2 * 30.0);
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    list->render(&painter);
  }
  state.counters["rows_painted"] =
      list->Model().RowsInView().second - list->Model().RowsInView().first + 1;
}

void BM_MemoryPerRow(benchmark::State& state) {
  Table();
  size_t perRow = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    {
      auto model = std::make_unique<TMultiListModel>(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
      Fill(*model);
      const size_t used = mallinfo2().uordblks - before;
      perRow = (used - Table().TextBytes) / RowCount;
    }
  }
  state.counters["bytes_per_row_beyond_texts"] = static_cast<double>(perRow);
  state.counters["sizeof_row"] = sizeof(TMultiRow);
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped large ones
}

// A million rows as a table view holds them (a 32-character ID each, no cells), all that
// the list holds for them: rows, IDs, row table, index by ID (after one lookup).
void BM_MemoryPerViewRow(benchmark::State& state) {
  const std::vector<int> order = InOrder(Million);
  Table();
  size_t perRow = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = HeapInUse();
    {
      auto model = std::make_unique<TMultiListModel>(0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
      FillIDs(*model, order);
      benchmark::DoNotOptimize(model->IndexOfID(Table().IDs[Million / 2]));
      perRow = (HeapInUse() - before) / Million;
    }
  }
  state.counters["bytes_per_row"] = static_cast<double>(perRow);
}

}  // namespace

BENCHMARK(BM_FillRows)->Arg(RowCount)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillIDs)->Arg(RowCount)->Arg(Million)->Unit(benchmark::kMillisecond);
// A fill between two clears is paused; the count of runs is fixed, else the timer keeps
// asking for more runs of a Clear that takes next to nothing.
BENCHMARK(BM_Clear)->Arg(Million)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RefillAfterSort)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByTextColumn)->Arg(RowCount)->Arg(Million)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushOfThreeRows)->Arg(RowCount)->Arg(Million)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexOfID)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintOneScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemoryPerViewRow)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return RunQtBenchmarks(argc, argv); }
