// One real viewer against the real service under load: the viewer's own connection core
// (connector, session, table mirror, hub relay) logs in on 127.0.0.1 and follows every push
// with the transactions view as the program builds it, in a window of the main form's view
// area on the offscreen platform. It runs beside scripts/load-check (bench/viewer-live
// starts it there) and reports the pushes it took, their size, the time from a push's
// arrival to the view shown (apply + refresh + paint), its own memory against its table
// and the service's CPU time during the load.
//
//   bench_viewer_live --port P --ca FILE --password TEXT --work DIR [--service-pid PID]
//                     [--ids-file FILE] [--screenshot PNG] [--no-viewer]
//   bench_viewer_live --compare DATA_DIR IDS_FILE
//   bench_viewer_live ... --stall N
//
// The first form logs in, creates DIR/beside-ready once the service's tables are shown,
// and ends once DIR/load-done exists and no frame has arrived for a while; it writes its
// table's transaction IDs to the IDS file. With --no-viewer it does not connect and only
// measures the service's CPU time between those two points (the run without a viewer).
// The second form compares those IDs with the Transactions.bin the stopped service saved.
// With --stall N (bench/viewer-stall) the viewer instead chooses three rows and a scroll
// position once it is logged in, follows the whole-table pushes that the orders of the load
// cause until N of them were handled (or the load has ended and the pushes stopped), and
// reports its GUI thread's longest stall and busy share over them, each push's longest stall
// from its handling on, and whether the chosen rows and the first row in sight stayed.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Animations.h"
#include "ApplicationFoldersUtils.h"
#include "ApplicationUtils.h"
#include "DatamodelGlobals.h"
#include "EventHubSignals.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "ICSUtils.h"
#include "LangUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "SocketMessagesUtils.h"
#include "TransactionsTblUtils.h"
#include "ViewerGlobals.h"
#include "Views/TableViewBase.h"
#include "Views/TableViews.h"

namespace {

// The service's last push may be scheduled up to 22 push durations after the last import
// for one viewer (14, and 8 per viewer), some seconds for a table of several 100 000 rows;
// this much silence after the load means it has come.
constexpr double QuietSeconds = 30;
constexpr double GiveUpSeconds = 900;
constexpr int MaxReportedErrors = 20;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// user + system seconds of this process.
double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// user + system seconds of another process, from /proc/<pid>/stat; -1 when unknown.
double ProcessCpuSeconds(int pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3, utime 14 and stime 15.
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/self/status in MB, e.g. "VmHWM:".
double OwnMemoryMB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  return -1;
}

// Nearest rank: the smallest value with at least p percent of the values at or below it.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = std::clamp<size_t>(
      static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))), 1,
      values.size());
  return values[rank - 1];
}

std::string Spread(const std::vector<double>& ms) {
  char text[96];
  std::snprintf(text, sizeof text, "p50 %.1f ms, p99 %.1f ms, max %.1f ms", Percentile(ms, 50),
                Percentile(ms, 99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
  return text;
}

struct TArguments {
  int Port = 0;
  std::string CaFile;
  std::string Password;
  std::string WorkFolder;
  std::string IdsFile;
  std::string Screenshot;
  int ServicePid = 0;
  bool NoViewer = false;
  int StallPushes = 0;
};

bool ParseArguments(int argc, char** argv, TArguments& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--no-viewer") {
      a.NoViewer = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench_viewer_live: %s needs a value\n", name.c_str());
      return false;
    }
    const char* value = argv[++i];
    if (name == "--port")
      a.Port = std::atoi(value);
    else if (name == "--ca")
      a.CaFile = value;
    else if (name == "--password")
      a.Password = value;
    else if (name == "--work")
      a.WorkFolder = value;
    else if (name == "--ids-file")
      a.IdsFile = value;
    else if (name == "--screenshot")
      a.Screenshot = value;
    else if (name == "--service-pid")
      a.ServicePid = std::atoi(value);
    else if (name == "--stall")
      a.StallPushes = std::atoi(value);
    else {
      std::fprintf(stderr, "bench_viewer_live: unknown option %s\n", name.c_str());
      return false;
    }
  }
  if (a.WorkFolder.empty() ||
      (!a.NoViewer && (a.Port <= 0 || a.Port > 65535 || a.CaFile.empty()))) {
    std::fprintf(stderr,
                 "bench_viewer_live: --work, and for a viewer --port and --ca, are needed\n");
    return false;
  }
  return true;
}

