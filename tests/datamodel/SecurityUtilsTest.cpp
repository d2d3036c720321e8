/*
 * Checks the password helpers against fixed digests and by drawing many random passwords. The
 * fixture fills the global manager pointer for each test, and the tests reach the manager through
 * sm(). The default service password is held outside that manager, so a change to it outlives the
 * fixture and has to be undone by the test that makes it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "GlobalObject.h"
#include "SecurityUtils.h"

namespace {

struct DigestCase {
  std::string source;
  std::string digest;
};

class SecurityManagerTest : public ::testing::Test {
 protected:
  // Has to exist before sm() is called, since sm() dereferences the global pointer without a
  // check.
  TGlobal<TSecurityManager> manager_{GlobalSecurityManager};
  TSecurityManager& sm() { return *GlobalSecurityManager; }
};

TEST_F(SecurityManagerTest, IndyHashIsUpperCaseMd5OfAsciiText) {
  const DigestCase cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      // Characters above 127 count as "?", whether the code page holds them or not.
      {"Passwört", "F1A7F2AFA00A86A2BAEFB76A04FAC2B8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sm().CreateIndyHash(c.source), c.digest) << c.source;
  }
}

TEST_F(SecurityManagerTest, NonAsciiCharactersHashAsQuestionMarks) {
  // One mark stands for one character, not for one byte: "ü" has two bytes in UTF-8 and "€" three,
  // yet each gives a single "?".
  EXPECT_EQ(IndyHashBytes("Grüße €5 日"), "Gr??e ?5 ?");
  EXPECT_EQ(sm().CreateIndyHash("Passwört"), sm().CreateIndyHash("Passw?rt"));
  EXPECT_EQ(sm().CreateIndyHash("日本"), sm().CreateIndyHash("??"));
  // "ö" turns into "?" and not into its base letter, so the two spellings keep different hashes.
  EXPECT_NE(sm().CreateIndyHash("Passwört"), sm().CreateIndyHash("Passwort"));
}

TEST_F(SecurityManagerTest, LockBox2HashIsSha1) {
  EXPECT_EQ(sm().CreateLockBox2Hash("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(sm().CreateLockBox2Hash(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST_F(SecurityManagerTest, GeneratedPasswordsKeepToTheirClasses) {
  const TPasswordModes lowerAndDigits = PasswordModeBit(pmLower) | PasswordModeBit(pmNumbers);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string password = sm().GeneratePassword(10, lowerAndDigits);
    ASSERT_EQ(password.size(), 10u);
    for (char c : password) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
    seen.insert(password);
  }
  // With 36 possible characters at 10 places a repeat within 50 draws is very unlikely; a
  // generator that starts from the same seed at each call would leave a single entry.
  EXPECT_GT(seen.size(), 45u);  // drawn, not repeated

  const TPasswordModes all = lowerAndDigits | PasswordModeBit(pmUpper) | PasswordModeBit(pmExtra);
  for (int i = 0; i < 50; ++i) {
    const std::string password = sm().GeneratePassword(12, all);
    ASSERT_EQ(password.size(), 12u);
    int upper = 0, extra = 0;
    for (char c : password) {
      upper += (c >= 'A' && c <= 'Z');
      extra += (c == '!');
    }
    // The upper-case and extra classes are used up after one character each, so the other ten or
    // more places fall to lower case and digits.
    EXPECT_LE(upper, 1);
    EXPECT_LE(extra, 1);
  }
}

TEST_F(SecurityManagerTest, GeneratePasswordEndsWhenNoClassIsLeft) {
  EXPECT_EQ(sm().GeneratePassword(10, 0), "");
  EXPECT_EQ(sm().GeneratePassword(0, PasswordModeBit(pmLower)), "");
  EXPECT_EQ(sm().GeneratePassword(-3, PasswordModeBit(pmLower)), "");
  // The class is spent after one "!", so the result is shorter than the 10 asked for; with upper
  // case added it ends at two.
  EXPECT_EQ(sm().GeneratePassword(10, PasswordModeBit(pmExtra)), "!");
  const std::string two =
      sm().GeneratePassword(10, PasswordModeBit(pmUpper) | PasswordModeBit(pmExtra));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two.find('!'), std::string::npos);
}

TEST_F(SecurityManagerTest, DefaultServicePasswordIsASettingWithTheShippedFallback) {
  EXPECT_EQ(ShippedDefaultServicePassword.size(), 18u);
  EXPECT_EQ(DefaultServicePassword(), ShippedDefaultServicePassword);
  const std::string shippedHash = sm().CreateIndyHash(ShippedDefaultServicePassword);
  EXPECT_EQ(DefaultServicePasswordHash(), shippedHash);
  EXPECT_TRUE(IsDefaultServicePasswordHash(shippedHash));
  EXPECT_FALSE(IsDefaultServicePasswordHash(sm().CreateIndyHash("anders")));
  EXPECT_FALSE(IsDefaultServicePasswordHash(""));

  SetDefaultServicePassword("aus der ini");
  EXPECT_EQ(DefaultServicePasswordHash(), sm().CreateIndyHash("aus der ini"));
  EXPECT_TRUE(IsDefaultServicePasswordHash(sm().CreateIndyHash("aus der ini")));
  std::string lower = shippedHash;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The shipped hash is still recognised while another password is set, and letter case does not
  // matter.
  EXPECT_TRUE(IsDefaultServicePasswordHash(lower));
  // Without this a repeated run in the same process would fail at the check for the shipped value
  // above.
  SetDefaultServicePassword(ShippedDefaultServicePassword);
}

}  // namespace
