/*
 * Checks arithmetic on packed 32-bit colours and the palette made of them. A palette is a list of
 * rows, which AddColorItem fills to twelve colours before it starts the next; a changed colour
 * marks its row and the palette, and the whole tree is saved as one binary string. The palette
 * tests share a fixture that sets up two global managers and collects the reports, and they
 * compare with a table of the default colours. The last test takes its palette from
 * TFoundationGlobals instead.
 */
#include <gtest/gtest.h>

#include "ColorUtilsFMX.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"

namespace {

TEST(ColorUtilsFMXTest, MakeAlphaColorPacksArgb) {
  // The arguments come as red, green, blue, alpha, but alpha ends up in the top byte: 31, 73, 125
  // are 1F, 49, 7D, and 255 goes in front as FF.
  EXPECT_EQ(MakeAlphaColor(31, 73, 125, 255), 0xFF1F497Du);
  // Here the argument order shows directly: 78, given last, becomes the leading byte.
  EXPECT_EQ(MakeAlphaColorRGBA(0x12, 0x34, 0x56, 0x78), 0x78123456u);
  EXPECT_EQ(MakeAlphaColor(0, 0, 0, 0), 0u);
}

// Each of red, green and blue is multiplied by 1 + percent / 100, so -50 halves 0x80 to 0x40 and
// -200 gives the factor -1, which turns 0x10 into -16 and needs the clamp. With refuse set, one
// channel out of range leaves the whole colour as it was, alpha included; a colour that is worked
// out gets alpha 255.
TEST(ColorUtilsFMXTest, ChangeColorBrightness) {
  struct Case {
    TAlphaColor color;
    int32_t percent;
    bool refuse, clamp;
    TAlphaColor expected;
  };
  const Case cases[] = {
      // 40.3, 94.9 and 162.5 round to 40, 95 and 162 (half to even).
      {0xFF1F497D, 30, true, true, 0xFF285FA2},
      // 237.5 rounds up to the even 238: 190 * 1.25.
      {0xFFBE0000, 25, false, true, 0xFFEE0000},
      {0xFFFF0000, 10, true, false, 0xFFFF0000},    // refused: 280.5 is out of range
      {0x80FF0000, 10, true, false, 0x80FF0000},    // refused colour keeps its own alpha...
      {0x80800000, 10, true, false, 0xFF8D0000},    // ...but a changed one gets 255: 140.8
      {0xFFFF0000, 10, false, true, 0xFFFF0000},    // clamped at 255
      {0x80FF0000, 10, false, true, 0xFFFF0000},    // alpha becomes 255
      {0x80FF0000, 120, true, true, 0x80FF0000},    // refuse wins over clamp
      {0xFF808080, -50, false, false, 0xFF404040},  // darkening
      {0xFF102030, 100, false, false, 0xFF204060},  // 100 % doubles
      {0xFF102030, -200, false, true, 0xFF000000},  // below 0 clamped
      {0xFF000000, 50, true, true, 0xFF000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeColorBrightness(c.color, c.percent, c.refuse, c.clamp), c.expected)
        << std::hex << c.color << " " << std::dec << c.percent << "%";
  }
}

TEST(ColorUtilsFMXTest, VclColorConversion) {
  // The VCL order is the reverse, with blue above green above red, and has no alpha: 1F497D
  // becomes 7D491F. On the way back alpha is 255 unless a second argument gives it.
  EXPECT_EQ(AlphaColorToVclColor(0xFF1F497D), 0x007D491F);
  EXPECT_EQ(VclColorToAlphaColor(0x000000FF), 0xFFFF0000u);  // the marker's pure red
  EXPECT_EQ(VclColorToAlphaColor(0x007D491F, 0x80), 0x801F497Du);
}

// The default palette, row by row, as the viewer shows it.
const TAlphaColor DefaultPalette[8][12] = {
    {0xFF000000, 0xFFFFFFFF, 0xFF404040, 0xFF808080, 0xFFE0E0E0, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
     0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF4C6800},
    {0xFF122A48, 0xFF142F51, 0xFF16355B, 0xFF193B66, 0xFF1C4272, 0xFF1F4A80, 0xFF23538F, 0xFF275DA0,
     0xFF2C68B3, 0xFF3174C8, 0xFF3782E0, 0xFF3E92FB},
    {0xFF730025, 0xFF85002B, 0xFF9A0032, 0xFFB3003A, 0xFFD00043, 0xFFF1004E, 0xFF640000, 0xFF7D0000,
     0xFF9C0000, 0xFFC30000, 0xFFF40000, 0xFFFF0000},
    {0xFF786B54, 0xFF8B7C61, 0xFFA19071, 0xFFBBA783, 0xFFD9C298, 0xFFFCE1B0, 0xFF646400, 0xFF7D7D00,
     0xFF9C9C00, 0xFFC3C300, 0xFFF4F400, 0xFFFFFF00},
    {0xFF282828, 0xFF2E2E2E, 0xFF353535, 0xFF3D3D3D, 0xFF474747, 0xFF525252, 0xFF5F5F5F, 0xFF6E6E6E,
     0xFF808080, 0xFF949494, 0xFFACACAC, 0xFFC8C8C8},
    {0xFF8A4E00, 0xFFAC6200, 0xFFD77A00, 0xFFFF9800, 0xFFFFBE00, 0xFFFFEE00, 0xFF006363, 0xFF007575,
     0xFF008A8A, 0xFF00A3A3, 0xFF00C0C0, 0xFF00E3E3},
    {0xFF5C005C, 0xFF730073, 0xFF900090, 0xFFB400B4, 0xFFE100E1, 0xFFFF00FF, 0xFF7D002D, 0xFF9C0038,
     0xFFC30046, 0xFFF40058, 0xFFFF006E, 0xFFFF008A},
    {0xFF385624, 0xFF466C2D, 0xFF588738, 0xFF6EA946, 0xFF8AD358, 0xFFACFF6E, 0xFF2F008D, 0xFF3B00B0,
     0xFF4A00DC, 0xFF5C00FF, 0xFF7300FF, 0xFF9000FF},
};

class ColorRowsTest : public ::testing::Test {
 protected:
  // The two TGlobal members are constructed before this body runs, so the protocol manager is
  // there to take the receiver.
  ColorRowsTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;

