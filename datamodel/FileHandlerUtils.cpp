/*
 * Loads the global tables, options and colour lists from their record files, writes changed ones
 * back and copies the data files into dated backup folders. LoadClasses decides what a damaged
 * file means: a list or object is moved aside and marked changed so that a fresh file follows,
 * while the service's options stay in place and block saving. protectedFiles_, optionsDamaged_ and
 * failingSaves_ carry those outcomes into SaveClasses, where each save asks MayOverwrite first and
 * hands its result to NoteSaveResult. MakeDataFolderPrivate stands apart and walks a folder tree
 * through open descriptors.
 */
#include "FileHandlerUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ApplicationUtils.h"
#include "ConnectionsTblUtils.h"
#include "DailyRestarterUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "KontakteTblUtils.h"
#include "LoggerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SocketsTblUtils.h"
#include "TransactionsTblUtils.h"

// nullptr means that the running program does not use the object; loading, saving and
// IsClassesChanged skip it then.
TColorItems* GlobalColorItemsFMX = nullptr;
TFileHandler* GlobalFileHandler = nullptr;
TBackupManager* GlobalBackupManager = nullptr;

STORED_TABLE(TFileHandler, TStreamableClass)
STORED_TABLE(TBackupManager, TStreamableClass)

namespace {

std::string InDatabaseFolder(const char* name) { return DatabaseFolder + "/" + name; }

bool PathExists(const std::string& path) {
  // lstat looks at a link itself, so a dangling link counts as present and its name is not taken
  // for a free one. Any lstat error counts as absent.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads rows one by one from a damaged list file and keeps every row that loads whole.
int SalvageRows(TStreamableCollection& list, const std::string& fileName) {
  // Paired with EndUpdate at the end; the outer catch swallows everything so that EndUpdate is
  // reached. Clear drops the rows that the failed load may have left behind.
  list.BeginUpdate();
  list.Clear();
  int kept = 0;
  try {
    const std::string bytes = File2Str(fileName);
    // Rows are taken whatever the check said: the damage may lie in one text only.
    TReadStream reader(SplitRecordFileTrailer(bytes).Body);
    // The body starts with a four-byte row count. A shorter body yields no rows.
    if (reader.Remaining() >= 4) {
      const int32_t count = ReadIntegerFromStream(reader);
      // The count may itself be damaged, so the remaining bytes bound the loop too. With a count
      // of 1000 and a file cut in the middle of the fourth row, three rows are kept; a negative
      // count keeps none.
      for (int32_t i = 0; i < count && reader.Remaining() > 0; ++i) {
        TStreamableCollectionItem* row = list.Add();
        bool loaded = false;
        try {
          loaded = row->LoadFromStream(reader);
        } catch (...) {
          loaded = false;
        }
        // The row was added before it was read, so a failed one has to be taken out again. Reading
        // stops there because the reader no longer stands at a known row start.
        if (!loaded) {
          list.Delete(list.Count() - 1);
          break;
        }
        ++kept;
      }
    }
  } catch (...) {
  }
  list.EndUpdate();
  return kept;
}

// Only a Mismatch is named as a checksum fault; other failures are reported as damage alone. The
// detail text is appended directly, so it brings its own leading comma.
void ReportLoadError(const std::string& fileName, TRecordFileCheck check,
                     const std::string& detail) {
  ReportFileFailure("TFileHandler.LoadClasses... Datei " + fileName + " ist beschädigt" +
                    (check == TRecordFileCheck::Mismatch ? " (Prüfsumme stimmt nicht)" : "") +
                    detail);
}

// A save interrupted by a crash leaves its "<name>.tmp"; the record file itself is whole.
void RemoveStaleTemporary(const std::string& fileName) {
  const std::string tmp = fileName + ".tmp";
  if (PathExists(tmp) && ::unlink(tmp.c_str()) == 0)
    SendProtocol(ptInfo, "TFileHandler.LoadClasses... Datei " + tmp + " entfernt");
}

}  // namespace

// These full paths are also the keys of protectedFiles_ and failingSaves_, so loading and saving
// must both take them from the getters.
std::string TFileHandler::GetTransactionsBinFile() const {
  return InDatabaseFolder("Transactions.bin");
}
std::string TFileHandler::GetConnectionsBinFile() const {
  return InDatabaseFolder("Connections.bin");
}
std::string TFileHandler::GetSocketsBinFile() const { return InDatabaseFolder("Sockets.bin"); }
std::string TFileHandler::GetKontakteBinFile() const { return InDatabaseFolder("Contacts.bin"); }
std::string TFileHandler::GetDailyRestarterBinFile() const {
  return InDatabaseFolder("DailyRestarter.bin");
}
std::string TFileHandler::GetOptionsBinFile() const { return InDatabaseFolder("Options.bin"); }
std::string TFileHandler::GetColorItemsMainBinFile() const {
  return InDatabaseFolder("ColorItemsMain.bin");
}
std::string TFileHandler::GetColorItemsBinFile() const {
  return InDatabaseFolder("ColorItems.bin");
}

namespace {

void ReportToOperator(TProtocolType type, const std::string& text) {
  SendProtocol(type, text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

struct TPrivateModes {
  int changed = 0;
  int failed = 0;
  std::string firstFailure;

  void Fail(const std::string& path) {
    // Keeps the text of the first failure only; later ones just raise the count. It reads errno,
    // which a further system call could overwrite.
    if (failed++ == 0) firstFailure = path + ": " + std::strerror(errno);
  }
  // Folder is open (dirFd) and not followed through a link; its entries are looked at
  // without following any.
  void Walk(int dirFd, const std::string& path) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) return Fail(path);
    // Its own mode first: once it is 0700 no one else can swap an entry for a link.
    if ((st.st_mode & 07777) != 0700) {
      // The comparison covers the set-id and sticky bits as well: 02700 is reset to 0700 just like
      // 0755.
      if (::fchmod(dirFd, 0700) == 0)
        ++changed;
      else
        Fail(path);
    }
    // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves
    // dirFd usable for the calls relative to it, and its owner closes it.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
      if (listFd >= 0) ::close(listFd);
      return Fail(path);
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Following ".." would lead the walk up and out of the folder.
      if (name == "." || name == "..") continue;
      const std::string full = path + "/" + name;
      // A link is reported as a link here, matches neither branch below and so stays as it is.
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Fail(full);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        // Opened relative to dirFd and with O_NOFOLLOW: if the entry turns into a link after the
        // fstatat, the open fails instead of leaving the tree.
        const int sub =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          Fail(full);
          continue;
        }
        // Each level of nesting keeps two descriptors open until its subtree is done: its own and
        // the duplicate used for listing.
        Walk(sub, full);
        ::close(sub);
      } else if (S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
        // Sets the exact mode in both directions: 0644 loses the rights of others, 0400 gains
        // write for the owner, 0700 loses execute.
        if (::fchmodat(dirFd, name.c_str(), 0600, 0) == 0)
          ++changed;
        else
          Fail(full);
      }
    }
    ::closedir(dir);
  }
};

}  // namespace

