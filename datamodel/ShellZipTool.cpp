/*
 * Packs folders into zip files and unpacks them through libzip. Extraction first checks the names
 * of all entries and builds a plan, then creates folders and writes the files one by one, so a
 * refused entry stops it before the first write. Adding lists the source folder first, queues the
 * items in the open archive and lets zip_close write the result. TShellZip adds path checks and
 * its wildcard to these two functions. Errors travel as exceptions, and the closers release
 * libzip's handles on the way out.
 */
#include "ShellZipTool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "FilesAndFoldersUtils.h"
#include "StringsAndCharsUtils.h"

namespace {

constexpr char EmptyZip[24] = {0x50, 0x4B, 0x05, 0x06};

// Discards the archive with its queued changes, so an exception while adding leaves the zip file
// on disk alone. After a successful zip_close the pointer must be released, because libzip has
// already freed the archive.
struct ArchiveCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const {
    if (file) zip_fclose(file);
  }
};

// Reads errno, so it must run before another call can change it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string ArchiveError(zip_t* archive) { return zip_strerror(archive); }

ArchivePtr OpenArchive(const std::string& zipFile, int flags) {
  int error = 0;
  zip_t* archive = zip_open(zipFile.c_str(), flags, &error);
  if (!archive) throw EInvalidOperation("<" + zipFile + "> invalid zipfile");
  return ArchivePtr(archive);
}

// "docs/a.txt" gives "docs"; a name without "/" is returned whole, because substr accepts npos as
// its length.
std::string TopLevelName(std::string_view name) {
  return std::string(name.substr(0, name.find('/')));
}

// Testing just the first segment makes a filter that matches "docs" take everything below that
// folder.
bool PassesFilter(std::string_view name, std::string_view filter) {
  return filter.empty() || MatchesWildcard(TopLevelName(name), filter);
}

// For entries made on Unix the upper 16 bits of the attributes hold the file mode, and its type
// bits tell a link from a file. An entry whose attributes cannot be read counts as no link.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's path below the target, or empty when it must not be written: an absolute
// path, a drive letter, a ".." segment or an empty name. Windows separators count as "/".
std::string SafeEntryPath(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/' || (name.size() > 1 && name[1] == ':')) return {};
  size_t start = 0;
  // Whole segments are compared: "a/../b" is refused, while "a..b" passes. The "<=" also admits
  // the empty segment after a trailing "/", where compare at the end of the text is still valid.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  return name;
}

struct PlannedEntry {
  zip_uint64_t Index;
  std::string Path;  // relative, "/" separated; a trailing "/" marks a folder
};

// Collects the entries to write without touching the disk, keeping the archive's order.
std::vector<PlannedEntry> PlanExtraction(zip_t* archive, std::string_view filter) {
  std::vector<PlannedEntry> plan;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    std::string name = raw ? raw : "";
    std::string path = SafeEntryPath(name);
    // This check comes before the filter, so a refused entry stops the extraction even if the
    // filter would have left it out. An entry without a name has an empty path and is refused too.
    if (path.empty() || IsLinkEntry(archive, index))
      throw EInvalidOperation("<" + name + "> invalid entry");
    if (PassesFilter(path, filter)) plan.push_back({index, std::move(path)});
  }
  return plan;
}

// Creates each missing folder of relative below base; refuses to pass through a link.
void MakeFolders(const std::string& base, std::string_view relative) {
  std::string current = base;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view segment = relative.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    current += "/";
    current += segment;
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report the folder behind it.
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) throw std::runtime_error(current + ": Verknüpfung im Zielordner");
      if (!S_ISDIR(st.st_mode)) throw std::runtime_error(current + ": kein Ordner");
      continue;
    }
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(ErrnoText(current));
  }
}

// Streams the entry into a fresh temporary file beside the target and renames it over
// the target: a link at the target's name is replaced, never followed.
void WriteEntry(zip_t* archive, zip_uint64_t index, const std::string& target) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw std::runtime_error(target + ": " + ArchiveError(archive));
  // The temporary file lies in the target's folder because rename cannot cross file systems. A
  // leftover of an earlier run is removed first, as O_EXCL fails on an existing name.
  const std::string temp = target + ".unzip-tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(ErrnoText(temp));
  std::vector<char> buffer(1 << 16);
  try {
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) throw std::runtime_error(target + ": " + zip_file_strerror(entry.get()));
      if (n == 0) break;
      size_t done = 0;
      // write may take less than asked: if it accepts 40000 of 65536 bytes, the next round sends
      // the remaining 25536 from offset 40000.
      while (done < static_cast<size_t>(n)) {
        ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n) - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          throw std::runtime_error(ErrnoText(temp));
        }
        done += static_cast<size_t>(w);
      }
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0) throw std::runtime_error(ErrnoText(temp));
    const int closed = ::close(fd);
    // Cleared before the result is tested, so that the handler below does not close the descriptor
    // a second time.
    fd = -1;
    if (closed != 0) throw std::runtime_error(ErrnoText(temp));
    if (::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error(ErrnoText(target));
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

struct FolderItem {
  std::string FullPath;
  std::string EntryName;
  bool IsFolder;
};

// The folder's files and sub-folders (links are left out), sorted by name.
void CollectItems(const std::string& folder, const std::string& prefix, bool recursive,
                  std::vector<FolderItem>& items) {
  // The names are read completely and the folder is closed before any recursion, so nesting does
  // not pile up open handles.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw std::runtime_error(ErrnoText(folder));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting makes the order of the entries repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string full = folder + "/" + name;
    struct stat st {};
    // An item that vanished since the folder was read is skipped.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      items.push_back({full, prefix + name, false});
    } else if (S_ISDIR(st.st_mode) && recursive) {
      // The folder comes before its contents and gets an entry of its own, which keeps empty
      // folders: "b" holding "c.txt" gives "b/" and then "b/c.txt".
      items.push_back({full, prefix + name + "/", true});
      CollectItems(full, prefix + name + "/", true, items);
    }
  }
}

}  // namespace

