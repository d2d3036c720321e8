#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "Process.h"
#include "TestFolder.h"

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

// Programs handed to the reaper leave no zombie: each is gone from the process table once it
// has ended, one that ends early or late alike, while another still runs.
TEST(ProcessTest, ReapedProgramsLeaveNoZombie) {
  pid_t slow = 0, quick = 0;
  ASSERT_EQ(platform::SpawnDetached("/bin/sleep", {"sleep", "0.3"}, "", false, slow), 0);
  ASSERT_EQ(platform::SpawnDetached("/bin/true", {"true"}, "", false, quick), 0);
  platform::ReapInBackground(slow);
  platform::ReapInBackground(quick);
  const auto gone = [](pid_t pid) {
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) ::usleep(10 * 1000);
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  };
  EXPECT_TRUE(gone(quick));
  EXPECT_TRUE(gone(slow));
  int status = 0;
  EXPECT_EQ(::waitpid(slow, &status, WNOHANG), -1) << "already reaped";
}

// The sealed copy is what runs: the file on disk rewritten after the copy changes nothing, and
// the copy itself takes no writes.
TEST(ProcessTest, RunsTheSealedCopyNotTheFile) {
  TTestFolder folder("velmaris-process-sealed");
  const std::string script = folder / "run.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  int copy = -1;
  ASSERT_EQ(platform::SealedCopyOfFile(script, copy), 0);
  std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nexit 4\n";
  EXPECT_LT(::write(copy, "x", 1), 0);
  EXPECT_LT(::ftruncate(copy, 0), 0);

  pid_t pid = 0;
  ASSERT_EQ(platform::SpawnDetachedDescriptor(copy, {"run.sh"}, folder.Path(), pid), 0);
  const int status = WaitFor(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  ::close(copy);

  EXPECT_EQ(platform::SealedCopyOfFile(folder / "missing", copy), ENOENT);
  EXPECT_EQ(copy, -1);
  EXPECT_EQ(platform::SpawnDetachedDescriptor(-1, {"x"}, "", pid), EBADF);
}

}  // namespace
