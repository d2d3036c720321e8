// The real service binary under faults: killed in the middle of a save, flooded with
// connections that never speak, sent a frame that announces 2 GB, and fed random frames.
// It runs on 127.0.0.1 with a temporary data folder, program folder and certificates.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ConnectionsTblUtils.h"
#include "FilesAndFoldersUtils.h"
#include "KontakteTblUtils.h"
// The load simulator's client and data-folder helpers: the same TLS client, handshake and
// order loop the benchmark uses, so the test speaks exactly what a participant speaks.
#include "LoadClient.h"
#include "LoadData.h"
#include "OptionsUtils.h"
#include "ServiceGlobals.h"
#include "SocketsTblUtils.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string ServiceBinary = VELMARIS_BINARY_DIR "/service/VelmarisMailServerSrv";
constexpr const char* Password = "fault-test-password";

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A plain TCP connection that never starts TLS.
int ConnectRaw(uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the peer closed the connection (end of stream or reset).
bool RawClosedBy(int Fd, LoadClock::time_point Deadline) {
  while (LoadClock::now() < Deadline) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = recv(Fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

class ServiceFault : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service closes hostile connections while the test still writes to them.
    signal(SIGPIPE, SIG_IGN);
    if (access(ServiceBinary.c_str(), X_OK) != 0) GTEST_SKIP() << ServiceBinary << " not built";
    work_ = folder_.Path();
    data_ = work_ + "/data";
    fs::create_directories(data_ + "/Registry");
    fs::permissions(data_, fs::perms::owner_all);
    port_ = FreePort();
    std::ofstream(data_ + "/Registry/VelmarisMailServerSrv.ini")
        << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << port_
        << "\nDefaultServicePassword=" << Password << "\nPublicAddressURL=\n";
    std::string error;
    ASSERT_TRUE(PrepareDataFolder(data_, Password, -1, error)) << error;
    settings_.Port = port_;
    settings_.PasswordDigest = GlobalSecurityManager->CreateIndyHash(Password);
    settings_.ServerKey = ReadServerKey(data_);
    settings_.Window = 10;
    settings_.RunTag = "FAULT";
    context_ = CreateClientContext(tls_.CaFile(), error);
    ASSERT_NE(context_, nullptr) << error;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (HasFailure() && !work_.empty()) {
      std::ifstream log(work_ + "/service.out");
      std::stringstream text;
      text << log.rdbuf();
      const std::string all = text.str();
      std::cerr << "service output (tail):\n"
                << all.substr(all.size() > 4000 ? all.size() - 4000 : 0) << "\n";
    }
  }

  // Starts the binary and waits until it listens; the timers run at a tenth of their length.
  void StartService() {
    const size_t before = OutputText().size();
    ASSERT_NO_FATAL_FAILURE(SpawnService());
    // Loading a large table under the sanitizers on a loaded machine can take a while.
    const auto deadline = LoadClock::now() + 120s;
    while (LoadClock::now() < deadline) {
      if (OutputText().find("listens on", before) != std::string::npos) return;
      ASSERT_TRUE(Alive()) << "the service ended during its start";
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the service did not listen within 120 s";
  }

  void SpawnService() {
    const std::string out = work_ + "/service.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env = {"VELMARIS_TIMER_SCALE=0.1", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VELMARIS_", 0) != 0 &&
          std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
        env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dataArg = data_, programArg = tls_.Folder();
    std::vector<std::string> args = {ServiceBinary, "--data-dir", dataArg, "--program-dir",
                                     programArg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(
        posix_spawn(&pid_, ServiceBinary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // SIGTERM, then the exit status (-1 when it did not end within 30 s).
  int StopService() {
    kill(pid_, SIGTERM);
    return WaitForExit();
  }

  int WaitForExit() {
    int status = 0;
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  void KillService() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool Alive() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  std::string OutputText() const {
    std::ifstream in(work_ + "/service.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<LoadConnection> LoggedInParticipant(int Number) {
    auto connection = std::make_unique<LoadConnection>(context_);
    std::string error;
    EXPECT_TRUE(connection->Open("127.0.0.1", port_, error)) << error;
    EXPECT_TRUE(RunHandshake(*connection, false, Number, settings_, error)) << error;
    return connection;
  }

  // Sends Count orders with the settings' window; returns how many were acknowledged.
  int64_t PumpOrders(LoadConnection& Connection, int Number, int64_t Count,
                     std::chrono::seconds Time = 20s) {
    const ParticipantResult result = RunOrders(Connection, Number, Count, Time);
    return result.Acknowledged + result.AcknowledgedLate;
  }

  ParticipantResult RunOrders(LoadConnection& Connection, int Number, int64_t Count,
                              std::chrono::seconds Time) {
    LoadSettings settings = settings_;
    settings.MaxOrdersPerParticipant = Count;
    settings.RunTag = settings_.RunTag + std::to_string(runs_++);
    ParticipantResult result;
    const auto now = LoadClock::now();
    RunParticipant(Connection, Number, settings, now, now + Time, Time == 20s ? 5 : 1, result);
    EXPECT_EQ(result.Error, "");
    return result;
  }

  std::string Database() const { return data_ + "/Database"; }

  // True once Text is in the service's output (within Time).
  bool WaitForOutput(const std::string& Text, std::chrono::seconds Time = 10s) const {
    const auto deadline = LoadClock::now() + Time;
    while (LoadClock::now() < deadline) {
      if (OutputText().find(Text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  size_t OutputCount(const std::string& Text) const {
    const std::string all = OutputText();
    size_t count = 0;
    for (size_t at = all.find(Text); at != std::string::npos; at = all.find(Text, at + 1)) ++count;
    return count;
  }

  TServiceGlobals globals_;
  TlsTestFiles tls_;
  TTestFolder folder_{"velmaris-fault"};
  std::string work_, data_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  LoadSettings settings_;
  SSL_CTX* context_ = nullptr;
  int runs_ = 0;
};

// Each record file of the service loads whole: a kill can leave the old or the new content,
// never a torn file.
void ExpectRecordFilesLoad(const std::string& Database, int64_t MinimumTransactions) {
  TTransactions transactions;
  EXPECT_TRUE(transactions.LoadFromFile(Database + "/Transactions.bin"));
  EXPECT_GE(transactions.Count(), MinimumTransactions);
  TKontakte kontakte;
  if (fs::exists(Database + "/Contacts.bin"))
    EXPECT_TRUE(kontakte.LoadFromFile(Database + "/Contacts.bin"));
  TConnections connections;
  if (fs::exists(Database + "/Connections.bin"))
    EXPECT_TRUE(connections.LoadFromFile(Database + "/Connections.bin"));
  TSockets sockets;
  if (fs::exists(Database + "/Sockets.bin"))
    EXPECT_TRUE(sockets.LoadFromFile(Database + "/Sockets.bin"));
  TOptions options;
  EXPECT_TRUE(options.LoadCompleteFromFile(Database + "/Options.bin"));
  for (const auto& entry : fs::directory_iterator(Database))
    EXPECT_EQ(entry.path().string().find(".damaged-"), std::string::npos) << entry.path();
}

TEST_F(ServiceFault, KillDuringSaveLeavesEveryRecordFileLoadable) {
  // A table large enough that its save takes a while, so the kill lands inside it.
  constexpr int64_t Rows = 100000;
  std::string error;
  ASSERT_TRUE(PrepareDataFolder(data_, Password, Rows, error)) << error;
  int caught = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    auto participant = LoggedInParticipant(round);
    ASSERT_GT(PumpOrders(*participant, round, 50), 0);
    // The save timer runs every 3 s here; a changed table is written to "<name>.tmp" first.
    const auto deadline = LoadClock::now() + 15s;
    bool inSave = false;
    while (LoadClock::now() < deadline && !inSave) {
      inSave = fs::exists(Database() + "/Transactions.bin.tmp");
      if (!inSave) std::this_thread::sleep_for(200us);
    }
    KillService();
    caught += inSave ? 1 : 0;
    participant.reset();
    ExpectRecordFilesLoad(Database(), Rows);
    for (const auto& entry : fs::directory_iterator(Database()))
      if (entry.path().extension() == ".tmp") fs::remove(entry.path());
  }
  EXPECT_GT(caught, 0) << "no kill landed inside a save";
  // And the service starts on what the kills left.
  ASSERT_NO_FATAL_FAILURE(StartService());
  auto participant = LoggedInParticipant(9);
  EXPECT_EQ(PumpOrders(*participant, 9, 20), 20);
}

// Mounts made by a test stay in a mount namespace of its own, shared with the service it
// starts; false where none can be made (not root).
bool PrivateMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Immutable (chattr +i) stops every write, also through descriptors already open and also
// for root, whom permission bits do not stop; cleared at the end of the scope.
struct TImmutable {
  explicit TImmutable(std::vector<std::string> Paths) : Paths(std::move(Paths)) {
    Set = true;
    for (const std::string& path : this->Paths) Set = Flag(path, true) && Set;
  }
  ~TImmutable() { Clear(); }
  void Clear() {
    for (const std::string& path : Paths) Flag(path, false);
  }
  static bool Flag(const std::string& Path, bool On) {
    const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }
  std::vector<std::string> Paths;
  bool Set = false;
};

// The Database folder on a tmpfs of its own with what it held; unmounted at the end of the
// scope, also when an assertion left it early.
struct TTmpfsDatabase {
  explicit TTmpfsDatabase(const std::string& Database, const char* Options) : Path(Database) {
    const std::string seed = Database + ".seed";
    fs::copy(Database, seed);
    Mounted = mount("tmpfs", Database.c_str(), "tmpfs", 0, Options) == 0;
    if (Mounted) fs::copy(seed, Database);
    fs::remove_all(seed);
  }
  ~TTmpfsDatabase() {
    if (Mounted) umount2(Path.c_str(), MNT_DETACH);
  }
  bool Remount(const char* Options) {
    return mount(nullptr, Path.c_str(), nullptr, MS_REMOUNT, Options) == 0;
  }
  std::string Path;
  bool Mounted = false;
};

TEST_F(ServiceFault, ADamagedOptionsFileRefusesTheStartAndSaysHowToStartAfresh) {
  const std::string options = Database() + "/Options.bin";
  std::string damaged = File2Str(options);
  ASSERT_GT(damaged.size(), 100u);
  damaged.resize(damaged.size() / 2);
  ASSERT_TRUE(Str2File(damaged, options));

  // The trace log is off, as by default: stderr alone must say it.
  ASSERT_NO_FATAL_FAILURE(SpawnService());
  EXPECT_EQ(WaitForExit(), 1);
  const std::string out = OutputText();
  EXPECT_NE(out.find(options + " is damaged (copy: " + options + ".damaged-"), std::string::npos)
      << out;
  EXPECT_NE(out.find("remove it to start afresh"), std::string::npos);
  EXPECT_EQ(out.find("listens on"), std::string::npos);
  // The file stays as it was, a copy beside it; nothing was saved over either.
  EXPECT_EQ(File2Str(options), damaged);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(Database()))
    if (entry.path().filename().string().rfind("Options.bin.damaged-", 0) == 0) {
      ++copies;
      EXPECT_EQ(File2Str(entry.path().string()), damaged);
    }
  EXPECT_EQ(copies, 1);

  // As the message says: without the file the service starts afresh.
  fs::remove(options);
  ASSERT_NO_FATAL_FAILURE(StartService());
}

// A byte changed inside the server key parses as well as the right one: the file's check
// finds it, and the service does not start on a key no participant has.
TEST_F(ServiceFault, AChangedByteInTheOptionsServerKeyRefusesTheStart) {
  // The first run writes the file with its check.
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_EQ(StopService(), 0);
  const std::string options = Database() + "/Options.bin";
  std::string bytes = File2Str(options);
  const size_t at = bytes.find(settings_.ServerKey);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 7] = bytes[at + 7] == '0' ? '1' : '0';
  ASSERT_TRUE(Str2File(bytes, options));

  ASSERT_NO_FATAL_FAILURE(SpawnService());
  EXPECT_EQ(WaitForExit(), 1);
  const std::string out = OutputText();
  EXPECT_NE(out.find(options + " ist beschädigt (Prüfsumme stimmt nicht)"), std::string::npos)
      << out;
  EXPECT_NE(out.find(options + " is damaged (copy: " + options + ".damaged-"), std::string::npos)
      << out;
  EXPECT_EQ(File2Str(options), bytes);
}

// The mail password a viewer sets is enciphered wherever it rests: in the journal until the
// next save, and in Options.bin; a kill before the save loses it no more than any edit.
TEST_F(ServiceFault, TheMailPasswordIsNeverOnDiskInClear) {
  const std::string password = "Klartext-Postfach-7713";
  ASSERT_NO_FATAL_FAILURE(StartService());
  LoadConnection viewer(context_);
  std::string error;
  ASSERT_TRUE(viewer.Open("127.0.0.1", port_, error)) << error;
  ASSERT_TRUE(RunHandshake(viewer, true, 1, settings_, error)) << error;
  TOptions edited;
  ASSERT_TRUE(edited.LoadCompleteFromFile(Database() + "/Options.bin"));
  edited.SetMailPassword(password);
  // Sends the edit and waits until the options say so: viewer edits are journaled before
  // they apply. True when the journal still held it when looked at (a save cuts it).
  const auto editAndLook = [&](const std::string& serverName) {
    edited.SetServerName(serverName);
    TSocketMessage update;
    update.SetMessageType(MessageTypeCommand);
    update.SetCommand(msUpdateOptions);
    update.SetData(edited.SaveToString());
    EXPECT_TRUE(viewer.Send(update));
    bool applied = false;
    for (int round = 0; round < 100 && !applied; ++round) {
      TSocketMessage ask;
      ask.SetMessageType(MessageTypeCommand);
      ask.SetCommand(msGetOptions);
      EXPECT_TRUE(viewer.Send(ask));
      const auto deadline = LoadClock::now() + 10s;
      while (std::unique_ptr<TSocketMessage> reply = viewer.Receive(deadline)) {
        if (reply->Command() != msTakeOptions) continue;
        TOptions sent;
        EXPECT_TRUE(sent.LoadFromString(reply->Data()));
        applied = sent.MailPassword() == password && sent.ServerName() == serverName;
        break;
      }
    }
    EXPECT_TRUE(applied);
    const std::string journal = File2Str(Database() + "/Journal.bin");
    EXPECT_EQ(journal.find(password), std::string::npos);
    return journal.find(serverName) != std::string::npos;
  };
  bool looked = false;
  for (int attempt = 0; attempt < 5 && !looked && !HasFailure(); ++attempt)
    looked = editAndLook("Journal-Probe-" + std::to_string(attempt));
  EXPECT_TRUE(looked) << "every save came before the look at the journal";
  KillService();

  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_EQ(StopService(), 0);
  for (const auto& entry : fs::directory_iterator(Database()))
    EXPECT_EQ(File2Str(entry.path().string()).find(password), std::string::npos) << entry.path();
  TOptions saved;
  ASSERT_TRUE(saved.LoadCompleteFromFile(Database() + "/Options.bin"));
  EXPECT_EQ(saved.MailPassword(), password);
}

TEST_F(ServiceFault, OnAReadOnlyDataFolderNothingIsAcknowledgedUntilItIsWritableAgain) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  auto participant = LoggedInParticipant(1);
  ASSERT_EQ(PumpOrders(*participant, 1, 20), 20);
  {
    TImmutable readOnly({Database() + "/Journal.bin", Database()});
    if (!readOnly.Set) GTEST_SKIP() << "the file system here has no immutable flag";
    const ParticipantResult refused = RunOrders(*participant, 1, 10, 3s);
    EXPECT_GT(refused.Sent, 0);
    EXPECT_EQ(refused.Acknowledged + refused.AcknowledgedLate, 0);
    EXPECT_TRUE(WaitForOutput("Journal.bin kann nicht geschrieben werden: "));
    // A new connection changes the sockets table; its saves fail every 3 s here, reported
    // at once and only once, with the reason.
    auto second = LoggedInParticipant(2);
    EXPECT_TRUE(WaitForOutput("Sockets.bin konnte nicht gespeichert werden: "));
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(OutputCount("Sockets.bin konnte nicht gespeichert werden"), 1u);
    EXPECT_EQ(OutputCount("Journal.bin kann nicht geschrieben werden"), 1u);
    EXPECT_TRUE(Alive());
  }
  // Writable again: the next orders are acknowledged, and the failure streak ends.
  EXPECT_EQ(PumpOrders(*participant, 1, 20), 20);
  EXPECT_TRUE(WaitForOutput("Journal.bin wird wieder geschrieben"));
  EXPECT_TRUE(WaitForOutput("Sockets.bin wieder gespeichert"));
  participant.reset();
  EXPECT_EQ(StopService(), 0);
  // The orders that were refused were never recorded.
  TTransactions saved;
  ASSERT_TRUE(saved.LoadFromFile(Database() + "/Transactions.bin"));
  EXPECT_EQ(saved.Count(), 40);
}

TEST_F(ServiceFault, OnAFullDiskEveryAcknowledgedOrderIsOnDisk) {
  if (!PrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace (needs root)";
  TTmpfsDatabase database(Database(), "size=256k,mode=0700");
  ASSERT_TRUE(database.Mounted);

  ASSERT_NO_FATAL_FAILURE(StartService());
  auto participant = LoggedInParticipant(1);
  const ParticipantResult result = RunOrders(*participant, 1, 100000, 6s);
  const int64_t acknowledged = result.Acknowledged + result.AcknowledgedLate;
  EXPECT_GT(acknowledged, 0);
  EXPECT_LT(acknowledged, result.Sent);
  EXPECT_TRUE(WaitForOutput("Journal.bin kann nicht geschrieben werden: "));
  EXPECT_NE(OutputText().find("No space left on device"), std::string::npos);
  participant.reset();
  KillService();

  // With room again the service starts on what the disk holds.
  ASSERT_TRUE(database.Remount("size=64m"));
  ASSERT_NO_FATAL_FAILURE(StartService());
  EXPECT_EQ(StopService(), 0);
  int64_t rows = 0, missing = 0;
  std::string error;
  ASSERT_TRUE(CountMissingOrders(data_, result.AcknowledgedIDs, rows, missing, error)) << error;
  EXPECT_EQ(missing, 0) << "of " << result.AcknowledgedIDs.size() << " acknowledged";
}

TEST_F(ServiceFault, SilentConnectionsAreClosedOnTimeWhileAParticipantWorks) {
  // All of them come from 127.0.0.1: more than one address may have waiting by default.
  std::ofstream(data_ + "/Registry/VelmarisMailServerSrv.ini", std::ios::app)
      << "MaxPendingPerAddress=0\n";
  ASSERT_NO_FATAL_FAILURE(StartService());
  // Half never start TLS, half finish TLS and never send a frame.
  std::vector<int> raw;
  std::vector<std::unique_ptr<LoadConnection>> silent;
  for (int i = 0; i < 100; ++i) {
    const int fd = ConnectRaw(port_);
    ASSERT_GE(fd, 0);
    raw.push_back(fd);
  }
  for (int i = 0; i < 100; ++i) {
    auto connection = std::make_unique<LoadConnection>(context_);
    std::string error;
    ASSERT_TRUE(connection->Open("127.0.0.1", port_, error)) << error;
    silent.push_back(std::move(connection));
  }
  const auto opened = LoadClock::now();

  auto participant = LoggedInParticipant(1);
  EXPECT_EQ(PumpOrders(*participant, 1, 200), 200);

  // The self-description is due 2000 ms after each accept; allow for a loaded machine.
  const auto deadline = opened + 8s;
  int closed = 0;
  for (int fd : raw) {
    closed += RawClosedBy(fd, deadline) ? 1 : 0;
    close(fd);
  }
  for (auto& connection : silent) {
    while (!connection->Closed() && LoadClock::now() < deadline) connection->Receive(deadline);
    closed += connection->Closed() ? 1 : 0;
  }
  EXPECT_EQ(closed, 200);
  EXPECT_GE(std::chrono::duration<double>(LoadClock::now() - opened).count(), 1.5)
      << "closed before their time";

  // The participant that finished its handshake is still served.
  EXPECT_EQ(PumpOrders(*participant, 1, 100), 100);
  EXPECT_TRUE(Alive());
}

TEST_F(ServiceFault, TwoGigabyteFrameClosesTheConnectionWithoutMemoryGrowth) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const int64_t before = PeakMemoryKB(pid_);
  ASSERT_GT(before, 0);

  // Before the login (64 KiB limit) and after it (the configured limit, 256 MiB).
  auto stranger = std::make_unique<LoadConnection>(context_);
  std::string error;
  ASSERT_TRUE(stranger->Open("127.0.0.1", port_, error)) << error;
  auto participant = LoggedInParticipant(2);
  // 2 GB announced, then the first bytes of such a payload.
  const std::string announce = "2000000000;" + std::string(60000, 'A');
  for (LoadConnection* connection : {stranger.get(), participant.get()}) {
    // The service may close the connection before all of it is written: that is the point.
    connection->SendRaw(announce);
    const auto deadline = LoadClock::now() + 5s;
    while (!connection->Closed() && LoadClock::now() < deadline) connection->Receive(deadline);
    EXPECT_TRUE(connection->Closed());
  }
  const int64_t after = PeakMemoryKB(pid_);
  EXPECT_LT(after - before, 16 * 1024) << "peak memory grew from " << before << " kB to " << after;

  auto fresh = LoggedInParticipant(3);
  EXPECT_EQ(PumpOrders(*fresh, 3, 10), 10);
}

// Inputs: random bytes, frames with random payloads, and real messages of every kind a
// client sends, cut short or with bytes changed.
std::vector<std::string> FuzzCorpus(const LoadSettings& Settings, std::mt19937& Random) {
  std::vector<std::string> payloads;
  auto message = [&](TMessageType Type, TMessageCommand Command, std::string Data) {
    TSocketMessage m;
    m.SetMessageType(Type);
    m.SetCommand(Command);
    m.SetParameter1(Settings.PasswordDigest);
    m.SetParameter2(Settings.ServerKey);
    m.SetParameter3(Settings.PasswordDigest);
    m.SetIsService(true);
    m.SetData(std::move(Data));
    payloads.push_back(m.SaveToString());
  };
  TPartnerMessage partner;
  partner.SetIsService(true);
  partner.SetEmailAddress("fuzz@load.velmaris.test");
  partner.SetIdentityID("2000009999");
  message(MessageTypeHandshake, msHello, {});
  message(MessageTypeHandshake, msMyProperties, partner.SaveToString());
  message(MessageTypeHandshake, msLogin, {});
  TTransactionTransfers orders;
  for (int i = 0; i < 3; ++i) {
    TTransactionTransfer* order = orders.Add();
    order->SetMailServerPassword(Settings.PasswordDigest);
    order->SetMailMessageMessageID("FUZZ-" + std::to_string(i));
    order->SetMailMessageFromEmailAddress("fuzz@load.velmaris.test");
    order->SetMailMessageToEmailAddress("a@b.test; c <d@e.test>");
    order->MailMessageAttachments().Add()->SetFileName("datei.pdf");
  }
  message(MessageTypeCommand, msSendTransactions, orders.SaveToString());
  message(MessageTypeCommand, msRequestMailMessageOverServer, {});
  message(MessageTypeCommand, msResponseMailMessageOverServer, {});
  message(MessageTypeCommand, msSendDeletedTransactions, orders.SaveToString());
  for (int command : {msGetTableData, msUpdateTransaction, msUpdateOptions, msDeleteTCPClient})
    message(MessageTypeCommand, static_cast<TMessageCommand>(command), orders.SaveToString());

  const size_t real = payloads.size();
  std::vector<std::string> frames;
  for (int i = 0; i < 400; ++i) {
    std::string payload = payloads[Random() % real];
    switch (i % 4) {
      case 0:  // cut short
        payload.resize(Random() % payload.size());
        break;
      case 1:  // bytes changed, often in the lengths and counts near the front
        for (int k = 0, n = 1 + Random() % 8; k < n; ++k)
          payload[Random() % std::min<size_t>(payload.size(), k % 2 ? payload.size() : 64)] =
              static_cast<char>(Random());
        break;
      case 2: {  // random bytes
        payload.resize(Random() % 2000);
        for (char& c : payload) c = static_cast<char>(Random());
        break;
      }
      default:  // as it is
        break;
    }
    frames.push_back(i % 25 == 24 ? "x;" + payload : AddLengthOfString(payload));
  }
  return frames;
}

TEST_F(ServiceFault, RandomFramesNeverCrashTheService) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::mt19937 random(20261215);
  const std::vector<std::string> frames = FuzzCorpus(settings_, random);
  // Half the inputs arrive before any login, half from a logged-in participant, so the
  // command paths see them too; a connection the service closes is replaced.
  std::unique_ptr<LoadConnection> connection;
  int number = 100;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool loggedIn = (i / 40) % 2 == 1;
    if (!connection || connection->Closed() || i % 40 == 0) {
      if (loggedIn) {
        connection = LoggedInParticipant(number++);
      } else {
        connection = std::make_unique<LoadConnection>(context_);
        std::string error;
        ASSERT_TRUE(connection->Open("127.0.0.1", port_, error)) << error;
      }
    }
    connection->SendRaw(frames[i]);
    connection->Receive(LoadClock::now() + 5ms);
    ASSERT_TRUE(Alive()) << "the service ended after input " << i;
  }
  connection.reset();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Alive());
  auto participant = LoggedInParticipant(7);
  EXPECT_EQ(PumpOrders(*participant, 7, 20), 20);
}

}  // namespace
