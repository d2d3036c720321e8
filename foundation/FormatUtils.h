#pragma once
// Tolerant parsing of decimal numbers and amounts of money as users type them, and
// formatting of numbers with a fixed count of decimals. Everything uses the fixed German
// settings (decimal ",", thousands ".", currency "€"); the process locale is never asked.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Money formatter settings: set at start, not changed by the system.
extern bool UseCurrencyFormat;    // true
extern int32_t CurrencyDecimals;  // 2

void DoNothing();
// Sounds the default beep. The viewer may install its own sound (QApplication::beep);
// without one a BEL goes to the terminal, and a daemon without terminal stays silent.
extern std::function<void()> MessageBeepHandler;
void PlayMessageBeep();

std::string CommaToPoint(std::string_view text);
double StrToFloatTolerant(std::string_view text, double fallback);
int32_t StrToIntIgnorePoints(std::string_view text, int32_t fallback);
std::string IntegerToString(int32_t value);
std::string IntToStrEmptyIfZero(int32_t value);

// Rounds half away from zero on the value's shortest exact decimal text, so 0.29 gives
// "0,29" and 2.675 gives "2,68".
std::string FormatFloatDecimals(double value, int decimals, bool trimZeros);
std::string FloatToStrWithPoint(double value, int decimals);
// "1.234,56 €"; with cutCents "1.234 €". UTF-8: the "€" becomes one byte only where the
// text is written as Windows-1252.
std::string FloatToMoneyString(double value, bool emptyIfZero, bool cutCents);
double MoneyStringToFloat(std::string_view text, double fallback);

int CountChar(char32_t ch, std::string_view text, bool ignoreCase);
