#pragma once
// Upper-case hexadecimal text of a byte run: the form of GUIDs, MAC addresses and digests.

#include <cstddef>
#include <string>

namespace platform {

inline std::string HexUpper(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace platform
