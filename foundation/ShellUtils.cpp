/*
 * Offers shell services on Linux: starting programs and opening documents, version and system
 * details, standard folders, window classes and file icons. ShellExecuteFile chooses between a
 * direct start and xdg-open, and turns a failure into an SE_ code plus a report. The icon
 * functions share one mutex-guarded list, and InitSystemImageList must have succeeded before
 * GetSystemIconIndex can give an index.
 */
#include "ShellUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "DesktopIcons.h"
#include "Folders.h"
#include "Process.h"
#include "ProtocolUtils.h"
#include "StreamClasses.h"
#include "X11Windows.h"

namespace {

std::string ErrnoText(int code) {
  char buffer[512];
  // This is the GNU strerror_r, which may return a static text and leave the buffer untouched, so
  // the returned pointer counts and not the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Device and inode together identify a file, so a symbolic link or another spelling of the path
  // still matches. A path that cannot be read matches nothing.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string FolderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

int ShellErrorOf(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return SE_ERR_FNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

void ReportShellFailure(const std::string& fileName, const std::string& reason) {
  SendProtocol(ptError, "ShellExecuteFile... " + fileName + "... " + reason);
}

// xdg-open hands the document to the desktop and returns; its exit code tells whether
// anything could open it. One that is still running after a short wait has started a
// program of its own and counts as started.
int OpenDocument(const std::string& fileName) {
  pid_t pid = 0;
  int code =
      platform::SpawnDetached("xdg-open", {"xdg-open", fileName}, FolderOf(fileName), true, pid);
  if (code != 0) {
    ReportShellFailure(fileName, "xdg-open: " + ErrnoText(code));
    return SE_ERR_NOASSOC;
  }
  // Polls every 10 ms for up to 3 seconds, so a quick failure of xdg-open is still reported while
  // the caller never waits for a long-running program.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return SE_OK;
      // A death by signal is shown as shells do it, 128 plus the signal number: signal 9 reads as
      // 137.
      ReportShellFailure(fileName, "xdg-open endete mit Code " +
                                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                                                        : 128 + WTERMSIG(status)));
      return SE_ERR_NOASSOC;
    }
    // Without a status to collect, the start itself counts as success; an interrupted wait is
    // simply polled again.
    if (done < 0 && errno != EINTR) return SE_OK;
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::ReapInBackground(pid);
      return SE_OK;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool GetFileVersionNumbers(const std::string& fileName, uint8_t& major, uint8_t& minor,
                           uint8_t& release, uint8_t& build) {
  major = minor = release = build = 0;
  // Only the running program's own version is known, from build constants. For another file the
  // four numbers stay 0 and the result is false.
  if (fileName.empty() || !SameFile(fileName, platform::ExecutablePath())) return false;
  major = static_cast<uint8_t>(VELMARIS_VERSION_MAJOR & 0xFF);
  minor = static_cast<uint8_t>(VELMARIS_VERSION_MINOR & 0xFF);
  release = static_cast<uint8_t>(VELMARIS_VERSION_PATCH & 0xFF);
  build = 0;
  return true;
}

std::string VersionNumbersText(uint8_t major, uint8_t minor, uint8_t release, uint8_t build,
                               bool trim) {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." +
                     std::to_string(release) + "." + std::to_string(build);
  if (trim)
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0)
      text.resize(text.size() - 2);
  return text;
}

std::string GetFileVersionText(const std::string& fileName, bool trim) {
  uint8_t major, minor, release, build;
  if (!GetFileVersionNumbers(fileName, major, minor, release, build)) return {};
  return VersionNumbersText(major, minor, release, build, trim);
}

// Splits at blanks and tabs outside double quotes. The quotes are dropped and there is no escape
// for them: a "b c" x"y z" gives a, b c and xy z. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> result;
  std::string current;
  bool inQuotes = false, inArgument = false;
  for (char c : parameters) {
    if (c == '"') {
      inQuotes = !inQuotes;
      // Marks an argument as begun even without a character, so that "" yields an empty argument
      // instead of vanishing.
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inArgument) result.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // collected.
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) result.push_back(std::move(current));
  return result;
}

int ShellExecuteFile(uintptr_t windowHandle, const std::string& fileName,
                     const std::string& parameters, int showCommand) {
  try {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) {
      ReportShellFailure(fileName, "Datei existiert nicht!");
      return SE_ERR_FNF;
    }
    // The program starts in its own folder: a relative name would then point elsewhere.
    const std::string path =
        fileName[0] == '/' ? fileName : std::filesystem::absolute(fileName).string();
    // Folders usually carry the execute bit too; the regular-file test sends them to xdg-open
    // instead of trying to run them.
    const bool executable = S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    if (executable) {
      // The first argument is the program's own path, as argv[0]; the split parameters follow it.
      std::vector<std::string> arguments{path};
      for (std::string& argument : SplitParameters(parameters))
        arguments.push_back(std::move(argument));
      pid_t pid = 0;
      int code = platform::SpawnDetached(path, arguments, FolderOf(path), false, pid);
      if (code != 0) {
        ReportShellFailure(fileName, ErrnoText(code));
        return ShellErrorOf(code);
      }
      platform::ReapInBackground(pid);
      return SE_OK;
    }
    // Opening a document would show a window, so a hidden start is refused for anything that is
    // not executable.
    if (showCommand == SW_HIDE) {
      ReportShellFailure(fileName, "Datei ist nicht ausführbar!");
      return SE_ERR_ACCESSDENIED;
    }
    return OpenDocument(path);
  } catch (...) {
    ReportCurrentException("ShellExecuteFile");
    return SE_ERR_OOM;
  }
}

