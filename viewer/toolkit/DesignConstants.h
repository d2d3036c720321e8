#pragma once
// The one look of the viewer's views: accent, background, grey and main-bar colours, the
// main-bar and title fonts, and the fixed German captions the views show as they stand
// (not translated). Colours are ARGB. Qt-free.

#include <cstdint>
#include <string>

#include "ColorUtilsFMX.h"
#include "ToolkitTypes.h"

constexpr TAlphaColor ColorGridHeader = 0xFF1F497D;
constexpr TAlphaColor ColorGrey = 0xFF808080;
constexpr TAlphaColor ColorViewBackground = 0xFFF3F3F3;
constexpr TAlphaColor ColorListLine = 0xFFD4D4D4;
constexpr TAlphaColor ColorMainBar = 0xFF1E1E1E;
constexpr TAlphaColor ColorMainBarButton = 0xFF282828;
constexpr TAlphaColor ColorAccent = 0xFF1F497D;
// ColorAccent 30 % brighter (refusing out-of-range components): FF285FA2.
extern const TAlphaColor ColorAccentHover;
constexpr TAlphaColor ColorMainBarHover = 0xFF574C54;
constexpr TAlphaColor ColorMainBarLine = 0xFF5C5C5C;
constexpr char MainBarFontName[] = "Calibri";
constexpr int32_t MainBarFontSize = 16;
constexpr TAlphaColor MainBarFontColor = 0xFFFFFFFF;
constexpr TFontStyles MainBarFontStyle = 0;
constexpr char TitleFontName[] = "Calibri";
constexpr float TitleFontSize = 22;
constexpr TAlphaColor TitleFontColor = 0xFF000000;
constexpr TFontStyles TitleFontStyle = fsBold;
constexpr TAlphaColor ColorTitleLine = 0xFFC0C0C0;
constexpr TAlphaColor ColorSecondaryText = 0xFF808080;
constexpr TAlphaColor ColorToolBarStroke = 0xFFE1E1E1;
constexpr TAlphaColor ColorRowSeparator = 0xFFB4FFFF;
constexpr float SliderScale = 1.6f;

// The name of the view the main form shows; empty while none is shown.
extern std::string ActiveViewName;

// The views' fixed captions by index: "Öffnen" (0), "Löschen" (7), "Drucken" (9),
// "Bearbeiten" (13), "Neu" (14), "Einfärben" (19), "Schließen" (28), "Trennen" (34),
// "Blockieren" (35), "Visitenkarte senden" (36), and the rest of the 43.
constexpr int CaptionCount = 43;
extern const char* const CaptionTexts[CaptionCount];
// The caption at index, or empty text outside 0 to 42.
std::string CaptionText(int index);
