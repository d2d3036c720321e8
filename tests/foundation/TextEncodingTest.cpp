/*
 * Checks conversion between UTF-8, the Windows-1252 code page and UTF-16. Each character or broken
 * byte without an ANSI form becomes one question mark, so that direction can lose text.
 */
#include <gtest/gtest.h>

#include "TextEncoding.h"

TEST(TextEncodingTest, EveryAnsiByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(TextEncodingTest, KnownMappings) {
  struct Case {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"Gr\u00fc\u00dfe",
       "Gr\xfc\xdf"
       "e"},
      {"\u20ac 5", "\x80 5"},
      {"\u201eZitat\u201c", "\x84Zitat\x93"},
      {"\u4e2d", "?"},      // not in the code page
      {"\xff\xfe", "??"},   // broken UTF-8
      {"\U0001F600", "?"},  // outside the BMP
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  }
  // Windows-1252 assigns nothing to 0x81; passing it through keeps the 256-byte round trip whole.
  EXPECT_EQ(AnsiToUtf8("\x81"), "\u0081");
}

TEST(TextEncodingTest, Utf16RoundTripAndLength) {
  const std::string text = "A\u00e4\u20ac\U0001F600";
  const std::u16string wide = Utf8ToUtf16(text);
  // Three single units plus a surrogate pair for the emoji.
  EXPECT_EQ(wide.size(), 5u);
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
}
