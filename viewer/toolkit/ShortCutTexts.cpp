/*
 * Converts between German shortcut texts and 16-bit shortcut codes. TextToShortCut strips modifier
 * names from the front and looks up the remainder as a key; ShortCutToText goes the other way from
 * the low byte and the modifier bits. Both share the table of key names, so a key added there can
 * be read and written at once.
 */
#include "ShortCutTexts.h"

#include "AsciiText.h"
#include "VirtualKeys.h"

// Entries are addressed by position, so inserting one in the middle renumbers those after it. The
// array size comes from ShortCutTextCount; with too few texts the rest would silently be empty.
const std::array<std::string_view, ShortCutTextCount> ShortCutTexts = {
    "Strg+N",       "Strg+E",       "Strg+Entf",    "Esc",    "Esc",          "Esc",
    "Strg+U",       "Strg+Enter",   "Strg+Enter",   "Strg+S", "Umsch+Strg+S", "Strg+C",
    "Strg+V",       "Strg+Alt+D",   "Strg+Z",       "Strg+X", "Strg+O",       "Umsch+Strg+Z",
    "Umsch+Strg+V", "Umsch+Strg+I", "Umsch+Strg+E", "F1",     "F2",           "F3",
    "F4",           "F5",           "F6",           "Strg+I", "Strg+D",       "Umsch+Strg+D",
    "Umsch+Strg+F"};

namespace {

struct TKeyName {
  int Key;
  std::string_view Name;
};

// The German key names; the first name of a key is the one written.
constexpr TKeyName KeyNames[] = {
    {VK_BACK,
     "R\xC3\xBC"
     "ck"},
    {VK_TAB, "Tab"},
    {VK_ESCAPE, "Esc"},
    {VK_RETURN, "Enter"},
    {VK_SPACE, "Leer"},
    {VK_PRIOR, "Bild auf"},
    {VK_NEXT, "Bild ab"},
    {VK_END, "Ende"},
    {VK_HOME, "Pos1"},
    {VK_LEFT, "Links"},
    {VK_UP, "Auf"},
    {VK_RIGHT, "Rechts"},
    {VK_DOWN, "Ab"},
    {VK_INSERT, "Einfg"},
    {VK_DELETE, "Entf"},
    {VK_OEM_PLUS, "+"},
    {VK_OEM_COMMA, ","},
    {VK_OEM_MINUS, "-"},
    {VK_OEM_PERIOD, "."},
};

struct TModifierName {
  TShortCut Bit;
  std::string_view Name;
};

// "Umsch" does not swallow the start of "Umschalt+S", because a match needs the "+" directly after
// the name.
constexpr TModifierName ModifierNames[] = {
    {scShift, "Umsch"}, {scShift, "Umschalt"}, {scCtrl, "Strg"}, {scAlt, "Alt"}};

std::string KeyName(int key) {
  // The codes of letters and digits equal their ASCII characters, so the code itself is the name.
  if ((key >= VK_A && key <= VK_A + 25) || (key >= VK_0 && key <= VK_0 + 9))
    return std::string(1, static_cast<char>(key));
  if (key >= VK_F1 && key <= VK_F1 + 23) return "F" + std::to_string(key - VK_F1 + 1);
  for (const TKeyName& entry : KeyNames)
    if (entry.Key == key) return std::string(entry.Name);
  return {};
}

int KeyOfName(std::string_view name) {
  if (name.size() == 1) {
    const char c = UpperAscii(name[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  // At least two characters are required, so "F" alone is the letter key. "F12" gives VK_F1 + 11;
  // "F25" or "Fx" falls through to the table and ends as 0.
  if (name.size() >= 2 && UpperAscii(name[0]) == 'F') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') {
        number = -1;
        break;
      }
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return VK_F1 + number - 1;
  }
  for (const TKeyName& entry : KeyNames)
    if (SameTextAscii(entry.Name, name)) return entry.Key;
  return 0;
}

}  // namespace

// "Umsch+Strg+S" loses "Umsch+" and "Strg+" in two rounds, and the remaining "S" (0x53) gives
// 0x6053. A repeated modifier sets the same bit again.
TShortCut TextToShortCut(std::string_view text) {
  TShortCut modifiers = 0;
  // A modifier is a name followed by "+"; what is left after the last one is the key, so
  // "Strg++" names the plus key.
  for (;;) {
    bool found = false;
    for (const TModifierName& modifier : ModifierNames) {
      const size_t length = modifier.Name.size();
      if (text.size() > length && text[length] == '+' &&
          SameTextAscii(text.substr(0, length), modifier.Name)) {
        modifiers |= modifier.Bit;
        text.remove_prefix(length + 1);
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  const int key = KeyOfName(text);
  // With an unknown key the modifiers are dropped too, so a bare modifier combination is not
  // returned.
  return key == 0 ? scNone : static_cast<TShortCut>(modifiers | key);
}

std::string ShortCutToText(TShortCut shortCut) {
  std::string name = KeyName(shortCut & 0xFF);
  if (name.empty()) return {};
  std::string text;
  if (shortCut & scShift) text += "Umsch+";
  if (shortCut & scCtrl) text += "Strg+";
  if (shortCut & scAlt) text += "Alt+";
  return text + name;
}
