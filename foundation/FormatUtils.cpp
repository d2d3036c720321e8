/*
 * Turns numbers and amounts of money typed by a user into doubles or integers, and writes such
 * values back as text with the German separators. On the way out, FormatFloatDecimals and
 * CurrencyText both round through RoundToDecimals, which works on decimal digits held as text. On
 * the way in, MoneyStringToFloat strips prefix, symbol and points, then hands the rest to
 * StrToFloatTolerant, which ends in the strict ParsePlainDecimal. FloatToMoneyString reads the two
 * currency variables on each call, so a change to them takes effect at once.
 */
#include "FormatUtils.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "AsciiText.h"
#include "FormatSettings.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"

// When false, FloatToMoneyString writes a plain number with two decimals, without grouping or
// currency symbol.
bool UseCurrencyFormat = true;
// Any value other than 2 also makes FloatToMoneyString pad its text on the left to eight
// characters.
int32_t CurrencyDecimals = 2;

std::function<void()> MessageBeepHandler;

namespace {

const TFormatSettings& Settings() { return GermanFormatSettings(); }

// A finite value rounded to a count of decimals: digits without sign or separators.
struct DecimalDigits {
  bool negative = false;
  // Holds at least one digit: "0" when there is no integer part.
  std::string integer;
  // Exactly as many digits as decimals were asked for, so empty for none.
  std::string fraction;
};

// Rounds half away from zero on the shortest text that reads back as the same double:
// that text is the number the user typed or the program computed, whereas the binary
// value may lie just below it (0.29 is stored as 0.28999...).
DecimalDigits RoundToDecimals(double value, int decimals) {
  // In fixed notation the largest double has 309 integer digits and the smallest values need about
  // 324 decimals, so 512 bytes hold any finite value.
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
  std::string_view text(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0);
  const size_t point = text.find('.');
  DecimalDigits out;
  out.integer = std::string(text.substr(0, point));
  if (out.integer.empty()) out.integer = "0";
  std::string fraction = point == std::string_view::npos ? "" : std::string(text.substr(point + 1));
  const auto wanted = static_cast<size_t>(decimals);
  // Only the first dropped digit decides, and it must be read before resize cuts it off. With
  // 2.675 and two decimals the fraction "675" has '5' at index 2, so "67" becomes "68".
  bool roundUp = fraction.size() > wanted && fraction[wanted] >= '5';
  fraction.resize(wanted, '0');
  // Carries from right to left and stops at the first digit that is not 9. 9.995 with two decimals
  // turns "99" into "00" and the carry goes on into the integer part. With no decimals this loop
  // does not run and the carry goes straight there.
  for (size_t i = fraction.size(); roundUp && i-- > 0;) {
    roundUp = fraction[i] == '9';
    fraction[i] = roundUp ? '0' : static_cast<char>(fraction[i] + 1);
  }
  for (size_t i = out.integer.size(); roundUp && i-- > 0;) {
    roundUp = out.integer[i] == '9';
    out.integer[i] = roundUp ? '0' : static_cast<char>(out.integer[i] + 1);
  }
  // A carry left over here means that every integer digit was 9 and is now 0, so 9.995 ends as
  // "10" and "00".
  if (roundUp) out.integer.insert(out.integer.begin(), '1');
  out.fraction = std::move(fraction);
  const auto nonZero = [](const std::string& s) {
    return s.find_first_not_of('0') != std::string::npos;
  };
  // A value that rounds to zero is written without a sign.
  out.negative = std::signbit(value) && (nonZero(out.integer) || nonZero(out.fraction));
  return out;
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// RoundToDecimals casts the count to size_t, where a negative one would become a huge length, so
// its callers clamp first.
int ClampDecimals(int decimals) { return std::clamp(decimals, 0, 340); }

std::string GroupThousands(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // Counts the digits still to come, so the groups line up from the right: "1234567" gets a
    // separator before index 1 (six left) and index 4 (three left), giving "1.234.567".
    if (i > 0 && (n - i) % 3 == 0) out += Settings().ThousandSeparator;
    out += digits[i];
  }
  return out;
}

// The currency layout of the settings: "1.234,56 €", negative "-1.234,56 €".
std::string CurrencyText(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  const DecimalDigits d = RoundToDecimals(value, ClampDecimals(decimals));
  std::string out = d.negative ? "-" : "";
  out += GroupThousands(d.integer);
  if (!d.fraction.empty()) {
    out += Settings().DecimalSeparator;
    out += d.fraction;
  }
  out += ' ';
  out += Settings().CurrencyString;
  return out;
}

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  // The loop has no step of its own and ends only because NextCodePoint moves pos forward.
  for (size_t pos = 0; pos < text.size();) out += NextCodePoint(text, pos);
  return out;
}

