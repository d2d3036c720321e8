// A report the desktop cannot show: the user is told in the window where it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FolderDefs.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "OptionsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "ReportOpener.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"

namespace {

TEST(ReportOpener, WithoutAReaderTheUserIsToldWhereTheReportIs) {
  TTestFolder folder("velmaris-report-opener");
  const std::string savedTemp = TempFolder;
  TempFolder = folder / "Temp";
  TFoundationGlobals foundation;
  TGlobal<TOptions> options(GlobalOptions);
  struct Case {
    const char* Name;
    bool ReaderTakesIt;
  };
  for (const Case& c : {Case{"a reader opens it", true}, Case{"no reader", false}}) {
    SCOPED_TRACE(c.Name);
    TScriptedPrompt prompt;
    std::vector<std::string> launched;
    TDesktopReportOpener opener([&](const std::string& file) {
      launched.push_back(file);
      return c.ReaderTakesIt;
    });
    TPrintManager manager;
    manager.SetReportOpener(&opener);
    const std::string file = manager.PrintEinstellungen();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(launched, std::vector<std::string>{file});
    if (c.ReaderTakesIt) {
      EXPECT_TRUE(prompt.Asked.empty());
      continue;
    }
    ASSERT_EQ(prompt.Asked.size(), 1u);
    EXPECT_EQ(prompt.Asked[0].Kind, TPromptKind::Information);
    EXPECT_EQ(prompt.Asked[0].Text, TDesktopReportOpener::NotShownText(file));
    EXPECT_NE(prompt.Asked[0].Text.find("\n" + file), std::string::npos);
  }
  // Where there is no desktop (here: offscreen) nobody could read a message either.
  TScriptedPrompt prompt;
  EXPECT_FALSE(TDesktopReportOpener().OpenReport(folder / "x.pdf"));
  EXPECT_TRUE(prompt.Asked.empty());
  TempFolder = savedTemp;
}

}  // namespace
