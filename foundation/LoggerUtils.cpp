/*
 * Builds trace lines and stores them, either as rows in memory that a flush writes out as a whole
 * file, or appended directly to a dated file. CheckActive has to run first: until it finds the
 * marker, active_ is false and writes are dropped. A line then goes from Write or EnterMethode
 * through WriteLocked, MakeLine and AppendLine, and CheckFlushLocked follows. Public methods take
 * mutex_, while the Locked helpers expect it to be held; it is recursive because some public
 * methods call others. Failures are swallowed or set logError_, which nothing here resets and
 * which ends writing in file mode.
 */
#include "LoggerUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DateTimeCore.h"
#include "IniFiles.h"
#include "MachineUtils.h"
#include "SpeicherUtils.h"
#include "TextEncoding.h"

TLogger* GlobalLogger = nullptr;

namespace fs = std::filesystem;

namespace {

// Only this much of the marker is read, so a SaveToFile entry further in has no effect.
constexpr size_t MaxMarkerBytes = 64 * 1024;

// The cut to 32 bits makes the count wrap after about 49.7 days; CheckFlushLocked subtracts in a
// way that allows for it.
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A negative count would convert to a huge size and make the string constructor throw, so it
// yields no spaces.
std::string Spaces(int count) { return std::string(count > 0 ? count : 0, ' '); }

// The marker's switch, read as the INI class reads every INI file (a value out of the
// 32-bit range or not a number gives the default). Parsed from the text, not the file: the
// INI class reports a failed read through the event protocol, which calls this logger.
bool MarkerSaysSaveToFile(std::string_view markerText) {
  TIniFile marker{std::string()};
  marker.SetText(markerText);
  return marker.ReadInteger("System", "SaveToFile", 1) != 0;
}

// The buffer shrinks to the bytes really read. An unreadable file gives an empty text, for which
// the marker switch falls back to its default of 1.
std::string ReadHead(const std::string& name, size_t limit) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The last `limit` bytes of a file, starting at a line start when cut.
std::string ReadTail(const std::string& name, size_t limit) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::streamoff from =
      size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
  in.seekg(from);
  std::string text(static_cast<size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // A cut usually lands inside a line, so everything up to the first newline goes. With 15 bytes
  // "aaaa\nbbbb\ncccc\n" and a limit of 8, reading starts at 7 with "bb\ncccc\n" and "cccc\n" is
  // returned. A tail without a newline becomes empty.
  if (from > 0) {
    size_t lineStart = text.find('\n');
    text.erase(0, lineStart == std::string::npos ? text.size() : lineStart + 1);
  }
  return text;
}

// Log folders may hold peers' names and addresses: owner-only, like the data folder.
void MakeFolders(const fs::path& folder) {
  if (folder.empty()) return;
  fs::path built;
  // Creates the path one level at a time, since mkdir makes only the last part: "logs/app" needs
  // "logs" first. Folders that exist report EEXIST and keep their mode; another error ends the
  // walk, and opening the log then reports the failure.
  for (const fs::path& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool IsLogDatePrefix(std::string_view prefix) {
  // "yyyy-mm-dd" (daily files) or "yyyy-mm-dd-hh-nn-ss" (one per program start)
  if (prefix.size() != 10 && prefix.size() != 19) return false;
  // Tests the shape only, not the calendar: "2024-99-99" passes. The dash positions from 10 on are
  // reached only by the 19-character form.
  for (size_t i = 0; i < prefix.size(); ++i) {
    bool dash = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (dash ? prefix[i] != '-' : (prefix[i] < '0' || prefix[i] > '9')) return false;
  }
  return true;
}

}  // namespace

// Turns "a", newline, "b" into "a\x0Ab": 0x0A is split into its high digit 0 and low digit A.
// Bytes from 0x80 up pass unchanged, so UTF-8 letters survive; without the unsigned cast they
// could be negative and count as control characters.
std::string EscapeControlChars(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Starting from the current tick puts the first timed flush a full interval later instead of at
// the first line.
TLogger::TLogger() : lastLogTime_(TickCount()) {}

// Closes the file but saves no rows: in list mode, lines added since the last flush are lost
// unless Done ran before.
TLogger::~TLogger() {
  std::lock_guard lock(mutex_);
  CloseFile();
}

void TLogger::SetLogFileMode(TLogFileMode mode) {
  std::lock_guard lock(mutex_);
  logFileMode_ = mode;
}

TLogFileMode TLogger::LogFileMode() const {
  std::lock_guard lock(mutex_);
  return logFileMode_;
}

void TLogger::CheckActive(const std::string& aExistingFileName,
                          const std::string& aOwnLogfileName) {
  std::lock_guard lock(mutex_);
  try {
    existingFileName_ = aExistingFileName;
    ownLogfileName_ = aOwnLogfileName;
    std::error_code ec;
    if (aExistingFileName.empty() || !fs::exists(aExistingFileName, ec)) {
      active_ = false;
      return;
    }
    active_ = true;
    // Must come before fileName_ is built, which uses the name. A name set earlier by the host is
    // kept. SetApplicationName locks again, which the recursive mutex allows.
    if (applicationName_.empty()) SetApplicationName(GetComputerNameDirect());
    userName_ = GetWindowsUserName();
    // Without an own name, marker "/opt/app/trace.on" on computer "PC1" gives
    // "/opt/app/trace.on.PC1.txt".
    fileName_ = !aOwnLogfileName.empty() ? aOwnLogfileName
                                         : aExistingFileName + "." + applicationName_ + ".txt";
    if (logFileMode_ == LogFileModeFile) {
      fs::path full(fileName_);
      fs::path folder = full.parent_path().empty() ? fs::path(".") : full.parent_path();
      path_ = folder.string() + "/";
      shortFileName_ = full.filename().string();
      // Each program start gets its own file: "/var/x/log.txt" becomes something like
      // "/var/x/2024-05-01-08-30-00_log.txt". path_ and shortFileName_ keep the undated parts,
      // from which CreateNextLogFile and RemoveOldLogFiles work later.
      datePartFileName_ = FormatDateTime("yyyy-mm-dd-hh-nn-ss", Now());
      fileName_ = folder.string() + "/" + datePartFileName_ + "_" + shortFileName_;
      MakeFolders(folder);
      // Needs path_, shortFileName_ and the new fileName_, and runs before the file is opened so
      // that the count leaves room for it.
      RemoveOldLogFiles();
    }
    std::string marker = ReadHead(aExistingFileName, MaxMarkerBytes);
    withWriteToFile_ = MarkerSaysSaveToFile(marker);
    LoadFromFileLocked();
  } catch (...) {
    logError_ = 1;
  }
}

// active_ is cleared last because WriteLocked and SaveToFileLocked return at once when it is
// false. The save reopens the file in file mode, hence the CloseFile after it.
void TLogger::Done() {
  std::lock_guard lock(mutex_);
  if (!active_) return;
  WriteLocked("TLogger.Done...");
  SaveToFileLocked();
  if (logFileMode_ == LogFileModeFile && logError_ == 0) CloseFile();
  active_ = false;
}

void TLogger::LoadFromFile() {
  std::lock_guard lock(mutex_);
  LoadFromFileLocked();
}

void TLogger::LoadFromFileLocked() {
  try {
    if (logFileMode_ == LogFileModeStringList) {
      std::error_code ec;
      if (fileName_.empty() || !fs::exists(fileName_, ec)) return;
      std::istringstream in(AnsiToUtf8(ReadTail(fileName_, SIZE_MAX)));
      rows_.clear();
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows_.push_back(std::move(line));
      }
      while (rows_.size() > MaxRows) rows_.pop_front();
    } else {
      OpenForAppend(fileName_);
    }
  } catch (...) {
    logError_ = 1;
  }
}

// Closes the previous stream first, so at most one is open. O_APPEND puts each write at the file's
// end, and O_CREAT brings back a file deleted in the meantime.
void TLogger::OpenForAppend(const std::string& name) {
  CloseFile();
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    logError_ = 1;
    return;
  }
  ::fchmod(fd, 0600);  // an older log may have been made with a wider mode
  // On success the stream owns fd and fclose closes it; only when fdopen fails must fd be closed
  // here.
  logFile_ = ::fdopen(fd, "a");
  if (logFile_ == nullptr) {
    ::close(fd);
    logError_ = 1;
  }
}

void TLogger::CloseFile() {
  if (logFile_ != nullptr) std::fclose(logFile_);
  logFile_ = nullptr;
}

// Considers only regular files named date prefix, "_" and shortFileName_. With "log.txt",
// "2024-05-01_log.txt" counts, while "my_log.txt" stays because "my" is no date prefix.
void TLogger::RemoveOldLogFiles() const {
  std::error_code ec;
  std::vector<std::string> dated;
  const std::string suffix = "_" + shortFileName_;
  const std::string current = fs::path(fileName_).filename().string();
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The length test comes first, since the subtraction in the compare would wrap for a name
    // shorter than the suffix.
    if (name == current || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (!IsLogDatePrefix(std::string_view(name).substr(0, name.size() - suffix.size()))) continue;
    // A separate error code, so that one entry whose type cannot be read does not end the loop
    // through ec.
    std::error_code typeError;
    if (it->is_regular_file(typeError)) dated.push_back(name);
  }
  // The date prefixes sort by time; the file about to be opened is one of the kept ones.
  if (dated.size() < KeptLogFiles) return;
  std::sort(dated.begin(), dated.end());
  // Leaves 29 old files, which with the new one makes 30: of 35 dated files the 6 oldest go.
  const size_t removeCount = dated.size() - (KeptLogFiles - 1);
  for (size_t i = 0; i < removeCount; ++i) fs::remove(fs::path(path_) / dated[i], ec);
}

void TLogger::SaveToFile() {
  std::lock_guard lock(mutex_);
  SaveToFileLocked();
}

void TLogger::SaveToFileLocked() {
  if (!active_) return;
  try {
    if (logFileMode_ == LogFileModeStringList) {
      if (!withWriteToFile_ || fileName_.empty()) return;
      // The rows go to a temporary file that replaces the log by rename only after every byte is
      // written and closed. A failed write therefore leaves the previous log intact.
      const std::string temp = fileName_ + ".tmp";
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return;
      ::fchmod(fd, 0600);
      std::string all;
      for (const std::string& row : rows_) all += Utf8ToAnsi(row) + "\r\n";
      bool ok = true;
      for (size_t done = 0; ok && done < all.size();) {
        ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        // write may be interrupted or take only part of the data: an interrupted call is repeated,
        // a partial one continues at done, and zero or another error gives up.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
      }
      ok = ::close(fd) == 0 && ok;
      std::error_code ec;
      if (ok) {
        fs::rename(temp, fileName_, ec);
      } else {
        fs::remove(temp, ec);
      }
    } else if (logError_ == 0) {
      // In file mode the lines are already in the file, so a flush just closes and reopens it.
      CloseFile();
      OpenForAppend(fileName_);
    }
  } catch (...) {
  }
}

// Joins the fields with ";", for example "   12;   12345 Kb,    37 classes;2024-05-01
// 08-30-00-123;PC1;user;text". The first field is the number of rows held before this one.
std::string TLogger::MakeLine(std::string_view text) const {
  char buffer[96];
  std::string line;
  std::snprintf(buffer, sizeof buffer, "%5zu;", rows_.size());
  line += buffer;
  if (withProcessMemorySize_) {
    long long bytes = GetProcessWorkingSetSize();
    // An unreadable memory size arrives as -1 and is shown as 0 Kb.
    if (bytes < 0) bytes = 0;
    std::snprintf(buffer, sizeof buffer, "%8lld Kb", bytes / 1024);
    line += buffer;
  }
  if (withClassAllocatedCounter_) {
    std::snprintf(buffer, sizeof buffer, ", %5d classes", CurrentGlobalAllocCounter());
    line += buffer;
  }
  line += ';';
  line += FormatDateTime("yyyy-mm-dd hh-nn-ss-zzz", Now());
  line += ';';
  line += applicationName_;
  line += ';';
  line += userName_;
  line += ';';
  line += text;
  return line;
}

void TLogger::AppendLine(const std::string& line) {
  if (logFileMode_ == LogFileModeStringList) {
    // Trims in blocks, not row by row: at 5001 rows the oldest 1001 go, and the push below makes
    // 4001.
    if (rows_.size() > MaxRows) rows_.erase(rows_.begin(), rows_.end() - TrimmedRows);
    rows_.push_back(line);
  } else if (logError_ == 0 && logFile_ != nullptr) {
    std::string bytes = Utf8ToAnsi(line);
    bytes += "\r\n";
    // Handed to the kernel at once, so a crash loses no line; no fsync.
    if (std::fwrite(bytes.data(), 1, bytes.size(), logFile_) == bytes.size()) std::fflush(logFile_);
  }
}

void TLogger::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  WriteLocked(text);
}

