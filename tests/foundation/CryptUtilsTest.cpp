/*
 * Checks the DES stream functions, the AES string functions and SHA-1. DES works in place on a
 * memory stream and pads to whole blocks; AES returns Base64 text and answers input it refuses
 * with an empty string and a report. Hex makes digests and cipher blocks readable for comparison.
 */
#include <gtest/gtest.h>

#include "CryptUtils.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"

namespace {

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(CryptUtilsTest, DesKeyAndKnownAnswer) {
  // Keys are brought to exactly eight characters: short ones are filled with spaces, long ones
  // cut, so the key used in the round trips below is followed by five spaces.
  EXPECT_EQ(MakeDESKey("abc"), "abc     ");
  EXPECT_EQ(MakeDESKey("abcdefghij"), "abcdefgh");

  // Known answer: key "12345678", plain 0123456789ABCDEF (checked against the openssl CLI,
  // which gives 85E813540F0AB405 for the textbook key 133457799BBCDFF1 the same way).
  TMemoryStream s(std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8));
  CryptStreamDES(s, "12345678", true);
  // Eight bytes already fill a block, yet a whole block of padding follows; only the first block
  // is compared with the known answer.
  ASSERT_EQ(s.Size(), 16u);
  EXPECT_EQ(Hex(s.Bytes().substr(0, 8)), "46A7CE2D647F39F5");
}

TEST(CryptUtilsTest, DesFramingRoundTrips) {
  for (size_t n : {0u, 1u, 7u, 8u, 10u, 16u}) {
    std::string plain(n, 'x');
    TMemoryStream s(plain);
    CryptStreamDES(s, "key", true);
    // Padding is added at every length: 7 bytes become 8, 8 become 16 and 16 become 24.
    EXPECT_EQ(s.Size(), (n / 8 + 1) * 8);
    CryptStreamDES(s, "key", false);
    EXPECT_EQ(s.Bytes(), plain);
    EXPECT_EQ(s.Position(), 0u);
  }
  TMemoryStream shortStream(std::string("1234567"));
  // Seven bytes are no whole block, so decrypting throws.
  EXPECT_THROW(CryptStreamDES(shortStream, "key", false), std::runtime_error);
}

TEST(CryptUtilsTest, AesRoundTripsAndRefusesWrongOrEmptyKeys) {
  TGlobal<TProtocolManager> protocol(GlobalProtocolManager);
  std::vector<std::string> reports;
  GlobalProtocolManager->SetReceiver(
      [&](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });

  std::string plain("record\0bytes\xFF", 13);
  std::string a = EncryptAES128String(plain, "key");
  std::string b = EncryptAES128String(plain, "key");
  EXPECT_NE(a, b);  // a fresh IV each time
  EXPECT_EQ(
      a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(DecryptAES128String(a, "key"), plain);
  EXPECT_TRUE(reports.empty());

  EXPECT_EQ(DecryptAES128String(a, "other"), "");
  std::string damaged = a;
  // The replacement is still a Base64 letter, so the text is not refused for an illegal character.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(DecryptAES128String(damaged, "key"), "");
  EXPECT_EQ(EncryptAES128String(plain, ""), "");
  EXPECT_EQ(DecryptAES128String(a, ""), "");
  EXPECT_EQ(EncryptAES128String("", "key"), "");
  // Five refused calls made five reports; the third was the encryption with an empty key, hence
  // index 2.
  EXPECT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[2], "EncryptAES128String... KeyAES = empty!");
}

TEST(CryptUtilsTest, Sha1) {
  EXPECT_EQ(Hex(Sha1Digest("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
