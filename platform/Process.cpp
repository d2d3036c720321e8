#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "Threads.h"

extern char** environ;

namespace platform {

namespace {

// keepDescriptor: a descriptor of ours the program inherits (-1: none).
int Spawn(const std::string& program, const std::vector<std::string>& arguments,
          const std::string& folder, bool searchPath, int keepDescriptor, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A descriptor duplicated onto itself loses close-on-exec in the child only.
  if (keepDescriptor >= 0)
    posix_spawn_file_actions_adddup2(&actions, keepDescriptor, keepDescriptor);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  int result =
      searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                 : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

bool WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

namespace {

// One thread for every started program: it waits on each child's pidfd and reaps the child
// when it ends, so no zombie stays behind and no thread waits per child. It is joined at
// process exit; children still running then are reaped by init once this process is gone.
class TChildReaper {
 public:
  static TChildReaper& Shared() {
    static TChildReaper reaper;
    return reaper;
  }

  void Add(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      // No pidfd (an old kernel): reap it now if it has ended already, else init will.
      int status = 0;
      ::waitpid(pid, &status, WNOHANG);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      added_.push_back({pid, fd});
    }
    Wake();
  }

  ~TChildReaper() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    Wake();
    thread_.Join();
    for (const TChild& child : added_) ::close(child.Fd);
    for (const TChild& child : waiting_) ::close(child.Fd);
    if (wake_ >= 0) ::close(wake_);
  }

  TChildReaper(const TChildReaper&) = delete;
  TChildReaper& operator=(const TChildReaper&) = delete;

 private:
  struct TChild {
    pid_t Pid;
    int Fd;
  };

  TChildReaper()
      : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        thread_("child-reaper", TThreadPriority::Same(), [this] { Run(); }) {}

  void Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  void Run() {
    if (wake_ < 0) return;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (stop_) return;
        waiting_.insert(waiting_.end(), added_.begin(), added_.end());
        added_.clear();
      }
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      for (const TChild& child : waiting_) fds.push_back({child.Fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: look again
      uint64_t count = 0;
      if (fds[0].revents & POLLIN) (void)!::read(wake_, &count, sizeof count);
      std::vector<TChild> still;
      for (size_t i = 0; i < waiting_.size(); ++i) {
        if (fds[i + 1].revents == 0) {
          still.push_back(waiting_[i]);
          continue;
        }
        int status = 0;
        while (::waitpid(waiting_[i].Pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(waiting_[i].Fd);
      }
      waiting_.swap(still);
    }
  }

  std::mutex lock_;
  std::vector<TChild> added_;    // under lock_, handed to the thread
  std::vector<TChild> waiting_;  // the thread's own
  bool stop_ = false;
  const int wake_;
  TNamedThread thread_;
};

}  // namespace

void ReapInBackground(pid_t pid) { TChildReaper::Shared().Add(pid); }

int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, bool searchPath, pid_t& pid) {
  return Spawn(program, arguments, folder, searchPath, -1, pid);
}

int SealedCopyOfFile(const std::string& fileName, int& descriptor) {
  descriptor = -1;
  const int source = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return errno;
  const int copy = ::memfd_create("velmaris-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) {
    const int error = errno;
    ::close(source);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (!WriteAll(copy, buffer, static_cast<size_t>(got))) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  ::close(source);
  if (error == 0 &&
      ::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    error = errno;
  if (error != 0) {
    ::close(copy);
    return error;
  }
  descriptor = copy;
  return 0;
}

int SpawnDetachedDescriptor(int descriptor, const std::vector<std::string>& arguments,
                            const std::string& folder, pid_t& pid) {
  if (descriptor < 0) return EBADF;
  // Resolved in the child, where the descriptor stays open across the exec.
  const std::string program = "/proc/self/fd/" + std::to_string(descriptor);
  return Spawn(program, arguments, folder, false, descriptor, pid);
}

}  // namespace platform
