/*
 * Lists, queries, starts, stops, registers and removes systemd units, and keeps the rows of the
 * last listing in serviceItems_. Public calls first refuse any machine but the local one, then
 * open their own bus connection and chain the steps so that the first error skips the rest. Errors
 * go to SendProtocol and come back as false, 0 or an empty list. Registering and removing also
 * write or delete files in UnitFolder, and systemd must reload before it sees such a change.
 */
#include "ServicesUtils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LoggerUtils.h"
#include "Machine.h"
#include "ProtocolUtils.h"
#include "ShellUtils.h"
#include "StringsAndCharsUtils.h"
#include "SystemdBus.h"

STORED_TABLE(TServiceItem, TStreamableCollectionItem)
STORED_TABLE(TServiceItems, TStreamableCollection)
STORED_TABLE(TServicesManager, TStreamableClass)

TServicesManager* GlobalServicesManager = nullptr;

TServiceItem::TServiceItem(TStreamableCollection* collection)
    : TStreamableCollectionItem(collection) {}

// German display text for the state numbers StatusOf assigns, 1 to 4, and for 5 and 7, which
// StatusOf does not produce. Other numbers, 0 among them, give an empty text.
std::string TServiceItem::DisplayState() const {
  switch (Status) {
    case 1:
      return "gestoppt";
    case 2:
      return "wird gestartet";
    case 3:
      return "wird gestoppt";
    case 4:
      return "gestartet";
    case 5:
      return "wird fortgesetzt";
    case 7:
      return "pausiert";
    default:
      return {};
  }
}

// Display text for the service type. EnumServicesEx sets 16 in its rows; an unlisted number gives
// an empty text.
std::string TServiceItem::DisplayType() const {
  switch (ServiceType) {
    case 1:
      return "Gerätetreiber";
    case 2:
      return "Dateitreiber";
    case 16:
      return "eigener Prozess";
    case 32:
      return "teilt Prozess";
    default:
      return {};
  }
}

TServiceItem* TServiceItems::AddItem(const std::string& aDisplayName, const std::string& aName) {
  TServiceItem* item = Add();
  item->DisplayName = aDisplayName;
  item->ServiceName = aName;
  return item;
}

// Copies the four data fields into the existing row, which keeps its place in the collection. An
// index for which Items gives no row changes nothing.
void TServiceItems::SetItem(int index, const TServiceItem& value) {
  TServiceItem* item = Items(index);
  if (item == nullptr) return;
  item->DisplayName = value.DisplayName;
  item->ServiceName = value.ServiceName;
  item->Status = value.Status;
  item->ServiceType = value.ServiceType;
}

int32_t PackFileVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  const uint32_t packed =
      ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | ((release & 0xFF) << 8) | (build & 0xFF);
  return static_cast<int32_t>(packed);
}

int32_t GetFileVersionAsInteger(const std::string& FileName) {
  uint8_t major = 0, minor = 0, release = 0, build = 0;
  if (!GetFileVersionNumbers(FileName, major, minor, release, build)) return 0;
  return PackFileVersion(major, minor, release, build);
}

// ---- TServicesManager ----

