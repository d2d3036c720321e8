#pragma once
// Comparison, yes/no, count-and-noun, trimming, wildcard and Base64 helpers, and the
// global words that the date and yes/no routines use (a translation may replace them).
//
// Texts are UTF-8; the "Ansi" twins take the same in-memory texts and work byte-wise.
// Case mapping and comparison follow German rules through ICU whatever the process
// locale is; upper-casing maps each character on its own, so "ß" stays "ß".

#include <array>
#include <string>
#include <string_view>

extern const std::string CRLFText;  // "\r\n"

// "JA", "NEIN", "Ja", "Nein", "und", "oder", "Und", "Oder".
extern std::array<std::string, 8> YesNoAndOrWords;
// JaText and NeinText are the words "Ja" and "Nein" of YesNoAndOrWords, so a translation
// of the global words reaches BoolToJaNein too.
extern std::string& JaText;
extern std::string& NeinText;
// Monday first: "Mo" .. "So" and "Montag" .. "Sonntag".
extern std::array<std::string, 7> ShortWeekDayNames;
extern std::array<std::string, 7> LongWeekDayNames;

// Equal ignoring case under German collation: "ärger" equals "ÄRGER", not "arger".
bool SameAnsiText(std::string_view a, std::string_view b);
bool ContainsLetter(std::string_view text);

std::string BoolToJaNein(bool value);
// With keepForFalse, false leaves result as it was; otherwise as the one-argument form.
void BoolToJaNein(bool value, bool keepForFalse, std::string& result);
// The same returning the text: false with keepForFalse gives the empty text.
std::string BoolToJaNein(bool value, bool keepForFalse);

// "1 Kontakt", "0 Kontakte", "2 Kontakte".
std::string FormatCountWithNoun(int count, std::string_view singular, std::string_view plural);
// Only "+", "-", ".", digits and the decimal separator; true for an empty text.
bool IsNumericText(std::string_view text);

std::string RemoveTrailingCRLF(std::string_view text);
std::string RemoveTrailingCRLFAnsi(std::string_view text);
std::string RemoveTrailingChar(std::string_view text, char32_t ch);
std::string RemoveTrailingCharAnsi(std::string_view text, char ch);

// "*" any run, "?" one character, all else exact; a mask of just "?" asks whether the
// text holds a "?".
bool MatchesWildcard(std::string_view text, std::string_view mask);
// MatchesWildcard after upper-casing both and folding Ä, Ö, Ü to AE, OE, UE; an empty mask
// matches every text.
bool MatchesMaskUmlautFolded(std::string_view text, std::string_view mask);

// Base64 (RFC 2045 alphabet, "=" fill) of the text's bytes, in lines of 76 characters
// separated by CR LF.
std::string StringToBase64(std::string_view text);

// Locale-independent German upper-casing, one character at a time ("ß" stays).
std::string UpperCaseText(std::string_view text);
char32_t UpperCaseChar(char32_t ch);
