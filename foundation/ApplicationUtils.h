#pragma once
// The program-wide set of application states (loading, closing, shutting down, ...), the
// program-information variables set at start-up, the program folder and the wait that
// keeps the host's event loop running.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "DateTimeCore.h"

enum TApplicationState : uint8_t {
  asLoading = 0,
  asClosing = 1,
  asCreatingScreenShot = 2,
  asCreatingActiveWindowScreenShot = 3,
  asCreatingActiveControlScreenShot = 4,
  asFormCreate = 5,
  asFormShow = 6,
  asFormClose = 7,
  asFormDestroy = 8,
  asShutDownDisconnectClients = 9,
  asShutDownDeactivateServer = 10,
  asShutDown = 11,
  asRestart = 12,
  asOnlyRunRestarter_ = 13,
  asMessageBoxIsShowing = 14,
  asModalWindowIsShowing = 15,
  asExtractUpdates = 16,
  asPollingDirectory_ = 17,
  asRunningCriticalProcess = 18,
  asExitProcess = 19,
  asInitialisize = 20,
};

// Bit n stands for state n (the stored form is 3 bytes).
using TApplicationStates = uint32_t;
constexpr TApplicationStates ApplicationStateBit(TApplicationState state) {
  return TApplicationStates{1} << static_cast<unsigned>(state);
}
constexpr TApplicationStates MakeApplicationStates(
    std::initializer_list<TApplicationState> states) {
  TApplicationStates set = 0;
  for (TApplicationState s : states) set |= ApplicationStateBit(s);
  return set;
}

// Written by the main thread, read by every thread; each change is one atomic update.
class TApplicationManager {
 public:
  TApplicationStates ApplicationStates() const { return states_.load(); }
  void SetApplicationStates(TApplicationStates states) { states_.store(states & 0xFFFFFF); }

  void IncludeApplicationState(TApplicationState state);
  void ExcludeApplicationState(TApplicationState state);
  void IncludeApplicationStatePolling() { IncludeApplicationState(asPollingDirectory_); }
  void ExcludeApplicationStatePolling() { ExcludeApplicationState(asPollingDirectory_); }
  bool HasApplicationState(std::initializer_list<TApplicationState> states) const;
  // asClosing, asShutDownDeactivateServer, asShutDown or asRestart.
  bool WantShutDown() const;
  // asRestart, asPollingDirectory_ or asRunningCriticalProcess.
  bool AnyProcessing() const;

 private:
  std::atomic<TApplicationStates> states_{0};
};

extern TApplicationManager* GlobalApplicationManager;

// Null-safe: false while GlobalApplicationManager is nullptr.
bool ApplicationWantsShutDown();

extern bool GlobalServiceMode;
extern std::string ProgramVersionText;
extern TDateTime ProgramFileDate;
// The rest of the program's identity, set by the viewer's start-up: its name (also the
// application title), its sub-path ("/" + name), when it started and the four numbers of
// its file version.
extern std::string ProgramName;
extern std::string ProgramSubPath;
extern TDateTime ProgramStartTime;
extern uint8_t ProgramVersionMajor;
extern uint8_t ProgramVersionMinor;
extern uint8_t ProgramVersionRelease;
extern uint8_t ProgramVersionBuild;

// The folder of the running program file, without trailing "/".
std::string GetApplicationFolder();

// The host (the viewer's event loop) installs what "process pending messages" means;
// without one there is no application object and both calls return at once.
void SetApplicationMessageProcessor(std::function<void()> processor);
void ProcessApplicationMessages();
// Keeps processing messages until the given time has passed (busy wait, as the callers
// expect); returns at once for 0 or without a message processor.
void WaitWithMessages(uint32_t milliseconds);