namespace {

constexpr std::string_view ServiceSuffix = ".service";

bool EndsWith(std::string_view text, std::string_view end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending, and substr would then throw.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The unit of a service name: ".service" added unless the name has a unit suffix already.
std::string UnitOf(const std::string& service) {
  // Only these endings count as a suffix: "backup.timer" stays as it is, while "my.app" becomes
  // "my.app.service".
  static const std::string_view suffixes[] = {".service", ".socket", ".timer", ".target",
                                              ".mount",   ".path",   ".slice", ".scope"};
  for (std::string_view suffix : suffixes)
    if (EndsWith(service, suffix)) return service;
  return service + std::string(ServiceSuffix);
}

// Undoes UnitOf for services: "cron.service" gives "cron". Names with another suffix come back
// whole, so that they still name their unit.
std::string ServiceNameOf(const std::string& unit) {
  return EndsWith(unit, ServiceSuffix) ? unit.substr(0, unit.size() - ServiceSuffix.size()) : unit;
}

// The state numbers of the rows from systemd's ActiveState.
uint32_t StatusOf(const std::string& activeState) {
  // A unit that is reloading is still running, so it counts as started (4) and IsRunning stays
  // true meanwhile.
  if (activeState == "active" || activeState == "reloading" || activeState == "refreshing")
    return 4;
  if (activeState == "activating") return 2;
  if (activeState == "deactivating") return 3;
  // A failed unit has no running service, so it shows as stopped (1), just like one with an empty
  // state.
  if (activeState == "inactive" || activeState == "failed" || activeState.empty()) return 1;
  // A state not known here gives 0, the number GetStatus also returns when it cannot find out.
  return 0;
}

// A unit name this manager writes a file for: letters, digits and ":-_.\" only, no
// instance ("@"), not empty, within systemd's length.
bool IsPlainUnitName(const std::string& name) {
  // The name becomes a file name in UnitFolder. With no slash in the allowed characters and no
  // leading dot, it cannot point to another folder. The limit of 200 leaves room for ".service".
  if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-') return false;
  // The unsigned char is required: std::isalnum is undefined for negative values other than EOF,
  // which bytes above 0x7F would give where char is signed.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != ':' && c != '-' && c != '_' && c != '.' && c != '\\') return false;
  return true;
}

// Used on texts that go into a unit file, where a line break would end the value and start a new
// line of settings. Bytes from 0x80 up pass, so UTF-8 names are accepted.
bool HasControlChars(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// An ExecStart= word: quoted, with the specifiers and variables of unit files escaped.
std::string UnitFileWord(std::string_view text) {
  // The quotes keep a path with spaces in one word. A path such as /opt/my app/50% becomes
  // "/opt/my app/50%%", which systemd reads back as the original.
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') word += '\\';
    if (c == '%') word += '%';
    if (c == '$') word += '$';
    word += c;
  }
  return word + "\"";
}

// A Description= value: % doubled.
std::string UnitFileText(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

// Writes to a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the whole new one. On failure, error receives the reason and the
// target is left as it was.
bool WriteWholeFile(const std::filesystem::path& file, const std::string& text,
                    std::string& error) {
  std::error_code ec;
  // An error here is not looked at, because a missing folder makes the write below fail and is
  // reported there.
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      error = "cannot write " + temporary.string();
      return false;
    }
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    // The message is taken before the clean-up, since remove overwrites ec.
    error = ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

// Control characters are escaped so that a message from the bus cannot break up the protocol
// entry.
std::string BusText(const platform::TBusError& error) { return EscapeControlChars(error.Message); }

}  // namespace

TServicesManager::TServicesManager() = default;

// True for an empty name, ".", "localhost" or this computer's own name. Any other name is reported
// under the caller's prefix, so callers just return their failure value without a second message.
bool TServicesManager::IsLocal(const std::string& Machine, const char* where) {
  if (Machine.empty() || Machine == "." || Machine == "localhost" ||
      SameAnsiText(Machine, platform::ComputerName()))
    return true;
  SendProtocol(ptError, std::string(where) + EscapeControlChars(Machine) +
                            ": only the local computer's services can be reached");
  return false;
}

std::vector<std::string> TServicesManager::EnumServices0() { return EnumServices({}); }

namespace {

// The service units (no templates) of the local manager; false after a reported failure.
bool ListServiceUnits(const char* where, std::vector<platform::TUnitInfo>& services) {
  services.clear();
  platform::TSystemdBus bus;
  std::vector<platform::TUnitInfo> units;
  // Each bus step runs only while error is still Ok, so the message reported below is that of the
  // first step that failed.
  platform::TBusError error = bus.Open();
  if (error.Ok) error = bus.ListUnits(units);
  if (!error.Ok) {
    SendProtocol(ptException, std::string(where) + BusText(error));
    return false;
  }
  for (auto& unit : units)
    if (EndsWith(unit.Name, ServiceSuffix) && unit.Name.find('@') == std::string::npos)
      services.push_back(std::move(unit));
  return true;
}

}  // namespace

// Returns entries of the form "description;name", sorted as text; a unit without a description
// shows its name twice, as in "cron;cron". The result does not touch serviceItems_. An empty list
// can also mean a failure, which has then been reported.
std::vector<std::string> TServicesManager::EnumServices(const std::string& Machine) {
  constexpr const char* where = "TServicesManager.EnumServices... ";
  std::vector<std::string> result;
  if (!IsLocal(Machine, where)) return result;
  try {
    std::vector<platform::TUnitInfo> units;
    if (!ListServiceUnits(where, units)) return result;
    for (const auto& unit : units) {
      const std::string name = ServiceNameOf(unit.Name);
      result.push_back((unit.Description.empty() ? name : unit.Description) + ";" + name);
    }
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
  }
  std::sort(result.begin(), result.end());
  return result;
}

// Refills serviceItems_ with state and type, ordered by unit name rather than by description. The
// list is cleared before the checks, so after a refusal or a failed query it is empty instead of
// showing old rows.
bool TServicesManager::EnumServicesEx(const std::string& Machine) {
  constexpr const char* where = "TServicesManager.EnumServicesEx... ";
  serviceItems_.Clear();
  if (!IsLocal(Machine, where)) return false;
  try {
    std::vector<platform::TUnitInfo> units;
    if (!ListServiceUnits(where, units)) return false;
    std::sort(units.begin(), units.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    for (const auto& unit : units) {
      const std::string name = ServiceNameOf(unit.Name);
      TServiceItem* item =
          serviceItems_.AddItem(unit.Description.empty() ? name : unit.Description, name);
      item->Status = StatusOf(unit.ActiveState);
      item->ServiceType = 16;  // every service unit runs its own processes
    }
    return true;
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
    return false;
  }
}

// Refills serviceItems_ with names only. State and type are not queried here; EnumServicesEx does
// that.
bool TServicesManager::ReadLocalServices() {
  const std::vector<std::string> entries = EnumServices({});
  serviceItems_.Clear();
  for (const std::string& entry : entries) {
    // Splits at the last semicolon, because a description may contain some while a unit name
    // cannot: "Disk; daily;backup" gives "Disk; daily" and "backup".
    const size_t split = entry.rfind(';');
    serviceItems_.AddItem(entry.substr(0, split), entry.substr(split + 1));
  }
  return true;
}

// Queries systemd again and so replaces the rows in serviceItems_. Each line has four fields, for
// example "Cron daemon;cron;gestartet;eigener Prozess". The text is empty when the query fails.
std::string TServicesManager::DisplayServicesList(const std::string& Mashine) {
  EnumServicesEx(Mashine);
  std::string text;
  for (int i = 0; i < serviceItems_.Count(); ++i) {
    const TServiceItem* item = serviceItems_.Items(i);
    text += item->DisplayName + ";" + item->ServiceName + ";" + item->DisplayState() + ";" +
            item->DisplayType() + "\r\n";
  }
  return text;
}

// Asks systemd afresh on each call and leaves serviceItems_ alone. The name is compared without
// ".service", the form in which EnumServices lists it.
bool TServicesManager::ServiceExist(const std::string& Machine, const std::string& Service) {
  for (const std::string& entry : EnumServices(Machine))
    if (SameAnsiText(entry.substr(entry.rfind(';') + 1), Service)) return true;
  return false;
}

// Searches only the rows of the last listing, without a bus call, so it can lag behind systemd and
// finds nothing before a first listing.
bool TServicesManager::LocalServiceExist(const std::string& Service) const {
  for (int i = 0; i < serviceItems_.Count(); ++i)
    if (SameAnsiText(serviceItems_.Items(i)->ServiceName, Service)) return true;
  return false;
}

// Returns a number from StatusOf, or 0 when the machine is not local, the query fails or the state
// is unknown.
uint32_t TServicesManager::GetStatus(const std::string& Machine, const std::string& Service) {
  constexpr const char* where = "TServicesManager.GetStatus... ";
  if (!IsLocal(Machine, where)) return 0;
  try {
    platform::TSystemdBus bus;
    std::string state;
    platform::TBusError error = bus.Open();
    if (error.Ok) error = bus.ActiveState(UnitOf(Service), state);
    if (error.Ok) return StatusOf(state);
    // An unknown unit is an ordinary answer to this question, so it gives 0 without a report.
    if (!error.NoSuchUnit())
      SendProtocol(ptError,
                   std::string(where) + std::to_string(error.Errno) + " " + BusText(error));
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
  }
  return 0;
}

bool TServicesManager::IsRunning(const std::string& Machine, const std::string& Service) {
  return GetStatus(Machine, Service) == 4;
}

// Polls the unit's state until it is the wanted one, it is "failed" or WaitMilliseconds have
// passed. A connection or query error counts as not reached and is not reported here.
bool TServicesManager::WaitForState(const std::string& unit, const char* wanted) {
  // The bus of the job: a new connection per call keeps every call on its own.
  platform::TSystemdBus bus;
  if (!bus.Open().Ok) return false;
  // The steady clock keeps the time limit right when the system time is changed during the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMilliseconds);
  std::string state;
  for (;;) {
    if (!bus.ActiveState(unit, state).Ok) return false;
    if (state == wanted || state == "failed") break;
    // The deadline is tested after the query, so the state is read at least once even with a wait
    // of zero.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return state == wanted;
}

bool TServicesManager::Start(const std::string& Machine, const std::string& ServiceName) {
  return ChangeState(Machine, ServiceName, true);
}

bool TServicesManager::Stop(const std::string& Machine, const std::string& ServiceName) {
  return ChangeState(Machine, ServiceName, false);
}

// Shared by Start and Stop. The bus call only hands the job to systemd, so a true result
// additionally needs WaitForState to see the new state within its time limit. The calling thread
// is blocked for that long.
bool TServicesManager::ChangeState(const std::string& Machine, const std::string& ServiceName,
                                   bool start) {
  const char* where = start ? "ServicesManager.Start Service " : "ServicesManager.Stop Service ";
  if (!IsLocal(Machine, where)) return false;
  const std::string unit = UnitOf(ServiceName);
  try {
    platform::TSystemdBus bus;
    std::string job;
    platform::TBusError error = bus.Open();
    if (error.Ok) error = start ? bus.StartUnit(unit, job) : bus.StopUnit(unit, job);
    if (!error.Ok) {
      SendProtocol(ptError,
                   std::string(where) + EscapeControlChars(ServiceName) + ": " + BusText(error));
      return false;
    }
    // A stopped unit is "inactive", or "failed" when its process ended with an error.
    return WaitForState(unit, start ? "active" : "inactive");
  } catch (const std::exception& e) {
    SendProtocol(
        ptException,
        std::string(start ? "TServicesManager.Start... " : "TServicesManager.Stop... ") + e.what());
    return false;
  }
}

// Writes the unit file, has systemd reload, then enables the unit so that it starts with
// multi-user.target. It does not start the service; that takes a call to Start.
bool TServicesManager::RegisterService(const std::string& Machine, const std::string& ServiceFile,
                                       const std::string& ServiceName,
                                       const std::string& DisplayName) {
  constexpr const char* where = "TServicesManager.RegisterService... ";
  if (!IsLocal(Machine, where)) return false;
  const std::string unit = UnitOf(ServiceName);
  // The second test demands a bare name. "backup" gives "backup.service" and passes, but
  // "backup.service" and "backup.timer" come back from UnitOf unchanged and are refused.
  if (!IsPlainUnitName(ServiceName) || unit != ServiceName + std::string(ServiceSuffix)) {
    SendProtocol(ptException,
                 std::string(where) + "invalid service name " + EscapeControlChars(ServiceName));
    return false;
  }
  // The program needs an absolute path. Control characters are refused here because UnitFileWord
  // and UnitFileText do not escape them.
  if (ServiceFile.empty() || ServiceFile[0] != '/' || HasControlChars(ServiceFile) ||
      HasControlChars(DisplayName)) {
    SendProtocol(ptException, std::string(where) + "invalid program file or display name");
    return false;
  }
  try {
    std::string text = "[Unit]\nDescription=" + UnitFileText(DisplayName) +
                       "\n\n[Service]\nType=simple\nExecStart=" + UnitFileWord(ServiceFile) +
                       "\n\n[Install]\nWantedBy=multi-user.target\n";
    std::string failure;
    const std::filesystem::path file = std::filesystem::path(UnitFolder) / unit;
    if (!WriteWholeFile(file, text, failure)) {
      SendProtocol(ptException, std::string(where) + failure);
      return false;
    }
    platform::TSystemdBus bus;
    platform::TBusError error = bus.Open();
    // The reload comes after the file is written, so that systemd knows the new unit when it is
    // enabled.
    if (error.Ok) error = bus.Reload();
    if (error.Ok) error = bus.EnableUnitFile(unit);
    if (!error.Ok) {
      SendProtocol(ptException, std::string(where) + BusText(error));
      // No half-installed service stays behind.
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return false;
    }
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
    return false;
  }
  // Brings serviceItems_ up to date with systemd's list after the change.
  ReadLocalServices();
  return true;
}

// Disables the unit, deletes its file and drop-in folder, and reloads. It takes the same bare
// names as RegisterService. A running service is not stopped here; callers that want that use Stop
// first.
bool TServicesManager::UnregisterService(const std::string& Machine,
                                         const std::string& ServiceName) {
  constexpr const char* where = "TServicesManager.UnregisterService... ";
  if (!IsLocal(Machine, where)) return false;
  const std::string unit = UnitOf(ServiceName);
  if (!IsPlainUnitName(ServiceName) || unit != ServiceName + std::string(ServiceSuffix)) {
    SendProtocol(ptException,
                 std::string(where) + "invalid service name " + EscapeControlChars(ServiceName));
    return false;
  }
  try {
    const std::filesystem::path file = std::filesystem::path(UnitFolder) / unit;
    std::error_code ec;
    // Only units with a file in UnitFolder can be removed; one that systemd loads from another
    // folder is reported and left alone.
    if (!std::filesystem::exists(file, ec)) {
      SendProtocol(ptException, std::string(where) + "no unit file " + file.string());
      return false;
    }
    platform::TSystemdBus bus;
    platform::TBusError error = bus.Open();
    // Disabling comes before the deletion, so when it fails the unit file is still there and the
    // call can be repeated.
    if (error.Ok) error = bus.DisableUnitFile(unit);
    if (!error.Ok) {
      SendProtocol(ptException, std::string(where) + BusText(error));
      return false;
    }
    std::filesystem::remove(file, ec);
    // The ".d" folder holds the restart.conf that ChangeServiceConfig2 writes. Left behind, it
    // would apply again to a later service of the same name.
    std::filesystem::remove_all(file.string() + ".d", ec);
    error = bus.Reload();
    // A failed reload is reported but does not change the result, since the deletion has already
    // been carried out by then.
    if (!error.Ok) SendProtocol(ptException, std::string(where) + BusText(error));
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
    return false;
  }
  ReadLocalServices();
  return true;
}

// The empty machine name stands for the local computer, so IsLocal lets it through.
bool TServicesManager::InstallLocalService(const std::string& ServiceFile,
                                           const std::string& ServiceName,
                                           const std::string& DisplayName) {
  try {
    return RegisterService({}, ServiceFile, ServiceName, DisplayName);
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string("TServicesManager.InstallLocalService... ") + e.what());
    return false;
  }
}

bool TServicesManager::UninstallLocalService(const std::string& ServiceName) {
  try {
    return UnregisterService({}, ServiceName);
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string("TServicesManager.UninstallLocalService... ") + e.what());
    return false;
  }
}

// Enables an existing unit for automatic start, as its [Install] section says. No file is written
// here, so the name may carry a suffix and is not checked as in RegisterService.
bool TServicesManager::ChangeServiceConfig(const std::string& Machine,
                                           const std::string& ServiceName) {
  constexpr const char* where = "ServicesManager.ChangeServiceConfig... ";
  if (!IsLocal(Machine, where)) return false;
  try {
    platform::TSystemdBus bus;
    platform::TBusError error = bus.Open();
    if (error.Ok) error = bus.EnableUnitFile(UnitOf(ServiceName));
    if (!error.Ok) {
      SendProtocol(ptError, std::string(where) + BusText(error));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string(where) + e.what());
    return false;
  }
}

// Sets the restart behaviour in a drop-in file, which systemd merges with the unit, so the unit
// file itself is not touched. For "backup" this is backup.service.d/restart.conf under UnitFolder.
// A repeated call replaces the file.
bool TServicesManager::ChangeServiceConfig2(const std::string& Machine,
                                            const std::string& ServiceName) {
  constexpr const char* where = "ServicesManager.ChangeServiceConfig... ";
  if (!IsLocal(Machine, where)) return false;
  const std::string unit = UnitOf(ServiceName);
  // The check is on the full unit name, so unlike RegisterService this accepts "backup.service" as
  // well as "backup".
  if (!IsPlainUnitName(unit)) {
    SendProtocol(ptError,
                 std::string(where) + "invalid service name " + EscapeControlChars(ServiceName));
    return false;
  }
  try {
    // systemd restarts after one fixed delay: the first of the three steps.
    const std::string text = "[Service]\nRestart=on-failure\nRestartSec=5s\n";
    std::string failure;
    if (!WriteWholeFile(std::filesystem::path(UnitFolder) / (unit + ".d") / "restart.conf", text,
                        failure)) {
      SendProtocol(ptError, std::string(where) + failure);
      return false;
    }
    platform::TSystemdBus bus;
    platform::TBusError error = bus.Open();
    // Without the reload systemd would go on using the settings it had read before.
    if (error.Ok) error = bus.Reload();
    if (!error.Ok) {
      SendProtocol(ptError, std::string(where) + BusText(error));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SendProtocol(ptException, std::string("ServicesManager.ChangeServiceConfig2... ") + e.what());
    return false;
  }
}
