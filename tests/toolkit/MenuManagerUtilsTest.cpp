/*
 * Drives the menu manager and its owner-draw helper through real Qt menus: finding items by
 * caption, creating items linked to actions, building edit commands for a text control, listing
 * this machine's addresses and painting single items. The fixture puts both objects into their
 * globals for the length of a test, and items are made through the manager and then read back from
 * the QMenu. Painting is checked pixel by pixel on an image, with colours taken from the menu's
 * palette where the painter uses it. The focus and screenshot checks need a window that is really
 * shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

#include "ActionUtils.h"
#include "GlobalObject.h"
#include "ImageManagerUtils.h"
#include "MenuManagerUtils.h"
#include "Screenshot.h"
#include "WSAManagerUtils.h"

namespace {

// Members are built from top to bottom and destroyed in reverse, so the owner widget goes first,
// then the menu manager, and the draw helper last.
class MenuManagerUtilsTest : public ::testing::Test {
 protected:
  TMenuManager& Menus() { return *menus_.get(); }

  TGlobal<TMenuItemOwnerDrawHelper> helper_{GlobalMenuItemOwnerDrawHelper};
  TGlobal<TMenuManager> menus_{GlobalMenuManager};
  QWidget owner_;
};

// Separators appear as "-", so one list comparison covers both the order and the kind of the
// entries.
QStringList Captions(const QMenu& menu) {
  QStringList captions;
  for (const QAction* action : menu.actions())
    captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return captions;
}

}  // namespace

TEST_F(MenuManagerUtilsTest, FindersMatchCaptionsAsDocumented) {
  QMenuBar bar;
  QMenu* file = bar.addMenu("&Datei");
  QMenu* extras = bar.addMenu("Extras");
  QAction* open = file->addAction("Ö&ffnen");
  QMenu* recent = file->addMenu("Zuletzt");
  QAction* deep = recent->addAction("&Archiv");
  QAction* datei = extras->addAction("Datei");  // a second "Datei", below the top level
  QAction* options = extras->addAction("&Optionen");

  // Both finders run on every caption. FindMenuItem ignores case and the & marks and searches at
  // any depth below the top level. FindMainMenuItem compares the top level alone and minds the
  // case, though it too skips the &.
  struct {
    const char* Caption;
    QAction* FindMenuItem;
    QAction* FindMainMenuItem;
  } cases[] = {
      {"öffnen", open, nullptr},
      {"&ÖFFNEN", open, nullptr},
      {"archiv", deep, nullptr},
      {"Datei", datei, file->menuAction()},  // the top-level item itself is never compared
      {"datei", datei, nullptr},             // the top level counts case
      {"Extras", nullptr, extras->menuAction()},
      {"Optionen", options, nullptr},
      {"Speichern", nullptr, nullptr},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Caption);
    EXPECT_EQ(Menus().FindMenuItem(&bar, entry.Caption), entry.FindMenuItem);
    EXPECT_EQ(Menus().FindMainMenuItem(&bar, entry.Caption), entry.FindMainMenuItem);
  }
  // Without a menu bar the result is null.
  EXPECT_EQ(Menus().FindMenuItem(nullptr, "Datei"), nullptr);
  // The item is found as FindMenuItem finds it: "optionen" reaches "&Optionen".
  Menus().EnableMenu(&bar, "optionen", false);
  EXPECT_FALSE(options->isEnabled());

  QMenu popup;
  QAction* first = popup.addAction("&Anzeigen");
  EXPECT_EQ(Menus().FindPopUpMenuItem(&popup, "anzeigen"), first);
  Menus().SetPopupMenuChecked(&popup, "Anzeigen", true);
  EXPECT_TRUE(first->isChecked());
  // A single & marks the hotkey and is dropped, while a doubled one stands for a real & and
  // becomes one.
  EXPECT_EQ(TMenuManager::DeleteHotkey("&Drucken && Senden"), "Drucken & Senden");
}

TEST_F(MenuManagerUtilsTest, ItemsLinkToActionsAndArePlacedInThePopupOrBelowAParent) {
  QMenu popup;
  QAction action("Anzeigen");
  action.setShortcut(ShortCutToKeySequence(TextToShortCut("Umsch+Strg+A")));
  // With an action given, the item shows the action's text and the caption "x" is not used.
  TMenuItemEx* shown = Menus().CreatePopupMenuItem(&owner_, &popup, nullptr, &action, "x");
  EXPECT_EQ(shown->text(), "Anzeigen");
  EXPECT_TRUE(shown->isEnabled());
  // This height is added when the item is measured; the painter test below gets 22 from 20 that
  // way.
  EXPECT_EQ(shown->ItemHeight, 2);
  EXPECT_EQ(shown->Owner, &owner_);
  // Without an action the given caption is used, and the item is disabled.
  TMenuItemEx* bare = Menus().CreatePopupMenuItem(&owner_, &popup, nullptr, nullptr, "Abbrechen");
  EXPECT_FALSE(bare->isEnabled());
  // The link stays live: a later change of the action reaches the item.
  action.setEnabled(false);
  EXPECT_FALSE(shown->isEnabled());

  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  action.setEnabled(true);
  shown->trigger();
  // Triggering the item triggers its action exactly once.
  EXPECT_EQ(triggered, 1);

  TMenuItemEx* parent = Menus().CreateManualMenuItem(&popup, &owner_);
  parent->setText("Mehr");
  // The parent has no menu yet; the first item placed below it creates one. Without a parent
  // nothing is created and the result is null.
  QAction* below = Menus().CreateMenuItem(&owner_, parent, &action, "");
  EXPECT_EQ(Menus().CreateMenuItem(&owner_, nullptr, &action, ""), nullptr);
  ASSERT_NE(parent->menu(), nullptr);
  EXPECT_EQ(parent->menu()->actions(), QList<QAction*>{below});
  // The item below "Mehr" is in the submenu and so not listed here.
  EXPECT_EQ(Captions(popup), (QStringList{"Anzeigen", "Abbrechen", "Mehr"}));

  Menus().ClearPopupMenuItems(&owner_, &popup, false);
  EXPECT_TRUE(popup.actions().isEmpty());
  // A null popup is accepted, even with the edit commands asked for.
  Menus().ClearPopupMenuItems(&owner_, nullptr, true);
  QMenu* doomed = new QMenu;
  // Takes the pointer by reference: the menu is freed and the caller's variable set to null.
  Menus().FreeAndNilPopupMenu(doomed);
  EXPECT_EQ(doomed, nullptr);
}

TEST_F(MenuManagerUtilsTest, EditCommandsOfAMemoFollowItsStateAndRunOnIt) {
  QPlainTextEdit memo;
  memo.setPlainText("Hallo");
  // With text on the clipboard, nothing selected and nothing to undo, pasting is the one command
  // that can run.
  QApplication::clipboard()->setText("Welt");
  QMenu popup(&owner_);
  ASSERT_TRUE(helper_.get()->CreateDefaultEditMenuItems(&popup, &memo));
  const QList<QAction*> items = popup.actions();
  // Five commands and a closing separator; asserted because the items are read by index below.
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0]->text(), "&R\u00fcckg\u00e4ngig\tStrg+Z");
  struct {
    bool Enabled;
  } expected[] = {{false}, {false}, {false}, {true}, {false}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->isEnabled(), expected[i].Enabled);
  }
  EXPECT_TRUE(items[5]->isSeparator());

  // The fourth item pastes.
  memo.moveCursor(QTextCursor::End);
  items[3]->trigger();
  EXPECT_EQ(memo.toPlainText(), "HalloWelt");
  memo.selectAll();
  // QMenu::clear deletes actions that the menu owns and no other widget shows, so the pointers in
  // items are not used after this.
  popup.clear();
  ASSERT_TRUE(helper_.get()->CreateDefaultEditMenuItems(&popup, &memo));
  EXPECT_TRUE(popup.actions()[0]->isEnabled());  // the paste can be undone
  EXPECT_TRUE(popup.actions()[2]->isEnabled());
  // Everything is selected, so the fifth command empties the memo.
  popup.actions()[4]->trigger();
  EXPECT_EQ(memo.toPlainText(), "");

  QComboBox list;
  // A combo box is not a control these commands are made for, so the helper reports false.
  EXPECT_FALSE(helper_.get()->CreateDefaultEditMenuItems(&popup, &list));
}

TEST_F(MenuManagerUtilsTest, ClearingAddsTheEditCommandsOfTheFocusedTextControlWhenAsked) {
  QWidget form;
  auto* memo = new QPlainTextEdit(&form);
  form.show();
  form.activateWindow();
  // Keyboard focus takes effect only in an active window, so the test waits for it before setting
  // the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  memo->setFocus();
  QMenu popup;
  popup.addAction("alt");
  Menus().ClearPopupMenuItems(&owner_, &popup, true);
  // The old entry is gone, and the five commands and their separator stand in its place.
  EXPECT_EQ(popup.actions().size(), 6);
  Menus().ClearPopupMenuItems(&owner_, &popup, false);
  EXPECT_TRUE(popup.actions().isEmpty());
}

TEST_F(MenuManagerUtilsTest, TheAddressMenuListsThisMachinesAddressesThenASeparator) {
  TGlobal<TWSAManager> wsa(GlobalWSAManager);
  // The address list comes from this manager, so it is set up before the menu is filled.
  wsa.get()->InitialisizeWSA();
  QMenu popup;
  QStringList chosen;
  Menus().CreateIPAdressenPopupMenuItems(&owner_, &popup, nullptr,
                                         [&](QAction* item) { chosen << item->text(); });
  const QStringList captions = Captions(popup);
  // The number of addresses depends on the machine. At least the loopback address and the
  // separator must be there, so only the first and last entries are compared.
  ASSERT_GE(captions.size(), 2);
  EXPECT_EQ(captions.first(), "127.0.0.1");
  EXPECT_EQ(captions.last(), "-");
  popup.actions()[0]->trigger();
  EXPECT_EQ(chosen, QStringList{"127.0.0.1"});
}

TEST_F(MenuManagerUtilsTest, ThePainterDrawsImagesChecksShortcutsAndSeparators) {
  // Declared before the popup and so destroyed after it: the items keep a pointer to this list.
  TImageList images(16, 16);
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  images.Add(red);
  QMenu popup;
  auto add = [&](const QString& caption, int image, bool checked) {
    TMenuItemEx* item = Menus().CreateDefaultPopupMenuItem(&owner_, &popup, nullptr, caption, {}, 0,
                                                           true, checked, image);
    item->ImageList = &images;
    return item;
  };
  TMenuItemEx* withImage = add("Mit Bild", 0, true);
  TMenuItemEx* missing = add("Bild fehlt", 5, true);  // beyond the list: a check mark
  TMenuItemEx* save = add("Speichern", -1, false);
  save->setShortcut(ShortCutToKeySequence(TextToShortCut("Umsch+Strg+S")));
  Menus()
      .CreateDefaultPopupMenuItem(&owner_, &popup, nullptr, "-", {}, 0, true, false, -1)
      ->setSeparator(true);
  add("Gesperrt", -1, false)->setEnabled(false);
  popup.setDefaultAction(withImage);

  int width = 0, height = 20;
  // The height is read and written back: 20 + 2 gives 22. The next call starts from that 22 and
  // adds the new ItemHeight of 5, which gives 27.
  helper_.get()->OnMenuMeasureItem(save, width, height);
  EXPECT_EQ(height, 22);
  save->ItemHeight = 5;
  helper_.get()->OnMenuMeasureItem(save, width, height);
  EXPECT_EQ(height, 27);

  QImage canvas(200, 24, QImage::Format_ARGB32);
  // The canvas is wiped first, so no pixel of an earlier item can pass a check. The painter ends
  // with the lambda, before the image is read.
  auto draw = [&](QAction* item, bool selected) {
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    helper_.get()->OnMenuAdvancedDrawItem(item, &popup, painter, QRect(0, 0, 200, 24),
                                          TMenuDrawState{selected});
  };
  const QPalette palette = popup.palette();
  // Rebuilt from the plain RGB value, so that it compares equal to a colour read back from a
  // pixel.
  auto colour = [&](QPalette::ColorRole role) { return QColor(palette.color(role).rgb()); };
  draw(withImage, false);
  EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::red));
  // Checked with an image: a sunken edge round the strip, dark above and left, light below
  // and right of the picture.
  EXPECT_EQ(canvas.pixelColor(10, 1), colour(QPalette::Shadow));
  // The row is 24 high and the image strip 20 wide; the edge runs at X 0 and 18 and at Y 1 and 22,
  // round the picture.
  EXPECT_EQ(canvas.pixelColor(0, 12), colour(QPalette::Shadow));
  EXPECT_EQ(canvas.pixelColor(18, 12), colour(QPalette::Midlight));
  EXPECT_EQ(canvas.pixelColor(10, 22), colour(QPalette::Midlight));
  // Searches the strip only, X 0 to 19, so the caption's pixels cannot count as a check mark.
  auto stripHas = [&](const QColor& wanted) {
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 20; ++x)
        if (canvas.pixelColor(x, y) == wanted) return true;
    return false;
  };
  draw(missing, false);
  EXPECT_FALSE(stripHas(QColor(Qt::red)));
  EXPECT_TRUE(stripHas(colour(QPalette::ButtonText))) << "the check mark";
  EXPECT_NE(canvas.pixelColor(10, 1), colour(QPalette::Shadow)) << "no sunken edge";
  draw(save, true);
  // A selected item has its own fill and a black frame, seen here at the left border.
  EXPECT_EQ(canvas.pixelColor(100, 12), QColor(182, 189, 210));
  EXPECT_EQ(canvas.pixelColor(0, 12), QColor(Qt::black));
  draw(save, false);
  EXPECT_EQ(canvas.pixelColor(0, 12), QColor(Qt::white));  // the strip starts white

  popup.ensurePolished();
  popup.popup(QPoint(10, 10));
  // The menu must be on the screen before an item is made active and the picture is taken.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  popup.setActiveAction(save);
  EXPECT_TRUE(SaveScreenshot(popup, "MenuManagerUtils_OwnerDrawnMenu"));
  popup.hide();
}
