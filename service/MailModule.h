#pragma once
// The service's life cycle (TVelmarisMailServerService): the start in its documented order,
// the delayed initialisation (tables, description, socket settings, public address, TLS
// server, daily restarter), the periodic save, log flush and expiry, the restart through
// "Restart.sh" and the orderly stop. Every step runs on the one io_context of the main
// thread, so no step ever overlaps a timer or socket handler.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AsioSupport.h"
#include "DateTimeCore.h"
#include "TlsServer.h"

class TOrderJournal;

// The service INI "VelmarisMailServerSrv.ini" in the Registry folder, section
// "ServiceSocket".
struct TServiceSettings {
  static constexpr const char* FileName = "VelmarisMailServerSrv.ini";
  // Written instead when the real one is missing, so an operator sees every key.
  static constexpr const char* TemplateFileName = "VelmarisMailServerSrv_.ini";
  static constexpr const char* Section = "ServiceSocket";
  static constexpr uint64_t DefaultMaxFrameBytes = 256ull * 1024 * 1024;
  static constexpr uint64_t MinimumMaxFrameBytes = 64 * 1024;
  static constexpr uint64_t DefaultFrameBudgetBytes = 2 * DefaultMaxFrameBytes;
  static constexpr uint32_t DefaultMaxPendingConnections = 500;
  static constexpr uint32_t DefaultMaxPendingPerAddress = 50;
  static constexpr uint64_t DefaultJournalCutBytes = 256ull * 1024 * 1024;
  static constexpr uint64_t MinimumJournalCutBytes = 64 * 1024;

  std::string IP;
  int32_t Port = 14091;
  // Comma-separated viewer addresses; empty: only this machine.
  std::string ViewerAddresses;
  uint64_t MaxFrameBytes = DefaultMaxFrameBytes;
  // All frames being read after login together; at least MaxFrameBytes.
  uint64_t FrameBudgetBytes = DefaultFrameBudgetBytes;
  // Connections not logged in yet, in all and per peer address; 0: no limit.
  uint32_t MaxPendingConnections = DefaultMaxPendingConnections;
  uint32_t MaxPendingPerAddress = DefaultMaxPendingPerAddress;
  // The journal's size at which a save runs at once to cut it.
  uint64_t JournalCutBytes = DefaultJournalCutBytes;
  // The TLS server's other limits, each under its own key (the four above are copied over
  // these); see TTlsServerSettings for what each one bounds.
  TTlsServerSettings Connections;
  std::string KeyPassPhrase;
  // Address-echo page for the public address; empty: no lookup.
  std::string PublicAddressURL;
  std::string DefaultServicePassword;
  // Key of the enciphered mail-server list file.
  std::string MailServersCryptKey;
  // One line per setting that could not be read, naming it and the value used instead.
  std::vector<std::string> Warnings;

  // Defaults: the given local address and port, the shipped pass phrase, URL, password and
  // list key.
  static TServiceSettings Defaults(const std::string& localIP, int32_t port);
  // Reads the file over the defaults; an empty "IP" falls back to localIP.
  static TServiceSettings Read(const std::string& fileName, const std::string& localIP,
                               int32_t port);
  // Writes every key (and [Path] DataBase) to fileName; true on success.
  bool WriteTemplate(const std::string& fileName, const std::string& databaseFolder) const;
};

// The hidden setting VELMARIS_TIMER_SCALE (a factor above 0 and at most 1) shortens every
// timer of the service, so end-to-end tests need not wait minutes. Anything else: 1.
double TimerScaleFromEnvironment();
uint32_t ScaledMilliseconds(uint32_t milliseconds, double scale);

class TVelmarisMailServerService {
 public:
  static constexpr const char* Name = "VelmarisMailServerService";
  static constexpr const char* DisplayName = "Velmaris-Mail Server Service";
  static constexpr const char* Description = "Velmaris Mail-Server Service";
  // In the Registry folder, where the Windows service kept its description in the registry;
  // section "Service", key "Description".
  static constexpr const char* DescriptionFileName = "VelmarisMailServerService.ini";
  // Writes the description when the file does not hold it yet; true when it holds it.
  static bool WriteDescription(const std::string& RegistryFolder);
  static constexpr const char* RestartScriptName = "Restart.sh";

