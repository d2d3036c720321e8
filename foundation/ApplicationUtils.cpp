/*
 * Holds the program-wide state set and identity variables, and runs the host's message processor
 * on request. States are bits in one atomic word, so queries mask a single snapshot without a
 * lock; the processor is a function object and is guarded by a mutex instead.
 */
#include "ApplicationUtils.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "Folders.h"

TApplicationManager* GlobalApplicationManager = nullptr;
bool GlobalServiceMode = false;
std::string ProgramVersionText;
TDateTime ProgramFileDate = 0;
std::string ProgramName;
std::string ProgramSubPath;
TDateTime ProgramStartTime = 0;
uint8_t ProgramVersionMajor = 0;
uint8_t ProgramVersionMinor = 0;
uint8_t ProgramVersionRelease = 0;
uint8_t ProgramVersionBuild = 0;

namespace {

// asRestart belongs to both masks, so setting it alone makes WantShutDown and AnyProcessing true.
// The bits 1, 10, 11 and 12 give 0x1C02 here; 12, 17 and 18 give 0x61000 below.
constexpr TApplicationStates ShutDownStates =
    MakeApplicationStates({asClosing, asShutDownDeactivateServer, asShutDown, asRestart});
constexpr TApplicationStates ProcessingStates =
    MakeApplicationStates({asRestart, asPollingDirectory_, asRunningCriticalProcess});

std::mutex processorMutex;
std::function<void()> messageProcessor;

// Returns a copy so that the processor runs without the lock held: it may install another one
// without deadlock, and replacing it does not destroy the copy being run.
std::function<void()> CurrentProcessor() {
  std::lock_guard lock(processorMutex);
  return messageProcessor;
}

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void TApplicationManager::IncludeApplicationState(TApplicationState state) {
  states_.fetch_or(ApplicationStateBit(state));
}

void TApplicationManager::ExcludeApplicationState(TApplicationState state) {
  states_.fetch_and(~ApplicationStateBit(state));
}

bool TApplicationManager::HasApplicationState(
    std::initializer_list<TApplicationState> states) const {
  // True when at least one listed state is set, not only when all are; an empty list gives false.
  return (states_.load() & MakeApplicationStates(states)) != 0;
}

bool TApplicationManager::WantShutDown() const { return (states_.load() & ShutDownStates) != 0; }

bool TApplicationManager::AnyProcessing() const { return (states_.load() & ProcessingStates) != 0; }

bool ApplicationWantsShutDown() {
  TApplicationManager* manager = GlobalApplicationManager;
  return manager != nullptr && manager->WantShutDown();
}

std::string GetApplicationFolder() { return platform::ProgramFolder(); }

void SetApplicationMessageProcessor(std::function<void()> processor) {
  std::lock_guard lock(processorMutex);
  messageProcessor = std::move(processor);
}

void ProcessApplicationMessages() {
  if (auto processor = CurrentProcessor()) processor();
}

void WaitWithMessages(uint32_t milliseconds) {
  // One copy serves the whole wait, so a processor installed meanwhile takes effect only in later
  // calls. It runs at least once for any nonzero time.
  auto processor = CurrentProcessor();
  if (milliseconds == 0 || !processor) return;
  // With a start of 0xFFFFFFF0 and a later count of 0x10, the difference below is 32 ms.
  const uint32_t start = TickCount();
  processor();
  // Unsigned difference, so the wrap of the tick counter neither ends nor prolongs the wait.
  while (static_cast<uint32_t>(TickCount() - start) < milliseconds) processor();
}
