#pragma once
// Conversions between the in-memory UTF-8 texts and the encodings the record format and
// peers use: Windows-1252 ("Ansi" texts) and UTF-16 ("Unicode" texts).

#include <string>
#include <string_view>

// UTF-8 to Windows-1252; a character the code page cannot hold (or a broken UTF-8
// sequence) becomes "?".
std::string Utf8ToAnsi(std::string_view utf8);
// Windows-1252 to UTF-8; every byte maps to one character, so this never fails and
// Utf8ToAnsi(AnsiToUtf8(b)) == b for every byte string b.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to UTF-16 (native char16_t); a broken sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes one code point at pos and advances pos; returns U+FFFD for a broken sequence
// (advancing by one byte).
char32_t NextCodePoint(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

// Number of UTF-16 code units the text needs (what a Delphi "Length" of a string gives).
size_t Utf16Length(std::string_view utf8);
