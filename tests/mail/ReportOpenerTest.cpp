// A report the desktop cannot show: the user is told in the window where it was written.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BaseControls.h"
#include "FolderDefs.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "MyControlsUtils.h"
#include "OptionsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "QtWait.h"
#include "ReportOpener.h"
#include "ScriptedPrompt.h"
#include "ShowMessageFrm.h"
#include "TestFolder.h"

namespace {

// Each case runs the whole path: the manager writes a real report, hands its file name to the
// opener, and the lambda given to the opener decides whether a reader took it. The scripted prompt
// records what the user is told.
TEST(ReportOpener, WithoutAReaderTheUserIsToldWhereTheReportIs) {
  TTestFolder folder("velmaris-report-opener");
  // TempFolder is a global shared with other tests, so its value is kept here and put back in the
  // last line.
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
    // Stands in for launching a reader: it notes the file and returns the case's answer. It
    // captures launched and c by reference, and both outlive the opener.
    TDesktopReportOpener opener([&](const std::string& file) {
      launched.push_back(file);
      return c.ReaderTakesIt;
    });
    TPrintManager manager;
    manager.SetReportOpener(&opener);
    const std::string file = manager.PrintEinstellungen();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    // One launch with exactly the returned path is expected in both cases, so a refusal must not
    // lead to a second try.
    EXPECT_EQ(launched, std::vector<std::string>{file});
    if (c.ReaderTakesIt) {
      EXPECT_TRUE(prompt.Asked.empty());
      continue;
    }
    ASSERT_EQ(prompt.Asked.size(), 1u);
    EXPECT_EQ(prompt.Asked[0].Kind, TPromptKind::Information);
    EXPECT_EQ(prompt.Asked[0].Text, TDesktopReportOpener::NotShownText(file));
    const std::filesystem::path path(file);
    // Folder and file name stand on lines of their own: a report /a/Temp/x.pdf must appear as
    // "/a/Temp/" and below it "x.pdf". parent_path() drops the closing slash, so it is added back
    // here.
    EXPECT_NE(prompt.Asked[0].Text.find("\n" + path.parent_path().string() + "/\n" +
                                        path.filename().string()),
              std::string::npos);
  }
  // Where there is no desktop (here: offscreen) nobody could read a message either.
  TScriptedPrompt prompt;
  EXPECT_FALSE(TDesktopReportOpener().OpenReport(folder / "x.pdf"));
  EXPECT_TRUE(prompt.Asked.empty());
  TempFolder = savedTemp;
}

