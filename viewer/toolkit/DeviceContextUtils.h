#pragma once
// How a text is laid out in a rectangle, as a stored object that converts to and from the
// flag word of the Windows text-drawing call (the word is what the stored record ends with).

#include <cstdint>

#include "StreamClasses.h"

enum TDrawTextHAllign : uint8_t { dtLeft, dtHCenter, dtRight };
enum TDrawTextVAllign : uint8_t { dtTop, dtVCenter, dtBottom };
enum TDrawTextLineStyle : uint8_t { dtSingleLine, dtWordBreak };

// Bits of the flag word, as the text-drawing call defines them.
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_EXPANDTABS = 0x40;
constexpr uint32_t DT_TABSTOP = 0x80;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_WORD_ELLIPSIS = 0x40000;

class TDrawTextFormat : public TStreamableClass {
  STORED_CLASS(TDrawTextFormat)
 public:
  TDrawTextFormat();

  TDrawTextHAllign HAllign() const { return FHAllign; }
  void SetHAllign(TDrawTextHAllign v) { SetField(FHAllign, v); }
  TDrawTextVAllign VAllign() const { return FVAllign; }
  void SetVAllign(TDrawTextVAllign v) { SetField(FVAllign, v); }
  TDrawTextLineStyle LineStyle() const { return FLineStyle; }
  void SetLineStyle(TDrawTextLineStyle v) { SetField(FLineStyle, v); }
  bool WordEllipsis() const { return FWordEllipsis; }
  void SetWordEllipsis(bool v) { SetField(FWordEllipsis, v); }
  bool ExpandTabs() const { return FExpandTabs; }
  void SetExpandTabs(bool v) { SetField(FExpandTabs, v); }
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool v) { SetField(FTabStop, v); }
  bool NoClip() const { return FNoClip; }
  void SetNoClip(bool v) { SetField(FNoClip, v); }

  // Reading computes the word from the properties; writing decodes it into them without
  // a change notification (a later bit wins: right over centre, bottom over vertical
  // centre, word break over single line; neither line bit keeps the line style).
  uint32_t Format() const;
  void SetFormat(uint32_t value);
  void CalcFormat() { FFormat = Format(); }
  // Keeps the stored word in step with every property change.
  void Change() override;

 private:
  TDrawTextHAllign FHAllign = dtLeft;
  TDrawTextVAllign FVAllign = dtTop;
  TDrawTextLineStyle FLineStyle = dtSingleLine;
  bool FWordEllipsis = true;
  bool FExpandTabs = false;
  bool FTabStop = false;
  bool FNoClip = false;
  uint32_t FFormat = 0;
};
