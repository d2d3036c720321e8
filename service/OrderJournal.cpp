#include "OrderJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "FileHandlerUtils.h"
#include "FilesAndFoldersUtils.h"
#include "LoggerUtils.h"
#include "MessageHandlerUtils.h"
#include "ProtocolUtils.h"
#include "SocketMessagesUtils.h"
#include "TCPClientItemExUtils.h"

namespace {

constexpr size_t HeaderBytes = 8;

void PutUint32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetUint32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

uint32_t Checksum(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A length-prefixed text of a record body; false when it does not fit in what remains.
bool TakeText(std::string_view body, size_t& at, std::string& text) {
  if (body.size() - at < 4) return false;
  const uint32_t length = GetUint32(body, at);
  at += 4;
  if (length > body.size() - at) return false;
  text.assign(body.substr(at, length));
  at += length;
  return true;
}

bool DecodeBody(std::string_view body, TJournalRecord& record) {
  if (body.empty()) return false;
  record.FromViewer = body[0] != 0;
  size_t at = 1;
  if (!TakeText(body, at, record.IdentityID) || !TakeText(body, at, record.EmailAddress))
    return false;
  record.Payload.assign(body.substr(at));
  return true;
}

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens for appending, owner-only whatever mode an older copy had.
int OpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

uint64_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

std::string EncodeJournalRecord(const TJournalRecord& Record) {
  std::string body;
  body.reserve(9 + Record.IdentityID.size() + Record.EmailAddress.size() + Record.Payload.size());
  body += static_cast<char>(Record.FromViewer ? 1 : 0);
  PutUint32(body, static_cast<uint32_t>(Record.IdentityID.size()));
  body += Record.IdentityID;
  PutUint32(body, static_cast<uint32_t>(Record.EmailAddress.size()));
  body += Record.EmailAddress;
  body += Record.Payload;
  std::string out;
  out.reserve(HeaderBytes + body.size());
  PutUint32(out, static_cast<uint32_t>(body.size()));
  PutUint32(out, Checksum(body));
  out += body;
  return out;
}

std::vector<TJournalRecord> DecodeJournal(std::string_view Bytes, size_t& ValidBytes) {
  std::vector<TJournalRecord> records;
  size_t at = 0;
  while (Bytes.size() - at >= HeaderBytes) {
    const uint32_t length = GetUint32(Bytes, at);
    if (length > Bytes.size() - at - HeaderBytes) break;
    const std::string_view body = Bytes.substr(at + HeaderBytes, length);
    if (Checksum(body) != GetUint32(Bytes, at + 4)) break;
    TJournalRecord record;
    if (!DecodeBody(body, record)) break;
    records.push_back(std::move(record));
    at += HeaderBytes + length;
  }
  ValidBytes = at;
  return records;
}

// ---- TOrderJournal ----

TOrderJournal::TOrderJournal(asio::io_context& IoContext, std::string Path, TApply Apply)
    : IoContext_(IoContext), path_(std::move(Path)), Apply_(std::move(Apply)) {
  // A file that cannot be opened now is tried again with the first record, and reported
  // then if it still fails.
  fd_ = OpenForAppend(path_);
  if (fd_ >= 0) goodSize_ = FileSize(fd_);
  worker_ = std::thread([this] { Run(); });
}

TOrderJournal::~TOrderJournal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  worker_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<TJournalRecord> TOrderJournal::ReadForReplay(const std::string& Path) {
  if (!FileExists(Path)) return {};
  // A file that cannot be read is reported by the reader and replays nothing.
  const std::string bytes = File2Str(Path);
  size_t valid = 0;
  std::vector<TJournalRecord> records = DecodeJournal(bytes, valid);
  if (valid < bytes.size()) {
    // The tail a crash tore off in the middle of a write: never acknowledged, so dropped;
    // later records must not land behind it.
    const bool cut = ::truncate(Path.c_str(), static_cast<off_t>(valid)) == 0;
    ReportFileFailure(
        "TOrderJournal... Datei " + Path + ": unvollständiger Datensatz am Ende (" +
        std::to_string(bytes.size() - valid) + " Bytes) " +
        (cut ? "verworfen" : "kann nicht abgeschnitten werden: " + SystemError(Path)));
  }
  return records;
}

void TOrderJournal::Append(TJournalRecord Record, uint64_t ConnectionId, bool Applied) {
  std::string encoded = EncodeJournalRecord(Record);
  Queue_.push_back({++appended_, std::move(Record), ConnectionId, Applied});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_ += encoded;
    bufferSequence_ = appended_;
  }
  wake_.notify_one();
}

void TOrderJournal::Cut() {
  std::string remaining;
  for (const TQueued& queued : Queue_) remaining += EncodeJournalRecord(queued.Record);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // What the buffer held is queued, so it is part of the remaining records.
    buffer_ = std::move(remaining);
    bufferSequence_ = appended_;
    cut_ = true;
  }
  wake_.notify_one();
}

