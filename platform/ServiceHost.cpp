#include "ServiceHost.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Closes the descriptor whatever path the function leaves by.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const std::vector<int>& StopSignals() {
  static const std::vector<int> signals{SIGTERM, SIGINT};
  return signals;
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string NotifySocketPath() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path != nullptr ? std::string(path) : std::string();
}

bool NotifyServiceManager(std::string_view state) {
  const std::string path = NotifySocketPath();
  // Only absolute paths and abstract names are valid; anything else is not systemd's.
  if (path.size() < 2 || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un address{};
  // A path needs room for its terminating zero; an abstract name has none.
  const size_t terminator = path[0] == '/' ? 1 : 0;
  if (path.size() + terminator > sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  // An abstract name is not terminated; its length is exactly what was given.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + terminator);

  FdGuard fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  ssize_t sent;
  do {
    sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(state.size());
}

bool NotifyReady() { return NotifyServiceManager("READY=1"); }
bool NotifyStopping() { return NotifyServiceManager("STOPPING=1"); }

bool SystemIsShuttingDown() {
  // Without systemd there is no such marker to go by.
  if (::access("/run/systemd/system", F_OK) != 0) return false;
  return ::access("/run/nologin", F_OK) == 0;
}

}  // namespace platform
