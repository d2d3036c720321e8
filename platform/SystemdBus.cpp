/*
 * Talks to systemd's manager object through blocking sd-bus calls and reports outcomes as
 * TBusError. Open must have succeeded first: while bus_ is null, the other calls that return a
 * TBusError answer ENOTCONN. Reading a unit's state takes two steps, since UnitPath first finds
 * the unit's object path and the property is then read from that object. Starting or stopping only
 * queues a job, whose path goes back to the caller to be polled with JobPending. Replies and
 * errors sit in small owners, so early returns free them too.
 */
#include "SystemdBus.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace platform {
namespace {

constexpr const char* Destination = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* ManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* UnitInterface = "org.freedesktop.systemd1.Unit";

// Frees what sd-bus handed over when it goes out of scope.
struct TCallError {
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  ~TCallError() { sd_bus_error_free(&Error); }
};
// Strings read from Message point into it and last only as long as it does, so the methods copy
// them into std::string before the reply goes out of scope.
struct TReply {
  sd_bus_message* Message = nullptr;
  ~TReply() { sd_bus_message_unref(Message); }
};

// sd-bus returns a negative errno, so r = -13 gives Errno 13. If the peer answered with a D-Bus
// error, its name and text are kept as well, and the errno sd-bus maps to that name takes
// precedence over r.
TBusError Failure(int r, const sd_bus_error* error) {
  TBusError result;
  result.Ok = false;
  result.Errno = r < 0 ? -r : r;
  if (error && sd_bus_error_is_set(error)) {
    result.Name = error->name ? error->name : "";
    result.Message = error->message ? error->message : "";
    const int e = sd_bus_error_get_errno(error);
    if (e > 0) result.Errno = e;
  }
  // Comes after Errno is final, so that the fallback text describes the code that is reported.
  if (result.Message.empty()) result.Message = std::strerror(result.Errno);
  return result;
}

TBusError NotConnected() { return Failure(-ENOTCONN, nullptr); }

// A call of the manager whose reply holds nothing we read.
template <class... A>
TBusError CallManager(sd_bus* bus, const char* method, const char* types, A... args) {
  if (!bus) return NotConnected();
  TCallError error;
  // The args travel as C varargs, which nothing checks against types: a "b" needs an int, an "s" a
  // const char*, and an array its element count followed by the elements.
  const int r = sd_bus_call_method(bus, Destination, ManagerPath, ManagerInterface, method,
                                   &error.Error, nullptr, types, args...);
  if (r < 0) return Failure(r, &error.Error);
  return {};
}

}  // namespace

// LoadFailed counts too, so UnitPath also goes on to LoadUnit when GetUnit answers with that name.
bool TBusError::NoSuchUnit() const {
  return !Ok && (Name == "org.freedesktop.systemd1.NoSuchUnit" ||
                 Name == "org.freedesktop.systemd1.LoadFailed");
}

// Errno is tested beside the names because a failure without a D-Bus error, such as a refused
// connection in Open, has an empty Name.
bool TBusError::AccessDenied() const {
  return !Ok && (Name == "org.freedesktop.DBus.Error.AccessDenied" ||
                 Name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
                 Errno == EACCES || Errno == EPERM);
}

TSystemdBus::TSystemdBus() = default;
// Sends what is still queued before closing. A null bus_ is accepted, so an object that was never
// opened needs no check.
TSystemdBus::~TSystemdBus() { sd_bus_flush_close_unref(bus_); }

// A second call on an open object returns Ok at once and does not test the connection. After a
// failure bus_ is null again, so Open can be retried.
TBusError TSystemdBus::Open() {
  if (bus_) return {};
  const int r = sd_bus_open_system(&bus_);
  if (r < 0) {
    bus_ = nullptr;
    return Failure(r, nullptr);
  }
  return {};
}

