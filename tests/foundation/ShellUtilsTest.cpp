/*
 * Checks starting programs and opening documents, along with version texts, special folders and
 * parameter splitting. The fixture writes small shell scripts into a temporary folder, starts them
 * through ShellExecuteFile and reads the files they leave behind. Failures arrive as protocol
 * reports, which a receiver collects as texts. Results above 32 mean success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "FilesAndFoldersUtils.h"
#include "Folders.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "ShellUtils.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test replaces PATH for the whole process, so the old value is kept for TearDown.
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    protocol.get()->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  void Script(const std::string& name, const std::string& body) {
    // The file needs both the interpreter line and the execute bit to count as a program.
    ASSERT_TRUE(Str2File("#!/bin/sh\n" + body, dir + "/" + name));
    ASSERT_EQ(::chmod((dir + "/" + name).c_str(), 0700), 0);
  }
  // The started program runs detached; wait a bounded time for what it writes.
  std::string WaitForFile(const std::string& name) {
    // At most 500 waits of 10 ms, about 5 seconds. The scripts write to a .tmp file and rename it,
    // so the awaited name appears only with its full content.
    for (int i = 0; i < 500 && !FileExists(dir + "/" + name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return File2Str(dir + "/" + name);
  }

  TTestFolder folder{"velmaris-shell"};
  const std::string dir = folder.Path();
  std::string oldPath;
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
};

TEST(ShellVersionTest, VersionTexts) {
  EXPECT_EQ(VersionNumbersText(2, 6, 0, 0, true), "2.6");
  EXPECT_EQ(VersionNumbersText(1, 0, 0, 0, true), "1");
  EXPECT_EQ(VersionNumbersText(10, 0, 0, 1, true), "10.0.0.1");
  EXPECT_EQ(VersionNumbersText(2, 6, 0, 0, false), "2.6.0.0");

  // Starting at 9 shows that the failed call below really sets all four to zero.
  uint8_t major = 9, minor = 9, release = 9, build = 9;
  EXPECT_TRUE(GetFileVersionNumbers(platform::ExecutablePath(), major, minor, release, build));
  EXPECT_EQ(major, VELMARIS_VERSION_MAJOR);
  EXPECT_EQ(GetFileVersionText(platform::ExecutablePath(), false),
            std::string(VELMARIS_VERSION) + ".0");
  EXPECT_FALSE(GetFileVersionNumbers("/bin/sh", major, minor, release, build));
  EXPECT_EQ(major + minor + release + build, 0);
  EXPECT_EQ(GetFileVersionText("/bin/sh", true), "");
}

TEST(ShellFolderTest, SpecialFolderNumbersAndSystemTexts) {
  // Pairs of list index and folder number. The two drift apart as numbers are skipped, and an
  // index outside the list, such as 46 or -1, gives 0.
  const int cases[][2] = {{0, 0},   {11, 11}, {12, 13}, {13, 14}, {14, 16}, {33, 35}, {39, 41},
                          {40, 43}, {41, 45}, {42, 46}, {45, 35}, {46, 0},  {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(SpecialFolderIndexToCsidl(c[0]), c[1]) << c[0];
  // Indexes 33 and 42 stand for the numbers 35 and 46, which lead to the same folder here.
  EXPECT_EQ(GetSpecialFolderPath(33), GetSpecialFolderPath(42));
  EXPECT_FALSE(GetSpecialFolderPath(33).empty());

  std::string version, kind;
  EXPECT_EQ(GetOSVersionInfo(version, kind), 0);
  EXPECT_EQ(version.rfind("Version ", 0), 0u);
  EXPECT_EQ(kind, "unknown");
  // Set directly before the call, since other library calls may change errno.
  errno = ENOENT;
  EXPECT_EQ(GetLastErrorText(), "No such file or directory");
}

TEST(ShellParametersTest, SplitWithoutAShell) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitParameters(""), V{});
  EXPECT_EQ(SplitParameters("  a  b "), (V{"a", "b"}));
  // Quotes group text and are removed, c"d e" joins to one argument, and an empty pair still makes
  // an empty argument.
  EXPECT_EQ(SplitParameters("\"a b\" c\"d e\" \"\""), (V{"a b", "cd e", ""}));
  // Nothing is expanded or run: the text only becomes arguments.
  EXPECT_EQ(SplitParameters("$(rm -rf x);|`y`"), (V{"$(rm", "-rf", "x);|`y`"}));
}

TEST_F(ShellTest, StartsAProgramWithItsArgumentsInItsFolder) {
  Script("Restart.sh",
         "pwd > out.tmp; for a in \"$@\"; do echo \"[$a]\" >> out.tmp; done; "
         "mv out.tmp out.txt\n");
  // The semicolon reaches the script as plain text, and the quoted words stay one argument.
  EXPECT_GT(ShellExecuteFile(0, dir + "/Restart.sh", "one \"two words\" ;id", SW_HIDE), 32);
  EXPECT_EQ(WaitForFile("out.txt"), dir + "\n[one]\n[two words]\n[;id]\n");

  // A name relative to the working folder still names the same program in its own folder.
  fs::create_directories(dir + "/bin");
  Script("bin/Restart.sh", "pwd > out.tmp; mv out.tmp out.txt\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  // The name must be resolved before the child changes folder; from within bin it would point to
  // bin/bin/Restart.sh.
  const int result = ShellExecuteFile(0, "bin/Restart.sh", "", SW_HIDE);
  // The working folder is process-wide, so it is restored before anything is checked.
  fs::current_path(before);
  EXPECT_GT(result, 32);
  EXPECT_EQ(WaitForFile("bin/out.txt"), dir + "/bin\n");
  EXPECT_TRUE(reports.empty());
}

TEST_F(ShellTest, FailuresAreReported) {
  EXPECT_EQ(ShellExecuteFile(0, dir + "/Restart.sh", "", SW_HIDE), SE_ERR_FNF);
  ASSERT_TRUE(Str2File("text", dir + "/notes.txt"));
  // Without a desktop a document is not opened, and nothing that is not a program runs.
  EXPECT_EQ(ShellExecuteFile(0, dir + "/notes.txt", "", SW_HIDE), SE_ERR_ACCESSDENIED);
  ASSERT_EQ(reports.size(), 2u);
  // rfind with position 0 tests only the start of the text, leaving the system's wording after it
  // open.
  EXPECT_EQ(reports[0].rfind("ShellExecuteFile... " + dir + "/Restart.sh... ", 0), 0u);
}

TEST_F(ShellTest, DocumentsGoToXdgOpenAsOneArgument) {
  // The script calls mv by its full path because PATH is about to hold only the test folder.
  Script("xdg-open", "printf '%s|%s' \"$#\" \"$1\" > opened.tmp; /bin/mv opened.tmp opened.txt\n");
  setenv("PATH", dir.c_str(), 1);
  const std::string document = dir + "/Bericht vom $(date).pdf";
  ASSERT_TRUE(Str2File("%PDF", document));
  EXPECT_EQ(ShellExecuteFile(0, document, "", SW_SHOWNORMAL), SE_OK);
  // The count 1 and the unchanged name show that neither the blanks nor $(date) were treated by a
  // shell.
  EXPECT_EQ(WaitForFile("opened.txt"), "1|" + document);
  EXPECT_TRUE(reports.empty());

  Script("xdg-open", "exit 3\n");
  EXPECT_EQ(ShellExecuteFile(0, document, "", SW_SHOWNORMAL), SE_ERR_NOASSOC);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("xdg-open endete mit Code 3"), std::string::npos);

  // A missing opener gives the same result code as one that fails, and again one report.
  fs::remove(dir + "/xdg-open");
  EXPECT_EQ(ShellExecuteFile(0, document, "", SW_SHOWNORMAL), SE_ERR_NOASSOC);
  EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