void ReportFileFailure(const std::string& Text) { ReportToOperator(ptError, Text); }

int MakeDataFolderPrivate(const std::string& Folder) {
  TPrivateModes modes;
  // The folder itself may be a link the operator set up; nothing inside it is followed.
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that cannot be opened counts as one failure and is reported below like the others.
    modes.Fail(Folder);
  } else {
    modes.Walk(fd, Folder);
    ::close(fd);
  }
  if (modes.changed > 0)
    ReportToOperator(ptWarning, "TFileHandler... Datenordner " + Folder + ": " +
                                    std::to_string(modes.changed) +
                                    " Dateien und Ordner jetzt nur für den Eigentümer "
                                    "zugänglich (Dateien 0600, Ordner 0700)");
  if (modes.failed > 0)
    ReportToOperator(ptError, "TFileHandler... Datenordner " + Folder + ": Zugriffsrechte von " +
                                  std::to_string(modes.failed) +
                                  " Dateien und Ordnern nicht geändert (" + modes.firstFailure +
                                  ")");
  // 0 can mean that everything was private already or that nothing could be changed; only the
  // report tells these apart.
  return modes.changed;
}

// In this format "nn" is the minutes, since "mm" is the month: 14:07:09 ends the name with
// "-140709".
std::string TFileHandler::DamagedFileName(const std::string& fileName, TDateTime now) {
  return fileName + ".damaged-" + FormatDateTime("yyyymmdd-hhnnss", now);
}

