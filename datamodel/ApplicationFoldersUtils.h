#pragma once
// The data folder's layout, set up once at program start (TMyApplicationManager), and the
// run log "Runs.txt" the service writes at every start and stop (TRunsManager).
//
// The data folder comes from the platform layer (--data-dir, $VELMARIS_DATA_DIR, else
// $XDG_DATA_HOME/Velmaris/MailServer); its folders are created 0700.

#include <string>

#include "DateTimeCore.h"

class TMyApplicationManager {
 public:
  // Sets the folder variables of FolderDefs and VisitenkartenFolder and creates the data
  // folder with its sub-folders "Database", "Visitenkarten", "Downloads", "Temp",
  // "Registry" and "Protocol". A folder that cannot be created is reported by the folder
  // helpers; later file operations in it fail on their own.
  void CheckFolder();

  // <DataFolder>/Visitenkarten: the business cards.
  const std::string& VisitenkartenFolder() const { return FVisitenkartenFolder; }

 private:
  std::string FVisitenkartenFolder;
};

extern TMyApplicationManager* GlobalApplicationFolders;

class TRunsManager {
 public:
  std::string ProgramName;
  std::string ProtocolFolder;

  // Put a start (stop) line in front of the run log; the newest line comes first.
  void Run(const std::string& aProtocolFolder, const std::string& aProgramName);
  void Stop(const std::string& aProtocolFolder);
  // Same, with the time of the line given.
  void Run(const std::string& aProtocolFolder, const std::string& aProgramName, TDateTime now);
  void Stop(const std::string& aProtocolFolder, TDateTime now);

  // <ProtocolFolder>/Runs.txt
  std::string FileName() const;

 private:
  void PrependLine(const char* what, const char* where, TDateTime now);
};

extern TRunsManager* GlobalRunsManager;
