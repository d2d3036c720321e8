// The kit's popups: they close each other, place and size themselves, and report clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <set>

#include "ColorConversion.h"
#include "HCControlsUtils.h"
#include "Screenshot.h"

namespace {

// A visible 700 x 500 form with a white base widget that covers it from (0, 0), so positions on
// the base are also positions in the form. Popups are built on the base.
struct PopupForm : ::testing::Test {
  QWidget form;
  QWidget* base = nullptr;

  void SetUp() override {
    // The program's icons, as the main form sets them before any view builds.
    GlobalImageFolder = VELMARIS_SOURCE_DIR "/dist";
    form.resize(700, 500);
    base = new QWidget(&form);
    base->setGeometry(0, 0, 700, 500);
    base->setAutoFillBackground(true);
    base->setPalette(QPalette(Qt::white));
    form.show();
    // Waits for the window to be on screen, because the tests click in it and map positions to the
    // screen. If that fails, the test body does not run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  void TearDown() override {
    // Runs after the test's local popups are gone but before the fixture's members are destroyed,
    // so a menu held by a derived fixture is closed while its form still exists.
    CloseAllPopups(nullptr);
    GlobalImageFolder.clear();
  }

  // Builds a combo at x = 40, 200 wide and 26 high, with a list 164 high and three entries whose
  // ID and caption are the same text. The list of chosen IDs is kept as a pointer, so it must
  // outlive the combo; null means that choices are not recorded.
  std::unique_ptr<TComboPanel> MakeCombo(qreal top, std::vector<std::string>* chosen = nullptr,
                                         bool ohneRahmen = true) {
    auto combo = std::make_unique<TComboPanel>(
        nullptr, base, base, 40, top, 200, 164, 26, "", 16, 0xFF000000, 0,
        [chosen](TComboPanel*, TInfoItem* e) {
          // The handler allows for a call without an entry and records it under a name that no
          // entry has.
          if (chosen) chosen->push_back(e ? e->ID() : "<none>");
        },
        nullptr, ohneRahmen, false, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0, true, false);
    for (const char* text : {"Heute", "Gestern", "Diese Woche"}) {
      TInfoItem* e = combo->AddItem(26, false, false, text);
      e->Caption = text;
      e->AddLabel(4, 4, 190, text, "Calibri", 14, 0xFF000000, 0, TTextAlign::Leading, {}, nullptr,
                  nullptr, {});
    }
    return combo;
  }
  // Menus and hints open relative to the mouse pointer, so a test moves the pointer first.
  void PointAt(QWidget* w, QPoint p) { QCursor::setPos(w->mapToGlobal(p)); }
};

TEST_F(PopupForm, OnlyOneComboIsOpenAndCloseAllPopupsClosesComboAndHint) {
  auto first = MakeCombo(40, nullptr, false);
  auto second = MakeCombo(100);
  first->SetSelected(first->ListPanel().Items(1));
  first->SetExpanded(true);
  EXPECT_EQ(GlobalOpenComboPanel, first.get());
  // The list starts one pixel below the edit and has its width.
  EXPECT_EQ(first->ListPanel().Frame()->geometry(), QRect(40, 40 + 26 + 1, 200, 164));
  SaveScreenshot(form, "ComboOpen");

  // Nothing closes the first combo explicitly; opening the second one has to do it.
  second->SetExpanded(true);
  EXPECT_FALSE(first->Expanded());
  EXPECT_EQ(GlobalOpenComboPanel, second.get());

  THintControl hint(nullptr, base, false, "Segoe UI", 0xFF000000, 11);
  // The hint is entered by hand, so that CloseAllPopups has both a combo and a hint to close.
  GlobalHintControl = &hint;
  hint.SetVisible(true);
  // The result tells whether anything was open, which is why the same call gives false further
  // down.
  EXPECT_TRUE(CloseAllPopups(nullptr));
  EXPECT_FALSE(second->Expanded());
  EXPECT_FALSE(second->ListShown());
  EXPECT_FALSE(hint.Visible());
  EXPECT_TRUE(GlobalOpenComboPanel.isNull());
  EXPECT_FALSE(CloseAllPopups(nullptr));  // nothing open any more

  // A list shown without expanding is recorded and closes just the same.
  first->SetVisible_(true);
  EXPECT_EQ(GlobalOpenComboPanel, first.get());
  EXPECT_TRUE(CloseAllPopups(nullptr));
  EXPECT_FALSE(first->ListShown());

  // A destroyed combo is no longer recorded.
  first->SetExpanded(true);
  // Destroyed while its list is open, the case in which a global pointer could be left dangling.
  first.reset();
  EXPECT_TRUE(GlobalOpenComboPanel.isNull());
}

TEST_F(PopupForm, ComboIsBuiltFromTheKitsEditDartAndListPanel) {
  int changes = 0;
  auto combo = MakeCombo(40);
  combo->OnChangeEdit = [&](TComboPanel*) { ++changes; };
  // The edit is the kit's framed edit, inside the frameless inner rectangle.
  TEditEx* edit = combo->Edit();
  ASSERT_NE(edit, nullptr);
  EXPECT_NE(qobject_cast<TNonBorderRectangle*>(edit->parentWidget()), nullptr);
  EXPECT_TRUE(combo->NonBorderRectangle()->isAncestorOf(edit));
  EXPECT_EQ(edit->TagObject, combo.get());
  QTest::keyClicks(edit, "ab");
  // One change for each key typed, so two for "ab". SetText below must leave the count at 2.
  EXPECT_EQ(changes, 2);
  combo->SetText("Heute");
  EXPECT_EQ(changes, 2) << "a text put in by the combo fires no change";

  // The dart: the kit's turning dart, 5 in from the frame's right edge.
  TDartControlEx* dart = combo->DartControlEx();
  ASSERT_NE(dart, nullptr);
  ASSERT_NE(dart->DartRectangle, nullptr);
  EXPECT_EQ(dart->DartRectangle->parentWidget(), combo->RectangleEdit());
  // 200 - 22 = 178, and 178 + 17 = 195, which leaves the 5 to the right edge.
  EXPECT_EQ(dart->DartRectangle->geometry(), QRect(200 - 22, 5, 17, 17));
  ASSERT_NE(dart->Image, nullptr);
  EXPECT_FALSE(dart->Image->Image().isNull()) << "BlueDart.png is drawn";
  EXPECT_TRUE(dart->Collapsed());
  QTest::mouseClick(dart->DartRectangle, Qt::LeftButton);
  EXPECT_TRUE(combo->Expanded());
  // Collapsed is the opposite of Expanded and has to follow each change, so that the dart points
  // the right way.
  EXPECT_FALSE(dart->Collapsed());
  QTest::mouseClick(dart->DartRectangle, Qt::LeftButton);
  EXPECT_FALSE(combo->Expanded());
  EXPECT_TRUE(dart->Collapsed());
  combo->SetEnabled(false);
  EXPECT_FALSE(dart->DartRectangle->isEnabled());
  // The click is sent to the disabled dart all the same and must not open the list. The combo is
  // enabled again afterwards for the checks of the list.
  QTest::mouseClick(dart->DartRectangle, Qt::LeftButton);
  EXPECT_FALSE(combo->Expanded());
  combo->SetEnabled(true);

  // The drop-down is the kit's list panel; its entries' labels come from the label builder.
  combo->SetExpanded(true);
  TListPanel& list = combo->ListPanel();
  EXPECT_EQ(list.Count(), 3);
  TInfoItem* entry = list.Items(1);
  ASSERT_NE(entry->Rectangle, nullptr);
  EXPECT_TRUE(list.Frame()->isAncestorOf(entry->Rectangle));
  const QList<TLabelControl*> labels = entry->Rectangle->findChildren<TLabelControl*>();
  ASSERT_EQ(labels.size(), 1);
  // Position and width are those passed to AddLabel; the height of 24 was not passed and comes
  // from the builder.
  EXPECT_EQ(labels.front()->geometry(), QRect(4, 4, 190, 24));
  QApplication::processEvents();
  SaveScreenshot(form, "ComboListPanel");
}

// In its own frame the edit's text ends 16 before the frame does, clear of the dart.
TEST_F(PopupForm, FramedComboEditKeepsClearOfTheDart) {
  auto combo = MakeCombo(40, nullptr, false);
  TEditEx* edit = combo->Edit();
  ASSERT_NE(edit, nullptr);
  QWidget* frame = edit->parentWidget();
  EXPECT_EQ(frame->geometry(), QRect(4, 1, 200 - 26, 26 - 3));
  // The edit lies inside the frame, so this is in the frame's coordinates: 174 - 16 - 1 = 157 is
  // its last pixel.
  EXPECT_EQ(edit->geometry().right(), frame->width() - 16 - 1);
  const QRect dart = combo->DartControlEx()->DartRectangle->geometry();
  // The two rectangles belong to different parents, so the edit's corner is first mapped into
  // RectangleEdit, where the dart lies.
  EXPECT_LT(frame->mapTo(combo->RectangleEdit(), edit->geometry().topRight()).x(), dart.left());
  EXPECT_EQ(combo->ItemHeight, 20);
  // The same object seen through its base class must give the same parent, edit and frame setting.
  const TBaseCombo& drop = *combo;
  EXPECT_EQ(drop.GlobalParent(), base);
  EXPECT_EQ(drop.Edit(), edit);
  EXPECT_FALSE(drop.OhneRahmen);
  QApplication::processEvents();
  SaveScreenshot(form, "ComboFramed");
}

TEST_F(PopupForm, ComboOpensAboveWhenLowAndEnterChoosesTheOnlyEntry) {
  std::vector<std::string> chosen;
  auto combo = MakeCombo(400, &chosen);
  combo->SetExpanded(true);
  // Below, the list would reach 400 + 26 + 1 + 164 = 591, past the form's 500. Above, it starts at
  // 237 and ends at 401, overlapping the edit by one pixel.
  EXPECT_EQ(combo->ListPanel().Frame()->y(), 400 - 164 + 1);

  combo->Edit()->setFocus();
  QTest::mouseClick(combo->ListPanel().Items(2)->Rectangle, Qt::LeftButton);
  EXPECT_EQ(chosen, (std::vector<std::string>{"Diese Woche"}));
  EXPECT_EQ(combo->Edit()->text(), "Diese Woche");
  EXPECT_TRUE(combo->Expanded());  // the handler closes it, not the click
  chosen.clear();

  combo->ListPanel().Clear();
  TInfoItem* only = combo->AddItem(26, false, false, "Einzig");
  only->Caption = "Einzig";
  combo->Edit()->setFocus();
  // No entry was selected beforehand: with a single entry in the list, Return takes that one and
  // reports it like a click.
  QTest::keyClick(combo->Edit(), Qt::Key_Return);
  EXPECT_EQ(chosen, (std::vector<std::string>{"Einzig"}));
  EXPECT_EQ(combo->Edit()->text(), "Einzig");

  bool expandFired = false;
  combo->OnExpand = [&](TComboPanel*) { expandFired = true; };
  CloseAllPopups(nullptr);
  // Closing the list above may have fired the event itself, so the flag is cleared to watch only
  // the next call.
  expandFired = false;
  combo->SetExpanded(false);  // already closed
  EXPECT_FALSE(expandFired);
}

TEST_F(PopupForm, ComboKeysMoveTheSelectionWithinTheList) {
  auto combo = MakeCombo(40);
  combo->SetExpanded(true);
  combo->Edit()->setFocus();
  // Nothing is selected yet, so the first Down takes the first entry and does not skip to the
  // second.
  QTest::keyClick(combo->Edit(), Qt::Key_Down);
  EXPECT_EQ(combo->GetID(), "Heute");
  QTest::keyClick(combo->Edit(), Qt::Key_Down);
  QTest::keyClick(combo->Edit(), Qt::Key_Down);
  QTest::keyClick(combo->Edit(), Qt::Key_Down);  // stays on the last
  EXPECT_EQ(combo->GetID(), "Diese Woche");
  QTest::keyClick(combo->Edit(), Qt::Key_Up);
  EXPECT_EQ(combo->GetID(), "Gestern");

  // The ID is found without regard to case, and the edit shows the entry's caption, not the text
  // passed in. An unknown ID below leaves the selection as it was.
  combo->SetID("HEUTE", true);
  EXPECT_EQ(combo->Edit()->text(), "Heute");
  combo->SetID("Unbekannt", true);
  EXPECT_EQ(combo->GetID(), "Heute");
}

TEST_F(PopupForm, PopupMenuHeightFollowsItsEntriesAndNeedsAParent) {
  TFMXPopupMenu menu(nullptr, base, true);
  GlobalMainPopupMenuShadow = &menu;
  menu.ListPanel().SetWidth(180);
  // The offset equals the menu's width, so the menu's right edge comes to lie at the pointer.
  menu.OffsetX = -180;
  menu.OffsetY = -20;
  std::vector<std::string> clicked;
  for (const char* id : {"Aktualisieren", "Drucken", "Drei"})
    menu.AddItem(23, 4, id, id, 0, [&](TInfoItem* e) { clicked.push_back(e->TagString); });
  menu.ArangeItems();
  PointAt(base, {400, 100});
  menu.Popup();
  EXPECT_TRUE(menu.Visible());
  // The offsets are added to the pointer: 400 - 180 = 220 and 100 - 20 = 80. The height is 3
  // entries x 30 + 8 = 98.
  EXPECT_EQ(menu.ListPanel().Frame()->geometry(), QRect(220, 80, 180, 98));
  // The scroll bar's visibility is settled only once the pending layout events have run.
  QApplication::processEvents();
  EXPECT_FALSE(menu.ListPanel().ScrollBox->verticalScrollBar()->isVisible())
      << "entries that fit need no scroll bar";
  QTest::mouseClick(menu.ListPanel().Items(1)->Rectangle, Qt::LeftButton);
  EXPECT_EQ(clicked, (std::vector<std::string>{"Drucken"}));
  EXPECT_TRUE(menu.Visible());  // the handler or CloseAllPopups closes it
  EXPECT_TRUE(CloseAllPopups(nullptr));
  EXPECT_FALSE(menu.Visible());

  menu.Clear();
  for (int i = 0; i < 20; ++i) menu.AddItemSmall("x", std::to_string(i), i, nullptr);
  menu.ArangeItems();
  menu.Popup();
  // The height stops growing at 16 entries: 16 x 30 + 8 = 488. The other four are reached by the
  // scroll bar.
  EXPECT_EQ(menu.ListPanel().Frame()->height(), 488);
  QApplication::processEvents();
  EXPECT_TRUE(menu.ListPanel().ScrollBox->verticalScrollBar()->isVisible());

  // A handler may rebuild the menu from inside its own click.
  TInfoItem* rebuild = menu.AddItemSmall("Neu", "Neu", 0, [&](TInfoItem*) { menu.Clear(); });
  menu.ArangeItems();
  // The handler removes the very entry whose click is being delivered, so the click code may not
  // touch the entry after calling it. The pointer rebuild must not be used from here on.
  QTest::mouseClick(rebuild->Rectangle, Qt::LeftButton);
  EXPECT_EQ(menu.ListPanel().Count(), 0);

  TFMXPopupMenu orphan(nullptr, nullptr, false);
  orphan.AddItemSmall("x", "x", 0, nullptr);
  // Without a parent there is nothing to open the menu on, so the call leaves it hidden.
  orphan.Popup();
  EXPECT_FALSE(orphan.Visible());
}

TEST_F(PopupForm, HintShowsOnceAfterTheLastPopupCall) {
  THintControl hint(nullptr, base, true, "Segoe UI", 0xFF000000, 11);
  hint.XOffset = -4;
  hint.YOffset = 20;
  hint.SetText("Transaktion bearbeiten");
  PointAt(base, {200, 200});
  hint.Popup();
  hint.Popup();  // restarts the wait
  // Popup only starts the timer. The hint appears when it runs out, and the second call must not
  // bring up a second hint or show it early.
  EXPECT_FALSE(hint.Visible());
  EXPECT_TRUE(hint.Timer()->isActive());
  QTRY_VERIFY_WITH_TIMEOUT(hint.Visible(), 3000);
  // Unlike the menu's offsets, these are subtracted from the pointer: 200 - (-4) = 204 and 200 -
  // 20 = 180.
  EXPECT_EQ(hint.Rectangle()->pos(), QPoint(204, 180));
  EXPECT_GT(hint.Rectangle()->width(), hint.Label()->width());
  EXPECT_TRUE(hint.Label()->AutoSize()) << "the kit's label, sized to its text";
  EXPECT_EQ(hint.Label()->pos(), QPoint(5, 3));
  SaveScreenshot(form, "Hint");
  QTest::mouseClick(hint.Rectangle(), Qt::LeftButton);
  EXPECT_FALSE(hint.Visible());
}

TEST_F(PopupForm, ProgressBarFillsInWholePercents) {
  TProgressPanel bar(nullptr, base, 10, 10, 200, 14, 0xFFFFFFFF, 0xFF1F497D);
  bar.SetMax(100);
  bar.SetProgress(33);
  EXPECT_EQ(bar.ProgressRectangle()->width(), 66);
  bar.SetProgress(101);
  // 101 is above the maximum of 100, so the bar keeps the 66 from before and neither fills up nor
  // empties.
  EXPECT_EQ(bar.ProgressRectangle()->width(), 66);
  bar.SetMax(4000000000u);
  bar.SetProgress(3000000000u);
  // 3000000000 of 4000000000 is 75 percent, and 75 percent of 200 is 150. Progress times 100 does
  // not fit into 32 bits here.
  EXPECT_EQ(bar.ProgressRectangle()->width(), 150);
  bar.SetProgress(0);
  EXPECT_EQ(bar.ProgressRectangle()->width(), 0);
}

// Adds a row to open menus from, a set of IDs that stands for the table's rows, and a list of the
// clicks reported, each with the helper that sent it.
struct MenuFixture : PopupForm {
  TRectangleControl* row = nullptr;
  std::set<std::string> rows{"R1", "R2"};
  std::vector<std::pair<TPopupHelper*, std::string>> clicks;
  // Declared last so that it is destroyed first, while the rows and clicks its callbacks refer to
  // still exist.
  std::unique_ptr<TPopupHelper> helper;

