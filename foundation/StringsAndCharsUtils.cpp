/*
 * Helpers for German text: comparison and upper case, yes/no words, removal of line ends and
 * trailing characters, wildcard masks and Base64. Case-blind comparison goes through an ICU
 * collator kept per thread and falls back to upper-casing when none could be created. The wildcard
 * functions first turn UTF-8 into code points, so that one mask character stands for one character
 * and not for one byte; the umlaut variant folds both sides before using the same matcher.
 */
#include "StringsAndCharsUtils.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "FormatSettings.h"
#include "GermanCollator.h"
#include "TextEncoding.h"

const std::string CRLFText = "\r\n";

std::array<std::string, 8> YesNoAndOrWords{"JA",  "NEIN", "Ja",  "Nein",
                                           "und", "oder", "Und", "Oder"};
// These names are references to slots 2 and 3 of the array, so a change through either shows in
// both. Reordering the array would change what every BoolToJaNein returns.
std::string& JaText = YesNoAndOrWords[2];
std::string& NeinText = YesNoAndOrWords[3];
std::array<std::string, 7> ShortWeekDayNames{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
std::array<std::string, 7> LongWeekDayNames{"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                            "Freitag", "Samstag",  "Sonntag"};

namespace {

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  // NextCodePoint moves pos on by the bytes it consumed, which is what ends the loop.
  for (size_t pos = 0; pos < text.size();) out += NextCodePoint(text, pos);
  return out;
}

bool IsCRLFEnd(std::string_view text) {
  return text.size() > 1 && text[text.size() - 2] == '\r' && text.back() == '\n';
}

}  // namespace

namespace {

// Returns an empty pointer when ICU cannot supply the collator, so users have to test for null.
std::unique_ptr<icu::Collator> MakeGermanCollator(icu::Collator::ECollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(
      icu::Collator::createInstance(icu::Locale::getGermany(), status));
  if (U_FAILURE(status) || !c) return std::unique_ptr<icu::Collator>();
  c->setStrength(strength);
  return c;
}

}  // namespace

// Secondary strength ignores case but keeps accents apart: "Ä" equals "ä" but not "a". Each thread
// creates its collator on first use and keeps it, a failed attempt included. The pointer stays
// owned here, so callers must not delete it or use it after the thread has ended.
icu::Collator* GermanCaseInsensitiveCollator() {
  thread_local std::unique_ptr<icu::Collator> collator =
      MakeGermanCollator(icu::Collator::SECONDARY);
  return collator.get();
}

// Tertiary strength also tells upper from lower case. Lifetime and ownership are as for the
// case-insensitive one.
icu::Collator* GermanCaseSensitiveCollator() {
  thread_local std::unique_ptr<icu::Collator> collator =
      MakeGermanCollator(icu::Collator::TERTIARY);
  return collator.get();
}

char32_t UpperCaseChar(char32_t ch) {
  if (ch > 0x10FFFF) return ch;
  // Maps one code point to one code point, so "ß" stays "ß" and does not become "SS".
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(ch)));
}

std::string UpperCaseText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    // The start tells a broken byte from a genuine U+FFFD: the genuine one takes three bytes in
    // UTF-8, a replacement that consumed only one byte marks a broken sequence.
    const size_t start = pos;
    const char32_t ch = NextCodePoint(text, pos);
    // Keep bytes of a broken sequence as they were rather than turning them into U+FFFD.
    if (ch == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80)
      out += text[start];
    else
      AppendUtf8(out, UpperCaseChar(ch));
  }
  return out;
}

bool SameAnsiText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  icu::Collator* collator = GermanCaseInsensitiveCollator();
  // Without a collator only texts whose upper-case forms match byte for byte are the same.
  if (collator == nullptr) return UpperCaseText(a) == UpperCaseText(b);
  UErrorCode status = U_ZERO_ERROR;
  const auto result =
      collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                            icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  // A failed comparison counts as different.
  return U_SUCCESS(status) && result == UCOL_EQUAL;
}

bool ContainsLetter(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (u_isalpha(static_cast<UChar32>(NextCodePoint(text, pos)))) return true;
  return false;
}

std::string BoolToJaNein(bool value) { return value ? JaText : NeinText; }

// With keepForFalse, false leaves result as the caller passed it in. The overload that returns a
// string starts from an empty one and so gives "" in that case.
void BoolToJaNein(bool value, bool keepForFalse, std::string& result) {
  if (value)
    result = JaText;
  else if (!keepForFalse)
    result = NeinText;
}

std::string BoolToJaNein(bool value, bool keepForFalse) {
  std::string result;
  BoolToJaNein(value, keepForFalse, result);
  return result;
}

std::string FormatCountWithNoun(int count, std::string_view singular, std::string_view plural) {
  std::string out = std::to_string(count);
  out += ' ';
  // Only exactly 1 takes the singular; 0 and negative counts take the plural.
  out += count == 1 ? singular : plural;
  return out;
}

