/*
 * Wraps the platform queries for names and memory so that their exceptions become an empty text or
 * -1, and passes cursor changes to a handler set by the host. machineMutex guards the cached
 * computer name and the handler.
 */
#include "MachineUtils.h"

#include <mutex>
#include <utility>

#include "Machine.h"

namespace {

std::mutex machineMutex;
std::string cachedComputerName;
bool computerNameFetched = false;
std::function<void(bool)> cursorHandler;

void ShowCursor(bool hourGlass) {
  // Copied under the lock but called outside it: the mutex is not recursive, so a handler that
  // calls SetCursorHandler would otherwise block itself.
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(machineMutex);
    handler = cursorHandler;
  }
  if (handler) handler(hourGlass);
}

}  // namespace

std::string GetComputerNameDirect() {
  try {
    std::string name = platform::ComputerName();
    if (name.size() > 255) name.resize(255);
    return name;
  } catch (...) {
    return {};
  }
}

std::string GetComputerNameCached(bool UseCache) {
  {
    std::lock_guard lock(machineMutex);
    if (UseCache && computerNameFetched) return cachedComputerName;
  }
  // Fetched without the lock, so two threads may both ask the system; the later one's name stays
  // cached.
  std::string name = GetComputerNameDirect();
  std::lock_guard lock(machineMutex);
  cachedComputerName = name;
  computerNameFetched = true;
  return name;
}

std::string GetWindowsUserName() {
  try {
    std::string name = platform::UserName();
    if (name.size() > 256) name.resize(256);
    return name;
  } catch (...) {
    return {};
  }
}

int64_t GetProcessWorkingSetSize() {
  try {
    uint64_t bytes = platform::WorkingSetBytes();
    if (bytes == 0) return -1;  // a running process always has resident pages
    return static_cast<int64_t>(bytes);
  } catch (...) {
    return -1;
  }
}

void SetCursorHandler(std::function<void(bool)> handler) {
  std::lock_guard lock(machineMutex);
  cursorHandler = std::move(handler);
}

void SetHourGlassCursor() { ShowCursor(true); }
void SetDefaultCursor() { ShowCursor(false); }