  void SetUp() override {
    PopupForm::SetUp();
    row = new TRectangleControl(base);
    row->setGeometry(50, 50, 400, 26);
    row->show();
    helper = std::make_unique<TPopupHelper>(nullptr, base, 210, nullptr,
                                            [this](TPopupHelper* sender, TInfoItem* e) {
                                              clicks.push_back({sender, e->TagString2});
                                            });
    // The helper asks this before it reports a click, so removing an ID from rows is enough to
    // make an entry's row disappear.
    helper->RowExists = [this](const std::string& id) { return rows.count(id) > 0; };
  }
  // The order matters: entries can be created only once the menu's form exists, and Show comes
  // after the last entry. The caption "-" makes a separator, which belongs to no row.
  void Open() {
    helper->CreatePopupForm(row, 30, 10);
    helper->CreateMenuItem("Bearbeiten", "R1", "Bearbeiten", {}, nullptr, false, false);
    helper->CreateMenuItem("-", {}, {}, {}, nullptr, false, false);
    helper->CreateMenuItem("Löschen", "R1", "Löschen", {}, nullptr, false, false);
    helper->Show();
  }
  TInfoItem* Entry(TPopupHelper& h, int i) { return h.ListPanel()->Items(i); }
};

TEST_F(MenuFixture, TwoEntriesAndASeparatorMakeA73HighMenuThatClosesOnAClick) {
  Open();
  ASSERT_NE(helper->PopupForm(), nullptr);
  EXPECT_EQ(helper->PopupForm()->height(), 73);
  // The separator's line is kept as its top line: light grey across the menu.
  TLineControl* separator = Entry(*helper, 1)->TopLineLine;
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(separator->geometry(), QRect(0, 6, 210 - 4, 1));
  EXPECT_EQ(separator->Stroke().Color, ToQColor(0xFFF0F0F0));
  QApplication::processEvents();
  SaveScreenshot(*helper->PopupForm(), "PopupHelperMenu");
  // The menu opens at the row's corner plus the offsets given to CreatePopupForm, with 4 more to
  // the right: 30 + 4 = 34.
  EXPECT_EQ(helper->PopupForm()->pos(), row->mapToGlobal(QPoint(34, 10)));
  QTest::mouseClick(Entry(*helper, 1)->Rectangle, Qt::LeftButton);  // the separator is inert
  QTest::mouseClick(Entry(*helper, 2)->Rectangle, Qt::LeftButton);
  // A click only starts the closing. The callback comes later, so the test waits for it, and the
  // single report shows that the separator's click was dropped.
  EXPECT_TRUE(helper->IsClosing());
  QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), size_t{1}, 2000);
  EXPECT_EQ(clicks[0], (std::pair<TPopupHelper*, std::string>{helper.get(), "Löschen"}));
  EXPECT_EQ(helper->PopupForm(), nullptr);
}