  // A failed ASSERT leaves this helper but not the test that called it. The counts are asserted
  // first because the loops index rows and colours up to them.
  static void ExpectDefaultPalette(const TColorRows& rows) {
    ASSERT_EQ(rows.Count(), 8);
    for (int r = 0; r < 8; ++r) {
      const TColorItems& items = *rows.Items(r)->ColorItems();
      ASSERT_EQ(items.Count(), 12) << "row " << r + 1;
      for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(items.Items(i)->Color(), DefaultPalette[r][i])
            << "row " << r + 1 << " colour " << i + 1;
      }
    }
  }
};

TEST_F(ColorRowsTest, InitialisizeBuildsTheDefaultPaletteWhateverItHeld) {
  TColorRows rows;
  rows.Add()->ColorItems()->AddColorItem(0xFF123456);
  // The first of these colours join the row begun above: 31 colours make two full rows and one of
  // seven, so there are several rows of wrong content to replace.
  for (int i = 0; i < 30; ++i) rows.AddColorItem();
  rows.Initialisize();
  ExpectDefaultPalette(rows);
  // A second call must replace the eight rows again, not append eight more.
  rows.Initialisize();
  ExpectDefaultPalette(rows);
}

TEST_F(ColorRowsTest, AddColorItemStartsRowsAsNeeded) {
  TColorRows empty;
  TColorItem* first = empty.AddColorItem();
  ASSERT_EQ(empty.Count(), 1);
  // A colour added without a value starts as 0, which is also fully transparent.
  EXPECT_EQ(first->Color(), 0u);
  EXPECT_EQ(empty.Items(0)->ColorItems()->Items(0), first);

  TColorRows palette;
  palette.Initialisize();
  // The eight default rows are full with twelve colours each, so one more has to open a ninth row.
  TColorItem* added = palette.AddColorItem();
  ASSERT_EQ(palette.Count(), 9);
  EXPECT_EQ(palette.Items(8)->ColorItems()->Count(), 1);
  EXPECT_EQ(palette.Items(8)->ColorItems()->Items(0), added);
  // With these eleven the ninth row reaches 1 + 11 = 12 and is full; the next colour opens the
  // tenth.
  for (int i = 0; i < 11; ++i) palette.AddColorItem();
  EXPECT_EQ(palette.Count(), 9);
  palette.AddColorItem();
  EXPECT_EQ(palette.Count(), 10);
}

TEST_F(ColorRowsTest, ColorItemOfColorFindsTheFirstInRowOrder) {
  TColorRows palette;
  palette.Initialisize();
  // This grey also stands in the fifth row and the pure red below also ends the third, so a search
  // in another order would return a different item.
  EXPECT_EQ(palette.ColorItemOfColor(0xFF808080), palette.Items(0)->ColorItems()->Items(3));
  EXPECT_EQ(palette.ColorItemOfColor(0xFFFF0000), palette.Items(0)->ColorItems()->Items(5));
  EXPECT_EQ(palette.ColorItemOfColor(0x00808080), nullptr);  // alpha counts
  // An empty palette finds nothing, not even 0, the value new colours start with.
  EXPECT_EQ(TColorRows().ColorItemOfColor(0), nullptr);
}

