/*
 * Keeps one bit per virtual-key code from 1 to 255, set and cleared by key events, while the
 * modifier codes are answered from QueryModifiers at the moment of asking.
 */
#include "KeyStateUtils.h"

TKeyState* GlobalKeyState = nullptr;

namespace {
// Code 0 means no key, and std::bitset throws for positions beyond its size.
bool InRange(int vk) { return vk > 0 && vk < 256; }
}  // namespace

void TKeyState::KeyDown(int vk) {
  if (InRange(vk)) down_.set(static_cast<size_t>(vk));
}

void TKeyState::KeyUp(int vk) {
  if (InRange(vk)) down_.reset(static_cast<size_t>(vk));
}

bool TKeyState::IsDown(int vk) const {
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
      return QueryModifiers && QueryModifiers().Shift;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
      return QueryModifiers && QueryModifiers().Control;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
      return QueryModifiers && QueryModifiers().Alt;
    default:
      return InRange(vk) && down_.test(static_cast<size_t>(vk));
  }
}

bool IsKeyDown(int vk) { return GlobalKeyState != nullptr && GlobalKeyState->IsDown(vk); }