TEST_F(MenuFixture, AnEntryWhoseRowWasDeletedBeforeTheClickDoesNothing) {
  Open();
  QTest::mouseClick(Entry(*helper, 0)->Rectangle, Qt::LeftButton);
  // Falls between the click and its delayed report. The row is looked up when the report is due,
  // so the menu still closes but the callback is not called.
  rows.erase("R1");  // a table push replaced the rows meanwhile
  QTRY_COMPARE_WITH_TIMEOUT(helper->PopupForm(), nullptr, 2000);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(MenuFixture, ASenderThatCannotHoldAMenuBuildsNothing) {
  // A menu is open beforehand, so the refused sender must also make the old form and its list go
  // away.
  Open();
  // The row used elsewhere is a TRectangleControl; an ordinary widget is not accepted as a sender.
  QWidget plain(base);
  helper->CreatePopupForm(&plain, 0, 0);
  EXPECT_EQ(helper->PopupForm(), nullptr);
  EXPECT_EQ(helper->ListPanel(), nullptr);
  // Without a menu form the call gives null, and Show below does nothing, so a caller may run
  // through its usual steps.
  EXPECT_EQ(helper->CreateMenuItem("X", "R1", "X", {}, nullptr, false, false), nullptr);
  helper->Show();
  // Shows that the list of windows really is filled; over an empty list the loop below would pass
  // without checking anything.
  EXPECT_TRUE(QApplication::topLevelWidgets().contains(&form));
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup);
}