int GetOSVersionInfo(std::string& versionText, std::string& kindName) {
  versionText.clear();
  kindName = "unknown";
  struct utsname name {};
  if (::uname(&name) != 0) return 0;
  int major = 0, minor = 0, build = 0;
  // A release such as "6.8.0-45-generic" gives 6, 8 and 0, the rest being ignored. Numbers that
  // cannot be parsed keep their 0.
  std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build);
  versionText = "Version " + std::to_string(major) + "." + std::to_string(minor) + ", Build " +
                std::to_string(build);
  return 0;
}

// Closes the gaps in the CSIDL numbering: 12 and 15 are skipped, so index 13 gives 14 and index 14
// gives 16. Index 45 breaks the ascending order with 35. An index outside 0 to 45 gives 0, the
// same value as index 0.
int SpecialFolderIndexToCsidl(int index) {
  if (index >= 0 && index <= 11) return index;
  if (index == 12) return 13;
  if (index == 13) return 14;
  if (index >= 14 && index <= 39) return index + 2;
  switch (index) {
    case 40:
      return 43;
    case 41:
      return 45;
    case 42:
      return 46;
    case 43:
      return 47;
    case 44:
      return 48;
    case 45:
      return 35;
    default:
      return 0;
  }
}

std::string GetSpecialFolderPath(int index) {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  const std::string home = env("HOME");
  auto xdg = [&](const char* name, const char* fallback) -> std::string {
    std::string value = env(name);
    // The XDG base directory rules accept absolute paths only, so a relative value is treated like
    // an unset one.
    if (!value.empty() && value[0] == '/') return value;
    return home.empty() ? std::string() : home + "/" + fallback;
  };
  // The cases are CSIDL values, not the caller's indexes: index 26 becomes 28 and ends in
  // XDG_DATA_HOME. Values without a counterpart here give an empty path, and the folders are not
  // checked for existence.
  switch (SpecialFolderIndexToCsidl(index)) {
    case 0:   // desktop
    case 16:  // desktop folder
      return home.empty() ? std::string() : home + "/Desktop";
    case 5:   // personal documents
    case 40:  // profile
      return home;
    case 26:  // application data
      return xdg("XDG_CONFIG_HOME", ".config");
    case 28:  // local application data
    case 35:  // common application data
    case 46:  // common documents
      return xdg("XDG_DATA_HOME", ".local/share");
    case 32:  // internet cache
      return xdg("XDG_CACHE_HOME", ".cache");
    default:
      return {};
  }
}

std::string GetLastErrorText() {
  // Reads errno as it stands, so call this directly after the failing call, before another library
  // call can overwrite it.
  std::string text = ErrnoText(errno);
  if (text.size() > 511) text.resize(511);
  return text;
}

bool GetTopLevelWindowClasses(TStringList* list) {
  if (list == nullptr) return false;
  list->Clear();
  // The object slot carries the window number itself, not an address: cast it back, and never
  // dereference or free it.
  for (const platform::TTopLevelWindow& window : platform::TopLevelWindows())
    list->Add(window.ClassName, reinterpret_cast<void*>(static_cast<uintptr_t>(window.Window)));
  return true;
}

namespace {

struct TSystemImageList {
  platform::TDesktopIcons Icons;
  // An icon's index is its position here. Entries are only appended, so an index once handed out
  // keeps its meaning.
  std::vector<std::string> Files;
};

std::mutex SystemImageListMutex;
std::unique_ptr<TSystemImageList> SystemImageList;

}  // namespace

bool InitSystemImageList() {
  std::lock_guard<std::mutex> lock(SystemImageListMutex);
  if (!SystemImageList) {
    auto list = std::make_unique<TSystemImageList>();
    // A failed attempt leaves SystemImageList empty, so a later call tries again.
    if (!list->Icons.Available()) return false;
    SystemImageList = std::move(list);
  }
  return true;
}

int GetSystemIconIndex(const std::string& fileName) {
  if (fileName.empty()) return -1;
  std::lock_guard<std::mutex> lock(SystemImageListMutex);
  if (!SystemImageList) return -1;
  const std::string file = SystemImageList->Icons.IconFileOf(fileName);
  if (file.empty()) return -1;
  std::vector<std::string>& files = SystemImageList->Files;
  // Files with the same icon share an index: if the first two files have different icons they get
  // 0 and 1, and a third with the first one's icon gets 0 again.
  const auto found = std::find(files.begin(), files.end(), file);
  if (found != files.end()) return static_cast<int>(found - files.begin());
  files.push_back(file);
  return static_cast<int>(files.size()) - 1;
}

std::string SystemIconFile(int index) {
  std::lock_guard<std::mutex> lock(SystemImageListMutex);
  if (!SystemImageList || index < 0 || index >= static_cast<int>(SystemImageList->Files.size()))
    return {};
  // Returned as a copy made under the lock, since a later push_back may move the stored strings.
  return SystemImageList->Files[index];
}
