/*
 * Runs the mail server as a service on a single asio loop, from start to orderly stop.
 * ServiceStart checks the folders, opens the log and arms a first timer; once ServiceExecute runs
 * the loop, that timer loads the tables, replays the change journal, reads the INI settings and
 * opens the TLS server. Periodic timers then save tables and log and expire orders. A stop goes
 * from ServiceStop through PollDrain, if clients are connected, to FinishStop, which saves and
 * ends the loop. The flag loaded_ keeps empty start-up tables from being saved, and stopping_
 * keeps a stop from running twice.
 */
#include "MailModule.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "ApplicationFoldersUtils.h"
#include "ApplicationUtils.h"
#include "ConnectionsTblUtils.h"
#include "DailyRestarterUtils.h"
#include "FileHandlerUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "HTTPClientUtils.h"
#include "IniFiles.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "MyEventHandlerServiceUtils.h"
#include "OptionsUtils.h"
#include "OrderJournal.h"
#include "ProtocolUtils.h"
#include "SSLManagerUtils.h"
#include "SecurityUtils.h"
#include "ServiceHost.h"
#include "ShellUtils.h"
#include "SocketsTblUtils.h"
#include "TransactionsTblUtils.h"
#include "WSAManagerUtils.h"

namespace {

constexpr const char* MarkerFileName = "VelmarisMailServerSrv.exe.log";
constexpr const char* LogFileName = "VelmarisMailServerSrv.exe.log.txt";
constexpr const char* DescriptionSection = "Service";

std::string ProgramFolderPath() { return GetApplicationFolder(); }

// A whole number of the INI; a missing key gives Default. Text that is no number, and 0 where
// 0 means nothing, give Default with a warning; a number below Minimum gives Minimum with one.
uint64_t ReadNumber(const TIniFile& ini, const std::string& fileName, const char* key,
                    uint64_t Default, uint64_t Minimum, bool zeroAllowed,
                    std::vector<std::string>& warnings) {
  // Read as text, so that a faulty value can be told from a missing one and quoted in the warning.
  // An empty text gives Default silently.
  const std::string text = ini.ReadString(TServiceSettings::Section, key, "");
  if (text.empty()) return Default;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  const std::string setting = std::string("setting ") + key + "=" + text + " in " + fileName;
  // from_chars takes neither a sign nor leading blanks for an unsigned value and stops at the
  // first character that does not fit. "64k" leaves ptr on the k, "-5" gives an error, and a
  // number beyond 64 bits gives an out-of-range error; all three end in Default.
  if (ec != std::errc() || ptr != end) {
    warnings.push_back(setting + " is not a number: " + std::to_string(Default) + " is used");
    return Default;
  }
  // Zero is settled before the comparison with Minimum, or an allowed 0 would be raised:
  // HandshakesPerSecond=0 has to stay 0 although its least value is 1.
  if (value == 0 && zeroAllowed) return 0;
  if (value == 0) {
    warnings.push_back(setting + " is not allowed: " + std::to_string(Default) + " is used");
    return Default;
  }
  // PauseReadBytes=1000, for example, gives 65536. Default itself is not held against Minimum.
  if (value < Minimum) {
    warnings.push_back(setting + " is below the least value: " + std::to_string(Minimum) +
                       " is used");
    return Minimum;
  }
  return value;
}

// Caps instead of cutting off the upper bits: 5000000000 becomes 4294967295, where a plain cast
// would give 705032704.
uint32_t ToLimit(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// The TLS server's limits that have a key of their own beyond the four read by name: the
// key, the member, the least value, and whether 0 (no bound) is allowed.
struct TConnectionLimitKey {
  const char* Key;
  // Each row sets one of Bytes and Number and leaves the other null. Reader and template writer
  // test Bytes to choose between the 64-bit and the 32-bit member, so a row with both null would
  // dereference a null member pointer.
  uint64_t TTlsServerSettings::*Bytes;
  uint32_t TTlsServerSettings::*Number;
  uint64_t Minimum;
  bool ZeroAllowed;
};

// Serves both ReadConnectionLimits and WriteTemplate: a limit added here is read from the INI and
// shown in the template without further code.
constexpr TConnectionLimitKey ConnectionLimitKeys[] = {
    {"LoginFrameBytes", &TTlsServerSettings::LoginFrameBytes, nullptr, 4096, false},
    {"GracefulCloseMilliseconds", nullptr, &TTlsServerSettings::GracefulCloseMilliseconds, 1,
     false},
    {"PauseReadBytes", &TTlsServerSettings::PauseReadBytes, nullptr, 64 * 1024, false},
    {"CloseQueuedBytes", &TTlsServerSettings::CloseQueuedBytes, nullptr, 1024 * 1024, false},
    {"StalledWriteMilliseconds", nullptr, &TTlsServerSettings::StalledWriteMilliseconds, 1000,
     false},
    {"StalledQueueBytes", &TTlsServerSettings::StalledQueueBytes, nullptr, 1024 * 1024, false},
    {"StalledQueueMilliseconds", nullptr, &TTlsServerSettings::StalledQueueMilliseconds, 1000,
     false},
    {"TotalQueuedBytes", &TTlsServerSettings::TotalQueuedBytes, nullptr, 16 * 1024 * 1024, false},
    {"HandshakesPerSecond", nullptr, &TTlsServerSettings::HandshakesPerSecond, 1, true},
    {"ReserveDescriptors", nullptr, &TTlsServerSettings::ReserveDescriptors, 1, true},
    {"FrameBudgetStepBytes", &TTlsServerSettings::FrameBudgetStepBytes, nullptr, 64 * 1024, false},
    {"FrameProgressBytes", &TTlsServerSettings::FrameProgressBytes, nullptr, 64 * 1024, false},
    {"FrameProgressMilliseconds", nullptr, &TTlsServerSettings::FrameProgressMilliseconds, 1000,
     false},
};

// The values already in limits are the defaults, so the caller hands in a filled structure; a
// missing key leaves its member as it was.
void ReadConnectionLimits(const TIniFile& ini, const std::string& fileName,
                          TTlsServerSettings& limits, std::vector<std::string>& warnings) {
  for (const TConnectionLimitKey& key : ConnectionLimitKeys) {
    if (key.Bytes != nullptr) {
      limits.*key.Bytes = ReadNumber(ini, fileName, key.Key, limits.*key.Bytes, key.Minimum,
                                     key.ZeroAllowed, warnings);
    } else {
      // The check against the least value runs on the full 64-bit number and the cap comes
      // afterwards. A value too large for 32 bits is therefore capped without a warning.
      limits.*key.Number = ToLimit(ReadNumber(ini, fileName, key.Key, limits.*key.Number,
                                              key.Minimum, key.ZeroAllowed, warnings));
    }
  }
  // A peer is paused before it can be closed for its queue.
  if (limits.CloseQueuedBytes < limits.PauseReadBytes) {
    // With PauseReadBytes=4194304 and CloseQueuedBytes=2097152 the second is raised to 4194304.
    // The test runs after the whole table is read, because it needs the final values of both; the
    // number in the warning may thus be a default that the INI does not contain.
    warnings.push_back(
        "setting CloseQueuedBytes=" + std::to_string(limits.CloseQueuedBytes) + " in " + fileName +
        " is below PauseReadBytes: " + std::to_string(limits.PauseReadBytes) + " is used");
    limits.CloseQueuedBytes = limits.PauseReadBytes;
  }
}

// Adds or removes one state on the application manager and does nothing when there is none.
void ApplyToAll(TApplicationState state, bool include) {
  if (GlobalApplicationManager == nullptr) return;
  if (include)
    GlobalApplicationManager->IncludeApplicationState(state);
  else
    GlobalApplicationManager->ExcludeApplicationState(state);
}

// The service's own record objects (the file handler's check also looks at the viewer's).
bool ServiceTablesChanged() {
  // A missing object counts as unchanged. SaveTables asks this to decide whether the journal may
  // be cut, and FinishStop to find out whether the last save left something behind, so a new table
  // of the service has to be added here as well.
  return (GlobalTransactions != nullptr && GlobalTransactions->Changed()) ||
         (GlobalConnections != nullptr && GlobalConnections->Changed()) ||
         (GlobalSockets != nullptr && GlobalSockets->Changed()) ||
         (GlobalKontakte != nullptr && GlobalKontakte->Changed()) ||
         (GlobalOptions != nullptr && GlobalOptions->Changed()) ||
         (GlobalDailyRestarter != nullptr && GlobalDailyRestarter->Changed());
}

bool LoggerActive() { return GlobalLogger != nullptr && GlobalLogger->Active(); }

// Every connection takes a descriptor. The unit sets soft and hard limit alike; started
// from a shell (soft 1024 as a rule) the soft limit is raised to the hard one, so that the
// connection limits, not the descriptors, bound what the service takes. prlimit, not
// setrlimit: the unit's system-call filter lets only the former through.
std::string RaiseDescriptorLimit() {
  // The result is a text for the log, not a status: a failure is named in it and the service goes
  // on with the old limit. The local limit takes the raised value after success alone, so the
  // number printed is the one in force. A soft limit of 1024 raised to a hard one of 4096 reads
  // "4096 (hart 4096)".
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::strerror(errno);
  std::string note;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::prlimit(0, RLIMIT_NOFILE, &raised, nullptr) == 0)
      limit = raised;
    else
      note = std::string(", nicht erhöht: ") + std::strerror(errno);
  }
  return std::to_string(limit.rlim_cur) + " (hart " + std::to_string(limit.rlim_max) + ")" + note;
}

}  // namespace

