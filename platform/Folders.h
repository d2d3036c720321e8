#pragma once
// Where the program's own files and its data live.
//   program folder: --program-dir, else $VELMARIS_PROGRAM_DIR, else the executable's folder
//   data folder:    --data-dir,    else $VELMARIS_DATA_DIR,    else
//                   $XDG_DATA_HOME/Velmaris/MailServer (~/.local/share/Velmaris/MailServer)
// Folders are returned without a trailing "/".

#include <string>

namespace platform {

// Takes --program-dir=X / --program-dir X and --data-dir=X / --data-dir X from the
// command line (other arguments are left alone).
void ParseFolderOptions(int argc, char** argv);
// Explicit overrides, above the environment; an empty folder drops the override.
// How many command-line words the folder option in `argument` takes: 2 for
// "--data-dir X", 1 for "--data-dir=X", 0 when it is no folder option.
int FolderOptionWords(const std::string& argument);
// What a program's command line asks for.
enum class TProgramArguments { Run, Help, Version, Refused };
// Checks a program's command line: the folder options (each with a non-empty value),
// "--help"/"-h" and "--version"/"-V" are known; anything else is refused, except that
// qtOptions lets Qt's own options through ("-platform X", "-style X", "-reverse", ...), which
// the viewer leaves to Qt. A refused command line is named on stderr after the program's
// name (its caller then exits with 2); help wins over version.
TProgramArguments CheckProgramArguments(int argc, char** argv, const char* program, bool qtOptions);
void SetProgramFolder(const std::string& folder);
void SetDataFolder(const std::string& folder);

std::string ExecutablePath();  // /proc/self/exe
std::string ProgramFolder();
std::string DataFolder();

}  // namespace platform
