#pragma once
// The system's services (systemd units of type service) listed, queried, started, stopped,
// installed, removed and reconfigured, with their rows; and the program file's version
// packed into one integer.

#include <cstdint>
#include <string>
#include <vector>

#include "StreamClasses.h"

class TServiceItem : public TStreamableCollectionItem {
  STORED_CLASS(TServiceItem)
 public:
  explicit TServiceItem(TStreamableCollection* collection = nullptr);

  std::string DisplayName;
  std::string ServiceName;
  // 1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue pending,
  // 6 pause pending, 7 paused.
  uint32_t Status = 0;
  // 1 kernel driver, 2 file system driver, 16 own process, 32 shared process.
  uint32_t ServiceType = 0;

  std::string DisplayState() const;
  std::string DisplayType() const;
};

class TServiceItems : public TCollectionOf<TServiceItem, TStreamableCollection> {
  STORED_CLASS(TServiceItems)
 public:
  TServiceItems() = default;

  TServiceItem* AddItem(const std::string& aDisplayName, const std::string& aName);
  void SetItem(int index, const TServiceItem& value);
};

// A service is named without the ".service" suffix (it is added for the manager; a name with
// another unit suffix is taken as it is). A Machine argument names the computer: empty, or
// this computer's own name, is the local one; any other is refused (reported, neutral result).
// Every failure is reported through the event protocol and gives the neutral result; no call
// throws.
class TServicesManager : public TStreamableClass {
  STORED_CLASS(TServicesManager)
 public:
  TServicesManager();

  TServiceItems& ServiceItems() { return serviceItems_; }

  // "<display name>;<service name>" per service, sorted.
  std::vector<std::string> EnumServices0();
  std::vector<std::string> EnumServices(const std::string& Machine);
  bool EnumServicesEx(const std::string& Machine);
  bool ReadLocalServices();
  std::string DisplayServicesList(const std::string& Mashine);
  bool ServiceExist(const std::string& Machine, const std::string& Service);
  bool LocalServiceExist(const std::string& Service) const;
  // 1 stopped, 2 starting, 3 stopping, 4 running; 0 when the service does not exist or
  // cannot be queried.
  uint32_t GetStatus(const std::string& Machine, const std::string& Service);
  bool IsRunning(const std::string& Machine, const std::string& Service);
  bool Start(const std::string& Machine, const std::string& ServiceName);
  bool Stop(const std::string& Machine, const std::string& ServiceName);
  // Writes the unit file into UnitFolder (started at boot, restarted by nobody) and enables
  // it; ServiceFile must be an absolute path.
  bool RegisterService(const std::string& Machine, const std::string& ServiceFile,
                       const std::string& ServiceName, const std::string& DisplayName);
  // Disables the unit and removes the unit file that RegisterService wrote.
  bool UnregisterService(const std::string& Machine, const std::string& ServiceName);
  bool InstallLocalService(const std::string& ServiceFile, const std::string& ServiceName,
                           const std::string& DisplayName);
  bool UninstallLocalService(const std::string& ServiceName);
  // Started at boot (enabled), all else unchanged.
  bool ChangeServiceConfig(const std::string& Machine, const std::string& ServiceName);
  // Restarted 5 s after it failed (a drop-in in UnitFolder).
  bool ChangeServiceConfig2(const std::string& Machine, const std::string& ServiceName);

  // Where RegisterService and ChangeServiceConfig2 write; the administrator's unit folder.
  std::string UnitFolder = "/etc/systemd/system";
  // How long Start and Stop wait for the state they asked for.
  int WaitMilliseconds = 90000;

 private:
  bool IsLocal(const std::string& Machine, const char* where);
  bool WaitForState(const std::string& unit, const char* wanted);
  bool ChangeState(const std::string& Machine, const std::string& ServiceName, bool start);

  TServiceItems serviceItems_;
};

extern TServicesManager* GlobalServicesManager;

// major * 16777216 + minor * 65536 + release * 256 + build, each part cut to its low byte.
int32_t PackFileVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build);
// The packed version of a program file: this build's version for the running program,
// 0 for any other file (no other file carries a version here).
int32_t GetFileVersionAsInteger(const std::string& FileName);
