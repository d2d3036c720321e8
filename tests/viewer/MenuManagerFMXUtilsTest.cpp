/*
 * Checks the menu factory on a plain QMenu, then through the protocol view, whose context menu is
 * built from the factory's items. Triggering an item runs its callback directly, and a scripted
 * prompt answers the question that deleting raises.
 */
#include <gtest/gtest.h>

#include <QMenu>

#include "MenuManagerFMXUtils.h"
#include "ProtocolUtils.h"
#include "ScriptedPrompt.h"
#include "Views/ViewProtokollUtils.h"

namespace {

TEST(FMXMenuManager, ItemsCarryTheirObjectAndColourAndGoWhereTheyBelong) {
  MenuManagerFMXUtils::TMenuManager manager;
  QMenu menu;
  int row = 7;
  int clicked = 0;
  // The 3 becomes the item's Tag, which the callback adds to clicked; the two flags after it are
  // enabled and checked. The sub-item below has them the other way round.
  auto* top = manager.CreateDefaultPopupMenuItem(
      nullptr, &menu, nullptr, "Farbe",
      [&](MenuManagerFMXUtils::TMenuItemEx* item) { clicked += item->Tag; }, 3, true, false, &row,
      0xFF1F497D);
  EXPECT_EQ(top->text(), "Farbe");
  EXPECT_EQ(top->Object1, &row);
  EXPECT_EQ(top->Color, 0xFF1F497Du);
  EXPECT_TRUE(top->isEnabled());
  EXPECT_FALSE(top->isChecked());
  auto* sub = manager.CreateDefaultPopupMenuItem(nullptr, &menu, top, "Rot", nullptr, 0, false,
                                                 true, nullptr, 0xFFFF0000);
  EXPECT_TRUE(sub->isChecked());
  EXPECT_FALSE(sub->isEnabled());
  ASSERT_EQ(menu.actions().size(), 1);  // the sub-item is not on the top level
  ASSERT_NE(top->menu<QMenu*>(), nullptr);
  EXPECT_EQ(top->menu<QMenu*>()->actions().front(), sub);
  top->trigger();
  EXPECT_EQ(clicked, 3);

  // Must return without touching the null menu.
  manager.ClearPopupMenuItems(nullptr, nullptr, true);  // no menu: nothing
  manager.ClearPopupMenuItems(nullptr, &menu, true);
  EXPECT_TRUE(menu.actions().isEmpty());
}

// The protocol view's context menu is made of the factory's items.
TEST(FMXMenuManager, TheProtocolViewsMenuHoldsOneDeleteItemForTheFocusedEntry) {
  TProtocolManager manager;
  TScriptedPrompt prompt;
  TViewProtokoll view(nullptr, manager);
  QMenu menu;
  menu.addAction("left over");
  view.OnPopUp(menu, view.Grid);
  EXPECT_TRUE(menu.actions().isEmpty()) << "no focused entry: emptied, nothing added";

  TProtocolItem item;
  {
    // The inner block releases the lock before the view is called.
    auto lock = manager.Lock();
    item = manager.ProtocolItems().AddItem(ptInfo, 46007.25, "Start Velmaris Mail-Server...");
  }
  view.AddItem(item);  // focuses its row
  // Opening twice must still give one item, so the menu is emptied each time.
  for (int opening = 0; opening < 2; ++opening) {
    view.OnPopUp(menu, view.Grid);
    ASSERT_EQ(menu.actions().size(), 1) << "opening " << opening;
  }
  auto* entry = qobject_cast<MenuManagerFMXUtils::TMenuItemEx*>(menu.actions().front());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "Eintrag löschen");
  EXPECT_TRUE(entry->isEnabled());
  // Queued before the trigger, which asks the question at once.
  prompt.Answer(mrYes);
  entry->trigger();
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "Eintrag wirklich löschen?");
  EXPECT_EQ(view.Model->rowCount(), 0);
}

}  // namespace
