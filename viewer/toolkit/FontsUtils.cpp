/*
 * Keeps a font description and turns it into a selection for a device context. Weight and the flag
 * bytes are range-checked before they reach SetField, and bad values are dropped. MakeFont fills a
 * TFontSelection from the fields, hands it to the context and remembers that context, which
 * DestroyFont later asks to restore, so each successful MakeFont needs a DestroyFont.
 */
#include "FontsUtils.h"

#include <cmath>

#include "FormatUtils.h"

STORED_TABLE(TFontItem, TStreamableClass, STORED(Integer, ForeColor), STORED(Integer, BackColor),
             STORED(Integer, Size), STORED_SET(Integer, Weight), STORED(Integer, Escapement),
             STORED_SET(Integer, Italic), STORED_SET(Integer, UnderLine),
             STORED_SET(Integer, StrikeOut), STORED(Ansi, FontName), STORED(Object, Format),
             STORED(Boolean, Transparent), STORED(Integer, TextCharacterExtra))

namespace {
bool IsFlag(uint8_t v) { return v == 0 || v == 1; }
// Halves go to the even neighbour, as the platform's rounding does.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }
}  // namespace

TFontItem::TFontItem(TPersistent* aParent)
    : FFormat(std::make_unique<TDrawTextFormat>()), FParent(aParent) {
  Watch(*FFormat);
}

void TFontItem::SetWeight(int32_t v) {
  if (v >= 50 && v <= 2000) SetField(FWeight, v);
}

void TFontItem::SetItalic(uint8_t v) {
  if (IsFlag(v)) SetField(FItalic, v);
}

void TFontItem::SetUnderLine(uint8_t v) {
  if (IsFlag(v)) SetField(FUnderLine, v);
}

void TFontItem::SetStrikeOut(uint8_t v) {
  if (IsFlag(v)) SetField(FStrikeOut, v);
}

void TFontItem::SetFormat(const TDrawTextFormat& v) {
  // Values are copied into the owned object, so a pointer obtained from Format() stays valid; the
  // item's own format is not assigned to itself.
  if (&v != FFormat.get()) FFormat->Assign(&v);
}

TFontStyles TFontItem::Style() const {
  TFontStyles styles = 0;
  if (FWeight > 50) styles |= fsBold;
  if (FItalic) styles |= fsItalic;
  if (FUnderLine) styles |= fsUnderline;
  return styles;
}

void TFontItem::SetStyle(TFontStyles styles) {
  FItalic = HasFontStyle(styles, fsItalic) ? 1 : 0;
  FUnderLine = HasFontStyle(styles, fsUnderline) ? 1 : 0;
  FWeight = HasFontStyle(styles, fsBold) ? 700 : 50;
}

std::string TFontItem::DisplayText() const {
  return FFontName + " (" + std::to_string(FSize) + ")";
}

void TFontItem::MakeFont(TFontDeviceContext& Dc, double XStretch, double YStretch, bool ToPrinter,
                         double PrintFac) {
  FDc = &Dc;
  if (FMadeFonts >= 2) {
    PlayMessageBeep();
    return;
  }
  ++FMadeFonts;
  // Printer size is rounded here and again after stretching: size 9 with PrintFac 1.5 gives 13.5,
  // so 14, and XStretch 1.5 makes that 21, where one rounding of 20.25 would give 20.
  const int32_t size = ToPrinter ? RoundEven(FSize * PrintFac) : FSize;
  TFontSelection font;
  font.FaceName = FFontName;
  font.Height = RoundEven(size * XStretch);
  font.Escapement = ToPrinter ? -FEscapement : FEscapement;
  font.Weight = FWeight;
  font.Italic = FItalic != 0;
  font.UnderLine = FUnderLine != 0;
  font.StrikeOut = FStrikeOut != 0;
  font.ForeColor = FForeColor;
  font.BackColor = FBackColor;
  font.Transparent = FTransparent;
  Dc.SelectFont(font);
}

void TFontItem::DestroyFont() {
  if (FMadeFonts > 0) --FMadeFonts;
  if (FMadeFonts <= 1 && FDc != nullptr) FDc->RestoreFont();
}
