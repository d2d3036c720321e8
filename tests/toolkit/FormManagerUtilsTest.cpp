/*
 * Tests the form manager's work on whole forms: the bottom bar built from a form's actions, the
 * fonts given to controls by their kind, and Ctrl+Tab through tab pages or stay-on-top windows. A
 * last test covers the question whether to save changes. The manager reaches menus, fonts and key
 * state through global pointers, so each test that needs one first fills it with a TGlobal object,
 * which has to stay in scope while the manager is used.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include "ActionUtils.h"
#include "ApplicationFontsUtils.h"
#include "ButtonsEx.h"
#include "DialogUtils.h"
#include "FormManagerUtils.h"
#include "GlobalObject.h"
#include "KeyStateUtils.h"
#include "MenuManagerUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"

namespace {

// The form is the action's parent, so it owns the action and the manager can find it there when it
// is given an empty list.
TActionEx* Action(QWidget& form, const char* name, const char* caption, bool can, bool byDefault,
                  bool shown) {
  auto* a = new TActionEx(&form);
  a->setObjectName(name);
  a->setText(caption);
  a->CanShowInBottomBar = can;
  a->DefaultShowInBottomBar = byDefault;
  a->ShowInBottomBar = shown;
  return a;
}

// Goes by the action a button is linked to, not by its caption. Null means that the action has no
// button in this bar.
TBitBtnEx* ButtonOf(QGroupBox* bar, const QAction* action) {
  for (TBitBtnEx* b : bar->findChildren<TBitBtnEx*>())
    if (ButtonAction(b) == action) return b;
  return nullptr;
}

TEST(BottomBar, TheFormsActionsAreLaidOutLeftAndRightAndOfferedInThePopup) {
  TGlobal<TMenuItemOwnerDrawHelper> helper{GlobalMenuItemOwnerDrawHelper};
  TGlobal<TMenuManager> menus{GlobalMenuManager};
  // A recognisable height, read back below from the finished menu items.
  GlobalMenuItemOwnerDrawHelper->PopupMenuItemHeight = 23;
  TFormManager manager;
  QWidget form;
  form.resize(500, 300);
  QPalette palette = form.palette();
  palette.setColor(form.backgroundRole(), QColor(0xFF, 0xEE, 0xDD));
  form.setPalette(palette);
  TActionEx* neu = Action(form, "actNew", "Neu", true, true, true);
  // This action is off but on by default, and the next one is the reverse. Building the bar goes
  // by the default, so this one gets a button and the other does not.
  TActionEx* print = Action(form, "actPrint", "Ein sehr langer Druckbefehl", true, true, false);
  TActionEx* hidden = Action(form, "actExport", "Export", true, false, true);
  TActionEx* close = Action(form, "actClose",
                            "Schlie\xC3\x9F"
                            "en",
                            true, true, true);
  // May not show in the bar at all, so it is missing from the popup's list too, although its other
  // two flags are set.
  Action(form, "actIntern", "Intern", false, true, true);
  auto* content = new QLabel("Inhalt", &form);
  QAction* clicked = nullptr;

  QGroupBox* bar = manager.CreateFormControlCenterGroupBox(
      &form, {}, content, nullptr, [&](QAction* item) { clicked = item; }, true);
  ASSERT_NE(bar, nullptr);
  // 12 is left free at each side, 500 - 24 = 476, and 10 below, 249 + 41 = 290. The content above
  // ends at 241, which leaves a gap of 8.
  EXPECT_EQ(bar->geometry(), QRect(12, 249, 476, 41));
  // A new bar has the form's colour.
  EXPECT_TRUE(bar->autoFillBackground());
  EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(0xFF, 0xEE, 0xDD));
  EXPECT_EQ(content->geometry(), QRect(12, 12, 476, 229));
  EXPECT_FALSE(hidden->ShowInBottomBar);  // not shown by default
  EXPECT_EQ(ButtonOf(bar, hidden), nullptr);
  TBitBtnEx* neuButton = ButtonOf(bar, neu);
  TBitBtnEx* printButton = ButtonOf(bar, print);
  TBitBtnEx* closeButton = ButtonOf(bar, close);
  ASSERT_TRUE(neuButton && printButton && closeButton);
  EXPECT_EQ(neuButton->geometry(), QRect(8, 9, 78, 25));  // 96 - 18 without an image
  EXPECT_EQ(printButton->x(), 8 + 78 + 4);
  EXPECT_GT(printButton->width(), 78);  // widened to its caption
  EXPECT_EQ(closeButton->width(), 78 + 8);
  // QRect::right() is the last pixel inside, one less than x + width, hence the + 1.
  EXPECT_EQ(closeButton->geometry().right() + 1, 476 - 8);

  form.show();
  form.resize(600, 300);  // the bar and its right-hand buttons follow the form
  EXPECT_EQ(bar->width(), 576);
  EXPECT_EQ(closeButton->geometry().right() + 1, 576 - 8);
  EXPECT_EQ(neuButton->x(), 8);

  QMenu* menu = form.findChild<QMenu*>("PopupMenuBottomBar");
  ASSERT_NE(menu, nullptr);
  // The first item opens the list of actions with their check marks, the second carries the tag 1.
  ASSERT_EQ(menu->actions().size(), 2);
  // Both items come from the menu factory: enabled, with their hints, drawn by its style.
  EXPECT_EQ(menu->style(), GlobalMenuItemOwnerDrawHelper->Style());
  for (QAction* item : menu->actions()) {
    auto* made = qobject_cast<TMenuItemEx*>(item);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ItemHeight, 23);
    EXPECT_TRUE(made->isEnabled());
    EXPECT_FALSE(made->toolTip().isEmpty());
  }
  EXPECT_EQ(qobject_cast<TMenuItemEx*>(menu->actions()[1])->Tag, 1);
  QMenu* checks = menu->actions()[0]->menu();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->actions().size(), 4);  // every action that may show in the bar
  // The list keeps the order in which the actions were created, so index 2 is the third one.
  EXPECT_EQ(checks->actions()[2]->text(), "Export");
  EXPECT_FALSE(checks->actions()[2]->isChecked());
  checks->actions()[2]->trigger();
  // The callback receives the menu item that was triggered, not the form's action behind it.
  EXPECT_EQ(clicked, checks->actions()[2]);
  EXPECT_TRUE(SaveScreenshot(form, "BottomBarOfFormActions"));

  // A second bar in the same group box replaces the first one's buttons.
  manager.CreateFormControlCenterGroupBox(&form, {close, nullptr, neu}, nullptr, bar, {}, false);
  // The null in the list makes no button, and neu now starts at 16 instead of 8.
  EXPECT_EQ(bar->findChildren<TBitBtnEx*>().size(), 2u);
  EXPECT_EQ(ButtonOf(bar, neu)->x(), 8 + 8);
}

TEST(FormDesign, FontsByKindOfControlAndBoldEdits) {
  TGlobal<TApplicationFonts> fonts(GlobalApplicationFonts);
  // Three different families, so each control shows which of the fonts it was given.
  GlobalApplicationFonts->FormularLabelControlsFont()->SetFontName("Verdana");
  GlobalApplicationFonts->FormularEditControlsFont()->SetFontName("Tahoma");
  GlobalApplicationFonts->ButtonFont()->SetFontName("Arial");
  TFormManager manager;
  QWidget form;
  auto* label = new QLabel("Name:", &form);
  auto* edit = new QLineEdit(&form);
  auto* combo = new QComboBox(&form);
  auto* button = new TBitBtnEx(&form);
  auto* help = new QLineEdit(&form);
  // A control with this name is left out, both when fonts are assigned and when edits are made
  // bold.
  help->setObjectName("HelpWindow");
  const QFont helpFont = help->font();
  manager.SetDefaultFormDesign(&form);
  EXPECT_EQ(label->font().family(), "Verdana");
  EXPECT_EQ(edit->font().family(), "Tahoma");
  EXPECT_EQ(button->font().family(), "Arial");
  EXPECT_EQ(help->font(), helpFont);
  manager.SetControlsBold(&form);
  EXPECT_TRUE(edit->font().bold());
  EXPECT_TRUE(combo->font().bold());
  EXPECT_FALSE(label->font().bold());
  EXPECT_FALSE(help->font().bold());
  manager.SetDefaultFormDesign(nullptr);
}

TEST(FormDesign, CtrlTabWrapsAroundThePages) {
  TGlobal<TKeyState> keys(GlobalKeyState);
  TFormManager manager;
  QTabWidget pages;
  for (const char* name : {"Allgemein", "Konten", "Rechte"}) {
    auto* page = new QWidget;
    new QLineEdit(page);
    pages.addTab(page, name);
  }
  pages.show();
  QApplication::setActiveWindow(&pages);
  int changes = 0;
  QObject::connect(&pages, &QTabWidget::currentChanged, [&] { ++changes; });
  // Starts on the last page so that one step forward has to wrap to the first. The change this
  // causes is counted as well, so the counter is cleared before the call.
  pages.setCurrentIndex(2);
  pages.widget(2)->findChild<QLineEdit*>()->setFocus();
  changes = 0;
  bool handled = false;
  manager.HandleStrgTab(handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(pages.currentIndex(), 0);
  // Exactly one change: the wrap goes straight from page 2 to page 0 and does not pass through
  // page 1.
  EXPECT_EQ(changes, 1);
  // With the first modifier set the direction turns round, and from page 0 the step wraps back to
  // page 2.
  GlobalKeyState->QueryModifiers = [] { return TModifierState{true, false, false}; };
  pages.widget(0)->findChild<QLineEdit*>()->setFocus();
  manager.HandleStrgTab(handled);
  EXPECT_EQ(pages.currentIndex(), 2);
}

TEST(FormDesign, CtrlTabInAStayOnTopWindowGoesToTheOneActivatedBefore) {
  TGlobal<TKeyState> keys(GlobalKeyState);
  TFormManager manager;
  QWidget a, b, c;
  for (QWidget* w : {&a, &b, &c}) w->setWindowFlag(Qt::WindowStaysOnTopHint);
  // The order of activation differs from that of creation, so the expected list, latest first,
  // cannot come about by chance.
  for (QWidget* w : {&c, &a, &b}) {  // created a, b, c; activated c, a, b
    w->show();
    QApplication::setActiveWindow(w);
  }
  EXPECT_EQ(manager.WindowsByActivation(), (std::vector<QWidget*>{&b, &a, &c}));
  bool handled = false;
  manager.HandleStrgTab(handled);
  EXPECT_TRUE(handled);
  // The window system may activate the window later, so the test waits for it instead of checking
  // at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &a; }));
  EXPECT_EQ(manager.WindowsByActivation(), (std::vector<QWidget*>{&a, &b, &c}));
  // The latest window has none after it.
  GlobalKeyState->QueryModifiers = [] { return TModifierState{true, false, false}; };
  // The key still counts as handled although there is no window to go to.
  manager.HandleStrgTab(handled);
  EXPECT_TRUE(handled);
  // Leaves time for an unwanted activation to arrive before the check that a is still active.
  QTest::qWait(20);
  EXPECT_EQ(QApplication::activeWindow(), &a);
}

TEST(FormDialogs, SaveChangesAsksYesNoCancel) {
  TScriptedPrompt prompt;
  prompt.Answer(mrNo);
  TDialogManager dialogs;
  EXPECT_EQ(dialogs.AenderungenSpeichernDialog(true), mrNo);
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Kind, TPromptKind::Warning);
  EXPECT_EQ(prompt.Asked[0].Buttons.size(), 3u);
  // Closing the question counts as cancel and not as No, so it stays distinct from a decision to
  // drop the changes.
  EXPECT_EQ(prompt.Asked[0].CancelResult, mrCancel);
}

}  // namespace
