/*
 * Checks an ID type that packs GUID texts of one exact form into 16 bytes and keeps other texts as
 * they are. Whichever form is used inside, text, size and comparison must act like the original
 * string. The tests cover construction from text and from raw bytes, copies and moves, and a round
 * trip through a stored collection.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "StoredID.h"
#include "StreamClasses.h"
#include "WMisc.h"

namespace {

class TIDRows : public TCollectionOf<TVisibleCollectionItem> {
  STORED_CLASS(TIDRows)
};
STORED_TABLE(TIDRows, TVisibleCollection)

const std::string Guid = "0123456789ABCD4F8899AABBCCDDEEFF";  // upper case, version digit 4

TEST(StoredID, EveryTextComesBackAsItWasAndOnlyOurGUIDsPack) {
  // The 32 hex digits of a GUID make exactly 16 bytes, so the packed form leaves no room for a
  // separate marker.
  static_assert(sizeof(TStoredID) == 16);
  struct Case {
    std::string text;
    bool packs;
  };
  const Case cases[] = {
      {Guid, true},
      {CreateGUIDHexString(), true},
      {"0123456789abcd4f8899aabbccddeeff", false},   // lower case
      {"0123456789ABCD3F8899AABBCCDDEEFF", false},   // another version digit
      {"0123456789ABCD4F8899AABBCCDDEEF", false},    // 31 digits
      {"0123456789ABCD4F8899AABBCCDDEEFF0", false},  // 33 digits
      {"0123456789ABCD4G8899AABBCCDDEEFF", false},   // not hex
      {"", false},
      {"T1", false},
      {std::string("A\0B", 3), false},
      {"MAIL-" + Guid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TStoredID::Packs(c.text), c.packs);
    const TStoredID id(c.text);
    // Gives View a place to write the digits of a packed ID, so it must live as long as the view
    // is used.
    TStoredID::TDigits digits;
    EXPECT_EQ(id.View(digits), c.text);
    EXPECT_EQ(id.str(), c.text);
    EXPECT_EQ(id.size(), c.text.size());
    EXPECT_EQ(id.empty(), c.text.empty());
    EXPECT_TRUE(id == c.text);
    EXPECT_TRUE(id == TStoredID(c.text));
  }
}

TEST(StoredID, AGUIDsBytesMakeTheIDItsHexTextMakes) {
  unsigned char fresh[16];
  ASSERT_TRUE(CreateGUIDBytes(fresh));
  // The version digit is the 15th of the text, the high half of byte 7, here 0x4F.
  const unsigned char known[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x4F,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const unsigned char zeros[16] = {};  // what a failed generator leaves: no version digit
  struct Case {
    const unsigned char (&bytes)[16];
    std::string text;
  };
  std::string freshText;
  for (unsigned char b : fresh) {
    // High half first: 0x4F becomes "4F".
    freshText += "0123456789ABCDEF"[b >> 4];
    freshText += "0123456789ABCDEF"[b & 0x0F];
  }
  const Case cases[] = {{known, Guid}, {fresh, freshText}, {zeros, std::string(32, '0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TStoredID id = TStoredID::FromGUIDBytes(c.bytes);
    EXPECT_EQ(id.str(), c.text);
    EXPECT_TRUE(id == TStoredID(c.text));
  }
  const TStoredID made = NewStoredIDValue();
  EXPECT_TRUE(TStoredID::Packs(made.str())) << made.str();
  EXPECT_FALSE(made == NewStoredIDValue());
}

TEST(StoredID, ComparesExactlyAndSurvivesCopiesMovesAndItsOwnText) {
  const std::string lower = "0123456789abcd4f8899aabbccddeeff";
  const TStoredID packed(Guid), block(lower), empty;
  EXPECT_FALSE(packed == lower);  // exact, like the texts
  EXPECT_FALSE(packed == block);
  EXPECT_FALSE(block == empty);
  EXPECT_TRUE(empty == std::string_view());
  EXPECT_FALSE(packed == std::string_view(Guid).substr(1));

  TStoredID a(lower);
  TStoredID b = a;  // a block is copied, not shared
  // Changing a must leave b with the old text, which shows that each holds its own block.
  a = Guid;
  EXPECT_EQ(b.str(), lower);
  TStoredID c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.str(), lower);
  b = c;
  c = TStoredID("T42");
  EXPECT_EQ(b.str(), lower);
  EXPECT_EQ(c.str(), "T42");

  // Assigning a view into its own block, or itself, keeps the text.
  TStoredID::TDigits digits;
  // The view "42" points into the block that the assignment replaces, so the text must be copied
  // before that block is freed.
  c.assign(c.View(digits).substr(1));
  EXPECT_EQ(c.str(), "42");
  c = c;
  EXPECT_EQ(c.str(), "42");
  c = std::move(a);
  EXPECT_EQ(c.str(), Guid);
}

TEST(StoredID, RowIDsOfEveryFormSurviveTheRecord) {
  TIDRows list;
  // One packed GUID and three texts that do not pack, among them the empty one.
  const std::string forms[] = {Guid, "t1", "", "0123456789abcd4f8899aabbccddeeff"};
  for (const std::string& form : forms) {
    TVisibleCollectionItem* row = list.Add();
    row->SetGUID(form);
    row->SetID(std::string("ID-") + form);
  }
  TIDRows copy;
  ASSERT_TRUE(copy.LoadFromString(list.SaveToString()));
  ASSERT_EQ(copy.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(copy.Items(i)->GUID(), forms[i]);
    EXPECT_EQ(copy.Items(i)->ID(), "ID-" + forms[i]);
  }
  EXPECT_EQ(copy.IndexOfGUID("T1"), 1);  // case ignored, as before
  // Ignoring case, rows 0 and 3 carry the same ID, as their GUIDs differ only in case; the first
  // match wins.
  EXPECT_EQ(copy.IndexOfID("id-" + Guid), 0);
}

}  // namespace
