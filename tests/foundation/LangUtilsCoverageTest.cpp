// Every text the programs pass to TranslateText as a literal must have its pair in the
// shipped "Lang.txt"; otherwise a caption would read "Language-Error".

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "FilesAndFoldersUtils.h"
#include "LangUtils.h"

namespace fs = std::filesystem;

namespace {

// Turns the body of a C++ literal into the text the program would pass at run time, so that it can
// be compared with the table. \n and \t become control characters, and any other escaped character
// stands for itself, as in \" and \\. A lone backslash at the end is kept.
std::string Unescape(const std::string& literal) {
  std::string text;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      text += literal[i];
      continue;
    }
    char c = literal[++i];
    text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return text;
}

// file:line and text of every literal argument of TranslateText under the source folders.
std::vector<std::pair<std::string, std::string>> TranslatedLiterals(size_t& filesScanned) {
  // Group 1 is the body of the literal. A backslash takes the next character with it, so \" does
  // not end the match. The closing parenthesis must follow the quote, so calls with a variable or
  // with several joined literals are not matched.
  static const std::regex call(R"re(TranslateText\s*\(\s*(?:u8)?"((?:[^"\\]|\\.)*)"\s*\))re");
  std::vector<std::pair<std::string, std::string>> found;
  for (const char* folder : {"foundation", "datamodel", "service", "viewer"}) {
    const fs::path root = fs::path(VELMARIS_SOURCE_DIR) / folder;
    // A folder that is absent is passed over silently. The caller checks filesScanned so that a
    // wrong root cannot pass as a clean result.
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++filesScanned;
      const std::string source = File2Str(entry.path().string());
      for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
        const size_t line = 1 + std::count(source.begin(), source.begin() + it->position(), '\n');
        found.emplace_back(entry.path().string() + ":" + std::to_string(line),
                           Unescape((*it)[1].str()));
      }
    }
  }
  return found;
}

TEST(LangCoverageTest, EveryTranslatedLiteralIsInTheShippedTable) {
  const std::string langFile = std::string(VELMARIS_SOURCE_DIR) + "/dist/Lang.txt";
  ASSERT_TRUE(FileExists(langFile));
  TLangManager manager;
  manager.LoadFromFile(langFile);
  // Stops here when the table is empty, as otherwise each literal would be reported as lacking its
  // pair.
  ASSERT_GT(manager.LangItems.Count(), 0u);

  size_t filesScanned = 0;
  for (const auto& [where, text] : TranslatedLiterals(filesScanned))
    EXPECT_NE(manager.LangItems.LangItemOfOriginal(text), nullptr)
        << where << ": \"" << text << "\" has no pair in dist/Lang.txt";
  EXPECT_GT(filesScanned, 0u) << "no sources found under " << VELMARIS_SOURCE_DIR;
}

TEST(LangCoverageTest, ShippedTableHasNoEmptyOrRepeatedSource) {
  TLangManager manager;
  manager.LoadFromFile(std::string(VELMARIS_SOURCE_DIR) + "/dist/Lang.txt");
  std::set<std::string> seen;
  for (size_t i = 0; i < manager.LangItems.Count(); ++i) {
    const TLangItem& item = manager.LangItems.GetItem(i);
    EXPECT_FALSE(item.Original.empty()) << "pair " << i;
    EXPECT_FALSE(item.Text.empty()) << item.Original << " translates to nothing";
    // insert gives false in second when the text is already in the set. A lookup uses the first
    // pair of a source, so a later one would have no effect.
    EXPECT_TRUE(seen.insert(item.Original).second) << item.Original << " appears twice";
  }
}

}  // namespace
