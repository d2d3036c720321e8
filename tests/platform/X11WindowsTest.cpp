/*
 * Starts a private X server, creates three windows on it over xcb and checks the list that
 * TopLevelWindows() gives for its display. The server's constructor blocks until a display number
 * arrives or the pipe closes, and an empty display name makes the test skip. The server object is
 * declared before the connection is opened, so it stops only after the test has disconnected.
 * Another test asks for a display without a server and expects an empty list.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "X11Windows.h"

extern char** environ;

namespace {

// An X server of the test's own; its display name is what Xvfb writes to -displayfd.
class TXvfb {
 public:
  // Each early return leaves `display_` empty and `pid_` 0, which means no server to use and none
  // to stop.
  TXvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    // The child inherits the write end and is told its number as text, so descriptor 4 becomes the
    // argument "4".
    const std::string fd = std::to_string(pipe[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen",       "0",          "320x240x24", nullptr};
    // After a failed spawn the pid is unspecified, so it is set back to 0 for the destructor.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // With the test's own write end closed, a server that dies early makes read() return 0;
    // otherwise the loop would block for good.
    char buffer[32] = {};
    std::string number;
    ssize_t n;
    // The number and a line end, once the server listens.
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
      // The number may come in pieces: "9" and then "9\n" add up to "99" and give the display
      // ":99".
      number.append(buffer, n);
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(pipe[0]);
    if (!number.empty() && number.find('\n') != std::string::npos)
      display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~TXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the server's end, so that no zombie process is left behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

TEST(X11WindowsTest, NoDisplayNoWindows) {
  EXPECT_TRUE(platform::TopLevelWindows(":987654").empty());  // nobody answers there
}

TEST(X11WindowsTest, TopLevelWindowsWithTheirClassNames) {
  TXvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is missing (scripts/setup-deps)";
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(server.Display().c_str(), &screenNumber);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The length is passed in because the property holds two strings with a NUL after each; strlen
  // would stop at the first.
  auto make = [&](const char* wmClass, size_t length) {
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (wmClass)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          length, wmClass);
    return window;
  };
  // 18 characters, a NUL, 8 characters and the closing NUL make 28 bytes. The second string is the
  // class name expected below.
  const xcb_window_t main = make("velmarismailserver\0TfrmMain", 28);
  const xcb_window_t bare = make(nullptr, 0);
  const std::string longClass = std::string("x") + '\0' + std::string(300, 'K');
  // The added 1 takes in the string's own closing NUL: 1 + 1 + 300 + 1 = 303 bytes. The class name
  // of 300 characters is expected back cut to 255.
  const xcb_window_t wide = make(longClass.data(), longClass.size() + 1);
  // The server has them once a reply to a later request came back.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  const auto windows = platform::TopLevelWindows(server.Display());
  // The server is the test's own and no window manager runs, so exactly these three windows are
  // there, in the order of their creation.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].Window, main);
  EXPECT_EQ(windows[0].ClassName, "TfrmMain");
  EXPECT_EQ(windows[1].Window, bare);
  EXPECT_EQ(windows[1].ClassName, "");
  EXPECT_EQ(windows[2].Window, wide);
  EXPECT_EQ(windows[2].ClassName, std::string(255, 'K'));
  xcb_disconnect(c);
}

}  // namespace
