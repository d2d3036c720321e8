/*
 * Lists folders, copies, moves, deletes, reads and writes files, and builds the texts for names,
 * numbers and sizes. The three listings draw on ReadFolder and filter its sorted entries by kind,
 * name or mask. File contents are written through ReplaceFileAtomicWith alone: it fills a
 * temporary file beside the target, flushes it and renames it over the target, so a reader sees
 * the old or the new content and no mixture. Failures mostly end as a protocol message and a
 * neutral result, but an exception from the producer callback passes through. Shared state is the
 * hook run before the rename and a last error text per thread.
 */
#include "FilesAndFoldersUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "AsciiText.h"
#include "LoggerUtils.h"
#include "ProtocolUtils.h"

namespace {

// The hook lives inside a function so that it is constructed on first use, whatever the order in
// which other static objects start up.
std::function<void(const std::string&)>& BeforeRenameHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string WithTrailingSlash(std::string folder) {
  // An empty folder becomes "/", the root. The listing functions therefore return early on an
  // empty folder, or they would list the root.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Windows file-mask matching: "*" any run, "?" one character, ASCII case ignored.
// "*.*" matches every name (also one without a dot), as Windows' listing does, and a
// mask ending in "." matches names without an extension.
bool MaskMatches(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  // The name must have no dot at all, so the mask's final dot has nothing to match and is dropped:
  // "Makefile" passes "*." as if the mask were "*", while "a.txt" is refused.
  if (mask.size() > 1 && mask.back() == '.' && mask[mask.size() - 2] != '.') {
    if (name.find('.') != std::string_view::npos) return false;
    mask.remove_suffix(1);
  }
  // On a mismatch the search returns to the last "*" and lets it take one more character. With
  // name "a1b1.txt" and mask "*1.txt" the first "1" matches, "b" against "." fails, and the star
  // grows until it covers "a1b" and the rest fits. Only the latest star needs remembering, since
  // an earlier one could gain nothing by growing.
  size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

TDateTime ModificationTime(const struct stat& st) {
  // time_t holds whole seconds only, so the nanoseconds are carried separately: half a second adds
  // 0.5 / 86400 of a day.
  double seconds = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  // TimeTToDateTime applies the local time zone; the fraction of the second is added as days.
  return TimeTToDateTime(st.st_mtim.tv_sec) +
         (seconds - static_cast<double>(st.st_mtim.tv_sec)) / SecsPerDay;
}

// The name is the entry's own, while st describes the target of a link, so a link to a folder
// carries both faDirectory and faSymLink. faReadOnly looks at the owner's write bit, not at what
// the current process may do.
uint32_t AttributesOf(const std::string& name, const struct stat& st, bool isLink) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  if (S_ISREG(st.st_mode)) attr |= faArchive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
  if (!name.empty() && name[0] == '.') attr |= faHidden;
  if (isLink) attr |= faSymLink;
  return attr;
}

struct FolderEntry {
  std::string name;
  struct stat st;
  bool isLink;
};

// The entries of a folder except "." and ".."; a link is described by what it points to
// (a dangling link by itself).
std::vector<FolderEntry> ReadFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty result as an empty one; callers cannot
  // tell them apart.
  if (dir == nullptr) return entries;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = WithTrailingSlash(folder) + name;
    FolderEntry item{name, {}, false};
    struct stat linkStat {};
    // An entry can vanish between readdir and lstat; it is left out and the listing goes on.
    if (lstat(path.c_str(), &linkStat) != 0) continue;
    item.isLink = S_ISLNK(linkStat.st_mode);
    if (!item.isLink || stat(path.c_str(), &item.st) != 0) item.st = linkStat;
    entries.push_back(std::move(item));
  }
  closedir(dir);
  // readdir promises no order. Names are compared by their bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// write may accept only part of the bytes, so the rest is offered again until nothing is left. A
// signal only repeats the call. On failure errno is left for the caller to read.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// On failure error holds the system's text, and bytes may already hold what was read before the
// failure, so it must be used only after true.
bool ReadWholeFile(const std::string& fileName, std::string& bytes, std::string& error) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = ErrnoText(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

// Gives a folder that can be opened in each case: "a.txt" yields ".", "/a.txt" yields "/", and
// "/x/a.txt" yields "/x".
std::string FolderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

// Flushing a file does not by itself secure its name; the folder has to be flushed too for a
// rename to survive a power failure. Errors are ignored because the rename has already taken
// place.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The result is a view into the argument and lives no longer than that text. A path ending in "/"
// gives an empty name.
std::string_view NamePart(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  return slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

// ---- TFilenameItem / TFilenameItems ----

std::string TFilenameItem::FullName() const { return WithTrailingSlash(Path) + Name; }

std::string TFilenameItem::DisplayValues() const {
  return Name + "|" + std::to_string(Size) + "|" + DateTimeToStr(DateTime) + "|" +
         std::to_string(Attr);
}

TFilenameItem& TFilenameItems::Add() {
  // The list owns its items through pointers, so the returned reference stays valid when later
  // calls make the vector grow.
  items_.push_back(std::make_unique<TFilenameItem>());
  items_.back()->Parent = this;
  return *items_.back();
}

TFilenameItem& TFilenameItems::GetItem(size_t index) { return *items_.at(index); }
const TFilenameItem& TFilenameItems::GetItem(size_t index) const { return *items_.at(index); }

// Copies the values but not Parent, so the target still points to the list that owns it. An index
// out of range throws std::out_of_range, as in GetItem.
void TFilenameItems::SetItem(size_t index, const TFilenameItem& item) {
  TFilenameItem& target = *items_.at(index);
  target.Name = item.Name;
  target.Path = item.Path;
  target.Size = item.Size;
  target.DateTime = item.DateTime;
  target.Attr = item.Attr;
}

// Compares Path and Name joined, ignoring ASCII case, and returns the first hit. Names that differ
// only in case are separate files on Linux, yet only the first of them is found here.
int TFilenameItems::IndexOfName(std::string_view fullName) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameTextAscii(items_[i]->FullName(), fullName)) return static_cast<int>(i);
  return -1;
}

int TFilenameItems::IndexOfShortName(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameTextAscii(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

// Sorts copies of the values and writes them back, so the item objects keep their places. A
// reference taken earlier may show another file afterwards. The upper-cased name is built once per
// item instead of in each comparison, and the stable sort keeps the previous order among equal
// keys.
void TFilenameItems::Sort(TFilenameItemsSortItem key) {
  if (items_.size() < 2) return;
  struct Values {
    std::string Name, Path;
    int64_t Size;
    TDateTime DateTime;
    uint32_t Attr;
    std::string upperName;
  };
  std::vector<Values> values;
  values.reserve(items_.size());
  for (const auto& item : items_)
    values.push_back({item->Name, item->Path, item->Size, item->DateTime, item->Attr,
                      UpperAsciiText(item->Name)});
  std::stable_sort(values.begin(), values.end(), [key](const Values& a, const Values& b) {
    switch (key) {
      case fisiDateTime:
        return a.DateTime < b.DateTime;
      case fisiSize:
        return a.Size < b.Size;
      case fisiAttr:
        return a.Attr < b.Attr;
      case fisiName:
      default:
        return a.upperName < b.upperName;
    }
  });
  for (size_t i = 0; i < items_.size(); ++i) {
    TFilenameItem& item = *items_[i];
    item.Name = std::move(values[i].Name);
    item.Path = std::move(values[i].Path);
    item.Size = values[i].Size;
    item.DateTime = values[i].DateTime;
    item.Attr = values[i].Attr;
  }
}

// ---- listings ----

int GetFilenameItems(std::unique_ptr<TFilenameItems>& items, const std::string& folder,
                     const std::string& mask, bool newList) {
  try {
    if (newList || !items) items = std::make_unique<TFilenameItems>();
    // The list is emptied even when it is reused, so a call does not add to an earlier listing.
    items->Clear();
    if (folder.empty()) return 0;
    std::string path = WithTrailingSlash(folder);
    std::string effectiveMask = mask.empty() ? "*.*" : mask;
    for (const FolderEntry& entry : ReadFolder(path)) {
      if (S_ISDIR(entry.st.st_mode) || !MaskMatches(entry.name, effectiveMask)) continue;
      TFilenameItem& item = items->Add();
      item.Name = entry.name;
      item.Path = path;
      item.Size = entry.st.st_size;
      item.DateTime = ModificationTime(entry.st);
      item.Attr = AttributesOf(entry.name, entry.st, entry.isLink);
    }
    return static_cast<int>(items->Count());
  } catch (...) {
    // Items added before the failure stay in the list and are counted in the result.
    ReportCurrentException("GetFilenameItems");
    return items ? static_cast<int>(items->Count()) : 0;
  }
}

int GetFileList(std::vector<TFileListEntry>& list, const std::string& folder,
                const std::string& mask, bool upperCase, bool withExtension, bool withPath,
                bool clearFirst, bool newList, bool freeOldList) {
  try {
    // With both flags false the new entries are appended, and the result counts the old ones as
    // well.
    if (newList || clearFirst) list.clear();
    if (folder.empty()) return static_cast<int>(list.size());
    std::string effectiveMask = mask.empty() ? "*.*" : mask;
    for (const FolderEntry& entry : ReadFolder(folder)) {
      if (S_ISDIR(entry.st.st_mode) || !MaskMatches(entry.name, effectiveMask)) continue;
      std::string text = entry.name;
      // Cuts at the first dot, so "a.tar.gz" becomes "a". The mask has already been tested against
      // the full name.
      if (!withExtension) text = text.substr(0, text.find('.'));
      // Only the name: an upper-cased folder would not name the folder on Linux.
      if (upperCase) text = UpperAsciiText(text);
      if (withPath) text = WithTrailingSlash(folder) + text;
      list.push_back({std::move(text), static_cast<int64_t>(entry.st.st_size)});
    }
  } catch (...) {
    ReportCurrentException("GetFileList");
  }
  return static_cast<int>(list.size());
}

int GetSubFolderList(std::vector<std::string>& list, const std::string& folder, bool newList,
                     bool withPath) {
  list.clear();
  if (folder.empty()) return 0;
  try {
    for (const FolderEntry& entry : ReadFolder(folder)) {
      // Folders whose name starts with a dot are left out. A link to a folder counts as a folder,
      // because ReadFolder describes it by its target.
      if (!S_ISDIR(entry.st.st_mode) || entry.name[0] == '.') continue;
      list.push_back(withPath ? WithTrailingSlash(folder) + entry.name : entry.name);
    }
  } catch (...) {
    ReportCurrentException("GetSubFolderList");
  }
  return static_cast<int>(list.size());
}

// ---- copy, move, delete ----

bool CopyFileWithDate(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty() || !FileExists(source)) return false;
  try {
    // The times are taken before the file is read, since reading can itself change the access
    // time.
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw std::runtime_error(ErrnoText(errno));
    std::string bytes, error;
    if (!ReadWholeFile(source, bytes, error)) throw std::runtime_error(error);
    if (!ReplaceFileAtomic(target, bytes, &error)) throw std::runtime_error(error);
    // The times have to be set last: the replacement puts a new file under the target name, with
    // times of its own. If this step fails the result is false although the target already holds
    // the new content.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
      throw std::runtime_error(ErrnoText(errno));
    return true;
  } catch (...) {
    SendProtocol(ptException, "CopyFile... " + source + " to " + target +
                                  "... Error: " + CurrentExceptionText());
    return false;
  }
}

bool MoveFileReplacing(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty() || !FileExists(source)) return false;
  try {
    // rename replaces the target in one step; a read-only target that may not be replaced
    // (or a folder in its place) fails here and both files stay.
    struct stat targetStat {};
    // rename needs rights on the folder only and would replace a read-only file without complaint,
    // so the write bit is tested here. lstat looks at a link itself, not at what it points to.
    if (::lstat(target.c_str(), &targetStat) == 0 &&
        (S_ISDIR(targetStat.st_mode) || (targetStat.st_mode & S_IWUSR) == 0))
      return false;
    if (::rename(source.c_str(), target.c_str()) == 0) {
      SyncFolder(FolderOf(target));
      return true;
    }
    if (errno != EXDEV) return false;
    // Across file systems: copy, then remove the source only once the copy is safe.
    if (!CopyFileWithDate(source, target)) return false;
    // If the source cannot be removed the result is false, and both files exist.
    return ::unlink(source.c_str()) == 0;
  } catch (...) {
    SendProtocol(ptException,
                 "MoveFile... " + source + " to " + target + " " + CurrentExceptionText());
    return false;
  }
}

bool DeleteFileNow(const std::string& fileName) {
  // unlink removes a link and not its target, and it refuses a folder. A file that is not there
  // counts as a failure.
  return !fileName.empty() && ::unlink(fileName.c_str()) == 0;
}

bool TryDeleteFile(const std::string& fileName) {
  if (GlobalLogger != nullptr) GlobalLogger->WriteWithLevel("TryDeleteFile " + fileName);
  if (fileName.empty()) return false;
  constexpr int attempts = 11;
  // Eleven attempts with ten pauses of 20 ms between them, so a call that fails blocks its thread
  // for about 200 ms. The last failure skips the pause and is reported by the final message
  // instead.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (DeleteFileNow(fileName)) return true;
    if (attempt < attempts) {
      SendProtocol(ptError, "TryDeleteFile... Datei " + fileName +
                                " lässt sich z. Z. nicht löschen! (" + std::to_string(attempt) +
                                ")");
      Pause();
    }
  }
  SendProtocol(ptError, "TryDeleteFile... Datei " + fileName + " kann nicht gelöscht werden!");
  return false;
}

