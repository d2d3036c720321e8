// The real service binary on 127.0.0.1 with a temporary data folder, a temporary program
// folder and certificates made for the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AsioSupport.h"
#include "DailyRestarterUtils.h"
#include "MessagesUtils.h"
#include "NetworkIsolation.h"
#include "OptionsUtils.h"
#include "SecurityUtils.h"
#include "SocketMessagesUtils.h"
#include "SocketsTblUtils.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"

// Runs the service as a child process and judges it by its printed output, trace log, saved files,
// exit code and answers over TLS. The fixture lays out folders, an INI and a port. Start then
// spawns the process, WaitListening holds the test back until the output says so, and Stop or
// WaitExit collects the exit code and clears pid_, which has to happen before the next Start
// overwrites it. TestClient has no thread of its own: its traffic moves only while Connect, Send
// or one of its wait methods runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using asio::ip::tcp;

// The folder comes from a macro set by the build, so the tests run the binary of the same build
// tree and not an installed one.
const std::string Binary = VELMARIS_BINARY_DIR "/service/VelmarisMailServerSrv";

// A file that cannot be opened reads as an empty string. Polling code relies on this, because it
// may look before the service has created the file.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is checked once more after the deadline, so it runs at least once even with a zero
// timeout. It is not called again after it returned true, which matters for conditions with a side
// effect such as the waitpid in WaitExit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Binding to port 0 lets the system choose an unused port. The acceptor closes on return, which
// leaves the number free for the service to bind.
uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A TLS client driven step by step on its own io_context.
class TestClient {
 public:
  // The context is set up completely before the stream is made, because a TLS session takes over
  // the context's verify mode when it is created; a later change would not reach it. With
  // verify_peer the handshake fails unless the server certificate chains to caFile.
  explicit TestClient(const std::string& caFile) : context_(asio::ssl::context::tls_client) {
    context_.load_verify_file(caFile);
    context_.set_verify_mode(asio::ssl::verify_peer);
    stream_ = std::make_unique<asio::ssl::stream<tcp::socket>>(io_, context_);
  }

  bool Connect(uint16_t port) {
    asio::error_code ec;
    stream_->lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return false;
    bool done = false;
    // The handshake runs asynchronously so that Run can limit it to 10 seconds; a blocking
    // handshake would hang the test if the service never answered.
    stream_->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
      ec = e;
      done = true;
    });
    Run([&] { return done; }, 10s);
    // Starts the chain of reads that goes on until an error. From here one read is pending on the
    // open connection, and what arrives is collected whenever io_ runs.
    if (done && !ec) Read();
    return done && !ec;
  }

  void Send(const TSocketMessage& message) {
    const std::string payload = message.SaveToString();
    // A frame is the payload length in bytes as decimal text, a semicolon, then the payload: 12
    // bytes of payload go out behind "12;". The handler holds a share of the string, so the buffer
    // outlives the asynchronous write.
    auto bytes = std::make_shared<std::string>(std::to_string(payload.size()) + ";" + payload);
    bool done = false;
    asio::async_write(*stream_, asio::buffer(*bytes),
                      [&, bytes](const asio::error_code&, size_t) { done = true; });
    // The pending read also advances here, so answers to earlier messages can arrive during a
    // Send. A failed write ends the wait too and is not reported; callers notice it when the
    // expected answer does not come.
    Run([&] { return done; }, 10s);
  }

  // Reads until a message with the command arrives or the connection ends.
  bool WaitForCommand(TMessageCommand command, std::chrono::milliseconds timeout = 20s) {
    // The result of Run is dropped on purpose, since it is also true when the connection merely
    // closed. Asking HasCommand again gives true for a command that arrived just before the close.
    return Run([&] { return HasCommand(command) || closed; }, timeout), HasCommand(command);
  }
  bool WaitForClose(std::chrono::milliseconds timeout = 20s) {
    Run([&] { return closed; }, timeout);
    return closed;
  }

  // Scans from the first byte received each time and consumes nothing, so a command that came
  // earlier still counts and a second wait for it returns at once.
  bool HasCommand(TMessageCommand command) const {
    size_t pos = 0;
    for (;;) {
      const size_t semi = received_.find(';', pos);
      if (semi == std::string::npos) return false;
      const size_t length = std::stoul(received_.substr(pos, semi - pos));
      // The last frame may have arrived in part. For "5;hello" semi is 1 and the length 5, so 7
      // bytes are needed; with fewer the answer is no for now, and the next frame would begin at
      // position 7.
      if (received_.size() < semi + 1 + length) return false;
      TSocketMessage message;
      if (message.LoadFromString(std::string_view(received_).substr(semi + 1, length)) &&
          message.Command() == command)
        return true;
      pos = semi + 1 + length;
    }
  }

  // Set by the first read error, whether the service ended the connection in an orderly way or it
  // broke off. No further read is started after that.
  bool closed = false;
  // Every message received so far, in order.
  std::vector<std::unique_ptr<TSocketMessage>> Messages() const {
    // Parses the whole buffer anew, so a caller gets independent copies and can call it
    // repeatedly. An incomplete last frame is left out, and so is a frame that does not load as a
    // message, which would shift the indexes of those after it.
    std::vector<std::unique_ptr<TSocketMessage>> list;
    for (size_t pos = 0;;) {
      const size_t semi = received_.find(';', pos);
      if (semi == std::string::npos) break;
      const size_t length = std::stoul(received_.substr(pos, semi - pos));
      if (received_.size() < semi + 1 + length) break;
      auto message = std::make_unique<TSocketMessage>();
      if (message->LoadFromString(std::string_view(received_).substr(semi + 1, length)))
        list.push_back(std::move(message));
      pos = semi + 1 + length;
    }
    return list;
  }

 private:
  bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end) {
      // An io_context that ran out of work stays stopped, and run_for would then return without
      // doing anything; restart makes it usable for the next operation. The 20 ms slices bring
      // control back to check done and the deadline.
      io_.restart();
      io_.run_for(20ms);
    }
    return done();
  }
  void Read() {
    stream_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& ec, size_t n) {
      if (ec) {
        closed = true;
        return;
      }
      // A read can end in the middle of a frame or hold several, so the bytes are only appended
      // here; HasCommand and Messages find the frame borders.
      received_.append(buffer_.data(), n);
      Read();
    });
  }

  // Members are destroyed in reverse order, so the stream goes before the context and the
  // io_context it refers to. Keep these three in this order.
  asio::io_context io_;
  asio::ssl::context context_;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> stream_;
  std::array<char, 16384> buffer_{};
  std::string received_;
};

