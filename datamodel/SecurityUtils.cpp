/*
 * Turns password text into hex digests with OpenSSL, draws random passwords and keeps the
 * process-wide default service password. Text is brought into an 8-bit form and hashed by
 * DigestHex, whose exception the hash methods report and turn into an empty string. The default
 * password is read and replaced under one mutex, and its digest is computed anew on each request.
 */
#include "SecurityUtils.h"

#include <openssl/evp.h>

#include <exception>
#include <mutex>
#include <stdexcept>

#include "AsciiText.h"
#include "HexText.h"
#include "Machine.h"
#include "ProtocolUtils.h"
#include "TextEncoding.h"

TSecurityManager* GlobalSecurityManager = nullptr;

namespace {

std::string DigestHex(const EVP_MD* method, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return platform::HexUpper(digest, length);
}

constexpr std::string_view LowerTable = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view UpperTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view NumberTable = "0123456789";
constexpr std::string_view ExtraTable = "!!";

std::string_view TableOf(TPasswordMode mode) {
  switch (mode) {
    case pmLower:
      return LowerTable;
    case pmUpper:
      return UpperTable;
    case pmNumbers:
      return NumberTable;
    case pmExtra:
      return ExtraTable;
  }
  return LowerTable;
}

std::mutex defaultPasswordMutex;
// The caller must hold defaultPasswordMutex for as long as it uses the reference.
std::string& DefaultPasswordSlot() {
  static std::string value(ShippedDefaultServicePassword);
  return value;
}

}  // namespace

std::string IndyHashBytes(std::string_view Source) {
  // Through the 8-bit code page first, as the record's 8-bit texts are: a character it
  // cannot hold is one "?" there, and every byte above 127 becomes "?" here.
  std::string bytes = Utf8ToAnsi(Source);
  for (char& c : bytes) {
    if (static_cast<unsigned char>(c) > 127) c = '?';
  }
  return bytes;
}

std::string TSecurityManager::CreateIndyHash(std::string_view Source) const {
  try {
    return DigestHex(EVP_md5(), IndyHashBytes(Source));
  } catch (...) {
    ReportCurrentException("TSecurityManager.CreateIndyHash");
    return std::string();
  }
}

std::string TSecurityManager::CreateLockBox2Hash(std::string_view Source) const {
  try {
    return DigestHex(EVP_sha1(), Utf8ToAnsi(Source));
  } catch (...) {
    ReportCurrentException("TSecurityManager.CreateLockBox2Hash");
    return std::string();
  }
}

std::string TSecurityManager::GeneratePassword(int ALength, TPasswordModes Mode) const {
  try {
    std::string result;
    // Bits beyond the four modes are dropped: no draw could match them, and the loop would not
    // end.
    TPasswordModes modes = Mode & 0x0F;
    while (static_cast<int>(result.size()) < ALength && modes != 0) {
      const auto mode = static_cast<TPasswordMode>(platform::SecureRandomBelow(4));
      // A draw outside the remaining classes is repeated, so those classes stay equally likely
      // whatever the size of their tables.
      if (!PasswordModeIn(modes, mode)) continue;
      const std::string_view table = TableOf(mode);
      result.push_back(table[platform::SecureRandomBelow(static_cast<uint32_t>(table.size()))]);
      // With ALength 8 and only pmUpper and pmExtra the result has two characters: each class
      // leaves after its first use and modes reaches 0.
      if (mode == pmUpper || mode == pmExtra) modes &= ~PasswordModeBit(mode);
    }
    return result;
  } catch (...) {
    ReportCurrentException("TSecurityManager.GeneratePassword");
    return std::string();
  }
}

std::string DefaultServicePassword() {
  std::lock_guard<std::mutex> lock(defaultPasswordMutex);
  return DefaultPasswordSlot();
}

void SetDefaultServicePassword(std::string_view password) {
  std::lock_guard<std::mutex> lock(defaultPasswordMutex);
  DefaultPasswordSlot() = std::string(password);
}

std::string DefaultServicePasswordHash() {
  return TSecurityManager().CreateIndyHash(DefaultServicePassword());
}

bool IsDefaultServicePasswordHash(std::string_view digest) {
  const TSecurityManager hasher;
  // CreateIndyHash gives an empty string when it fails, which an empty stored digest would match.
  if (digest.empty()) return false;
  return SameTextAscii(digest, hasher.CreateIndyHash(DefaultServicePassword())) ||
         SameTextAscii(digest, hasher.CreateIndyHash(ShippedDefaultServicePassword));
}