TEST_F(ColorRowsTest, ChangedColourMarksRowAndPalette) {
  TColorRows palette;
  palette.Initialisize();
  // Palette and row are cleared before the edit, and OnChange is connected after that, so the
  // flags and the count below come from SetColor alone.
  palette.SetChanged(false);
  TColorRow* row = palette.Items(2);
  row->SetChanged(false);
  TColorItem* item = row->ColorItems()->Items(4);
  int notified = 0;
  palette.OnChange = [&](TPersistent*) { ++notified; };

  // Setting the value a colour already has is no change: no flag and no notification.
  item->SetColor(item->Color());
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(palette.Changed());

  item->SetColor(0xFF010203);
  EXPECT_TRUE(item->Changed());
  EXPECT_TRUE(row->Changed());
  EXPECT_TRUE(palette.Changed());
  // Three objects are marked, yet the palette's listener hears of the edit once.
  EXPECT_EQ(notified, 1);

  EXPECT_FALSE(TColorItem().Changed());
  EXPECT_FALSE(TColorRow().Changed());
}

TEST_F(ColorRowsTest, PaletteRoundTripsThroughTheBinaryRecord) {
  TColorRows palette;
  palette.Initialisize();
  // The default colours alone would not show that the other fields are saved, so one row gets a
  // user colour and one item a mark; neither alters the colours compared after loading.
  palette.Items(1)->SetUserColor(0x00FF00);
  palette.Items(1)->ColorItems()->Items(0)->SetMarked(true);
  std::string record = palette.SaveToString();
  ASSERT_FALSE(record.empty());

  TColorRows loaded;
  ASSERT_TRUE(loaded.LoadFromString(record));
  ExpectDefaultPalette(loaded);
  EXPECT_EQ(loaded.Items(1)->UserColor(), 0x00FF00);
  EXPECT_EQ(loaded.Items(1)->ID(), palette.Items(1)->ID());
  EXPECT_TRUE(loaded.Items(1)->ColorItems()->Items(0)->Marked());
  // Loading fills the fields without counting as an edit.
  EXPECT_FALSE(loaded.Changed());
  // Saving the loaded palette must give the same bytes, so nothing was dropped or rewritten on the
  // way, the IDs included.
  EXPECT_EQ(loaded.SaveToString(), record);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ColorRowsTest, ColourItemRecordLayout) {
  // A table row's record with the colour as a 32-bit integer at its end; colours with the
  // top bit set survive as they are.
  TColorItems items;
  TColorItem* item = items.AddColorItem(0xFF1F497D);
  // GUID and ID get fixed texts of 32 characters, so the record's length and the offset of the
  // colour are known.
  item->SetGUID(std::string(32, 'A'));
  item->SetID(std::string(32, 'B'));
  std::string record = item->SaveToString();
  ASSERT_EQ(record.size(), 105u);
  // The last four of the 105 bytes, from offset 101, hold the colour with its lowest byte first:
  // FF1F497D is stored as 7D 49 1F FF.
  EXPECT_EQ(record.substr(101), std::string("\x7D\x49\x1F\xFF", 4));

  TColorItems copy;
  ASSERT_TRUE(copy.LoadFromString(items.SaveToString()));
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->Color(), 0xFF1F497Du);

  TColorItems other;
  other.AddColorItem(0);
  // Row 0 held colour 0 until now, so the colour read back can only come from the item of the
  // other table.
  other.SetItem(0, item);
  EXPECT_EQ(other.GetItem(0)->Color(), 0xFF1F497Du);
}

TEST(ColorGlobalsTest, FoundationGlobalsCreateTheDefaultPalette) {
  // The palette lives as long as the globals object: the pointer is null before it and null again
  // after its scope.
  ASSERT_EQ(GlobalColorRows, nullptr);
  {
    TFoundationGlobals globals;
    ASSERT_NE(GlobalColorRows, nullptr);
    ASSERT_EQ(GlobalColorRows->Count(), 8);
    // The last colour of the last row shows that the palette was filled to its end.
    EXPECT_EQ(GlobalColorRows->Items(7)->ColorItems()->Items(11)->Color(), 0xFF9000FFu);
  }
  EXPECT_EQ(GlobalColorRows, nullptr);
}

}  // namespace
