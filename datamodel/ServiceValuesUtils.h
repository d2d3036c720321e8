#pragma once
// The status record the service fills and sends to a viewer that asks for its values.

#include <cstdint>
#include <string>

#include "StreamClasses.h"

class TServiceValues : public TStreamableClass {
  STORED_CLASS(TServiceValues)
 public:
  TServiceValues() = default;

  // Paths first, then the option values (left as they are while GlobalOptions is
  // nullptr), the free disk space of the current folder (-1 when unreadable), the low 32
  // bits of the working set, and the client count given.
  void UpdateValues(int32_t aClientsConnected);

  // Plain values: setting them notifies nobody.
  const std::string& ServerIP() const { return FServerIP; }
  void SetServerIP(const std::string& v) { FServerIP = v; }
  int32_t ServerPort() const { return FServerPort; }
  void SetServerPort(int32_t v) { FServerPort = v; }
  const std::string& ServerPasswort() const { return FServerPasswort; }
  void SetServerPasswort(const std::string& v) { FServerPasswort = v; }
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t v) { FMaxConnections = v; }
  const std::string& InternetIP() const { return FInternetIP; }
  void SetInternetIP(const std::string& v) { FInternetIP = v; }
  const std::string& ExePath() const { return FExePath; }
  void SetExePath(const std::string& v) { FExePath = v; }
  const std::string& DatabasePath() const { return FDatabasePath; }
  void SetDatabasePath(const std::string& v) { FDatabasePath = v; }
  int64_t DiskSize() const { return FDiskSize; }
  void SetDiskSize(int64_t v) { FDiskSize = v; }
  int32_t MemorySize() const { return FMemorySize; }
  void SetMemorySize(int32_t v) { FMemorySize = v; }
  int32_t ClientsConnected() const { return FClientsConnected; }
  void SetClientsConnected(int32_t v) { FClientsConnected = v; }
  // Declared with the record but neither stored nor set by anything: always false.
  bool Flag() const { return FFlag; }

 private:
  std::string FServerIP;
  int32_t FServerPort = 0;
  std::string FServerPasswort;
  int32_t FMaxConnections = 0;
  std::string FInternetIP;
  std::string FExePath;
  std::string FDatabasePath;
  int64_t FDiskSize = 0;
  int32_t FMemorySize = 0;
  int32_t FClientsConnected = 0;
  bool FFlag = false;
};

extern TServiceValues* GlobalServiceValues;
