/*
 * Translates Qt keys into virtual-key codes and keeps a TKeyState in step with the key events of
 * the application. The filter takes a press or release, has VirtualKeyOf turn it into a code and
 * sets or clears that code in the state it was given by reference, so the state has to outlive the
 * filter. Shift, Ctrl and Alt can be asked for separately through QueryQtModifiers, whose
 * signature fits TKeyState::QueryModifiers.
 */
#include "KeyStateQt.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <iterator>

#include "ToolkitGuard.h"

namespace {

struct TKeyCode {
  int Qt;
  int Vk;
};

// Keypad keys other than the digits (the keypad comma is the German decimal key).
constexpr TKeyCode KeypadCodes[] = {{Qt::Key_Asterisk, VK_MULTIPLY}, {Qt::Key_Plus, VK_ADD},
                                    {Qt::Key_Minus, VK_SUBTRACT},    {Qt::Key_Period, VK_DECIMAL},
                                    {Qt::Key_Comma, VK_DECIMAL},     {Qt::Key_Slash, VK_DIVIDE}};

// Keys whose code is not a run of letters, digits or function keys.
constexpr TKeyCode KeyCodes[] = {
    {Qt::Key_Backspace, VK_BACK},    {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Backtab, VK_TAB},       {Qt::Key_Clear, VK_CLEAR},
    {Qt::Key_Return, VK_RETURN},     {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Shift, VK_SHIFT},       {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_Alt, VK_MENU},          {Qt::Key_AltGr, VK_MENU},
    {Qt::Key_Pause, VK_PAUSE},       {Qt::Key_CapsLock, VK_CAPITAL},
    {Qt::Key_Escape, VK_ESCAPE},     {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},      {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},           {Qt::Key_Home, VK_HOME},
    {Qt::Key_Left, VK_LEFT},         {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},       {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Print, VK_SNAPSHOT},    {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},     {Qt::Key_Help, VK_HELP},
    {Qt::Key_Meta, VK_LWIN},         {Qt::Key_Menu, VK_APPS},
    {Qt::Key_NumLock, VK_NUMLOCK},   {Qt::Key_ScrollLock, VK_SCROLL},
    {Qt::Key_Asterisk, VK_MULTIPLY}, {Qt::Key_Semicolon, VK_OEM_1},
    {Qt::Key_Plus, VK_OEM_PLUS},     {Qt::Key_Equal, VK_OEM_PLUS},
    {Qt::Key_Comma, VK_OEM_COMMA},   {Qt::Key_Minus, VK_OEM_MINUS},
    {Qt::Key_Period, VK_OEM_PERIOD}, {Qt::Key_Slash, VK_OEM_2},
    {Qt::Key_QuoteLeft, VK_OEM_3},   {Qt::Key_BracketLeft, VK_OEM_4},
    {Qt::Key_Backslash, VK_OEM_5},   {Qt::Key_BracketRight, VK_OEM_6},
    {Qt::Key_Apostrophe, VK_OEM_7},  {Qt::Key_Less, VK_OEM_102},
    {Qt::Key_Greater, VK_OEM_102},
};

// Linear search; 0 means not in the table, which works because no entry maps to 0.
int Lookup(const TKeyCode* begin, const TKeyCode* end, int qtKey) {
  for (const TKeyCode* code = begin; code != end; ++code) {
    if (code->Qt == qtKey) return code->Vk;
  }
  return 0;
}

}  // namespace

int VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers) {
  // The keypad has to be tested first, since Qt gives both blocks the same key value: Key_5 with
  // KeypadModifier becomes VK_NUMPAD0 + 5, without it VK_0 + 5. A keypad key found in neither
  // keypad branch, such as an arrow or Enter, falls through to the general tests below.
  if (modifiers.testFlag(Qt::KeypadModifier)) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return VK_NUMPAD0 + (qtKey - Qt::Key_0);
    if (const int vk = Lookup(std::begin(KeypadCodes), std::end(KeypadCodes), qtKey)) return vk;
  }
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return VK_A + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return VK_0 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
  return Lookup(std::begin(KeyCodes), std::end(KeyCodes), qtKey);
}

int VirtualKeyOf(const QKeyEvent& event) { return VirtualKeyOf(event.key(), event.modifiers()); }

TModifierState QueryQtModifiers() {
  // Asks the window system at this moment instead of using the modifiers of the last event Qt
  // delivered.
  const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier),
          m.testFlag(Qt::AltModifier)};
}

bool TKeyStateFilter::eventFilter(QObject* watched, QEvent* event) {
  Guarded("TKeyStateFilter.eventFilter", [this, event] {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Repeats of a held key change nothing, and where a platform reports them as release and
        // press pairs they would make the key look released in between.
        if (key->isAutoRepeat()) break;
        if (const int vk = VirtualKeyOf(*key)) {
          if (event->type() == QEvent::KeyPress)
            state_.KeyDown(vk);
          else
            state_.KeyUp(vk);
        }
        break;
      }
      case QEvent::ApplicationDeactivate:
        state_.Clear();
        break;
      case QEvent::ApplicationStateChange:
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
            Qt::ApplicationActive)
          state_.Clear();
        break;
      default:
        break;
    }
  });
  // False lets the event travel on to its receiver; the filter just watches.
  return false;
}
