/*
 * Drives the daily restart decision with made-up clock times, so no test waits for a real one. The
 * fixture publishes an application manager, arms a restarter and puts a counting callback in place
 * of the real restart. A test hands a moment to CheckRestart or OnTimer and then looks at the
 * result, the counter, the timer, the stored last restart and the global application states. An
 * accepted restart leaves those states set, so a test that checks again afterwards has to clear
 * them first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ApplicationUtils.h"
#include "DailyRestarterUtils.h"
#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "TestFolder.h"

namespace {

TDateTime At(int day, int hour, int min, int sec = 0, int ms = 0) {
  return EncodeDateTime(2024, 3, day, hour, min, sec, ms);
}

class DailyRestarterTest : public ::testing::Test {
 protected:
  // Declared before the restarter so that the manager is published first and, as members are
  // destroyed in reverse order, outlives it.
  TGlobal<TApplicationManager> app_{GlobalApplicationManager};
  TDailyRestarter restarter_;
  int restarts_ = 0;
  // The answer the callback gives: false plays an application that refuses to restart.
  bool restartAccepted_ = true;

  void SetUp() override {
    // The second and the millisecond are not zero so that the table can probe the limit exactly:
    // 04:20:01.001 is not yet due, 04:20:01.002 is.
    restarter_.SetRestartTime(EncodeTime(4, 20, 1, 1));
    restarter_.SetProcessStart(At(9, 12, 0));
    restarter_.OnDoRestartApp = [this](TPersistent*) {
      ++restarts_;
      return restartAccepted_;
    };
    // Run switches the restarter to active and arms its timer; a new object has neither.
    restarter_.Run();
  }
  bool Restarting() const { return GlobalApplicationManager->HasApplicationState({asRestart}); }
};

TEST(DailyRestarterDefaults, NewRestarterIsInactiveWithoutTimer) {
  TDailyRestarter r;
  EXPECT_DOUBLE_EQ(r.RestartTime(), EncodeTime(4, 15, 0, 0));
  EXPECT_FALSE(r.Active());
  EXPECT_FALSE(r.ProtocolEvents());
  EXPECT_FALSE(r.TimerEnabled());
  EXPECT_EQ(r.LastRestart(), 0);
}

struct Case {
  const char* name;
  TDateTime lastRestart;
  TDateTime now;
  TDateTime restartTime;
  bool active;
  bool shuttingDown;
  bool restarts;
};

TEST_F(DailyRestarterTest, DecisionTable) {
  const TDateTime rt = EncodeTime(4, 20, 1, 1);
  const Case cases[] = {
      {"yesterday, before the time", At(9, 4, 21), At(10, 4, 19), rt, true, false, false},
      {"yesterday, exactly at the time", At(9, 4, 21), At(10, 4, 20, 1, 1), rt, true, false, false},
      {"yesterday, just after the time", At(9, 4, 21), At(10, 4, 20, 1, 2), rt, true, false, true},
      {"yesterday, in the evening", At(9, 4, 21), At(10, 22, 0), rt, true, false, true},
      {"earlier today", At(10, 4, 21), At(10, 23, 0), rt, true, false, false},
      {"in the future", At(11, 4, 21), At(10, 23, 0), rt, true, false, false},
      {"inactive", At(9, 4, 21), At(10, 5, 0), rt, false, false, false},
      {"restart time 0", At(9, 4, 21), At(10, 5, 0), 0, true, false, false},
      {"shutting down", At(9, 4, 21), At(10, 5, 0), rt, true, true, false},
      {"within an hour of the start", At(8, 4, 21), At(9, 12, 30), rt, true, false, false},
      {"an hour after the start", At(8, 4, 21), At(9, 13, 0, 1), rt, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that restarts leaves the counter, the global states and a stopped timer behind, so all
    // three are put back before the next row.
    restarts_ = 0;
    GlobalApplicationManager->SetApplicationStates(
        c.shuttingDown ? MakeApplicationStates({asClosing}) : 0);
    // Run has to come before SetActive: it makes the restarter active and would undo the setting
    // of the "inactive" row.
    restarter_.Run();
    restarter_.SetActive(c.active);
    restarter_.SetRestartTime(c.restartTime);
    restarter_.SetLastRestart(c.lastRestart);
    EXPECT_EQ(restarter_.CheckRestart(c.now), c.restarts);
    EXPECT_EQ(restarts_, c.restarts ? 1 : 0);
    // What is stored is the moment of the check, not the planned time: the evening row stores
    // 22:00, not 04:20.
    EXPECT_DOUBLE_EQ(restarter_.LastRestart(), c.restarts ? c.now : c.lastRestart);
    if (c.restarts) {
      EXPECT_TRUE(Restarting());
      EXPECT_TRUE(GlobalApplicationManager->HasApplicationState({asExitProcess}));
      EXPECT_FALSE(restarter_.TimerEnabled());
    }
  }
}

TEST_F(DailyRestarterTest, ZeroLastRestartCountsAsTodayAndIsSaved) {
  restarter_.SetChanged(false);
  EXPECT_FALSE(restarter_.CheckRestart(At(10, 5, 0)));
  EXPECT_EQ(restarts_, 0);
  // With no last restart known, the first check only stores its own moment, 10 March 05:00. That
  // makes 23:00 the same day too early, while 04:30 on the 11th lies on a later day and past
  // 04:20:01.001.
  EXPECT_DOUBLE_EQ(restarter_.LastRestart(), At(10, 5, 0));
  EXPECT_TRUE(restarter_.Changed());
  EXPECT_FALSE(restarter_.CheckRestart(At(10, 23, 0)));
  EXPECT_TRUE(restarter_.CheckRestart(At(11, 4, 30)));
}

TEST_F(DailyRestarterTest, VetoKeepsTimerAndLastRestart) {
  restarter_.SetLastRestart(At(9, 4, 21));
  // The handler answers through the reference. After a veto nothing is stored and the timer keeps
  // running, so a later tick can ask again.
  restarter_.OnCanRestartApp = [](TPersistent*, bool& can) { can = false; };
  EXPECT_FALSE(restarter_.CheckRestart(At(10, 5, 0)));
  EXPECT_TRUE(restarter_.TimerEnabled());
  EXPECT_DOUBLE_EQ(restarter_.LastRestart(), At(9, 4, 21));
  EXPECT_EQ(restarts_, 0);
}

TEST_F(DailyRestarterTest, RefusedRestartClearsStatesAndRearms) {
  restartAccepted_ = false;
  restarter_.SetLastRestart(At(9, 4, 21));
  // True means that a restart was tried, not that it was accepted. The moment is stored even so,
  // which limits a refused restart to one attempt a day.
  EXPECT_TRUE(restarter_.CheckRestart(At(10, 5, 0)));
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(GlobalApplicationManager->WantShutDown());
  EXPECT_FALSE(GlobalApplicationManager->HasApplicationState({asExitProcess}));
  EXPECT_TRUE(restarter_.TimerEnabled());
  EXPECT_DOUBLE_EQ(restarter_.LastRestart(), At(10, 5, 0));
  // The next tick the same day stays quiet; the next day tries again.
  EXPECT_FALSE(restarter_.CheckRestart(At(10, 5, 1)));
  EXPECT_TRUE(restarter_.CheckRestart(At(11, 5, 0)));
}

TEST_F(DailyRestarterTest, NoHandlerCountsAsRefused) {
  restarter_.OnDoRestartApp = nullptr;
  restarter_.SetLastRestart(At(9, 4, 21));
  EXPECT_TRUE(restarter_.CheckRestart(At(10, 5, 0)));
  EXPECT_FALSE(GlobalApplicationManager->WantShutDown());
  EXPECT_TRUE(restarter_.TimerEnabled());
}

TEST_F(DailyRestarterTest, TicksOnlyWhileArmedAndStopKeepsActive) {
  restarter_.SetLastRestart(At(9, 4, 21));
  restarter_.Stop();
  EXPECT_TRUE(restarter_.Active());
  // The moment is due, so the armed timer is the one thing missing here; the same call counts a
  // restart once CheckRunMode has armed it again.
  restarter_.OnTimer(At(10, 5, 0));
  EXPECT_EQ(restarts_, 0);
  restarter_.CheckRunMode();
  EXPECT_TRUE(restarter_.TimerEnabled());
  restarter_.OnTimer(At(10, 5, 0));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(DailyRestarterTest, ProtocolFileOnlyWhenSwitchedOn) {
  const TTestFolder folder("restarter");
  const std::string file = folder / "DailyRestart.txt";
  restarter_.SetProtocolFileName(file);
  restarter_.SetLastRestart(At(9, 4, 21));
  restarter_.CheckRestart(At(10, 5, 0));
  EXPECT_FALSE(FileExists(file));

  restarter_.SetProtocolEvents(true);
  for (int day : {11, 12}) {
    // The accepted restart before this one left its shutdown states set, and with them the check
    // would return false.
    GlobalApplicationManager->SetApplicationStates(0);
    ASSERT_TRUE(restarter_.CheckRestart(At(day, 5, 0)));
  }
  const std::string content = File2Str(file);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // delay that follows is left open, and the last restart of 10 March comes from the check made
  // while the protocol was off.
  EXPECT_EQ(content.rfind("2024-03-11 05-00-00 Daily-Restart... Restart-Time: 04:20:01 Delay: ", 0),
            0u)
      << content;
  EXPECT_NE(content.find(" Last Restart: 10.03.2024 05:00:00\r\n2024-03-12 05-00-00 "),
            std::string::npos)
      << content;
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST_F(DailyRestarterTest, RecordRoundTrip) {
  restarter_.SetLastRestart(At(9, 4, 21, 7, 5));
  restarter_.SetProtocolFileName("/var/x/DailyRestart.txt");
  TDailyRestarter copy;
  ASSERT_TRUE(copy.LoadFromString(restarter_.SaveToString()));
  EXPECT_TRUE(copy.Active());
  EXPECT_DOUBLE_EQ(copy.RestartTime(), restarter_.RestartTime());
  EXPECT_DOUBLE_EQ(copy.LastRestart(), At(9, 4, 21, 7, 5));
  EXPECT_EQ(copy.ProtocolFileName(), "/var/x/DailyRestart.txt");
  // Integer1, Active, RestartTime, LastRestart, ProtocolEvents, ProtocolFileName.
  EXPECT_EQ(restarter_.SaveToString().size(), 4u + 4 + 4 + 8 + 8 + 4 + 4 + 23);
}

}  // namespace
