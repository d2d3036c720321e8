/*
 * Runs the dialog manager's question, warning and input boxes and the form manager's centring,
 * stretching and stay-on-top functions. A prompt object takes the user's place in the dialogs: one
 * kind plays back queued answers and records each request, the other types a fixed entry. The form
 * manager works on real Qt widgets, whose geometry and window flags are read back. The last test
 * points the global RegistryFolder at a folder of its own and puts the old value back at its end.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "DialogUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "FormManagerUtils.h"
#include "GlobalObject.h"
#include "RegistryUtils.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"

namespace {

// Keeps the buttons' order, so one comparison finds a missing, extra or reordered button.
std::vector<std::string> CaptionsOf(const TPromptRequest& request) {
  std::vector<std::string> captions;
  for (const TPromptButton& button : request.Buttons) captions.push_back(button.Caption);
  return captions;
}

// Answers a text question with an entry of its own.
class TTypingPrompt : public TPrompt {
 public:
  TModalResult Answer = mrOk;
  TModalResult Ask(const TPromptRequest& request) override {
    // The entry is written whatever Answer is, so after a cancel it is up to the box to discard
    // it. Requests without a text field carry a null pointer here.
    if (request.InputText != nullptr) *request.InputText = "getippt";
    return Answer;
  }
};

}  // namespace

TEST(DialogUtilsTest, QuestionsOfferTheirButtonsAndGiveThePlatformsResults) {
  TScriptedPrompt prompt;
  TDialogManager dialogs;
  prompt.Answer(mrYes);
  EXPECT_EQ(dialogs.JaNeinBox("Eintrag l\xC3\xB6schen?", TMsgDlgType::mtConfirmation), 6);
  prompt.Answer(mrCancel);  // the window was closed some other way
  // The question offers only Ja and Nein, and mrCancel is neither. It counts as Nein, so the
  // result is 7, not a third value.
  EXPECT_EQ(dialogs.JaNeinBox("Noch einmal?", TMsgDlgType::mtWarning), 7);
  prompt.Answer(mrAll);
  EXPECT_EQ(dialogs.JaNeinAlleAbbrechenBox("Alle?", TMsgDlgType::mtConfirmation), 12);
  dialogs.ShowWarning("Achtung");

  // This has to stop the test, because the lines below index Asked from 0 to 3: three questions
  // and one warning.
  ASSERT_EQ(prompt.Asked.size(), 4u);
  const TPromptRequest& yesNo = prompt.Asked[0];
  EXPECT_EQ(yesNo.Kind, TPromptKind::Question);
  EXPECT_EQ(yesNo.Text, "Eintrag l\xC3\xB6schen?");
  EXPECT_EQ(CaptionsOf(yesNo), (std::vector<std::string>{"&Ja", "&Nein"}));
  EXPECT_EQ(yesNo.DefaultResult, mrYes);
  EXPECT_EQ(yesNo.CancelResult, mrNo);
  EXPECT_EQ(yesNo.ButtonColor, 0u);  // the platform's dialog
  EXPECT_EQ(prompt.Asked[1].Caption, "Warnung");
  EXPECT_EQ(CaptionsOf(prompt.Asked[2]),
            (std::vector<std::string>{"&Ja", "&Nein", "&Abbrechen", "&Alle"}));
  // Abbrechen carries mrAbort, not the mrCancel that a closed window gives.
  EXPECT_EQ(prompt.Asked[2].Buttons[2].Result, mrAbort);
  EXPECT_EQ(prompt.Asked[3].Kind, TPromptKind::Warning);
  EXPECT_EQ(CaptionsOf(prompt.Asked[3]), (std::vector<std::string>{"OK"}));
}

TEST(DialogUtilsTest, TheInputBoxGivesTheEntryOnlyOnOk) {
  TTypingPrompt prompt;
  // The previous prompt is kept because the global one now points at a local object of this test
  // and must be put back before that object dies.
  TPrompt* previous = SetCurrentPrompt(&prompt);
  TDialogManager dialogs;
  std::string text = "vorher";
  EXPECT_TRUE(dialogs.InputQueryBox("Name", "Neuer Name:", text));
  EXPECT_EQ(text, "getippt");
  prompt.Answer = mrCancel;
  // Set again because the first call left "getippt" here, which would hide whether the cancelled
  // call wrote anything.
  text = "vorher";
  EXPECT_FALSE(dialogs.InputQueryBox("Name", "Neuer Name:", text));
  EXPECT_EQ(text, "vorher");
  SetCurrentPrompt(previous);
}

TEST(FormManagerUtilsTest, CentringOnTheScreenAllowsANegativeLeftForAWideForm) {
  TFormManager forms;
  QWidget form;
  const QRect screen = form.screen()->geometry();
  form.resize(screen.width() + 201, 100);
  forms.CenterFormFromScreen(&form, 0, 0);
  // The form is 201 wider than the screen, so half the difference is -100.5, which integer
  // division cuts to -100.
  EXPECT_EQ(form.x(), -100);
  EXPECT_EQ(form.y(), (screen.height() - 100) / 2);
  form.resize(300, 200);
  forms.CenterFormFromScreen(&form, 5, -5);
  EXPECT_EQ(form.pos(), QPoint((screen.width() - 300) / 2 + 5, (screen.height() - 200) / 2 - 5));
  forms.CenterFormFromScreen(nullptr, 0, 0);

  QMainWindow main;
  main.setGeometry(100, 100, 600, 400);
  main.show();
  forms.CenterFormFromMainForm(&form, 0, 0);
  // (600 - 300) / 2 = 150 and (400 - 200) / 2 = 100, measured from the main window's client area
  // and then turned into screen coordinates.
  EXPECT_EQ(form.pos(), main.mapToGlobal(QPoint(150, 100)));
}

TEST(FormManagerUtilsTest, StretchingFollowsTheParentsWidthAndStaysOnTopToggles) {
  TFormManager forms;
  QWidget parent;
  parent.resize(500, 300);
  auto* near = new QWidget(&parent);
  near->setGeometry(10, 0, 480, 20);  // left of 20 and nearly as wide as the parent
  auto* far = new QWidget(&parent);
  far->setGeometry(30, 30, 100, 20);
  forms.StretchControls({near, far}, 40);
  EXPECT_EQ(near->width(), 480);  // 500 - 2 x 10
  EXPECT_EQ(far->width(), 430);   // 500 - 40 - 30
  auto* graphic = new QWidget(&parent);
  graphic->setGeometry(10, 60, 470, 20);
  QWidget orphan;
  // The controls are handled in list order. Had the pass gone on after the orphan, far would have
  // become 500 - 20 - 30 = 450.
  forms.StretchGraficControls({graphic, &orphan, far}, 20);
  EXPECT_EQ(graphic->width(), 480);
  EXPECT_EQ(far->width(), 430);  // the pass ended at the control without a parent

  QWidget form;
  EXPECT_FALSE(forms.IsStayOnTop(&form));
  forms.ToggleWindowFormStyle(&form);
  EXPECT_TRUE(forms.IsStayOnTop(&form));
  forms.ToggleWindowFormStyle(&form);
  EXPECT_FALSE(forms.IsStayOnTop(&form));
  EXPECT_FALSE(forms.IsModal(nullptr));
  EXPECT_EQ(forms.FindForm<QMainWindow>(), nullptr);
}

TEST(FormManagerUtilsTest, StyleChoicesByFlagAndByTheMainWindow) {
  TFormManager forms;
  QWidget form;
  form.setGeometry(100, 120, 300, 200);
  forms.CheckStayOnTopModeEx(&form, true, false);
  EXPECT_TRUE(forms.IsStayOnTop(&form));
  forms.CheckStayOnTopModeEx(&form, false, false);  // neither: unchanged
  EXPECT_TRUE(forms.IsStayOnTop(&form));
  forms.CheckStayOnTopModeEx(&form, false, true);  // the child style: an ordinary window
  EXPECT_FALSE(forms.IsStayOnTop(&form));
  EXPECT_EQ(form.geometry(), QRect(100, 120, 300, 200));  // the bounds are kept
  forms.CheckStayOnTopModeEx(nullptr, true, true);

  // The alternate style only while the program has a main window.
  forms.CheckCanMDI(&form, true);
  EXPECT_FALSE(forms.IsStayOnTop(&form));
  {
    // The main window need not be shown, its existence is enough. The block ends its life before
    // the calls that follow.
    QMainWindow main;
    forms.CheckCanMDI(&form, false);
    EXPECT_FALSE(forms.IsStayOnTop(&form));
    forms.CheckCanMDI(&form, true);
    EXPECT_TRUE(forms.IsStayOnTop(&form));
  }
  forms.CheckCanMDI(nullptr, true);

  forms.SetMDIMainFormColor(&form, QColor(0x12, 0x34, 0x56));
  EXPECT_TRUE(form.autoFillBackground());
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(form.size(), QSize(300, 200));
}

TEST(FormManagerUtilsTest, TheSettingsFileDecidesWhetherAFormStaysOnTop) {
  TTestFolder folder("velmaris-stayontop");
  TGlobal<TIniFileCache> cache(GlobalIniFileCache);
  TScriptedPrompt prompt;
  const std::string savedRegistry = RegistryFolder;
  RegistryFolder = folder / "Registry";
  ForceFolder(RegistryFolder + "/Global");
  // The file is named after the last argument of CheckStayOnTopMode with ".Ini" added, and lies in
  // the Global folder below RegistryFolder.
  ASSERT_TRUE(Str2File("[Default]\r\nStayOnTop=1\r\n", RegistryFolder + "/Global/Oben.Ini"));
  ASSERT_TRUE(Str2File("[Default]\r\nStayOnTop=0\r\n", RegistryFolder + "/Global/Normal.Ini"));
  TFormManager forms;
  QWidget onTop, plain, unset;
  forms.CheckStayOnTopMode(&onTop, false, "Oben");
  forms.CheckStayOnTopMode(&plain, false, "Normal");
  forms.CheckStayOnTopMode(&unset, false, "Fehlt");  // no file: the key's default, false
  EXPECT_TRUE(forms.IsStayOnTop(&onTop));
  EXPECT_TRUE(onTop.windowFlags().testFlag(Qt::Tool)) << "a tool window's border";
  EXPECT_FALSE(forms.IsStayOnTop(&plain));
  EXPECT_FALSE(forms.IsStayOnTop(&unset));
  forms.CheckStayOnTopMode(nullptr, false, "Oben");
  RegistryFolder = savedRegistry;
}
