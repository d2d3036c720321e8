/*
 * Pins down the byte layout of the stream helpers and their behaviour when data runs out. Texts
 * carry a 4-byte little-endian length in front; reading a damaged text gives a marker text, while
 * reading a number at the end throws.
 */
#include <gtest/gtest.h>

#include "StreamUtils.h"

namespace {

// Runs one writer on a fresh stream and returns its bytes. The parameter is a plain function
// pointer, so the lambdas passed in cannot capture anything.
std::string Written(void (*write)(TMemoryStream&)) {
  TMemoryStream s;
  write(s);
  return s.Bytes();
}

TEST(StreamUtilsTest, TextForms) {
  EXPECT_EQ(Written([](TMemoryStream& s) { WriteAnsiStringToStream(s, ""); }),
            std::string(4, '\0'));
  EXPECT_EQ(Written([](TMemoryStream& s) { WriteAnsiStringToStream(s, "abc"); }),
            std::string("\x03\0\0\0abc", 7));
  // The length counts UTF-16 units, not bytes: 2 for "ab", followed by 4 bytes of text.
  EXPECT_EQ(Written([](TMemoryStream& s) { WriteUnicodeStringToStream(s, "ab"); }),
            std::string("\x02\0\0\0a\0b\0", 8));

  struct Case {
    std::string bytes;
    std::string ansi;
    size_t position;
  };
  // A length of -1 means an empty text. A length of 5 with only 2 bytes left gives the marker and
  // leaves the position at the end, 6.
  for (const Case& c :
       {Case{std::string("\xFF\xFF\xFF\xFF", 4), "", 4}, Case{"", "StreamReadError", 0},
        Case{std::string("\x05\0\0\0ab", 6), "StreamReadError", 6},
        Case{std::string("\x02\0\0\0abc", 7), "ab", 6}}) {
    TReadStream r(c.bytes);
    EXPECT_EQ(ReadAnsiStringFromStream(r), c.ansi);
    EXPECT_EQ(r.Position(), c.position);
  }
  std::string wide("\x01\0\0\0\xA9\x03", 6);
  TReadStream r(wide);
  EXPECT_EQ(ReadUnicodeStringFromStream(r), "Ω");
}

TEST(StreamUtilsTest, NumbersAndTheReadError) {
  TMemoryStream s;
  WriteByteToStream(s, 7);
  WriteIntegerToStream(s, -2);
  WriteInt64ToStream(s, 1LL << 40);
  WriteDoubleToStream(s, 1.5);
  // 1 + 4 + 8 + 8 bytes.
  EXPECT_EQ(s.Size(), 21u);
  TReadStream r(s);
  r.SetPosition(0);
  EXPECT_EQ(ReadByteFromStream(r), 7);
  EXPECT_EQ(ReadIntegerFromStream(r), -2);
  EXPECT_EQ(ReadInt64FromStream(r), 1LL << 40);
  EXPECT_EQ(ReadDoubleFromStream(r), 1.5);

  std::string ten(10, '\0');
  TReadStream end(ten, 10);
  try {
    ReadIntegerFromStream(end);
    FAIL();
  } catch (const EStreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream-Lesefehler an Position 10");
  }
  TReadStream partial(std::string_view("\x01\x02", 2));
  EXPECT_EQ(ReadIntegerFromStream(partial), 0x0201);  // the missing bytes read as zeros
  EXPECT_THROW(SkipStreamBytes(partial, 1), EStreamReadError);
}

TEST(StreamUtilsTest, WholeStreamAsText) {
  TMemoryStream s;
  AnsiStringToStream("ab", s, true);
  EXPECT_EQ(s.Bytes(), "abCrypted");
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(StreamToAnsiString(&s), "abCrypted");
  EXPECT_EQ(s.Position(), 9u);
  EXPECT_EQ(StreamToAnsiString(nullptr), "");

  s.SetPosition(1);
  // Positions 1 to 4 are replaced and the size stays 9. The zero bytes below continue at position
  // 5 and replace "pt".
  s.Write("XYZW", 4);  // overwrites and extends
  EXPECT_EQ(s.Bytes(), "aXYZWpted");
  WriteZeroBytesToStream(s, 2);
  EXPECT_EQ(s.Bytes(), std::string("aXYZW\0\0ed", 9));
}

}  // namespace
