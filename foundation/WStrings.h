#pragma once
// The separator tokenizer and small routines for filling up, repeating, searching and
// replacing text.
//
// Texts are UTF-8. Positions are 1-based byte positions into the UTF-8 text (searching
// compares bytes exactly, which for UTF-8 is the same as comparing characters exactly);
// counts of characters (LeftString, PadOrCutString, SpaceString) count code points, so a
// character is never cut in half.

#include <cstdint>
#include <string>
#include <string_view>

class TTokenizer {
 public:
  // Separators: each character of sTrenn is a separator by itself; an empty text selects
  // DefaultSeparators. A skip width of 0 or less means unlimited.
  TTokenizer(std::string_view sQuell, std::string_view sTrenn, int32_t lSkipWeite);
  // The same with the skip width before the separators, as some callers write it.
  TTokenizer(std::string_view sQuell, int32_t lSkipWeite, std::string_view sTrenn);
  virtual ~TTokenizer() = default;

  void Reset();
  std::string TokenNext();
  bool TokenEnd() const { return lTokenZeiger > lSrcLen; }
  virtual int32_t TokenCount();
  virtual std::string TokenSep(bool bHinter);
  int32_t TokenAt() const { return lTokAt; }

  // Blank, U+0000, tab, LF, CR, U+001A, U+008D, then , . ; : ! ? / \ < > ( ) # % + - *
  static const std::u32string& DefaultSeparators();

 protected:
  virtual std::string ReadToken();

 private:
  bool IsSeparatorAt(int32_t position, int32_t& width) const;
  void SkipSeparators(int32_t maxCount);

  std::string sSource;
  std::u32string sSeparators;
  int32_t lSkipWidth;
  int32_t lTokenZeiger = 1;
  int32_t lTokAt = 0;
  int32_t lSrcLen;
};

std::string SpaceString(int count);
std::string RepeatString(std::string_view text, int count);
std::string LeftString(std::string_view text, int count);
// Exactly `length` characters: cut, or filled up with padChar.
std::string PadOrCutString(std::string_view text, int length, char32_t padChar);
// Replaces at most maxCount (0 or less: every) occurrences of search, starting with
// occurrence fromOccurrence (1 or less: the first); case-sensitive. An empty search
// leaves the source unchanged.
std::string ReplaceSubString(std::string_view source, std::string_view search,
                             std::string_view replace, int fromOccurrence, int maxCount);
// Non-overlapping occurrences of search in text from position startAfter + 1.
int CountSubString(std::string_view search, std::string_view text, int startAfter);
bool CharInText(char32_t ch, std::string_view text);
// Searches from position; returns the 1-based start of the match and leaves position on
// the first byte after it, or returns 0 with position behind the end of text.
int FindSubStringFrom(std::string_view text, std::string_view search, int& position);
