// The viewer's window as the program builds it: the program's globals, its real views and
// edit windows handed in by BindViewerHooks, every view of the bar switched to over a few
// rows of each table. Leaves one screenshot per view. The colour picker as the transactions
// view reaches it through the hub and the main window's registry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <filesystem>
#include <string>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "EditWindows.h"
#include "Editors/ColorPickerFrm.h"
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
#include "Views/ViewTransaktionenUtils.h"
#include "VirtualKeys.h"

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
  std::string LangFile() const {
    return (std::filesystem::path(folder_.Path()) / "program/Lang.txt").string();
  }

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

TEST(ViewerWindow, EinfaerbenRetargetsTheOpenPickerAndItsKeysStayInIt) {
  TProgramFolders folders;
  TViewerGlobals globals;
  TScriptedPrompt prompt;
  GlobalLangManager->LoadFromFile(folders.LangFile());
  AddRows();
  GlobalTransactions->ItemOfID("T2")->SetUserColor(static_cast<int32_t>(0xFF102030));

  TTestMainWindow window;
  BindViewerHooks(window);
  window.show();
  window.TimerInitialisizeTimer();
  TFireMonkeyForm* form = window.MainForm();
  ASSERT_NE(form, nullptr);
  auto shownTransactions = [&] {
    form->SwitchToView("Transaktionen");
    QApplication::processEvents();
    return form->ActiveView() ? dynamic_cast<TViewTransaktionen*>(form->ActiveView()->Shown())
                              : nullptr;
  };
  // "Einfärben" on one row, chosen as the user does.
  auto einfaerben = [](TViewTransaktionen& view, const std::string& id) {
    TMultiListModel& model = view.MultiList->Model();
    model.ClearSelections();
    model.SetSelected(model.IndexOfID(id), true);
    view.MenuClick(CaptionText(19), id);
  };
  auto userColor = [](const char* id) {
    return static_cast<uint32_t>(GlobalTransactions->ItemOfID(id)->UserColor());
  };

  TViewTransaktionen* view = shownTransactions();
  ASSERT_NE(view, nullptr);
  einfaerben(*view, "T1");
  auto* picker = dynamic_cast<TfrmColorPicker*>(window.EditWindows()->FindColorPicker());
  ASSERT_NE(picker, nullptr);
  picker->TimerCreateViewTimer();
  TFireMonkeyFormColorPicker& content = *picker->FireMonkeyFormColorPicker;

  // A second "Einfärben" re-targets the same picker: it shows the second row's colour and
  // what is picked next lands there alone.
  einfaerben(*view, "T2");
  EXPECT_EQ(window.EditWindows()->FindColorPicker(), picker);
  EXPECT_EQ(window.EditWindows()->OpenCount(), 1);
  EXPECT_EQ(content.TMSFNCColorWheel1->SelectedColor(), 0xFF102030u);
  content.NamedColorClicked("red");
  EXPECT_EQ(userColor("T2"), 0xFFFF0000u);
  EXPECT_EQ(userColor("T1"), 0u);

  // After a view switch the new transactions view is a new caller: it gets the colours.
  form->SwitchToView("Kontakte");
  view = shownTransactions();
  ASSERT_NE(view, nullptr);
  einfaerben(*view, "T3");
  EXPECT_EQ(window.EditWindows()->FindColorPicker(), picker);
  content.NamedColorClicked("blue");
  EXPECT_EQ(userColor("T3"), 0xFF0000FFu);
  EXPECT_EQ(userColor("T2"), 0xFFFF0000u);

  // Keys typed in the picker never reach the transactions view behind it, whose list was the
  // last focus of the main window: Delete there would ask to delete the selected transactions.
  window.activateWindow();
  view->MultiList->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(window.focusWidget(), view->MultiList);
  picker->activateWindow();
  content.ColorListBox1->setFocus();
  QApplication::processEvents();
  if (QApplication::activeWindow() == picker) {
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(content.ColorListBox1, &del);
    window.ApplicationOnKeyDown(VK_DELETE, Qt::NoModifier);
    EXPECT_TRUE(prompt.Asked.empty());
    EXPECT_NE(GlobalTransactions->ItemOfID("T3"), nullptr);
  } else {
    ADD_FAILURE() << "the picker could not be made the active window";
  }
  SaveScreenshot(*picker, "ColorPicker-Retargeted");
  window.StopTimers();
}

}  // namespace