bool Exists(const std::string& file) { return std::filesystem::exists(file); }
void Touch(const std::string& file) { std::ofstream{file}; }

// The window that holds the view, standing in for the main form's view area. Its update
// request paints every dirty widget into the backing store and flushes it: when it has
// been handled, what changed is on screen.
class TViewArea : public QWidget {
 public:
  std::function<void(double paintMs)> OnShown;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::UpdateRequest) return QWidget::event(e);
    QElapsedTimer paint;
    paint.start();
    const bool result = QWidget::event(e);
    if (OnShown) OnShown(static_cast<double>(paint.nsecsElapsed()) / 1e6);
    return result;
  }
};

enum class TPushKind { Table, WholeTable, Row };

struct TPush {
  TPushKind Kind = TPushKind::Row;
  Clock::time_point Arrival;
  double ApplyMs = 0;   // arrival until the mirror, the hub and the view's refresh are done
  double ShownMs = -1;  // arrival until the next flushed paint
  double PaintMs = 0;
  int64_t Rows = -1;  // rows of the transactions table it brought, -1 for another table
  size_t Bytes = 0;
};

// What a message is for this run: a push the view must show, or something else.
bool PushKindOf(TMessageCommand command, TPushKind& kind) {
  switch (command) {
    case msTakeTableData:
      kind = TPushKind::Table;
      return true;
    case msUpdateTransactions:
      kind = TPushKind::WholeTable;
      return true;
    case msUpdateTransaction:
    case msRepaintTransaction:
    case msUpdateConnection:
    case msUpdateSocket:
    case msUpdateKontakt:
      kind = TPushKind::Row;
      return true;
    default:
      return false;
  }
}

// The program folder (icons, language file) and data folder the viewer's globals expect.
class TViewerFolders {
 public:
  TViewerFolders() {
    char pattern[] = "/tmp/velmaris-viewer-live-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "program/Images");
    fs::copy(VELMARIS_SOURCE_DIR "/dist/16x16", root_ / "program/Images/16x16",
             fs::copy_options::recursive);
    fs::copy_file(VELMARIS_SOURCE_DIR "/dist/Lang.txt", root_ / "program/Lang.txt");
    fs::create_directories(root_ / "data");
    platform::SetDataFolder((root_ / "data").string());
    platform::SetProgramFolder((root_ / "program").string());
  }
  ~TViewerFolders() {
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  std::string LangFile() const { return (root_ / "program/Lang.txt").string(); }

 private:
  std::filesystem::path root_;
};

class TLiveViewer {
 public:
  explicit TLiveViewer(const TArguments& a) : args_(a) {}

