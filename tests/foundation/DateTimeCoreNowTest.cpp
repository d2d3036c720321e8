// The cached local-time offset behind Now().
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "DateTimeCore.h"

namespace {

class NowZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // The clock Now() reads; time() may trail it by a tick across a second boundary.
  static std::time_t ClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  }
  // Now() against localtime_r of the clock read just before and just after it.
  static void ExpectNowFollowsTheZone() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::time_t before = ClockSeconds();
      const TDateTime now = Now();
      const std::time_t after = ClockSeconds();
      if (before != after) continue;  // a second boundary in between: try again
      std::tm parts{};
      localtime_r(&before, &parts);
      const TDateTime expected =
          EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                         parts.tm_min, parts.tm_sec > 59 ? 59 : parts.tm_sec, 0);
      EXPECT_GE(now, expected);
      EXPECT_LT(now, expected + 1.0 / SecsPerDay);
      return;
    }
    ADD_FAILURE() << "the clock kept crossing second boundaries";
  }
  std::optional<std::string> saved_;
};

TEST_F(NowZoneTest, ANewZoneCountsAtOnceNotAfterTheCachedMinute) {
  UseZone("UTC0");
  ExpectNowFollowsTheZone();
  UseZone("XST-5:30");  // a half-hour offset
  ExpectNowFollowsTheZone();
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  ExpectNowFollowsTheZone();
  UseZone("UTC0");
  ExpectNowFollowsTheZone();
}

TEST_F(NowZoneTest, EveryWayTheEnvironmentCanChangeTZCountsAtOnce) {
  UseZone("XST-5:30");
  ExpectNowFollowsTheZone();
  unsetenv("TZ");  // the system's zone
  tzset();
  ExpectNowFollowsTheZone();
  UseZone("YST-9");  // TZ added to an environment without it
  ExpectNowFollowsTheZone();
  // Other variables added and removed around TZ: the environment's array moves.
  for (int i = 0; i < 40; ++i) setenv(("NOW_ZONE_TEST_" + std::to_string(i)).c_str(), "x", 1);
  UseZone("XST-5:30");
  ExpectNowFollowsTheZone();
  for (int i = 0; i < 40; ++i) unsetenv(("NOW_ZONE_TEST_" + std::to_string(i)).c_str());
  ExpectNowFollowsTheZone();
  // A putenv'd text changed in place changes TZ without touching the environment's array.
  static char entry[32] = "TZ=UTC0";
  putenv(entry);
  tzset();
  ExpectNowFollowsTheZone();
  std::snprintf(entry, sizeof(entry), "TZ=YST-9");
  tzset();
  ExpectNowFollowsTheZone();
  std::snprintf(entry, sizeof(entry), "TZ=XST-5:30");
  tzset();
  ExpectNowFollowsTheZone();
  unsetenv("TZ");
  tzset();
  ExpectNowFollowsTheZone();
}

TEST_F(NowZoneTest, ASwitchToSummerTimeInsideTheCachedMinuteCountsAtOnce) {
  // A zone whose summer time starts two seconds from now (start day counted from 0).
  const std::time_t start = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&start, &utc);
  const int switchAt = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec + 2;
  if (switchAt >= 86400 - 5 || utc.tm_yday >= 360) GTEST_SKIP() << "too close to a day's end";
  char tz[96];
  std::snprintf(tz, sizeof(tz), "AAA0BBB-1,%d/%02d:%02d:%02d,%d/00:00:00", utc.tm_yday,
                switchAt / 3600, switchAt / 60 % 60, switchAt % 60, utc.tm_yday + 3);
  UseZone(tz);
  ExpectNowFollowsTheZone();  // fills the cache for the current minute
  const double before = Now();
  while (std::time(nullptr) < start + 3) usleep(50000);
  ExpectNowFollowsTheZone();
  EXPECT_GT(Now() - before, 0.9 / 24);  // one hour ahead, not three seconds
}

}  // namespace
