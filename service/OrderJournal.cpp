#include "OrderJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "FileHandlerUtils.h"
#include "FilesAndFoldersUtils.h"
#include "LoggerUtils.h"
#include "MessageHandlerUtils.h"
#include "ProtocolUtils.h"
#include "SocketMessagesUtils.h"
#include "TCPClientItemExUtils.h"

namespace {

constexpr size_t HeaderBytes = 8;
constexpr size_t KeptBufferBytes = 8 * 1024 * 1024;
constexpr uint64_t ReservedBytes = 64 * 1024 * 1024;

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

void AppendJournalRecord(const TJournalRecord& Record, std::string& Out) {
  const size_t bodyBytes =
      9 + Record.IdentityID.size() + Record.EmailAddress.size() + Record.Payload.size();
  const size_t start = Out.size();
  Out.reserve(start + HeaderBytes + bodyBytes);
  PutUint32(Out, static_cast<uint32_t>(bodyBytes));
  PutUint32(Out, 0);  // the checksum, once the body stands behind it
  Out += static_cast<char>(Record.FromViewer ? 1 : 0);
  PutUint32(Out, static_cast<uint32_t>(Record.IdentityID.size()));
  Out += Record.IdentityID;
  PutUint32(Out, static_cast<uint32_t>(Record.EmailAddress.size()));
  Out += Record.EmailAddress;
  Out += Record.Payload;
  const uint32_t checksum = Checksum(std::string_view(Out).substr(start + HeaderBytes, bodyBytes));
  for (int i = 0; i < 4; ++i) Out[start + 4 + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
}

std::string EncodeJournalRecord(const TJournalRecord& Record) {
  std::string out;
  AppendJournalRecord(Record, out);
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
  bool wasIdle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Encoded in place: a copy of a record is all the lock covers.
    wasIdle = buffer_.empty();
    AppendJournalRecord(Record, buffer_);
    bufferSequence_ = appended_ + 1;
  }
  Queue_.push_back({++appended_, std::move(Record), ConnectionId, Applied});
  // Only a buffer that turns non-empty can have the worker waiting for it; records added to
  // a non-empty one go with the batch it is woken for. The worker is woken once the loop has
  // handled what is already due (the other messages of this read, the other connections'
  // reads): woken at once it would preempt the loop on a shared core and write each order
  // on its own.
  if (wasIdle && !wakePosted_) {
    wakePosted_ = true;
    asio::post(IoContext_, [self = std::weak_ptr<TOrderJournal*>(Self_)] {
      auto journal = self.lock();
      if (!journal) return;
      (*journal)->wakePosted_ = false;
      (*journal)->wake_.notify_one();
    });
  }
}

void TOrderJournal::Cut() {
  std::string remaining;
  for (const TQueued& queued : Queue_) AppendJournalRecord(queued.Record, remaining);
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
  // The posted wake may never run: the loop is stopping.
  wake_.notify_one();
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
    writing_.swap(buffer_);
    const bool cutFirst = cut_;
    cut_ = false;
    TResult result;
    result.Sequence = bufferSequence_;
    busy_ = true;
    lock.unlock();
    result.Ok = WriteBatch(writing_, cutFirst, result.Error);
    writing_.clear();
    // A burst may have grown it far; what one batch needs in steady state stays.
    if (writing_.capacity() > KeptBufferBytes) std::string().swap(writing_);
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
  if (results.empty()) return;
  struct TBatch {
    const std::function<void(bool)>& hook;
    explicit TBatch(const std::function<void(bool)>& h) : hook(h) {
      if (hook) hook(true);
    }
    ~TBatch() {
      if (hook) hook(false);
    }
  } batch(OnApplyBatch);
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
    reservedEnd_ = 0;
  }
  if (CutFirst) {
    if (::ftruncate(fd_, 0) != 0) {
      Error = SystemError(path_);
      return false;
    }
    goodSize_ = 0;
    reservedEnd_ = 0;
  }
  ReserveAhead(Bytes.size());
  if (!WriteAll(fd_, Bytes) || ::fdatasync(fd_) != 0) {
    Error = SystemError(path_);
    // A batch written in part is no batch; when even that cut fails, the next write repairs
    // the file on reopening.
    if (::ftruncate(fd_, static_cast<off_t>(goodSize_)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    reservedEnd_ = 0;
    return false;
  }
  goodSize_ += Bytes.size();
  return true;
}

// Appending into blocks the file already owns allocates nothing, so the flush of a batch
// writes no allocation bitmaps, only the data and the inode with its new size. The blocks
// are reserved past the end (the size and the bytes of the file stay those of its records);
// a cut or a truncation gives them back. Where the file system cannot reserve, batches
// allocate as they go.
void TOrderJournal::ReserveAhead(size_t Bytes) {
  if (reserveFailed_ || goodSize_ + Bytes <= reservedEnd_) return;
  const uint64_t end = goodSize_ + Bytes + ReservedBytes;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(goodSize_),
                  static_cast<off_t>(end - goodSize_)) == 0) {
    reservedEnd_ = end;
  } else {
    reserveFailed_ = true;
  }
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
  std::optional<TSocketMessage> parsed;
  const TSocketMessage* read = Record.Message.get();
  if (read == nullptr) {
    if (!parsed.emplace().LoadFromString(Record.Payload)) return;
    read = &*parsed;
  }
  const TSocketMessage& message = *read;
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
  Journal.OnApplyBatch = [&Handler](bool Begin) {
    TlsServer* server = Handler.WSocketServer();
    if (server == nullptr) return;
    if (Begin)
      server->HoldWrites();
    else
      server->ReleaseWrites();
  };
  Handler.OnJournalChange = [&Journal, &Handler](TTCPClientItemEx& Client,
                                                 const TSocketMessage& Message,
                                                 std::string_view Payload) {
    if (Client.IsViewer) Journal.Flush();
    Journal.Append({Client.IsViewer, Client.IdentityID, Client.EmailAddress, std::string(Payload),
                    Handler.SharedMessage(Message)},
                   Client.Connection ? Client.Connection->ConnectionId() : 0, Client.IsViewer);
    return !Client.IsViewer;
  };
}
