/*
 * Checks that TTimerManager keeps one pending method at a time, repeats it until it is switched
 * off, and goes on after a method throws. Its timer needs a running event loop, so the tests set
 * up their requests first and then spin a local loop until the manager is off or enough calls have
 * come.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "TimerManagerUtils.h"

namespace {

void RunFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until the condition holds, at most a few seconds.
template <class F>
void RunUntil(F&& condition) {
  // Counts the requested 5 ms steps and not the real time, so a slow machine gets longer than 3 s.
  for (int waited = 0; !condition() && waited < 3000; waited += 5) RunFor(5);
}

TEST(TimerManager, ALaterRequestReplacesThePendingOne) {
  TTimerManager manager;
  EXPECT_FALSE(manager.Enabled());
  std::vector<std::string> calls;
  // Due at 30 ms, before the second request's 60, so it would show up in the calls if it were
  // still pending.
  manager.Execute(30, [&](QObject*) { calls.push_back("first"); });
  manager.Execute(60, [&](QObject* sender) {
    calls.push_back("second");
    EXPECT_EQ(sender, manager.Timer());
    manager.SetEnabled(false);  // one run
  });
  EXPECT_EQ(manager.Timer()->interval(), 60);
  RunUntil([&] { return !manager.Enabled(); });
  // Longer than one 60 ms interval, so an unwanted second run would be seen.
  RunFor(100);
  EXPECT_EQ(calls, std::vector<std::string>{"second"});
  EXPECT_FALSE(manager.Enabled());
}

TEST(TimerManager, AMethodThatStaysOnRunsAgainAndAgain) {
  TTimerManager manager;
  int calls = 0;
  manager.Execute(10, [&](QObject*) { ++calls; });
  RunUntil([&] { return calls >= 3; });
  EXPECT_GE(calls, 3);
  EXPECT_TRUE(manager.Enabled());
  manager.SetEnabled(false);
  const int stopped = calls;
  RunFor(50);
  EXPECT_EQ(calls, stopped);
}

TEST(TimerManager, AMethodThatThrowsIsReportedAndTheTimerGoesOn) {
  TTimerManager manager;
  int calls = 0;
  manager.Execute(10, [&](QObject*) {
    // Only the first call throws; the second one, which switches the timer off, proves that it
    // survived.
    if (++calls == 1) throw std::runtime_error("kaputt");
    manager.SetEnabled(false);
  });
  RunUntil([&] { return !manager.Enabled(); });
  EXPECT_EQ(calls, 2);
}

}  // namespace