void TLogger::WriteLocked(std::string_view text) {
  if (!active_) return;
  try {
    if (withWriteToFile_) AppendLine(MakeLine(text));
  } catch (...) {
  }
  // Runs even if the line failed or was switched off, so the flush interval is still checked.
  CheckFlushLocked();
}

void TLogger::CheckFlushLocked() {
  const uint32_t now = TickCount();
  // Unsigned subtraction stays right across a wrap: from 4294967000 to 200 gives 496 ms. The flush
  // waits until more than 180000 ms, three minutes, have passed, and it comes only with a write,
  // since no timer runs here.
  if (static_cast<uint32_t>(now - lastLogTime_) > FlushIntervalMs) {
    lastLogTime_ = now;
    SaveToFileLocked();
  }
}

void TLogger::WriteWithLevel(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!active_) return;
  int level = 0;
  // Looks up with find instead of BlocksOfThisThread, so a thread without open blocks gets no map
  // entry.
  if (auto it = blocks_.find(std::this_thread::get_id()); it != blocks_.end())
    level = it->second.EnterLeaveLevel;
  WriteLocked(Spaces(level) + std::string(text));
}

void TLogger::WriteEmptyRow() {
  std::lock_guard lock(mutex_);
  WriteEmptyRowLocked();
}

void TLogger::WriteEmptyRowLocked() {
  if (!active_) return;
  try {
    AppendLine(std::string());
  } catch (...) {
  }
}