// ---- folders ----

bool ForceFolder(const std::string& folder) {
  try {
    if (folder.empty()) return false;
    std::string path;
    size_t pos = 0;
    // Creates the path level by level, because mkdir needs an existing parent: "/a/b" gives "/a"
    // and then "/a/b". The search starts at pos + 1, which steps over a leading slash. The round
    // in which no further slash is found handles the whole path and ends the loop.
    while (pos != std::string::npos) {
      size_t next = folder.find('/', pos + 1);
      path = folder.substr(0, next);
      pos = next;
      if (path.empty() || path == "/") continue;
      // EEXIST is the normal case for the upper levels, but it is also reported when a plain file
      // has that name. The FolderExists call at the end catches this for the last level. New
      // folders are open to their owner only.
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(path + ": " + ErrnoText(errno));
    }
    return FolderExists(folder);
  } catch (...) {
    SendProtocol(ptException, CurrentExceptionText());
    return false;
  }
}

bool EnsureFolderExists(const std::string& folder) {
  if (FolderExists(folder)) return true;
  return ForceFolder(folder) && FolderExists(folder);
}

bool FolderExists(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts and a dangling one does not. Folders
  // and devices give false.
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TDateTime GetFileModifiedTime(const std::string& fileName) {
  struct stat st {};
  // Zero stands for failure, and read as a date it is 1899-12-30.
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return 0;
  return ModificationTime(st);
}

int64_t GetFileSize(const std::string& fileName) {
  struct stat st {};
  // -1 tells a failure apart from an empty file, whose size is 0.
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// ---- whole files ----

std::string File2Str(const std::string& fileName) {
  std::string bytes, error;
  if (ReadWholeFile(fileName, bytes, error)) return bytes;
  SendProtocol(ptException, "File2Str... " + fileName + ": " + error);
  // An empty file gives the same result; only the protocol entry shows that reading failed.
  return {};
}

bool Str2File(std::string_view text, const std::string& fileName) {
  std::string error;
  if (ReplaceFileAtomic(fileName, text, &error)) return true;
  SendProtocol(ptException, "Str2File... " + fileName + ": " + error);
  return false;
}

std::string FileToBase64(const std::string& fileName) {
  if (!FileExists(fileName)) {
    SendProtocol(ptError, "FileToBase64: Datei " + fileName + " existiert nicht!");
    return {};
  }
  std::string bytes, error;
  if (!ReadWholeFile(fileName, bytes, error)) return {};
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  // Each three bytes form a 24-bit number that is cut into four 6-bit indexes. A short last group
  // is filled with zero bits and marked by "=": the two bytes "Ma" give "TWE=", and a single byte
  // ends in "==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
    size_t left = bytes.size() - i;
    if (left > 1) chunk |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) chunk |= static_cast<uint8_t>(bytes[i + 2]);
    encoded += alphabet[(chunk >> 18) & 63];
    encoded += alphabet[(chunk >> 12) & 63];
    encoded += left > 1 ? alphabet[(chunk >> 6) & 63] : '=';
    encoded += left > 2 ? alphabet[chunk & 63] : '=';
  }
  std::string result;
  result.reserve(encoded.size() + encoded.size() / 76 * 2);
  // A line holds 76 characters, which is 57 input bytes. The break is put before each line but the
  // first, so the text does not end with one.
  for (size_t i = 0; i < encoded.size(); i += 76) {
    if (i > 0) result += "\r\n";
    result.append(encoded, i, 76);
  }
  return result;
}

