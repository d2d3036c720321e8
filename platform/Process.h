#pragma once
// Starting another program detached from this one: the one place that spawns processes.
// No shell is involved; the program gets an argument vector.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Spawns arguments (arguments[0] is the program's name for itself) detached: in a session
// of its own, standard input from /dev/null, in folder when one is given. With searchPath
// the program is looked up in $PATH. 0 on success with pid set, else an errno value.
int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, bool searchPath, pid_t& pid);

// A started program is ours to reap: one thread of the process waits on every such child and
// reaps it when it ends, so no zombie stays behind.
void ReapInBackground(pid_t pid);

// A private copy of a file in memory, sealed: once made, no process (this one included) can
// change, grow or shrink it, whatever happens to the file on disk afterwards. descriptor is
// close-on-exec and the caller's to close. 0 on success, else an errno value.
int SealedCopyOfFile(const std::string& fileName, int& descriptor);

// As SpawnDetached, but runs the program held by descriptor (SealedCopyOfFile), never a path:
// what runs is exactly what the descriptor holds. A script's interpreter reads it through the
// descriptor too, which the program therefore keeps open.
int SpawnDetachedDescriptor(int descriptor, const std::vector<std::string>& arguments,
                            const std::string& folder, pid_t& pid);

}  // namespace platform