std::string TFileHandler::FreeDamagedFileName(const std::string& fileName) {
  std::string aside = DamagedFileName(fileName, Now());
  // The stamp is only exact to the second, so a second file within it gets "-2", the next "-3". A
  // free name matters because rename silently replaces an existing target.
  for (int n = 2; PathExists(aside); ++n)
    aside = DamagedFileName(fileName, Now()) + "-" + std::to_string(n);
  return aside;
}

void TFileHandler::SetAside(const std::string& fileName) {
  const std::string aside = FreeDamagedFileName(fileName);
  // The new name lies in the same folder, so this is a plain rename without copying any data.
  if (std::rename(fileName.c_str(), aside.c_str()) == 0) {
    // Needed when MayOverwrite repeats a move that failed at load time: success lifts the
    // protection.
    protectedFiles_.erase(fileName);
    ReportFileFailure("TFileHandler.LoadClasses... Datei " + fileName + " nach " + aside +
                      " verschoben");
    return;
  }
  // From here on each save of this file goes through MayOverwrite, which tries the move again
  // first.
  protectedFiles_.insert(fileName);
  ReportFileFailure("TFileHandler.LoadClasses... Datei " + fileName +
                    " kann nicht verschoben werden und wird nicht überschrieben");
}

bool TFileHandler::MayOverwrite(const std::string& fileName) {
  // Holds until the next LoadClasses resets the flag, even if the file has been removed or
  // replaced meanwhile.
  if (optionsDamaged_ && fileName == GetOptionsBinFile()) return false;
  if (protectedFiles_.count(fileName) == 0) return true;
  // Someone has taken the damaged file away, so there is nothing left to protect.
  if (!FileExists(fileName)) {
    protectedFiles_.erase(fileName);
    return true;
  }
  SetAside(fileName);
  // SetAside returns nothing; whether the name is still in the set tells if the move worked.
  return protectedFiles_.count(fileName) == 0;
}

namespace {

void NoteWithoutCheck(const std::string& fileName, bool ownFile) {
  ReportToOperator(ptInfo,
                   "TFileHandler.LoadClasses... Datei " + fileName + " ohne Prüfsumme geladen" +
                       (ownFile ? ", wird beim nächsten Speichern mit Prüfsumme geschrieben" : ""));
}

// Loads a record file with its check; false when the file is there but damaged (it did not
// load, or not as it was written). One written before files carried a check is taken as it
// is and, when it is the program's own, marked to be written with one.
template <class TObject>
bool LoadWithCheck(TObject& object, const std::string& fileName, bool ownFile,
                   TRecordFileCheck& check) {
  check = TRecordFileCheck::NoDigest;
  // Asked before the load, because a failed load alone does not tell a missing file from a damaged
  // one.
  const bool existed = FileExists(fileName);
  const bool loaded = object.LoadFromCheckedFile(fileName, check);
  // A missing file, as at a first start, is no damage. The object is not marked changed, so the
  // file appears only once something changes.
  if (!existed) return true;
  if (!loaded) return false;
  if (check != TRecordFileCheck::Good) {
    NoteWithoutCheck(fileName, ownFile);
    if (ownFile) object.SetChanged(true);
  }
  return true;
}

}  // namespace

