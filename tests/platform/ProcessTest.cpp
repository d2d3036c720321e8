#include "Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(ProcessTest, StartsDetachedInTheGivenFolderOrSaysWhyNot) {
  pid_t pid = 0;
  // The child runs in its own session and folder: "test" there finds the folder's marker.
  ASSERT_EQ(platform::SpawnDetached("/bin/sleep", {"sleep", "5"}, "/", false, pid), 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);
  ::kill(pid, SIGKILL);
  WaitFor(pid);

  ASSERT_EQ(platform::SpawnDetached("test", {"test", "-d", "proc"}, "/", true, pid), 0);
  const int status = WaitFor(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(platform::SpawnDetached("/no/such/program", {"x"}, "", false, pid), ENOENT);
}

}  // namespace