namespace {
// Kept per thread, so one thread's failure does not overwrite another's text. A success does not
// clear it, so it is meaningful only right after a call that returned false.
thread_local std::string LastReplaceError;
}

std::string LastReplaceFileError() { return LastReplaceError; }

bool ReplaceFileAtomicWith(const std::string& fileName,
                           const std::function<bool(const TFilePieceWriter& write)>& Produce,
                           std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    LastReplaceError = what;
    return false;
  };
  if (fileName.empty()) return fail("empty file name");
  // Owner-only whatever an older copy allowed: every file written here may hold a digest,
  // a key or a password.
  const mode_t mode = 0600;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(fileName + ": " + ErrnoText(EISDIR));
  const std::string tmp = fileName + ".tmp";
  // A leftover of an interrupted write is ours to drop; creating afresh without following
  // links keeps a planted link from redirecting the write.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(tmp + ": " + ErrnoText(errno));
  ::fchmod(fd, mode);  // the umask must not narrow it
  // The first write error is kept and stops later pieces from being written. The operation fails
  // even if Produce ignores what write returns and reports success.
  int writeError = 0;
  const TFilePieceWriter write = [&](std::string_view piece) {
    if (writeError == 0 && !WriteAll(fd, piece)) writeError = errno != 0 ? errno : EIO;
    return writeError == 0;
  };
  bool complete = false;
  // An exception from Produce leaves the target untouched: the temporary file is closed and
  // removed, and the exception goes on to the caller without setting an error text.
  try {
    complete = Produce(write);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // The content must be on disk before the rename. Otherwise a crash could leave the final name
  // pointing to an empty or partial file.
  if (writeError != 0 || !complete || ::fsync(fd) != 0) {
    // Saved before close and unlink, which may change errno.
    const int code = writeError != 0 ? writeError : errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    if (writeError == 0 && !complete) return fail(tmp + ": content not complete");
    return fail(tmp + ": " + ErrnoText(code));
  }
  // Some file systems report a failed write only on close, so this result also decides whether the
  // target may be replaced.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return fail(tmp + ": " + ErrnoText(code));
  }
  // Runs when the temporary file is complete and closed but the target still has its old content.
  if (BeforeRenameHook()) BeforeRenameHook()(tmp);
  if (::rename(tmp.c_str(), fileName.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return fail(fileName + ": " + ErrnoText(code));
  }
  SyncFolder(FolderOf(fileName));
  return true;
}

