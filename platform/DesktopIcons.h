#pragma once
// The desktop's file icons: a file name's type from the shared MIME database (globs2,
// icons, generic-icons under <data folder>/mime) and that type's icon from the freedesktop
// icon themes (<data folder>/icons/<theme>/<size>/mimetypes).

#include <string>
#include <vector>

namespace platform {

class TDesktopIcons {
 public:
  // The data folders, in order of precedence; empty means $XDG_DATA_HOME (~/.local/share)
  // and each of $XDG_DATA_DIRS (/usr/local/share:/usr/share).
  explicit TDesktopIcons(std::vector<std::string> dataFolders = {});

  // A MIME database or an icon theme was found.
  bool Available() const { return !globs_.empty() || !themeFolders_.empty(); }
  // The file type by the glob rules (heaviest weight, then longest pattern; letter case
  // ignored unless the rule says otherwise); empty when none matches.
  std::string MimeTypeOf(const std::string& fileName) const;
  // The icon file for a file name: its type's icon, else the type's generic icon, else
  // "text-x-generic"; empty when no theme holds any of them.
  std::string IconFileOf(const std::string& fileName) const;
  // The file of a named icon in the themes (Adwaita, then hicolor), the size nearest 32
  // pixels first, bitmaps before scalable ones; empty when there is none.
  std::string FindIcon(const std::string& iconName) const;

 private:
  struct TGlob {
    int Weight = 50;
    std::string MimeType;
    std::string Pattern;
    bool CaseSensitive = false;
  };
  std::vector<TGlob> globs_;
  std::vector<std::pair<std::string, std::string>> icons_;         // type, icon name
  std::vector<std::pair<std::string, std::string>> genericIcons_;  // type, icon name
  std::vector<std::string> themeFolders_;  // <data>/icons/<theme>, in lookup order
};

}  // namespace platform