  static constexpr uint32_t TimerIniApplicationInterval = 3000;
  static constexpr uint32_t TimerSaveInterval = 30000;
  static constexpr uint32_t TimerSaveLoggerInterval = 10000;
  static constexpr uint32_t TimerExpiredInterval = 600000;
  static constexpr uint32_t TimerRestartInterval = 1000;
  // Exit code of a stop that follows a restart request: systemd restarts the unit on it
  // (RestartForceExitStatus), whoever sent the stop signal.
  static constexpr int RestartExitCode = 75;
  // The longest the stop waits for the clients' write queues.
  static constexpr uint32_t StopDrainMilliseconds = 1000;

  TVelmarisMailServerService(asio::io_context& IoContext, double TimerScale = 1.0);
  ~TVelmarisMailServerService();
  TVelmarisMailServerService(const TVelmarisMailServerService&) = delete;
  TVelmarisMailServerService& operator=(const TVelmarisMailServerService&) = delete;

  void ServiceCreate();
  // The start steps; arms the delayed initialisation. False (and logged) on an exception.
  bool ServiceStart();
  // Runs the main loop until the stop path has finished; returns the exit code.
  int ServiceExecute();
  // The orderly stop: tell the clients, drain their queues (at most one second), close the
  // server, save every table, then end the loop. Runs once; later calls do nothing.
  void ServiceStop(int ExitCode = 0);
  // The system is going down: the same stop path, nothing may be lost.
  void ServiceShutdown();
  // Only log lines: timers and sockets keep running. Both report success.
  void ServicePause(bool& Paused);
  void ServiceContinue(bool& Continued);
  // After an installation; nothing to do.
  void ServiceAfterInstall() {}

  // Starts "Restart.sh" of the program folder after saving; false when it is missing (the
  // service then goes on unchanged) or cannot be started.
  bool DoRestartService(const std::string& Reason);
  // Bound to the service event hub at the start.
  void EventHubRestartService(void* Sender);
  void EventHubCheckbombardement(void* Sender);
  void DisableAllTimer();

  void TimerIniApplicationTimer();
  void TimerSaveTimer();
  void TimerSaveLoggerTimer();
  void TimerExpiredTimer();

  // Raised once the port listens (systemd READY), and when the stop begins.
  std::function<void(const std::string& IP, uint16_t Port)> OnListening;
  std::function<void()> OnStopping;

  bool Stopping() const { return stopping_; }
  int ExitCode() const { return exitCode_; }

 private:
  class TLoopTimer;

  void Write(const std::string& Line) const;
  void BindSignals();
  void OnStopSignal(int Signal);
  void ReadSocketSettings();
  void FinishStop();
  // Replays the journal over the loaded tables and opens it for the changes to come.
  void OpenJournal();
  void CloseJournal();
  // Saves the changed tables; after a save that wrote them all the journal is cut.
  void SaveTables();
  void RefuseDamagedOptions();
  void PollDrain(std::chrono::steady_clock::time_point Deadline);

  asio::io_context& IoContext_;
  double TimerScale_;
  std::unique_ptr<TLoopTimer> TimerIniApplication;
  std::unique_ptr<TLoopTimer> TimerSave;
  std::unique_ptr<TLoopTimer> TimerSaveLogger;
  std::unique_ptr<TLoopTimer> TimerExpired;
  std::unique_ptr<TLoopTimer> TimerRestart;  // never started; switched off with the others
  std::string ApplicationTitle_;
  std::unique_ptr<TLoopTimer> TimerDailyRestarter;
  asio::signal_set Signals_;
  asio::steady_timer DrainTimer_;
  std::unique_ptr<TOrderJournal> Journal_;
  TServiceSettings Settings_;
  int startMethod_ = -1;
  int stopMethod_ = -1;
  // The record files were loaded; only then may a save write over them.
  bool loaded_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  int exitCode_ = 0;
};
