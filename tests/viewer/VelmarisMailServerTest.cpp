// The real viewer binary, started twice on the offscreen platform in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path Binary = fs::path(VELMARIS_BINARY_DIR) / "viewer" / "VelmarisMailServer";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

// Owns one viewer process. pid_ is positive until waitpid has collected the child and -1
// afterwards, so no signal goes to a number the system may have given to another process. The
// destructor stops the child, so a failed ASSERT leaves none running.
class ViewerProcess {
 public:
  ViewerProcess(const fs::path& root, const std::string& name,
                const std::vector<std::string>& extra = {}) {
    const fs::path output = root / (name + ".out");
    std::vector<std::string> arguments = {Binary.string(), "--data-dir", (root / "data").string(),
                                          "--program-dir", (root / "program").string()};
    // The extra arguments come last, so a lone "--program-dir" at the end really has no value
    // after it, although the same option was given before.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The pointers lead into the strings of arguments, which must not change or go away before the
    // spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to follow the opening of descriptor 1, so that errors land in the same file as the
    // normal output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Set before the spawn, because the child gets a copy of this process's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (posix_spawn(&pid_, Binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    output_ = output;
  }
  ~ViewerProcess() { Stop(); }

  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // 0 means that the child is still running. Any other result ends the watch: a child can be
    // collected only once, so its status is kept for WaitForExit.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }
  // The exit code, or -1 when it did not end normally within the limit.
  int WaitForExit(std::chrono::milliseconds limit) {
    if (!WaitFor([this] { return !Running(); }, limit)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  void Stop() {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    // -1 also comes back when the child died from the signal, but then pid_ has been reset
    // already. Only a child that outlasted the 10 s still has a positive pid_ and is killed.
    if (WaitForExit(10s) == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string Output() const { return ReadFile(output_); }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  fs::path output_;
};

// A refused command line ends before any window or data folder appears.
TEST(VelmarisMailServer, CommandLineIsCheckedBeforeTheWindowOpens) {
  ASSERT_TRUE(fs::exists(Binary)) << Binary << " is built with the viewer";
  const TTestFolder root("viewer-arguments");
  const struct {
    std::vector<std::string> extra;
    int code;
    std::string output;
  } cases[] = {
      {{"--version"}, 0, std::string("VelmarisMailServer ") + VELMARIS_VERSION + "\n"},
      {{"--help"}, 0, "Usage: VelmarisMailServer"},
      {{"extra"}, 2, "unexpected argument \"extra\""},
      {{"-x"}, 2, "unknown option \"-x\""},
      {{"--program-dir"}, 2, "option without its value \"--program-dir\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    ViewerProcess viewer(root.Path(), "arguments", c.extra);
    ASSERT_TRUE(viewer.Started());
    EXPECT_EQ(viewer.WaitForExit(30s), c.code) << viewer.Output();
    EXPECT_NE(viewer.Output().find(c.output), std::string::npos) << viewer.Output();
  }
  // Each start above was given this data folder, so its absence shows that they all ended before
  // creating it.
  EXPECT_FALSE(fs::exists(root / "data"));
}

TEST(VelmarisMailServer, ASecondStartAsksTheFirstToShowItselfAndEndsWithZero) {
  ASSERT_TRUE(fs::exists(Binary)) << Binary << " is built with the viewer";
  // The process ID keeps test runs that overlap apart; a folder left under the same name is
  // cleared first.
  const fs::path root = fs::temp_directory_path() / ("viewer-binary-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "program");
  const fs::path written = root / "data" / "Registry" / "VelmarisMailServer_.ini";
  const fs::path socket = root / "data" / "VelmarisMailServerMutex.sock";

  {
    ViewerProcess first(root, "first");
    ASSERT_TRUE(first.Started());
    // The start-up has run once the socket settings are written.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(written) && fs::exists(socket); }, 30s))
        << first.Output();
    EXPECT_NE(ReadFile(written).find("ServicePort=14091"), std::string::npos);

    // Uses the same data folder as the first, and so meets the first one's socket there.
    ViewerProcess second(root, "second");
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(30s), 0) << second.Output();
    EXPECT_NE(second.Output().find("Diese Applikation kann nur einmal gestartet werden!"),
              std::string::npos)
        << second.Output();
    // The second start must not disturb or replace the running instance.
    EXPECT_TRUE(first.Running()) << first.Output();
  }

  // An instance that ended without cleaning up leaves a socket file, not a lock.
  {
    ViewerProcess again(root, "again");
    ASSERT_TRUE(again.Started());
    // A start that finds another instance ends by itself, as the second did above, so still
    // running after 3 s is taken to mean that this one became the instance. There is no event to
    // wait for, hence the fixed time.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(again.Running()) << again.Output();
  }
  // Both blocks have stopped their viewers by now, so nothing writes into the folder while it is
  // removed.
  fs::remove_all(root);
}

TEST(VelmarisMailServer, AStopSignalTakesTheOrderedQuit) {
  ASSERT_TRUE(fs::exists(Binary)) << Binary << " is built with the viewer";
  for (int signal : {SIGTERM, SIGHUP}) {
    // A new folder for each signal, so the second round cannot pass on the settings or the log of
    // the first.
    const TTestFolder root("viewer-signal");
    fs::create_directories(root.Path() + "/program");
    // The marker switches the trace log on; the quit's last line must reach it.
    std::ofstream(root / "program/VelmarisMailServer.exe.log") << "[System]\nSaveToFile=1\n";
    const fs::path written = root / "data/Registry/VelmarisMailServer_.ini";
    ViewerProcess viewer(root.Path(), "viewer");
    ASSERT_TRUE(viewer.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(written); }, 30s)) << viewer.Output();
    fs::remove(written);  // the quit writes it again

    viewer.Signal(signal);
    // WaitForExit gives -1 for a process killed by a signal, so 0 shows that the viewer caught the
    // signal and ended by itself.
    EXPECT_EQ(viewer.WaitForExit(30s), 0) << viewer.Output();
    EXPECT_TRUE(fs::exists(written)) << signal;
    std::string log;
    // Read only after the exit, when the log is complete. Every file of the folder is searched, so
    // the test does not depend on the log's name.
    for (const auto& entry : fs::directory_iterator(root / "data/Protocol")) log += ReadFile(entry);
    EXPECT_NE(log.find("Velmaris Mail-Server is done"), std::string::npos) << log;
  }
}

}  // namespace
