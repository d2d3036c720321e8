/*
 * Splits texts into tokens and offers padding, searching, replacing and counting on UTF-8 strings.
 * The tokenizer keeps a byte position starting at 1 and alternates between reading up to a
 * separator and skipping separators. LeftString and PadOrCutString count characters, whereas the
 * search routines work with byte positions starting at 1. Replacing and counting are both loops
 * over FindSubStringFrom, which carries the position from one hit to the next.
 */
#include "WStrings.h"

#include <limits>

#include "TextEncoding.h"

namespace {

constexpr int32_t Unlimited = std::numeric_limits<int32_t>::max();

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) out += NextCodePoint(text, pos);
  return out;
}

// Byte offset behind the first `count` characters (or the text's size when it is shorter).
size_t OffsetOfCharacters(std::string_view text, int count) {
  // Only the advance of pos matters here; stepping by whole code points keeps the offset from
  // falling inside a character.
  size_t pos = 0;
  for (int i = 0; i < count && pos < text.size(); ++i) NextCodePoint(text, pos);
  return pos;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) NextCodePoint(text, pos);
  return count;
}

std::string Utf8Of(char32_t ch) {
  std::string out;
  AppendUtf8(out, ch);
  return out;
}

// Capped one below the int32_t maximum so that lSrcLen + 1, the position just past the end, still
// fits.
int32_t ClampedLength(std::string_view text) {
  return text.size() > static_cast<size_t>(Unlimited) - 1 ? Unlimited - 1
                                                          : static_cast<int32_t>(text.size());
}

}  // namespace

// Empty sTrenn selects the default separators, and lSkipWeite of zero or less means that a run of
// separators is skipped whole.
TTokenizer::TTokenizer(std::string_view sQuell, std::string_view sTrenn, int32_t lSkipWeite)
    : sSource(sQuell),
      sSeparators(sTrenn.empty() ? DefaultSeparators() : CodePoints(sTrenn)),
      lSkipWidth(lSkipWeite <= 0 ? Unlimited : lSkipWeite),
      lSrcLen(ClampedLength(sQuell)) {
  Reset();
}

TTokenizer::TTokenizer(std::string_view sQuell, int32_t lSkipWeite, std::string_view sTrenn)
    : TTokenizer(sQuell, sTrenn, lSkipWeite) {}

const std::u32string& TTokenizer::DefaultSeparators() {
  static const std::u32string separators{U' ', U'\0', U'\t', U'\n', U'\r', U'\x1A', U'\x8D', U',',
                                         U'.', U';',  U':',  U'!',  U'?',  U'/',    U'\\',   U'<',
                                         U'>', U'(',  U')',  U'#',  U'%',  U'+',    U'-',    U'*'};
  return separators;
}

// Sets width to the byte length of the character at position, separator or not; outside the text
// width stays untouched.
bool TTokenizer::IsSeparatorAt(int32_t position, int32_t& width) const {
  if (position < 1 || position > lSrcLen) return false;
  size_t pos = static_cast<size_t>(position - 1);
  const char32_t ch = NextCodePoint(sSource, pos);
  width = static_cast<int32_t>(pos - static_cast<size_t>(position - 1));
  return sSeparators.find(ch) != std::u32string::npos;
}

void TTokenizer::SkipSeparators(int32_t maxCount) {
  int32_t width = 0;
  for (int32_t skipped = 0; skipped < maxCount && IsSeparatorAt(lTokenZeiger, width); ++skipped)
    lTokenZeiger += width;
}

void TTokenizer::Reset() {
  lTokenZeiger = 1;
  // Skips one separator fewer than TokenNext does, so with a width of 1 a leading separator still
  // delimits an empty first token: ",a" gives "" and then "a".
  SkipSeparators(lSkipWidth == Unlimited ? Unlimited : lSkipWidth - 1);
}

// Stops on the separator without consuming it; the token is empty when the position already stands
// on one or past the end.
std::string TTokenizer::ReadToken() {
  lTokAt = lTokenZeiger;
  int32_t width = 0;
  while (lTokenZeiger <= lSrcLen && !IsSeparatorAt(lTokenZeiger, width)) {
    size_t pos = static_cast<size_t>(lTokenZeiger - 1);
    NextCodePoint(sSource, pos);
    lTokenZeiger = static_cast<int32_t>(pos) + 1;
  }
  return sSource.substr(static_cast<size_t>(lTokAt - 1),
                        static_cast<size_t>(lTokenZeiger - lTokAt));
}

