#pragma once
// A stored font description (name, size, weight, flags, colours, background mode, text
// layout) that the toolkit's windows take their fonts from. Qt-free: the Qt side
// (FontsQt.h) turns it into a QFont and selects it into a painter.

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceContextUtils.h"
#include "StreamClasses.h"
#include "ToolkitTypes.h"

// What MakeFont selects into a device context.
struct TFontSelection {
  std::string FaceName;
  int32_t Height = 0;      // the point size after stretching
  int32_t Escapement = 0;  // tenths of a degree
  int32_t Weight = 0;
  bool Italic = false;
  bool UnderLine = false;
  bool StrikeOut = false;
  TColor ForeColor = clBlack;
  TColor BackColor = clWhite;
  bool Transparent = true;
};

// A surface a font can be selected into; it keeps the font it replaced for RestoreFont.
class TFontDeviceContext {
 public:
  virtual ~TFontDeviceContext() = default;
  virtual void SelectFont(const TFontSelection& font) = 0;
  virtual void RestoreFont() = 0;
};

class TFontItem : public TStreamableClass {
  STORED_CLASS(TFontItem)
 public:
  explicit TFontItem(TPersistent* aParent = nullptr);

  TColor ForeColor() const { return FForeColor; }
  void SetForeColor(TColor v) { SetField(FForeColor, v); }
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor v) { SetField(FBackColor, v); }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t v) { SetField(FSize, v); }
  int32_t Weight() const { return FWeight; }
  void SetWeight(int32_t v);  // 50 to 2000; other values are ignored
  int32_t Escapement() const { return FEscapement; }
  void SetEscapement(int32_t v) { SetField(FEscapement, v); }
  uint8_t Italic() const { return FItalic; }
  void SetItalic(uint8_t v);  // 0 or 1; other values are ignored
  uint8_t UnderLine() const { return FUnderLine; }
  void SetUnderLine(uint8_t v);
  uint8_t StrikeOut() const { return FStrikeOut; }
  void SetStrikeOut(uint8_t v);
  const std::string& FontName() const { return FFontName; }
  void SetFontName(const std::string& v) { SetField(FFontName, v); }
  // The item owns its format; setting copies the given one's values into it.
  TDrawTextFormat* Format() const { return FFormat.get(); }
  void SetFormat(const TDrawTextFormat& v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) { SetField(FTransparent, v); }
  int32_t TextCharacterExtra() const { return FTextCharacterExtra; }
  void SetTextCharacterExtra(int32_t v) { SetField(FTextCharacterExtra, v); }

  // Bold above weight 50, italic, underline (strike-out is not reported). Writing sets the
  // italic and underline flags and the weight (700 bold, else 50), leaves strike-out, and
  // notifies nobody.
  TFontStyles Style() const;
  void SetStyle(TFontStyles styles);

  // The font name, " (", the size, ")".
  std::string DisplayText() const;

  // Selects the font into Dc (which must outlive the made font). A third font before any
  // DestroyFont only beeps. For a printer the size is scaled by PrintFac and the
  // escapement mirrored; the height is the size times XStretch (halves to even); YStretch
  // is not used.
  void MakeFont(TFontDeviceContext& Dc, double XStretch, double YStretch, bool ToPrinter,
                double PrintFac);
  // Counts one made font off; at one or none left, puts the replaced font back.
  void DestroyFont();
  int32_t MadeFonts() const { return FMadeFonts; }

  TPersistent* Parent() const { return FParent; }

 private:
  TColor FForeColor = clBlack;
  TColor FBackColor = clWhite;
  int32_t FSize = 8;
  int32_t FWeight = 50;
  int32_t FEscapement = 0;
  uint8_t FItalic = 0;
  uint8_t FUnderLine = 0;
  uint8_t FStrikeOut = 0;
  std::string FFontName = "Times New Roman";
  std::unique_ptr<TDrawTextFormat> FFormat;
  bool FTransparent = true;
  int32_t FTextCharacterExtra = 0;

  TFontDeviceContext* FDc = nullptr;
  int32_t FMadeFonts = 0;
  TPersistent* FParent = nullptr;
};