void TLogger::WriteException(std::string_view text) {
  std::lock_guard lock(mutex_);
  WriteLocked("Exception " + std::string(text));
}

TLogger::ThreadBlocks& TLogger::BlocksOfThisThread() { return blocks_[std::this_thread::get_id()]; }

// Drops the entry of a thread with no open block; otherwise blocks_ would keep one for each thread
// that ever traced.
void TLogger::ForgetIdleThread() {
  auto it = blocks_.find(std::this_thread::get_id());
  if (it != blocks_.end() && it->second.LogMethods.Empty() && it->second.EnterLeaveLevel == 0)
    blocks_.erase(it);
}

// Returns the entry's position in this thread's stack, which the same thread must hand back to
// LeaveMethode. The "enter" line is written before the level rises, so it lines up with its
// "leave" line and inner lines sit one space deeper.
int TLogger::EnterMethode(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!active_) return -1;
  try {
    ThreadBlocks& blocks = BlocksOfThisThread();
    blocks.LogMethods.Add(name);
    const int index = static_cast<int>(blocks.LogMethods.Count()) - 1;
    WriteLocked(Spaces(blocks.EnterLeaveLevel) + std::string(name) + " enter;");
    ++blocks.EnterLeaveLevel;
    return index;
  } catch (...) {
    return -1;
  }
}