void TFileHandler::LoadList(TStreamableCollection& list, const std::string& fileName,
                            bool ownFile) {
  TRecordFileCheck check;
  if (LoadWithCheck(list, fileName, ownFile, check)) return;
  // Keep what can be read and the file itself.
  const int kept = SalvageRows(list, fileName);
  ReportLoadError(fileName, check, ", " + std::to_string(kept) + " Datensätze übernommen");
  if (!ownFile) return;
  SetAside(fileName);
  // Without this mark an otherwise unchanged list would not be saved, and the next start would
  // find no file and lose the rescued rows.
  list.SetChanged(true);
}

// Works like LoadList but without a rescue, as there are no separate rows to keep.
void TFileHandler::LoadObject(TStreamableClass& object, const std::string& fileName, bool ownFile) {
  TRecordFileCheck check;
  if (LoadWithCheck(object, fileName, ownFile, check)) return;
  ReportLoadError(fileName, check, "");
  if (!ownFile) return;
  SetAside(fileName);
  object.SetChanged(true);
}

bool TFileHandler::LoadOptions(const std::string& fileName, bool ownFile) {
  const bool existed = FileExists(fileName);
  // Options load whole or not at all: a half-read record could mix stored and default
  // credentials.
  TOptionsFileLoad load;
  if (GlobalOptions->LoadCompleteFromFile(fileName, &load)) {
    if (load.Check != TRecordFileCheck::Good) NoteWithoutCheck(fileName, ownFile);
    // An older file: rewritten with its check and the mail password enciphered.
    if (ownFile && (load.Check != TRecordFileCheck::Good || load.MailPasswordInClear))
      GlobalOptions->SetChanged(true);
    return true;
  }
  // No file yet: the options keep their present values and the service may start.
  if (!existed) return true;
  if (!ownFile) {
    ReportLoadError(fileName, load.Check, ", Voreinstellungen bleiben");
    return false;
  }
  // The service would start on defaults with a new server key and lock out every
  // participant (or on a damaged key that no participant has): the file stays where it is
  // and is never saved over, a copy goes aside, and the service refuses to start until the
  // operator removes or restores it.
  ReportLoadError(fileName, load.Check, "");
  damagedOptionsCopy_ = FreeDamagedFileName(fileName);
  // An empty name tells DamagedOptionsCopy's caller that no copy could be made.
  if (!CopyFileWithDate(fileName, damagedOptionsCopy_)) damagedOptionsCopy_.clear();
  // LoadClasses ignores the return value; this flag is what MayOverwrite and OptionsDamaged go by.
  optionsDamaged_ = true;
  return false;
}

void TFileHandler::LoadClasses() {
  try {
    // Reset so that a new load after the operator restored the file can succeed. protectedFiles_
    // is not reset: those files still wait to be moved.
    optionsDamaged_ = false;
    damagedOptionsCopy_.clear();
    // Only the service clears leftovers. The viewer reads Options.bin as well, and a temporary it
    // finds could belong to a save the service is just making.
    if (GlobalServiceMode) {
      for (const std::string& file :
           {GetTransactionsBinFile(), GetConnectionsBinFile(), GetSocketsBinFile(),
            GetKontakteBinFile(), GetDailyRestarterBinFile(), GetOptionsBinFile()})
        RemoveStaleTemporary(file);
    }
    if (GlobalServiceMode) {
      if (GlobalTransactions) LoadList(*GlobalTransactions, GetTransactionsBinFile(), true);
      if (GlobalConnections) {
        LoadList(*GlobalConnections, GetConnectionsBinFile(), true);
        // Has to follow the load, so that it acts on the rows just read.
        GlobalConnections->ClearConnected();
      }
      if (GlobalSockets) LoadList(*GlobalSockets, GetSocketsBinFile(), true);
      if (GlobalKontakte) LoadList(*GlobalKontakte, GetKontakteBinFile(), true);
      if (GlobalDailyRestarter) LoadObject(*GlobalDailyRestarter, GetDailyRestarterBinFile(), true);
    } else {
      if (GlobalColorItemsFMX) LoadList(*GlobalColorItemsFMX, GetColorItemsMainBinFile(), true);
      if (GlobalColorRows) {
        LoadList(*GlobalColorRows, GetColorItemsBinFile(), true);
        // Zero rows covers a missing file, a stored empty list and a damaged file of which no row
        // could be kept.
        if (GlobalColorRows->Count() == 0) GlobalColorRows->Initialisize();
      }
    }
    // The viewer only reads the service's options; it never moves them aside.
    if (GlobalOptions) LoadOptions(GetOptionsBinFile(), GlobalServiceMode);
  } catch (...) {
    ReportCurrentException("TFileHandler.LoadClasses");
  }
}