std::string Utf8Of(std::u32string_view chars) {
  std::string out;
  for (const char32_t ch : chars) AppendUtf8(out, ch);
  return out;
}

void EraseAll(std::string& text, std::string_view what) {
  // An empty search text is found at every position and erases nothing, so the loop would not end.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
}

// Cuts control characters as well as blanks. The casts to unsigned keep UTF-8 bytes from 0x80 up
// from counting as negative and being cut where char is signed.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits, optional "." and fraction, at least one digit, nothing else.
bool ParsePlainDecimal(std::string_view text, double& result) {
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a "+".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Checking the characters first keeps out forms that from_chars would take, such as "inf" or a
  // second minus sign. "5." and ".5" both pass, a lone "." does not.
  size_t digits = 0, points = 0;
  for (const char c : text) {
    if (IsDigit(c))
      ++digits;
    else if (c == '.')
      ++points;
    else
      return false;
  }
  if (digits == 0 || points > 1) return false;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // A number too large for a double fails here. On every failure result keeps its old value, so
  // callers must look at the return value.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  result = negative ? -value : value;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Takes off a currency prefix. The system's rule drops "-SFR" whole and with it the sign;
// the sign is kept here, since "-SFR 20" is a debit of 20, not a credit.
std::string RemoveMoneyPrefix(std::string_view text) {
  // Prefixes are compared in upper case but cut from the original text, which relies on
  // UpperAsciiText keeping the length.
  const std::string upper = UpperAsciiText(text);
  struct Prefix {
    std::string_view text;
    bool keepsSign;
  };
  // The forms with a point come first; otherwise "SFR" would match "SFR. 20" and leave the point
  // behind. "-SFR 20" becomes "- 20", whose blank is dropped later, giving -20.
  for (const Prefix p :
       {Prefix{"SFR.", false}, Prefix{"SFR", false}, Prefix{"-SFR.", true}, Prefix{"-SFR", true}}) {
    if (StartsWith(upper, p.text))
      return (p.keepsSign ? "-" : "") + std::string(text.substr(p.text.size()));
  }
  if (StartsWith(UpperCaseText(text), "\xC3\x96S")) {  // "ÖS", Austrian schilling
    // Two characters are cut rather than a fixed number of bytes, because the umlaut takes more
    // than one byte in UTF-8.
    const std::u32string chars = CodePoints(text);
    return Utf8Of(std::u32string_view(chars).substr(2));
  }
  return std::string(text);
}

bool IsMoneyOperator(char c) { return c == '*' || c == '+' || c == '-' || c == '/'; }

void NormaliseOperand(std::string& operand) {
  const char decimal = Settings().DecimalSeparator;
  const char thousands = Settings().ThousandSeparator;
  for (const char c : operand) {
    // An operand with any other character, such as a letter, is left untouched. Its comma then
    // survives until StrToFloatTolerant deals with it.
    if (!(c == ' ' || c == '(' || c == ')' || IsDigit(c) || c == decimal || c == thousands)) return;
  }
  std::replace(operand.begin(), operand.end(), ',', '.');
  // Commas are points by now, so several points mean that commas were used for grouping too:
  // "1,234,56" becomes "1.234.56" and then "1234.56".
  if (std::count(operand.begin(), operand.end(), thousands) > 1)
    operand.erase(operand.find(thousands), 1);
}

}  // namespace

void DoNothing() {}

void PlayMessageBeep() {
  if (MessageBeepHandler) {
    MessageBeepHandler();
    return;
  }
  if (isatty(STDERR_FILENO) == 1) {
    // The result is taken only to satisfy compilers that warn when it is dropped; a beep that
    // fails is ignored.
    [[maybe_unused]] const auto written = write(STDERR_FILENO, "\a", 1);
  }
}

