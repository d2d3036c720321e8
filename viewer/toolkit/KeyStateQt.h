#pragma once
// Key events at the Qt boundary: their virtual-key codes, and the application filter that
// keeps the key state of KeyStateUtils.h while the program has the focus.

#include <QObject>
#include <Qt>

#include "KeyStateUtils.h"

class QKeyEvent;

// The virtual-key code of a Qt key; keypad keys (KeypadModifier) get their keypad codes,
// Shift+Tab (Key_Backtab) is Tab, keypad Enter is Return. 0 for a key without a code.
int VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);
int VirtualKeyOf(const QKeyEvent& event);

// Shift, Ctrl and Alt as the window system reports them now.
TModifierState QueryQtModifiers();

// Installed on the application: records key presses and releases, and forgets them when
// the application loses the focus.
class TKeyStateFilter : public QObject {
 public:
  explicit TKeyStateFilter(TKeyState& state, QObject* parent = nullptr)
      : QObject(parent), state_(state) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TKeyState& state_;
};