TEST_F(MenuFixture, AChoiceInASubMenuClosesBothMenus) {
  // Called when a sub-menu is due. The handler fills the helper it is handed and shows it, but
  // does not create the form itself.
  helper->OnEnterSubMenu = [](TPopupHelper*, TPopupHelper* sub, TInfoItem*) {
    sub->CreateMenuItem("Rot", "R2", "Rot", {}, nullptr, false, false);
    sub->Show();
  };
  helper->CreatePopupForm(row, 30, 10);
  TInfoItem* colours = helper->CreateMenuItem("Farbe", "R2", "Farbe", {}, nullptr, true, false);
  helper->Show();
  // The arrow of a sub-menu entry is the kit's "MiniDartRight" icon, drawn.
  bool arrow = false;
  for (TImageControl* image : colours->Rectangle->findChildren<TImageControl*>())
    arrow = arrow || (image->x() == 210 - 30 && !image->Image().isNull());
  EXPECT_TRUE(arrow);
  // Had this click been reported, the wait below for exactly one click would end too early and
  // with the wrong entry.
  QTest::mouseClick(colours->Rectangle, Qt::LeftButton);  // opens nothing, reports nothing
  // The event is called directly, which makes the test independent of where the pointer really is.
  // The sub-menu opens after a delay, hence the wait.
  colours->OnMouseEnter(colours);
  QTRY_VERIFY_WITH_TIMEOUT(helper->SubPopupHelper() && helper->SubPopupHelper()->PopupForm(), 2000);
  TPopupHelper* sub = helper->SubPopupHelper();
  QWidget* subForm = sub->PopupForm();
  colours->OnMouseEnter(colours);  // the same entry again: the open sub-menu stays
  // Long enough for a second opening to show itself. The same form pointer afterwards means that
  // the sub-menu was not built again.
  QTest::qWait(300);
  EXPECT_EQ(sub->PopupForm(), subForm);

  QTest::mouseClick(Entry(*sub, 0)->Rectangle, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), size_t{1}, 2000);
  // The sender is the sub-menu's helper, although the callback was given to the main one. The
  // helper object outlives its closed form, so sub can still be asked below.
  EXPECT_EQ(clicks[0], (std::pair<TPopupHelper*, std::string>{sub, "Rot"}));
  EXPECT_EQ(sub->PopupForm(), nullptr);
  EXPECT_EQ(helper->PopupForm(), nullptr);
}

}  // namespace
