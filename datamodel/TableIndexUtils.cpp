#include "TableIndexUtils.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "StringsAndCharsUtils.h"

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The same collator settings as SameAnsiText: German, secondary strength (case ignored).
icu::Collator* GermanCaseInsensitiveCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(
        icu::Collator::createInstance(icu::Locale::getGermany(), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  return collator.get();
}

}  // namespace

std::string UpperAsciiKey(std::string_view text) {
  std::string key(text);
  for (char& c : key) c = UpperAscii(c);
  return key;
}

bool FoldsToUpperAsciiKey(std::string_view text, std::string_view key) {
  if (text.size() != key.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperAscii(text[i]) != key[i]) return false;
  }
  return true;
}

std::string SameAnsiTextKey(std::string_view text) {
  if (text.empty()) return {};
  icu::Collator* collator = GermanCaseInsensitiveCollator();
  if (collator == nullptr) return UpperCaseText(text);
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string key(64, '\0');
  int32_t length = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()),
                                        static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(length);
    length = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), length);
  }
  key.resize(length > 0 ? length : 0);
  // A text that only holds ignorable characters has an empty sort key body; keep it
  // findable by giving every key at least the terminator byte.
  if (key.empty()) key.push_back('\0');
  return key;
}

void TTableIndex::File(const TRow* row, TIndexSlot& slot, std::string key) {
  Unfile(row, slot);
  if (key.empty()) return;
  slot.Key = std::move(key);
  rows_.emplace(std::string_view(slot.Key), row);
}

void TTableIndex::Unfile(const TRow* row, TIndexSlot& slot) {
  if (slot.Key.empty()) return;
  auto range = rows_.equal_range(std::string_view(slot.Key));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == row) {
      rows_.erase(it);
      break;
    }
  }
  slot.Key.clear();
}
