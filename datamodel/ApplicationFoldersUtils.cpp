/*
 * Derives the program's folder paths from the platform's data folder and the application folder,
 * creates those below the data folder, and keeps a text log of starts and stops. CheckFolder fills
 * the shared folder variables; its SubFolder calls read DataFolder, so that one has to be set
 * first. The run log takes its folder from the caller instead, and Run and Stop both end in
 * PrependLine, which rewrites the whole file.
 */
#include "ApplicationFoldersUtils.h"

#include <exception>

#include "ApplicationUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "ProtocolUtils.h"
#include "TextEncoding.h"

TMyApplicationManager* GlobalApplicationFolders = nullptr;
TRunsManager* GlobalRunsManager = nullptr;

namespace {

// Strips repeated slashes too, but keeps a lone "/", so "/srv/data//" becomes "/srv/data".
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ParentFolder(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  // A bare name such as "data" has "." as its parent, while "/data" has "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Linux has no common documents folder: the folder that holds the "Velmaris" root stands
// in for it (the XDG data home by default).
std::string DocumentsFolderOf(const std::string& dataFolder) {
  constexpr std::string_view suffix = "/Velmaris/MailServer";
  // The suffix must follow at least one character: "/x/Velmaris/MailServer" gives "/x/", but
  // "/Velmaris/MailServer" itself falls through to its parent, "/Velmaris/".
  if (dataFolder.size() > suffix.size() &&
      std::string_view(dataFolder).substr(dataFolder.size() - suffix.size()) == suffix) {
    return WithTrailingSlash(dataFolder.substr(0, dataFolder.size() - suffix.size()));
  }
  return WithTrailingSlash(ParentFolder(dataFolder));
}

std::string SubFolder(const std::string& name) {
  std::string folder = DataFolder + "/" + name;
  EnsureFolderExists(folder);
  return folder;
}

}  // namespace

void TMyApplicationManager::CheckFolder() {
  const std::string data = WithoutTrailingSlash(platform::DataFolder());
  const std::string program = WithoutTrailingSlash(GetApplicationFolder());
  CommonAppDataFolder = DocumentsFolderOf(data);
  CommonDocumentsFolder = DocumentsFolderOf(data);
  SystemFolder = program + "/System";
  // Has to be assigned before the SubFolder calls below, which build their paths from it.
  DataFolder = data;
  EnsureFolderExists(DataFolder);
  ImagesFolder = program + "/Images";
  DatabaseFolder = SubFolder("Database");
  FVisitenkartenFolder = SubFolder("Visitenkarten");
  DownloadsFolder = SubFolder("Downloads");
  TempFolder = SubFolder("Temp");
  RegistryFolder = SubFolder("Registry");
  ProtocolFolder = SubFolder("Protocol");
}

std::string TRunsManager::FileName() const {
  return WithoutTrailingSlash(ProtocolFolder) + "/Runs.txt";
}

void TRunsManager::Run(const std::string& aProtocolFolder, const std::string& aProgramName) {
  Run(aProtocolFolder, aProgramName, Now());
}

void TRunsManager::Stop(const std::string& aProtocolFolder) { Stop(aProtocolFolder, Now()); }

void TRunsManager::Run(const std::string& aProtocolFolder, const std::string& aProgramName,
                       TDateTime now) {
  // Inside this class the name means the member, not the shared folder variable that CheckFolder
  // sets.
  ProtocolFolder = aProtocolFolder;
  ProgramName = aProgramName;
  PrependLine(";Run;", "TRunsManager.Run", now);
}

void TRunsManager::Stop(const std::string& aProtocolFolder, TDateTime now) {
  // The program name is not passed here: the line carries the one from the last Run, or none if
  // there was no Run on this object.
  ProtocolFolder = aProtocolFolder;
  PrependLine(";Stop;", "TRunsManager.Stop", now);
}

void TRunsManager::PrependLine(const char* what, const char* where, TDateTime now) {
  try {
    if (ProtocolFolder.empty()) return;
    ForceFolder(ProtocolFolder);
    const std::string fileName = FileName();
    std::string content =
        FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + what + Utf8ToAnsi(ProgramName) + "\r\n";
    if (FileExists(fileName)) {
      // An unreadable log must not be replaced by one holding only the new line.
      std::string old = File2Str(fileName);
      if (old.empty() && GetFileSize(fileName) != 0)
        throw std::runtime_error("Datei kann nicht gelesen werden: " + fileName);
      // The old text goes behind the new line, which is why the file is read and written in full
      // each time.
      content += old;
    }
    std::string error;
    if (!ReplaceFileAtomic(fileName, content, &error)) throw std::runtime_error(error);
  } catch (...) {
    // No exception leaves this method, so a log that cannot be written does not keep the service
    // from starting or stopping.
    ReportCurrentException(where);
  }
}
