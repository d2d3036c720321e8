#pragma once
// File and folder helpers every component of both programs uses: folder listings, copy,
// move and delete with bounded retries, folder creation, whole-file reads and writes, and
// size texts. Failures are reported through the event protocol and give a neutral result.
//
// Paths use "/". Sizes are 64-bit. Every write that replaces a file goes through
// ReplaceFileAtomic: a crash leaves either the old or the new content, never a mix.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateTimeCore.h"
#include "SpeicherUtils.h"

// Windows file attributes, synthesised from the mode bits and the name.
constexpr uint32_t faReadOnly = 0x01;   // no write bit for the owner
constexpr uint32_t faHidden = 0x02;     // name begins with "."
constexpr uint32_t faDirectory = 0x10;  // a folder
constexpr uint32_t faArchive = 0x20;    // a regular file
constexpr uint32_t faSymLink = 0x400;   // a symbolic link (Windows: reparse point)

enum TFilenameItemsSortItem { fisiName = 0, fisiDateTime = 1, fisiSize = 2, fisiAttr = 3 };

class TFilenameItems;

class TFilenameItem {
 public:
  std::string Name;        // file name without folder
  std::string Path;        // folder with trailing "/"
  int64_t Size = 0;        // the whole size: a 4 GiB file must not read as empty
  TDateTime DateTime = 0;  // last modification, local time
  uint32_t Attr = 0;
  TFilenameItems* Parent = nullptr;

  std::string FullName() const;  // Path with a trailing "/" ensured, then Name
  // "<name>|<size>|<dd.mm.yyyy hh:nn:ss>|<attr>"
  std::string DisplayValues() const;

 private:
  TAllocCount allocCount_{this};
};

class TFilenameItems {
 public:
  TFilenameItem& Add();                  // sets the new item's Parent
  TFilenameItem& GetItem(size_t index);  // throws std::out_of_range
  const TFilenameItem& GetItem(size_t index) const;
  void SetItem(size_t index, const TFilenameItem& item);  // copies the values, keeps Parent
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }
  // Index of the first item whose FullName (IndexOfName) or Name (IndexOfShortName)
  // equals the text ignoring ASCII case; -1 when none.
  int IndexOfName(std::string_view fullName) const;
  int IndexOfShortName(std::string_view name) const;
  // Ascending by the key; names compare after ASCII upper-casing, by byte value. Items keep
  // their positions and exchange their values.
  void Sort(TFilenameItemsSortItem key);

 private:
  TAllocCount allocCount_{this};
  std::vector<std::unique_ptr<TFilenameItem>> items_;
};

// One entry of GetFileList: the listed text and the file's size (the list's object).
struct TFileListEntry {
  std::string Text;
  int64_t Size = 0;
};

// Fills the list with every entry of folder that is not a folder and matches mask (Windows
// wildcards, ASCII case ignored; an empty mask is "*.*", which matches every name). A new
// list is made when newList is set or items is empty. Returns the count (0 for an empty
// folder text).
int GetFilenameItems(std::unique_ptr<TFilenameItems>& items, const std::string& folder,
                     const std::string& mask, bool newList);
// The folder's files as texts: cut before their first "." without withExtension, prefixed
// with folder and "/" with withPath, the name ASCII upper-cased with upperCase. newList starts from
// an empty list, clearFirst clears it; freeOldList only concerned ownership and is kept for
// the callers. Returns the list's count.
int GetFileList(std::vector<TFileListEntry>& list, const std::string& folder,
                const std::string& mask, bool upperCase, bool withExtension, bool withPath,
                bool clearFirst, bool newList, bool freeOldList);
// Sub-folders whose names do not begin with "."; as names, or folder + "/" + name.
int GetSubFolderList(std::vector<std::string>& list, const std::string& folder, bool newList,
                     bool withPath);

bool CopyFileWithDate(const std::string& source, const std::string& target);
// Moves source over target. Unlike a delete-then-move, the target is replaced in one step,
// so a failed move leaves both files as they were.
bool MoveFileReplacing(const std::string& source, const std::string& target);
bool DeleteFileNow(const std::string& fileName);
// Up to 11 attempts with short pauses; reports each failed attempt but the last.
bool TryDeleteFile(const std::string& fileName);
bool ForceFolder(const std::string& folder);  // with all missing parents, mode 0700
bool EnsureFolderExists(const std::string& folder);
bool FolderExists(const std::string& folder);
bool FileExists(const std::string& fileName);                // a regular file (or a link to one)
TDateTime GetFileModifiedTime(const std::string& fileName);  // 0 when missing
int64_t GetFileSize(const std::string& fileName);            // -1 when missing

// The whole file's bytes; empty on failure (reported).
std::string File2Str(const std::string& fileName);
// Replaces the file with the bytes, atomically; false on failure (reported).
bool Str2File(std::string_view text, const std::string& fileName);
// Base64 of the file's bytes in lines of 76 characters separated by CR LF.
std::string FileToBase64(const std::string& fileName);

// Writes bytes to "<fileName>.tmp" beside the target, fsyncs it, renames it over the
// target and fsyncs the folder. Never deletes the target first. The file gets mode 0600,
// also when it replaces a copy with a wider mode. On failure the .tmp is removed, the target is
// untouched and error (when given) says why; nothing is reported.
bool ReplaceFileAtomic(const std::string& fileName, std::string_view bytes,
                       std::string* error = nullptr);
// The same for content made piece by piece, so that it is never held whole: Produce hands
// each piece, in order, to the writer it is given (false once a write failed) and returns
// whether the content is complete. When it returns false or throws, the target stays and
// the .tmp is removed (an exception goes on to the caller).
using TFilePieceWriter = std::function<bool(std::string_view piece)>;
bool ReplaceFileAtomicWith(const std::string& fileName,
                           const std::function<bool(const TFilePieceWriter& write)>& Produce,
                           std::string* error = nullptr);
// Why the calling thread's last failed ReplaceFileAtomic failed (file and reason), for
// callers that only learn that a save failed.
std::string LastReplaceFileError();

std::string GetLastPathSegment(std::string_view path);             // after the last "/"
std::string ExtractFileNameWithoutExt(std::string_view fileName);  // a.b.txt gives a
std::string GetFileExtWithoutDot(std::string_view fileName);       // after the name's last "."
bool HasFileExtension(std::string_view fileName, std::string_view extension);

// Integer part, then "," and `decimals` truncated digits when they are not all 0.
std::string FormatDecimalText(int decimals, double value);
// Style 0: 1024 with KB/MB..., 1: 1024 with KiB/MiB..., 2: 1000 with KB/MB...
std::string FormatFileSizeText(bool longNames, int style, int64_t size);

// Test seam: called between writing and fsyncing "<name>.tmp" and the rename, so a test
// can stop a write at its most fragile point. Not for production use.
void SetReplaceFileBeforeRenameHookForTesting(std::function<void(const std::string& tmp)> hook);
