#pragma once
// Names of the computer and the user, the process's working set, and the hourglass cursor
// that long file operations show (a no-op until a host installs a cursor handler).

#include <cstdint>
#include <functional>
#include <string>

std::string GetComputerNameDirect();  // empty when the system cannot tell it
// With UseCache and a name fetched before: that name; otherwise fetch, remember, return.
std::string GetComputerNameCached(bool UseCache);
std::string GetWindowsUserName();    // the logged-on user; empty when unknown
int64_t GetProcessWorkingSetSize();  // bytes; -1 when it cannot be read

// The host binds how the cursor is shown: true = hourglass, false = default.
void SetCursorHandler(std::function<void(bool hourGlass)> handler);
void SetHourGlassCursor();
void SetDefaultCursor();
