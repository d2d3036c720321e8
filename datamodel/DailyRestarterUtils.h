#pragma once
// Restarts a long-running program once a day after a set time of day. The host program's
// own timer calls OnTimer (or CheckRestart) once a minute while the restarter is armed;
// the restarter keeps no thread and no timer of its own, so every decision is a plain
// function of the clock value it is handed.

#include <cstdint>
#include <functional>
#include <string>

#include "DateTimeCore.h"
#include "StreamClasses.h"

// Asked before a due restart; setting canRestart false postpones it to the next tick.
using TCanRestartAppEvent = std::function<void(TPersistent* sender, bool& canRestart)>;
// Carries out the restart. Returns true when the restart is on its way (the program will
// end), false when it was refused (for instance, no restart script).
using TDoRestartAppEvent = std::function<bool(TPersistent* sender)>;

class TDailyRestarter : public TStreamableClass {
  STORED_CLASS(TDailyRestarter)
 public:
  static constexpr uint32_t TimerInterval = 60000;  // ms between the host's ticks
  // No restart happens this soon after the process started (a restart loop would
  // otherwise be possible after a clock jump or a lost record file).
  static constexpr TDateTime MinimumUptime = 1.0 / 24.0;

  TDailyRestarter();
  ~TDailyRestarter() override;

  TCanRestartAppEvent OnCanRestartApp;
  TDoRestartAppEvent OnDoRestartApp;

  // Arms the tick (and sets Active); Stop disarms it and leaves Active as it is.
  void Run();
  void Stop();
  void CheckRunMode();  // Run when Active, else Stop
  // True while the host should deliver ticks.
  bool TimerEnabled() const { return timerEnabled_; }

  // The host timer's handler: CheckRestart(now) while armed.
  void OnTimer(TDateTime now);
  void OnTimer() { OnTimer(Now()); }
  // One decision. Returns true when the restart was triggered at this call.
  bool CheckRestart(TDateTime now);

  // When the process started; set at construction, the host may set it anew.
  TDateTime ProcessStart() const { return processStart_; }
  void SetProcessStart(TDateTime value) { processStart_ = value; }

  // The line the protocol file gets for a restart at now after previousRestart.
  std::string ProtocolLine(TDateTime now, TDateTime previousRestart) const;

  bool Active() const { return FActive; }
  void SetActive(bool v) { SetField(FActive, v); }
  TDateTime RestartTime() const { return FRestartTime; }
  void SetRestartTime(TDateTime v) { SetField(FRestartTime, v); }
  TDateTime LastRestart() const { return FLastRestart; }
  void SetLastRestart(TDateTime v) { SetField(FLastRestart, v); }
  bool ProtocolEvents() const { return FProtocolEvents; }
  void SetProtocolEvents(bool v) { SetField(FProtocolEvents, v); }
  const std::string& ProtocolFileName() const { return FProtocolFileName; }
  void SetProtocolFileName(const std::string& v) { SetField(FProtocolFileName, v); }

 private:
  void WriteProtocolLine(TDateTime now, TDateTime previousRestart);

  bool FActive = false;
  TDateTime FRestartTime;
  TDateTime FLastRestart = 0;
  bool FProtocolEvents = false;
  std::string FProtocolFileName;

  bool timerEnabled_ = false;
  TDateTime processStart_;
};

extern TDailyRestarter* GlobalDailyRestarter;
