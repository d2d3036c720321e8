/*
 * Holds a set of numbered debug switches and fills it from a comma-separated list or a text file.
 * Both loaders clear the earlier switches first and then go through Set, which drops numbers
 * outside the range.
 */
#include "DebugerUtils.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FormatUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"

TDebugManager* GlobalDebugManager = nullptr;

STORED_TABLE(TDebugManager, TStreamableClass)

namespace {

int SwitchNumber(std::string_view text) { return StrToIntIgnorePoints(text, 0); }

}  // namespace

// An index outside the range reads as switched off.
bool TDebugManager::DisplayMessage(int Index) const {
  return Index >= 0 && Index < Count && D[Index];
}

void TDebugManager::Set(int index, bool value) {
  if (index >= 0 && index < Count) D[index] = value;
}

void TDebugManager::LoadIDs(std::string_view IDs) {
  // The list replaces the old switches: "3,7" leaves just 3 and 7 on, and an empty list leaves
  // none.
  Clear();
  if (IDs.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t comma = IDs.find(',', start);
    const std::string_view entry =
        IDs.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    Set(SwitchNumber(entry), true);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

void TDebugManager::LoadIDsFromFile(const std::string& FileName) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) return;
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return;
    // All lines are read before Clear, so a file that is missing or cannot be opened leaves the
    // switches as they were.
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Files with Windows line ends keep a carriage return after getline, which would spoil the
      // comparisons below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    Clear();
    for (const std::string& line : lines) {
      if (line.empty() || line[0] == ';') continue;
      const size_t semicolon = line.find(';');
      const std::string_view text(line);
      const std::string_view name = text.substr(0, semicolon);
      // "12" and "12;+" switch 12 on, "12;-" switches it off. Lines apply in file order, so a
      // later one overrides an earlier one.
      const std::string_view flag =
          semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
      if (SameAnsiText(name, "All")) {
        All();
      } else if (SameAnsiText(name, "Nothing")) {
        Nothing();
      } else {
        Set(SwitchNumber(name), flag != "-");
      }
    }
  } catch (...) {
    ReportCurrentException("TDebugManager.LoadIDsFromFile");
  }
}