// The desktop is asked for its PDF application before the file is handed to xdg-open: with
// none, or one that fails, the user is told where the report is.
TEST(ReportOpener, TheDesktopsPdfApplicationOpensTheReportOrTheUserIsTold) {
  TTestFolder folder("velmaris-report-desktop");
  TFoundationGlobals foundation;
  const std::string report = folder / "Temp/Bericht.pdf";
  std::filesystem::create_directories(folder / "Temp");
  std::ofstream(report) << "%PDF-1.4\n";
  const std::string opened = folder / "opened";
  std::ofstream(folder / "viewer") << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  // A file written through ofstream is not executable, and the script has to be started as a
  // program.
  std::filesystem::permissions(folder / "viewer", std::filesystem::perms::owner_all);
  // The desktop of this test alone; the MIME database stays the system's.
  const std::vector<std::pair<const char*, std::string>> environment = {
      {"HOME", folder.Path()},
      {"DISPLAY", ":99"},
      {"XDG_DATA_HOME", folder / "data"},
      {"XDG_CONFIG_HOME", folder / "config"},
      {"XDG_DATA_DIRS", "/usr/share"},
      {"XDG_CONFIG_DIRS", folder / "none"},
      {"XDG_CURRENT_DESKTOP", ""},
      {"DESKTOP_SESSION", ""}};
  // An empty optional marks a variable that was not set, which is different from one set to "".
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const auto& [name, value] : environment) {
    const char* old = getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  const struct {
    const char* Name;
    const char* Exec;  // the PDF application's command; nullptr for none
    bool Shown;
  } cases[] = {
      {"no PDF application", nullptr, false},
      {"the application fails", "/bin/false %f", false},
      {"the application takes it", "viewer %f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts without the desktop entry, the default application and the viewer's output
    // of the case before. Removing what does not exist is no error.
    std::filesystem::remove_all(folder / "data");
    std::filesystem::remove_all(folder / "config");
    std::filesystem::remove(opened);
    if (c.Exec != nullptr) {
      std::filesystem::create_directories(folder / "data/applications");
      std::filesystem::create_directories(folder / "config");
      // The test folder's path is known only at run time, so "viewer %f" becomes "<folder>/viewer
      // %f", while "/bin/false %f" stays as it is.
      const std::string exec = std::string(c.Exec).rfind("viewer", 0) == 0
                                   ? folder / "viewer" + " %f"
                                   : std::string(c.Exec);
      std::ofstream(folder / "data/applications/velmaris-test-viewer.desktop")
          << "[Desktop Entry]\nType=Application\nName=Test\nExec=" << exec
          << "\nMimeType=application/pdf;\n";
      // The entry named here must match the file name of the desktop entry written above, or the
      // default points to nothing.
      std::ofstream(folder / "config/mimeapps.list")
          << "[Default Applications]\napplication/pdf=velmaris-test-viewer.desktop\n";
    }
    TScriptedPrompt prompt;
    TDesktopReportOpener opener = TDesktopReportOpener::AnyPlatform();
    std::optional<bool> shown;
    // Set before OpenReport, because the outcome comes through this callback.
    opener.OnOpened = [&](bool s) { shown = s; };
    // True is expected even where no application shows the report: the return value does not carry
    // the outcome, shown does.
    EXPECT_TRUE(opener.OpenReport(report));
    // The assertion guards the dereference of shown below.
    ASSERT_TRUE(WaitFor([&] { return shown.has_value(); }, 60000));
    EXPECT_EQ(*shown, c.Shown);
    if (c.Shown) {
      EXPECT_TRUE(prompt.Asked.empty());
      std::ifstream in(opened);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, report);
    } else {
      ASSERT_EQ(prompt.Asked.size(), 1u);
      EXPECT_EQ(prompt.Asked[0].Text, TDesktopReportOpener::NotShownText(report));
    }
  }
  for (const auto& [name, value] : saved)
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
}

// The message keeps clear of its button: every line of it, with a long data folder, lies
// within the box's text area, as the box lays it out.
TEST(ReportOpener, TheMessageFitsAboveItsButton) {
  const std::string file =
      "/home/mitarbeiterin/.local/share/VelmarisMailServer/Temp/"
      "Transaktionen-2026-12-14-14-30-05-2.pdf";
  TfrmShowMessage box;
  box.Text = TDesktopReportOpener::NotShownText(file);
  box.show();
  // The label gets the text only some time after show(), and measuring earlier would measure the
  // wrong text.
  ASSERT_TRUE(WaitFor([&] { return box.Label1->Text() == QString::fromStdString(box.Text); }));
  const QFontMetrics metrics(box.Label1->font());
  // Wraps at the label's width, but the result may be taller than the label, which is what the
  // checks below detect.
  const QRect used = metrics.boundingRect(box.Label1->rect(), Qt::AlignHCenter | Qt::TextWordWrap,
                                          box.Label1->Text());
  EXPECT_LE(used.height(), box.Label1->height()) << used.height();
  EXPECT_LE(used.width(), box.Label1->width()) << used.width();
  ASSERT_NE(box.ButtonOk, nullptr);
  // With the label at y 20 and 60 pixels of text, the button's Top must be above 80.
  EXPECT_LT(box.Label1->y() + used.height(), box.ButtonOk->Top);
  box.close();
}

}  // namespace
