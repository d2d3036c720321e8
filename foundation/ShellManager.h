#pragma once
// Keeps the viewer to one running instance: DoCreateMutex holds a TInstanceGuard named after
// the mutex text. A later start shows the single-instance message, asks the running instance
// to bring its window to the front (after the message was closed) and ends at once with
// exit code 0.
// The GUI parts (the modal message, bringing a window forward) belong to the host, which
// binds them here; the running instance feeds the returned guard's ListenFd into its event
// loop and calls PollShowRequests.

#include <functional>
#include <memory>
#include <string>

#include "InstanceGuard.h"

inline constexpr char SingleInstanceMessageText[] =
    "Diese Applikation kann nur einmal gestartet werden!";

// The mutex handle: owning it holds the guard; an empty handle holds nothing.
using TMutexHandle = std::unique_ptr<platform::TInstanceGuard>;

class TShellManager {
 public:
  // Shows a text modally and returns when the user has closed it. Unbound: the text goes
  // to standard error.
  std::function<void(const std::string& text)> OnShowMessage;
  // Called in the running instance, once per later start, with the window class name that
  // start passed; the host shows and raises its window of that class (case ignored).
  std::function<void(const std::string& windowName)> OnShowWindow;
  // How a later start ends; the process's immediate exit without clean-up unless replaced.
  std::function<void(int exitCode)> OnExitProcess;
  // Where the guard files lie; empty means $XDG_RUNTIME_DIR, else the data folder.
  std::string GuardFolder;

  // The handle of a new guard named aMutexString. When another instance holds it: the
  // message (with ShowError), the request to show WindowName there, then the exit with 0.
  // A guard that cannot be set up gives an empty handle and the program runs on.
  TMutexHandle DoCreateMutex(const std::string& aMutexString, const std::string& WindowName,
                             bool ShowError);
};

// Releases the guard; the handle stays (empty of a guard). Nothing for an empty handle.
void DoReleaseMutex(const TMutexHandle& handle);
// Releases the guard and empties the handle; nothing for an empty handle.
void ReleaseMutexHandle(TMutexHandle& handle);

// Reports why the guard could not be set up, or cannot be asked to show its window, as
// ptWarning; nothing when all went well.
void ReportInstanceGuardWarning(const platform::TInstanceGuard& guard);

extern TShellManager* GlobalShellManager;
