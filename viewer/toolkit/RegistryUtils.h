#pragma once
// The per-form settings files: one INI file per window under the data folder's "Registry"
// folder ("<computer>/" or "Global/"), kept in memory in a process-wide cache and written
// back in one pass, only where something was written since. TFileRegistry is the store of
// one window: it restores the window's placement when shown, records it when closed, and
// reads and writes further keys of section "Default".

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DateTimeCore.h"
#include "IniFiles.h"
#include "SpeicherUtils.h"

class QObject;
class QWidget;
class TCustomUserColumnFields;
class TVirtualStringTree;

// One cached file. ChangeCount counts the writes since the file was last written to disk.
class TMemIniFileEx {
 public:
  explicit TMemIniFileEx(std::string fileName) : FIni(std::move(fileName)) {}

  TIniFile& Ini() { return FIni; }
  const std::string& FileName() const { return FIni.FileName(); }
  int32_t ChangeCount = 0;
  void Change() { ++ChangeCount; }
  // Replaces the file on disk; the count goes back to 0 only when that worked.
  bool UpdateFile();

 private:
  TIniFile FIni;
};

// Full path to cached file. The cache owns the files and frees them without writing.
class TIniFileCache {
 public:
  // The cached file of that path, read from disk when it is not cached yet.
  TMemIniFileEx& Open(const std::string& path);
  TMemIniFileEx* Find(const std::string& path) const;
  size_t Count() const { return files_.size(); }
  const std::vector<std::unique_ptr<TMemIniFileEx>>& Files() const { return files_; }

 private:
  std::vector<std::unique_ptr<TMemIniFileEx>> files_;
};

extern TIniFileCache* GlobalIniFileCache;

class TFileRegistry {
 public:
  // AOwner: the window whose placement the store keeps (when it is a window). Local: the
  // computer's own folder instead of "Global". LoadWindowPos: restore the placement now.
  // IniFileName: a file name instead of the window's name (".Ini" added when it has no
  // "."); put into the settings folder only with UseIniFileNameWithPath. BorderSize: the
  // divisor of the default placement (0 or less: the window keeps its bounds).
  TFileRegistry(QObject* AOwner, bool Local, bool LoadWindowPos, std::string IniFileName,
                int32_t BorderSize, bool UseShortFileNames, bool UseIniFileNameWithPath);
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  bool Open();
  void Close() { FActive = false; }
  bool Active() const { return FActive; }
  void SetActive(bool value);
  bool WindowPosExist() const { return FWindowPosExist; }
  TFileRegistry* SelfItem() { return this; }
  // The full path of the open file; empty before it was opened.
  std::string FullFileName() const;

  void LoadWindow();
  void SaveWindow();

  // Section "Default". With Delimiter other than 0 a value enclosed in a pair of them
  // loses the pair.
  std::string ReadString(const std::string& Name, const std::string& Default, char Delimiter = 0);
  void WriteString(const std::string& Name, const std::string& Value);
  int32_t ReadInteger(const std::string& Name, int32_t Default);
  void WriteInteger(const std::string& Name, int32_t Value);
  bool ReadBool(const std::string& Name, bool Default);
  void WriteBool(const std::string& Name, bool Value);
  double ReadFloat(const std::string& Name, double Default);
  void WriteFloat(const std::string& Name, double Value);
  // Dates "dd.mm.yyyy", times "hh:nn:ss", both together as DateTimeToStr writes them.
  TDateTime ReadDate(const std::string& Name, TDateTime Default);
  void WriteDate(const std::string& Name, TDateTime Value);
  TDateTime ReadTime(const std::string& Name, TDateTime Default);
  void WriteTime(const std::string& Name, TDateTime Value);
  TDateTime ReadDateTime(const std::string& Name, TDateTime Default);
  void WriteDateTime(const std::string& Name, TDateTime Value);
  // Every item followed by "|"; items must not hold "|". Nothing for a nil list.
  void ReadStringList(const std::string& Name, const std::string& Default,
                      std::vector<std::string>* Items);
  void WriteStringList(const std::string& Name, const std::vector<std::string>* Items);

  // Which of the owner's actions show in its bottom bar: one Boolean key per named action
  // that may show there (RegistryUtilsTree.cpp, as the tree layouts below).
  void ReadBottomBarActions(QObject* AOwner);
  void WriteBottomBarActions(QObject* AOwner);

  // Tree layouts, keys "<tree's object name><suffix>". Columns: the default widths; only
  // columns the tree has are loaded. Nothing for a nil tree.
  void LoadVirtualStringTree(TVirtualStringTree* Tv, const std::vector<int32_t>& Columns);
  // Also answers the focused column and row that were saved (0 each by default).
  void LoadVirtualStringTree(TVirtualStringTree* Tv, const std::vector<int32_t>& Columns,
                             int32_t& LastColumn, int32_t& LastRow);
  void SaveVirtualStringTree(TVirtualStringTree* Tv);
  void LoadVirtualStringTreeFonts(TVirtualStringTree* Tv);
  void SaveVirtualStringTreeFonts(TVirtualStringTree* Tv);
  void LoadVirtualStringTreeEx(TVirtualStringTree* Tv, const std::vector<int32_t>& Columns);
  void SaveVirtualStringTreeEx(TVirtualStringTree* Tv);
  // Layout and fonts, then one column appended per user field, keyed by the field's GUID.
  void LoadVirtualStringTreeWithUserColumnFields(TVirtualStringTree* Tv,
                                                 const std::vector<int32_t>& Columns,
                                                 const TCustomUserColumnFields* Fields);
  // Layout and fonts with the columns 0 to OwnColumns, then width and position of every
  // shown user field whose name is a column's caption (case ignored).
  void SaveVirtualStringTreeWithUserColumnFields(TVirtualStringTree* Tv, int32_t OwnColumns,
                                                 const TCustomUserColumnFields* Fields);

  // Copies every file of the computer's folder to "Global" (MemoryStickMode) or back.
  static void SwitchIniFiles(bool MemoryStickMode);
  // Writes every cached file written to since it was last saved. A file that fails is
  // reported and keeps its count, and the others are still written; false when one failed.
  static bool SaveRegistriesList();

 private:
  bool EnsureOpen();
  void WriteDefault(const std::string& Name, const std::string& Value);
  std::string Folder() const;
  void SaveTreeLayout(TVirtualStringTree& Tv, int32_t LastColumn);

  QPointer<QWidget> FForm;
  TMemIniFileEx* FIniFile = nullptr;
  std::string FPath;
  std::string FFileName;
  bool FActive = false;
  bool FLocal;
  std::string FUserIniFileName;
  bool FWindowPosExist = false;
  int32_t FBorderSize;
  bool FUseShortFileNames;
  bool FUseIniFileNameWithPath;
  TAllocCount allocCount_{this};
};

// The settings folders: "<RegistryFolder>/<computer>" and "<RegistryFolder>/Global".
std::string LocalSettingsFolder();
std::string GlobalSettingsFolder();
