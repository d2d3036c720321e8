/*
 * Checks the guard that lets one instance per folder and name run. The first to acquire it listens
 * on a socket; a later one learns that it is second and can ask the first to show itself. That
 * request takes effect only when the first instance polls, which runs its callback. A guard that
 * can't be set up reports a warning instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "InstanceGuard.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

using platform::TInstanceGuard;

// temp_ must stay ahead of folder_, whose initializer reads its path.
class InstanceGuardTest : public testing::Test {
 protected:
  TTestFolder temp_{"velmaris-guard"};
  fs::path folder_ = temp_.Path();
};

TEST_F(InstanceGuardTest, SecondInstanceAsksTheFirstToShowItself) {
  int shown = 0;
  auto first = std::make_unique<TInstanceGuard>(folder_.string(), "VelmarisMailServerMutex",
                                                [&] { ++shown; });
  ASSERT_EQ(first->Acquire(), TInstanceGuard::TResult::First);
  EXPECT_GE(first->ListenFd(), 0);
  EXPECT_EQ(first->PollShowRequests(), 0);

  TInstanceGuard second(folder_.string(), "VelmarisMailServerMutex", nullptr);
  EXPECT_EQ(second.Acquire(), TInstanceGuard::TResult::Second);
  EXPECT_EQ(first->PollShowRequests(), 0);  // asked only when told to
  EXPECT_TRUE(second.AskToShow());
  // The poll returns the number of requests it handled, and the callback has run once for it.
  EXPECT_EQ(first->PollShowRequests(), 1);
  EXPECT_EQ(shown, 1);

  // Once the first has ended, the next start holds the guard again.
  first.reset();
  TInstanceGuard third(folder_.string(), "VelmarisMailServerMutex", nullptr);
  EXPECT_EQ(third.Acquire(), TInstanceGuard::TResult::First);
  // Other users get no access at all to the socket.
  EXPECT_EQ(
      fs::status(folder_ / "VelmarisMailServerMutex.sock").permissions() & fs::perms::others_all,
      fs::perms::none);
}

TEST_F(InstanceGuardTest, StaleSocketOfACrashedInstanceIsReplaced) {
  {
    TInstanceGuard crashed(folder_.string(), "G", nullptr);
    ASSERT_EQ(crashed.Acquire(), TInstanceGuard::TResult::First);
  }
  // The guard above has ended normally, so a plain file is put at the socket's path to stand for
  // the leftover. The next guard must clear it away before it can listen.
  std::ofstream(folder_ / "G.sock");  // left behind
  TInstanceGuard next(folder_.string(), "G", nullptr);
  EXPECT_EQ(next.Acquire(), TInstanceGuard::TResult::First);
  EXPECT_GE(next.ListenFd(), 0);
}

TEST_F(InstanceGuardTest, FailedGuardSaysWhyAndTheProgramRunsOn) {
  // The folder is not created on demand, so the lock file can't be opened and its path opens the
  // warning.
  TInstanceGuard guard((folder_ / "missing").string(), "G", nullptr);
  EXPECT_EQ(guard.Acquire(), TInstanceGuard::TResult::Failed);
  EXPECT_TRUE(guard.Warning().starts_with((folder_ / "missing" / "G.lock").string() + ": "))
      << guard.Warning();

  TInstanceGuard working(folder_.string(), "G", nullptr);
  EXPECT_EQ(working.Acquire(), TInstanceGuard::TResult::First);
  EXPECT_EQ(working.Warning(), "");
}

}  // namespace