  int Run() {
    // What the main window's start-up sets before it builds the main form.
    if (GlobalApplicationFolders != nullptr) GlobalApplicationFolders->CheckFolder();
    GlobalLangManager->LoadFromFile(folders_.LangFile());
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) { OnReport(*r); });
    GlobalOptions->SetIdentityID("1000000042");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(args_.Password));
    GlobalOptions->SetServerName("Viewer live bench");

    BuildView();
    BindFrames();
    connector_.SetCaFile(args_.CaFile);
    memoryBeforeLoginMB_ = OwnMemoryMB("VmHWM:");
    started_ = Clock::now();
    connector_.DoConnect("127.0.0.1", args_.Port);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [this] { Poll(); });
    poll.start(100);
    const int code = QApplication::exec();
    connector_.DoDisconnect();
    return code;
  }

 private:
  // The transactions view by the program's own factory, refreshed and repainted from the
  // hub's signals as the main form does it.
  void BuildView() {
    area_.resize(1284, 822);
    TViewFactories factories;
    AddTableViews(factories);
    view_ = factories.at("Transaktionen")(&area_);
    view_->setGeometry(0, 0, 1284, 822);
    view_->SetVisible(true);
    area_.show();
    QObject::connect(&hubSignals_, &TEventHubSignals::tablesReplaced, &area_, [this] {
      view_->UpdateView();
      tablesLoaded_ = true;
    });
    QObject::connect(&hubSignals_, &TEventHubSignals::rowsChanged, &area_,
                     [this] { view_->UpdateView(); });
    QObject::connect(&hubSignals_, &TEventHubSignals::rowChanged, &area_,
                     [this](TTableKind table, const std::string& id, TRowChange change) {
                       if (!view_->ApplyRowChange(table, id, change)) view_->UpdateView();
                     });
    QObject::connect(&hubSignals_, &TEventHubSignals::repaintRequested, &area_,
                     [this] { view_->RepaintList(); });
    area_.OnShown = [this](double paintMs) { Shown(paintMs); };
  }

  // Arrival is the moment the GUI thread hears of a frame's first bytes (the connection
  // reads on its own thread and relays the reader's progress in order); a push is handled
  // when the connector reports its message, for a whole table after the worker decoded it.
  // Every frame starts and is handled in the order of the stream, so the starts wait in line.
  void BindFrames() {
    GlobalEventHub->OnReadBytesStart = [this](TSocketRW&, uint32_t& size) {
      inFrame_ = true;
      frameStart_ = Clock::now();
      frameBytes_ = size;
      lastFrameActivity_ = frameStart_;
      frameStarts_.push_back(frameStart_);
    };
    GlobalEventHub->OnReadBytesRead = [this](TSocketRW&, uint32_t&) {
      lastFrameActivity_ = Clock::now();
    };
    GlobalEventHub->OnReadBytesEnd = [this](void*) {
      inFrame_ = false;
      lastFrameActivity_ = Clock::now();
      if (frameBytes_ >= TServiceConnector::OffThreadBytes)
        largeTransfersMs_.push_back(
            std::chrono::duration<double, std::milli>(lastFrameActivity_ - frameStart_).count());
    };
    connector_.OnDatasAvailable = [this](TServiceConnector&, TSocketMessage& m) {
      const Clock::time_point handledAt = Clock::now();
      lastFrameActivity_ = handledAt;
      Clock::time_point arrival = handledAt;
      if (!frameStarts_.empty()) {
        arrival = frameStarts_.front();
        frameStarts_.pop_front();
      }
      if (stalling_ && m.Command() == msUpdateTransactions) StallPush(arrival);
      TPushKind kind;
      if (!PushKindOf(m.Command(), kind)) {
        ++otherMessages_;
        return;
      }
      TPush push;
      push.Kind = kind;
      push.Arrival = arrival;
      push.ApplyMs = std::chrono::duration<double, std::milli>(handledAt - arrival).count();
      push.Bytes = m.Data().size();
      if (kind == TPushKind::Row)
        push.Rows = 1;
      else if (kind == TPushKind::WholeTable || m.Parameter1() == "Transactions")
        push.Rows = GlobalTransactions->Count();
      if (kind == TPushKind::Row) ++rowPushes_[DisplayMessageCommand(m.Command())];
      pushes_.push_back(push);
      pending_.push_back(pushes_.size() - 1);
    };
  }

  void Shown(double paintMs) {
    const Clock::time_point now = Clock::now();
    for (size_t index : pending_) {
      TPush& push = pushes_[index];
      push.ShownMs = std::chrono::duration<double, std::milli>(now - push.Arrival).count();
      push.PaintMs = paintMs;
    }
    pending_.clear();
    if (tablesLoaded_ && !ready_) {
      ready_ = true;
      std::printf("viewer: logged in, %d rows loaded and shown after %.2f s\n",
                  GlobalTransactions->Count(), SecondsSince(started_));
      std::fflush(stdout);
      loadStart_ = Clock::now();
      cpuAtReady_ = OwnCpuSeconds();
      serviceCpuAtReady_ = ProcessCpuSeconds(args_.ServicePid);
      firstLoadPush_ = pushes_.size();
      if (args_.StallPushes > 0) {
        StartStall();
      } else {
        Touch(args_.WorkFolder + "/beside-ready");
      }
    }
  }

  // ---- --stall ----

  static double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  TTableViewBase* Table() const { return dynamic_cast<TTableViewBase*>(view_.get()); }
  std::string TopRow() const {
    const TMultiListModel& model = Table()->MultiList->Model();
    const int first = model.RowsInView().first;
    return first < model.Count() ? std::string(model.Row(first).ID()) : std::string();
  }

  // Three rows chosen and the list scrolled, as a user leaves them; then the GUI thread is
  // watched by a 5 ms timer whose longest gap is its longest stall.
  void StartStall() {
    TTableViewBase* table = Table();
    TMultiListModel& model = table->MultiList->Model();
    if (model.Count() < 40) {
      std::fprintf(stderr, "bench_viewer_live: too few rows for --stall\n");
      QApplication::exit(2);
      return;
    }
    model.ClearSelections();
    for (int index : {12, 15, 18}) model.SetSelected(index, true);
    model.SetFocusedItem(18);
    model.SetScrollY(model.Row(10).Y);
    table->MultiList->ArangeItems();
    chosen_ = table->SelectedIDs();
    top_ = TopRow();
    stalling_ = true;
    lastFirstRow_ = GlobalTransactions->Items(0);
    appliedRows_ = GlobalTransactions->Count();
    stallStart_ = Clock::now();
    lastTick_ = stallStart_;
    stallCpuStart_ = ThreadCpuSeconds();
    processCpuStart_ = OwnCpuSeconds();
    probe_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - lastTick_).count();
      lastTick_ = now;
      longestGapMs_ = std::max(longestGapMs_, gap);
      pushGapMs_ = std::max(pushGapMs_, gap);
      if (gap > 55) ++gapsOver50_;
    });
    probe_.start(5);
    // What the probe and the idle event loop cost alone, before the participants start.
    QTimer::singleShot(IdleSeconds * 1000, &area_, [this] {
      const double idle = ThreadCpuSeconds() - stallCpuStart_;
      std::printf(
          "viewer: --stall: idle for %d s (the probe and the event loop alone): busy "
          "%.1f %%, longest stall %.1f ms\n",
          IdleSeconds, 100.0 * idle / IdleSeconds, longestGapMs_ - 5);
      stallStart_ = Clock::now();
      stallCpuStart_ = ThreadCpuSeconds();
      processCpuStart_ = OwnCpuSeconds();
      longestGapMs_ = 0;
      pushGapMs_ = 0;
      gapsOver50_ = 0;
      Touch(args_.WorkFolder + "/beside-ready");
    });
    std::printf(
        "viewer: --stall: rows %s chosen, %s first in sight; waiting for %d whole-table "
        "pushes\n",
        (chosen_[0] + " " + chosen_[1] + " " + chosen_[2]).c_str(), top_.c_str(),
        args_.StallPushes);
    std::fflush(stdout);
  }

  // A push is reported when the next one comes: the stall that holds its own handling (the
  // table swapped in, the rows applied) ends only once the GUI thread is back in its event
  // loop, after this call, and its paint follows later still. A push that waited while the
  // worker decoded one behind it is handled as superseded, without its rows: an applied one
  // brings new row objects.
  void StallPush(Clock::time_point arrival) {
    if (stallPushes_ > 0) {
      pushGapsMs_.push_back(std::chrono::duration<double, std::milli>(arrival - lastPush_).count());
      EndPushStall();
    }
    lastPush_ = arrival;
    const void* firstRow = GlobalTransactions->Count() > 0 ? GlobalTransactions->Items(0) : nullptr;
    const bool applied = firstRow != lastFirstRow_;
    lastFirstRow_ = firstRow;
    if (applied) {
      if (appliedRows_ >= 0) addedRows_.push_back(GlobalTransactions->Count() - appliedRows_);
      appliedRows_ = GlobalTransactions->Count();
      ++appliedPushes_;
    }
    std::printf("viewer: --stall: push %d after %.1f s, %d rows%s\n", stallPushes_ + 1,
                SecondsSince(stallStart_), GlobalTransactions->Count(),
                applied ? "" : " (superseded by the next before it was decoded)");
    std::fflush(stdout);
    pushGapMs_ = 0;
    // The last push's handling and paint are watched too before the end.
    if (++stallPushes_ >= args_.StallPushes)
      QTimer::singleShot(StallTailMs, &area_, [this] { FinishStall(); });
  }

  // The longest stall from the last push's handling on, to the next push or the end.
  void EndPushStall() {
    std::printf("viewer: --stall:   push %d: longest stall from its handling on %.1f ms\n",
                stallPushes_, pushGapMs_ - 5);
    pushStallsMs_.push_back(pushGapMs_ - 5);
  }

  void FinishStall() {
    if (!stalling_) return;
    stalling_ = false;
    probe_.stop();
    if (stallPushes_ > 0) EndPushStall();
    const double wall = SecondsSince(stallStart_);
    const double gui = ThreadCpuSeconds() - stallCpuStart_;
    const double all = OwnCpuSeconds() - processCpuStart_;
    const bool kept = Table()->SelectedIDs() == chosen_;
    const bool inSight = TopRow() == top_;
    std::printf(
        "viewer: --stall: %d whole-table pushes in %.1f s, %d rows at the end; arrival "
        "interval %s\n",
        stallPushes_, wall, GlobalTransactions->Count(), Spread(pushGapsMs_).c_str());
    std::printf(
        "viewer: --stall: %d of them applied, the others superseded; rows added per "
        "applied push median %.0f, max %.0f\n",
        appliedPushes_, Percentile(addedRows_, 50),
        addedRows_.empty() ? 0.0 : *std::max_element(addedRows_.begin(), addedRows_.end()));
    std::printf(
        "viewer: --stall: GUI thread longest stall %.1f ms (longest gap of a 5 ms timer), "
        "%d gaps over 50 ms; busy %.2f s of %.1f s (%.1f %%), %.1f ms per push; the "
        "worker and Qt's threads %.2f s more\n",
        longestGapMs_ - 5, gapsOver50_, gui, wall, 100.0 * gui / wall,
        stallPushes_ > 0 ? 1000.0 * gui / stallPushes_ : 0.0, all - gui);
    std::printf("viewer: --stall: longest stall between two pushes: %s\n",
                Spread(pushStallsMs_).c_str());
    std::printf("viewer: --stall: the 3 chosen rows %s, the first row in sight %s\n",
                kept ? "stayed chosen" : "did NOT stay chosen",
                inSight ? "stayed" : "did NOT stay");
    const bool every = stallPushes_ >= args_.StallPushes;
    if (!every)
      std::printf("viewer: --stall: only %d of the %d pushes came before the orders ended\n",
                  stallPushes_, args_.StallPushes);
    if (!args_.Screenshot.empty()) area_.grab().save(QString::fromStdString(args_.Screenshot));
    std::fflush(stdout);
    QApplication::exit(kept && inSight && every ? 0 : 1);
  }

  void OnReport(const TProtocolClass& r) {
    if (r.ProtocolType != ptError && r.ProtocolType != ptException) return;
    if (++errors_ <= MaxReportedErrors) std::fprintf(stderr, "viewer report: %s\n", r.Text.c_str());
  }

  void Poll() {
    if (args_.StallPushes > 0 && ready_) {
      // The pushes end it, or the end of the orders with fewer of them.
      const double quiet = std::chrono::duration<double>(Clock::now() - lastFrameActivity_).count();
      if (stalling_ && !inFrame_ && quiet >= StallQuietSeconds &&
          Exists(args_.WorkFolder + "/load-done"))
        FinishStall();
      return;
    }
    if (SecondsSince(started_) > GiveUpSeconds) {
      std::fprintf(stderr, "bench_viewer_live: no end after %.0f s, giving up\n", GiveUpSeconds);
      QApplication::exit(3);
      return;
    }
    if (!ready_) {
      if (SecondsSince(started_) > 120) {
        std::fprintf(stderr, "bench_viewer_live: not logged in after 120 s\n");
        QApplication::exit(2);
      }
      return;
    }
    if (!loadDone_ && Exists(args_.WorkFolder + "/load-done")) {
      loadDone_ = true;
      cpuAtLoadDone_ = OwnCpuSeconds();
      serviceCpuAtLoadDone_ = ProcessCpuSeconds(args_.ServicePid);
      loadSeconds_ = SecondsSince(loadStart_);
      loadDonePush_ = pushes_.size();
    }
    const double quiet = std::chrono::duration<double>(Clock::now() - lastFrameActivity_).count();
    if (loadDone_ && !finished_ && !inFrame_ && quiet >= QuietSeconds) {
      finished_ = true;
      Finish();
    }
  }

  void Finish() {
    std::vector<double> shown[3], apply[3], paint[3], rows[3];
    size_t bytes[3] = {0, 0, 0};
    size_t count[3] = {0, 0, 0}, unshown[3] = {0, 0, 0};
    for (const TPush& p : pushes_) {
      const int k = static_cast<int>(p.Kind);
      ++count[k];
      bytes[k] += p.Bytes;
      if (p.ShownMs >= 0) {
        shown[k].push_back(p.ShownMs);
        paint[k].push_back(p.PaintMs);
      } else {
        ++unshown[k];
      }
      apply[k].push_back(p.ApplyMs);
      if (p.Rows >= 0) rows[k].push_back(static_cast<double>(p.Rows));
    }
    const char* names[3] = {"table chain at login", "whole-table pushes", "row pushes"};
    for (int k = 0; k < 3; ++k) {
      if (count[k] == 0) {
        std::printf("viewer: %s: none\n", names[k]);
        continue;
      }
      std::printf(
          "viewer: %s: %zu, %.1f MB, transaction rows per push min %.0f / median %.0f / "
          "max %.0f\n",
          names[k], count[k], static_cast<double>(bytes[k]) / 1e6,
          rows[k].empty() ? 0.0 : *std::min_element(rows[k].begin(), rows[k].end()),
          Percentile(rows[k], 50),
          rows[k].empty() ? 0.0 : *std::max_element(rows[k].begin(), rows[k].end()));
      if (unshown[k] > 0)
        std::printf("viewer:   %zu of them not followed by a paint\n", unshown[k]);
      std::printf("viewer:   arrival -> shown: %s\n", Spread(shown[k]).c_str());
      std::printf(
          "viewer:   of it until handled (transfer, decode, apply + refresh): %s; "
          "paint: %s\n",
          Spread(apply[k]).c_str(), Spread(paint[k]).c_str());
      if (k == static_cast<int>(TPushKind::WholeTable) && !largeTransfersMs_.empty())
        std::printf("viewer:   frame transfer of the large frames (first byte -> last): %s\n",
                    Spread(largeTransfersMs_).c_str());
    }
    std::string byCommand;
    for (const auto& [name, n] : rowPushes_) byCommand += " " + name + " " + std::to_string(n);
    std::printf("viewer: row pushes by command:%s; other messages: %lld\n",
                byCommand.empty() ? " none" : byCommand.c_str(),
                static_cast<long long>(otherMessages_));
    const int tableRows = GlobalTransactions->Count();
    const auto* table = dynamic_cast<const TTableViewBase*>(view_.get());
    const int shownRows = table != nullptr ? table->FilterRecords.Count() : -1;
    const double hwm = OwnMemoryMB("VmHWM:");
    std::printf(
        "viewer: VmHWM %.0f MB (%.0f MB before the login), VmRSS %.0f MB; table %d rows, "
        "view shows %d: %.0f bytes of peak per table row\n",
        hwm, memoryBeforeLoginMB_, OwnMemoryMB("VmRSS:"), tableRows, shownRows,
        tableRows > 0 ? (hwm - memoryBeforeLoginMB_) * 1048576.0 / tableRows : 0.0);
    const double cpu = cpuAtLoadDone_ - cpuAtReady_;
    const size_t loadPushes = loadDonePush_ - firstLoadPush_;
    std::printf(
        "viewer: CPU %.2f s during the %.1f s of load (%.0f %% of a core), %.1f ms per push\n", cpu,
        loadSeconds_, loadSeconds_ > 0 ? 100.0 * cpu / loadSeconds_ : 0.0,
        loadPushes > 0 ? 1000.0 * cpu / static_cast<double>(loadPushes) : 0.0);
    if (serviceCpuAtReady_ >= 0 && serviceCpuAtLoadDone_ >= 0)
      std::printf("service: CPU %.2f s during the load\n",
                  serviceCpuAtLoadDone_ - serviceCpuAtReady_);
    if (errors_ > 0) std::printf("viewer: %d error reports\n", errors_);
    WriteIds();
    if (!args_.Screenshot.empty()) area_.grab().save(QString::fromStdString(args_.Screenshot));
    std::fflush(stdout);
    QApplication::exit(0);
  }

  void WriteIds() {
    if (args_.IdsFile.empty()) return;
    std::ofstream out(args_.IdsFile);
    for (int i = 0; i < GlobalTransactions->Count(); ++i)
      out << GlobalTransactions->GetItem(i)->ID() << '\n';
  }

  const TArguments& args_;
  TViewerFolders folders_;
  TViewerGlobals globals_;
  TServiceConnector& connector_ = *GlobalServiceConnector;
  TEventHubSignals hubSignals_{*GlobalEventHub};
  TViewArea area_;
  std::unique_ptr<TViewBase> view_;

  Clock::time_point started_, loadStart_, frameStart_, lastFrameActivity_ = Clock::now();
  bool inFrame_ = false;
  uint32_t frameBytes_ = 0;
  std::deque<Clock::time_point> frameStarts_;
  std::vector<double> largeTransfersMs_;
  std::vector<TPush> pushes_;
  std::vector<size_t> pending_;
  std::map<std::string, int64_t> rowPushes_;
  int64_t otherMessages_ = 0;
  size_t firstLoadPush_ = 0, loadDonePush_ = 0;
  bool tablesLoaded_ = false, ready_ = false, loadDone_ = false, finished_ = false;
  double memoryBeforeLoginMB_ = 0, loadSeconds_ = 0;
  double cpuAtReady_ = 0, cpuAtLoadDone_ = 0, serviceCpuAtReady_ = -1, serviceCpuAtLoadDone_ = -1;
  int errors_ = 0;

  static constexpr int IdleSeconds = 3;
  static constexpr int StallTailMs = 500;
  static constexpr double StallQuietSeconds = 5;
  bool stalling_ = false;
  QTimer probe_;
  std::vector<std::string> chosen_;
  std::string top_;
  Clock::time_point stallStart_, lastTick_, lastPush_;
  double stallCpuStart_ = 0, processCpuStart_ = 0, longestGapMs_ = 0, pushGapMs_ = 0;
  std::vector<double> pushStallsMs_;
  int gapsOver50_ = 0, stallPushes_ = 0;
  std::vector<double> pushGapsMs_, addedRows_;
  const void* lastFirstRow_ = nullptr;
  int appliedRows_ = -1, appliedPushes_ = 0;
};

