#pragma once
// Whether a key is held down at this moment. Shift, Ctrl and Alt come from the window
// system's modifier state; every other key from the key events seen while the program has
// the focus (KeyStateQt.h feeds them). Caps Lock counts as down while it is held, not
// while it is switched on. Qt-free.

#include <bitset>
#include <functional>

#include "VirtualKeys.h"

struct TModifierState {
  bool Shift = false;
  bool Control = false;
  bool Alt = false;
};

class TKeyState {
 public:
  // Asked for Shift, Ctrl and Alt (both sides answer alike); unset: none is down.
  std::function<TModifierState()> QueryModifiers;

  void KeyDown(int vk);
  void KeyUp(int vk);
  // Forgets every held key (the program lost the focus: their releases go elsewhere).
  void Clear() { down_.reset(); }
  bool IsDown(int vk) const;

 private:
  std::bitset<256> down_;
};

extern TKeyState* GlobalKeyState;

// True while the key is down; false for any key while there is no key state.
bool IsKeyDown(int vk);
