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
// Checks a program's command line: the folder options and "--help"/"-h" (which sets help)
// are known; any other argument starting with "--" is refused, and so is every other
// argument unless passOthers (the viewer leaves Qt's own options such as "-platform X" to
// Qt). A refused argument is named on stderr after the program's name; false then.
bool CheckProgramArguments(int argc, char** argv, const char* program, bool passOthers,
                           bool& help);
void SetProgramFolder(const std::string& folder);
void SetDataFolder(const std::string& folder);

std::string ExecutablePath();  // /proc/self/exe
std::string ProgramFolder();
std::string DataFolder();

}  // namespace platform
