/*
 * Converts text between UTF-8, Windows-1252 and UTF-16 one code point at a time. Multi-byte UTF-8
 * is read through NextCodePoint, which moves the caller's position past what it consumed, and
 * UTF-8 is written through AppendUtf8. The Windows-1252 side rests on kHighTable, read directly in
 * one direction and through an inverted map in the other. Broken input does not stop a conversion;
 * it yields a replacement character and decoding goes on behind it.
 */
#include "TextEncoding.h"

#include <array>
#include <unordered_map>

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same
// value so that every byte round-trips.
constexpr std::array<char16_t, 32> kHighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t AnsiByteToCodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHighTable[b - 0x80];
  return b;
}

// Returns -1 when the code page has no byte for cp. Code points 0x80..0x9F go through the map too:
// U+0081 is in the table and gives 0x81, while U+0080 is not and gives -1.
int CodePointToAnsiByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  static const std::unordered_map<char32_t, unsigned char> reverse = [] {
    std::unordered_map<char32_t, unsigned char> m;
    for (size_t i = 0; i < kHighTable.size(); ++i)
      m[kHighTable[i]] = static_cast<unsigned char>(0x80 + i);
    return m;
  }();
  auto it = reverse.find(cp);
  return it == reverse.end() ? -1 : it->second;
}

}  // namespace

// The caller must ensure pos < s.size(), because the first byte is read unchecked.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD and then "A".
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed per sequence length, which rejects overlong forms: C0 80 decodes
  // to 0, below 0x80, and becomes two U+FFFD.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Does not check cp, so callers must keep surrogates and values above 0x10FFFF out. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {  // fast path for plain ASCII
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    // U+FFFD has no entry in the table, so broken UTF-8 also arrives here as -1.
    const int ansi = CodePointToAnsiByte(NextCodePoint(utf8, pos));
    out += ansi < 0 ? '?' : static_cast<char>(ansi);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      AppendUtf8(out, AnsiByteToCodePoint(b));
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, pos);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, which splits into D83D and DE00.
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // The low surrogate is already part of cp; without this step it would be read again as an
      // unpaired one.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Matches the length of Utf8ToUtf16's result without building it.
size_t Utf16Length(std::string_view utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) n += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return n;
}
