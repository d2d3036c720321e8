#pragma once
// Password digests as the system stores, sends and compares them, random passwords, and the
// default service password that a fresh options record starts with.

#include <cstdint>
#include <string>
#include <string_view>

enum TPasswordMode : uint8_t { pmLower = 0, pmUpper = 1, pmNumbers = 2, pmExtra = 3 };
// A set of password modes: bit n stands for the mode with ordinal n.
using TPasswordModes = uint8_t;
constexpr TPasswordModes PasswordModeBit(TPasswordMode mode) {
  return static_cast<TPasswordModes>(1u << static_cast<unsigned>(mode));
}
constexpr bool PasswordModeIn(TPasswordModes modes, TPasswordMode mode) {
  return (modes & PasswordModeBit(mode)) != 0;
}

class TSecurityManager {
 public:
  // MD5 as 32 upper-case hex digits over the text as 7-bit ASCII: every character above
  // 127 counts as "?". Peers hash the same way, so a password with umlauts must keep
  // matching the digest they send. Empty only when the digest cannot be computed.
  std::string CreateIndyHash(std::string_view Source) const;
  // SHA-1 as 40 upper-case hex digits over the text in Windows-1252.
  std::string CreateLockBox2Hash(std::string_view Source) const;
  // ALength random characters from the classes in Mode, drawn from OpenSSL's generator.
  // Upper case and "!" occur at most once each; the password ends early when no class
  // is left (Mode of only those two), and is empty for an empty Mode or when the
  // generator fails.
  std::string GeneratePassword(int ALength, TPasswordModes Mode) const;
};

extern TSecurityManager* GlobalSecurityManager;

// The text that CreateIndyHash feeds to MD5.
std::string IndyHashBytes(std::string_view Source);

// The default service password. The shipped value is only the fallback: the programs'
// INI reading replaces it with SetDefaultServicePassword before GlobalOptions is created.
inline constexpr std::string_view ShippedDefaultServicePassword = "velmarismailserver";
std::string DefaultServicePassword();
void SetDefaultServicePassword(std::string_view password);
// CreateIndyHash of the current default.
std::string DefaultServicePasswordHash();
// True while a stored digest is still that of the current default or of the shipped
// value (case ignored): the service warns about it at start.
bool IsDefaultServicePasswordHash(std::string_view digest);