void TLogger::LeaveMethode(int index) {
  std::lock_guard lock(mutex_);
  LeaveLocked(index);
}

std::string TLogger::LeaveMethodeEx(int index) {
  std::lock_guard lock(mutex_);
  return LeaveLocked(index);
}

std::string TLogger::LeaveLocked(int index) {
  if (!active_) return {};
  std::string seconds;
  try {
    ThreadBlocks& blocks = BlocksOfThisThread();
    // Lowered before the "leave" line is written, to match the indent of "enter"; it never drops
    // below 0.
    if (blocks.EnterLeaveLevel > 0) --blocks.EnterLeaveLevel;
    if (index >= 0 && static_cast<size_t>(index) < blocks.LogMethods.Count()) {
      TLogMethod& entry = blocks.LogMethods.GetItem(static_cast<size_t>(index));
      // Read while the entry still exists: DeleteLast destroys it and its time measure.
      seconds = entry.TimeMeasure.TimeStr();
      WriteLocked(Spaces(blocks.EnterLeaveLevel) + entry.MethodeName + " leave;" + seconds);
      // Blocks nest: a leave always closes the newest one.
      blocks.LogMethods.DeleteLast();
    }
    // An empty row separates the outermost blocks of a thread from each other.
    if (blocks.EnterLeaveLevel == 0) WriteEmptyRowLocked();
    ForgetIdleThread();
  } catch (...) {
  }
  return seconds;
}