std::unique_ptr<TSocketMessage> ViewerMessage(TMessageType type, TMessageCommand command) {
  auto message = std::make_unique<TSocketMessage>();
  message->SetMessageType(type);
  message->SetCommand(command);
  message->SetIdentityID("1000000001");
  message->SetIsViewer(true);
  // The ID is built from the command number, so two messages with the same command share it, as
  // the table requests in the last test do. The identity is fixed as well; a test that plays
  // another client names it in the TPartnerMessage.
  message->SetMessageID("TESTMESSAGE" + std::to_string(command));
  return message;
}

// Hello, self-description as a viewer, login with the stored digest of the default
// password, Ok.
void LogInAsViewer(TestClient& client) {
  // The messages go out without waiting for the answers in between; the connection keeps their
  // order. Waiting for msAckLogin is enough to know that the login was accepted.
  client.Send(*ViewerMessage(MessageTypeHandshake, msHello));
  TPartnerMessage partner;
  partner.SetIsViewer(true);
  partner.SetIdentityID("1000000001");
  partner.SetArbeitsplatzName("Test-Viewer");
  auto properties = ViewerMessage(MessageTypeHandshake, msMyProperties);
  // The self-description is a message of its own, serialized into the data field of the handshake
  // message.
  properties->SetData(partner.SaveToString());
  client.Send(*properties);
  auto login = ViewerMessage(MessageTypeHandshake, msLogin);
  login->SetParameter1(DefaultServicePasswordHash());
  client.Send(*login);
  // A failed ASSERT leaves only this function, not the calling test, which then goes on with a
  // client that is not logged in.
  ASSERT_TRUE(client.WaitForCommand(msAckLogin));
  client.Send(*ViewerMessage(MessageTypeHandshake, msOk));
}