void TOrderJournal::Flush() {
  std::vector<TResult> results;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return buffer_.empty() && !cut_ && !busy_; });
    results.swap(results_);
  }
  for (const TResult& result : results) OnWritten(result);
}

void TOrderJournal::Run() {
  std::weak_ptr<TOrderJournal*> self = Self_;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !buffer_.empty() || cut_; });
    if (buffer_.empty() && !cut_) break;
    std::string bytes;
    bytes.swap(buffer_);
    const bool cutFirst = cut_;
    cut_ = false;
    TResult result;
    result.Sequence = bufferSequence_;
    busy_ = true;
    lock.unlock();
    result.Ok = WriteBatch(bytes, cutFirst, result.Error);
    lock.lock();
    busy_ = false;
    results_.push_back(std::move(result));
    if (!stop_) {
      asio::post(IoContext_, [self] {
        if (auto journal = self.lock()) (*journal)->TakeResults();
      });
    }
    idle_.notify_all();
  }
}

void TOrderJournal::TakeResults() {
  std::vector<TResult> results;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results.swap(results_);
  }
  for (const TResult& result : results) OnWritten(result);
}

bool TOrderJournal::WriteBatch(const std::string& Bytes, bool CutFirst, std::string& Error) {
  if (fd_ < 0) {
    fd_ = OpenForAppend(path_);
    if (fd_ < 0) {
      Error = SystemError(path_);
      return false;
    }
    // Whatever a failed write left behind the last whole record must not stand before
    // the records that follow.
    size_t valid = 0;
    DecodeJournal(File2Str(path_), valid);
    goodSize_ = valid;
    if (::ftruncate(fd_, static_cast<off_t>(goodSize_)) != 0) {
      Error = SystemError(path_);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  if (CutFirst) {
    if (::ftruncate(fd_, 0) != 0) {
      Error = SystemError(path_);
      return false;
    }
    goodSize_ = 0;
  }
  if (!WriteAll(fd_, Bytes) || ::fdatasync(fd_) != 0) {
    Error = SystemError(path_);
    // A batch written in part is no batch; when even that cut fails, the next write repairs
    // the file on reopening.
    if (::ftruncate(fd_, static_cast<off_t>(goodSize_)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return false;
  }
  goodSize_ += Bytes.size();
  return true;
}

void TOrderJournal::OnWritten(const TResult& Result) {
  ReportStreak(Result);
  while (!Queue_.empty() && Queue_.front().Sequence <= Result.Sequence) {
    TQueued queued = std::move(Queue_.front());
    Queue_.pop_front();
    if (queued.Applied) continue;
    try {
      Apply_(queued.Record, queued.ConnectionId, Result.Ok);
    } catch (const std::exception& e) {
      SendProtocol(ptException, std::string("TOrderJournal.Apply... ") + e.what());
    } catch (...) {
      SendProtocol(ptException, "TOrderJournal.Apply... unknown exception");
    }
  }
}

// Once per failure streak: while the disk is full every batch fails.
void TOrderJournal::ReportStreak(const TResult& Result) {
  if (!Result.Ok && !failing_) {
    failing_ = true;
    ReportFileFailure("TOrderJournal... Datei " + path_ +
                      " kann nicht geschrieben werden: " + Result.Error +
                      "; Aufträge werden nicht bestätigt, bis sie gespeichert werden können");
  } else if (Result.Ok && failing_) {
    failing_ = false;
    ReportFileFailure("TOrderJournal... Datei " + path_ + " wird wieder geschrieben");
  }
}

// ---- binding to the message handler ----

void ApplyJournalRecord(TMessageHandler& Handler, const TJournalRecord& Record,
                        uint64_t ConnectionId, bool OnDisk) {
  TSocketMessage message;
  if (!message.LoadFromString(Record.Payload)) return;
  if (!OnDisk && !Record.FromViewer && message.Command() == msSendTransactions) {
    SendProtocol(ptError, "TOrderJournal... Auftrag von " + EscapeControlChars(Record.IdentityID) +
                              " nicht gespeichert, nicht bestätigt");
    return;
  }
  TTCPClientItemEx* client = ConnectionId != 0 ? Handler.ClientOfConnection(ConnectionId) : nullptr;
  TTCPClientItemEx standIn(nullptr);
  if (client == nullptr) {
    standIn.IdentityID = Record.IdentityID;
    standIn.EmailAddress = Record.EmailAddress;
    standIn.IsViewer = Record.FromViewer;
    standIn.IsService = !Record.FromViewer;
    client = &standIn;
  }
  Handler.ApplyJournaledChange(*client, message);
}

void BindOrderJournal(TMessageHandler& Handler, TOrderJournal& Journal) {
  Handler.OnJournalChange = [&Journal](TTCPClientItemEx& Client, const TSocketMessage&,
                                       std::string_view Payload) {
    if (Client.IsViewer) Journal.Flush();
    Journal.Append({Client.IsViewer, Client.IdentityID, Client.EmailAddress, std::string(Payload)},
                   Client.Connection ? Client.Connection->ConnectionId() : 0, Client.IsViewer);
    return !Client.IsViewer;
  };
}
