/*
 * Gives a test a live service process and a way to wait for it without freezing Qt. A port from
 * UnusedPort goes into the TServiceProcess constructor, which writes the ini and spawns the
 * binary; WaitListening must then succeed before a client connects. The child's output file links
 * the two sides: WaitListening polls it through WaitUntil until the listening message appears. The
 * constructor reports no failure itself, so a failed start shows only as WaitListening returning
 * false.
 */
#pragma once
// The real service binary for viewer tests: its own data folder and port on 127.0.0.1,
// started with a test password, stopped with SIGTERM; and waiting while Qt runs.

#include <fcntl.h>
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

extern char** environ;

namespace viewer_e2e {

inline const std::string ServiceBinary = VELMARIS_BINARY_DIR "/service/VelmarisMailServerSrv";

// The condition is tested before the deadline, so one that comes true during the last sleep still
// counts.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Port 0 lets the system choose; the probe closes on return, so the port is free again but not
// reserved.
inline int UnusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class TServiceProcess {
 public:
  TServiceProcess(const std::string& programFolder, int port, const std::string& password) {
    char pattern[] = "/tmp/velmaris-views-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    data_ = pattern;
    std::filesystem::create_directories(data_ + "/Registry");
    // The temporary stream closes at the end of this statement, so the ini is complete before the
    // spawn.
    std::ofstream(data_ + "/Registry/VelmarisMailServerSrv.ini")
        << "[ServiceSocket]\nIP=127.0.0.1\nPort=" << port << "\nDefaultServicePassword="
        << password << "\nPublicAddressURL=http://127.0.0.1:9/\n";
    output_ = data_ + "/stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the open of descriptor 1, so that stderr lands in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {ServiceBinary, "--data-dir", data_, "--program-dir",
                                     programFolder};
    std::vector<std::string> env = {"VELMARIS_TIMER_SCALE=0.5", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VELMARIS_", 0) != 0) env.push_back(*e);
    // The pointers borrow the strings' buffers, so args and env must stay unchanged until the
    // spawn; execution needs the closing null.
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> p;
      for (auto& t : texts) p.push_back(t.data());
      p.push_back(nullptr);
      return p;
    };
    auto argv = pointers(args), envp = pointers(env);
    if (posix_spawn(&pid_, ServiceBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waits up to 500 x 10 ms, about 5 s. Once the child is reaped, the next waitpid returns -1,
      // not 0, and SIGKILL is skipped.
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ignored;
    if (!data_.empty()) std::filesystem::remove_all(data_, ignored);
  }
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  bool WaitListening() {
    return pid_ > 0 &&
           WaitUntil([&] { return Output().find("listens on") != std::string::npos; }, 30000);
  }
  std::string Output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::string data_;
  std::string output_;
};

}  // namespace viewer_e2e
