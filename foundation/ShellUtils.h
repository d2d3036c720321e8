#pragma once
// Shell and system helpers: file versions, starting a file or program, special folders,
// the operating system's version and the text of the last system error.
// Nothing here goes through a shell command line: programs are started with posix_spawn
// and an argument vector.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Show commands of ShellExecuteFile.
constexpr int SW_HIDE = 0;        // the service: start without a desktop
constexpr int SW_SHOWNORMAL = 1;  // the viewer: open for the user

// Results of ShellExecuteFile below 32 are failures, with the shell's meanings.
constexpr int SE_ERR_FNF = 2;  // the file does not exist
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;  // nothing can open the document
constexpr int SE_OK = 42;           // any result above 32 means started

// The program's own file has the version this build was made with; other files carry no
// version on Linux: false and zeros. Parts above 255 keep their low byte.
bool GetFileVersionNumbers(const std::string& fileName, uint8_t& major, uint8_t& minor,
                           uint8_t& release, uint8_t& build);
// "major.minor.release.build"; with trim every trailing ".0" is removed (2.6.0.0 gives 2.6).
std::string GetFileVersionText(const std::string& fileName, bool trim);
std::string VersionNumbersText(uint8_t major, uint8_t minor, uint8_t release, uint8_t build,
                               bool trim);

// Starts a file. An executable file is spawned itself, detached, in its own folder, with
// the parameters as its arguments (split at blanks, double quotes group). With
// SW_SHOWNORMAL a document is handed to xdg-open as one argument; with SW_HIDE (no
// desktop) a file that is not executable is refused. Returns above 32 when started,
// otherwise one of the SE_ERR_ codes; failures are reported.
int ShellExecuteFile(uintptr_t windowHandle, const std::string& fileName,
                     const std::string& parameters, int showCommand = SW_SHOWNORMAL);
// The argument splitting of ShellExecuteFile: blanks separate, "..." groups, quotes go.
std::vector<std::string> SplitParameters(std::string_view parameters);

// "Version <major>.<minor>, Build <patch>" of the running kernel; kind "unknown", result 0
// (no Windows kind applies).
int GetOSVersionInfo(std::string& versionText, std::string& kindName);

// The shell folder number (CSIDL) for an index 0 to 45; 0 (the desktop) for others.
int SpecialFolderIndexToCsidl(int index);
// The folder standing in for that Windows special folder here, without trailing "/";
// empty when there is none. 35 (common application data) and 46 (common documents)
// are $XDG_DATA_HOME (~/.local/share), under which the data folder lies.
std::string GetSpecialFolderPath(int index);

class TStringList;

// False without a list. Otherwise the list is cleared and filled with one entry per
// top-level window of the X display ($DISPLAY): its window class name (at most 255
// characters) with the window id as the entry's object; true, with an empty list when
// there is no display.
bool GetTopLevelWindowClasses(TStringList* list);

// Makes once the program's list of the desktop's file icons (the freedesktop icon themes
// and MIME database); true when either was found, or the list exists already.
bool InitSystemImageList();
// -1 for an empty name or without the list; otherwise the index of the file's icon in the
// list (each icon file is added once), -1 when no theme has an icon for it.
int GetSystemIconIndex(const std::string& fileName);
// The icon file at that index of the list; empty for any other index.
std::string SystemIconFile(int index);

// The system's message text for the calling thread's errno, at most 511 characters.
std::string GetLastErrorText();