// Looks at the characters alone, not at their order: "1.5" and "3-4" both pass, and so does the
// empty text.
bool IsNumericText(std::string_view text) {
  const char decimal = GermanFormatSettings().DecimalSeparator;
  for (const char c : text) {
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == decimal)) return false;
  }
  return true;
}

// Takes off one line end at most: "a\r\n\r\n" becomes "a\r\n". A lone "\r" or "\n" stays.
std::string RemoveTrailingCRLF(std::string_view text) {
  return std::string(IsCRLFEnd(text) ? text.substr(0, text.size() - 2) : text);
}

std::string RemoveTrailingCRLFAnsi(std::string_view text) { return RemoveTrailingCRLF(text); }

// Walks from the front to find where the last code point starts, since it may be several bytes
// long. A text made up of that one character is kept: "a;" becomes "a", but ";" stays ";".
std::string RemoveTrailingChar(std::string_view text, char32_t ch) {
  size_t count = 0, lastStart = 0;
  char32_t last = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    lastStart = pos;
    last = NextCodePoint(text, pos);
  }
  if (count > 1 && last == ch) return std::string(text.substr(0, lastStart));
  return std::string(text);
}

std::string RemoveTrailingCharAnsi(std::string_view text, char ch) {
  if (text.size() > 1 && text.back() == ch) return std::string(text.substr(0, text.size() - 1));
  return std::string(text);
}

namespace {

bool MatchesWildcardChars(const std::u32string& text, const std::u32string& mask) {
  // A mask of just "?" is no wildcard: it asks whether the text contains a question mark.
  if (mask == U"?") return text.find(U'?') != std::u32string::npos;
  size_t t = 0, m = 0;
  size_t starMask = std::u32string::npos, starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == U'*') {
      // Notes the star and the text position, and lets the star match nothing at first.
      starMask = m++;
      starText = t;
    } else if (m < mask.size() && (mask[m] == U'?' || mask[m] == text[t])) {
      ++m;
      ++t;
    } else if (starMask != std::u32string::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "abcbd" against "a*bd", the star first takes nothing, fails at "c", then grows to "bc" and
      // the match succeeds. Going back to earlier stars is not needed.
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  // The text is used up here, so the mask must be too, apart from trailing stars. An empty text
  // therefore matches "" and "*".
  return m == mask.size();
}

// Upper-cases first, so "ä" and "Ä" both become "AE". "Müller" turns into "MUELLER" and is found
// by the mask "mue*"; a folded umlaut then counts as two characters for "?".
std::u32string FoldUmlauts(std::string_view text) {
  std::u32string out;
  for (const char32_t ch : CodePoints(text)) {
    switch (const char32_t upper = UpperCaseChar(ch)) {
      case U'\u00C4':
        out += U"AE";
        break;
      case U'\u00D6':
        out += U"OE";
        break;
      case U'\u00DC':
        out += U"UE";
        break;
      default:
        out += upper;
    }
  }
  return out;
}

}  // namespace

bool MatchesWildcard(std::string_view text, std::string_view mask) {
  return MatchesWildcardChars(CodePoints(text), CodePoints(mask));
}

bool MatchesMaskUmlautFolded(std::string_view text, std::string_view mask) {
  // An empty mask matches everything here, whereas in MatchesWildcard it matches only an empty
  // text.
  if (mask.empty()) return true;
  return MatchesWildcardChars(FoldUmlauts(text), FoldUmlauts(mask));
}

std::string StringToBase64(std::string_view text) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr size_t lineLength = 76;
  std::string out;
  // Four characters per started group of three bytes, plus two for each line of 76. For 100 bytes
  // this reserves 143, while 138 are used.
  out.reserve((text.size() + 2) / 3 * 4 * 78 / 76 + 4);
  size_t lineUsed = 0;
  auto put = [&](char c) {
    // The break is written only when another character follows, so the result never ends in one:
    // 57 bytes fill exactly one line of 76 without a break.
    if (lineUsed == lineLength) {
      out += CRLFText;
      lineUsed = 0;
    }
    out += c;
    ++lineUsed;
  };
  for (size_t i = 0; i < text.size(); i += 3) {
    const size_t n = std::min<size_t>(3, text.size() - i);
    // Packs up to three bytes into 24 bits and cuts them into four 6-bit indexes. "Ma" gives
    // 0x4D6100 and thus "TWE=": the missing third byte counts as zero bits and its character
    // becomes "=".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (n > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (n > 2) group |= static_cast<unsigned char>(text[i + 2]);
    put(alphabet[(group >> 18) & 0x3F]);
    put(alphabet[(group >> 12) & 0x3F]);
    put(n > 1 ? alphabet[(group >> 6) & 0x3F] : '=');
    put(n > 2 ? alphabet[group & 0x3F] : '=');
  }
  return out;
}
