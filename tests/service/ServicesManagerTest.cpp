// The services manager against a service manager on a private bus: a dbus-daemon of the
// test's own with python-dbusmock's systemd mock on it, reached as the system bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "ServicesUtils.h"
#include "TestFolder.h"

// POSIX leaves this declaration to the program. The children get the test's environment through
// it, including the bus address set in SetUp.
extern char** environ;

namespace {

constexpr const char* Systemd = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* Manager = "org.freedesktop.systemd1.Manager";

// Starts a program and returns its process ID, or 0 if it could not be started. posix_spawn does
// not search PATH, so the first argument must be a full path. The argv entries only borrow the
// strings, which is enough because the call has returned before they go.
pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// Ends a child and waits for it, so that no zombie is left. The check matters because kill reads 0
// as the caller's whole process group and -1 as every process it may signal.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Waits for a condition of another process, up to a generous deadline.
template <class F>
bool WaitFor(F condition) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives each test a bus, a mock and a manager of its own. SetUp works in a fixed order: set the
// address, start the daemon, start the mock on it, then teach the mock its answers. The tests call
// manager_ and read what it reported from Reports.
class ServicesManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "dbus-daemon or python3 missing (scripts/setup-deps)";
    const std::string socket = folder_ / "bus";
    address_ = "unix:path=" + socket;
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because the setenv below may invalidate the pointer getenv returned. The flag keeps
    // a variable that was unset apart from one that was empty.
    if (old) oldAddress_ = old;
    hadAddress_ = old != nullptr;
    // Must come before the mock starts and before the first sd_bus_open_system, as both take the
    // bus address from this variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // With --nofork the daemon stays the process that was spawned, so End can stop it by this ID.
    daemon_ = Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    ASSERT_GT(daemon_, 0);
    // The mock connects as soon as it starts, so the daemon's socket has to be there first.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }));
    mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "systemd"});
    ASSERT_GT(mock_, 0);
    // A running Python process is not yet a service on the bus. Calls to the mock would fail until
    // it owns systemd's name.
    ASSERT_TRUE(WaitFor([&] { return HasSystemd(); }));
    Mock("AddMockUnit", "velmaris-test.service");
    // The real manager's answer for a unit it does not know, and its list of units.
    AddMethod("GetUnit", "s", "o",
              "if args[0] not in self.units:\n"
              "    raise dbus.exceptions.DBusException('Unit ' + args[0] + ' not loaded.', "
              "name='org.freedesktop.systemd1.NoSuchUnit')\n"
              "ret = self.units[args[0]]");
    // The state of velmaris-test.service is looked up in the mock's unit on each call, so it
    // follows a start or stop, while the other rows are fixed. The socket and the getty@tty1
    // instance are there to be filtered out by the listing.
    AddMethod("ListUnits", "", "a(ssssssouso)",
              "ret = [('velmaris-test.service', 'Velmaris Test', 'loaded', "
              "objects[self.units['velmaris-test.service']].Get('org.freedesktop.systemd1.Unit', "
              "'ActiveState'), 'dead', '', self.units['velmaris-test.service'], 0, '', '/'), "
              "('cron.service', 'Zeitplaner', 'loaded', 'active', 'running', '', '/c', 0, '', "
              "'/'), ('dbus.socket', 'Bus', 'loaded', 'active', 'running', '', '/d', 0, '', '/'), "
              "('getty@tty1.service', 'Getty', 'loaded', 'active', 'running', '', '/g', 0, '', "
              "'/')]");
    // cron.service is also in ListUnits and must appear once in the merged list. idle.service
    // exists only as a file, so it must show up as stopped, with its own name as display name.
    AddMethod("ListUnitFiles", "", "a(ss)",
              "ret = [('/lib/systemd/system/cron.service', 'enabled'), "
              "('/etc/systemd/system/idle.service', 'disabled')]");
    AddMethod("Reload", "", "", "self.reloads = getattr(self, 'reloads', 0) + 1");
    AddMethod("EnableUnitFiles", "asbb", "ba(sss)", "ret = (True, [])");
    AddMethod("DisableUnitFiles", "asb", "a(sss)", "ret = []");
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> r) { Reports.push_back(r->Text); });
    // Unit files go into the test's folder and not into a directory of the real system.
    manager_.UnitFolder = folder_ / "units";
    manager_.WaitMilliseconds = 30000;
  }
  void TearDown() override {
    // The mock goes first, while the bus it is connected to still exists.
    End(mock_);
    End(daemon_);
    if (hadAddress_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Asks the bus itself whether systemd's name has an owner. Any failure counts as no, so WaitFor
  // simply asks again, with a new connection each time.
  bool HasSystemd() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // An int and not a bool, because sd-bus stores a value of type "b" as an int.
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           Systemd) >= 0)
      sd_bus_message_read(reply, "b", &has);
    // reply is still null after a failed call, which the unref accepts.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return has != 0;
  }
  // Calls a method of the mock's own interface; false when the call fails.
  template <class... A>
  bool CallMock(const char* member, const char* types, A... args) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The arguments travel as C varargs, so each must fit its letter in types: "s" needs a const
    // char*, which is why the callers pass c_str().
    const int r = sd_bus_call_method(bus, Systemd, ManagerPath, "org.freedesktop.DBus.Mock", member,
                                     &error, nullptr, types, args...);
    // Mock and AddMethod ignore the result, so the failure is recorded here. Otherwise a mock set
    // up wrongly would look like a fault of the manager.
    if (r < 0) ADD_FAILURE() << member << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
  }
  void Mock(const char* member, const std::string& argument) {
    CallMock(member, "s", argument.c_str());
  }
  // The code is Python that the mock runs on each call: it reads args and leaves the answer in
  // ret, which has to fit the out signature.
  void AddMethod(const char* name, const char* in, const char* out, const std::string& code) {
    CallMock("AddMethod", "sssss", Manager, name, in, out, code.c_str());
  }
  // Every call of Name answers with the D-Bus error ErrorName.
  void Refuse(const char* name, const char* in, const char* out, const std::string& errorName) {
    // Adding a method under a name that exists replaces it, so a test can turn an answer from
    // SetUp into a refusal.
    AddMethod(name, in, out,
              "raise dbus.exceptions.DBusException('Access denied', name='" + errorName + "')");
  }
  // Searches all reports since the last clear, so a match may stem from an earlier call than the
  // one just made.
  bool Reported(const std::string& text) const {
    for (const auto& r : Reports)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared before manager_, so the protocol manager exists before the services manager is built
  // and outlives it.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TTestFolder folder_{"velmaris-services"};
  std::string address_, oldAddress_;
  bool hadAddress_ = false;
  // Zero means not started. End skips it, so TearDown can also follow a SetUp that stopped early.
  pid_t daemon_ = 0, mock_ = 0;
  TServicesManager manager_;
  std::vector<std::string> Reports;
};

