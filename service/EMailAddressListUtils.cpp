/*
 * Splits a typed recipient list into single addresses, keeps them as items with name, address and
 * raw text, and formats them again for display. AddAddresses leads the way in:
 * SplitEmailAddressList cuts the text at separators, then AddAddress has ParseAddress divide each
 * part. Lookup and deletion go by the address alone, never by the name.
 */
#include "EMailAddressListUtils.h"

#include "StringsAndCharsUtils.h"

namespace {

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from being negative and so taken for
// blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into text, so it must not outlive the characters passed in.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string WithoutChars(std::string_view text, std::string_view drop) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (drop.find(c) == std::string_view::npos) result += c;
  }
  return result;
}

// Removed wherever they stand, not just at the ends: "Mail Team" becomes "MailTeam".
constexpr std::string_view CleanChars = "<>\"' ";

struct TParsedAddress {
  std::string Name;
  std::string EmailAddress;
};

// The name before the first "<", the address up to the next "<" (or the end) without a
// closing ">".
TParsedAddress ParseAddress(std::string_view raw) {
  TParsedAddress parsed;
  size_t open = raw.find('<');
  // Without a bracket the whole text is the address, taken unchanged, and Name stays empty.
  if (open == std::string_view::npos) {
    parsed.EmailAddress = std::string(raw);
    return parsed;
  }
  // The quotes go before the trimming, so blanks just inside them are trimmed as well. The
  // temporary string lives until the copy is made, which keeps the trimmed view valid.
  parsed.Name = std::string(TrimBlanks(WithoutChars(raw.substr(0, open), "\"")));
  std::string_view rest = raw.substr(open + 1);
  size_t next = rest.find('<');
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  if (rest.size() > 1 && rest.back() == '>') rest.remove_suffix(1);
  parsed.EmailAddress = std::string(TrimBlanks(rest));
  return parsed;
}

std::string NameForDisplay(const std::string& name) {
  if (name.find('\'') != std::string::npos && name.size() >= 2)
    return name.substr(1, name.size() - 2);
  return name;
}

std::string Bracketed(const std::string& address, bool useHTML) {
  return useHTML ? "&lt;" + address + "&gt;" : "<" + address + ">";
}

}  // namespace

STORED_TABLE(TEMailAddressItem, TVisibleCollectionItem, STORED(Ansi, EmailAddress),
             STORED(Ansi, Name), STORED(Ansi, RawText))

std::string TEMailAddressItem::CleanEmailAddress() const {
  return WithoutChars(FEmailAddress, CleanChars);
}

std::string TEMailAddressItem::CleanEmailName() const { return WithoutChars(FName, CleanChars); }

std::string TEMailAddressItem::DisplayNameAndEmailAddress() const {
  return FName + " <" + FEmailAddress + ">";
}

STORED_TABLE(TEMailAddressList, TVisibleCollection)

void TEMailAddressList::SetItem(int index, const TEMailAddressItem* value) {
  // An index for which Items returns no row is ignored.
  if (TEMailAddressItem* row = Items(index)) row->Assign(value);
}