// GoogleTest builds a new fixture for each test, so folders, certificates and port are not shared
// between tests. Within one test the data folder stays the same over several starts, which the
// restart tests depend on.
class ServiceBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.Path();
    program_ = root_ + "/program";
    data_ = root_ + "/data";
    fs::create_directories(program_);
    fs::create_directories(data_ + "/Registry");
    for (const char* name : {"cacert.pem", "01cert.pem", "01key.pem"})
      fs::copy_file(tls_.Folder() + "/" + name, program_ + "/" + name);
    // In spite of its name this file holds settings: it switches the trace log on. Without it Log
    // would have nothing to read and the checks on log lines would fail.
    std::ofstream(program_ + "/VelmarisMailServerSrv.exe.log") << "[System]\nSaveToFile=1\n";
    // The port has to be chosen before WriteIni, which writes port_ into the INI.
    port_ = FreePort();
    WriteIni("");
  }

  void TearDown() override {
    // pid_ is positive only while a process has been started and not yet collected, for example
    // after a failed ASSERT. The check is essential: kill with -1 would signal every process the
    // user is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Replaces the whole file. The extra text lands at the end of the [ServiceSocket] section, so
  // plain keys passed here belong to that section.
  void WriteIni(const std::string& extra) {
    std::ofstream(data_ + "/Registry/VelmarisMailServerSrv.ini")
        << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << port_ << "\nPublicAddressURL=\n"
        << extra;
  }

  void Start(const char* scale = "0.001", const std::vector<std::string>& extra = {}) {
    // Each start gets its own output file, stdout-1.txt, stdout-2.txt and so on. With a shared
    // file WaitListening could match the "listens on" of the previous process.
    stdout_ = root_ + "/stdout-" + std::to_string(++starts_) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they were added: stdout is opened on the file first and then
    // duplicated to stderr. The other way round stderr would stay with the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);  // what it says on stderr, too
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // A match of rfind at position 0 means "starts with". Leaving these variables out keeps the
      // environment of the test run from changing the service's behaviour or connecting it to the
      // systemd notification socket of a surrounding unit.
      if (entry.rfind("VELMARIS_", 0) != 0 && entry.rfind("NOTIFY_SOCKET=", 0) != 0)
        env.push_back(entry);
    }
    env.push_back(std::string("VELMARIS_TIMER_SCALE=") + scale);
    // The sanitizer's leak report would change the exit code the tests look at.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // The pointers lead into the strings of env, so they are taken after the last push_back;
    // growing the vector later could move the strings and leave the pointers dangling. The same
    // holds for args and argv below.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{Binary, "--data-dir", data_, "--program-dir", program_};
    // Extra arguments come after the two folder options, so a test can end the command line with
    // an option that lacks its value.
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself instead of setting errno, so 0 is the success
    // value.
    ASSERT_EQ(posix_spawn(&pid_, Binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  bool WaitListening() {
    // Polls the output file because the service opens its port some time after the spawn. If it
    // ends early the full timeout passes and the result is false.
    return WaitFor([&] { return ReadFile(stdout_).find("listens on") != std::string::npos; });
  }

  // The exit code, or -1 when the process did not end in time.
  int WaitExit(std::chrono::milliseconds timeout = 20s) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the process still runs and its pid once it has ended.
    // That successful call also reaps the process, so the status can be fetched just once.
    const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL, number
    // 9, gives 137. This keeps it apart from an ordinary exit code of 0, 1, 2 or 75.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Stop() {
    ::kill(pid_, SIGTERM);
    // A service that did not handle SIGTERM would yield 143 here, so a result of 0 shows that it
    // shut down by itself.
    return WaitExit();
  }

  // Every trace log of this data folder, oldest first.
  std::string Log() const {
    std::vector<std::string> files;
    if (fs::exists(data_ + "/Protocol"))
      for (const auto& entry : fs::directory_iterator(data_ + "/Protocol"))
        if (entry.path().string().ends_with("VelmarisMailServerSrv.exe.log.txt"))
          files.push_back(entry.path().string());
    // directory_iterator gives no defined order. Sorting by name puts the files in a fixed
    // sequence, which the searches for order and for the last start need.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += ReadFile(file);
    return text;
  }

  bool LogHas(const std::string& line) {
    // Polls because a log line can appear later than the event the test has just caused. All
    // starts in this data folder are searched, so a line from an earlier process matches as well.
    return WaitFor([&] { return Log().find(line) != std::string::npos; });
  }

  static void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t pos = 0;
    for (const auto& line : lines) {
      // Each search begins behind the previous match, so other lines may lie between but the order
      // must hold. In "a b a" the list a, a is found at 0 and 4, while b, a, b fails at the third
      // entry.
      const size_t found = text.find(line, pos);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
      pos = found + line.size();
    }
  }

  TlsTestFiles tls_;
  TTestFolder folder_{"velmaris-srv"};
  std::string root_, program_, data_, stdout_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int starts_ = 0;
};

