#pragma once
// The German shortcut texts of the standard actions and the conversion between such texts
// and shortcut codes, both ways ("Umsch+Strg+S" is Shift, Ctrl and the key S). Qt-free: the
// menus draw these texts themselves instead of Qt's own key names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A virtual-key code (VirtualKeys.h) in the low byte and the modifier bits above it.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr TShortCut scNone = 0;

constexpr int ShortCutTextCount = 31;
// The texts by number, as the standard actions use them.
extern const std::array<std::string_view, ShortCutTextCount> ShortCutTexts;

// The shortcut a text names: modifiers "Umsch" (or "Umschalt"), "Strg" and "Alt" joined by
// "+" in any order and letter case, then one key name. scNone for a text it does not read.
TShortCut TextToShortCut(std::string_view text);
// The text of a shortcut: "Umsch+", "Strg+", "Alt+" in this order, then the key's name;
// empty for scNone or a key without a name.
std::string ShortCutToText(TShortCut shortCut);