// ---- settings ----

TServiceSettings TServiceSettings::Defaults(const std::string& localIP, int32_t port) {
  // Members not set here keep the values their own declaration gives them.
  TServiceSettings settings;
  settings.IP = localIP;
  settings.Port = EffectiveServicePort(port);
  settings.KeyPassPhrase = TSSLManager::DefaultKeyPassPhrase;
  settings.PublicAddressURL = DefaultPublicAddressURL;
  settings.DefaultServicePassword = std::string(ShippedDefaultServicePassword);
  settings.MailServersCryptKey = std::string(ShippedMailServersCryptKey);
  return settings;
}

TServiceSettings TServiceSettings::Read(const std::string& fileName, const std::string& localIP,
                                        int32_t port) {
  // Starts from the defaults, so each setting holds a usable value before the file is looked at.
  // Bad values do not make the read fail: they are replaced, and the reason is added to Warnings
  // for the caller to report.
  TServiceSettings s = Defaults(localIP, port);
  const TIniFile ini(fileName);
  // A file the operator wrote but the service cannot read must not pass unnoticed.
  if (!ini.SectionExists(Section))
    s.Warnings.push_back(fileName + " has no section [" + Section +
                         "]: every setting has its default value");
  s.IP = ini.ReadString(Section, "IP", localIP);
  // Covers a key that is present but has no value.
  if (s.IP.empty()) s.IP = localIP;
  const std::string portText = ini.ReadString(Section, "Port", "");
  s.Port = EffectiveServicePort(ini.ReadInteger(Section, "Port", DefaultServicePort));
  // Two reads with different fallbacks tell bad text from a number. "abc" yields the fallback both
  // times, -1 and then 0, and warns; "-1" yields -1 in the second read and "0" yields 0 in the
  // first, so neither is taken for bad text.
  if (!portText.empty() && ini.ReadInteger(Section, "Port", -1) == -1 &&
      ini.ReadInteger(Section, "Port", 0) == 0)
    s.Warnings.push_back("setting Port=" + portText + " in " + fileName +
                         " is not a number: the port " + std::to_string(s.Port) + " is used");
  s.ViewerAddresses = ini.ReadString(Section, "ViewerAddresses", "");
  s.MaxFrameBytes = ReadNumber(ini, fileName, "MaxFrameBytes", DefaultMaxFrameBytes,
                               MinimumMaxFrameBytes, false, s.Warnings);
  s.FrameBudgetBytes = ReadNumber(ini, fileName, "FrameBudgetBytes", DefaultFrameBudgetBytes,
                                  MinimumMaxFrameBytes, false, s.Warnings);
  // The budget has to cover at least one frame of the greatest size. An operator who raises
  // MaxFrameBytes alone, past the budget, gets the budget raised with it and a warning.
  if (s.FrameBudgetBytes < s.MaxFrameBytes) {
    s.Warnings.push_back("setting FrameBudgetBytes=" + std::to_string(s.FrameBudgetBytes) + " in " +
                         fileName + " is below MaxFrameBytes: " + std::to_string(s.MaxFrameBytes) +
                         " is used");
    s.FrameBudgetBytes = s.MaxFrameBytes;
  }
  // For both pending limits 0 is accepted and stands for no bound.
  s.MaxPendingConnections = ToLimit(ReadNumber(ini, fileName, "MaxPendingConnections",
                                               DefaultMaxPendingConnections, 1, true, s.Warnings));
  s.MaxPendingPerAddress = ToLimit(ReadNumber(ini, fileName, "MaxPendingPerAddress",
                                              DefaultMaxPendingPerAddress, 1, true, s.Warnings));
  s.JournalCutBytes = ReadNumber(ini, fileName, "JournalCutBytes", DefaultJournalCutBytes,
                                 MinimumJournalCutBytes, false, s.Warnings);
  ReadConnectionLimits(ini, fileName, s.Connections, s.Warnings);
  s.KeyPassPhrase = ini.ReadString(Section, "KeyPassPhrase", s.KeyPassPhrase);
  s.PublicAddressURL = ini.ReadString(Section, "PublicAddressURL", s.PublicAddressURL);
  const std::string password = ini.ReadString(Section, "DefaultServicePassword", "");
  // A key left empty counts as not set, here and for the list key below: the value from Defaults
  // stays.
  if (!password.empty()) s.DefaultServicePassword = password;
  const std::string listKey = ini.ReadString(Section, "MailServersCryptKey", "");
  if (!listKey.empty()) s.MailServersCryptKey = listKey;
  return s;
}

