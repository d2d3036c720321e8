/*
 * Checks the desktop queries on machines that may lack a display, an icon theme or a MIME
 * database; icon checks are skipped there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ShellUtils.h"
#include "StreamClasses.h"

namespace {

TEST(ShellUtilsDesktopTest, WindowClassesWithoutADisplay) {
  EXPECT_FALSE(GetTopLevelWindowClasses(nullptr));
  const char* old = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may not stay valid once the variable is removed.
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  TStringList list;
  // The old entry shows that the list is cleared, not merely left alone.
  list.Add("alt");
  EXPECT_TRUE(GetTopLevelWindowClasses(&list));
  EXPECT_EQ(list.Count(), 0);
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(ShellUtilsDesktopTest, SystemIconIndexes) {
  EXPECT_EQ(GetSystemIconIndex(""), -1);
  if (!InitSystemImageList()) GTEST_SKIP() << "no icon theme or MIME database here";
  EXPECT_TRUE(InitSystemImageList());  // made once
  EXPECT_EQ(GetSystemIconIndex(""), -1);
  const int text = GetSystemIconIndex("/tmp/brief.txt");
  if (text < 0) GTEST_SKIP() << "the icon themes here have no icon for text files";
  // The ending decides, whatever its case.
  EXPECT_EQ(GetSystemIconIndex("NOTIZ.TXT"), text);  // the same icon, listed once
  EXPECT_TRUE(std::filesystem::is_regular_file(SystemIconFile(text)));
  EXPECT_EQ(SystemIconFile(-1), "");
  EXPECT_EQ(SystemIconFile(text + 1000), "");
}

}  // namespace