std::string CommaToPoint(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

double StrToFloatTolerant(std::string_view text, double fallback) {
  std::string kept;
  // The range from '*' to '9' covers * + , - . / and the digits, so blanks, letters and currency
  // signs vanish. A '*' or '/' that stays makes the parse fail and gives the fallback.
  for (const char c : text)
    if (c >= '*' && c <= '9') kept += c;
  const char thousands = Settings().ThousandSeparator;
  // Points count as thousands separators only when a decimal comma is present: "1.234,56" gives
  // 1234.56, while "1.234" gives 1.234.
  if (kept.find(Settings().DecimalSeparator) != std::string::npos) {
    for (int pass = 0; pass < 99; ++pass) {
      const size_t at = kept.find(thousands);
      // A point with fewer than three characters after it cannot mark a thousand, so it stays.
      if (at == std::string::npos || kept.size() - at - 1 < 3) break;
      kept.erase(at, 1);
    }
  }
  double result = 0;
  return ParsePlainDecimal(CommaToPoint(kept), result) ? result : fallback;
}

int32_t StrToIntIgnorePoints(std::string_view text, int32_t fallback) {
  std::string rest(text);
  // Up to two points are dropped wherever they stand, so "1.234.567" reads as 1234567.
  for (int i = 0; i < 2; ++i)
    if (const size_t at = rest.find('.'); at != std::string::npos) rest.erase(at, 1);
  std::string_view digits(rest);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // This rejects a second sign, which from_chars would accept as a minus, and also blanks after
  // the number.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return fallback;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  if (negative) value = -value;
  // The value is negated in 64 bits before the range check, so -2147483648 is still accepted.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return fallback;
  return static_cast<int32_t>(value);
}

std::string IntegerToString(int32_t value) { return std::to_string(value); }

std::string IntToStrEmptyIfZero(int32_t value) {
  return value == 0 ? std::string() : IntegerToString(value);
}

std::string FormatFloatDecimals(double value, int decimals, bool trimZeros) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  decimals = ClampDecimals(decimals);
  const DecimalDigits d = RoundToDecimals(value, decimals);
  std::string out = d.negative ? "-" : "";
  out += d.integer;
  const char decimal = Settings().DecimalSeparator;
  // Trimming must stay inside this branch: without a separator to stop at, "100" would shrink to
  // "1". With one, "12,50" becomes "12,5" and "100,00" becomes "100".
  if (decimals > 0) {
    out += decimal;
    out += d.fraction;
    if (trimZeros) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == decimal) out.pop_back();
    }
  }
  return out;
}

std::string FloatToStrWithPoint(double value, int decimals) {
  // FormatFloatDecimals does not group thousands, so the one comma that can occur is the decimal
  // separator.
  return CommaToPoint(FormatFloatDecimals(value, decimals, false));
}

std::string FloatToMoneyString(double value, bool emptyIfZero, bool cutCents) {
  // Tests the value itself, not the rounded text: 0.001 is still written as "0,00 €".
  if (emptyIfZero && value == 0) return {};
  std::string text;
  if (!UseCurrencyFormat) {
    text = FormatFloatDecimals(value, 2, false);
  } else if (CurrencyDecimals == 2) {
    text = CurrencyText(value, 2);
  } else {
    text = CurrencyText(value, CurrencyDecimals);
    // Width is counted in characters, since "€" takes three bytes in UTF-8. With no decimals, "5
    // €" has three and gets five blanks in front.
    const size_t width = CodePoints(text).size();
    if (width < 8) text.insert(0, 8 - width, ' ');
  }
  if (cutCents && text.find(',') != std::string::npos) {
    // Removes the decimal separator and two decimals in front of " €".
    std::u32string chars = CodePoints(text);
    if (chars.size() >= 5) {
      // "1.234,56 €" has ten characters; taking three from index 5 removes ",56" and leaves "1.234
      // €".
      chars.erase(chars.size() - 5, 3);
      text = Utf8Of(chars);
    }
  }
  return text;
}

// Points are always grouping here, so "12.50" reads as 1250, unlike in StrToFloatTolerant. The
// fallback is returned only when nothing is left after stripping; text that cannot be read gives
// 0.
double MoneyStringToFloat(std::string_view text, double fallback) {
  std::string rest = RemoveMoneyPrefix(text);
  EraseAll(rest, Settings().CurrencyString);
  EraseAll(rest, ".");
  rest = std::string(TrimBlanks(rest));
  if (rest.empty()) return fallback;

  std::string joined;
  std::string operand;
  for (const char c : rest) {
    // Each operator ends an operand, so separators are settled per operand. A leading minus is an
    // operator after an empty operand and is carried over as it stands.
    if (IsMoneyOperator(c)) {
      NormaliseOperand(operand);
      joined += operand;
      joined += c;
      operand.clear();
    } else {
      operand += c;
    }
  }
  // The last operand has no operator behind it and is settled here. "1.234,56 €" has come down to
  // "1234,56" and now becomes "1234.56".
  NormaliseOperand(operand);
  joined += operand;

  const char decimal = Settings().DecimalSeparator;
  const char thousands = Settings().ThousandSeparator;
  std::string kept;
  for (const char c : joined)
    if (IsMoneyOperator(c) || IsDigit(c) || c == decimal || c == thousands) kept += c;
  // Normalised operands no longer contain a comma, so StrToFloatTolerant takes their point as the
  // decimal one.
  return StrToFloatTolerant(kept, 0);
}

int CountChar(char32_t ch, std::string_view text, bool ignoreCase) {
  // The text is upper-cased below, so a letter from a to z must be raised too or it could not
  // match.
  if (ignoreCase && ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
  const std::string haystack = ignoreCase ? UpperCaseText(text) : std::string(text);
  int count = 0;
  for (size_t pos = 0; pos < haystack.size();)
    if (NextCodePoint(haystack, pos) == ch) ++count;
  return count;
}
