#pragma once
// The real service binary as a process of its own for end-to-end tests of the viewer: a
// temporary data folder whose service INI sets 127.0.0.1, the port and the service password,
// the TLS files of a program folder; stopped with SIGTERM (the service saves its tables) and
// started again on the same folder when a test asks, cleaned up at the end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTcpServer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

extern char** environ;

namespace e2e {

inline const std::string ServiceBinary = VELMARIS_BINARY_DIR "/service/VelmarisMailServerSrv";

using ::WaitFor;

inline int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TServiceProcess {
 public:
  // Starts the service at once unless start is false (then Start does).
  TServiceProcess(std::string programFolder, int port, const std::string& password,
                  bool start = true)
      : programFolder_(std::move(programFolder)) {
    std::filesystem::create_directories(dataFolder_ + "/Registry");
    std::ofstream(dataFolder_ + "/Registry/VelmarisMailServerSrv.ini")
        << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << port << "\nDefaultServicePassword=" << password
        << "\nPublicAddressURL=http://127.0.0.1:9/\n";
    if (start) Spawn();
  }
  ~TServiceProcess() { Stop(); }
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  // Starts the service (again) on the data folder and waits until it listens.
  bool Start() { return Spawn() && WaitListening(); }
  // SIGTERM, then SIGKILL when it has not ended within 20 s.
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
  bool WaitListening() {
    return pid_ > 0 &&
           WaitFor([&] { return Output().find("listens on") != std::string::npos; }, 30000);
  }
  // What the latest start wrote to stdout and stderr.
  std::string Output() const { return ReadFile(output_); }
  const std::string& DataFolder() const { return dataFolder_; }

 private:
  bool Spawn() {
    if (dataFolder_.empty() || pid_ > 0) return false;
    output_ = dataFolder_ + "/stdout-" + std::to_string(++starts_) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {ServiceBinary, "--data-dir", dataFolder_, "--program-dir",
                                     programFolder_};
    // The test's own settings stay with the test; the service gets fast timers.
    std::vector<std::string> env = {"VELMARIS_TIMER_SCALE=0.5", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VELMARIS_", 0) != 0) env.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, ServiceBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
  }

  std::string programFolder_;
  pid_t pid_ = -1;
  TTestFolder folder_{"velmaris-service-e2e"};
  std::string dataFolder_ = folder_.Path();
  std::string output_;
  int starts_ = 0;
};

// One service for a whole test suite, on TLS files of its own and a free port: started by the
// suite's set-up (not at all when the binary has not been built), gone with its tear-down.
struct TSuiteService {
  void Start(const std::string& password) {
    if (!std::filesystem::exists(ServiceBinary)) return;
    tls = std::make_unique<TlsTestFiles>();
    port = FreePort();
    service = std::make_unique<TServiceProcess>(tls->Folder(), port, password);
    listening = service->WaitListening();
  }
  void Stop() {
    service.reset();
    tls.reset();
  }

  std::unique_ptr<TlsTestFiles> tls;
  std::unique_ptr<TServiceProcess> service;
  int port = 0;
  bool listening = false;
};

}  // namespace e2e
