// The viewer's window as the program builds it: the program's globals, its real views and
// edit windows handed in by BindViewerHooks, every view of the bar switched to over a few
// rows of each table. Leaves one screenshot per view.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "FMXForm.h"
#include "Folders.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MainFrm.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "SocketsTblUtils.h"
#include "TestFolder.h"
#include "TransactionsTblUtils.h"
#include "ViewerGlobals.h"
#include "ViewerTestProgram.h"

namespace {

class TProgramFolders {
 public:
  TProgramFolders() {
    std::filesystem::create_directories(folder_ / "program/Images");
    std::filesystem::copy(VELMARIS_SOURCE_DIR "/dist/16x16", folder_ / "program/Images/16x16",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(VELMARIS_SOURCE_DIR "/dist/Lang.txt", folder_ / "program/Lang.txt");
    platform::SetDataFolder(folder_ / "data");
    platform::SetProgramFolder(folder_ / "program");
  }
  ~TProgramFolders() {
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
  }
  std::string LangFile() const { return (std::filesystem::path(folder_.Path()) / "program/Lang.txt").string(); }

 private:
  TTestFolder folder_{"velmaris-viewer-window"};
};

void AddRows() {
  const TDateTime now = Now();
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    TTransaction* t = GlobalTransactions->Add();
    t->SetID("T" + n);
    t->SetCreated(now - i * 0.01);
    t->SetFromEmailAddress("teilnehmer" + n + "@velmaris.example");
    t->SetToEmailAddress("empfang@y.de");
    t->SetMessageID("MSG-" + n);
    TKontakt* k = GlobalKontakte->Add();
    k->SetAnzeigename("Kontakt Müller " + n);
    k->SetEmailAdresse("kontakt" + n + "@velmaris.example");
    k->SetOrt("Köln");
    TConnection* c = GlobalConnections->Add();
    c->SetID("C" + n);
    c->SetCreated(now - i * 0.02);
    c->SetConnected(i % 2 == 0);
    c->SetEmailAdresse("teilnehmer" + n + "@velmaris.example");
  }
}

TEST(ViewerWindow, EveryViewOfTheBarIsBuiltByTheProgramsFactories) {
  TProgramFolders folders;
  TViewerGlobals globals;
  TScriptedPrompt prompt;
  GlobalLangManager->LoadFromFile(folders.LangFile());
  AddRows();

  TTestMainWindow window;  // nothing connects, the tray is there
  BindViewerHooks(window);
  window.show();
  window.TimerInitialisizeTimer();
  // The main form's design size, whatever the first start's placement made of the screen.
  window.resize(1484, 882);
  TFireMonkeyForm* form = window.MainForm();
  ASSERT_NE(form, nullptr);
  for (const char* view : {"Transaktionen", "Kontakte", "Verbindungen", "Sockets", "Einstellungen",
                           "Dienst", "Protokoll"}) {
    form->SwitchToView(view);
    QApplication::processEvents();
    EXPECT_EQ(ActiveViewName, view);
    EXPECT_NE(form->ActiveView(), nullptr) << view << " has no factory";
    SaveScreenshot(window, std::string("ViewerWindow-") + view);
  }
  window.StopTimers();
}

}  // namespace
