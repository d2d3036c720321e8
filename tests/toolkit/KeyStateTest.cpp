/*
 * Checks how Qt key codes become Windows virtual-key codes and how held keys are remembered. A
 * table drives the pure mapping first, then a local TKeyState is fed by hand, with its modifiers
 * supplied through a callback. The last test sends synthetic Qt events to a widget and reads the
 * result through the global IsKeyDown, which needs a living TToolkitStartUp.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "KeyStateQt.h"
#include "KeyStateUtils.h"
#include "ToolkitGlobals.h"

namespace {

TEST(KeyState, QtKeysBecomeTheVirtualKeyCodesThePartsCompare) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int vk;
  };
  const Case cases[] = {
      {Qt::Key_Backtab, Qt::ShiftModifier, VK_TAB},  // Shift+Tab
      {Qt::Key_Tab, Qt::NoModifier, VK_TAB},
      {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN},  // keypad Enter
      {Qt::Key_Return, Qt::NoModifier, VK_RETURN},
      {Qt::Key_A, Qt::ControlModifier, 0x41},
      {Qt::Key_Z, Qt::NoModifier, 0x5A},
      {Qt::Key_7, Qt::NoModifier, 0x37},
      {Qt::Key_7, Qt::KeypadModifier, VK_NUMPAD0 + 7},
      {Qt::Key_Comma, Qt::KeypadModifier, VK_DECIMAL},
      {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD},
      {Qt::Key_Plus, Qt::NoModifier, VK_OEM_PLUS},
      {Qt::Key_F1, Qt::NoModifier, VK_F1},
      {Qt::Key_F12, Qt::NoModifier, VK_F1 + 11},
      {Qt::Key_Delete, Qt::NoModifier, VK_DELETE},
      {Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR},
      {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT},
      {Qt::Key_Up, Qt::KeypadModifier, VK_UP},
      {Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE},
      {Qt::Key_Shift, Qt::ShiftModifier, VK_SHIFT},
      {Qt::Key_Control, Qt::ControlModifier, VK_CONTROL},
      {Qt::Key_Alt, Qt::AltModifier, VK_MENU},
      {Qt::Key_CapsLock, Qt::NoModifier, VK_CAPITAL},
      {Qt::Key_Less, Qt::NoModifier, VK_OEM_102},
      {Qt::Key_Adiaeresis, Qt::NoModifier, 0},
  };
  // The modifiers take part in the mapping: Key_7 gives 0x37 alone but VK_NUMPAD0 + 7 with
  // KeypadModifier. A key without a mapping, such as Key_Adiaeresis, gives 0.
  for (const Case& c : cases)
    EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers), c.vk) << std::hex << c.key;
}

TEST(KeyState, ModifiersComeFromTheWindowSystemOtherKeysFromTheEvents) {
  TModifierState modifiers;
  TKeyState state;
  // The callback captures by reference, so each later change to modifiers is seen by the next
  // IsDown without any key event.
  state.QueryModifiers = [&modifiers] { return modifiers; };
  modifiers.Shift = true;
  EXPECT_TRUE(state.IsDown(VK_SHIFT));
  EXPECT_TRUE(state.IsDown(VK_LSHIFT));
  EXPECT_FALSE(state.IsDown(VK_CONTROL));
  modifiers.Shift = false;
  EXPECT_FALSE(state.IsDown(VK_SHIFT));

  state.KeyDown(VK_CAPITAL);
  EXPECT_TRUE(state.IsDown(VK_CAPITAL));
  state.KeyUp(VK_CAPITAL);
  EXPECT_FALSE(state.IsDown(VK_CAPITAL));
  // Codes without a place in the state must be ignored: 0 is what VirtualKeyOf returns for an
  // unmapped key, and 300 lies above the one-byte range of virtual-key codes.
  state.KeyDown(0);
  state.KeyDown(300);
  EXPECT_FALSE(state.IsDown(300));
  EXPECT_FALSE(IsKeyDown(VK_TAB));  // no global state outside the toolkit's start-up
}

TEST(KeyState, TheApplicationFilterTracksHeldKeysUntilReleaseOrDeactivation) {
  // Must outlive the checks below, since IsKeyDown answers false when no start-up object exists.
  TToolkitStartUp startUp;
  QWidget widget;
  QTest::keyPress(&widget, Qt::Key_CapsLock);
  EXPECT_TRUE(IsKeyDown(VK_CAPITAL));  // held, whatever Caps Lock's own state
  QTest::keyRelease(&widget, Qt::Key_CapsLock);
  EXPECT_FALSE(IsKeyDown(VK_CAPITAL));

  QTest::keyPress(&widget, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_TRUE(IsKeyDown(VK_SHIFT));
  QTest::keyRelease(&widget, Qt::Key_Shift);
  EXPECT_FALSE(IsKeyDown(VK_SHIFT));

  QTest::keyPress(&widget, Qt::Key_Tab);
  EXPECT_TRUE(IsKeyDown(VK_TAB));
  // A key released while another application is active sends no release event here, so
  // deactivation has to clear the held keys. Both event forms are tried, and Tab is pressed again
  // between them because the first one already cleared it.
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QApplication::sendEvent(qApp, &deactivate);
  EXPECT_FALSE(IsKeyDown(VK_TAB));
  QTest::keyPress(&widget, Qt::Key_Tab);
  QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
  QApplication::sendEvent(qApp, &inactive);
  EXPECT_FALSE(IsKeyDown(VK_TAB));
}

}  // namespace
