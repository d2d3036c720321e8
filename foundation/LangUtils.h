#pragma once
// The translation table: the viewer shows its German texts through TranslateText, which
// looks each one up by its exact source text in "Lang.txt" of the program folder.
// A text without a pair shows as "Language-Error", so a missing pair is seen at once.
//
// "Lang.txt": UTF-8, the first line is skipped whatever it holds, empty lines and lines
// beginning with ";" are skipped, every other line is "source|text" (a line without "|"
// is a source with an empty text; anything after a second "|" is ignored).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view LanguageErrorText = "Language-Error";

struct TLangItem {
  std::string Original;  // the source text as the program passes it
  std::string Text;      // the text to show instead
};

class TLangItems {
 public:
  TLangItem& Add();
  TLangItem& GetItem(size_t index);  // throws std::out_of_range
  const TLangItem& GetItem(size_t index) const;
  void SetItem(size_t index, const TLangItem& item);
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }

  // Index of the first pair whose Text (not Original) equals the text exactly; -1 when none.
  int IndexOfOriginal(std::string_view text) const;
  // The first pair whose Original equals the text exactly (case-sensitive); nullptr if none.
  const TLangItem* LangItemOfOriginal(std::string_view original) const;
  // That pair's Text, or "Language-Error".
  std::string TextOfOriginal(std::string_view original) const;

 private:
  std::vector<TLangItem> items_;
};

class TLangManager {
 public:
  TLangItems LangItems;

  // Does nothing when the file does not exist (or cannot be read); otherwise replaces
  // every pair with the file's.
  void LoadFromFile(const std::string& fileName);
  // The same from the file's bytes.
  void LoadFromText(std::string_view text);
};

extern TLangManager* GlobalLangManager;

// TextOfOriginal on the global table; "Language-Error" while there is none.
std::string TranslateText(std::string_view source);
