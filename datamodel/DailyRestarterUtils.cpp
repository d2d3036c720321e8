/*
 * Decides on each clock tick whether the daily restart is due and, if so, records it and hands it
 * to the host's callback. OnTimer passes the tick to CheckRestart only while the timer is armed.
 * CheckRestart goes through its conditions in order, then disarms the timer, stores the new
 * LastRestart, flags the application as ending and calls OnDoRestartApp. If that callback is
 * missing or refuses, the flags are taken back and the timer is armed again.
 */
#include "DailyRestarterUtils.h"

#include <exception>

#include "ApplicationUtils.h"
#include "DateHelpers.h"
#include "FilesAndFoldersUtils.h"
#include "LoggerUtils.h"
#include "ProtocolUtils.h"
#include "TextEncoding.h"

TDailyRestarter* GlobalDailyRestarter = nullptr;

STORED_TABLE(TDailyRestarter, TStreamableClass, STORED(Boolean, Active), STORED(Float, RestartTime),
             STORED(Float, LastRestart), STORED(Boolean, ProtocolEvents),
             STORED(Ansi, ProtocolFileName))

TDailyRestarter::TDailyRestarter() : FRestartTime(EncodeTime(4, 15, 0, 0)), processStart_(Now()) {}

TDailyRestarter::~TDailyRestarter() { Stop(); }

void TDailyRestarter::Run() {
  timerEnabled_ = true;
  SetActive(true);
}

void TDailyRestarter::Stop() { timerEnabled_ = false; }

void TDailyRestarter::CheckRunMode() {
  // Brings the timer in line with the stored Active value, for instance after the settings were
  // loaded.
  if (FActive)
    Run();
  else
    Stop();
}

void TDailyRestarter::OnTimer(TDateTime now) {
  if (timerEnabled_) CheckRestart(now);
}

std::string TDailyRestarter::ProtocolLine(TDateTime now, TDateTime previousRestart) const {
  return FormatDateTime("yyyy-mm-dd hh-nn-ss", now) +
         " Daily-Restart... Restart-Time: " + TimeToStr(FRestartTime) +
         " Delay: " + DurationToWords(previousRestart, now, false) +
         " Last Restart: " + DateTimeToStr(previousRestart);
}

void TDailyRestarter::WriteProtocolLine(TDateTime now, TDateTime previousRestart) {
  try {
    // Thrown only to reach the handler below, which logs it like a failed write.
    if (FProtocolFileName.empty()) throw std::runtime_error("kein Dateiname");
    std::string content = FileExists(FProtocolFileName) ? File2Str(FProtocolFileName) : "";
    // Closes an unfinished last line, so the new entry does not run on behind it.
    if (!content.empty() && content.back() != '\n') content += "\r\n";
    content += Utf8ToAnsi(ProtocolLine(now, previousRestart)) + "\r\n";
    if (!Str2File(content, FProtocolFileName))
      throw std::runtime_error("Datei kann nicht geschrieben werden: " + FProtocolFileName);
  } catch (...) {
    // The failure ends here, so a protocol that cannot be written does not hold up the restart.
    if (GlobalLogger)
      GlobalLogger->WriteWithLevel(std::string("TDailyRestarter.OnTimer... ") +
                                   CurrentExceptionText());
  }
}

bool TDailyRestarter::CheckRestart(TDateTime now) {
  // A restart time of 0, which is midnight, means no restart at all.
  if (ApplicationWantsShutDown() || !FActive || !(FRestartTime > 0)) return false;
  const TDateTime restartToday = DateOf(now) + TimeOf(FRestartTime);
  // The clock must be past the set time: with 4:15:00, a tick at 4:15:00 is still too early and
  // one at 4:15:30 goes on.
  if (TimeOf(now) < TimeOf(FRestartTime) || !(now > restartToday)) return false;
  // A missing or fresh record file says nothing about the last restart: count today as
  // done instead of restarting a service that has just been installed.
  if (FLastRestart == 0) {
    SetLastRestart(now);
    return false;
  }
  // Compares calendar days, so one restart is allowed per day; a last restart dated after today
  // blocks it too.
  if (DateOf(FLastRestart) >= DateOf(now)) return false;
  // Nothing is recorded here, so a later tick can still succeed: a process started at 3:50 is held
  // back at 4:15 and can restart from 4:50.
  if (now < processStart_ + MinimumUptime) return false;

  bool canRestart = true;
  // Without a handler the restart is allowed.
  if (OnCanRestartApp) OnCanRestartApp(this, canRestart);
  if (!canRestart) return false;

  timerEnabled_ = false;
  // Kept for the protocol line, which names the earlier restart.
  const TDateTime previous = FLastRestart;
  if (FProtocolEvents) WriteProtocolLine(now, previous);
  // Stored before the callback runs, so the attempt counts for today whatever its result.
  SetLastRestart(now);
  if (GlobalApplicationManager) {
    GlobalApplicationManager->IncludeApplicationState(asExitProcess);
    GlobalApplicationManager->IncludeApplicationState(asRestart);
  }
  const bool restarting = OnDoRestartApp && OnDoRestartApp(this);
  if (!restarting) {
    // Nothing will end the process: leaving it flagged as shutting down would stop every
    // timer-driven task for good. Today's attempt stays recorded, so the next try is
    // tomorrow.
    if (GlobalApplicationManager) {
      GlobalApplicationManager->ExcludeApplicationState(asRestart);
      GlobalApplicationManager->ExcludeApplicationState(asExitProcess);
    }
    timerEnabled_ = true;
  }
  return true;
}
