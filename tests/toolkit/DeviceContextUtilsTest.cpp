#include <gtest/gtest.h>

#include <Qt>

#include "DeviceContextUtils.h"
#include "RecordBytes.h"

namespace {

std::string FormatRecord(int32_t h, int32_t v, int32_t line, bool ellipsis, bool tabs, bool tabStop,
                         bool noClip, uint32_t word) {
  RecordBytes r;
  const size_t at = r.Begin();
  r.Int(0);  // Integer1
  for (int32_t value : {h, v, line, int32_t(ellipsis), int32_t(tabs), int32_t(tabStop),
                        int32_t(noClip), int32_t(word)})
    r.Int(value);
  r.End(at);
  return r.bytes;
}

TEST(DeviceContextUtilsTest, NewFormatIsSingleLineWithEllipsis) {
  TDrawTextFormat format;
  EXPECT_EQ(format.Format(), 0x40020u);
  EXPECT_EQ(format.SaveToString(), FormatRecord(0, 0, 0, true, false, false, false, 0x40020));
}

TEST(DeviceContextUtilsTest, RecordRoundTripKeepsEveryProperty) {
  TDrawTextFormat format;
  format.SetHAllign(dtRight);
  format.SetVAllign(dtVCenter);
  format.SetLineStyle(dtWordBreak);
  format.SetWordEllipsis(false);
  format.SetExpandTabs(true);
  format.SetTabStop(true);
  format.SetNoClip(true);
  EXPECT_EQ(format.Format(), 0x2u | 0x4 | 0x10 | 0x40 | 0x80 | 0x100);
  const std::string bytes = format.SaveToString();
  EXPECT_EQ(bytes, FormatRecord(2, 1, 1, false, true, true, true, 0x1D6));

  TDrawTextFormat copy;
  ASSERT_TRUE(copy.LoadFromString(bytes));
  EXPECT_EQ(copy.SaveToString(), bytes);
  EXPECT_EQ(copy.HAllign(), dtRight);
  EXPECT_EQ(copy.LineStyle(), dtWordBreak);
}

// The word comes last in the record and decides: properties that disagree with it are
// overwritten by its decoding.
TEST(DeviceContextUtilsTest, LoadedWordWinsOverTheProperties) {
  TDrawTextFormat format;
  ASSERT_TRUE(format.LoadFromString(FormatRecord(2, 2, 1, false, true, true, true, 0x1 | 0x20)));
  EXPECT_EQ(format.HAllign(), dtHCenter);
  EXPECT_EQ(format.VAllign(), dtTop);
  EXPECT_EQ(format.LineStyle(), dtSingleLine);
  EXPECT_FALSE(format.WordEllipsis());
  EXPECT_FALSE(format.ExpandTabs());
  EXPECT_FALSE(format.NoClip());
  EXPECT_EQ(format.Format(), 0x21u);
}

TEST(DeviceContextUtilsTest, DecodingAWord) {
  struct Case {
    uint32_t word;
    TDrawTextHAllign h;
    TDrawTextVAllign v;
    TDrawTextLineStyle line;
  };
  // The format starts as word break each time: a word without line bits keeps it.
  const Case cases[] = {
      {0x3, dtRight, dtTop, dtWordBreak},    // both horizontal bits: the later wins
      {0xC, dtLeft, dtBottom, dtWordBreak},  // both vertical bits
      {0x30, dtLeft, dtTop, dtWordBreak},    // both line bits: word break
      {0x20, dtLeft, dtTop, dtSingleLine},
      {0x0, dtLeft, dtTop, dtWordBreak},  // no line bit: unchanged
      {0x5, dtHCenter, dtVCenter, dtWordBreak},
  };
  for (const Case& c : cases) {
    TDrawTextFormat format;
    format.SetLineStyle(dtWordBreak);
    format.SetFormat(c.word);
    EXPECT_EQ(format.HAllign(), c.h) << std::hex << c.word;
    EXPECT_EQ(format.VAllign(), c.v) << std::hex << c.word;
    EXPECT_EQ(format.LineStyle(), c.line) << std::hex << c.word;
  }
}

TEST(DeviceContextUtilsTest, SettersNotifyOnlyOnChangeAndDecodingNever) {
  TDrawTextFormat format;
  int changes = 0;
  uint32_t seen = 0;
  format.OnChange = [&](TPersistent*) {
    ++changes;
    seen = format.Format();
  };
  format.SetHAllign(dtHCenter);
  EXPECT_EQ(seen, 0x40021u);  // the word is current when listeners hear of the change
  format.SetHAllign(dtHCenter);
  format.SetFormat(0x8);
  EXPECT_EQ(changes, 1);
}

// An owner that takes a format copies its values (the owner keeps its own object).
TEST(DeviceContextUtilsTest, AssignCopiesTheValues) {
  TDrawTextFormat source;
  source.SetFormat(0x2 | 0x8 | 0x10 | 0x100);
  TDrawTextFormat owned;
  int changes = 0;
  owned.OnChange = [&](TPersistent*) { ++changes; };
  owned.Assign(&source);
  EXPECT_EQ(owned.SaveToString(), source.SaveToString());
  EXPECT_GT(changes, 0);
  source.SetHAllign(dtLeft);
  EXPECT_EQ(owned.HAllign(), dtRight);
}

TEST(DeviceContextUtilsTest, QtFlags) {
  TDrawTextFormat format;
  EXPECT_EQ(ToQtTextFlags(format), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine);
  format.SetFormat(0x1 | 0x4 | 0x10 | 0x40 | 0x100);
  EXPECT_EQ(ToQtTextFlags(format), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap |
                                       Qt::TextExpandTabs | Qt::TextDontClip);
}

}  // namespace
