#include "ShellManager.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ErrorGuard.h"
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
  Guarded("TInstanceGuard.PollShowRequests", [&] {
    if (GlobalShellManager != nullptr && GlobalShellManager->OnShowWindow)
      GlobalShellManager->OnShowWindow(windowName);
  });
}

}  // namespace

TMutexHandle TShellManager::DoCreateMutex(const std::string& aMutexString,
                                          const std::string& WindowName, bool ShowError) {
  try {
    std::string folder = GuardFolder.empty() ? DefaultGuardFolder() : GuardFolder;
    ForceFolder(folder);
    auto guard = std::make_unique<platform::TInstanceGuard>(
        folder, aMutexString, [WindowName] { ShowRunningWindow(WindowName); });
    const platform::TInstanceGuard::TResult result = guard->Acquire();
    ReportInstanceGuardWarning(*guard);
    switch (result) {
      case platform::TInstanceGuard::TResult::First:
        return guard;
      case platform::TInstanceGuard::TResult::Failed:
        return nullptr;
      case platform::TInstanceGuard::TResult::Second:
        break;
    }
    if (ShowError) {
      if (OnShowMessage) {
        OnShowMessage(SingleInstanceMessageText);
      } else {
        std::fprintf(stderr, "%s\n", SingleInstanceMessageText);
      }
    }
    // Once the user has closed the message: the running instance comes to the front.
    guard->AskToShow();
    if (OnExitProcess) {
      OnExitProcess(0);
    } else {
      std::_Exit(0);
    }
  } catch (...) {
    ReportCurrentException("TShellManager.DoCreateMutex");
  }
  return nullptr;
}

void DoReleaseMutex(const TMutexHandle& handle) {
  if (handle) handle->Release();
}

void ReleaseMutexHandle(TMutexHandle& handle) {
  DoReleaseMutex(handle);
  handle.reset();
}

void ReportInstanceGuardWarning(const platform::TInstanceGuard& guard) {
  if (!guard.Warning().empty())
    SendProtocol(ptWarning, "TInstanceGuard.Acquire... " + guard.Warning());
}