void TFileHandler::SaveList(TStreamableCollection* list, const std::string& fileName) {
  // MayOverwrite comes last because it can move a file; that must not happen for an object that
  // has nothing to save.
  if (!list || !list->Changed() || !MayOverwrite(fileName)) return;
  NoteSaveResult(fileName, list->SaveToCheckedFile(fileName));
}

void TFileHandler::SaveObject(TStreamableClass* object, const std::string& fileName) {
  if (!object || !object->Changed() || !MayOverwrite(fileName)) return;
  NoteSaveResult(fileName, object->SaveToCheckedFile(fileName));
}

void TFileHandler::SaveOptions(const std::string& fileName) {
  if (!GlobalOptions || !GlobalOptions->Changed() || !MayOverwrite(fileName)) return;
  NoteSaveResult(fileName, GlobalOptions->SaveToRecordFile(fileName));
}

// Once per failure streak of a file: a full or read-only disk fails every save, and the
// operator needs the first report at once, not one every half minute.
void TFileHandler::NoteSaveResult(const std::string& fileName, bool saved) {
  // Only a change of state is reported: two failures followed by a success give two messages, one
  // for the first failure and one for the recovery.
  const bool wasFailing = failingSaves_.count(fileName) > 0;
  if (saved) {
    if (!wasFailing) return;
    failingSaves_.erase(fileName);
    ReportFileFailure("TFileHandler.SaveClasses... Datei " + fileName + " wieder gespeichert");
    return;
  }
  if (wasFailing) return;
  failingSaves_.insert(fileName);
  // Fetched right after the failed save, before SaveClasses goes on to the next file.
  std::string reason = LastReplaceFileError();
  ReportFileFailure("TFileHandler.SaveClasses... Datei " + fileName +
                    " konnte nicht gespeichert werden" + (reason.empty() ? "" : ": " + reason) +
                    "; neuer Versuch beim nächsten Speichern");
}

// A save that returns false does not stop those after it. An exception does, and it skips the log
// as well.
void TFileHandler::SaveClasses() {
  try {
    if (GlobalServiceMode) {
      SaveList(GlobalTransactions, GetTransactionsBinFile());
      SaveList(GlobalConnections, GetConnectionsBinFile());
      SaveList(GlobalSockets, GetSocketsBinFile());
      SaveList(GlobalKontakte, GetKontakteBinFile());
      SaveOptions(GetOptionsBinFile());
      SaveObject(GlobalDailyRestarter, GetDailyRestarterBinFile());
    } else {
      // The viewer writes its colour lists only and leaves the options file to the service.
      SaveList(GlobalColorItemsFMX, GetColorItemsMainBinFile());
      SaveList(GlobalColorRows, GetColorItemsBinFile());
    }
    if (GlobalLogger && GlobalLogger->Active()) GlobalLogger->SaveToFile();
  } catch (...) {
    ReportCurrentException("TFileHandler.SaveClasses");
  }
}

bool TFileHandler::IsClassesChanged() const {
  // Looks at the objects of both modes without asking which one runs; nullptr counts as unchanged.
  return (GlobalTransactions && GlobalTransactions->Changed()) ||
         (GlobalConnections && GlobalConnections->Changed()) ||
         (GlobalSockets && GlobalSockets->Changed()) ||
         (GlobalKontakte && GlobalKontakte->Changed()) ||
         (GlobalColorRows && GlobalColorRows->Changed()) ||
         (GlobalColorItemsFMX && GlobalColorItemsFMX->Changed()) ||
         (GlobalDailyRestarter && GlobalDailyRestarter->Changed()) ||
         (GlobalOptions && GlobalOptions->Changed());
}

