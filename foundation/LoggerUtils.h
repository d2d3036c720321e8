#pragma once
// The trace log: a diagnostic text file written only where a marker file sits next to the
// program. Every line carries a row number, the memory use, the live-object count, a
// millisecond time stamp, computer and user names and the text. Methods open and close
// indented blocks with "enter" / "leave" lines; the block stack is kept per thread.
// No operation raises into its caller; every public operation runs under the logger's lock.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SpeicherUtils.h"
#include "TimeMeasureUtils.h"

enum TLogFileMode : uint8_t { LogFileModeStringList = 0, LogFileModeFile = 1 };

struct TLogMethod {
  std::string MethodeName;
  TTimeMeasure TimeMeasure;  // started with the entry
  TSpecialAllocCount SpecialAllocCount{this};
};

// The stack of open enter/leave blocks (of one thread); a leave closes the newest entry.
class TLogMethods {
 public:
  TLogMethod& Add(std::string_view name) {
    items_.push_back(std::make_unique<TLogMethod>(TLogMethod{std::string(name), {}}));
    return *items_.back();
  }
  TLogMethod& GetItem(size_t index) const { return *items_.at(index); }  // std::out_of_range
  void SetItem(size_t index, std::unique_ptr<TLogMethod> item) {
    if (item) items_.at(index) = std::move(item);
  }
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  void DeleteLast() {
    if (!items_.empty()) items_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<TLogMethod>> items_;
  TSpecialAllocCount specialAllocCount_{this};
};

class TLogger {
 public:
  static constexpr size_t MaxRows = 5000;      // list mode: above this ...
  static constexpr size_t TrimmedRows = 4000;  // ... the oldest rows go until this many remain
  static constexpr uint32_t FlushIntervalMs = 180000;
  static constexpr size_t KeptLogFiles = 30;       // older dated files of one log are removed
  static constexpr size_t MaxTextBytes = 1 << 20;  // Text() hands out at most the last 1 MiB

  TLogger();
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // Choose before CheckActive.
  void SetLogFileMode(TLogFileMode mode);
  TLogFileMode LogFileMode() const;

  // Switches the log on when aExistingFileName (the marker, read as INI: [System]
  // SaveToFile, default true) exists; aOwnLogfileName is the log file.
  void CheckActive(const std::string& aExistingFileName, const std::string& aOwnLogfileName);
  void Done();
  void LoadFromFile();
  void SaveToFile();  // the flush

  void Write(std::string_view text);
  void WriteWithLevel(std::string_view text);
  void WriteEmptyRow();
  void WriteException(std::string_view text);
  int EnterMethode(std::string_view name);  // -1 when inactive
  void LeaveMethode(int index);
  std::string LeaveMethodeEx(int index);  // the elapsed-seconds text, empty when none

  std::string Text();  // UTF-8, at most the last MaxTextBytes (cut at a line start)
  std::string FileNameYesterday() const;
  std::string TextYesterday();
  void CreateNextLogFile();

  bool Active() const;
  bool WithWriteToFile() const;
  int EnterLeaveLevel() const;  // of the calling thread
  bool WithProcessMemorySize() const;
  void SetWithProcessMemorySize(bool value);
  bool WithClassAllocatedCounter() const;
  void SetWithClassAllocatedCounter(bool value);
  std::vector<std::string> Rows() const;
  size_t RowCount() const;
  std::string FileName() const;
  // File mode: the parts of FileName (folder with trailing "/", bare name, start-time prefix).
  std::string Path() const;
  std::string ShortFileName() const;
  std::string DatePartFileName() const;
  // Tick count of the last flush.
  uint32_t LastLogTime() const;
  std::string ApplicationName() const;
  void SetApplicationName(std::string_view name);  // ":" removed
  int LogError() const;

 private:
  struct ThreadBlocks {
    TLogMethods LogMethods;
    int EnterLeaveLevel = 0;
  };

  ThreadBlocks& BlocksOfThisThread();
  void ForgetIdleThread();
  void WriteLocked(std::string_view text);
  void WriteEmptyRowLocked();
  void AppendLine(const std::string& line);
  std::string LeaveLocked(int index);
  void CheckFlushLocked();
  void SaveToFileLocked();
  void LoadFromFileLocked();
  void OpenForAppend(const std::string& name);
  void CloseFile();
  void RemoveOldLogFiles() const;
  std::string MakeLine(std::string_view text) const;

  mutable std::recursive_mutex mutex_;
  TLogFileMode logFileMode_ = LogFileModeStringList;
  bool active_ = false;
  bool withWriteToFile_ = false;
  bool withProcessMemorySize_ = true;
  bool withClassAllocatedCounter_ = true;
  std::deque<std::string> rows_;
  std::string fileName_;
  std::string path_;  // with trailing "/"
  std::string shortFileName_;
  std::string datePartFileName_;
  std::string existingFileName_;
  std::string ownLogfileName_;
  std::string applicationName_;
  std::string userName_;
  uint32_t lastLogTime_ = 0;
  int logError_ = 0;
  std::FILE* logFile_ = nullptr;
  std::map<std::thread::id, ThreadBlocks> blocks_;
  TSpecialAllocCount specialAllocCount_{this};
};

extern TLogger* GlobalLogger;

// An "enter" block on the global trace log from construction to the end of the scope, so
// that every way out of a method writes its "leave" line; nothing while there is no log.
class TTraceScope {
 public:
  explicit TTraceScope(std::string_view text)
      : index_(GlobalLogger != nullptr ? GlobalLogger->EnterMethode(text) : -1) {}
  ~TTraceScope() {
    if (GlobalLogger != nullptr && index_ >= 0) GlobalLogger->LeaveMethode(index_);
  }
  TTraceScope(const TTraceScope&) = delete;
  TTraceScope& operator=(const TTraceScope&) = delete;

 private:
  int index_;
};

// A line on the global trace log; nothing while there is no log.
inline void TraceLine(std::string_view text) {
  if (GlobalLogger != nullptr) GlobalLogger->Write(text);
}

// For text that came from a peer: control characters become "\xNN" so that a peer cannot
// forge or break log lines.
std::string EscapeControlChars(std::string_view text);
