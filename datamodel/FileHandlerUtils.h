#pragma once
// The record files of the tables and settings in the data folder's "Database" folder,
// with the rule which program loads and saves which (TFileHandler), and the viewer's
// daily backup of those files (TBackupManager).
//
// Each save writes a check behind the record (RecordFileCheck.h), in the same durable
// write. A record file that exists but fails to load, or whose check fails, is moved aside
// ("<name>.damaged-<time>") before anything can be saved over it; the rows that could be
// read stay in memory and are written to a fresh file at the next save. A file without a
// check (written before files carried one) loads as it is and is written with one.

#include <set>
#include <string>

#include "ColorUtilsFMX.h"
#include "DateTimeCore.h"
#include "StreamClasses.h"

// The viewer's list of main colours, kept in "ColorItemsMain.bin"; nullptr in the service.
extern TColorItems* GlobalColorItemsFMX;

class TFileHandler : public TStreamableClass {
  STORED_CLASS(TFileHandler)
 public:
  TFileHandler() = default;

  // <DatabaseFolder>/<file name>
  std::string GetTransactionsBinFile() const;    // Transactions.bin
  std::string GetConnectionsBinFile() const;     // Connections.bin
  std::string GetSocketsBinFile() const;         // Sockets.bin
  std::string GetKontakteBinFile() const;        // Contacts.bin
  std::string GetDailyRestarterBinFile() const;  // DailyRestarter.bin
  std::string GetOptionsBinFile() const;         // Options.bin
  std::string GetColorItemsMainBinFile() const;  // ColorItemsMain.bin
  std::string GetColorItemsBinFile() const;      // ColorItems.bin

  // The service (GlobalServiceMode) loads its tables and the restarter, the viewer its
  // colour lists; both load the options. Objects whose global is nullptr are skipped.
  void LoadClasses();
  // Saves the changed objects of the current mode, then flushes the trace log. A failed
  // save leaves the object marked changed, so the next call tries again.
  void SaveClasses();
  // True when any of the record objects (in either mode) is marked changed.
  bool IsClassesChanged() const;

  // The damaged name a file is moved to: "<fileName>.damaged-yyyymmdd-hhnnss".
  static std::string DamagedFileName(const std::string& fileName, TDateTime now);
  // The damaged name for now that no file has yet (a number appended when needed).
  static std::string FreeDamagedFileName(const std::string& fileName);

  // The service's "Options.bin" exists but did not load at the last LoadClasses. It is left
  // in place and never saved over (a fresh one would carry a new server key); the service
  // must not start on it. DamagedOptionsCopy: where a copy went ("" when none could be made).
  bool OptionsDamaged() const { return optionsDamaged_; }
  const std::string& DamagedOptionsCopy() const { return damagedOptionsCopy_; }
  // False while the last save of any file failed.
  bool SavesSucceed() const { return failingSaves_.empty(); }

 private:
  void LoadList(TStreamableCollection& list, const std::string& fileName, bool ownFile);
  void LoadObject(TStreamableClass& object, const std::string& fileName, bool ownFile);
  bool LoadOptions(const std::string& fileName, bool ownFile);
  void SaveList(TStreamableCollection* list, const std::string& fileName);
  void SaveObject(TStreamableClass* object, const std::string& fileName);
  void SaveOptions(const std::string& fileName);
  // Moves a damaged file aside; when that fails the file stays protected from saves.
  void SetAside(const std::string& fileName);
  bool MayOverwrite(const std::string& fileName);
  void NoteSaveResult(const std::string& fileName, bool saved);

  std::set<std::string> protectedFiles_;
  std::set<std::string> failingSaves_;
  bool optionsDamaged_ = false;
  std::string damagedOptionsCopy_;
};

extern TFileHandler* GlobalFileHandler;

// Reports a failure of a data file in the log and on stderr (the systemd journal), where
// the operator sees it even while the trace log is off.
void ReportFileFailure(const std::string& Text);

// Makes every file in Folder owner-only (0600) and Folder and every folder in it 0700.
// Symbolic links in it are neither followed nor changed. Said once in the log and on stderr
// when it changed a mode (and when it could not); returns how many it changed.
int MakeDataFolderPrivate(const std::string& Folder);

class TBackupManager : public TStreamableClass {
  STORED_CLASS(TBackupManager)
 public:
  TBackupManager() = default;

  // With the options UseDatensicherung and DatensicherungFolder set, copies the non-empty
  // files of DatabaseFolder into "<DatensicherungFolder>/yyyy-mm-dd", once a day. The copy
  // is made in "<date>.partial" and renamed when complete, so a failed backup is retried
  // at the next call.
  void CheckDailyBackup();
  void CheckDailyBackup(TDateTime now);
  // Copies the non-empty files of every sub-folder of SourceFolder into a sub-folder of
  // the same name under TargetBaseFolder, skipping files that exist there already.
  void CopyFolderAndFiles(const std::string& SourceFolder, const std::string& TargetBaseFolder);
};

extern TBackupManager* GlobalBackupManager;
