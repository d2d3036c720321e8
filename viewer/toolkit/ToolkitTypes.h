#pragma once
// Plain value types the toolkit's windows and stored records share: text alignment, font
// styles and the old colour form with its system-colour codes. No Qt here, so stored
// records that use them stay testable without a QApplication.

#include <cstdint>

// Alignment of a text in its box, horizontally or vertically.
enum class TTextAlign : uint8_t { Center, Leading, Trailing };

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
// A set of TFontStyle bits.
using TFontStyles = uint8_t;
constexpr bool HasFontStyle(TFontStyles styles, TFontStyle style) { return (styles & style) != 0; }

// The old colour form: 00BBGGRR, or a system colour as 0xFF000000 plus the colour's index.
using TColor = int32_t;
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u | index); }
constexpr bool IsSystemColor(TColor color) { return (static_cast<uint32_t>(color) >> 24) == 0xFF; }
constexpr int SystemColorIndex(TColor color) { return static_cast<int>(color & 0xFF); }

constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWindow = SystemColor(COLOR_WINDOW);
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
