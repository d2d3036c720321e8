#pragma once
// The system's service manager (systemd) over its D-Bus interface, through libsystemd's
// sd-bus. One connection per object, to the system bus (DBUS_SYSTEM_BUS_ADDRESS is
// honoured). Every call answers with a TBusError; nothing throws.

#include <memory>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

struct TBusError {
  bool Ok = true;
  int Errno = 0;        // positive errno value of the failure
  std::string Name;     // D-Bus error name, e.g. org.freedesktop.systemd1.NoSuchUnit
  std::string Message;  // the peer's or the system's text
  bool NoSuchUnit() const;
  bool AccessDenied() const;
};

struct TUnitInfo {
  std::string Name;         // e.g. "cron.service"
  std::string Description;  // empty for a unit known only by its file
  std::string LoadState;    // "loaded", "not-found", ...; empty for a unit file
  std::string ActiveState;  // "active", "inactive", "activating", ...; empty for a unit file
  std::string FileState;    // "enabled", "disabled", ...; empty for a unit not read as file
};

class TSystemdBus {
 public:
  TSystemdBus();
  ~TSystemdBus();
  TSystemdBus(const TSystemdBus&) = delete;
  TSystemdBus& operator=(const TSystemdBus&) = delete;

  // Connects; the error of the connection, or Ok.
  TBusError Open();

  // The loaded units (ListUnits) followed by the unit files not loaded (ListUnitFiles);
  // a failure of the second call leaves the first's rows.
  TBusError ListUnits(std::vector<TUnitInfo>& units);
  // ActiveState of unit; for a unit that is not loaded, LoadUnit decides whether it exists
  // (NoSuchUnit when it does not).
  TBusError ActiveState(const std::string& unit, std::string& state);
  // Queue the job; job is its object path.
  TBusError StartUnit(const std::string& unit, std::string& job);
  TBusError StopUnit(const std::string& unit, std::string& job);
  // The job is still queued or running (its object still exists).
  bool JobPending(const std::string& job);
  TBusError Reload();
  TBusError EnableUnitFile(const std::string& unit);
  TBusError DisableUnitFile(const std::string& unit);

 private:
  TBusError UnitPath(const std::string& unit, std::string& path);
  TBusError CallUnitJob(const char* method, const std::string& unit, std::string& job);

  sd_bus* bus_ = nullptr;
};

}  // namespace platform