std::string TTokenizer::TokenNext() {
  std::string token = ReadToken();
  // The skip width decides about empty tokens: "a,,b" gives "a", "", "b" with a width of 1, but
  // "a", "b" without a limit.
  SkipSeparators(lSkipWidth);
  return token;
}

// Counts by walking the whole text from the start, then puts the reading position back so that a
// running TokenNext loop can go on.
int32_t TTokenizer::TokenCount() {
  const int32_t saved = lTokenZeiger;
  Reset();
  int32_t count = 0;
  while (!TokenEnd()) {
    TokenNext();
    ++count;
  }
  lTokenZeiger = saved;
  return count;
}

std::string TTokenizer::TokenSep(bool) { return {}; }

std::string SpaceString(int count) {
  return count > 0 ? std::string(static_cast<size_t>(count), ' ') : std::string();
}

std::string RepeatString(std::string_view text, int count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(text.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

std::string LeftString(std::string_view text, int count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, OffsetOfCharacters(text, count)));
}

// length counts characters, not bytes: "äb" padded to 4 with "." gives "äb..", which is five
// bytes.
std::string PadOrCutString(std::string_view text, int length, char32_t padChar) {
  if (length <= 0) return {};
  std::string out = LeftString(text, length);
  const size_t have = CharacterCount(out);
  if (have < static_cast<size_t>(length))
    out += RepeatString(Utf8Of(padChar), length - static_cast<int>(have));
  return out;
}

// On a hit, returns its start and moves position behind it: searching "bc" in "abcabc" from 3
// returns 5 and sets position to 7. On a miss, returns 0 and moves position past the end.
int FindSubStringFrom(std::string_view text, std::string_view search, int& position) {
  if (position < 1) position = 1;
  // An empty search hits without advancing, so callers that loop must rule it out first, as the
  // two below do.
  if (search.empty()) return position;
  const auto textLen = static_cast<int>(text.size());
  for (int start = position; start <= textLen; ++start) {
    if (text.compare(static_cast<size_t>(start - 1), search.size(), search) == 0) {
      position = start + static_cast<int>(search.size());
      return start;
    }
  }
  if (position <= textLen) position = textLen + 1;
  return 0;
}

std::string ReplaceSubString(std::string_view source, std::string_view search,
                             std::string_view replace, int fromOccurrence, int maxCount) {
  if (source.empty()) return {};
  if (search.empty()) return std::string(source);
  int position = 1;
  // Moves past the first fromOccurrence - 1 hits, which stay unchanged. With "a-b-c", "-" to "+",
  // fromOccurrence 2 and maxCount 1, position becomes 3, "a-" is copied and the result is "a-b+c".
  for (int skipped = 1; skipped < fromOccurrence; ++skipped) {
    if (FindSubStringFrom(source, search, position) == 0) return std::string(source);
  }
  std::string out(source.substr(0, static_cast<size_t>(position - 1)));
  int replaced = 0;
  while (maxCount <= 0 || replaced < maxCount) {
    const int previousEnd = position;
    const int found = FindSubStringFrom(source, search, position);
    if (found == 0) {
      // The failed search moved position to the end; without restoring it the text behind the last
      // hit would be lost.
      position = previousEnd;
      break;
    }
    out += source.substr(static_cast<size_t>(previousEnd - 1),
                         static_cast<size_t>(found - previousEnd));
    out += replace;
    ++replaced;
  }
  out += source.substr(static_cast<size_t>(position - 1));
  return out;
}

int CountSubString(std::string_view search, std::string_view text, int startAfter) {
  if (search.empty() || text.empty()) return 0;
  // startAfter is the number of leading bytes to leave out. Hits do not overlap, so "aa" counts
  // once in "aaa".
  int position = startAfter < 0 ? 1 : startAfter + 1;
  int count = 0;
  while (FindSubStringFrom(text, search, position) != 0) ++count;
  return count;
}

bool CharInText(char32_t ch, std::string_view text) {
  // Compares whole code points, so a byte inside a multi-byte character cannot match ch by
  // accident.
  for (size_t pos = 0; pos < text.size();)
    if (NextCodePoint(text, pos) == ch) return true;
  return false;
}