TBusError TSystemdBus::ListUnits(std::vector<TUnitInfo>& units) {
  units.clear();
  if (!bus_) return NotConnected();
  TCallError error;
  TReply reply;
  int r = sd_bus_call_method(bus_, Destination, ManagerPath, ManagerInterface, "ListUnits",
                             &error.Error, &reply.Message, "");
  if (r < 0) return Failure(r, &error.Error);
  // The reply is one array of structs; it has to be entered before its rows can be read one by
  // one. Each read then returns a positive value for a row, 0 at the end of the array and a
  // negative errno on failure.
  r = sd_bus_message_enter_container(reply.Message, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
  if (r < 0) return Failure(r, nullptr);
  std::set<std::string> seen;
  for (;;) {
    const char *name, *description, *load, *active, *sub, *following, *path, *jobType, *jobPath;
    uint32_t jobID;
    r = sd_bus_message_read(reply.Message, "(ssssssouso)", &name, &description, &load, &active,
                            &sub, &following, &path, &jobID, &jobType, &jobPath);
    if (r < 0) return Failure(r, nullptr);
    if (r == 0) break;
    units.push_back({name, description, load, active, {}});
    // Remembers the loaded names so that the unit files below add only what is not listed yet.
    seen.insert(name);
  }

  // Units that exist as files but are not loaded now.
  TCallError fileError;
  TReply files;
  r = sd_bus_call_method(bus_, Destination, ManagerPath, ManagerInterface, "ListUnitFiles",
                         &fileError.Error, &files.Message, "");
  // From here on a failure still returns Ok: the loaded units are already in the list, and the
  // rows from files are an addition to them.
  if (r < 0) return {};
  if (sd_bus_message_enter_container(files.Message, SD_BUS_TYPE_ARRAY, "(ss)") < 0) return {};
  for (;;) {
    const char *file, *state;
    if (sd_bus_message_read(files.Message, "(ss)", &file, &state) <= 0) break;
    const char* slash = std::strrchr(file, '/');
    // ListUnitFiles gives whole paths while ListUnits gives bare names, so
    // /usr/lib/systemd/system/cron.service is cut to cron.service before the two are compared.
    std::string name = slash ? slash + 1 : file;
    // insert reports false for a name already present, which skips loaded units as well as a file
    // name that occurs twice.
    if (seen.insert(name).second) units.push_back({name, {}, {}, {}, state});
  }
  return {};
}

// Needs an open bus_, which ActiveState checks before calling. GetUnit knows only loaded units, so
// its NoSuchUnit is not yet proof that the unit does not exist; other errors are returned as they
// are.
TBusError TSystemdBus::UnitPath(const std::string& unit, std::string& path) {
  TCallError error;
  TReply reply;
  int r = sd_bus_call_method(bus_, Destination, ManagerPath, ManagerInterface, "GetUnit",
                             &error.Error, &reply.Message, "s", unit.c_str());
  if (r < 0) {
    TBusError failure = Failure(r, &error.Error);
    if (!failure.NoSuchUnit()) return failure;
    // Not loaded: loading it tells whether it exists at all.
    TCallError loadError;
    TReply loaded;
    r = sd_bus_call_method(bus_, Destination, ManagerPath, ManagerInterface, "LoadUnit",
                           &loadError.Error, &loaded.Message, "s", unit.c_str());
    if (r < 0) {
      TBusError loadFailure = Failure(r, &loadError.Error);
      // A manager without LoadUnit has answered already.
      return loadFailure.Name == "org.freedesktop.DBus.Error.UnknownMethod" ? failure : loadFailure;
    }
    const char* p = nullptr;
    r = sd_bus_message_read(loaded.Message, "o", &p);
    if (r < 0) return Failure(r, nullptr);
    path = p;
    // LoadUnit also succeeds for a name without a unit file and hands out an object for it. Only
    // that object's LoadState, "not-found", shows that there is no such unit.
    char* state = nullptr;
    TCallError stateError;
    r = sd_bus_get_property_string(bus_, Destination, path.c_str(), UnitInterface, "LoadState",
                                   &stateError.Error, &state);
    if (r < 0) return Failure(r, &stateError.Error);
    const bool missing = std::strcmp(state, "not-found") == 0;
    // sd_bus_get_property_string allocates the string for the caller, so it is freed here, before
    // either return.
    std::free(state);
    if (missing) {
      // Built by hand with the name systemd itself uses, so that callers can test NoSuchUnit()
      // whichever way the absence was found.
      TBusError none;
      none.Ok = false;
      none.Errno = ENOENT;
      none.Name = "org.freedesktop.systemd1.NoSuchUnit";
      none.Message = "Unit " + unit + " not found.";
      return none;
    }
    return {};
  }
  const char* p = nullptr;
  r = sd_bus_message_read(reply.Message, "o", &p);
  if (r < 0) return Failure(r, nullptr);
  path = p;
  return {};
}

TBusError TSystemdBus::ActiveState(const std::string& unit, std::string& state) {
  state.clear();
  if (!bus_) return NotConnected();
  std::string path;
  TBusError found = UnitPath(unit, path);
  if (!found.Ok) return found;
  char* value = nullptr;
  TCallError error;
  const int r = sd_bus_get_property_string(bus_, Destination, path.c_str(), UnitInterface,
                                           "ActiveState", &error.Error, &value);
  if (r < 0) return Failure(r, &error.Error);
  state = value;
  std::free(value);
  return {};
}

// job stays empty on failure, and JobPending answers false for an empty job. Ok means that systemd
// accepted the job, not that the unit has reached its new state.
TBusError TSystemdBus::CallUnitJob(const char* method, const std::string& unit, std::string& job) {
  job.clear();
  if (!bus_) return NotConnected();
  TCallError error;
  TReply reply;
  // With mode "replace", a conflicting job already queued for the unit is replaced by this one
  // instead of making the call fail.
  int r = sd_bus_call_method(bus_, Destination, ManagerPath, ManagerInterface, method, &error.Error,
                             &reply.Message, "ss", unit.c_str(), "replace");
  if (r < 0) return Failure(r, &error.Error);
  const char* path = nullptr;
  r = sd_bus_message_read(reply.Message, "o", &path);
  if (r < 0) return Failure(r, nullptr);
  job = path;
  return {};
}

TBusError TSystemdBus::StartUnit(const std::string& unit, std::string& job) {
  return CallUnitJob("StartUnit", unit, job);
}

TBusError TSystemdBus::StopUnit(const std::string& unit, std::string& job) {
  return CallUnitJob("StopUnit", unit, job);
}

// systemd removes a job's object once the job is finished, so being able to read a property is the
// test; the value of State is not looked at. False says nothing about whether the job succeeded:
// ActiveState tells that.
bool TSystemdBus::JobPending(const std::string& job) {
  if (!bus_ || job.empty()) return false;
  char* state = nullptr;
  TCallError error;
  const int r =
      sd_bus_get_property_string(bus_, Destination, job.c_str(), "org.freedesktop.systemd1.Job",
                                 "State", &error.Error, &state);
  if (r < 0) return false;
  std::free(state);
  return true;
}

TBusError TSystemdBus::Reload() { return CallManager(bus_, "Reload", ""); }

// Not only for this boot, and over links of an earlier installation.
TBusError TSystemdBus::EnableUnitFile(const std::string& unit) {
  // In order: an array of one string, the runtime flag off, the force flag on.
  return CallManager(bus_, "EnableUnitFiles", "asbb", 1, unit.c_str(), 0, 1);
}

TBusError TSystemdBus::DisableUnitFile(const std::string& unit) {
  // The array again has one string, and the runtime flag is off, so the lasting links are removed.
  return CallManager(bus_, "DisableUnitFiles", "asb", 1, unit.c_str(), 0);
}

}  // namespace platform
