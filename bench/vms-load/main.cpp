// vms-load: participants and viewers against a running service on this machine. Prints the
// acknowledged orders per second, the latency from send to acknowledgement and the
// service's CPU time per acknowledged order and its peak memory. Bounded in time and count; it
// stops by itself.

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "LoadClient.h"
#include "LoadData.h"
#include "SecurityUtils.h"

namespace {

// These three bounds are enforced by ParseArguments and printed by PrintHelp, so a change here
// reaches both.
constexpr int MaxParticipants = 1000;
constexpr int MaxViewers = 100;
constexpr double MaxDuration = 3600;
// Given to each RunParticipant as its time for late acknowledgements, and also part of the time
// limit in Run.
constexpr double DrainSeconds = 5;

// The command line's values with their defaults. Prepare and Verify also choose the mode: main
// looks at Prepare first, then at Verify, and starts a load run when both are empty.
struct Arguments {
  LoadSettings Load;
  int Participants = 10;
  int Viewers = 0;
  double Duration = 10;
  // 0 makes Run look the process up by its listening port.
  int Pid = 0;
  std::string Password = std::string(ShippedDefaultServicePassword);
  std::string DataFolder;
  std::string AckedFile;
  std::string Prepare;
  std::string Verify;
  // Stays negative unless --rows is given, which makes PrepareDataFolder leave the transactions
  // table alone.
  int64_t Rows = -1;
};

// The three limits at the end fill the placeholders in the order they occur in the text, so moving
// the lines for participants, viewers or duration means moving the arguments too.
void PrintHelp() {
  std::printf(
      "Usage: vms-load [options]              load run against a service on loopback\n"
      "       vms-load --prepare DIR [--rows N] [--password P]\n"
      "                                       options record (automatic admission) and N\n"
      "                                       transactions in a data folder, before the start\n"
      "       vms-load --verify DIR --acked-file FILE\n"
      "                                       every order in FILE is in DIR's Transactions.bin\n"
      "\n"
      "  --participants N        simulated participants (10, at most %d)\n"
      "  --orders-per-message K  orders in one msSendTransactions (1)\n"
      "  --message-size BYTES    payload size of one msSendTransactions (0: smallest)\n"
      "  --window W              unacknowledged orders in flight per participant (50)\n"
      "  --viewers V             logged-in viewers that ask for the transactions table at the\n"
      "                          start and read the pushes (0, at most %d)\n"
      "  --duration S            seconds of sending (10, at most %.0f)\n"
      "  --max-orders N          orders per participant at most (1000000)\n"
      "  --pace S                seconds between one participant's messages (0: no pause)\n"
      "  --host ADDRESS          service address, loopback only (127.0.0.1)\n"
      "  --port PORT             service port (14091)\n"
      "  --ca FILE               CA file the service certificate is checked against\n"
      "  --password TEXT         service password (the shipped default)\n"
      "  --server-key KEY        the service's server key, or\n"
      "  --data-dir DIR          the service's data folder to read it from\n"
      "  --pid PID               service process for the peak memory (else found by port)\n"
      "  --acked-file FILE       write the acknowledged message IDs, one a line\n",
      MaxParticipants, MaxViewers, MaxDuration);
}

// Takes literal addresses only, since inet_pton resolves no names: "localhost" is refused. For
// IPv4 just the top byte is compared, so the whole 127 block passes; for IPv6 only the single
// loopback address does.
bool IsLoopback(const std::string& Host) {
  in_addr v4{};
  if (inet_pton(AF_INET, Host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, Host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The whole text must be a number within Low and High, both included. Empty text, trailing
// characters as in "10s" and NaN, which fails both comparisons, are refused. Value is written even
// on failure, so it may be used only after true.
bool ParseNumber(const char* Text, double Low, double High, double& Value) {
  char* end = nullptr;
  Value = std::strtod(Text, &end);
  return end != Text && *end == '\0' && Value >= Low && Value <= High;
}

// False (with a message printed) for anything it cannot use.
bool ParseArguments(int argc, char** argv, Arguments& A, bool& Help) {
  Help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Help ends the parsing at once: later options are not looked at and the host is not checked.
    if (name == "--help" || name == "-h") {
      Help = true;
      return true;
    }
    // Apart from help, each option takes a value, so the value is fetched before the name is
    // compared. An unknown option at the very end is therefore reported as needing a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vms-load: %s needs a value\n", name.c_str());
      return false;
    }
    const char* value = argv[++i];
    double n = 0;
    // Leaves the parsed number in n for the branch that called it, or prints the allowed range.
    // The branches for whole numbers then cut off a fraction: --window 2.7 becomes 2.
    auto number = [&](double Low, double High) {
      if (ParseNumber(value, Low, High, n)) return true;
      std::fprintf(stderr, "vms-load: %s %s: expected a number from %.0f to %.0f\n", name.c_str(),
                   value, Low, High);
      return false;
    };
    if (name == "--participants") {
      if (!number(1, MaxParticipants)) return false;
      A.Participants = static_cast<int>(n);
    } else if (name == "--orders-per-message") {
      if (!number(1, 10000)) return false;
      A.Load.OrdersPerMessage = static_cast<int>(n);
    } else if (name == "--message-size") {
      if (!number(0, 64 * 1024 * 1024)) return false;
      A.Load.MessageSize = static_cast<int>(n);
    } else if (name == "--window") {
      if (!number(1, 100000)) return false;
      A.Load.Window = static_cast<int>(n);
    } else if (name == "--viewers") {
      if (!number(0, MaxViewers)) return false;
      A.Viewers = static_cast<int>(n);
    } else if (name == "--duration") {
      if (!number(0.1, MaxDuration)) return false;
      A.Duration = n;
    } else if (name == "--max-orders") {
      if (!number(1, 1e9)) return false;
      A.Load.MaxOrdersPerParticipant = static_cast<int64_t>(n);
    } else if (name == "--pace") {
      if (!number(0, 60)) return false;
      A.Load.Pace = n;
    } else if (name == "--port") {
      if (!number(1, 65535)) return false;
      A.Load.Port = static_cast<uint16_t>(n);
    } else if (name == "--pid") {
      if (!number(1, 1e9)) return false;
      A.Pid = static_cast<int>(n);
    } else if (name == "--rows") {
      if (!number(0, 1e8)) return false;
      A.Rows = static_cast<int64_t>(n);
    } else if (name == "--host") {
      A.Load.Host = value;
    } else if (name == "--ca") {
      A.Load.CaFile = value;
    } else if (name == "--password") {
      A.Password = value;
    } else if (name == "--server-key") {
      A.Load.ServerKey = value;
    } else if (name == "--data-dir") {
      A.DataFolder = value;
    } else if (name == "--acked-file") {
      A.AckedFile = value;
    } else if (name == "--prepare") {
      A.Prepare = value;
    } else if (name == "--verify") {
      A.Verify = value;
    } else {
      std::fprintf(stderr, "vms-load: unknown option %s (see --help)\n", name.c_str());
      return false;
    }
  }
  // Checked after the loop, as --host can stand anywhere on the command line and the last one
  // given counts.
  if (!IsLoopback(A.Load.Host)) {
    std::fprintf(stderr, "vms-load: %s is not a loopback address; only this machine is loaded\n",
                 A.Load.Host.c_str());
    return false;
  }
  return true;
}

// Four random bytes as eight hex digits, plus the terminator: 0A FF 00 1C becomes 0AFF001C. If
// OpenSSL delivers no random bytes, the tag is 0.
std::string RandomTag() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "0";
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// Expects ascending microseconds and returns milliseconds. The rank is rounded down without
// interpolation: with 200 values and P = 0.99, 0.99 * 199 = 197.01 picks index 197. P = 1.0 gives
// the largest value, and an empty list gives 0.
double Percentile(const std::vector<uint32_t>& Sorted, double P) {
  if (Sorted.empty()) return 0;
  const size_t index = std::min(Sorted.size() - 1, static_cast<size_t>(P * (Sorted.size() - 1)));
  return Sorted[index] / 1000.0;
}

// Exit codes: 0 when every listed order is in the table, 1 when one is missing or the table does
// not load, 2 when the ID file cannot be read, which includes a call without --acked-file.
int Verify(const Arguments& A) {
  std::ifstream in(A.AckedFile);
  if (!in) {
    std::fprintf(stderr, "vms-load: cannot read %s\n", A.AckedFile.c_str());
    return 2;
  }
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ids.push_back(line);
  int64_t rows = 0, missing = 0;
  std::string error;
  if (!CountMissingOrders(A.Verify, ids, rows, missing, error)) {
    std::fprintf(stderr, "vms-load: %s\n", error.c_str());
    return 1;
  }
  std::printf("verify: %lld rows saved, %zu orders acknowledged, %lld of them missing\n",
              static_cast<long long>(rows), ids.size(), static_cast<long long>(missing));
  return missing == 0 ? 0 : 1;
}

// Runs one load test in a fixed order: viewers log in, participants log in, a common start moment
// is set, and the threads work until the deadline and the drain are over. Returns 2 when a setting
// or the TLS context is missing, and 1 for a failed handshake, a participant's error, no
// acknowledgement in time or an unwritable ID file. The watchdog thread ends the process with 3.
int Run(Arguments& A) {
  if (A.Load.CaFile.empty()) {
    std::fprintf(stderr, "vms-load: --ca is needed\n");
    return 2;
  }
  A.Load.PasswordDigest = GlobalSecurityManager->CreateIndyHash(A.Password);
  // A key given on the command line wins over the data folder. ReadServerKey returns an empty
  // string on failure, which the next check catches.
  if (A.Load.ServerKey.empty() && !A.DataFolder.empty())
    A.Load.ServerKey = ReadServerKey(A.DataFolder);
  if (A.Load.ServerKey.empty()) {
    std::fprintf(stderr,
                 "vms-load: no server key (--server-key, or --data-dir with Options.bin)\n");
    return 2;
  }
  A.Load.RunTag = RandomTag();

  std::string error;
  SSL_CTX* context = CreateClientContext(A.Load.CaFile, error);
  if (context == nullptr) {
    std::fprintf(stderr, "vms-load: %s\n", error.c_str());
    return 2;
  }
  // The run ends by itself even when the service stops answering.
  const double limit = A.Duration + DrainSeconds + 60;
  // Detached so that a normal end does not wait for it; limit is captured by value because the
  // thread can outlive this function. _Exit ends the process without joining threads or running
  // destructors, so a blocked thread cannot hold it up. With the default 10 s the limit is 10 + 5
  // + 60 = 75 s, counted from here and so including the handshakes.
  std::thread([limit] {
    std::this_thread::sleep_for(std::chrono::duration<double>(limit));
    std::fprintf(stderr, "vms-load: no end after %.0f s, giving up\n", limit);
    std::_Exit(3);
  }).detach();

  // Viewers first, so that every order push reaches them.
  std::vector<std::unique_ptr<LoadConnection>> viewers;
  // The handshakes run one after another on this thread. No viewer thread exists yet, so a failure
  // can return without stopping one.
  for (int v = 0; v < A.Viewers; ++v) {
    auto connection = std::make_unique<LoadConnection>(context);
    if (!connection->Open(A.Load.Host, A.Load.Port, error) ||
        !RunHandshake(*connection, true, v, A.Load, error)) {
      std::fprintf(stderr, "vms-load: viewer %d: %s\n", v, error.c_str());
      return 1;
    }
    viewers.push_back(std::move(connection));
  }
  std::atomic<bool> stopViewers{false};
  std::atomic<int64_t> viewerMessages{0}, viewerBytes{0};
  std::vector<std::thread> viewerThreads;
  // The participants' sending begins after their handshakes, at most a few seconds from now;
  // the viewers learn the exact moment before it comes.
  std::atomic<int64_t> startTicks{0};
  // Sized before the threads start, since each thread writes to its own element through a
  // reference; growing the vector later would move the elements away under them.
  std::vector<ViewerResult> viewerResults(viewers.size());
  // The index and the connection pointer are captured by value because v changes with the loop.
  // Everything else is shared by reference, so the threads must be joined before Run's locals go
  // away.
  for (size_t v = 0; v < viewers.size(); ++v)
    viewerThreads.emplace_back([&, v, c = viewers[v].get()] {
      // 0 stands for "no start set yet". The stop flag is watched as well, otherwise a failed
      // participant handshake would leave this thread waiting and the join below would never
      // return.
      while (startTicks.load() == 0 && !stopViewers.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Rebuilds the time point from the raw clock ticks, so viewers and participants measure
      // against the same start.
      const LoadClock::time_point begin{LoadClock::duration(startTicks.load())};
      const auto end = begin + std::chrono::microseconds(static_cast<int64_t>(A.Duration * 1e6));
      RunViewer(*c, stopViewers, viewerMessages, viewerBytes, begin, end, viewerResults[v],
                static_cast<int>(v));
    });

  std::vector<std::unique_ptr<LoadConnection>> participants;
  // All participants log in before the start is set, so handshake time stays out of the measured
  // interval.
  for (int p = 0; p < A.Participants; ++p) {
    auto connection = std::make_unique<LoadConnection>(context);
    if (!connection->Open(A.Load.Host, A.Load.Port, error) ||
        !RunHandshake(*connection, false, p, A.Load, error)) {
      std::fprintf(stderr, "vms-load: participant %d: %s\n", p, error.c_str());
      // The viewer threads are already running here. They must be stopped and joined first, as
      // destroying a joinable std::thread terminates the program.
      stopViewers = true;
      for (auto& t : viewerThreads) t.join();
      return 1;
    }
    participants.push_back(std::move(connection));
  }

  // The start lies 50 ms ahead, which leaves time to publish it to the viewers and to create the
  // sampler and participant threads.
  const auto start = LoadClock::now() + std::chrono::milliseconds(50);
  const auto deadline = start + std::chrono::microseconds(static_cast<int64_t>(A.Duration * 1e6));
  // This store releases the viewer threads from their wait, so start must be final by now.
  startTicks = start.time_since_epoch().count();
  std::vector<ParticipantResult> results(participants.size());
  // The service's CPU time over exactly the measured interval: less at the mercy of the
  // machine's other load than the rate.
  const int pid = A.Pid != 0 ? A.Pid : FindListeningPid(A.Load.Port);
  // Index 0 is the reading at the start, index 1 the one at the deadline; the report uses their
  // difference.
  int64_t cpuUser[2] = {0, 0}, cpuSystem[2] = {0, 0};
  bool cpuKnown = pid != 0;
  // Samples on a thread of its own because this one goes on to create and join the participants.
  // It may clear cpuKnown, which this thread reads again only after the join; if either reading
  // fails, the CPU line is left out.
  std::thread cpuSampler([&] {
    if (!cpuKnown) return;
    std::this_thread::sleep_until(start);
    cpuKnown = ProcessCpuMicros(pid, cpuUser[0], cpuSystem[0]);
    std::this_thread::sleep_until(deadline);
    cpuKnown = cpuKnown && ProcessCpuMicros(pid, cpuUser[1], cpuSystem[1]);
  });
  std::vector<std::thread> threads;
  for (size_t p = 0; p < participants.size(); ++p)
    threads.emplace_back([&, p] {
      RunParticipant(*participants[p], static_cast<int>(p), A.Load, start, deadline, DrainSeconds,
                     results[p]);
    });
  // Participants return only after their drain, so the viewers go on reading the pushes until
  // then. Setting the stop flag earlier would cut their figures short.
  for (auto& t : threads) t.join();
  cpuSampler.join();
  // The sending interval alone, without the drain. That matches acked, which counts only
  // acknowledgements before the deadline.
  const double elapsed = std::chrono::duration<double>(deadline - start).count();
  stopViewers = true;
  for (auto& t : viewerThreads) t.join();

  int64_t sent = 0, acked = 0, late = 0, other = 0;
  std::vector<uint32_t> latencies;
  int failed = 0;
  // A participant that ended with an error still adds what it counted up to then; the error itself
  // shows on stderr and in the exit code.
  for (size_t p = 0; p < results.size(); ++p) {
    const ParticipantResult& r = results[p];
    if (!r.Error.empty()) {
      std::fprintf(stderr, "vms-load: participant %zu: %s\n", p, r.Error.c_str());
      ++failed;
    }
    sent += r.Sent;
    acked += r.Acknowledged;
    late += r.AcknowledgedLate;
    other += r.OtherReplies;
    latencies.insert(latencies.end(), r.LatencyMicros.begin(), r.LatencyMicros.end());
  }
  // Percentile picks by position and needs ascending order across all participants, not just
  // within each one's list.
  std::sort(latencies.begin(), latencies.end());

  std::printf("vms-load: %d participants, %d orders/message, window %d, %d viewers, %.1f s\n",
              A.Participants, A.Load.OrdersPerMessage, A.Load.Window, A.Viewers, A.Duration);
  std::printf(
      "sent %lld orders, acknowledged %lld in time, %lld while draining, %lld unacknowledged\n",
      static_cast<long long>(sent), static_cast<long long>(acked), static_cast<long long>(late),
      static_cast<long long>(sent - acked - late));
  // Late acknowledgements are left out: 50000 in time over 10 s give 5000 orders/s, however many
  // arrive while draining.
  std::printf("throughput: %.0f acknowledged orders/s\n", acked / elapsed);
  std::printf("latency send->ack: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              Percentile(latencies, 0.50), Percentile(latencies, 0.99), Percentile(latencies, 1.0));
  if (A.Viewers > 0) {
    std::printf("viewers: %lld pushes, %.1f MB\n", static_cast<long long>(viewerMessages.load()),
                viewerBytes.load() / 1e6);
    // How fresh each viewer's transactions table stayed while the orders came.
    double oldest = 0;
    // Starts at the largest value so that the first viewer's count replaces it.
    int64_t fewest = INT64_MAX;
    std::string each;
    for (size_t v = 0; v < viewerResults.size(); ++v) {
      const ViewerResult& r = viewerResults[v];
      oldest = std::max(oldest, r.OldestTableSeconds);
      fewest = std::min(fewest, r.Tables);
      char line[128];
      // A first or asked time of -1.00 s means that no such table arrived. snprintf cuts the text
      // at the buffer's size instead of writing past it.
      std::snprintf(line, sizeof line, "%s%.2f s/%lld/first %.2f s/delivery %.2f s/asked %.2f s",
                    v == 0 ? "" : ", ", r.OldestTableSeconds, static_cast<long long>(r.Tables),
                    r.FirstTableSeconds, r.LongestDeliverySeconds, r.TableReplySeconds);
      each += line;
      if (!r.Error.empty())
        std::fprintf(stderr, "vms-load: viewer %zu: connection ended: %s\n", v, r.Error.c_str());
    }
    std::printf(
        "viewer tables: oldest held %.2f s, fewest received %lld (per viewer: oldest/received/"
        "first arrival/longest from making to arrival/the asked table's reply: %s)\n",
        oldest, static_cast<long long>(fewest), each.c_str());
  }
  if (other > 0) std::printf("other replies: %lld\n", static_cast<long long>(other));
  // Both readings must have succeeded, and acked is a divisor below.
  if (cpuKnown && acked > 0) {
    // Differences in microseconds. With 2000000 user and 1000000 system for 50000 orders in 10 s,
    // the line shows 60.0 us per order and 30 % of a core. A service busy on several cores can
    // exceed 100 %.
    const double user = static_cast<double>(cpuUser[1] - cpuUser[0]);
    const double system = static_cast<double>(cpuSystem[1] - cpuSystem[0]);
    std::printf(
        "service CPU: %.1f us per acknowledged order (user %.1f, system %.1f), %.0f %% of a core\n",
        (user + system) / acked, user / acked, system / acked,
        100 * (user + system) / 1e6 / elapsed);
  }
  // VmHWM is the highest resident memory since the process started, so it also covers the time
  // before this run. -1 stands for no process found as well as for an unreadable status file.
  const int64_t peak = pid != 0 ? PeakMemoryKB(pid) : -1;
  if (peak >= 0)
    std::printf("service pid %d: peak memory (VmHWM) %lld kB\n", pid, static_cast<long long>(peak));
  else
    std::printf("service peak memory: unknown (no process found)\n");

  if (!A.AckedFile.empty()) {
    // One ID a line is the form Verify reads back. Truncating drops the IDs of an earlier run,
    // which would otherwise be checked along with this one's.
    std::ofstream out(A.AckedFile, std::ios::trunc);
    for (const ParticipantResult& r : results)
      for (const std::string& id : r.AcknowledgedIDs) out << id << '\n';
    if (!out) {
      std::fprintf(stderr, "vms-load: cannot write %s\n", A.AckedFile.c_str());
      return 1;
    }
  }
  // The connections keep a pointer to the context, so they are destroyed before it is freed.
  participants.clear();
  viewers.clear();
  SSL_CTX_free(context);
  // A run without a single acknowledgement in time counts as failed even when no participant
  // reported an error.
  return failed == 0 && acked > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a closed connection is a failed write, not the end of the run
  Arguments arguments;
  bool help = false;
  if (!ParseArguments(argc, argv, arguments, help)) return 2;
  if (help) {
    PrintHelp();
    return 0;
  }
  // Both objects are created before any mode touches options, tables or GlobalSecurityManager, and
  // they live until main returns.
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  // Preparing and verifying work on files alone, so they need neither --ca nor a server key.
  if (!arguments.Prepare.empty()) {
    std::string error;
    if (!PrepareDataFolder(arguments.Prepare, arguments.Password, arguments.Rows, error)) {
      std::fprintf(stderr, "vms-load: %s\n", error.c_str());
      return 1;
    }
    std::printf("prepared %s\n", arguments.Prepare.c_str());
    return 0;
  }
  if (!arguments.Verify.empty()) return Verify(arguments);
  return Run(arguments);
}
