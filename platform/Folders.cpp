/*
 * Decides where the program folder and the data folder are and checks command lines that may name
 * them. ParseFolderOptions stores the options as overrides, while CheckProgramArguments judges the
 * words and stores nothing. ProgramFolder and DataFolder work out their answer anew on each call:
 * override, then environment, then default. The two overrides are the shared state, guarded by one
 * mutex. Options must therefore be parsed before a caller fetches a folder and keeps it, since an
 * earlier result doesn't change.
 */
#include "Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Guards both overrides below. It isn't recursive, so code that holds it must not call the setters
// or the folder getters.
std::mutex folderMutex;
// No value means no override. The setters turn an empty folder into that state, so a stored
// override is never empty.
std::optional<std::string> programFolderOverride;
std::optional<std::string> dataFolderOverride;

// Stops at one character to keep the root: "/data//" becomes "/data", but "/" stays "/".
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// An empty variable counts as unset, so a returned string has at least one character;
// DefaultDataFolder relies on that when it looks at front().
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  if (auto home = Environment("HOME")) return *home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and leaves found null, so both must be
  // tested.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // Copied into a string because pw_dir points into the local buffer.
    return std::string(found->pw_dir);
  }
  return "/tmp";
}

std::string DefaultDataFolder() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  std::optional<std::string> base = Environment("XDG_DATA_HOME");
  if (!base || base->front() != '/') base = WithoutTrailingSlash(HomeFolder()) + "/.local/share";
  return WithoutTrailingSlash(*base) + "/Velmaris/MailServer";
}

// Matches "--name=value" or "--name value"; advances index past a consumed value.
bool TakeOption(int argc, char** argv, int& index, const char* name, std::string& value) {
  const char* argument = argv[index];
  const size_t length = std::strlen(name);
  // Compares the prefix alone; the character after it decides. "--data-dirs" passes here but has
  // "s" next, so it ends in the final return false.
  if (std::strncmp(argument, name, length) != 0) return false;
  if (argument[length] == '=') {
    value = argument + length + 1;
    return true;
  }
  // A bare option as the last word has no value to take and is reported as no match.
  if (argument[length] == '\0' && index + 1 < argc) {
    value = argv[++index];
    return true;
  }
  return false;
}

}  // namespace

void ParseFolderOptions(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index] == nullptr) continue;
    std::string value;
    if (TakeOption(argc, argv, index, "--program-dir", value)) {
      // An empty value is skipped because the setter would take it as an order to drop the
      // override. When an option is repeated, the last non-empty value holds.
      if (!value.empty()) SetProgramFolder(value);
    } else if (TakeOption(argc, argv, index, "--data-dir", value)) {
      if (!value.empty()) SetDataFolder(value);
    }
  }
}

int FolderOptionWords(const std::string& argument) {
  // These names and both spellings must stay in step with ParseFolderOptions, or an option would
  // be accepted and not applied, or the reverse.
  for (const std::string name : {"--program-dir", "--data-dir"}) {
    if (argument == name) return 2;
    if (argument.rfind(name + "=", 0) == 0) return 1;
  }
  return 0;
}

namespace {

// Qt's own options as QGuiApplication and QApplication take them out of the command line.
int QtOptionWords(const std::string& argument) {
  // "-platform xcb" takes two words and "-platform=xcb" one; the caller uses the count to step
  // over the value.
  static const char* const withValue[] = {
      "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",  "-qmljsdebugger",
      "-style",           "-stylesheet",         "-session",       "-display", "-geometry",
      "-qwindowgeometry", "-qwindowicon",        "-qwindowtitle",  "-title",   "-name"};
  static const char* const alone[] = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};
  for (const char* name : withValue) {
    if (argument == name) return 2;
    if (argument.rfind(std::string(name) + "=", 0) == 0) return 1;
  }
  for (const char* name : alone) {
    if (argument == name) return 1;
  }
  return 0;
}

// Returns the verdict as well, so that the caller can report and leave in one statement.
TProgramArguments Refuse(const char* program, const char* what, const std::string& argument) {
  std::fprintf(stderr, "%s: %s \"%s\" (see --help)\n", program, what, argument.c_str());
  return TProgramArguments::Refused;
}

}  // namespace

// Goes through the whole line before answering, so "--help --unknown" is refused rather than
// answered with help.
TProgramArguments CheckProgramArguments(int argc, char** argv, const char* program,
                                        bool qtOptions) {
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version" || argument == "-V") {
      version = true;
    } else if (const int words = FolderOptionWords(argument); words > 0) {
      // Missing means no next word or an empty one for "--data-dir X", and nothing after the sign
      // for "--data-dir=". The bounds test comes first, so argv[i + 1] is read only within argc.
      const bool missing =
          words == 2 ? i + 1 >= argc || argv[i + 1][0] == '\0' : argument.back() == '=';
      if (missing) return Refuse(program, "option without its value", argument);
      // The loop adds one itself: two words advance i by one here, one word by none. The value is
      // not examined as an option, even if it begins with a dash.
      i += words - 1;  // its value
    } else if (const int qtWords = qtOptions ? QtOptionWords(argument) : 0; qtWords > 0) {
      // Only the absence of a next word is refused; an empty value is left to Qt, unlike with the
      // folder options.
      if (qtWords == 2 && i + 1 >= argc) {
        return Refuse(program, "option without its value", argument);
      }
      i += qtWords - 1;
    } else {
      // A lone "-" or an empty word counts as an unexpected argument, not as an option.
      return Refuse(
          program,
          argument.size() > 1 && argument[0] == '-' ? "unknown option" : "unexpected argument",
          argument);
    }
  }
  if (help) return TProgramArguments::Help;
  return version ? TProgramArguments::Version : TProgramArguments::Run;
}

void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex);
  if (folder.empty()) {
    programFolderOverride.reset();
  } else {
    programFolderOverride = WithoutTrailingSlash(folder);
  }
}

void SetDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex);
  if (folder.empty()) {
    dataFolderOverride.reset();
  } else {
    dataFolderOverride = WithoutTrailingSlash(folder);
  }
}

// Returns an empty string when the link can't be read, which ProgramFolder turns into ".".
std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // readlink neither ends the text with a null nor reports truncation. A completely filled
    // buffer may hold a cut path, so 4096 bytes out of 4096 lead to another try with 8192.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() {
  {
    // The lock covers just the test and the copy; the environment and the link are read after its
    // release.
    std::lock_guard<std::mutex> lock(folderMutex);
    if (programFolderOverride) return *programFolderOverride;
  }
  if (auto folder = Environment("VELMARIS_PROGRAM_DIR")) return WithoutTrailingSlash(*folder);
  const std::string executable = ExecutablePath();
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/mail/viewer" gives "/opt/mail"; for "/viewer" the slash is at 0 and the root itself is
  // returned, not an empty string.
  return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

// Gives the path alone: nothing here checks that the folder exists or creates it.
std::string DataFolder() {
  {
    std::lock_guard<std::mutex> lock(folderMutex);
    if (dataFolderOverride) return *dataFolderOverride;
  }
  if (auto folder = Environment("VELMARIS_DATA_DIR")) return WithoutTrailingSlash(*folder);
  return DefaultDataFolder();
}

}  // namespace platform
