#pragma once
// The views against the real service binary on 127.0.0.1: a service process with its own
// data folder that can be stopped and started again on that folder, and a connector bound
// to the hub as the main window binds it, with the globals the connector reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "TagesProtokollTbl.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"
#include "WindowsUtils.h"

extern char** environ;

namespace views_e2e {

inline const std::string ServiceBinary = VELMARIS_BINARY_DIR "/service/VelmarisMailServerSrv";
inline constexpr const char* ServicePassword = "views-e2e";

inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The service on a free port of 127.0.0.1; Stop (SIGTERM, the service saves its tables) and
// Start again keep its data folder.
class TServiceUnderTest {
 public:
  explicit TServiceUnderTest(std::string programFolder) : programFolder_(std::move(programFolder)) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    Port = probe.serverPort();
    std::filesystem::create_directories(data_.Path() + "/Registry");
    std::ofstream(data_.Path() + "/Registry/VelmarisMailServerSrv.ini")
        << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << Port
        << "\nDefaultServicePassword=" << ServicePassword
        << "\nPublicAddressURL=http://127.0.0.1:9/\n";
  }
  ~TServiceUnderTest() { Stop(); }
  TServiceUnderTest(const TServiceUnderTest&) = delete;
  TServiceUnderTest& operator=(const TServiceUnderTest&) = delete;

  bool Start() {
    output_ = data_.Path() + "/stdout-" + std::to_string(++starts_) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {ServiceBinary, "--data-dir", data_.Path(), "--program-dir",
                                     programFolder_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"VELMARIS_TIMER_SCALE=0.5", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VELMARIS_", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, ServiceBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0 &&
           WaitFor([&] { return Output().find("listens on") != std::string::npos; }, 30000);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  std::string Output() const { return ReadFile(output_); }

  int Port = 0;

 private:
  std::string programFolder_;
  TTestFolder data_{"velmaris-views-e2e"};
  std::string output_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

class ViewsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ServiceBinary))
      GTEST_SKIP() << "the service binary " << ServiceBinary << " has not been built";
    ASSERT_TRUE(service.Start()) << service.Output();
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports += r->Text + "\n";
        });
    GlobalOptions->SetIdentityID("1000000007");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(ServicePassword));
    GlobalOptions->SetServerName("Views E2E");
    connector.SetCaFile(tls.CaFile());
    // What the main window binds.
    hub.OnTablesAreLoaded = [this](void*) { ++tablesLoaded; };
    hub.OnSendOptionsToService = [this](void* s) { connector.SendOptionsToService(s); };
    hub.OnRestartService = [this](void*) { connector.RestartService(); };
    hub.OnGetServiceOptions = [this](void*) { connector.GetOptions(); };
    hub.OnGetServiceValues = [this](void*) { connector.GetServiceValues(); };
    hub.OnGetTagesProtokoll = [this](void*) { connector.GetTagesProtokoll(); };
  }
  void TearDown() override { Logout(); }

  void Login() {
    const int before = tablesLoaded;
    connector.DoConnect("127.0.0.1", service.Port);
    ASSERT_TRUE(WaitFor([&] { return tablesLoaded > before; })) << reports << service.Output();
  }
  void Logout() {
    connector.DoDisconnect();
    WaitFor(
        [&] {
          return connector.ConnectionState() != ConnectionStateConnected &&
                 connector.ConnectionState() != ConnectionStateConnecting;
        },
        5000);
  }

  TlsTestFiles tls;
  TServiceUnderTest service{tls.Folder()};
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TGlobal<TSecurityManager> security_{GlobalSecurityManager};
  TGlobal<TWindowsManager> windows_{GlobalWindowsManager};
  TGlobal<TOptions> options_{GlobalOptions};
  TGlobal<TTransactions> transactions_{GlobalTransactions};
  TGlobal<TKontakte> kontakte_{GlobalKontakte};
  TGlobal<TConnections> connections_{GlobalConnections};
  TGlobal<TSockets> sockets_{GlobalSockets};
  TGlobal<TServiceValues> serviceValues_{GlobalServiceValues};
  TGlobal<TTagesProtokoll> tagesProtokoll_{GlobalTagesProtokoll};
  TGlobal<TMyEventHandler> hubGlobal_{GlobalEventHub};
  TMyEventHandler& hub = *GlobalEventHub;
  TServiceConnector connector;
  std::string reports;
  int tablesLoaded = 0;
};

}  // namespace views_e2e
