// The buffered GUID bytes and the cached local-time offset behind Now().
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "DateTimeCore.h"
#include "WMisc.h"

namespace {

// Accepts 32 capital hex digits without separators that also carry the version and variant marks
// of a random GUID.
bool IsGuidText(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Version 4 in byte 7, the standard variant in byte 8 (memory order).
  return text[14] == '4' && std::string("89AB").find(text[16]) != std::string::npos;
}

TEST(GuidBufferTest, ManyGuidsAcrossBlocksKeepTheFormatAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {  // several refills of the buffer
    const std::string guid = CreateGUIDHexString();
    ASSERT_TRUE(IsGuidText(guid)) << guid;
    // insert reports false in second for a value already present, so a repeat stops the test at
    // once.
    ASSERT_TRUE(seen.insert(guid).second) << guid;
  }
  EXPECT_EQ(CreateGUIDHexString("", true).size(), 12u);
  // A separator stands between the 16 bytes: 32 digits plus 15 separators make 47.
  EXPECT_EQ(CreateGUIDHexString("-").size(), 47u);
}

// fork copies the parent's memory, including random bytes fetched but not yet used. Unless the
// child drops them, both processes would hand out the same GUIDs.
TEST(GuidBufferTest, AForkedChildNeverRepeatsTheParentsGuids) {
  CreateGUIDHexString();  // the buffer holds unused bytes now
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string out;
    for (int i = 0; i < 8; ++i) out += CreateGUIDHexString();
    const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // _exit leaves without running the test framework's shutdown a second time in the child.
    _exit(written ? 0 : 1);
  }
  // The parent must close its own writing end, or read would never see the end of the data if the
  // child stopped early.
  close(fds[1]);
  std::set<std::string> parent;
  for (int i = 0; i < 8; ++i) parent.insert(CreateGUIDHexString());
  std::string received(8 * 32, '\0');
  size_t got = 0;
  // A read from a pipe may return only part of the data, so the loop collects until all 256
  // characters are there.
  while (got < received.size()) {
    const ssize_t n = read(fds[0], received.data() + got, received.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, received.size());
  for (size_t i = 0; i < 8; ++i) {
    const std::string guid = received.substr(32 * i, 32);
    EXPECT_TRUE(IsGuidText(guid)) << guid;
    EXPECT_EQ(parent.count(guid), 0u) << "child repeated " << guid;
  }
}

// Restores TZ after each test, so zones chosen here do not leak into other tests.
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
    // Both steps are needed: the first changes the environment, the second makes the C library
    // read it.
    setenv("TZ", tz, 1);
    tzset();
  }
  // Now() against localtime_r of the clock read just before and just after it.
  static void ExpectNowFollowsTheZone() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::time_t before = std::time(nullptr);
      const TDateTime now = Now();
      const std::time_t after = std::time(nullptr);
      if (before != after) continue;  // a second boundary in between: try again
      std::tm parts{};
      localtime_r(&before, &parts);
      // std::tm counts years from 1900 and months from 0. Its seconds may reach 60 in a leap
      // second, which is cut to 59 to stay encodable.
      const TDateTime expected =
          EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                         parts.tm_min, parts.tm_sec > 59 ? 59 : parts.tm_sec, 0);
      EXPECT_GE(now, expected);
      // The expected value is cut to the whole second, while Now() may carry a fraction of it.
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
  // In a TZ text a minus means east of Greenwich, so local time is 5:30 ahead of UTC. The half
  // hour shows up an offset kept in whole hours.
  UseZone("XST-5:30");  // a half-hour offset
  ExpectNowFollowsTheZone();
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  ExpectNowFollowsTheZone();
  // Going back to the first zone shows that an offset remembered from earlier is not mixed up with
  // the current one.
  UseZone("UTC0");
  ExpectNowFollowsTheZone();
}

TEST_F(NowZoneTest, ASwitchToSummerTimeInsideTheCachedMinuteCountsAtOnce) {
  // A zone whose summer time starts two seconds from now (start day counted from 0).
  const std::time_t start = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&start, &utc);
  const int switchAt = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec + 2;
  // Near midnight the switch could fall on the next day, and near the year's end the closing day,
  // three days on, could leave the year; the rule text below handles neither.
  if (switchAt >= 86400 - 5 || utc.tm_yday >= 360) GTEST_SKIP() << "too close to a day's end";
  char tz[96];
  // The rule puts the clock one hour forward at switchAt. At 10:00:00 UTC switchAt is 36002,
  // written as 10:00:02.
  std::snprintf(tz, sizeof(tz), "AAA0BBB-1,%d/%02d:%02d:%02d,%d/00:00:00", utc.tm_yday,
                switchAt / 3600, switchAt / 60 % 60, switchAt % 60, utc.tm_yday + 3);
  UseZone(tz);
  ExpectNowFollowsTheZone();  // fills the cache for the current minute
  const double before = Now();
  while (std::time(nullptr) < start + 3) usleep(50000);
  ExpectNowFollowsTheZone();
  // 0.9 / 24 is 54 minutes, well above the few seconds waited and below the hour gained.
  EXPECT_GT(Now() - before, 0.9 / 24);  // one hour ahead, not three seconds
}

}  // namespace