// Cuts at commas and semicolons outside quotes, parentheses and angle brackets. The text "Sales,
// EU" <s@x>; b@y gives two parts, because the first comma is inside quotes. Quotes, brackets and
// comments stay in the parts for ParseAddress. If one of them is never closed, the rest of the
// text belongs to the last part.
std::vector<std::string> SplitEmailAddressList(std::string_view RawText) {
  std::vector<std::string> parts;
  std::string current;
  bool inQuotes = false;
  bool inAngle = false;
  int parentheses = 0;
  auto flush = [&] {
    std::string_view part = TrimBlanks(current);
    // Parts of blanks only are dropped, so doubled or trailing separators add no empty entries.
    if (!part.empty()) parts.emplace_back(part);
    current.clear();
  };
  for (size_t i = 0; i < RawText.size(); ++i) {
    char c = RawText[i];
    if (inQuotes) {
      // An escaped character is copied together with its backslash and not examined, so \" does
      // not end the quotes.
      if (c == '\\' && i + 1 < RawText.size()) {
        current += c;
        c = RawText[++i];
      } else if (c == '"') {
        inQuotes = false;
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (parentheses > 0) {
      // Parentheses nest, so a count is kept rather than a flag: "(a (b), c)" is still open at its
      // comma.
      if (c == '(') ++parentheses;
      if (c == ')') --parentheses;
    } else if (c == '(') {
      ++parentheses;
    } else if (inAngle) {
      if (c == '>') inAngle = false;
    } else if (c == '<') {
      inAngle = true;
    } else if (c == ',' || c == ';') {
      flush();
      // Skips the append below, which keeps the separator out of both parts.
      continue;
    }
    current += c;
  }
  flush();
  return parts;
}

// Replaces the list's contents; use AddAddress to append to them.
void TEMailAddressList::AddAddresses(std::string_view RawText) {
  Clear();
  for (const std::string& part : SplitEmailAddressList(RawText)) AddAddress(part);
}

TEMailAddressItem* TEMailAddressList::AddAddress(std::string_view RawText) {
  TEMailAddressItem* item = Add();
  TParsedAddress parsed = ParseAddress(RawText);
  item->SetRawText(std::string(RawText));
  item->SetName(parsed.Name);
  item->SetEmailAddress(parsed.EmailAddress);
  return item;
}

// Only the address part of RawText counts, so a different name still matches. One call removes the
// first match only, and text without an address removes nothing.
void TEMailAddressList::DeleteAddress(std::string_view RawText) {
  TParsedAddress parsed = ParseAddress(RawText);
  if (parsed.EmailAddress.empty()) return;
  int index = IndexOfEmailAddress(parsed.EmailAddress);
  if (index >= 0) Delete(index);
}

// Returns the lowest matching index, which DeleteDoubles relies on, or -1.
int TEMailAddressList::IndexOfEmailAddress(std::string_view aEmailAddress) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->EmailAddress(), aEmailAddress)) return i;
  }
  return -1;
}

// Removes at most one entry per call, the earlier one of the first pair it meets. For a, b, a it
// finds index 0 from i = 2 and leaves b, a.
void TEMailAddressList::DeleteDoubles() {
  for (int i = 1; i < Count(); ++i) {
    int first = IndexOfEmailAddress(Items(i)->EmailAddress());
    if (first >= 0 && first < i) {
      Delete(first);
      return;
    }
  }
}

std::string TEMailAddressList::DisplayAddresses(std::string_view Delimiter) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += Delimiter;
    text += Items(i)->EmailAddress();
  }
  return text;
}

// An item without a name still takes its place between delimiters, so the output has as many
// places as the list has items.
std::string TEMailAddressList::DisplayNames(std::string_view Delimiter) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += Delimiter;
    text += Items(i)->Name();
  }
  return text;
}

std::string TEMailAddressList::DisplayNamesAndAddresses(std::string_view Delimiter,
                                                        bool UseHTML) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    const TEMailAddressItem* item = Items(i);
    if (i > 0) text += Delimiter;
    // The blank is added only along with a name, so a nameless item starts directly with its
    // bracket.
    if (!item->Name().empty()) text += NameForDisplay(item->Name()) + " ";
    text += Bracketed(item->EmailAddress(), UseHTML);
  }
  return text;
}

std::string TEMailAddressList::DisplayFirstNameAndAddress(bool UseHTML) const {
  if (Count() == 0) return {};
  const TEMailAddressItem* item = Items(0);
  std::string text;
  // Puts two blanks after the name, where DisplayNamesAndAddresses puts one.
  if (!item->Name().empty()) text = NameForDisplay(item->Name()) + "  ";
  return text + Bracketed(item->EmailAddress(), UseHTML);
}

// Returns the address stripped of CleanChars, unlike DisplayAddresses, which gives it as stored.
// An empty list gives an empty string.
std::string TEMailAddressList::DisplayFirstAddress() const {
  return Count() == 0 ? std::string() : Items(0)->CleanEmailAddress();
}

std::string TEMailAddressList::DisplayFirstName() const {
  return Count() == 0 ? std::string() : Items(0)->CleanEmailName();
}

std::string TEMailAddressList::NamesAndAddressesRaw() const {
  // The blank between entries is no separator to SplitEmailAddressList, so AddAddresses would not
  // part the entries there.
  return DisplayNamesAndAddresses(" ", false);
}
