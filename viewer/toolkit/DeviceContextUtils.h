#pragma once
// How a text is laid out in a rectangle, as a stored object, and its conversion to and
// from the flag word of the former platform's text-drawing call. The flag values are kept
// because stored font records carry the word.

#include <cstdint>

#include "StreamClasses.h"

enum TDrawTextHAllign : int32_t { dtLeft = 0, dtHCenter = 1, dtRight = 2 };
enum TDrawTextVAllign : int32_t { dtTop = 0, dtVCenter = 1, dtBottom = 2 };
enum TDrawTextLineStyle : int32_t { dtSingleLine = 0, dtWordBreak = 1 };

// The flag bits of the text-drawing call.
namespace DrawTextFlags {
inline constexpr uint32_t Center = 0x1;
inline constexpr uint32_t Right = 0x2;
inline constexpr uint32_t VCenter = 0x4;
inline constexpr uint32_t Bottom = 0x8;
inline constexpr uint32_t WordBreak = 0x10;
inline constexpr uint32_t SingleLine = 0x20;
inline constexpr uint32_t ExpandTabs = 0x40;
inline constexpr uint32_t TabStop = 0x80;
inline constexpr uint32_t NoClip = 0x100;
inline constexpr uint32_t WordEllipsis = 0x40000;
}  // namespace DrawTextFlags

class TDrawTextFormat : public TStreamableClass {
  STORED_CLASS(TDrawTextFormat)
 public:
  TDrawTextFormat();

  TDrawTextHAllign HAllign() const { return FHAllign; }
  void SetHAllign(TDrawTextHAllign value) { SetFormatField(FHAllign, value); }
  TDrawTextVAllign VAllign() const { return FVAllign; }
  void SetVAllign(TDrawTextVAllign value) { SetFormatField(FVAllign, value); }
  TDrawTextLineStyle LineStyle() const { return FLineStyle; }
  void SetLineStyle(TDrawTextLineStyle value) { SetFormatField(FLineStyle, value); }
  bool WordEllipsis() const { return FWordEllipsis; }
  void SetWordEllipsis(bool value) { SetFormatField(FWordEllipsis, value); }
  bool ExpandTabs() const { return FExpandTabs; }
  void SetExpandTabs(bool value) { SetFormatField(FExpandTabs, value); }
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool value) { SetFormatField(FTabStop, value); }
  bool NoClip() const { return FNoClip; }
  void SetNoClip(bool value) { SetFormatField(FNoClip, value); }

  // The flag word, always that of the seven properties above.
  uint32_t Format() const { return FFormat; }
  // Decodes a flag word into the seven properties, without change notification.
  void SetFormat(uint32_t value);
  void CalcFormat();

 private:
  // The word is kept current with every change, so the record writer finds it ready.
  template <class V>
  void SetFormatField(V& field, V value) {
    if (field == value) return;
    field = value;
    CalcFormat();
    Change();
  }

  TDrawTextHAllign FHAllign = dtLeft;
  TDrawTextVAllign FVAllign = dtTop;
  TDrawTextLineStyle FLineStyle = dtSingleLine;
  bool FWordEllipsis = true;
  bool FExpandTabs = false;
  bool FTabStop = false;
  bool FNoClip = false;
  uint32_t FFormat = 0;
};

// The Qt text flags (Qt::AlignmentFlag | Qt::TextFlag) that draw text as the format asks;
// word ellipsis has no flag there and is left to the caller's eliding.
int ToQtTextFlags(const TDrawTextFormat& format);