TEST_F(ServiceBinaryTest, StartsInOrderAndStopsOnSigterm) {
  Start();
  ASSERT_TRUE(WaitListening()) << ReadFile(stdout_);
  EXPECT_NE(ReadFile(stdout_).find("127.0.0.1:" + std::to_string(port_)), std::string::npos);
  // The trace log is on here, but a new installation has none: the warning is on stderr too.
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(stdout_).find("warning: Das Dienst-Passwort ist noch das Standard-Passwort!") !=
           std::string::npos;
  })) << ReadFile(stdout_);
  ASSERT_EQ(Stop(), 0);

  // The log is read after the process has ended, so the shutdown lines are in it too.
  ExpectInOrder(Log(),
                {"----------------------------------------", "Start Velmaris Mail-Server Service",
                 "ProgramFolder = " + program_, "DatabaseFolder = " + data_ + "/Database",
                 "Velmaris Mail-Server Service OnExecute...", "Run Service...", "File not found...",
                 "Router-IP = ", "RegistryFolder = " + data_ + "/Registry",
                 "ProtocolFolder = " + data_ + "/Protocol", "IP = 127.0.0.1",
                 "Port = " + std::to_string(port_), "TMessageHandler.ActivateSocketServer",
                 "Initialisierug beendet...", "Standard-Passwort", "ServiceStop...",
                 "TMessageHandler.DeactivateSocketServer"});
  const std::string runs = ReadFile(data_ + "/Protocol/Runs.txt");
  const size_t stop = runs.find(";Stop;");
  const size_t run = runs.find(";Run;Velmaris Mail-Server Service");
  ASSERT_NE(stop, std::string::npos);
  ASSERT_NE(run, std::string::npos);
  EXPECT_LT(stop, run);  // newest first
  EXPECT_TRUE(fs::exists(data_ + "/Database/Options.bin"));
  // The template with the underscore belongs to a start without an INI; here SetUp had written
  // one.
  EXPECT_FALSE(fs::exists(data_ + "/Registry/VelmarisMailServerSrv_.ini"));
}

TEST_F(ServiceBinaryTest, WithoutIniTheTemplateIsWrittenWithEveryKey) {
  // Without an INI the service asks the outside address-echo page for its public address
  // and listens on the machine's first address: only where neither can leave the machine.
  // There it listens on 127.0.0.1 and the lookup fails at once.
  SKIP_UNLESS_NETWORK_ISOLATED();
  fs::remove(data_ + "/Registry/VelmarisMailServerSrv.ini");
  Start();
  // The template is the sign that the start got far enough. The wait for the port that follows may
  // fail without failing the test.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(data_ + "/Registry/VelmarisMailServerSrv_.ini"); }));
  // The default port may be taken here; either way it is stopped or ends by itself.
  WaitFor([&] { return ReadFile(stdout_).find("listens on") != std::string::npos; }, 5s);
  ::kill(pid_, SIGTERM);
  ASSERT_NE(WaitExit(), -1);
  const std::string ini = ReadFile(data_ + "/Registry/VelmarisMailServerSrv_.ini");
  for (const char* key :
       {"[ServiceSocket]", "IP=", "Port=", "ViewerAddresses=", "MaxFrameBytes=", "KeyPassPhrase=",
        "PublicAddressURL=", "DefaultServicePassword=", "[Path]", "DataBase="})
    EXPECT_NE(ini.find(key), std::string::npos) << key;
  EXPECT_NE(ini.find(data_ + "/Database"), std::string::npos);
  // The service writes a template for the operator to copy, but must not create the real INI
  // itself.
  EXPECT_FALSE(fs::exists(data_ + "/Registry/VelmarisMailServerSrv.ini"));
  EXPECT_NE(Log().find("schreibe Ini-Datei : VelmarisMailServerSrv.Ini"), std::string::npos);
}

