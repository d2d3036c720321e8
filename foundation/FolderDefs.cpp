/*
 * Gives the path globals their unset marker at start-up and tests paths for it.
 */
#include "FolderDefs.h"

std::string CommonDocumentsFolder{FolderNotSet};
std::string DataFolder{FolderNotSet};
std::string CommonAppDataFolder{FolderNotSet};
std::string SystemFolder{FolderNotSet};
std::string DatabaseFolder{FolderNotSet};
std::string ImagesFolder{FolderNotSet};
std::string RegistryFolder{FolderNotSet};
std::string ProtocolFolder{FolderNotSet};
std::string TempFolder{FolderNotSet};
std::string DownloadsFolder{FolderNotSet};

bool FolderIsSet(const std::string& folder) {
  // Searching the whole text also rejects paths built from an unset folder, such as ".:./Temp".
  return !folder.empty() && folder.find(FolderNotSet) == std::string::npos;
}
