/*
 * Translates a text layout between three forms: separate properties, the Windows flag word, and Qt
 * text flags. SetFormat decodes a word into the properties and then has CalcFormat rebuild the
 * word from them, so the kept word holds just what the properties can express.
 */
#include "DeviceContextUtils.h"

#include <Qt>

namespace {
// The names in these three tables stand in the order of the enumerators, so a change to an enum
// needs the same change here.
const char* const HAllignNames[] = {"dtLeft", "dtHCenter", "dtRight"};
const char* const VAllignNames[] = {"dtTop", "dtVCenter", "dtBottom"};
const char* const LineStyleNames[] = {"dtSingleLine", "dtWordBreak"};
}  // namespace

// Format comes last: reading a record ends by decoding the word, which sets the seven
// properties again from it.
STORED_TABLE(TDrawTextFormat, TStreamableClass, STORED_ENUM_SET(Enumeration, HAllign, HAllignNames),
             STORED_ENUM_SET(Enumeration, VAllign, VAllignNames),
             STORED_ENUM_SET(Enumeration, LineStyle, LineStyleNames),
             STORED_SET(Boolean, WordEllipsis), STORED_SET(Boolean, ExpandTabs),
             STORED_SET(Boolean, TabStop), STORED_SET(Boolean, NoClip), STORED_SET(Integer, Format))

TDrawTextFormat::TDrawTextFormat() { CalcFormat(); }

// Left and top have no bit and show as the absence of the others, while one of the two line bits
// is set in each case. With the Windows bit values, the defaults give 0x20 + 0x40000 = 0x40020.
void TDrawTextFormat::CalcFormat() {
  namespace F = DrawTextFlags;
  uint32_t word = 0;
  if (FHAllign == dtHCenter) word |= F::Center;
  if (FHAllign == dtRight) word |= F::Right;
  if (FVAllign == dtVCenter) word |= F::VCenter;
  if (FVAllign == dtBottom) word |= F::Bottom;
  word |= FLineStyle == dtWordBreak ? F::WordBreak : F::SingleLine;
  if (FExpandTabs) word |= F::ExpandTabs;
  if (FTabStop) word |= F::TabStop;
  if (FNoClip) word |= F::NoClip;
  if (FWordEllipsis) word |= F::WordEllipsis;
  FFormat = word;
}

void TDrawTextFormat::SetFormat(uint32_t value) {
  namespace F = DrawTextFlags;
  // Later tests win, as the former decoder had it: a word with both bits reads right, and
  // one with both line bits reads word break.
  FHAllign = dtLeft;
  if (value & F::Center) FHAllign = dtHCenter;
  if (value & F::Right) FHAllign = dtRight;
  FVAllign = dtTop;
  if (value & F::VCenter) FVAllign = dtVCenter;
  if (value & F::Bottom) FVAllign = dtBottom;
  if (value & F::SingleLine) FLineStyle = dtSingleLine;
  if (value & F::WordBreak) FLineStyle = dtWordBreak;
  FWordEllipsis = (value & F::WordEllipsis) != 0;
  FExpandTabs = (value & F::ExpandTabs) != 0;
  FTabStop = (value & F::TabStop) != 0;
  FNoClip = (value & F::NoClip) != 0;
  // Normalises the word: 0x13 (centre, right, word break) is kept as 0x12, and unknown bits drop
  // out. A word of 0 on a single-line object becomes 0x20.
  CalcFormat();
}

// WordEllipsis and TabStop are not carried over, so a caller that wants an ellipsis must shorten
// the text itself.
int ToQtTextFlags(const TDrawTextFormat& format) {
  int flags = 0;
  switch (format.HAllign()) {
    case dtLeft:
      flags |= Qt::AlignLeft;
      break;
    case dtHCenter:
      flags |= Qt::AlignHCenter;
      break;
    case dtRight:
      flags |= Qt::AlignRight;
      break;
  }
  switch (format.VAllign()) {
    case dtTop:
      flags |= Qt::AlignTop;
      break;
    case dtVCenter:
      flags |= Qt::AlignVCenter;
      break;
    case dtBottom:
      flags |= Qt::AlignBottom;
      break;
  }
  flags |= format.LineStyle() == dtWordBreak ? Qt::TextWordWrap : Qt::TextSingleLine;
  if (format.ExpandTabs()) flags |= Qt::TextExpandTabs;
  if (format.NoClip()) flags |= Qt::TextDontClip;
  return flags;
}
