/*
 * Checks the messages a service sends to systemd, the signals that stop it and its handling of
 * broken pipes. The tests bind their own datagram socket, name it in NOTIFY_SOCKET and read back
 * what the platform code sends. That variable belongs to the whole process, so the fixture removes
 * it after each test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ServiceHost.h"

namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifyListener {
 public:
  // The name must not be empty and has to fit sun_path, as it is copied without a check. A
  // constructor can't use ASSERT, so the result of bind is kept for the test to look at.
  explicit NotifyListener(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // For an abstract socket the length is part of the name, so it must count exactly the bytes
    // used. A path counts its closing zero as well.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // A leading "@" is the written form of an abstract name, which starts with a zero byte in the
    // address.
    if (name[0] == '@') {
      address.sun_path[0] = '\0';
    } else {
      ::unlink(name.c_str());
      ++length;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Gives up after two seconds, so a message that never comes makes Receive return an empty
    // string instead of hanging the test.
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifyListener() {
    ::close(fd_);
    // Abstract names vanish with the socket; only a path leaves a file behind.
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  bool bound() const { return bound_; }
  std::string Receive() {
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

class ServiceHostTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(ServiceHostTest, NotificationsReachPathAndAbstractSockets) {
  const std::string pid = std::to_string(::getpid());
  std::string longest = "/tmp/velmaris-notify-" + pid + "-";
  // On Linux sun_path has 108 bytes, so this path is 107 characters long, the most that fits with
  // its zero.
  longest.resize(sizeof(sockaddr_un::sun_path) - 1, 'x');  // the zero fills the last byte
  for (const std::string& name :
       {"/tmp/velmaris-notify-" + pid, "@velmaris-notify-" + pid, longest}) {
    SCOPED_TRACE(name);
    NotifyListener listener(name);
    ASSERT_TRUE(listener.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_EQ(platform::NotifySocketPath(), name);
    ASSERT_TRUE(platform::NotifyReady());
    EXPECT_EQ(listener.Receive(), "READY=1");
    ASSERT_TRUE(platform::NotifyStopping());
    EXPECT_EQ(listener.Receive(), "STOPPING=1");
  }
}

TEST_F(ServiceHostTest, WithoutAUsableSocketNothingIsSent) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(platform::NotifyReady());
  // The last value is well formed, but nobody listens there, so the failure comes from sending and
  // not from the name.
  for (const char* bad : {"", "relative/path", "@", "/tmp/velmaris-no-such-socket"}) {
    SCOPED_TRACE(bad);
    ::setenv("NOTIFY_SOCKET", bad, 1);
    EXPECT_FALSE(platform::NotifyServiceManager("READY=1"));
  }
  // The first length is one more than the longest accepted path: 108 characters would leave no
  // room for the closing zero.
  for (size_t length : {sizeof(sockaddr_un::sun_path), size_t{200}}) {
    ::setenv("NOTIFY_SOCKET", ("/" + std::string(length - 1, 'x')).c_str(), 1);
    EXPECT_FALSE(platform::NotifyServiceManager("READY=1")) << length;
  }
}

TEST_F(ServiceHostTest, TerminateAndInterruptStopTheService) {
  const auto& signals = platform::StopSignals();
  EXPECT_NE(std::find(signals.begin(), signals.end(), SIGTERM), signals.end());
  EXPECT_NE(std::find(signals.begin(), signals.end(), SIGINT), signals.end());
}

TEST_F(ServiceHostTest, BrokenPipesAreIgnored) {
  // Ignoring the signal holds for the whole process and so outlasts this test. Without it, the
  // write below would end the test program.
  platform::IgnoreBrokenPipes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);  // EPIPE instead of the signal
  ::close(fds[1]);
}

}  // namespace