TEST_F(ServiceBinaryTest, ExpiryAndTablesSurviveARestartOfTheProcess) {
  fs::create_directories(data_ + "/Database");
  {
    // Three rows cover the expiry rule: an open one past its date must expire, a withdrawn one
    // past its date must keep its state, and an open one with a future date must stay open. The
    // checks below rely on the order of the rows being kept.
    TTransactions transactions;
    TTransaction* due = transactions.Add();
    due->SetTransactionState(TransactionStateOpen);
    due->SetExpiryDate(Now() - 1);
    TTransaction* withdrawn = transactions.Add();
    withdrawn->SetTransactionState(TransactionStateDeletedFromCreator);
    withdrawn->SetExpiryDate(Now() - 1);
    TTransaction* future = transactions.Add();
    future->SetTransactionState(TransactionStateOpen);
    future->SetExpiryDate(Now() + 30);
    ASSERT_TRUE(transactions.SaveToFile(data_ + "/Database/Transactions.bin"));
    // The daily restart time is fixed at start, whatever the record file says.
    TDailyRestarter restarter;
    // Any time other than the fixed one serves here; the check after the stop expects 4:20:01.001
    // in the file instead.
    restarter.SetRestartTime(EncodeTime(1, 2, 3, 0));
    ASSERT_TRUE(restarter.SaveToFile(data_ + "/Database/DailyRestarter.bin"));
  }
  Start();
  ASSERT_TRUE(WaitListening());
  // Expiry runs after 600 ms at this scale; the save timer writes the change.
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(Stop(), 0);

  TTransactions saved;
  ASSERT_TRUE(saved.LoadFromFile(data_ + "/Database/Transactions.bin"));
  ASSERT_EQ(saved.Count(), 3);
  EXPECT_EQ(saved.Items(0)->TransactionState(), TransactionStateExpired);
  EXPECT_EQ(saved.Items(1)->TransactionState(), TransactionStateDeletedFromCreator);
  EXPECT_EQ(saved.Items(2)->TransactionState(), TransactionStateOpen);
  TDailyRestarter restarter;
  ASSERT_TRUE(restarter.LoadFromFile(data_ + "/Database/DailyRestarter.bin"));
  EXPECT_DOUBLE_EQ(restarter.RestartTime(), EncodeTime(4, 20, 1, 1));

  // The second process finds what the first one saved.
  Start();
  ASSERT_TRUE(WaitListening());
  ASSERT_EQ(Stop(), 0);
  const std::string log = Log();
  // The log holds both starts. The last start line marks where the second process begins, so a
  // "File not found..." from the first run cannot disturb the check.
  const std::string second = log.substr(log.rfind("Start Velmaris Mail-Server Service enter"));
  const size_t load = second.find("Transactions.bin enter");
  ASSERT_NE(load, std::string::npos);
  const size_t lineEnd = second.find('\n', load);
  // Cuts out the line directly after the one that reports the loading of Transactions.bin, which
  // is where a missing file would be reported.
  const std::string nextLine = second.substr(lineEnd + 1, second.find('\n', lineEnd + 1) - lineEnd);
  EXPECT_EQ(nextLine.find("File not found..."), std::string::npos) << nextLine;
  TTransactions again;
  ASSERT_TRUE(again.LoadFromFile(data_ + "/Database/Transactions.bin"));
  EXPECT_EQ(again.Count(), 3);
  EXPECT_EQ(again.Items(1)->TransactionState(), TransactionStateDeletedFromCreator);
}

TEST_F(ServiceBinaryTest, SigtermTellsConnectedClientsAndSaves) {
  Start();
  ASSERT_TRUE(WaitListening());
  TestClient client(tls_.CaFile());
  ASSERT_TRUE(client.Connect(port_));
  // Once the service answers, its side of the TLS handshake is done too.
  client.Send(*ViewerMessage(MessageTypeHandshake, msHello));
  ASSERT_TRUE(client.WaitForCommand(msAckHello));
  TPartnerMessage partner;
  partner.SetIsViewer(true);
  auto properties = ViewerMessage(MessageTypeHandshake, msMyProperties);
  properties->SetData(partner.SaveToString());
  client.Send(*properties);
  // The answer proves that the service has taken in the self-description before the signal is
  // sent; otherwise the shutdown could overtake it.
  ASSERT_TRUE(client.WaitForCommand(msAckMyProperties));
  ::kill(pid_, SIGTERM);
  EXPECT_TRUE(client.WaitForCommand(msServiceShutDown));
  EXPECT_TRUE(client.WaitForClose());
  ASSERT_EQ(WaitExit(), 0);
  // The connection's socket row is in the saved sockets table.
  EXPECT_TRUE(fs::exists(data_ + "/Database/Sockets.bin"));
  EXPECT_GT(fs::file_size(data_ + "/Database/Sockets.bin"), 0u);
}

