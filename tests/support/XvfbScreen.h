#pragma once
// A real X server for tests that check what is drawn: Xvfb on a display of its own (it picks
// a free number and says it once it takes clients; no TCP), openbox on it as the window
// manager, and a picture of the whole screen taken with ImageMagick's import. Both servers
// end with the object. Available() says whether the programs are installed; a test that
// checks a picture runs on this screen when it is, and offscreen only when it is not.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace xvfb_screen {

// The program's path along PATH (a name with a "/" as it is), or empty.
inline std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string candidate = list.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts the program with these extra environment entries; stdin from /dev/null, stdout and
// stderr to `out` (-1: /dev/null), and `passFd` (when >= 0) as its descriptor 3.
inline pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
                   int out = -1, int passFd = -1) {
  const std::string program = FindProgram(command.at(0));
  if (program.empty()) return -1;
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& own : env)
      replaced = replaced || entry.rfind(own.substr(0, own.find('=') + 1), 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<std::string> args = command;
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// SIGTERM, then SIGKILL when it has not ended within the limit; reaped either way.
inline void End(pid_t& pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

// Runs the command to its end (at most `limit`); its stdout, and whether it exited with 0.
inline bool Run(const std::vector<std::string>& command, const std::vector<std::string>& env,
                std::string* output = nullptr,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  pid_t pid = Spawn(command, env, pipeFds[1]);
  ::close(pipeFds[1]);
  if (pid <= 0) {
    ::close(pipeFds[0]);
    return false;
  }
  std::string text;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    End(pid);
    return false;
  }
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace xvfb_screen

class TXvfbScreen {
 public:
  static bool Available() {
    for (const char* program : {"Xvfb", "openbox", "xprop", "import"})
      if (xvfb_screen::FindProgram(program).empty()) return false;
    return true;
  }

  TXvfbScreen(int width = 1600, int height = 1000) {
    if (!Available()) return;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = xvfb_screen::Spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, -1,
        pipeFds[1]);
    ::close(pipeFds[1]);
    // Xvfb writes the display's number once it takes clients.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (xvfb_ > 0 && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c[16];
      const ssize_t n = ::read(pipeFds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    openbox_ = xvfb_screen::Spawn({"openbox", "--sm-disable"}, Env());
    // The window manager announces itself on the root window once it manages the screen.
    for (int i = 0; i < 600 && openbox_ > 0; ++i) {
      std::string text;
      if (Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &text) &&
          text.find("window id") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TXvfbScreen() {
    xvfb_screen::End(openbox_);
    xvfb_screen::End(xvfb_);
  }
  TXvfbScreen(const TXvfbScreen&) = delete;
  TXvfbScreen& operator=(const TXvfbScreen&) = delete;

  // The server takes clients and the window manager runs.
  bool Running() const { return ready_; }
  // ":<n>", for DISPLAY.
  const std::string& Display() const { return display_; }
  // The environment entries a client of this screen needs.
  std::vector<std::string> Env() const { return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}; }
  // A tool run against this screen (xdotool, xprop...): its stdout, whether it exited with 0.
  bool Run(const std::vector<std::string>& command, std::string* output = nullptr) const {
    return xvfb_screen::Run(command, Env(), output);
  }
  // The whole screen as it is shown now; null when it could not be taken.
  QImage Grab() const {
    char name[] = "/tmp/velmaris-screen-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    ::close(fd);
    QImage picture;
    if (Run({"import", "-window", "root", std::string("png:") + name}))
      picture.load(QString::fromLocal8Bit(name), "PNG");
    ::unlink(name);
    return picture;
  }

 private:
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string display_;
  bool ready_ = false;
};
