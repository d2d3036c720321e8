#pragma once
// Small HTML texts: page frames, a simple message page, table cells with inline styles, and
// the conversions they need (character references, tags to plain text, colours, and
// quoted-printable coding). Texts are UTF-8 in memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "StreamClasses.h"

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

struct THTMLBorderItem {
  bool Show = false;
  int32_t Width = 0;     // pixels
  int32_t Color = 0;     // a Windows colour: red in the low byte, blue in the third
  std::string PenStyle;  // a CSS border style such as solid
};

struct THTMLBorder {
  THTMLBorderItem BorderLeft;
  THTMLBorderItem BorderTop;
  THTMLBorderItem BorderRight;
  THTMLBorderItem BorderBottom;
};

class THTMLManager {
 public:
  explicit THTMLManager(TPersistent* AOwner = nullptr) {}

  std::string CreateEmptyBody(int32_t FontSize, std::string_view FontFamily) const;
  std::string StripHTMLTags(std::string_view strHTML) const;
  std::string CrToBR(std::string_view S) const;
  // Every character outside printable ASCII letters and digits (and a few signs) as a numeric
  // character reference of its code point; the tags <B>, </B> and <BR> pass unchanged.
  std::string UmlauteOrTagToHTML(std::string_view S) const;
  // "RRGGBB", no "#".
  std::string ColorToWeb(int32_t Color) const;
  std::string ConvertQuotedPrintable(std::string_view AText) const;
  std::string EncoderQuotedPrintable(std::string_view AHTML) const;
  std::string GetTextAlign(TAlignment Alignment) const;
  std::string CreateSimpleDialogText(std::string_view Text, int32_t Color) const;
  std::string CreateMinimalHTMLSource() const;
  std::string CreateMinimalHTMLHeader() const;
  std::string CreateMinimalHTMLFooter() const;
  std::string DoBorder(const THTMLBorderItem& HTMLBorderItem, std::string_view Direction,
                       bool SpecialBool) const;
  std::string BuildTableCell(double Height, double Width, std::string_view FontName,
                             int32_t FontSize, int32_t FontColor, int32_t Background, bool Bold,
                             TAlignment Alignment, std::string_view Text,
                             const THTMLBorder& HTMLBorder, bool Rahmen, bool RL, bool RT, bool RR,
                             bool RB) const;
  std::string BuildTableCellPicture(double Height, double Width, double ImageHeight,
                                    int32_t Background, TAlignment Alignment,
                                    const std::string& FileName,
                                    const THTMLBorder& HTMLBorder) const;
};

extern THTMLManager* GlobalHTMLManager;