// The run without a viewer: the service's CPU time between the same two points.
int RunWithoutViewer(const TArguments& a) {
  const double before = ProcessCpuSeconds(a.ServicePid);
  const Clock::time_point start = Clock::now();
  Touch(a.WorkFolder + "/beside-ready");
  while (!Exists(a.WorkFolder + "/load-done")) {
    if (SecondsSince(start) > GiveUpSeconds) return 3;
    usleep(100000);
  }
  const double after = ProcessCpuSeconds(a.ServicePid);
  if (before >= 0 && after >= 0)
    std::printf("service: CPU %.2f s during the load\n", after - before);
  return 0;
}

std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The viewer's table against the service's saved one: same row count, same IDs.
int Compare(const std::string& dataFolder, const std::string& idsFile) {
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  TTransactions saved;
  const std::string file = dataFolder + "/Database/Transactions.bin";
  if (!saved.LoadFromFile(file)) {
    std::fprintf(stderr, "bench_viewer_live: %s does not load\n", file.c_str());
    return 2;
  }
  const std::vector<std::string> viewer = ReadLines(idsFile);
  std::unordered_set<std::string> viewerIds(viewer.begin(), viewer.end());
  std::unordered_set<std::string> savedIds;
  int64_t onlySaved = 0;
  for (int i = 0; i < saved.Count(); ++i) {
    const std::string& id = saved.GetItem(i)->ID();
    savedIds.insert(id);
    if (viewerIds.count(id) == 0) ++onlySaved;
  }
  int64_t onlyViewer = 0;
  for (const std::string& id : viewerIds)
    if (savedIds.count(id) == 0) ++onlyViewer;
  const bool equal = viewer.size() == static_cast<size_t>(saved.Count()) &&
                     viewerIds.size() == viewer.size() && onlySaved == 0 && onlyViewer == 0;
  std::printf(
      "table check: viewer %zu rows, service saved %d rows; %lld only in the saved "
      "table, %lld only in the viewer: %s\n",
      viewer.size(), saved.Count(), static_cast<long long>(onlySaved),
      static_cast<long long>(onlyViewer), equal ? "equal" : "NOT equal");
  return equal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compare") return Compare(argv[2], argv[3]);
  TArguments arguments;
  if (!ParseArguments(argc, argv, arguments)) return 2;
  if (arguments.NoViewer) return RunWithoutViewer(arguments);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetAnimationsEnabled(false);
  GlobalServiceMode = false;
  TLiveViewer viewer(arguments);
  return viewer.Run();
}
