/*
 * Checks how TWindowsManager fills a TWindowsVersion from an os-release file and from uname. Most
 * tests write their own file into a temporary folder and pass its path; the last calls without a
 * path and so depends on the machine, which is why it asserts only loosely.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestFolder.h"
#include "WindowsUtils.h"

namespace {

class WindowsManagerTest : public ::testing::Test {
 protected:
  std::string WriteOsRelease(const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(path_) << text;
    return path_;
  }
  TTestFolder folder_{"os-release"};
  // Built from folder_, which must therefore stay declared above it.
  std::string path_ = folder_ / "os-release";
  TWindowsManager manager_;
};

TEST_F(WindowsManagerTest, FillsTheRecordFromOsReleaseAndUname) {
  const std::string path = WriteOsRelease(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Debian GNU/Linux'\n"
      "VERSION_ID=\"12\"\n"
      "VERSION_CODENAME=bookworm\n"
      "ID=debian\n");
  TWindowsVersion v;
  // A value left from earlier use must be emptied by the call.
  v.SetCSDVersion("stale");
  ASSERT_TRUE(manager_.GetWindowsVersion(v, path));
  EXPECT_EQ(v.ProductName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(v.CurrentVersion(), "12");
  EXPECT_EQ(v.EditionId(), "debian");
  EXPECT_EQ(v.ReleaseId(), "bookworm");
  EXPECT_EQ(v.CSDVersion(), "");
  EXPECT_EQ(v.CSDBuildNumber(), "");

  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(v.CurrentBuildNumber(), u.release);
  EXPECT_EQ(v.BuildLab(), u.version);
  // Release and machine joined by one space, for example "6.1.0 x86_64".
  EXPECT_EQ(v.BuildLabEx(), std::string(u.release) + " " + u.machine);
}

TEST_F(WindowsManagerTest, NameStandsInForAMissingPrettyName) {
  TWindowsVersion v;
  ASSERT_TRUE(manager_.GetWindowsVersion(v, WriteOsRelease("NAME=Fedora\n")));
  EXPECT_EQ(v.ProductName(), "Fedora");
  EXPECT_EQ(v.ReleaseId(), "");
}

TEST_F(WindowsManagerTest, RunningSystem) {
  TWindowsVersion v;
  ASSERT_TRUE(manager_.GetWindowsVersion(v));
  EXPECT_FALSE(v.ProductName().empty());
  EXPECT_GE(v.UBR(), 0);
}

}  // namespace
