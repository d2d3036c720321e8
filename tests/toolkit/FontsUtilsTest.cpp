/*
 * Checks the font items, the set of eight application fonts and their binary records. Expected
 * records are assembled field by field with RecordBytes and compared with SaveToString, then
 * loaded into a second object and saved again. Other tests follow a change from a font's format up
 * to the application fonts, and the pairing of MakeFont with DestroyFont on a device context that
 * only records the calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ApplicationFontsUtils.h"
#include "FontsUtils.h"
#include "FormatUtils.h"
#include "RecordBytes.h"

namespace {

// The defaults are those of a new TFontItem, so an empty initialiser describes an untouched font.
// Tests also fill the fields by position, so their order must not change without changing those
// lists.
struct FontFields {
  int32_t fore = 0, back = 0xFFFFFF, size = 8, weight = 50, escapement = 0;
  int32_t italic = 0, underline = 0, strikeOut = 0;
  const char* name = "Times New Roman";
  int32_t format = 0x40020;  // single line, word ellipsis
  int32_t transparent = 1, extra = 0;
};

// Writes the fields in the order in which a font is saved. The format is a record nested in the
// font's record, so the inner End must come before the outer one.
void WriteFont(RecordBytes& r, const FontFields& f) {
  const size_t end = r.Begin();
  r.Int(0);  // Integer1
  for (int32_t v :
       {f.fore, f.back, f.size, f.weight, f.escapement, f.italic, f.underline, f.strikeOut})
    r.Int(v);
  r.Ansi(f.name);
  const size_t formatEnd = r.Begin();
  const bool wordBreak = (f.format & 0x10) != 0;
  // Two bits of the format word are also stored as fields of their own, the fourth and the fifth.
  // 0x40020 gives 0 and 1 there, 0x40010 gives 1 and 1, and the whole word follows as the tenth.
  for (int32_t v : {0, 0, 0, wordBreak ? 1 : 0, (f.format & 0x40000) ? 1 : 0, 0, 0, 0, f.format})
    r.Int(v);
  r.End(formatEnd);
  r.Int(f.transparent);
  r.Int(f.extra);
  r.End(end);
}

TEST(FontsUtils, FontItemRecordLayoutAndRoundTrip) {
  TFontItem font;
  RecordBytes defaults;
  WriteFont(defaults, {});
  EXPECT_EQ(font.SaveToString(), defaults.bytes);

  font.SetForeColor(0x0000FF);
  font.SetBackColor(0x00FF00);
  font.SetSize(13);
  font.SetWeight(700);
  font.SetEscapement(900);
  font.SetItalic(1);
  font.SetStrikeOut(1);
  font.SetFontName("Grüne Schrift");
  // Only the line style is replaced and the ellipsis bit stays, which turns 0x40020 into 0x40010.
  font.Format()->SetLineStyle(dtWordBreak);
  font.SetTransparent(false);
  font.SetTextCharacterExtra(2);
  RecordBytes changed;
  WriteFont(changed, {0x0000FF, 0x00FF00, 13, 700, 900, 1, 0, 1, "Grüne Schrift", 0x40010, 0, 2});
  EXPECT_EQ(font.SaveToString(), changed.bytes);

  TFontItem loaded;
  ASSERT_TRUE(loaded.LoadFromString(changed.bytes));
  EXPECT_EQ(loaded.SaveToString(), changed.bytes);
  EXPECT_EQ(loaded.FontName(), "Grüne Schrift");
  EXPECT_EQ(loaded.Format()->LineStyle(), dtWordBreak);
}

TEST(FontsUtils, OutOfRangeWeightsAndFlagsAreIgnoredAlsoWhenLoaded) {
  struct Case {
    int32_t weight;
    uint8_t italic;
    int32_t expectedWeight;
    uint8_t expectedItalic;
  };
  // A refused value leaves the default standing: weights 40 and 2500 stay at 50, italic 2 stays at
  // 0. 2000 is still accepted.
  const Case cases[] = {{40, 2, 50, 0}, {2500, 1, 50, 1}, {2000, 0, 2000, 0}, {50, 1, 50, 1}};
  for (const Case& c : cases) {
    TFontItem font;
    font.SetWeight(c.weight);
    font.SetItalic(c.italic);
    EXPECT_EQ(font.Weight(), c.expectedWeight) << c.weight;
    EXPECT_EQ(font.Italic(), c.expectedItalic) << c.weight;
  }
  RecordBytes hostile;
  FontFields f;
  f.weight = 5000;
  f.underline = 7;
  WriteFont(hostile, f);
  TFontItem loaded;
  // Loading succeeds in spite of the two bad values. They are dropped one by one and the record is
  // not rejected as a whole.
  ASSERT_TRUE(loaded.LoadFromString(hostile.bytes));
  EXPECT_EQ(loaded.Weight(), 50);
  EXPECT_EQ(loaded.UnderLine(), 0);
}

TEST(FontsUtils, StyleAndDisplayText) {
  TFontItem font;
  EXPECT_EQ(font.DisplayText(), "Times New Roman (8)");
  EXPECT_EQ(font.Style(), 0);
  font.SetWeight(600);
  font.SetStrikeOut(1);
  EXPECT_EQ(font.Style(), fsBold);  // strike-out is not reported

  int changes = 0;
  font.OnChange = [&changes](TPersistent*) { ++changes; };
  // Sets weight, italic and underline without firing OnChange. Without fsBold the weight goes from
  // 600 back to 50, and strike-out is left alone because a style does not carry it.
  font.SetStyle(fsItalic | fsUnderline);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(font.Weight(), 50);
  EXPECT_EQ(font.Italic(), 1);
  EXPECT_EQ(font.UnderLine(), 1);
  EXPECT_EQ(font.StrikeOut(), 1);
  font.SetStyle(fsBold);
  EXPECT_EQ(font.Weight(), 700);
  EXPECT_EQ(font.Italic(), 0);
}

TEST(FontsUtils, SetFormatCopiesAndFormatChangesReachTheFontsOwner) {
  TApplicationFonts fonts;
  TDrawTextFormat format;
  format.SetVAllign(dtBottom);
  fonts.TvRowFont()->SetFormat(format);
  EXPECT_NE(fonts.TvRowFont()->Format(), &format);
  EXPECT_EQ(fonts.TvRowFont()->Format()->VAllign(), dtBottom);
  EXPECT_TRUE(fonts.Changed());

  // Cleared so that the checks below can only be met by the change to the button font's format,
  // passed on from format to font to the whole set.
  fonts.SetChanged(false);
  fonts.ButtonFont()->Format()->SetNoClip(true);
  EXPECT_TRUE(fonts.ButtonFont()->Changed());
  EXPECT_TRUE(fonts.Changed());
}

// Keeps each selected font and counts the restores, so a test can compare the two without a real
// device.
class RecordingContext : public TFontDeviceContext {
 public:
  void SelectFont(const TFontSelection& font) override { selected.push_back(font); }
  void RestoreFont() override { ++restored; }
  std::vector<TFontSelection> selected;
  int restored = 0;
};

TEST(FontsUtils, MakeFontScalesRoundsHalfToEvenAndMirrorsForPrinters) {
  struct Case {
    int32_t size;
    double xStretch;
    bool printer;
    double printFac;
    int32_t height, escapement;
  };
  // The height is size x stretch, for printers also x printFac, with halves going to the even
  // number: 2.5 gives 2, 3.5 gives 4 and 10.5 gives 10. The screen rows have a factor of 0, which
  // would make the height 0 if it were used.
  const Case cases[] = {
      {8, 1.0, false, 0, 8, 150},     {5, 0.5, false, 0, 2, 150},   {7, 0.5, false, 0, 4, 150},
      {10, 1.0, true, 2.5, 25, -150}, {5, 1.0, true, 0.5, 2, -150}, {7, 1.5, true, 1.0, 10, -150},
  };
  for (const Case& c : cases) {
    TFontItem font;
    font.SetSize(c.size);
    font.SetEscapement(150);
    RecordingContext dc;
    // The 99.0 is the other stretch. It must not affect the height, and a value this large would
    // show at once.
    font.MakeFont(dc, c.xStretch, 99.0, c.printer, c.printFac);
    ASSERT_EQ(dc.selected.size(), 1u);
    EXPECT_EQ(dc.selected[0].Height, c.height) << c.size << " x " << c.xStretch;
    EXPECT_EQ(dc.selected[0].Escapement, c.escapement);
    EXPECT_EQ(dc.selected[0].FaceName, "Times New Roman");
  }
}

TEST(FontsUtils, AThirdMakeFontOnlyBeepsAndDestroyRestoresAtOneLeft) {
  int beeps = 0;
  MessageBeepHandler = [&beeps] { ++beeps; };
  TFontItem font;
  RecordingContext dc;
  font.MakeFont(dc, 1, 1, false, 1);
  font.MakeFont(dc, 1, 1, false, 1);
  font.MakeFont(dc, 1, 1, false, 1);
  // The handler is global and refers to a local counter, so it is removed before the test can end.
  MessageBeepHandler = nullptr;
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(dc.selected.size(), 2u);
  EXPECT_EQ(font.MadeFonts(), 2);
  font.DestroyFont();
  EXPECT_EQ(font.MadeFonts(), 1);
  EXPECT_EQ(dc.restored, 1);
  font.DestroyFont();
  font.DestroyFont();
  EXPECT_EQ(font.MadeFonts(), 0);
  // Two further calls take the count from 1 to 0 and not below, while each of the three calls
  // restored the context.
  EXPECT_EQ(dc.restored, 3);

  TFontItem never;
  never.DestroyFont();  // no device context yet: nothing to restore
  EXPECT_EQ(never.MadeFonts(), 0);
}

TEST(FontsUtils, ApplicationFontsRecordHoldsEightFontsInOrder) {
  TApplicationFonts fonts;
  RecordBytes r;
  const size_t end = r.Begin();
  r.Int(0);
  for (int i = 0; i < 8; ++i) WriteFont(r, {});
  r.End(end);
  EXPECT_EQ(fonts.SaveToString(), r.bytes);

  // Gives the set values other than the defaults, since a load that did nothing would otherwise
  // pass the comparison.
  fonts.Initialisize("", 0, "", 0, "Arial", 11);
  TApplicationFonts loaded;
  ASSERT_TRUE(loaded.LoadFromString(fonts.SaveToString()));
  EXPECT_EQ(loaded.SaveToString(), fonts.SaveToString());
  EXPECT_EQ(loaded.FormularEditControlsFont()->FontName(), "Arial");
}

TEST(FontsUtils, InitialisizeFillsDefaultsAndNewDesignSetsTheTreeFonts) {
  TApplicationFonts fonts;
  // Set beforehand to show what Initialisize overwrites: the italic of the row font is cleared,
  // but this weight survives.
  fonts.ButtonFont()->SetWeight(900);
  fonts.TvRowFont()->SetItalic(1);
  fonts.Initialisize("", 0, "", 0, "", 0);
  struct Expected {
    TFontItem* font;
    const char* name;
    int32_t size, weight;
  };
  const Expected expected[] = {
      {fonts.FormularLabelControlsFont(), "Verdana", 10, 50},
      {fonts.FormularEditControlsFont(), "Verdana", 10, 50},
      {fonts.ToolBarFont(), DefaultFontName, 8, 50},
      {fonts.MultiBarButtonFont(), DefaultFontName, 8, 50},
      {fonts.MultiBarCaptionFont(), DefaultFontName, 8, 700},
      {fonts.TvHeaderFont(), "Calibri", 13, 50},
      {fonts.TvRowFont(), "Calibri", 13, 50},
      {fonts.ButtonFont(), DefaultFontName, 8, 900},  // weight 0 is refused
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(e.font->FontName(), e.name);
    EXPECT_EQ(e.font->Size(), e.size) << e.name;
    EXPECT_EQ(e.font->Weight(), e.weight) << e.name;
    EXPECT_EQ(e.font->Italic(), 0);
    EXPECT_EQ(e.font->ForeColor(), clBlack);
    EXPECT_EQ(e.font->BackColor(), clWhite);
  }
  fonts.OverwriteWithNewDesign();
  // Only the two tree fonts go from 13 to 12; the label font keeps its size.
  EXPECT_EQ(fonts.TvRowFont()->DisplayText(), "Calibri (12)");
  EXPECT_EQ(fonts.TvHeaderFont()->DisplayText(), "Calibri (12)");
  EXPECT_EQ(fonts.FormularLabelControlsFont()->DisplayText(), "Verdana (10)");
}

}  // namespace
