/*
 * Translates between the stored 00BBGGRR colour numbers and QColor by shifting bytes, and looks
 * system-colour codes up in a palette instead.
 */
#include "ColorConversion.h"

#include <QGuiApplication>

QColor VclColorToQColor(TColor color, const QPalette& palette) {
  if (!IsSystemColor(color)) {
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    const auto c = static_cast<uint32_t>(color);
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  }
  switch (SystemColorIndex(color)) {
    case COLOR_WINDOW:
      return palette.color(QPalette::Base);
    case COLOR_WINDOWTEXT:
      return palette.color(QPalette::Text);
    case COLOR_BTNFACE:
      return palette.color(QPalette::Button);
    case COLOR_BTNTEXT:
      return palette.color(QPalette::ButtonText);
    case COLOR_HIGHLIGHT:
      return palette.color(QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT:
      return palette.color(QPalette::HighlightedText);
    case COLOR_GRAYTEXT:
      // Grey text has no role of its own; it is the text role in the disabled group.
      return palette.color(QPalette::Disabled, QPalette::Text);
    default:
      return palette.color(QPalette::Window);
  }
}

QColor VclColorToQColor(TColor color) {
  return VclColorToQColor(color, QGuiApplication::palette());
}

// A system colour does not come back as its code, since the palette has already resolved it.
TColor QColorToVclColor(const QColor& color) {
  return static_cast<TColor>(static_cast<uint32_t>(color.blue()) << 16 |
                             static_cast<uint32_t>(color.green()) << 8 |
                             static_cast<uint32_t>(color.red()));
}
