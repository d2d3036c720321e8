/*
 * Keeps pairs of source text and shown text in memory and finds them by exact match. LoadFromFile
 * reads the whole file and hands its bytes to LoadFromText, which rebuilds LangItems;
 * TranslateText then searches the table of GlobalLangManager. Searches walk the vector from the
 * front, so of two lines with the same source the earlier one wins. Nothing is locked here, so a
 * load must not run while another thread translates.
 */
#include "LangUtils.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

TLangManager* GlobalLangManager = nullptr;

TLangItem& TLangItems::Add() { return items_.emplace_back(); }
TLangItem& TLangItems::GetItem(size_t index) { return items_.at(index); }
const TLangItem& TLangItems::GetItem(size_t index) const { return items_.at(index); }
void TLangItems::SetItem(size_t index, const TLangItem& item) { items_.at(index) = item; }

int TLangItems::IndexOfOriginal(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Text == text) return static_cast<int>(i);
  return -1;
}

// The pointer leads into items_, so Add, Clear or a new load can leave it dangling.
const TLangItem* TLangItems::LangItemOfOriginal(std::string_view original) const {
  for (const TLangItem& item : items_)
    if (item.Original == original) return &item;
  return nullptr;
}

std::string TLangItems::TextOfOriginal(std::string_view original) const {
  const TLangItem* item = LangItemOfOriginal(original);
  return item != nullptr ? item->Text : std::string(LanguageErrorText);
}

void TLangManager::LoadFromFile(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  LoadFromText(text);
}

void TLangManager::LoadFromText(std::string_view text) {
  LangItems.Clear();
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Without a further newline end is npos: substr takes the rest as the last line and text
    // becomes empty, which ends the loop.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {  // a title line, whatever it holds
      first = false;
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    size_t bar = line.find('|');
    TLangItem& item = LangItems.Add();
    // "Ja|Yes|x" gives Original "Ja" and Text "Yes".
    item.Original = std::string(line.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view rest = line.substr(bar + 1);
      item.Text = std::string(rest.substr(0, rest.find('|')));
    }
  }
}

std::string TranslateText(std::string_view source) {
  if (GlobalLangManager == nullptr) return std::string(LanguageErrorText);
  return GlobalLangManager->LangItems.TextOfOriginal(source);
}