TEST_F(ServiceBinaryTest, RestartIsRefusedWithoutTheScript) {
  Start();
  ASSERT_TRUE(WaitListening());
  TestClient viewer(tls_.CaFile());
  ASSERT_TRUE(viewer.Connect(port_));
  LogInAsViewer(viewer);
  viewer.Send(*ViewerMessage(MessageTypeCommand, msRestartService));
  // Waiting for the log line makes sure the request has been handled before the test checks that
  // the service still accepts connections.
  ASSERT_TRUE(LogHas("Datei " + program_ + "/Restart.sh existiert nicht!"));
  // Nothing changed: the port still takes connections.
  TestClient second(tls_.CaFile());
  EXPECT_TRUE(second.Connect(port_));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceBinaryTest, RestartRunsTheScriptAfterSaving) {
  const std::string marker = root_ + "/restarted.txt";
  {
    std::ofstream script(program_ + "/Restart.sh");
    // The script records its first argument, the pid from its environment and its working folder,
    // so one line shows how the service calls it.
    script << "#!/bin/sh\necho \"$1 $VELMARIS_RESTART_PID $(pwd)\" > '" << marker << "'\n";
  }
  // Without the execute permission the script could not be run directly.
  fs::permissions(program_ + "/Restart.sh", fs::perms::owner_all);
  Start();
  ASSERT_TRUE(WaitListening());
  TestClient viewer(tls_.CaFile());
  ASSERT_TRUE(viewer.Connect(port_));
  LogInAsViewer(viewer);
  viewer.Send(*ViewerMessage(MessageTypeCommand, msRestartService));
  // The shell creates the marker empty before echo writes to it, so the test waits for content and
  // not just for the file to exist.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marker).size() > 1; }));
  const std::string pid = std::to_string(pid_);
  EXPECT_EQ(ReadFile(marker), pid + " " + pid + " " + program_ + "\n");
  ExpectInOrder(Log(), {"DoRestartService...", "TMessageHandler.DeactivateSocketServer",
                        "Dienst wird neu gestartet..."});
  EXPECT_TRUE(fs::exists(data_ + "/Database/Options.bin"));
  // The script did not stop it; the stop that follows asks systemd to come back.
  EXPECT_EQ(Stop(), 75);
}

// Each start-up failure names what went wrong on stderr and in the log, and the exit is not 0.
TEST_F(ServiceBinaryTest, StartUpErrorsSayWhatWentWrong) {
  asio::io_context io;
  // The acceptor lives until the end of the test and keeps its port in use, so the third case
  // meets "Address already in use".
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string taken = std::to_string(holder.local_endpoint().port());
  const struct {
    std::function<void()> prepare;
    std::string line;
  } cases[] = {
      {[&] { WriteIni("KeyPassPhrase=wrong\n"); },
       "the pass phrase of the key " + program_ + "/01key.pem is wrong (setting KeyPassPhrase"},
      {[&] { fs::remove(program_ + "/cacert.pem"); },
       "the CA file " + program_ + "/cacert.pem cannot be read: No such file or directory"},
      {[&] {
         std::ofstream(data_ + "/Registry/VelmarisMailServerSrv.ini")
             << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << taken << "\nPublicAddressURL=\n";
       },
       "cannot listen on 127.0.0.1:" + taken + ": Address already in use"},
  };
  // The cases share one program folder and one INI, so each pass ends by putting back the CA file
  // and the INI; otherwise a fault would carry over into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.prepare();
    Start();
    EXPECT_EQ(WaitExit(), 1);
    const std::string output = ReadFile(stdout_);
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_NE(Log().find(c.line), std::string::npos);
    fs::copy_file(tls_.Folder() + "/cacert.pem", program_ + "/cacert.pem",
                  fs::copy_options::overwrite_existing);
    WriteIni("");
  }
}

// A setting that cannot be read is named with the value used instead; the start goes on.
TEST_F(ServiceBinaryTest, UnreadableSettingsAreNamedWithTheValueUsed) {
  const std::string ini = data_ + "/Registry/VelmarisMailServerSrv.ini";
  const std::pair<std::string, std::string> cases[] = {
      {"[ServiceSocket]\nIP=127.0.0.1\nPort=abc\nPublicAddressURL=\nMaxFrameBytes=lots\n",
       "setting Port=abc in " + ini + " is not a number: the port 14091 is used"},
      {"\x01\x02 garbage\nno ini at all\n", ini + " has no section [ServiceSocket]"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(line);
    std::ofstream(ini, std::ios::trunc) << text;
    Start();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(stdout_).find(line) != std::string::npos; }))
        << ReadFile(stdout_);
    EXPECT_TRUE(LogHas(line));
    ::kill(pid_, SIGKILL);
    // Collects the killed process before the next Start overwrites pid_. The kill is abrupt
    // because the case is settled once the line has appeared.
    WaitExit();
  }
  // The log files of both starts remain, so the second complaint about the first INI can still be
  // checked here.
  EXPECT_TRUE(LogHas("setting MaxFrameBytes=lots in " + ini + " is not a number"));
}

TEST_F(ServiceBinaryTest, MissingTlsFilesEndWithAnError) {
  fs::remove(program_ + "/01key.pem");
  Start();
  const int code = WaitExit();
  // -1 would mean that the process was still running at the timeout. Both checks together demand
  // that it ended by itself and with an error.
  EXPECT_NE(code, -1);
  EXPECT_NE(code, 0);
  EXPECT_EQ(ReadFile(stdout_).find("listens on"), std::string::npos);
  EXPECT_NE(Log().find("Server-Socket"), std::string::npos);
}

