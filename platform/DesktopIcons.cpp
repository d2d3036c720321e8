/*
 * Turns a file name into the path of an icon file. The constructor reads the glob rules and icon
 * name pairs of all data folders once and notes which theme folders exist; later lookups work on
 * these lists and go to the disk only to test for icon files. IconFileOf gets the type from
 * MimeTypeOf, derives candidate icon names from it and passes them to FindIcon until one has a
 * file. The lists keep the order of the data folders, which is what gives earlier folders
 * precedence.
 */
#include "DesktopIcons.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// A variable that is set but empty counts as unset. With neither XDG_DATA_HOME nor HOME, the list
// holds the shared folders alone.
std::vector<std::string> DefaultDataFolders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    folders.push_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    folders.push_back(std::string(h) + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream split(list);
  std::string folder;
  // Empty parts are dropped, so "/a::/b" gives two folders; an empty one would make paths such as
  // "/mime/globs2" at the root.
  while (std::getline(split, folder, ':'))
    if (!folder.empty()) folders.push_back(folder);
  return folders;
}

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for the negative values that bytes above 127 have
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "type:icon" lines; the first folder that names a type wins.
void ReadPairs(const std::string& file, std::vector<std::pair<std::string, std::string>>& to) {
  // A file that is absent simply yields no lines, so a data folder without it adds nothing.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
    to.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
}

std::string Lookup(const std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::string& key) {
  // The pairs were appended folder by folder, so stopping at the first match is what lets an
  // earlier folder override a later one.
  for (const auto& [type, icon] : pairs)
    if (type == key) return icon;
  return {};
}

// Size folders nearest 32 pixels first, then the scalable ones.
const std::vector<std::string>& SizeFolders() {
  static const std::vector<std::string> folders = {"32x32",   "48x48",   "24x24",   "64x64",
                                                   "22x22",   "96x96",   "16x16",   "128x128",
                                                   "256x256", "512x512", "scalable"};
  return folders;
}

}  // namespace

TDesktopIcons::TDesktopIcons(std::vector<std::string> dataFolders) {
  if (dataFolders.empty()) dataFolders = DefaultDataFolders();
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const std::string& folder : dataFolders) {
    std::ifstream globs(folder + "/mime/globs2");
    std::string line;
    while (std::getline(globs, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::stringstream fields(line);
      std::string weight, type, pattern, flags;
      // "50:text/x-c++src:*.C:cs" splits into weight 50, the type, the pattern and the flags. The
      // first three fields are required; a line with fewer is skipped.
      if (!std::getline(fields, weight, ':') || !std::getline(fields, type, ':') ||
          !std::getline(fields, pattern, ':'))
        continue;
      // May fail when the line has no fourth field; flags then stays empty and the rule ignores
      // letter case.
      std::getline(fields, flags);
      TGlob glob;
      glob.Weight = std::atoi(weight.c_str());
      glob.MimeType = type;
      glob.CaseSensitive = flags.find("cs") != std::string::npos;
      // Lowered once here because MimeTypeOf compares such patterns with the lowered file name;
      // both sides must be treated alike.
      glob.Pattern = glob.CaseSensitive ? pattern : Lower(pattern);
      globs_.push_back(std::move(glob));
    }
    ReadPairs(folder + "/mime/icons", icons_);
    ReadPairs(folder + "/mime/generic-icons", genericIcons_);
  }
  // Themes form the outer loop, so Adwaita in the last data folder still comes before hicolor in
  // the first.
  for (const char* theme : {"Adwaita", "hicolor"})
    for (const std::string& folder : dataFolders) {
      const std::string path = folder + "/icons/" + theme;
      // With the error code, a folder that can't be examined counts as absent instead of throwing
      // out of the constructor.
      if (fs::is_directory(path, ec)) themeFolders_.push_back(path);
    }
}

std::string TDesktopIcons::MimeTypeOf(const std::string& fileName) const {
  // Just the last path component is matched; a path ending in "/" has none and gets no type.
  const std::string name = std::filesystem::path(fileName).filename().string();
  if (name.empty()) return {};
  const std::string lower = Lower(name);
  const TGlob* best = nullptr;
  for (const TGlob& glob : globs_) {
    const std::string& subject = glob.CaseSensitive ? name : lower;
    if (fnmatch(glob.Pattern.c_str(), subject.c_str(), 0) != 0) continue;
    // For "a.tar.gz", "*.gz" and "*.tar.gz" of equal weight both match and the longer pattern
    // wins. Strict comparisons leave a full tie with the rule read first.
    if (!best || glob.Weight > best->Weight ||
        (glob.Weight == best->Weight && glob.Pattern.size() > best->Pattern.size()))
      best = &glob;
  }
  return best ? best->MimeType : std::string();
}

std::string TDesktopIcons::FindIcon(const std::string& iconName) const {
  // A slash in the name would lead the path built below out of the mimetypes folder.
  if (iconName.empty() || iconName.find('/') != std::string::npos) return {};
  std::error_code ec;
  for (const std::string& theme : themeFolders_)
    for (const std::string& size : SizeFolders()) {
      const std::string base = theme + "/" + size + "/mimetypes/" + iconName;
      // At each size ".png" is tried before ".svg", and the first file found ends the search.
      for (const char* extension : {".png", ".svg"})
        if (std::filesystem::is_regular_file(base + extension, ec)) return base + extension;
    }
  return {};
}

std::string TDesktopIcons::IconFileOf(const std::string& fileName) const {
  const std::string type = MimeTypeOf(fileName);
  std::vector<std::string> names;
  if (!type.empty()) {
    std::string own = Lookup(icons_, type);
    if (own.empty()) {
      own = type;
      // "image/png" becomes the icon name "image-png" when the database lists no icon of its own.
      std::replace(own.begin(), own.end(), '/', '-');
    }
    names.push_back(own);
    std::string generic = Lookup(genericIcons_, type);
    // The part before the slash names the family: "image/png" falls back to "image-x-generic".
    if (generic.empty()) generic = type.substr(0, type.find('/')) + "-x-generic";
    names.push_back(generic);
  }
  // Added even when the type is unknown, so such a file still gets an icon if a theme has this
  // one.
  names.push_back("text-x-generic");
  for (const std::string& name : names) {
    std::string file = FindIcon(name);
    if (!file.empty()) return file;
  }
  return {};
}

}  // namespace platform
