#pragma once
// The program-wide folder paths every component builds its file names from. Each holds
// FolderNotSet until the data-folder set-up assigns it at program start; paths have no
// trailing "/" unless noted.

#include <string>
#include <string_view>

inline constexpr std::string_view FolderNotSet = ".:.";

extern std::string CommonDocumentsFolder;  // with trailing "/"
extern std::string DataFolder;             // data root; also holds the debug dumps
extern std::string CommonAppDataFolder;    // with trailing "/"
extern std::string SystemFolder;           // <program folder>/System
extern std::string DatabaseFolder;         // <DataFolder>/Database
extern std::string ImagesFolder;           // <program folder>/Images
extern std::string RegistryFolder;         // <DataFolder>/Registry
extern std::string ProtocolFolder;         // <DataFolder>/Protocol
extern std::string TempFolder;             // <DataFolder>/Temp
extern std::string DownloadsFolder;        // <DataFolder>/Downloads

// False while the variable still holds FolderNotSet (or is empty).
bool FolderIsSet(const std::string& folder);
