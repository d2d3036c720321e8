#include "DeviceContextUtils.h"

namespace {
const char* const HAllignNames[] = {"dtLeft", "dtHCenter", "dtRight"};
const char* const VAllignNames[] = {"dtTop", "dtVCenter", "dtBottom"};
const char* const LineStyleNames[] = {"dtSingleLine", "dtWordBreak"};
}  // namespace

STORED_TABLE(TDrawTextFormat, TStreamableClass, STORED_ENUM(Enumeration, HAllign, HAllignNames),
             STORED_ENUM(Enumeration, VAllign, VAllignNames),
             STORED_ENUM(Enumeration, LineStyle, LineStyleNames), STORED(Boolean, WordEllipsis),
             STORED(Boolean, ExpandTabs), STORED(Boolean, TabStop), STORED(Boolean, NoClip),
             STORED_SET(Integer, Format))

TDrawTextFormat::TDrawTextFormat() { CalcFormat(); }

void TDrawTextFormat::Change() {
  CalcFormat();
  TStreamableClass::Change();
}

uint32_t TDrawTextFormat::Format() const {
  uint32_t word = 0;
  if (FHAllign == dtHCenter) word |= DT_CENTER;
  if (FHAllign == dtRight) word |= DT_RIGHT;
  if (FVAllign == dtVCenter) word |= DT_VCENTER;
  if (FVAllign == dtBottom) word |= DT_BOTTOM;
  word |= FLineStyle == dtWordBreak ? DT_WORDBREAK : DT_SINGLELINE;
  if (FExpandTabs) word |= DT_EXPANDTABS;
  if (FTabStop) word |= DT_TABSTOP;
  if (FNoClip) word |= DT_NOCLIP;
  if (FWordEllipsis) word |= DT_WORD_ELLIPSIS;
  return word;
}

void TDrawTextFormat::SetFormat(uint32_t value) {
  FHAllign = dtLeft;
  if (value & DT_CENTER) FHAllign = dtHCenter;
  if (value & DT_RIGHT) FHAllign = dtRight;
  FVAllign = dtTop;
  if (value & DT_VCENTER) FVAllign = dtVCenter;
  if (value & DT_BOTTOM) FVAllign = dtBottom;
  if (value & DT_SINGLELINE) FLineStyle = dtSingleLine;
  if (value & DT_WORDBREAK) FLineStyle = dtWordBreak;
  FWordEllipsis = (value & DT_WORD_ELLIPSIS) != 0;
  FExpandTabs = (value & DT_EXPANDTABS) != 0;
  FTabStop = (value & DT_TABSTOP) != 0;
  FNoClip = (value & DT_NOCLIP) != 0;
  FFormat = value;
}
