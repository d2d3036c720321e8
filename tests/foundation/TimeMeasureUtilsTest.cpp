/*
 * Checks the stopwatch, the counting of live objects and a few machine queries. The stopwatch
 * accepts a clock function and a frequency, so elapsed time can be set exactly. Its objects report
 * to the global memory manager, whose counter must return to its starting value once they are
 * gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FoundationGlobals.h"
#include "MachineUtils.h"
#include "TimeMeasureUtils.h"

namespace {

TEST(TimeMeasureUtilsTest, ElapsedSecondsRoundAndFormat) {
  int64_t counter = 1000;
  // The watch starts at construction, at counter 1000, and 1000 ticks make a second.
  TTimeMeasure watch([&] { return counter; }, 1000);
  struct Case {
    int64_t ticks;
    int64_t seconds;
    // Halves round to the even second: 2500 ticks give 2, 3500 give 4. The text keeps two decimals
    // and a comma.
    const char* text;
  } cases[] = {{2500, 2, "2,50"}, {3500, 4, "3,50"}, {1504, 2, "1,50"}, {0, 0, "0,00"}};
  for (const Case& c : cases) {
    counter = 1000 + c.ticks;
    EXPECT_EQ(watch.Seconds(), c.seconds) << c.ticks;
    EXPECT_EQ(watch.TimeStr(), c.text) << c.ticks;
  }
  watch.Start();
  EXPECT_EQ(watch.StartTime(), counter);
  EXPECT_EQ(watch.Time(), 0.0);

  TTimeMeasure real;
  const double a = real.Time();
  const double b = real.Time();
  EXPECT_LE(a, b);
  EXPECT_EQ(real.Frequency(), 1'000'000'000);
}

TEST(TimeMeasureUtilsTest, CountedObjectsReturnTheCounterToItsStart) {
  TTimeMeasure before;  // made without a manager: never counted, never uncounted
  TFoundationGlobals globals;
  std::vector<const void*> allocated, freed;
  GlobalSpeicherManager->OnAllocClass = [&](const void* o) { allocated.push_back(o); };
  GlobalSpeicherManager->OnFreeClass = [&](const void* o) { freed.push_back(o); };
  const int32_t start = CurrentGlobalAllocCounter();
  std::vector<const void*> expectFreed;
  const void* copied = nullptr;
  {
    auto one = std::make_unique<TTimeMeasure>();
    TTimeMeasure two;
    EXPECT_EQ(CurrentGlobalAllocCounter(), start + 2);
    // Switched on after the first two objects exist, so only the copy is reported as allocated,
    // though all three are reported as freed.
    GlobalSpeicherManager->SpyPointer = true;
    TTimeMeasure copy = two;
    EXPECT_EQ(CurrentGlobalAllocCounter(), start + 3);
    // The spy is told of the copy itself, not of the object it was copied from.
    copied = &copy;
    // The expected order: one is reset by hand, then the locals are destroyed in reverse order of
    // declaration.
    expectFreed = {one.get(), &copy, &two};
    one.reset();
  }
  EXPECT_EQ(CurrentGlobalAllocCounter(), start);
  EXPECT_EQ(allocated, std::vector<const void*>{copied});
  EXPECT_EQ(freed, expectFreed);
  GlobalSpeicherManager->SpyPointer = false;
  const int32_t special = GlobalSpeicherManager->GlobalSpecialAllocCounter.load();
  // A null object yields 0 but still raises the special counter; the ordinary one stays untouched.
  EXPECT_EQ(GlobalSpeicherManager->IncGlobalSpecialAllocCounter(nullptr), 0);
  EXPECT_EQ(GlobalSpeicherManager->GlobalSpecialAllocCounter.load(), special + 1);
  EXPECT_EQ(GlobalSpeicherManager->GlobalAllocCounter.load(), start);
}

TEST(TimeMeasureUtilsTest, MachineFacts) {
  EXPECT_FALSE(GetComputerNameDirect().empty());
  EXPECT_EQ(GetComputerNameCached(true), GetComputerNameDirect());
  EXPECT_EQ(GetComputerNameCached(false), GetComputerNameCached(true));
  EXPECT_GT(GetProcessWorkingSetSize(), 0);
  int changes = 0;
  SetHourGlassCursor();  // no handler: nothing happens
  SetCursorHandler([&](bool hourGlass) { changes += hourGlass ? 1 : 10; });
  SetHourGlassCursor();
  SetDefaultCursor();
  // 1 for the hourglass plus 10 for the default cursor: one call of each.
  EXPECT_EQ(changes, 11);
  // The handler refers to the local variable changes, so it must be removed before the test
  // returns.
  SetCursorHandler(nullptr);
}

}  // namespace
