#include "ShellManager.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "FilesAndFoldersUtils.h"
#include "Folders.h"
#include "ProtocolUtils.h"

TShellManager* GlobalShellManager = nullptr;

namespace {

// A named mutex without a "Global\" prefix lives in the user's session; the per-user
// runtime folder is the same scope here.
std::string DefaultGuardFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && FolderExists(runtime)) return runtime;
  return platform::DataFolder();
}

// Runs in the instance that holds the guard, whenever a later start knocks.
void ShowRunningWindow(const std::string& windowName) {
  if (GlobalShellManager != nullptr && GlobalShellManager->OnShowWindow)
    GlobalShellManager->OnShowWindow(windowName);
}

}  // namespace

TMutexHandle TShellManager::DoCreateMutex(const std::string& aMutexString,
                                          const std::string& WindowName, bool ShowError) {
  try {
    std::string folder = GuardFolder.empty() ? DefaultGuardFolder() : GuardFolder;
    ForceFolder(folder);
    auto guard = std::make_unique<TInstanceGuard>(folder, aMutexString,
                                                  [WindowName] { ShowRunningWindow(WindowName); });
    switch (guard->Acquire()) {
      case TInstanceGuard::TResult::First:
        return guard;
      case TInstanceGuard::TResult::Failed:
        return nullptr;
      case TInstanceGuard::TResult::Second:
        break;
    }
    if (ShowError) {
      if (OnShowMessage) {
        OnShowMessage(SingleInstanceMessageText);
      } else {
        std::fprintf(stderr, "%s\n", SingleInstanceMessageText);
      }
    }
    if (OnExitProcess) {
      OnExitProcess(0);
    } else {
      std::_Exit(0);
    }
  } catch (const std::exception& e) {
    ReportException("TShellManager.DoCreateMutex", e);
  }
  return nullptr;
}

void ReleaseMutexHandle(TMutexHandle& handle) { handle.reset(); }