// The program's own answer to its command line: what it prints and its exit code.
TEST_F(ServiceBinaryTest, CommandLineIsCheckedBeforeAnythingStarts) {
  const struct {
    std::vector<std::string> extra;
    int code;
    std::string output;
  } cases[] = {
      {{"--version"}, 0, std::string("VelmarisMailServerSrv ") + VELMARIS_VERSION + "\n"},
      {{"--help"}, 0, "Usage: VelmarisMailServerSrv"},
      {{"--data-dir"}, 2, "option without its value \"--data-dir\""},
      {{"--verbose"}, 2, "unknown option \"--verbose\""},
      {{"extra"}, 2, "unexpected argument \"extra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    Start("0.001", c.extra);
    EXPECT_EQ(WaitExit(), c.code);
    const std::string output = ReadFile(stdout_);
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
    EXPECT_EQ(output.find("listens on"), std::string::npos);
  }
  // None of the command lines above may have touched the data folder, not even those that end with
  // exit code 0.
  EXPECT_FALSE(fs::exists(data_ + "/Database"));
}

// ---- start-up settings, data folder, socket rows and counters ----

// A new user's first start: no INI. The template and the start-up line name the port the
// service really listens on, the options carry it, and the description has a file of its own.
TEST_F(ServiceBinaryTest, WithoutIniTheTemplateAndTheOptionsNameThePortInUse) {
  SKIP_UNLESS_NETWORK_ISOLATED();  // without an INI it would look up an outside page
  {
    // Tries to bind the default port first and skips the test if another program holds it. The
    // block closes the probe before the service starts, which would otherwise find the port taken.
    asio::io_context io;
    tcp::acceptor probe(io);
    asio::error_code ec;
    probe.open(tcp::v4(), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 14091), ec);
    if (ec) GTEST_SKIP() << "the default port 14091 is taken here: " << ec.message();
  }
  fs::remove(data_ + "/Registry/VelmarisMailServerSrv.ini");
  Start();
  ASSERT_TRUE(WaitListening()) << ReadFile(stdout_);
  EXPECT_NE(ReadFile(stdout_).find(":14091 "), std::string::npos) << ReadFile(stdout_);
  ASSERT_EQ(Stop(), 0);
  const std::string ini = ReadFile(data_ + "/Registry/VelmarisMailServerSrv_.ini");
  EXPECT_NE(ini.find("Port=14091"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Description"), std::string::npos) << ini;
  EXPECT_NE(Log().find("Port = 14091"), std::string::npos);
  EXPECT_EQ(Log().find("Port = 0"), std::string::npos);
  EXPECT_NE(ReadFile(data_ + "/Registry/VelmarisMailServerService.ini")
                .find("Description=Velmaris Mail-Server Service"),
            std::string::npos);
  TOptions options;
  ASSERT_TRUE(options.LoadFromFile(data_ + "/Database/Options.bin"));
  // The options file must hold the port in use, so a client reading the options sees the same
  // number as the start-up line.
  EXPECT_EQ(options.ServicePort(), 14091);
}

// The operator's INI is read, never written.
TEST_F(ServiceBinaryTest, TheOperatorsIniIsNeverWritten) {
  const std::string file = data_ + "/Registry/VelmarisMailServerSrv.ini";
  // The comment line would probably be lost if the service parsed the INI and wrote it back, so
  // comparing the text byte for byte also reveals such a rewrite.
  WriteIni("; meine Einstellungen\n");
  const std::string before = ReadFile(file);
  Start();
  ASSERT_TRUE(WaitListening()) << ReadFile(stdout_);
  ASSERT_EQ(Stop(), 0);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_TRUE(fs::exists(data_ + "/Registry/VelmarisMailServerService.ini"));
}

// A data folder the service cannot use ends the start with one line naming it and why.
TEST_F(ServiceBinaryTest, AnUnusableDataFolderRefusesToStart) {
  const std::string file = root_ + "/a-file";
  std::ofstream(file) << "not a folder";
  std::string unwritable = root_ + "/read-only";
  if (::geteuid() == 0) {
    unwritable = "/proc";  // a folder nobody may create files in, root included
  } else {
    fs::create_directories(unwritable);
    fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string good = data_;
  fs::create_directories(good);
  std::ofstream(good + "/Database") << "a file where the folder should be";
  // The good folder comes last on purpose: after the loop data_ still points to it, so Log reads
  // the log of that case.
  const std::pair<std::string, std::string> cases[] = {
      {file, "data folder " + file + " is unusable"},
      {unwritable, "data folder " + unwritable + " is unusable"},
      {good, "data folder " + good + "/Database is unusable"},
  };
  for (const auto& [folder, line] : cases) {
    SCOPED_TRACE(folder);
    // Start passes data_ as the data folder and Log reads below it, so changing the member
    // redirects both.
    data_ = folder;
    Start();
    const int code = WaitExit();
    EXPECT_NE(code, -1);
    EXPECT_NE(code, 0);
    const std::string output = ReadFile(stdout_);
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_EQ(output.find("listens on"), std::string::npos);
  }
  // Where the log can be written, it says so too.
  EXPECT_NE(Log().find("Datenordner " + good + "/Database ist nicht verwendbar: kein Ordner"),
            std::string::npos)
      << Log();
  data_ = good;
  if (::geteuid() != 0) fs::permissions(unwritable, fs::perms::owner_all);
}

// Bare connections leave no socket rows behind; a viewer's messages, replies and pushes, carry
// the numbers 1, 2, 3, ... of its connection's counter.
TEST_F(ServiceBinaryTest, BareConnectionsLeaveNoRowsAndCountersRunWithoutAGap) {
  Start();
  ASSERT_TRUE(WaitListening()) << ReadFile(stdout_);
  {
    asio::io_context io;
    for (int i = 0; i < 200; ++i) {
      // The socket closes at the end of each pass without having sent a byte, so no TLS handshake
      // takes place.
      tcp::socket bare(io);
      asio::error_code ec;
      bare.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }
  for (int i = 0; i < 10; ++i) {
    TestClient tlsOnly(tls_.CaFile());
    ASSERT_TRUE(tlsOnly.Connect(port_));
    // These clients finish TLS and say hello but never describe themselves. The check further down
    // shows that this alone leaves no socket row.
    tlsOnly.Send(*ViewerMessage(MessageTypeHandshake, msHello));
    ASSERT_TRUE(tlsOnly.WaitForCommand(msAckHello));
  }
  // Every one of them has closed before the viewer comes.
  auto disconnects = [&] {
    const std::string log = Log();
    int count = 0;
    for (size_t pos = log.find("Client disconnect "); pos != std::string::npos;
         pos = log.find("Client disconnect ", pos + 1))
      ++count;
    return count;
  };
  // 200 bare connections and 10 with TLS make 210. Waiting for all of them keeps late disconnects
  // from mixing with the viewer's session and its table data.
  ASSERT_TRUE(WaitFor([&] { return disconnects() == 210; })) << disconnects();

  TestClient viewer(tls_.CaFile());
  ASSERT_TRUE(viewer.Connect(port_));
  LogInAsViewer(viewer);
  // The order matters: the replies are picked by index below.
  const char* tables[] = {"Transactions", "Connections", "Sockets", "Contacts", "Options"};
  for (const char* table : tables) {
    auto request = ViewerMessage(MessageTypeCommand, msGetTableData);
    request->SetParameter1(table);
    viewer.Send(*request);
  }
  ASSERT_TRUE(WaitFor([&] { return viewer.Messages().size() >= 8; }));
  // Another client's self-description is pushed to the viewer.
  TestClient second(tls_.CaFile());
  ASSERT_TRUE(second.Connect(port_));
  TPartnerMessage partner;
  partner.SetIsViewer(true);
  partner.SetIdentityID("1000000002");
  auto properties = ViewerMessage(MessageTypeHandshake, msMyProperties);
  properties->SetData(partner.SaveToString());
  second.Send(*properties);
  ASSERT_TRUE(viewer.WaitForCommand(msUpdateSocket));

  const auto messages = viewer.Messages();
  // Nine messages: three answers to the handshake, five tables and one push. The second client
  // connects after the table requests, so the push is last.
  ASSERT_EQ(messages.size(), 9u);
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(messages[i]->Counter(), static_cast<int32_t>(i + 1)) << i;
  EXPECT_EQ(messages.back()->Command(), msUpdateSocket);
  TSockets sockets;
  // Indexes 0 to 2 are the handshake answers and 3 to 7 the tables in the order requested, so 5 is
  // Sockets and 7 is Options.
  ASSERT_TRUE(sockets.LoadFromString(messages[5]->Data()));
  ASSERT_EQ(sockets.Count(), 1);  // the viewer's own row
  EXPECT_EQ(sockets.Items(0)->IdentityID(), "1000000001");
  TOptions options;
  ASSERT_TRUE(options.LoadFromString(messages[7]->Data()));
  EXPECT_EQ(options.ServicePort(), port_);
  ASSERT_EQ(Stop(), 0);
}

}  // namespace
