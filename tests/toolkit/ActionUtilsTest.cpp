/*
 * Creates standard actions through a TActionManager and checks what they carry: name, caption,
 * hint, shortcut, image and bottom bar flags. Captions and hints come from StandardActionTexts,
 * which LocalisizeCaptions fills from the global language tables, so tests that need known words
 * put their own tables there first and call it before creating an action. Later tests follow an
 * action through its surroundings: linked into a menu bar, refreshed, freed with a handler, and
 * found again from the button it is set on. The fixture supplies the managers and one window that
 * serves as both object and widget argument of the create calls.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "ActionUtils.h"
#include "ButtonsEx.h"
#include "GlobalObject.h"
#include "LanguageClas.h"
#include "MenuManagerUtils.h"

namespace {

// Members are destroyed in reverse order, so window_ goes first, while the three TGlobal members
// still stand. Keep window_ last when adding members.
class ActionUtilsTest : public ::testing::Test {
 protected:
  TGlobal<TMenuItemOwnerDrawHelper> helper_{GlobalMenuItemOwnerDrawHelper};
  TGlobal<TMenuManager> menus_{GlobalMenuManager};
  TGlobal<TActionManager> actions_{GlobalActionManager};
  QWidget window_;
};

}  // namespace

TEST_F(ActionUtilsTest, TheCloseActionRunsOnEscapeWithoutCaptionHintOrImage) {
  int runs = 0;
  // The handler captures runs by reference, so the key press at the end of the test can be
  // counted.
  TActionEx* close = actions_.get()->CreateCloseAction(&window_, &window_, [&] { ++runs; });
  EXPECT_EQ(close->objectName(), "actClose");
  EXPECT_TRUE(close->text().isEmpty());
  // QAction::toolTip() falls back to the action's text when no tooltip was set, so either result
  // counts as "no hint".
  EXPECT_TRUE(close->toolTip().isEmpty() || close->toolTip() == close->text());
  EXPECT_EQ(close->ImageIndex, -1);
  EXPECT_TRUE(close->CanShowInBottomBar);
  EXPECT_TRUE(close->DefaultShowInBottomBar);
  // The action may appear in the bottom bar and does so by default, yet the current state starts
  // out false: the three flags are separate.
  EXPECT_FALSE(close->ShowInBottomBar);
  EXPECT_EQ(close->shortcut(), QKeySequence(Qt::Key_Escape));

  // Qt delivers a shortcut only within the active window. Without the wait the key press could
  // come too early and runs would stay 0.
  window_.show();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  QTest::keyClick(&window_, Qt::Key_Escape);
  EXPECT_EQ(runs, 1);
}

// The create methods in the table share one signature, so a member function pointer per row is
// enough to run them all through the same checks. An empty Name means that the action gets no
// object name.
TEST_F(ActionUtilsTest, StandardActionsCarryTheirNamesShortcutsAndBottomBarFlags) {
  struct {
    TActionEx* (TActionManager::*Create)(QObject*, QWidget*, TExecute);
    const char* Name;
    QKeySequence Keys;
    bool CanShow;
  } cases[] = {
      {&TActionManager::CreateRefreshAction, "actRefresh", QKeySequence(Qt::Key_F5), true},
      {&TActionManager::CreateCopyAction, "actCopy", QKeySequence(), true},
      {&TActionManager::CreateDuplizierenAction, "actDuplizieren",
       QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D), true},
      {&TActionManager::CreateOpenAction, "", QKeySequence(Qt::CTRL | Qt::Key_O), false},
      {&TActionManager::CreateOptionsAction, "", QKeySequence(Qt::CTRL | Qt::Key_X), false},
      {&TActionManager::CreateImportAction, "actImport",
       QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I), true},
      {&TActionManager::CreatePrintReportAction, "actPrintReport",
       QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D), true},
      {&TActionManager::CreateColorAction, "actColor",
       QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F), true},
      {&TActionManager::CreateSwitchRowColorAction, "", QKeySequence(), false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    // The parentheses are needed because ->* binds more weakly than a call. The {} passes an empty
    // handler, so creation must work without one.
    TActionEx* action = (actions_.get()->*entry.Create)(&window_, &window_, {});
    EXPECT_EQ(action->objectName(), entry.Name);
    EXPECT_EQ(action->shortcut(), entry.Keys);
    EXPECT_EQ(action->CanShowInBottomBar, entry.CanShow);
    // One expected value serves both flags: in these rows an action that can show in the bottom
    // bar also does so by default.
    EXPECT_EQ(action->DefaultShowInBottomBar, entry.CanShow);
  }
  TActionEx* view = actions_.get()->CreateAnsichtAction(&window_, &window_, {});
  EXPECT_EQ(view->text(), "Ansicht");
  EXPECT_EQ(view->toolTip(), "Ansicht");
  // This caption is already looked up at creation, as the test never calls LocalisizeCaptions,
  // while "Ansicht" above comes out without any table.
  TActionEx* fixed = actions_.get()->CreateFixedColumnAction(&window_, &window_, {});
  EXPECT_EQ(fixed->text(), "Language-Error");
  EXPECT_FALSE(fixed->CanShowInBottomBar);
}

TEST_F(ActionUtilsTest, AnEmptyHintTakesTheCaptionTablesAndMinusOneTheStandardImage) {
  // The empty hint and the image index -1 are the two arguments that get replaced; the index 7
  // further down is kept as given.
  TActionEx* plain = actions_.get()->CreateNewAction(&window_, &window_, {}, {}, false, -1);
  EXPECT_TRUE(plain->toolTip().isEmpty() || plain->toolTip() == plain->text());
  EXPECT_EQ(plain->ImageIndex, StandardImageIndex);
  EXPECT_FALSE(plain->DefaultShowInBottomBar);

  // Without language tables every text reads "Language-Error".
  actions_.get()->LocalisizeCaptions();
  EXPECT_EQ(StandardActionTexts(TStandardAction::New).Hint, "Language-Error");
  TActionEx* localised = actions_.get()->CreateNewAction(&window_, &window_, {}, {}, true, 7);
  EXPECT_EQ(localised->text(), "Language-Error");
  EXPECT_EQ(localised->toolTip(), "Language-Error");
  EXPECT_EQ(localised->ImageIndex, 7);
  // A hint passed by the caller wins over the one from the tables, which would be "Language-Error"
  // here.
  TActionEx* ownHint = actions_.get()->CreateEditAction(&window_, &window_, {}, "Eigener Hinweis");
  EXPECT_EQ(ownHint->toolTip(), "Eigener Hinweis");
}

// A table whose every word names its slot and number, so a wrong number or slot shows.
std::unique_ptr<TLanguages> NumberedTable(const std::string& slot) {
  // The table is filled in order, so the word at position i reads "<slot>:<i>"; word 658 of slot
  // "2" is "2:658".
  auto table = std::make_unique<TLanguages>(nullptr, "");
  TLanguage& language = *table->Add();
  // 1103 is the highest number the rows below look up. A test for a higher one needs a longer
  // table.
  for (int i = 0; i <= 1103; ++i)
    language.WordItems().Add()->SetText(slot + ":" + std::to_string(i));
  // Adding a language does not select it here; the table is told by GUID which one to read from.
  table->SetActiveLanguageGUID(language.GUID());
  return table;
}

TEST_F(ActionUtilsTest, LocalisizeCaptionsTakesEachTextFromItsSlotAndNumber) {
  const auto one = NumberedTable("1"), two = NumberedTable("2"), four = NumberedTable("4");
  // The globals are plain pointers and the unique_ptrs keep ownership. They are set back to null
  // right after the call, so no later test meets a table that died with this one.
  GlobalLanguages1 = one.get();
  GlobalLanguages2 = two.get();
  GlobalLanguages4 = four.get();
  actions_.get()->LocalisizeCaptions();
  GlobalLanguages1 = GlobalLanguages2 = GlobalLanguages4 = nullptr;
  // Caption and hint may come from different numbers or even different slots: Print takes word 658
  // of slot 2 as its caption and word 275 of slot 1 as its hint.
  const struct {
    TStandardAction Which;
    const char* Caption;
    const char* Hint;
  } rows[] = {
      {TStandardAction::New, "2:289", "2:289"},
      {TStandardAction::Copy, "2:512", "2:1065"},
      {TStandardAction::Options, "2:302", "2:663"},
      {TStandardAction::Print, "2:658", "1:275"},
      {TStandardAction::PrintReport, "4:105", "4:106"},
      {TStandardAction::Duplizieren, "2:1102", "2:1103"},
      {TStandardAction::SwitchRowColor, "2:762", "2:763"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(StandardActionTexts(row.Which).Caption, row.Caption);
    EXPECT_EQ(StandardActionTexts(row.Which).Hint, row.Hint) << row.Caption;
  }
  EXPECT_EQ(StandardActionTexts(TStandardAction::Ansicht).Caption, "") << "not in the tables";
  // The create call runs after the globals were cleared, so it has to work from the texts stored
  // by LocalisizeCaptions.
  TActionEx* print = actions_.get()->CreatePrintAction(&window_, &window_, {});
  EXPECT_EQ(print->text(), "2:658");
  EXPECT_EQ(print->toolTip(), "1:275");
}

TEST_F(ActionUtilsTest, ACaptionFoundInTheMainMenuShowsTheActionAndOtherMenusStayAsTheyAre) {
  QMenuBar bar;
  QMenu* file = bar.addMenu("&Datei");
  QAction* open = file->addAction("&Öffnen");
  file->addAction("Beenden");
  // A copy of the list, taken to show that a caption without a match leaves the entries and their
  // order alone.
  const QList<QAction*> before = file->actions();

  // "Drucken" is not in the bar. The action is still created and returned, only no menu entry
  // changes.
  TActionEx* missing = actions_.get()->CreateAction(&window_, &window_, "Drucken", "", scNone, -1,
                                                    {}, &bar, "actPrint", true, true);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(file->actions(), before);

  // "öffnen" matches "&Öffnen", so the accelerator mark and the case are ignored, for the umlaut
  // too. The new action takes the place of the old entry: still two entries, with linked at index
  // 0.
  TActionEx* linked =
      actions_.get()->CreateAction(&window_, &window_, "öffnen", "Hinweis",
                                   TextToShortCut("Strg+O"), 3, {}, &bar, "actOpen", false, false);
  ASSERT_EQ(file->actions().size(), 2);
  EXPECT_EQ(file->actions()[0], linked);
  // Only the pointer value is compared, so this holds whether or not the replaced entry still
  // exists.
  EXPECT_FALSE(file->actions().contains(open));
  EXPECT_EQ(linked->objectName(), "actOpen");
  EXPECT_EQ(linked->toolTip(), "Hinweis");
  EXPECT_EQ(linked->ImageIndex, 3);
}

TEST_F(ActionUtilsTest, RefreshingANilActionDoesNothingAndFreeingCallsItsHandlerOnce) {
  // The refresh calls accept null and return without effect; reaching the next statement is the
  // check.
  actions_.get()->RefreshAction(nullptr, true);
  actions_.get()->RefreshActionEx(nullptr, true, true);
  actions_.get()->SetActionChecked(nullptr, true);

  TActionEx* action = actions_.get()->CreateRefreshAction(&window_, &window_, {});
  actions_.get()->RefreshActionEx(action, false, true);
  EXPECT_FALSE(action->isEnabled());
  EXPECT_TRUE(action->isChecked());
  // UpdateEnableState brings the enabled state in line with TmpEnabled, undoing the false set by
  // RefreshActionEx.
  action->TmpEnabled = true;
  action->UpdateEnableState();
  EXPECT_TRUE(action->isEnabled());

  int calls = 0;
  QString nameSeen;
  // The name is copied out inside the handler, because the action can't be asked any more after
  // the call.
  action->OnFreeAction = [&](TActionEx* freed) {
    ++calls;
    nameSeen = freed->objectName();  // still whole while its handler runs
  };
  actions_.get()->FreeAndNilAction(action, nullptr);
  EXPECT_EQ(action, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(nameSeen, "actRefresh");
  // The first call set the variable to null, so the second finds nothing to free and the handler
  // count stays at 1.
  actions_.get()->FreeAndNilAction(action, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(ActionUtilsTest, ButtonsAreFoundByTheirActionOrItsCaption) {
  TActionEx* save = actions_.get()->CreateSaveAction(&window_, &window_, {});
  save->setText("&Speichern");
  TActionEx* print = actions_.get()->CreatePrintAction(&window_, &window_, {});
  auto* plain = new QPushButton(&window_);
  auto* saveButton = new QPushButton(&window_);
  auto* printButton = new TBitBtnEx(&window_);
  SetButtonAction(saveButton, save);
  SetButtonAction(printButton, print);
  EXPECT_EQ(saveButton->text(), "&Speichern");

  // The search ignores case and the "&" of the caption: "SPEICHERN" finds "&Speichern".
  EXPECT_EQ(actions_.get()->ActionButtonOverCaption(&window_, "SPEICHERN"), saveButton);
  EXPECT_EQ(actions_.get()->ActionButtonOverCaption(&window_, "Laden"), nullptr);
  EXPECT_EQ(actions_.get()->ActionButtonOverAction(&window_, print), printButton);
  EXPECT_EQ(actions_.get()->GetActionButtonOverAction(nullptr, print), nullptr);
  // saveButton carries this action but is a plain QPushButton, so the search for a TBitBtnEx
  // passes it over.
  EXPECT_EQ(actions_.get()->GetActionBitBtnOverAction(&window_, save), nullptr);
  EXPECT_EQ(actions_.get()->GetActionBitBtnOverAction(&window_, print), printButton);
  EXPECT_EQ(ButtonAction(plain), nullptr);

  int saved = 0;
  QObject::connect(save, &QAction::triggered, [&] { ++saved; });
  saveButton->click();
  EXPECT_EQ(saved, 1);
  // The button outlives its action. Its link has to read as null afterwards, not as a pointer to
  // the deleted object.
  delete print;
  EXPECT_EQ(ButtonAction(printButton), nullptr);
}
