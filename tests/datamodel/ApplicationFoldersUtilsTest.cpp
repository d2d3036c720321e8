/*
 * Builds the folder layout and the run log inside a private temporary tree and compares paths,
 * permission bits and file bytes with literals. The fixture points the process-wide data and
 * program folders into that tree before each test and resets them afterwards, so one test's paths
 * do not reach the next. Failures of the run log are read back from the protocol manager's items.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ApplicationFoldersUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "TestFolder.h"

namespace {

// Gives 0 when stat fails, so an expected 0700 or 0600 also proves that the path exists; the mask
// drops the file type bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ApplicationFoldersTest : public ::testing::Test {
 protected:
  // Must stay ahead of dir_, whose initializer reads this folder's path.
  TTestFolder folder_{"appfolders"};
  std::string dir_ = folder_.Path();
  void SetUp() override {
    platform::SetDataFolder(dir_ + "/share/Velmaris/MailServer");
    platform::SetProgramFolder(dir_ + "/prog");
  }
  void TearDown() override {
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
  }
};

TEST_F(ApplicationFoldersTest, CheckFolderBuildsAndCreatesTheLayout) {
  TMyApplicationManager folders;
  folders.CheckFolder();
  const std::string data = dir_ + "/share/Velmaris/MailServer";
  EXPECT_EQ(DataFolder, data);
  EXPECT_EQ(CommonDocumentsFolder, dir_ + "/share/");
  EXPECT_EQ(DatabaseFolder, data + "/Database");
  EXPECT_EQ(folders.VisitenkartenFolder(), data + "/Visitenkarten");
  EXPECT_EQ(DownloadsFolder, data + "/Downloads");
  EXPECT_EQ(TempFolder, data + "/Temp");
  EXPECT_EQ(RegistryFolder, data + "/Registry");
  EXPECT_EQ(ProtocolFolder, data + "/Protocol");
  EXPECT_EQ(SystemFolder, dir_ + "/prog/System");
  EXPECT_EQ(ImagesFolder, dir_ + "/prog/Images");
  EXPECT_EQ(ModeOf(data), 0700u);
  for (const char* sub :
       {"Database", "Visitenkarten", "Downloads", "Temp", "Registry", "Protocol"}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(ModeOf(data + "/" + sub), 0700u);
  }
  // The program's folders are only named: CheckFolder sets their paths but does not create them.
  EXPECT_FALSE(FolderExists(SystemFolder));
  EXPECT_FALSE(FolderExists(ImagesFolder));
}

TEST_F(ApplicationFoldersTest, RunLogHoldsTheNewestLineFirst) {
  TRunsManager runs;
  const std::string folder = dir_ + "/Protocol";
  runs.Run(folder, "Velmaris Mail-Server Service", EncodeDateTime(2024, 3, 9, 8, 0, 1, 0));
  runs.Stop(folder, EncodeDateTime(2024, 3, 9, 9, 30, 0, 0));
  runs.Run(folder, "Velmaris Mail-Server Service", EncodeDateTime(2024, 3, 10, 7, 5, 9, 0));
  EXPECT_EQ(runs.FileName(), folder + "/Runs.txt");
  // Stop is given no program name, yet its line carries the one from the Run before it. Each new
  // line goes in front of the older ones.
  EXPECT_EQ(File2Str(runs.FileName()),
            "2024-03-10 07:05:09;Run;Velmaris Mail-Server Service\r\n"
            "2024-03-09 09:30:00;Stop;Velmaris Mail-Server Service\r\n"
            "2024-03-09 08:00:01;Run;Velmaris Mail-Server Service\r\n");
  EXPECT_EQ(ModeOf(runs.FileName()), 0600u);
}

TEST_F(ApplicationFoldersTest, RunLogWithoutFolderOrWithUnwritableFolder) {
  TGlobal<TProtocolManager> protocol(GlobalProtocolManager);
  TRunsManager runs;
  runs.Run("", "X");
  EXPECT_EQ(runs.ProgramName, "X");
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 0u);
  // A file where the folder should be: the failure is reported, nothing else breaks.
  ASSERT_TRUE(Str2File("x", dir_ + "/blocked"));
  runs.Stop(dir_ + "/blocked");
  ASSERT_GE(GlobalProtocolManager->ProtocolItems().Count(), 1u);
  bool found = false;
  // Other items may stand in the list too, so one exception whose text begins with the method's
  // name is enough.
  for (const auto& item : GlobalProtocolManager->ProtocolItems().Items())
    found |= item.ProtocolType == ptException && item.Text.rfind("TRunsManager.Stop... ", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
