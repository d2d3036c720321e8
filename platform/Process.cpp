#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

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
