#include "DeviceContextUtils.h"

#include <gtest/gtest.h>

#include "RecordBytes.h"

namespace {

TEST(DeviceContextUtils, ANewFormatIsSingleLineWithWordEllipsis) {
  TDrawTextFormat format;
  EXPECT_EQ(format.Format(), 0x40020u);
}

struct DecodeCase {
  uint32_t word;
  TDrawTextHAllign h;
  TDrawTextVAllign v;
  TDrawTextLineStyle line;  // from a word-break start
  bool ellipsis, tabs, tabStop, noClip;
};

TEST(DeviceContextUtils, WritingTheWordDecodesItAndTheLaterBitWins) {
  const DecodeCase cases[] = {
      {0x3, dtRight, dtTop, dtWordBreak, false, false, false, false},
      {0x1, dtHCenter, dtTop, dtWordBreak, false, false, false, false},
      {0xC, dtLeft, dtBottom, dtWordBreak, false, false, false, false},
      {0x4, dtLeft, dtVCenter, dtWordBreak, false, false, false, false},
      {0x30, dtLeft, dtTop, dtWordBreak, false, false, false, false},
      {0x20, dtLeft, dtTop, dtSingleLine, false, false, false, false},
      {0x0, dtLeft, dtTop, dtWordBreak, false, false, false, false},  // line style kept
      {0x401C0, dtLeft, dtTop, dtWordBreak, true, true, true, true},
  };
  for (const DecodeCase& c : cases) {
    TDrawTextFormat format;
    format.SetLineStyle(dtWordBreak);
    format.SetChanged(false);
    format.SetFormat(c.word);
    EXPECT_EQ(format.HAllign(), c.h) << std::hex << c.word;
    EXPECT_EQ(format.VAllign(), c.v) << std::hex << c.word;
    EXPECT_EQ(format.LineStyle(), c.line) << std::hex << c.word;
    EXPECT_EQ(format.WordEllipsis(), c.ellipsis) << std::hex << c.word;
    EXPECT_EQ(format.ExpandTabs(), c.tabs) << std::hex << c.word;
    EXPECT_EQ(format.TabStop(), c.tabStop) << std::hex << c.word;
    EXPECT_EQ(format.NoClip(), c.noClip) << std::hex << c.word;
    EXPECT_FALSE(format.Changed()) << "decoding notifies nobody";
  }
}

// End, Integer1, the seven properties as 32-bit ordinals, the word; the word is read last,
// so it decides the properties.
TEST(DeviceContextUtils, RecordEndsWithTheWordWhichDecidesOnLoading) {
  TDrawTextFormat format;
  format.SetHAllign(dtHCenter);
  format.SetNoClip(true);
  RecordBytes r;
  const size_t end = r.Begin();
  for (int32_t v : {0, 1, 0, 0, 1, 0, 0, 1, 0x40121}) r.Int(v);
  r.End(end);
  EXPECT_EQ(format.SaveToString(), r.bytes);

  RecordBytes hostile;  // properties say left, the word says right
  const size_t at = hostile.Begin();
  for (int32_t v : {0, 0, 0, 0, 1, 0, 0, 0, 0x40022}) hostile.Int(v);
  hostile.End(at);
  TDrawTextFormat loaded;
  ASSERT_TRUE(loaded.LoadFromString(hostile.bytes));
  EXPECT_EQ(loaded.HAllign(), dtRight);
  EXPECT_EQ(loaded.Format(), 0x40022u);
}

}  // namespace