bool ReplaceFileAtomic(const std::string& fileName, std::string_view bytes, std::string* error) {
  return ReplaceFileAtomicWith(
      fileName, [bytes](const TFilePieceWriter& write) { return write(bytes); }, error);
}

void SetReplaceFileBeforeRenameHookForTesting(std::function<void(const std::string& tmp)> hook) {
  BeforeRenameHook() = std::move(hook);
}

// ---- names ----

std::string GetLastPathSegment(std::string_view path) { return std::string(NamePart(path)); }

std::string ExtractFileNameWithoutExt(std::string_view fileName) {
  std::string_view name = NamePart(fileName);
  // The name ends at the first dot, while GetFileExtWithoutDot starts after the last one. For
  // "b.tar.gz" they give "b" and "gz", and the "tar" between them is in neither.
  return std::string(name.substr(0, name.find('.')));
}

std::string GetFileExtWithoutDot(std::string_view fileName) {
  std::string_view name = NamePart(fileName);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool HasFileExtension(std::string_view fileName, std::string_view extension) {
  // The extension is passed without its dot. An empty one matches names that have no extension.
  return SameTextAscii(GetFileExtWithoutDot(fileName), extension);
}

// ---- numbers ----

std::string FormatDecimalText(int decimals, double value) {
  if (!std::isfinite(value)) return "0";
  const bool negative = value < 0;
  // Working on the magnitude makes floor cut towards zero for negative values too. Digits are cut,
  // not rounded: 1.999 with two decimals gives "1,99".
  long double magnitude = std::fabs(static_cast<long double>(value));
  long double whole = std::floor(magnitude);
  // Printed from the floating value: a whole part beyond 64 bits must not be cast.
  char wholeText[512];
  std::snprintf(wholeText, sizeof wholeText, "%.0Lf", whole);
  std::string text = wholeText;
  if (decimals > 0) {
    decimals = std::min(decimals, 15);
    long double scale = std::pow(10.0L, decimals);
    // A tiny allowance keeps 1.05 from reading as 1,04 through its binary representation.
    long long digits = static_cast<long long>(std::floor((magnitude - whole) * scale + 1e-7L));
    // The allowance can lift a fraction such as 0.9999999999 to the full scale, here 100 for two
    // decimals. It is held at 99, because three digits would make the padding count below
    // negative.
    if (digits >= static_cast<long long>(scale)) digits = static_cast<long long>(scale) - 1;
    // A fraction of zero is left out with its comma, so 3.0 gives "3" while 2.5 with two decimals
    // gives "2,50". The zeros in front keep the place value: digits 5 becomes "05".
    if (digits > 0) {
      std::string fraction = std::to_string(digits);
      text += "," + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
  }
  // A small negative value that was cut down to zero is shown as "0", without a sign.
  if (negative && text != "0") text.insert(0, "-");
  return text;
}

std::string FormatFileSizeText(bool longNames, int style, int64_t size) {
  // Zero and negative sizes come back as a bare number without a unit.
  if (size <= 0) return std::to_string(size);
  static constexpr const char* decimalShort[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr const char* decimalLong[] = {"Byte",     "Kilobyte", "Megabyte", "Gigabyte",
                                                "Terabyte", "Petabyte", "Exabyte"};
  static constexpr const char* binaryShort[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  static constexpr const char* binaryLong[] = {"Byte",     "Kibibyte", "Mebibyte", "Gibibyte",
                                               "Tebibyte", "Pebibyte", "Exbibyte"};
  // Style 0 counts in steps of 1024 but uses the names KB and MB, style 1 uses KiB and MiB for the
  // same steps, and style 2 counts in steps of 1000. Another style counts by 1024 and gets no unit
  // name.
  const long double base = style == 2 ? 1000.0L : 1024.0L;
  // Whole part of log base B, counted rather than computed, so 1024 is exactly unit 1.
  int unit = 0;
  long double power = 1;  // B^unit
  while (power * base <= static_cast<long double>(size)) {
    power *= base;
    ++unit;
  }
  // Tries the next larger unit first and takes it from 0.9 upwards. 950 bytes are 0.927 of 1024
  // and read "0,92 KB", while 900 bytes are 0.878 and stay "900 B". For 1536 the next unit gives
  // far too little, so it reads "1,50 KB".
  long double value = static_cast<long double>(size) / (power * base);
  if (value >= 0.9L) {
    ++unit;
  } else {
    value = static_cast<long double>(size) / power;
  }
  std::string text = FormatDecimalText(2, static_cast<double>(value)) + " ";
  if (unit <= 6) {
    if (style == 0 || style == 2)
      text += longNames ? decimalLong[unit] : decimalShort[unit];
    else if (style == 1)
      text += longNames ? binaryLong[unit] : binaryShort[unit];
  }
  return text;
}