// List mode gathers whole rows from the newest back until the next would pass MaxTextBytes,
// counting 2 bytes for each line end. File mode closes the log, reads its tail and opens it again
// for appending.
std::string TLogger::Text() {
  std::lock_guard lock(mutex_);
  try {
    if (logFileMode_ == LogFileModeStringList) {
      std::string all;
      for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        if (all.size() + it->size() + 2 > MaxTextBytes) break;
        all.insert(0, *it + "\r\n");
      }
      return all;
    }
    CloseFile();
    std::string text = ReadTail(fileName_, MaxTextBytes);
    LoadFromFileLocked();
    return AnsiToUtf8(text);
  } catch (...) {
    return {};
  }
}

// Builds the date-only name that CreateNextLogFile gives its files, not the start-time name from
// CheckActive.
std::string TLogger::FileNameYesterday() const {
  std::lock_guard lock(mutex_);
  std::string folder = path_;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + FormatDateTime("yyyy-mm-dd", IncDay(Date(), -1)) + "_" + shortFileName_;
}

std::string TLogger::TextYesterday() {
  std::lock_guard lock(mutex_);
  if (logFileMode_ == LogFileModeStringList) return "Yesterday not avaible!";
  try {
    return AnsiToUtf8(ReadTail(FileNameYesterday(), MaxTextBytes));
  } catch (...) {
    return {};
  }
}

// Switches file mode to a daily file such as "2024-05-01_log.txt". It needs the path_ set by
// CheckActive and does nothing without it; a second call on the same day appends to the same file.
void TLogger::CreateNextLogFile() {
  std::lock_guard lock(mutex_);
  if (logFileMode_ != LogFileModeFile || path_.empty()) return;
  try {
    CloseFile();
    std::string folder = path_.substr(0, path_.size() - 1);
    datePartFileName_ = FormatDateTime("yyyy-mm-dd", Now());
    fileName_ = folder + "/" + datePartFileName_ + "_" + shortFileName_;
    RemoveOldLogFiles();
    if (logError_ == 0) OpenForAppend(fileName_);
  } catch (...) {
    logError_ = 1;
  }
}

bool TLogger::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool TLogger::WithWriteToFile() const {
  std::lock_guard lock(mutex_);
  return withWriteToFile_;
}

// A thread without an entry is at level 0; find keeps this query from adding one.
int TLogger::EnterLeaveLevel() const {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(std::this_thread::get_id());
  return it == blocks_.end() ? 0 : it->second.EnterLeaveLevel;
}

bool TLogger::WithProcessMemorySize() const {
  std::lock_guard lock(mutex_);
  return withProcessMemorySize_;
}

void TLogger::SetWithProcessMemorySize(bool value) {
  std::lock_guard lock(mutex_);
  withProcessMemorySize_ = value;
}

bool TLogger::WithClassAllocatedCounter() const {
  std::lock_guard lock(mutex_);
  return withClassAllocatedCounter_;
}

void TLogger::SetWithClassAllocatedCounter(bool value) {
  std::lock_guard lock(mutex_);
  withClassAllocatedCounter_ = value;
}

// Hands out a copy, so the caller can walk it without the lock while other threads write.
std::vector<std::string> TLogger::Rows() const {
  std::lock_guard lock(mutex_);
  return {rows_.begin(), rows_.end()};
}

size_t TLogger::RowCount() const {
  std::lock_guard lock(mutex_);
  return rows_.size();
}

std::string TLogger::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

std::string TLogger::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string TLogger::ShortFileName() const {
  std::lock_guard lock(mutex_);
  return shortFileName_;
}

std::string TLogger::DatePartFileName() const {
  std::lock_guard lock(mutex_);
  return datePartFileName_;
}

uint32_t TLogger::LastLogTime() const {
  std::lock_guard lock(mutex_);
  return lastLogTime_;
}

std::string TLogger::ApplicationName() const {
  std::lock_guard lock(mutex_);
  return applicationName_;
}

void TLogger::SetApplicationName(std::string_view name) {
  std::lock_guard lock(mutex_);
  applicationName_.clear();
  for (char c : name)
    if (c != ':') applicationName_ += c;
}

int TLogger::LogError() const {
  std::lock_guard lock(mutex_);
  return logError_;
}