// ---- TBackupManager ----

namespace {

// A lone "/" is kept and an empty name stays empty; "/data//" becomes "/data".
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The log shows the final path, while the data goes to target, which may lie in the partial
// folder. The exception ends the caller's whole run, so a missing file cannot go unnoticed.
void CopyOrThrow(const std::string& source, const std::string& target, const std::string& shown) {
  SendProtocol(ptInfo, "Datei " + source + " wird nach " + shown + " kopiert...");
  if (!CopyFileWithDate(source, target))
    throw std::runtime_error("Datei " + source + " konnte nicht kopiert werden");
}

}  // namespace

void TBackupManager::CheckDailyBackup() { CheckDailyBackup(Now()); }

void TBackupManager::CheckDailyBackup(TDateTime now) {
  try {
    if (!GlobalOptions || !GlobalOptions->UseDatensicherung() ||
        GlobalOptions->DatensicherungFolder().empty()) {
      return;
    }
    const std::string target = WithoutTrailingSlash(GlobalOptions->DatensicherungFolder()) + "/" +
                               FormatDateTime("yyyy-mm-dd", now);
    // The dated folder exists only after a complete run, so its presence alone means that the day
    // is done. This makes repeated calls cheap.
    if (PathExists(target)) return;
    // A partial folder left by a failed attempt is filled again; only the rename of a
    // complete copy makes the day's backup.
    const std::string partial = target + ".partial";
    if (!EnsureFolderExists(partial))
      throw std::runtime_error("Ordner " + partial + " kann nicht angelegt werden");
    std::unique_ptr<TFilenameItems> files;
    GetFilenameItems(files, DatabaseFolder, "*.*", true);
    // files may still be nullptr after the call, hence the test in the loop condition.
    for (size_t i = 0; files && i < files->Count(); ++i) {
      const TFilenameItem& file = files->GetItem(i);
      if (file.Size <= 0) continue;
      // Unlike CopyFolderAndFiles there is no skip for a copy already present, so a repeated
      // attempt goes through all files again instead of relying on the earlier ones.
      CopyOrThrow(file.FullName(), partial + "/" + file.Name, target + "/" + file.Name);
    }
    // Reached only when no copy has thrown. Both names share one parent folder, so the finished
    // backup appears in a single step.
    if (std::rename(partial.c_str(), target.c_str()) != 0)
      throw std::runtime_error("Ordner " + partial + " kann nicht umbenannt werden");
  } catch (...) {
    ReportCurrentException("TBackupManager.CheckDailyBackup");
  }
}

void TBackupManager::CopyFolderAndFiles(const std::string& SourceFolder,
                                        const std::string& TargetBaseFolder) {
  try {
    std::vector<std::string> folders;
    GetSubFolderList(folders, SourceFolder, true, true);
    for (const std::string& folder : folders) {
      std::unique_ptr<TFilenameItems> files;
      // Leaves before the target is made, so folders without files create none, and files is not
      // touched when nothing was found.
      if (GetFilenameItems(files, folder, "*.*", true) == 0) continue;
      // Only the last path segment is kept. Sub-folders "a/x" and "b/x" would share the target
      // "x", where the first copy of a file name wins.
      const std::string target =
          WithoutTrailingSlash(TargetBaseFolder) + "/" + GetLastPathSegment(folder);
      EnsureFolderExists(target);
      for (size_t i = 0; i < files->Count(); ++i) {
        const TFilenameItem& file = files->GetItem(i);
        const std::string copy = target + "/" + file.Name;
        // A file already present is not refreshed, even if its source has changed since.
        if (file.Size <= 0 || PathExists(copy)) continue;
        CopyOrThrow(file.FullName(), copy, copy);
      }
    }
  } catch (...) {
    // One failed copy ends the run for the remaining folders too. A later call skips what is
    // already there and goes on with the rest.
    ReportCurrentException("TBackupManager.CopyFolderAndFiles");
  }
}