TEST_F(ServicesManagerTest, ListsServicesWithStateAndType) {
  const std::vector<std::string> expected = {"Velmaris Test;velmaris-test", "Zeitplaner;cron",
                                             "idle;idle"};
  std::vector<std::string> sorted = expected;
  // Sorts by bytes, which puts capitals before small letters: "Zeitplaner" comes before "idle".
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(manager_.EnumServices(""), sorted);
  EXPECT_EQ(manager_.EnumServices0(), sorted);

  ASSERT_TRUE(manager_.EnumServicesEx(""));
  ASSERT_EQ(manager_.ServiceItems().Count(), 3);
  // This list is ordered by service name (cron, idle, velmaris-test), unlike the one above, which
  // goes by display name.
  EXPECT_EQ(manager_.DisplayServicesList(""),
            "Zeitplaner;cron;gestartet;eigener Prozess\r\n"
            "idle;idle;gestoppt;eigener Prozess\r\n"
            "Velmaris Test;velmaris-test;gestoppt;eigener Prozess\r\n");
  // Case is ignored, but the whole name has to match: below, "velmaris" does not find
  // velmaris-test.
  EXPECT_TRUE(manager_.ServiceExist("", "CRON"));
  EXPECT_FALSE(manager_.ServiceExist("", "dbus"));  // a socket unit, no service
  EXPECT_FALSE(manager_.ServiceExist("", "getty@tty1"));
  ASSERT_TRUE(manager_.ReadLocalServices());
  EXPECT_TRUE(manager_.LocalServiceExist("Velmaris-Test"));
  EXPECT_FALSE(manager_.LocalServiceExist("velmaris"));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(ServicesManagerTest, StartStopAndStatus) {
  // 1 stands for stopped and 4 for running; 0 means that no state could be found out.
  EXPECT_EQ(manager_.GetStatus("", "velmaris-test"), 1u);
  EXPECT_FALSE(manager_.IsRunning("", "velmaris-test"));
  EXPECT_TRUE(manager_.Start("", "velmaris-test"));
  // The name is accepted with or without its .service suffix.
  EXPECT_EQ(manager_.GetStatus("", "velmaris-test.service"), 4u);
  EXPECT_TRUE(manager_.IsRunning("", "velmaris-test"));
  EXPECT_TRUE(manager_.Stop("", "velmaris-test"));
  EXPECT_EQ(manager_.GetStatus("", "velmaris-test"), 1u);
  EXPECT_TRUE(Reports.empty());

  // A unit that does not exist: 0 without a report; start and stop refused with the name.
  EXPECT_EQ(manager_.GetStatus("", "nosuch"), 0u);
  EXPECT_TRUE(Reports.empty());
  EXPECT_FALSE(manager_.Start("", "nosuch"));
  EXPECT_TRUE(Reported("ServicesManager.Start Service nosuch: "));
  EXPECT_FALSE(manager_.Stop("", "nosuch"));
  EXPECT_TRUE(Reported("ServicesManager.Stop Service nosuch: "));

  // Another computer is not reached.
  Reports.clear();
  EXPECT_FALSE(manager_.Start("fremder-rechner", "velmaris-test"));
  EXPECT_EQ(manager_.GetStatus("fremder-rechner", "velmaris-test"), 0u);
  // One report from each call. For another computer GetStatus does report its 0, while for an
  // unknown unit it stays silent.
  EXPECT_EQ(Reports.size(), 2u);
}

TEST_F(ServicesManagerTest, RefusedCallsAreReportedWithTheNeutralResult) {
  const std::string denied = "org.freedesktop.DBus.Error.AccessDenied";
  Refuse("StartUnit", "ss", "o", denied);
  Refuse("StopUnit", "ss", "o", denied);
  Refuse("GetUnit", "s", "o", denied);
  Refuse("ListUnits", "", "a(ssssssouso)", denied);
  Refuse("EnableUnitFiles", "asbb", "ba(sss)", denied);
  // Fails under a different error name but with the same text, since Refuse always raises "Access
  // denied".
  Refuse("Reload", "", "", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");

  EXPECT_FALSE(manager_.Start("", "velmaris-test"));
  EXPECT_TRUE(Reported("ServicesManager.Start Service velmaris-test: Access denied"));
  EXPECT_FALSE(manager_.Stop("", "velmaris-test"));
  EXPECT_TRUE(Reported("ServicesManager.Stop Service velmaris-test: Access denied"));
  // The result is the same 0 as for an unknown unit; only the report tells a refusal from a
  // missing service.
  EXPECT_EQ(manager_.GetStatus("", "velmaris-test"), 0u);
  EXPECT_TRUE(Reported("TServicesManager.GetStatus... 13 Access denied"));
  EXPECT_TRUE(manager_.EnumServices("").empty());
  EXPECT_TRUE(Reported("TServicesManager.EnumServices... Access denied"));
  EXPECT_FALSE(manager_.EnumServicesEx(""));
  EXPECT_TRUE(Reported("TServicesManager.EnumServicesEx... Access denied"));
  EXPECT_FALSE(manager_.ChangeServiceConfig("", "velmaris-test"));
  EXPECT_TRUE(Reported("ServicesManager.ChangeServiceConfig... Access denied"));
  EXPECT_FALSE(manager_.ChangeServiceConfig2("", "velmaris-test"));
  EXPECT_FALSE(manager_.InstallLocalService("/usr/bin/true", "velmaris-x", "X"));
  EXPECT_TRUE(Reported("TServicesManager.RegisterService... Access denied"));
}

TEST_F(ServicesManagerTest, InstallsReconfiguresAndRemovesAUnitFile) {
  const std::string unit = manager_.UnitFolder + "/velmaris-neu.service";
  // The space and the percent signs are deliberate. systemd splits ExecStart at spaces and reads %
  // as the start of a specifier, so the path must be quoted and each % doubled: "100%" becomes
  // "100%%".
  ASSERT_TRUE(
      manager_.InstallLocalService("/opt/velmaris 1/bin/srv%1", "velmaris-neu", "Velmaris 100%"));
  std::ifstream in(unit);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Description=Velmaris 100%%\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ExecStart=\"/opt/velmaris 1/bin/srv%%1\"\n"), std::string::npos);
  EXPECT_NE(text.str().find("WantedBy=multi-user.target"), std::string::npos);
  // The mock's lists are fixed and never contain velmaris-neu, so the 3 shows that the list was
  // read, not that the new unit is in it.
  EXPECT_EQ(manager_.ServiceItems().Count(), 3);  // read again afterwards

  EXPECT_TRUE(manager_.ChangeServiceConfig("", "velmaris-neu"));
  ASSERT_TRUE(manager_.ChangeServiceConfig2("", "velmaris-neu"));
  // systemd merges the files in a unit's .d folder over the unit itself, so the restart rule sits
  // in a file of its own.
  std::ifstream dropIn(unit + ".d/restart.conf");
  std::stringstream restart;
  restart << dropIn.rdbuf();
  EXPECT_EQ(restart.str(), "[Service]\nRestart=on-failure\nRestartSec=5s\n");

  // Uninstalling has to take the .d folder along, or its settings would apply to a later unit of
  // the same name.
  EXPECT_TRUE(manager_.UninstallLocalService("velmaris-neu"));
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(std::filesystem::exists(unit + ".d"));
  EXPECT_TRUE(Reports.empty());

  // Names and files that would write elsewhere or break the unit file are refused.
  struct {
    const char* File;
    const char* Name;
    const char* Display;
  } const refused[] = {{"/usr/bin/true", "../evil", "X"},
                       {"/usr/bin/true", "a/b", "X"},
                       {"/usr/bin/true", "", "X"},
                       {"relative/prog", "velmaris-r", "X"},
                       {"/usr/bin/true", "velmaris-r", "Zeile\nExecStartPre=/bin/sh"}};
  for (const auto& r : refused) {
    Reports.clear();
    EXPECT_FALSE(manager_.InstallLocalService(r.File, r.Name, r.Display)) << r.Name;
    // Cleared before each row, so the count proves one report for every refusal.
    EXPECT_EQ(Reports.size(), 1u) << r.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(manager_.UnitFolder + "/velmaris-r.service"));
  EXPECT_FALSE(manager_.UninstallLocalService("velmaris-neu"));  // no longer there
}

// Without any bus every call gives its neutral result and a report.
TEST(ServicesManagerNoBusTest, NoBusGivesTheNeutralResult) {
  // Stands outside the fixture, which would start a bus, and so needs a protocol manager of its
  // own before the receiver is set.
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
  GlobalProtocolManager->SetReceiver(
      [&](std::unique_ptr<TProtocolClass> r) { reports.push_back(r->Text); });
  TTestFolder folder{"velmaris-nobus"};
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  // Nothing listens at this path in the test's folder, so connecting fails.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "none")).c_str(), 1);
  TServicesManager manager;
  EXPECT_TRUE(manager.EnumServices("").empty());
  EXPECT_EQ(manager.GetStatus("", "cron"), 0u);
  EXPECT_FALSE(manager.Start("", "cron"));
  // One report per call; here GetStatus reports too, because the bus failed and not the search for
  // the unit.
  EXPECT_EQ(reports.size(), 3u);
  if (old)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
