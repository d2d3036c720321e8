/*
 * Uses an flock on the lock file to decide which instance is first, and a Unix socket to let later
 * ones reach it. Acquire takes the lock and then listens; a socket failure leaves only a warning,
 * since the lock alone settles who is first. AskToShow connects from the later instance, and
 * PollShowRequests takes up those connections in the first.
 */
#include "InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr char ShowRequest[] = "show\n";

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: a 108-byte sun_path takes at most 107
  // characters.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

TInstanceGuard::TInstanceGuard(std::string folder, std::string name, TOnShow onShow)
    : lockPath_(folder + "/" + name + ".lock"),
      socketPath_(folder + "/" + name + ".sock"),
      onShow_(std::move(onShow)) {}

TInstanceGuard::~TInstanceGuard() { Release(); }

// The socket file goes before the lock. Were the lock freed first, a new instance could bind its
// own socket and have it unlinked here. The lock file itself stays, so that all instances lock the
// same inode.
void TInstanceGuard::Release() {
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

TInstanceGuard::TResult TInstanceGuard::Acquire() {
  if (lockFd_ >= 0) return TResult::First;
  warning_.clear();
  int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    warning_ = lockPath_ + ": " + std::strerror(errno);
    return TResult::Failed;
  }
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
  // blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      warning_ = lockPath_ + ": " + std::strerror(error);
      return TResult::Failed;
    }
    return TResult::Second;
  }
  lockFd_ = fd;
  if (!Listen()) warning_ = socketPath_ + ": " + std::strerror(errno);
  return TResult::First;
}

bool TInstanceGuard::Listen() {
  sockaddr_un address;
  if (!FillAddress(socketPath_, address)) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Holding the lock, any socket file left there belongs to an instance that has ended.
  ::unlink(socketPath_.c_str());
  // bind creates the socket file under the umask, so only the owner gets access; the mask is
  // process-wide and is put back at once.
  mode_t oldMask = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(oldMask);
  if (bound != 0 || ::listen(fd, 4) != 0) {
    // close may overwrite errno, which Acquire turns into the warning.
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  listenFd_ = fd;
  return true;
}

// The first instance may still be starting and not listen yet; it stays the only one.
bool TInstanceGuard::AskToShow() {
  sockaddr_un address;
  if (!FillAddress(socketPath_, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE.
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, ShowRequest, sizeof ShowRequest - 1, MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(sizeof ShowRequest - 1);
  ::close(fd);
  return sent;
}

int TInstanceGuard::PollShowRequests() {
  if (listenFd_ < 0) return 0;
  int requests = 0;
  for (;;) {
    // The listening socket is non-blocking, so accept4 fails and ends the loop once no connection
    // is pending. The connection itself is the request; its bytes are not read.
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Only an instance of the same user may bring this one to the front.
    ucred peer{};
    socklen_t length = sizeof peer;
    bool sameUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                    peer.uid == ::geteuid();
    ::close(client);
    if (!sameUser) continue;
    ++requests;
    if (onShow_) onShow_();
  }
  return requests;
}

}  // namespace platform
