#pragma once
// The one place where the toolkit's two stored colour forms become QColor: ARGB values
// (TAlphaColor, alpha in the top byte) and the old 00BBGGRR form with its system-colour
// codes (TColor), which answer from the application's palette.

#include <QColor>
#include <QPalette>

#include "ColorUtilsFMX.h"
#include "ToolkitTypes.h"

inline QColor ToQColor(TAlphaColor argb) { return QColor::fromRgba(argb); }
inline TAlphaColor ToAlphaColor(const QColor& color) { return color.rgba(); }

// A system colour takes its palette role (window, text, button face, highlight ...); an
// unknown system index answers the window background.
QColor VclColorToQColor(TColor color, const QPalette& palette);
QColor VclColorToQColor(TColor color);  // with the application's palette
// 00BBGGRR of the colour (alpha dropped).
TColor QColorToVclColor(const QColor& color);
