/*
 * Checks the guard that lets one instance of a program run at a time. DoCreateMutex gives the
 * first start a handle; a later start gets an empty one, after an optional message, a show request
 * to the first instance and an exit call. The running instance learns of such requests by polling
 * its handle. The hooks record messages, windows and exit codes, so that the test process itself
 * goes on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FoundationGlobals.h"
#include "ShellManager.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr char MutexName[] = "VelmarisMailServerMutex";

class ShellManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    GlobalShellManager->GuardFolder = folder_.string();  // created by DoCreateMutex
    GlobalShellManager->OnShowMessage = [this](const std::string& text) {
      messages_.push_back(text);
    };
    GlobalShellManager->OnShowWindow = [this](const std::string& name) { shown_.push_back(name); };
    // Since this hook returns, DoCreateMutex also returns, and the tests can look at its empty
    // result.
    GlobalShellManager->OnExitProcess = [this](int code) { exitCodes_.push_back(code); };
  }
  // Must stand before folder_, which is initialised from it.
  TTestFolder temp_{"velmaris-shell-guard"};
  TFoundationGlobals globals_;
  fs::path folder_ = temp_ / "guard";
  std::vector<std::string> messages_;
  std::vector<std::string> shown_;
  std::vector<int> exitCodes_;
};

TEST_F(ShellManagerTest, SecondStartShowsMessageRaisesFirstWindowAndExitsWithZero) {
  TMutexHandle first = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(exitCodes_.empty());

  // The message comes first; the running window is raised once it was closed.
  GlobalShellManager->OnShowMessage = [&](const std::string& text) {
    messages_.push_back(text);
    // While the message is open no request has been filed yet; the single one is found by the poll
    // after the second start has returned.
    EXPECT_EQ(first->PollShowRequests(), 0);
  };
  TMutexHandle second = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(messages_, std::vector<std::string>{SingleInstanceMessageText});
  EXPECT_EQ(exitCodes_, std::vector<int>{0});

  EXPECT_EQ(first->PollShowRequests(), 1);
  EXPECT_EQ(shown_, std::vector<std::string>{"TfrmMain"});
}

TEST_F(ShellManagerTest, WithoutShowErrorNoMessageButStillExits) {
  TMutexHandle first = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  ASSERT_NE(first, nullptr);
  // The third argument turns off just the message; the exit code is still 0.
  EXPECT_EQ(GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", false), nullptr);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
}

TEST_F(ShellManagerTest, ReleasedHandleIsEmptyAndLetsTheNextStartHoldTheGuard) {
  TMutexHandle first = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  ASSERT_NE(first, nullptr);
  // DoReleaseMutex gives up the guard but leaves the handle object in place, while
  // ReleaseMutexHandle also empties the variable.
  DoReleaseMutex(first);  // given up, the handle kept
  EXPECT_NE(first, nullptr);
  TMutexHandle next = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  EXPECT_NE(next, nullptr);
  EXPECT_TRUE(exitCodes_.empty());
  // The guard must be free again before the last start below can take it.
  ReleaseMutexHandle(next);
  EXPECT_EQ(next, nullptr);

  ReleaseMutexHandle(first);
  EXPECT_EQ(first, nullptr);
  ReleaseMutexHandle(first);  // an empty handle is fine
  next = GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true);
  EXPECT_NE(next, nullptr);
  EXPECT_TRUE(exitCodes_.empty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ShellManagerTest, GuardThatCannotBeSetUpRunsOnWithEmptyHandle) {
  fs::create_directories(folder_);
  fs::path blocker = folder_ / "file";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  // A folder cannot be made below a regular file, so setting up the guard fails. The empty handle
  // then comes without an exit call, which is how this case differs from a second start.
  GlobalShellManager->GuardFolder = (blocker / "sub").string();  // below a file

  EXPECT_EQ(GlobalShellManager->DoCreateMutex(MutexName, "TfrmMain", true), nullptr);
  EXPECT_TRUE(exitCodes_.empty());
  EXPECT_TRUE(messages_.empty());
}

TEST(ShellManagerWithoutGlobals, RunningInstanceToleratesMissingManager) {
  TTestFolder temp("velmaris-shell-guard");
  const fs::path folder = temp / "guard";
  // A local manager stands in for the global one. The poll still counts the request as 1, though
  // there is no global hook to raise a window.
  TShellManager manager;
  manager.GuardFolder = folder.string();
  int exits = 0;
  manager.OnExitProcess = [&](int) { ++exits; };
  TMutexHandle first = manager.DoCreateMutex(MutexName, "TfrmMain", false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.DoCreateMutex(MutexName, "TfrmMain", false), nullptr);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(first->PollShowRequests(), 1);  // no GlobalShellManager: nothing to call
  first.reset();
}

}  // namespace
