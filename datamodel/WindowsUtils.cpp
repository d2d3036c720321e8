/*
 * Fills a version record from two independent sources: the os-release text file and the kernel's
 * uname data. The file is parsed into a key/value map, from which the product fields are looked
 * up, and the kernel release string supplies the build fields and the patch level. One readable
 * source is enough; the fields of the other are then set to empty or zero.
 */
#include "WindowsUtils.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

TWindowsManager* GlobalWindowsManager = nullptr;

STORED_TABLE(TWindowsVersion, TStreamableClass, STORED(Ansi, BuildLab), STORED(Ansi, BuildLabEx),
             STORED(Ansi, CSDBuildNumber), STORED(Ansi, CSDVersion),
             STORED(Ansi, CurrentBuildNumber), STORED(Ansi, CurrentVersion),
             STORED(Ansi, EditionId), STORED(Ansi, ProductName), STORED(Ansi, ReleaseId),
             STORED(Integer, UBR))

namespace {

// KEY=value lines; values may be quoted with " or ' and use backslash escapes.
std::map<std::string, std::string> ParseOsRelease(std::istream& in) {
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string raw = line.substr(eq + 1);
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) quote = raw[0];
    // Without an opening quote the whole rest of the line is the value; with one, text after the
    // closing quote is dropped. A repeated key keeps its last value.
    for (size_t i = quote ? 1 : 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote && c == quote) break;
      // Taking the escaped character here moves i past it, so an escaped quote does not end the
      // value: "A \"B\"" gives A "B". A lone backslash at the end is kept.
      if (c == '\\' && i + 1 < raw.size()) c = raw[++i];
      value += c;
    }
    values[key] = value;
  }
  return values;
}

bool ReadOsRelease(const std::string& path, std::map<std::string, std::string>& values) {
  std::ifstream in(path);
  if (!in) return false;
  values = ParseOsRelease(in);
  return true;
}

// "6.1.0-18-amd64" gives 0, "5.15.153.1-microsoft" gives 153.
int32_t PatchLevel(const std::string& release) {
  int part = 0;
  int64_t value = 0;
  bool inNumber = false;
  for (char c : release) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // The limit is tested before multiplying, so the value stays at or below 999999999 and fits
      // int32_t; further digits are ignored.
      if (part == 2 && value < 100000000) value = value * 10 + (c - '0');
      inNumber = true;
    } else if (c == '.' && inNumber) {
      if (part == 2) break;
      ++part;
      // A dot counts only after a digit, so "5..3" stops at the second dot and gives 0.
      inNumber = false;
    } else {
      break;
    }
  }
  return part == 2 ? static_cast<int32_t>(value) : 0;
}

std::string Value(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

bool TWindowsManager::GetWindowsVersion(TWindowsVersion& WindowsVersion,
                                        const std::string& osReleasePath) const {
  std::map<std::string, std::string> values;
  // The second file is tried only when the first cannot be opened; an explicit path has no
  // fallback.
  bool haveRelease = osReleasePath.empty() ? ReadOsRelease("/etc/os-release", values) ||
                                                 ReadOsRelease("/usr/lib/os-release", values)
                                           : ReadOsRelease(osReleasePath, values);
  struct utsname kernel {};
  bool haveKernel = uname(&kernel) == 0;
  // Must come before the first setter, so that a failed call leaves the caller's record as it was.
  if (!haveRelease && !haveKernel) return false;

  std::string product = Value(values, "PRETTY_NAME");
  if (product.empty()) product = Value(values, "NAME");
  WindowsVersion.SetProductName(product);
  WindowsVersion.SetCurrentVersion(Value(values, "VERSION_ID"));
  WindowsVersion.SetEditionId(Value(values, "ID"));
  WindowsVersion.SetReleaseId(Value(values, "VERSION_CODENAME"));
  WindowsVersion.SetCSDBuildNumber({});
  WindowsVersion.SetCSDVersion({});
  if (haveKernel) {
    std::string release = kernel.release;
    WindowsVersion.SetCurrentBuildNumber(release);
    WindowsVersion.SetBuildLab(kernel.version);
    WindowsVersion.SetBuildLabEx(release + " " + kernel.machine);
    WindowsVersion.SetUBR(PatchLevel(release));
  } else {
    // Cleared explicitly, so a record that is filled again does not keep kernel values from an
    // earlier call.
    WindowsVersion.SetCurrentBuildNumber({});
    WindowsVersion.SetBuildLab({});
    WindowsVersion.SetBuildLabEx({});
    WindowsVersion.SetUBR(0);
  }
  return true;
}
