// Views, edit windows and the mail library reach the service only through the event hub: no
// file under viewer/app/Views/, viewer/app/Editors/ or viewer/mail/ includes the service connector,
// directly or through another header of the viewer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// The connector's header and those of its parts.
const std::set<std::string> ConnectorHeaders = {"ServiceConnectorUtils.h", "ServiceConnection.h",
                                                "ServiceSession.h", "ServiceTableMirror.h",
                                                "ServiceTransport.h"};

bool IsSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp";
}

// The name inside `#include "..."` or `#include <...>`, else empty.
std::string IncludedPath(std::string_view line) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (line.empty() || line.front() != '#') return {};
  line.remove_prefix(1);
  skipBlanks();
  if (line.substr(0, 7) != "include") return {};
  line.remove_prefix(7);
  skipBlanks();
  if (line.empty() || (line.front() != '"' && line.front() != '<')) return {};
  const char close = line.front() == '"' ? '"' : '>';
  line.remove_prefix(1);
  const size_t end = line.find(close);
  return end == std::string_view::npos ? std::string() : std::string(line.substr(0, end));
}

// The file names (without folders) a source file includes.
std::vector<std::string> IncludedNames(const fs::path& file) {
  std::vector<std::string> names;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string path = IncludedPath(line);
    if (!path.empty()) names.push_back(fs::path(path).filename().string());
  }
  return names;
}

// Every file under the folders that must stay free of the connector, with the chain of
// viewer headers through which it reaches it ("a.cpp -> b.h -> ServiceConnectorUtils.h").
// A guarded folder that is missing is named too, so a renamed folder cannot slip the check.
const char* const GuardedFolders[] = {"app/Views", "app/Editors", "mail"};

std::vector<std::string> ConnectorIncludes(const fs::path& viewerRoot) {
  std::map<std::string, fs::path> viewerHeaders;
  for (const auto& entry : fs::recursive_directory_iterator(viewerRoot)) {
    if (entry.is_regular_file() && IsSource(entry.path()))
      viewerHeaders[entry.path().filename().string()] = entry.path();
  }
  std::vector<std::string> found;
  for (const char* guarded : GuardedFolders) {
    const fs::path folder = viewerRoot / guarded;
    if (!fs::is_directory(folder)) {
      found.push_back(std::string(guarded) + " is missing");
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      // Depth-first through the viewer's own headers, each visited once.
      std::set<std::string> seen;
      std::vector<std::pair<fs::path, std::string>> open = {
          {entry.path(), fs::relative(entry.path(), viewerRoot).string()}};
      while (!open.empty()) {
        auto [file, chain] = open.back();
        open.pop_back();
        for (const std::string& name : IncludedNames(file)) {
          if (ConnectorHeaders.count(name)) {
            found.push_back(chain + " -> " + name);
          } else if (viewerHeaders.count(name) && seen.insert(name).second) {
            open.emplace_back(viewerHeaders[name], chain + " -> " + name);
          }
        }
      }
    }
  }
  return found;
}

TEST(ConnectorIncludes, NoViewOrMailFileIncludesTheConnector) {
  const std::vector<std::string> found =
      ConnectorIncludes(fs::path(VELMARIS_SOURCE_DIR) / "viewer");
  std::string list;
  for (const std::string& chain : found) list += "\n  " + chain;
  EXPECT_TRUE(found.empty()) << "views send edits through the event hub only:" << list;
}

// The check on a small tree of its own: direct and indirect includes are found; a mention in
// a comment and the main window's include are not.
TEST(ConnectorIncludes, DirectAndIndirectIncludesAreFound) {
  TTestFolder root("viewer-includes");
  const fs::path viewer = fs::path(root.Path()) / "viewer";
  fs::create_directories(viewer / "app/Views/sub");
  fs::create_directories(viewer / "app/Editors");
  fs::create_directories(viewer / "mail");
  std::ofstream(viewer / "app/ServiceConnectorUtils.h") << "#pragma once\n";
  std::ofstream(viewer / "app/Bridge.h") << "#pragma once\n#include \"ServiceSession.h\"\n";
  std::ofstream(viewer / "app/Clean.h") << "#pragma once\n#include <QObject>\n";
  std::ofstream(viewer / "app/Views/Direct.cpp") << "#include \"../ServiceConnectorUtils.h\"\n";
  std::ofstream(viewer / "app/Views/sub/Indirect.h") << "  #  include \"Bridge.h\"\n";
  std::ofstream(viewer / "app/Views/Fine.cpp")
      << "// talks to ServiceConnectorUtils.h only through the hub\n#include \"Clean.h\"\n";
  std::ofstream(viewer / "mail/Mailer.cpp") << "#include <ServiceConnection.h>\n";
  std::ofstream(viewer / "app/MainFrm.cpp") << "#include \"ServiceConnectorUtils.h\"\n";

  std::vector<std::string> found = ConnectorIncludes(viewer);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "app/Views/Direct.cpp -> ServiceConnectorUtils.h",
                       "app/Views/sub/Indirect.h -> Bridge.h -> ServiceSession.h",
                       "mail/Mailer.cpp -> ServiceConnection.h",
                   }));
}

}  // namespace
