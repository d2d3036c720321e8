/*
 * Lists the stored fields of the status record and refreshes them in one call from the folder
 * settings, GlobalOptions and the running process.
 */
#include "ServiceValuesUtils.h"

#include "ApplicationUtils.h"
#include "FolderDefs.h"
#include "Machine.h"
#include "OptionsUtils.h"

TServiceValues* GlobalServiceValues = nullptr;

STORED_TABLE(TServiceValues, TStreamableClass, STORED_QUIET(Ansi, ServerIP),
             STORED_QUIET(Integer, ServerPort), STORED_QUIET(Ansi, ServerPasswort),
             STORED_QUIET(Integer, MaxConnections), STORED_QUIET(Ansi, InternetIP),
             STORED_QUIET(Unicode, ExePath), STORED_QUIET(Unicode, DatabasePath),
             STORED_QUIET(Int64, DiskSize), STORED_QUIET(Integer, MemorySize),
             STORED_QUIET(Integer, ClientsConnected))

namespace {

// The service's files fill the file system of its data folder, wherever the process was
// started from (under systemd its working folder is "/").
int64_t FreeBytesOfDataFolder() {
  // -1 stands for an unknown size, from an unset folder or a failed query, so that 0 can still
  // mean a full disk.
  if (DataFolder.empty()) return -1;
  const auto space = platform::DiskSpaceOf(DataFolder);
  return space ? static_cast<int64_t>(space->free) : -1;
}

}  // namespace

void TServiceValues::UpdateValues(int32_t aClientsConnected) {
  FExePath = GetApplicationFolder();
  FDatabasePath = DatabaseFolder;
  // Without options the five values below keep what they held, on a fresh record empty texts and
  // zeros.
  if (GlobalOptions != nullptr) {
    FServerIP = GlobalOptions->ServiceIP();
    FServerPort = GlobalOptions->ServicePort();
    FServerPasswort = GlobalOptions->ServicePasswort();
    FMaxConnections = GlobalOptions->MaxConnections();
    FInternetIP = GlobalOptions->InternetIP();
  }
  FDiskSize = FreeBytesOfDataFolder();
  // Only the low 32 bits are kept: 3 GiB (3221225472) is stored as -1073741824, and 5 GiB reads as
  // 1 GiB.
  FMemorySize = static_cast<int32_t>(static_cast<uint32_t>(platform::WorkingSetBytes()));
  FClientsConnected = aClientsConnected;
}