namespace zip_archive {

// The length is passed explicitly, because a view built from the pointer alone would end at the
// first zero byte.
std::string_view EmptyZipBytes() { return {EmptyZip, sizeof EmptyZip}; }

void ExtractAll(const std::string& zipFile, const std::string& targetFolder,
                std::string_view filter) {
  if (!FileExists(zipFile)) throw EInvalidOperation("<" + zipFile + "> invalid zipfile");
  ArchivePtr archive = OpenArchive(zipFile, ZIP_RDONLY);
  const std::vector<PlannedEntry> plan = PlanExtraction(archive.get(), filter);
  for (const PlannedEntry& entry : plan) {
    // back() is valid here, since PlanExtraction refuses empty paths.
    if (entry.Path.back() == '/') {
      MakeFolders(targetFolder, entry.Path);
      continue;
    }
    // An archive need not hold entries for its folders, so the parents come from the file's own
    // path: "docs/a/b.txt" first needs "docs/a".
    const size_t slash = entry.Path.find_last_of('/');
    if (slash != std::string::npos) MakeFolders(targetFolder, entry.Path.substr(0, slash));
    WriteEntry(archive.get(), entry.Index, targetFolder + "/" + entry.Path);
  }
}

void AddFolder(const std::string& zipFile, const std::string& folder, const TAddOptions& options) {
  if (!FolderExists(folder)) throw EInvalidOperation("<" + folder + "> invalid source");
  std::vector<FolderItem> items;
  // Listing comes before the zip file is touched: an unreadable folder changes nothing, and a zip
  // file newly created inside the source folder does not list itself.
  CollectItems(folder, "", options.Recursive, items);

  // libzip gives a new archive the umask's mode but keeps an existing file's; an archive
  // of ours starts as the empty zip, owner-only.
  if (!FileExists(zipFile)) {
    std::string error;
    if (!ReplaceFileAtomic(zipFile, EmptyZipBytes(), &error)) throw std::runtime_error(error);
  }
  ArchivePtr archive = OpenArchive(zipFile, ZIP_CREATE | (options.Truncate ? ZIP_TRUNCATE : 0));
  zip_t* za = archive.get();
  for (const FolderItem& item : items) {
    if (!PassesFilter(item.EntryName, options.Filter)) continue;
    if (item.IsFolder) {
      // When adding to an existing archive the folder may already have its entry, which is no
      // failure; the recorded error is cleared below.
      if (zip_dir_add(za, item.EntryName.c_str(), ZIP_FL_ENC_UTF_8) < 0 &&
          zip_error_code_zip(zip_get_error(za)) != ZIP_ER_EXISTS) {
        throw std::runtime_error(item.FullPath + ": " + ArchiveError(za));
      }
      zip_error_clear(za);
      continue;
    }
    // This only notes the path. The contents are read in zip_close, so the files must stay in
    // place until then.
    zip_source_t* source = zip_source_file(za, item.FullPath.c_str(), 0, -1);
    if (!source) throw std::runtime_error(item.FullPath + ": " + ArchiveError(za));
    zip_int64_t index =
        zip_file_add(za, item.EntryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // libzip owns the source once zip_file_add succeeds; after a failure it is still ours to free.
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error(item.FullPath + ": " + ArchiveError(za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(item.FullPath + ": " + ArchiveError(za));
    if (!options.Password.empty() &&
        zip_file_set_encryption(za, i, ZIP_EM_AES_256, options.Password.c_str()) != 0) {
      throw std::runtime_error(item.FullPath + ": " + ArchiveError(za));
    }
  }
  // Compression, encryption and writing happen here. On failure the archive stays open, so its
  // error text can be read and ArchiveCloser then discards it.
  if (zip_close(za) != 0) throw std::runtime_error(zipFile + ": " + ArchiveError(za));
  archive.release();
  // libzip writes no file for an archive without entries.
  if (!FileExists(zipFile)) {
    std::string error;
    if (!ReplaceFileAtomic(zipFile, EmptyZipBytes(), &error)) throw std::runtime_error(error);
  }
}

}  // namespace zip_archive

// Uses the default options: recursive, without a password, adding to what the zip file already
// holds. The source folder is checked in AddFolder, after a missing zip file has been created.
void TShellZip::ZipFolder(const std::string& SourceFolder) {
  if (!FileExists(Zipfile)) {
    std::string error;
    if (!ReplaceFileAtomic(Zipfile, zip_archive::EmptyZipBytes(), &error))
      throw EInvalidOperation("<" + Zipfile + "> invalid zipfile");
  }
  zip_archive::TAddOptions options;
  options.Filter = Filter;
  zip_archive::AddFolder(Zipfile, SourceFolder, options);
}

void TShellZip::Unzip(const std::string& TargetFolder) {
  if (!FileExists(Zipfile)) throw EInvalidOperation("<" + Zipfile + "> invalid zipfile");
  // ExtractAll does not test the target folder itself, so a missing one is reported here, before
  // the archive is opened.
  if (!FolderExists(TargetFolder))
    throw EInvalidOperation("<" + TargetFolder + "> invalid target folder");
  zip_archive::ExtractAll(Zipfile, TargetFolder, Filter);
}