bool TServiceSettings::WriteTemplate(const std::string& fileName,
                                     const std::string& databaseFolder) const {
  // Collects the values in memory and writes them with the UpdateFile at the end, whose result is
  // returned. The caller passes a name other than the INI's own, so the template has no effect
  // until an operator puts it in place.
  TIniFile ini(fileName);
  ini.WriteString(Section, "IP", IP);
  ini.WriteInteger(Section, "Port", Port);
  ini.WriteString(Section, "ViewerAddresses", ViewerAddresses);
  // Written as decimal text, the form ReadNumber parses back in full 64 bits.
  ini.WriteString(Section, "MaxFrameBytes", std::to_string(MaxFrameBytes));
  ini.WriteString(Section, "FrameBudgetBytes", std::to_string(FrameBudgetBytes));
  ini.WriteString(Section, "MaxPendingConnections", std::to_string(MaxPendingConnections));
  ini.WriteString(Section, "MaxPendingPerAddress", std::to_string(MaxPendingPerAddress));
  ini.WriteString(Section, "JournalCutBytes", std::to_string(JournalCutBytes));
  for (const TConnectionLimitKey& key : ConnectionLimitKeys)
    ini.WriteString(
        Section, key.Key,
        std::to_string(key.Bytes != nullptr ? Connections.*key.Bytes : Connections.*key.Number));
  ini.WriteString(Section, "KeyPassPhrase", KeyPassPhrase);
  ini.WriteString(Section, "PublicAddressURL", PublicAddressURL);
  ini.WriteString(Section, "DefaultServicePassword", DefaultServicePassword);
  ini.WriteString(Section, "MailServersCryptKey", MailServersCryptKey);
  // For the operator's information: Read does not look at this key.
  ini.WriteString("Path", "DataBase", databaseFolder);
  return ini.UpdateFile();
}

bool TVelmarisMailServerService::WriteDescription(const std::string& RegistryFolder) {
  TIniFile ini(RegistryFolder + "/" + DescriptionFileName);
  // An unchanged description is not written again, so an ordinary start leaves the file alone;
  // that counts as success too.
  if (ini.ReadString(DescriptionSection, "Description", "") == Description) return true;
  ini.WriteString(DescriptionSection, "Description", Description);
  return ini.UpdateFile();
}

// Why the service cannot keep its files in Folder, or "" when it can.
static std::string UnusableFolderReason(const std::string& Folder) {
  // stat follows symbolic links, so a link to a folder is accepted. A folder that does not exist
  // is reported, not created.
  struct stat info {};
  if (::stat(Folder.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "kein Ordner";
  // Tried, not judged from the mode bits: what counts is whether this process can write.
  std::string probe = Folder + "/.velmaris-write-test-XXXXXX";
  // mkstemp replaces the X characters in place, which is why it gets the string's own buffer.
  // Afterwards probe holds the real name, and unlink needs that name to remove the test file.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::string("nicht beschreibbar (") + std::strerror(errno) + ")";
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// The scale can shorten the timers but not lengthen them: 0.01 is taken, while 2, 0.5x and an
// unset variable all give 1.0.
double TimerScaleFromEnvironment() {
  const char* text = std::getenv("VELMARIS_TIMER_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Written as !(value > 0.0) so that NaN, for which each comparison is false, is turned away
  // along with zero and negative numbers.
  if (end == text || *end != '\0' || !(value > 0.0) || value > 1.0) return 1.0;
  return value;
}

uint32_t ScaledMilliseconds(uint32_t milliseconds, double scale) {
  if (!(scale > 0.0) || scale >= 1.0) return milliseconds;
  const double scaled = std::round(milliseconds * scale);
  return scaled < 1.0 ? 1u : static_cast<uint32_t>(scaled);
}

// ---- timers ----

// A repeating timer on the main loop that behaves like the timers the module was designed
// with: switching it on starts a full interval, switching it off cancels the next tick, and
// a handler may switch its own timer off and on.
class TVelmarisMailServerService::TLoopTimer {
 public:
  TLoopTimer(asio::io_context& io, uint32_t interval, std::function<void()> onTimer)
      : timer_(io), interval_(interval), onTimer_(std::move(onTimer)) {}

  // Switching on a timer that is already on does nothing and does not restart its interval. For a
  // fresh full interval, switch it off first.
  void SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // cancel cannot take back a wait that has expired and whose handler is already queued. The
    // counter makes such a handler recognisable: armed under 1, then switched off (2) and on again
    // (3), it finds 3 instead of its 1 and returns.
    ++generation_;
    if (enabled)
      Arm();
    else
      timer_.cancel();
  }
  bool Enabled() const { return enabled_; }

 private:
  void Arm() {
    const uint64_t generation = generation_;
    timer_.expires_after(std::chrono::milliseconds(interval_));
    // The handler holds a plain this, so the timer object has to exist as long as the loop may
    // still run its handlers.
    timer_.async_wait([this, generation](const asio::error_code& ec) {
      if (ec || !enabled_ || generation != generation_) return;
      // Armed before the handler is called, so that a handler switching its timer off cancels this
      // new wait. Armed afterwards, the timer would start again in spite of the switch-off.
      Arm();
      onTimer_();
    });
  }

  asio::steady_timer timer_;
  uint32_t interval_;
  std::function<void()> onTimer_;
  bool enabled_ = false;
  uint64_t generation_ = 0;
};

// ---- module ----

TVelmarisMailServerService::TVelmarisMailServerService(asio::io_context& IoContext,
                                                       double TimerScale)
    : IoContext_(IoContext), TimerScale_(TimerScale), Signals_(IoContext), DrainTimer_(IoContext) {
  // Builds a timer that calls a member function of this module. Intervals are scaled here once;
  // the timers do not know of the scale.
  auto make = [this](uint32_t interval, void (TVelmarisMailServerService::*handler)()) {
    return std::make_unique<TLoopTimer>(IoContext_, ScaledMilliseconds(interval, TimerScale_),
                                        [this, handler] { (this->*handler)(); });
  };
  TimerIniApplication =
      make(TimerIniApplicationInterval, &TVelmarisMailServerService::TimerIniApplicationTimer);
  TimerSave = make(TimerSaveInterval, &TVelmarisMailServerService::TimerSaveTimer);
  TimerSaveLogger =
      make(TimerSaveLoggerInterval, &TVelmarisMailServerService::TimerSaveLoggerTimer);
  TimerExpired = make(TimerExpiredInterval, &TVelmarisMailServerService::TimerExpiredTimer);
  TimerRestart = std::make_unique<TLoopTimer>(
      IoContext_, ScaledMilliseconds(TimerRestartInterval, TimerScale_), [] {});
  // The tick is handed on while the restarter exists and wants it; the timer itself keeps running
  // either way.
  TimerDailyRestarter = std::make_unique<TLoopTimer>(
      IoContext_, ScaledMilliseconds(TDailyRestarter::TimerInterval, TimerScale_), [] {
        if (GlobalDailyRestarter != nullptr && GlobalDailyRestarter->TimerEnabled())
          GlobalDailyRestarter->OnTimer();
      });
}

// The hub and the restarter are global and hold callbacks that capture this, so they are cleared
// before the module goes. After a normal stop the journal is already closed and CloseJournal
// returns at once.
TVelmarisMailServerService::~TVelmarisMailServerService() {
  CloseJournal();
  if (GlobalServiceEventHub != nullptr) {
    GlobalServiceEventHub->OnRestartService = nullptr;
    GlobalServiceEventHub->OnCheckbombardement = nullptr;
  }
  if (GlobalDailyRestarter != nullptr) GlobalDailyRestarter->OnDoRestartApp = nullptr;
}

void TVelmarisMailServerService::Write(const std::string& Line) const {
  if (GlobalLogger != nullptr) GlobalLogger->Write(Line);
}

// ServiceStart sets the same two states again, so the start does not depend on this call.
void TVelmarisMailServerService::ServiceCreate() {
  Write("Velmaris-Mail Service wird erzeugt...");
  if (GlobalApplicationManager != nullptr)
    GlobalApplicationManager->SetApplicationStates(
        MakeApplicationStates({asLoading, asFormCreate}));
}

// True means ServiceExecute may be entered; false means a folder is unusable or a step threw. The
// reason goes to stderr as well as to the log, since the log may be off.
bool TVelmarisMailServerService::ServiceStart() {
  try {
    // OpenSSL seeds itself; nothing to seed here.
    GlobalServiceMode = true;
    ApplicationTitle_ = "Service";
    if (GlobalApplicationManager != nullptr)
      GlobalApplicationManager->SetApplicationStates(
          MakeApplicationStates({asLoading, asFormCreate}));

    if (GlobalApplicationFolders != nullptr) GlobalApplicationFolders->CheckFolder();

    if (GlobalLogger != nullptr) {
      GlobalLogger->SetLogFileMode(LogFileModeFile);
      GlobalLogger->CheckActive(ProgramFolderPath() + "/" + MarkerFileName,
                                ProtocolFolder + "/" + LogFileName);
      GlobalLogger->WriteEmptyRow();
      GlobalLogger->Write(std::string(40, '-'));
      startMethod_ = GlobalLogger->EnterMethode("Start Velmaris Mail-Server Service");
    }
    Write("Dateideskriptoren = " + RaiseDescriptorLimit());
    Write("ProgramFolder = " + ProgramFolderPath());
    Write("DatabaseFolder = " + DatabaseFolder);

    // On a data folder it cannot use the service would run on defaults and lose every
    // change; it refuses to start instead.
    for (const std::string& folder : {DataFolder, DatabaseFolder, RegistryFolder, ProtocolFolder}) {
      // The first unusable folder ends the start; those after it are not tested.
      const std::string reason = UnusableFolderReason(folder);
      if (reason.empty()) continue;
      Write("TVelmarisMailServerService.ServiceStart... Datenordner " + folder +
            " ist nicht verwendbar: " + reason);
      std::fprintf(stderr, "VelmarisMailServerSrv: data folder %s is unusable: %s\n",
                   folder.c_str(), reason.c_str());
      // A refused start does not reach FinishStop, so the log is closed here.
      if (LoggerActive()) {
        GlobalLogger->LeaveMethode(startMethod_);
        GlobalLogger->Done();
      }
      return false;
    }
    MakeDataFolderPrivate(DataFolder);

    if (GlobalServiceEventHub != nullptr) {
      // Raised from inside a viewer's message: the restart closes the server, so it runs
      // after that handler has returned.
      GlobalServiceEventHub->OnRestartService = [this](void* Sender) {
        EventHubRestartService(Sender);
      };
      GlobalServiceEventHub->OnCheckbombardement = [this](void* Sender) {
        EventHubCheckbombardement(Sender);
      };
    }

    // The former thread window: reports are logged by the protocol and need no receiver
    // of their own; dropping them keeps them from piling up in the protocol's list.
    if (GlobalProtocolManager != nullptr) GlobalProtocolManager->DropReports();
    ProtocolSendTypes = ProtocolSendTypesService;

    BindSignals();

    // Paired with the Stop call in ServiceStop, which names the same folder.
    if (GlobalRunsManager != nullptr)
      GlobalRunsManager->Run(ProtocolFolder, "Velmaris Mail-Server Service");

    // Ends asFormCreate alone. asLoading stays set until TimerIniApplicationTimer has the server
    // listening.
    ApplyToAll(asFormCreate, false);
    TimerIniApplication->SetEnabled(true);
    if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(startMethod_);
    return true;
  } catch (...) {
    Write(std::string("TVelmarisMailServerService.ServiceStart... ") + CurrentExceptionText());
    std::fprintf(stderr, "VelmarisMailServerSrv: start failed: %s\n",
                 CurrentExceptionText().c_str());
    return false;
  }
}

// One async_wait delivers one signal, so OnStopSignal has to put up the next wait itself. A signal
// that cannot be registered is passed over and keeps its default action.
void TVelmarisMailServerService::BindSignals() {
  asio::error_code ignored;
  for (int signal : platform::StopSignals()) Signals_.add(signal, ignored);
  Signals_.async_wait([this](const asio::error_code& ec, int signal) {
    if (ec) return;
    OnStopSignal(signal);
  });
}

void TVelmarisMailServerService::OnStopSignal(int Signal) {
  if (!stopping_) {
    if (platform::SystemIsShuttingDown())
      ServiceShutdown();
    else
      ServiceStop(0);
  }
  // A second signal during the stop changes nothing; keep taking them so the default
  // action cannot cut the stop short.
  if (!finished_) {
    Signals_.async_wait([this](const asio::error_code& ec, int signal) {
      if (!ec) OnStopSignal(signal);
    });
  }
}

// Blocks until FinishStop stops the loop. The pending signal wait keeps the loop from running out
// of work while the service is idle.
int TVelmarisMailServerService::ServiceExecute() {
  Write("Velmaris Mail-Server Service OnExecute...");
  IoContext_.run();
  return exitCode_;
}

// Called after the tables are loaded, because the stored options supply the port for the defaults,
// and before the TLS server is built, because pass phrase and server limits have to be in place by
// then.
void TVelmarisMailServerService::ReadSocketSettings() {
  if (GlobalOptions == nullptr) return;
  std::string localIP;
  if (GlobalWSAManager != nullptr) {
    GlobalWSAManager->InitialisizeWSA();
    localIP = GlobalWSAManager->GetLocalIp();
  }
  GlobalOptions->SetServiceIP(localIP);

  const std::string iniFile = RegistryFolder + "/" + TServiceSettings::FileName;
  // Without an INI the service runs on defaults taken from the stored options and writes a
  // template under another name. The next start finds no INI again, unless the operator has made
  // one.
  if (FileExists(iniFile)) {
    Settings_ = TServiceSettings::Read(iniFile, localIP, GlobalOptions->ServicePort());
    GlobalOptions->SetServiceIP(Settings_.IP);
    for (const std::string& warning : Settings_.Warnings) {
      Write("TVelmarisMailServerService.ReadSocketSettings... " + warning);
      std::fprintf(stderr, "VelmarisMailServerSrv: warning: %s\n", warning.c_str());
    }
  } else {
    Write("schreibe Ini-Datei : VelmarisMailServerSrv.Ini");
    Settings_ =
        TServiceSettings::Defaults(GlobalOptions->ServiceIP(), GlobalOptions->ServicePort());
    Settings_.WriteTemplate(RegistryFolder + "/" + TServiceSettings::TemplateFileName,
                            DatabaseFolder);
  }
  // The options go to every viewer, which connects to the port they name: they carry the
  // port the service listens on, never the 0 that stands for it.
  GlobalOptions->SetServicePort(Settings_.Port);

  SetDefaultServicePassword(Settings_.DefaultServicePassword);
  SetMailServersCryptKey(Settings_.MailServersCryptKey);
  if (GlobalSSLManager != nullptr) GlobalSSLManager->SetKeyPassPhrase(Settings_.KeyPassPhrase);
  if (GlobalMessageHandler != nullptr) {
    GlobalMessageHandler->SetViewerAddresses(Settings_.ViewerAddresses);
    TTlsServerSettings& server = GlobalMessageHandler->ServerSettings;
    // The whole structure is copied first and the four limits with settings of their own are set
    // after it. In the other order the copy would overwrite them.
    server = Settings_.Connections;
    server.MaxFrameBytes = Settings_.MaxFrameBytes;
    server.FrameBudgetBytes = Settings_.FrameBudgetBytes;
    server.MaxPendingConnections = Settings_.MaxPendingConnections;
    server.MaxPendingPerAddress = Settings_.MaxPendingPerAddress;
  }

  PublicAddressURL = Settings_.PublicAddressURL;
  GlobalOptions->SetInternetIP(GetInternetIPString(""));
  Write("Router-IP = " + GlobalOptions->InternetIP());
}

// Does its work once: the switch-off cancels the tick TLoopTimer has already armed. The order
// counts. Tables are loaded before the journal is replayed onto them, both before a viewer can
// connect, and the periodic saves begin once the server listens. If the server cannot be built or
// cannot listen, the service stops with exit code 1.
void TVelmarisMailServerService::TimerIniApplicationTimer() {
  TimerIniApplication->SetEnabled(false);
  if (stopping_) return;
  const int method = GlobalLogger != nullptr ? GlobalLogger->EnterMethode("Run Service...") : -1;

  if (GlobalFileHandler != nullptr) GlobalFileHandler->LoadClasses();
  // loaded_ is still false here, so the stop that follows saves nothing and leaves the damaged
  // file as it was found.
  if (GlobalFileHandler != nullptr && GlobalFileHandler->OptionsDamaged()) {
    RefuseDamagedOptions();
    if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(method);
    ServiceStop(1);
    return;
  }
  // Tables may be saved from here on, including by a stop after one of the failures below. It is
  // set before OpenJournal, whose OnFull handler asks for it.
  loaded_ = true;
  OpenJournal();

  // The service description has a file of its own: the operator's INI is only read.
  try {
    if (!WriteDescription(RegistryFolder))
      Write("TVelmarisMailServerService.TimerIniApplicationTimer... " + RegistryFolder + "/" +
            DescriptionFileName + " nicht geschrieben");
  } catch (const std::exception& e) {
    Write(std::string("TVelmarisMailServerService.TimerIniApplicationTimer... ") + e.what());
  }

  try {
    // An exception is logged and the start goes on with the settings as they stand at that point.
    ReadSocketSettings();
  } catch (...) {
    Write(std::string("TVelmarisMailServerService.TimerIniApplicationTimer... ") +
          CurrentExceptionText());
  }
  // Ends what ReadSocketSettings began. It stands outside the try block, so an exception there
  // does not skip it.
  if (GlobalWSAManager != nullptr) GlobalWSAManager->UnInitialisizeWSA();
  // The journal was opened before the settings were read, so its bound is handed over now.
  if (Journal_ != nullptr) Journal_->CutBytes = Settings_.JournalCutBytes;

  const std::string ip = GlobalOptions != nullptr ? GlobalOptions->ServiceIP() : "127.0.0.1";
  const int32_t port =
      EffectiveServicePort(GlobalOptions != nullptr ? GlobalOptions->ServicePort() : 0);
  Write("DatabaseFolder = " + DatabaseFolder);
  Write("RegistryFolder = " + RegistryFolder);
  Write("ProtocolFolder = " + ProtocolFolder);
  Write("IP = " + ip);
  Write("Port = " + std::to_string(port));

  // Without its TLS files or its port the service is of no use: end with an error instead
  // of running deaf.
  if (GlobalMessageHandler == nullptr ||
      !GlobalMessageHandler->InitialisizeServerSocket(IoContext_)) {
    const std::string reason = GlobalSSLManager != nullptr ? GlobalSSLManager->LastError() : "";
    Write("TVelmarisMailServerService.TimerIniApplicationTimer... Server-Socket: " + reason);
    std::fprintf(stderr, "VelmarisMailServerSrv: TLS server cannot be built: %s\n", reason.c_str());
    if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(method);
    ServiceStop(1);
    return;
  }
  if (!GlobalMessageHandler->ActivateSocketServer(ip, EffectiveServicePort(port))) {
    const std::string reason = "cannot listen on " + GlobalMessageHandler->LastListenError() +
                               " (settings IP and Port in " + RegistryFolder + "/" +
                               TServiceSettings::FileName + ")";
    Write("TVelmarisMailServerService.TimerIniApplicationTimer... Server-Socket: " + reason);
    std::fprintf(stderr, "VelmarisMailServerSrv: %s\n", reason.c_str());
    if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(method);
    ServiceStop(1);
    return;
  }

  if (GlobalDailyRestarter != nullptr) {
    GlobalDailyRestarter->SetRestartTime(EncodeTime(4, 20, 1, 1));
    GlobalDailyRestarter->SetProtocolFileName(ProtocolFolder + "/DailyRestart.txt");
    // Set before SetActive and Run, so that a restart falling due finds its handler.
    GlobalDailyRestarter->OnDoRestartApp = [this](TPersistent*) {
      return DoRestartService("OnDailyRestart...");
    };
    GlobalDailyRestarter->SetActive(true);
    GlobalDailyRestarter->Run();
    TimerDailyRestarter->SetEnabled(true);
  }

  TimerSave->SetEnabled(true);
  TimerSaveLogger->SetEnabled(true);
  TimerExpired->SetEnabled(true);
  ApplyToAll(asLoading, false);
  if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(method);
  Write("Initialisierug beendet...");

  if (GlobalOptions != nullptr && GlobalOptions->ServicePasswortIsDefault()) {
    const char* warning =
        "Das Dienst-Passwort ist noch das Standard-Passwort! Bitte im Viewer ein eigenes "
        "Passwort vergeben.";
    SendProtocol(ptWarning, std::string("TVelmarisMailServerService... ") + warning);
    // The trace log is off by default: a new installation must see this where it starts.
    std::fprintf(stderr, "VelmarisMailServerSrv: warning: %s\n", warning);
  }
  // Brings the start's lines to the file now instead of at the first tick of TimerSaveLogger.
  if (LoggerActive()) GlobalLogger->SaveToFile();

  const TlsServer* server = GlobalMessageHandler->WSocketServer();
  // Reports the port the server has really bound, or 0 when there is no server.
  if (OnListening) OnListening(ip, server != nullptr ? server->LocalPort() : 0);
}

// Switching off and on again makes the next interval count from the end of the save, so a slow
// save is not followed at once by another.
void TVelmarisMailServerService::TimerSaveTimer() {
  TimerSave->SetEnabled(false);
  SaveTables();
  TimerSave->SetEnabled(true);
}

// Used by the timer, a full journal, a restart and the stop. A table that could not be saved still
// reports a change; the journal is then not cut, and the next start can replay what the record
// file lacks.
void TVelmarisMailServerService::SaveTables() {
  if (GlobalFileHandler == nullptr) return;
  GlobalFileHandler->SaveClasses();
  // Every change applied so far is in the record files now; the journal keeps the rest.
  if (Journal_ != nullptr && !ServiceTablesChanged()) Journal_->Cut();
}

void TVelmarisMailServerService::OpenJournal() {
  if (GlobalMessageHandler == nullptr) return;
  const std::string path = DatabaseFolder + "/" + TOrderJournal::FileName;
  // Replayed before the new journal is bound to the message handler, so that replayed changes are
  // not routed into it a second time.
  const size_t replayed = ReplayOrderJournal(*GlobalMessageHandler, path);
  if (replayed != 0)
    SendProtocol(ptInfo, "TVelmarisMailServerService... " + std::to_string(replayed) +
                             " Änderungen aus " + path + " übernommen");
  Journal_ = std::make_unique<TOrderJournal>(
      IoContext_, path, [](const TJournalRecord& Record, uint64_t ConnectionId, bool OnDisk) {
        if (GlobalMessageHandler != nullptr)
          ApplyJournalRecord(*GlobalMessageHandler, Record, ConnectionId, OnDisk);
      });
  // Past its bound the journal is cut by a save at once: the disk it may take between two
  // saves stays bounded however fast changes come.
  Journal_->OnFull = [this] {
    // During a stop FinishStop does the saving itself, and before loading there is nothing to
    // save.
    if (!stopping_ && loaded_) SaveTables();
  };
  BindOrderJournal(*GlobalMessageHandler, *Journal_);
}

// The message handler is detached first, so that no further change is sent to a journal about to
// be destroyed; Flush then finishes what is pending. A second call finds no journal and returns,
// which lets both FinishStop and the destructor call it.
void TVelmarisMailServerService::CloseJournal() {
  if (Journal_ == nullptr) return;
  if (GlobalMessageHandler != nullptr) GlobalMessageHandler->OnJournalChange = nullptr;
  Journal_->Flush();
  Journal_.reset();
}

// Reports the damage and leaves the stopping to the caller, which has also made sure that
// GlobalFileHandler exists.
void TVelmarisMailServerService::RefuseDamagedOptions() {
  const std::string file = GlobalFileHandler->GetOptionsBinFile();
  const std::string copy = GlobalFileHandler->DamagedOptionsCopy();
  SendProtocol(ptError, "TVelmarisMailServerService... Datei " + file + " ist beschädigt" +
                            (copy.empty() ? "" : " (Kopie: " + copy + ")") +
                            ". Der Dienst startet nicht: mit neuen Einstellungen hätte er einen "
                            "neuen Server-Schlüssel, den kein Teilnehmer kennt. Für einen "
                            "Neubeginn mit Voreinstellungen " +
                            file + " entfernen.");
  std::fprintf(stderr,
               "VelmarisMailServerSrv: %s is damaged (copy: %s). Not starting: fresh settings "
               "would bring a new server key that no participant knows. Restore the file from a "
               "backup, or remove it to start afresh with default settings.\n",
               file.c_str(), copy.empty() ? "none could be made" : copy.c_str());
}

void TVelmarisMailServerService::TimerSaveLoggerTimer() {
  if (LoggerActive()) GlobalLogger->SaveToFile();
}

void TVelmarisMailServerService::TimerExpiredTimer() {
  // Withdrawn orders are left alone: they keep answering "deleted by creator".
  if (GlobalTransactions != nullptr) ExpireTransactions(*GlobalTransactions, Now());
}

// TimerDailyRestarter is left out, since a restart may be running inside its tick; FinishStop
// switches it off.
void TVelmarisMailServerService::DisableAllTimer() {
  TimerIniApplication->SetEnabled(false);
  TimerSave->SetEnabled(false);
  TimerSaveLogger->SetEnabled(false);
  TimerExpired->SetEnabled(false);
  TimerRestart->SetEnabled(false);
}

void TVelmarisMailServerService::EventHubRestartService(void* /*Sender*/) {
  // Raised from inside a viewer's message: the restart closes the server, so it runs after
  // that handler has returned.
  asio::post(IoContext_, [this] {
    // Asked when the posted call runs, because a stop may have begun in the meantime.
    if (!stopping_) DoRestartService("");
  });
}

void TVelmarisMailServerService::EventHubCheckbombardement(void* /*Sender*/) {
  // The message handler gives every connection its own 2000 ms deadline for the
  // self-description (and closes it with the flood check's line), so a burst of new
  // connections cannot keep pushing one shared check further away; there is no module-wide
  // timer left to restart here.
}

// True means the script was started; the process then goes on until the script stops it. A missing
// or non-executable script returns false before anything is changed, and a failed launch returns
// false after the service has been put back to work. Server, journal and tables are finished
// before the launch, because the process may be stopped at any moment after it.
bool TVelmarisMailServerService::DoRestartService(const std::string& Reason) {
  Write("DoRestartService...");
  const std::string script = ProgramFolderPath() + "/" + RestartScriptName;
  if (!FileExists(script)) {
    Write("Datei " + ProgramFolderPath() + "/" + RestartScriptName + " existiert nicht!");
    return false;
  }
  // A script that cannot be started would leave the service closed and deaf.
  if (::access(script.c_str(), X_OK) != 0) {
    Write("Datei " + script + " ist nicht ausführbar!");
    return false;
  }
  Write(Reason);
  DisableAllTimer();
  // Stays set after a successful launch, so that the stop signal which follows makes ServiceStop
  // end with RestartExitCode.
  ApplyToAll(asRestart, true);
  // Closed before the journal is flushed and the tables are saved, so that no viewer can add
  // changes behind the save.
  if (GlobalMessageHandler != nullptr) GlobalMessageHandler->DeactivateSocketServer();
  if (Journal_ != nullptr) Journal_->Flush();
  if (loaded_) SaveTables();

  // The script stops this process (systemd, or SIGTERM) and starts it again.
  const std::string pid = std::to_string(::getpid());
  ::setenv("VELMARIS_RESTART_PID", pid.c_str(), 1);
  if (LoggerActive()) {
    GlobalLogger->Write("Dienst wird neu gestartet...");
    GlobalLogger->Done();
  }
  // The script gets the process id twice, as its argument and in the environment variable set
  // above. Results follow the ShellExecute convention, where a value above 32 means started.
  const int result = ShellExecuteFile(0, script, pid, SW_HIDE);
  if (result > 32) return true;

  // Not started: nothing will stop and start the service, so it takes up its work again.
  SendProtocol(ptError, "TVelmarisMailServerService.DoRestartService... " + script +
                            " konnte nicht gestartet werden!");
  ApplyToAll(asRestart, false);
  if (GlobalMessageHandler != nullptr && GlobalOptions != nullptr)
    GlobalMessageHandler->ActivateSocketServer(GlobalOptions->ServiceIP(),
                                               EffectiveServicePort(GlobalOptions->ServicePort()));
  // TimerIniApplication stays off: its work is done once per process, and running it again would
  // load the tables anew.
  TimerSave->SetEnabled(true);
  TimerSaveLogger->SetEnabled(true);
  TimerExpired->SetEnabled(true);
  return false;
}

// Logs and confirms the pause; the listening server and the timers are not touched.
void TVelmarisMailServerService::ServicePause(bool& Paused) {
  Write("Velmaris Mail-Server Service wird angehalten...");
  if (LoggerActive()) GlobalLogger->SaveToFile();
  Paused = true;
}

void TVelmarisMailServerService::ServiceContinue(bool& Continued) {
  Write("Velmaris Mail-Server Service wird fortgesetzt...");
  if (LoggerActive()) GlobalLogger->SaveToFile();
  Continued = true;
}

void TVelmarisMailServerService::ServiceShutdown() {
  Write("Velmaris Mail-Server Service shutdown...");
  ServiceStop(0);
}

// The first call decides the exit code; later ones return at once. The steps have try blocks of
// their own, so that one failure does not skip the rest. With clients connected the method returns
// before the stop is complete, and PollDrain carries it on from the loop.
void TVelmarisMailServerService::ServiceStop(int ExitCode) {
  if (stopping_) return;
  stopping_ = true;
  exitCode_ = ExitCode;
  // A pending restart replaces exit code 0 alone: ServiceStop(1) still ends with 1, so an error is
  // not hidden behind a restart.
  if (exitCode_ == 0 && GlobalApplicationManager != nullptr &&
      GlobalApplicationManager->HasApplicationState({asRestart}))
    exitCode_ = RestartExitCode;
  if (OnStopping) OnStopping();
  try {
    stopMethod_ = GlobalLogger != nullptr ? GlobalLogger->EnterMethode("ServiceStop...") : -1;
    if (GlobalRunsManager != nullptr) GlobalRunsManager->Stop(ProtocolFolder);
    try {
      DisableAllTimer();
    } catch (...) {
      Write(std::string("ServiceStop... DisableAllTimer... ") + CurrentExceptionText());
    }
    try {
      // What is on its way to the disk is applied first, so its acknowledgements go out
      // before the shutdown notice.
      if (Journal_ != nullptr) Journal_->Flush();
    } catch (const std::exception& e) {
      Write(std::string("ServiceStop... Journal... ") + e.what());
    }
    try {
      if (GlobalMessageHandler != nullptr) GlobalMessageHandler->SendShutDownToAnyClients();
    } catch (...) {
      Write(std::string("ServiceStop... SendShutDownToAnyClients... ") + CurrentExceptionText());
    }
    TlsServer* server =
        GlobalMessageHandler != nullptr ? GlobalMessageHandler->WSocketServer() : nullptr;
    if (server != nullptr && server->ConnectionCount() > 0) {
      // Writes what each client has queued (the shutdown notice last), then closes it.
      server->CloseAllGraceful();
      // The deadline is fixed once, for all clients together, and handed from poll to poll; it
      // does not start afresh with each connection closed.
      PollDrain(std::chrono::steady_clock::now() +
                std::chrono::milliseconds(StopDrainMilliseconds));
      return;
    }
  } catch (...) {
    Write(std::string("ServiceStop... ") + CurrentExceptionText());
  }
  // Reached when no client is connected or a step above threw; otherwise PollDrain makes this
  // call.
  FinishStop();
}

// Looks at once and then about every 10 ms, without blocking the loop that has to write the
// clients' queues. If the last client is gone after 25 ms, the look at about 30 ms finds none and
// finishes. At the deadline the stop goes on with connections still open, and FinishStop closes
// the server.
void TVelmarisMailServerService::PollDrain(std::chrono::steady_clock::time_point Deadline) {
  TlsServer* server =
      GlobalMessageHandler != nullptr ? GlobalMessageHandler->WSocketServer() : nullptr;
  if (server == nullptr || server->ConnectionCount() == 0 ||
      std::chrono::steady_clock::now() >= Deadline) {
    FinishStop();
    return;
  }
  DrainTimer_.expires_after(std::chrono::milliseconds(10));
  DrainTimer_.async_wait([this, Deadline](const asio::error_code& ec) {
    if (ec) return;
    PollDrain(Deadline);
  });
}

void TVelmarisMailServerService::FinishStop() {
  try {
    try {
      // First of all, so that no viewer can change a table after the last save.
      if (GlobalMessageHandler != nullptr) GlobalMessageHandler->DeactivateSocketServer();
    } catch (...) {
      Write(std::string("ServiceStop... MessageHandler.DeactivateServerSocket... ") +
            CurrentExceptionText());
    }
    try {
      // Before the tables were loaded there is nothing of ours to save, and saving the
      // empty start-up objects would overwrite the record files.
      if (loaded_ && GlobalFileHandler != nullptr) {
        // Flush applies the records still pending, so the save includes them. The journal is
        // closed after the save, because SaveTables needs it open to cut it; if a table could not
        // be saved, the journal is left uncut for the next start.
        if (Journal_ != nullptr) Journal_->Flush();
        SaveTables();
        CloseJournal();
        if (ServiceTablesChanged()) {
          Write("ServiceStop... SaveChangedValues... nicht alle Tabellen gespeichert!");
          std::fprintf(stderr, "VelmarisMailServerSrv: not every table could be saved\n");
          // An exit code already other than 0 is kept.
          if (exitCode_ == 0) exitCode_ = 1;
        }
      }
    } catch (...) {
      Write(std::string("ServiceStop... SaveChangedValues... ") + CurrentExceptionText());
      if (exitCode_ == 0) exitCode_ = 1;
    }
    if (GlobalDailyRestarter != nullptr) GlobalDailyRestarter->Stop();
    TimerDailyRestarter->SetEnabled(false);
    if (GlobalLogger != nullptr) GlobalLogger->LeaveMethode(stopMethod_);
    if (LoggerActive()) GlobalLogger->Done();
  } catch (...) {
    Write(std::string("ServiceStop... ") + CurrentExceptionText());
  }
  // Set before the signal wait is cancelled, so that OnStopSignal does not put up another one.
  finished_ = true;
  asio::error_code ignored;
  Signals_.cancel(ignored);
  // Makes run return in ServiceExecute; handlers still queued are not called any more, so nothing
  // may be left for the loop to do.
  IoContext_.stop();
}
