#pragma once
// The write-ahead journal ("Journal.bin" in the Database folder) of the changes peers send:
// participants' orders and withdrawals, viewers' option and row updates. A change is
// appended, a worker thread writes and fdatasyncs everything that arrived meanwhile in one
// go, and only then is the change applied on the event loop, in arrival order, so an order
// is acknowledged only once it is on disk. At start the journal is replayed over the loaded
// tables; a completed save cuts it down to the changes not applied yet.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AsioSupport.h"

// One journalled change: the socket message's bytes as they arrived, with the part of the
// sender's handshake its handling reads.
class TSocketMessage;

struct TJournalRecord {
  bool FromViewer = false;
  std::string IdentityID;
  std::string EmailAddress;
  std::string Payload;
  // The message as it was read from Payload on arrival, when there is one: applying it then
  // reads the bytes no second time. Not part of the file.
  std::shared_ptr<const TSocketMessage> Message = nullptr;
};

// Length, CRC-32 of the body, then the body; a record whose length or checksum does not fit
// is where the journal ends.
std::string EncodeJournalRecord(const TJournalRecord& Record);
// The same bytes appended to Out.
void AppendJournalRecord(const TJournalRecord& Record, std::string& Out);
// The records that load whole, up to the first torn or damaged one; ValidBytes is where it
// starts (the size of the input when every record is whole).
std::vector<TJournalRecord> DecodeJournal(std::string_view Bytes, size_t& ValidBytes);

class TOrderJournal {
 public:
  static constexpr const char* FileName = "Journal.bin";

  // OnDisk tells whether the record reached the disk; a record that did not is applied only
  // when the change is not acknowledged to anyone (ConnectionId: the sender's connection).
  using TApply =
      std::function<void(const TJournalRecord& Record, uint64_t ConnectionId, bool OnDisk)>;

  // Opens (or creates, 0600) the file for appending, cut to its whole records.
  TOrderJournal(asio::io_context& IoContext, std::string Path, TApply Apply);
  // Writes what is still queued, then stops the worker; nothing more is applied.
  ~TOrderJournal();
  TOrderJournal(const TOrderJournal&) = delete;
  TOrderJournal& operator=(const TOrderJournal&) = delete;

  // Reads the records of Path and cuts a torn tail off the file (reported); the records of a
  // journal that cannot be read at all are none.
  static std::vector<TJournalRecord> ReadForReplay(const std::string& Path);

  // Event loop only. Queues the record; Apply runs once it is written (or failed to be),
  // unless the caller applied it already.
  void Append(TJournalRecord Record, uint64_t ConnectionId, bool Applied = false);
  // After a save that wrote every table: the file keeps only the records not applied yet.
  void Cut();
  // Waits for the worker and applies every queued record (the stop path).
  void Flush();
  // Called with true before the records of a written batch are applied and with false after
  // them (BindOrderJournal holds the server's writes in between).
  std::function<void(bool Begin)> OnApplyBatch;
  // The last write failed and no later one succeeded yet.
  bool Failing() const { return failing_; }
  const std::string& Path() const { return path_; }

 private:
  struct TQueued {
    uint64_t Sequence;
    TJournalRecord Record;
    uint64_t ConnectionId;
    bool Applied;
  };
  struct TResult {
    uint64_t Sequence = 0;
    bool Ok = true;
    std::string Error;
  };

  void Run();
  void TakeResults();
  bool WriteBatch(const std::string& Bytes, bool CutFirst, std::string& Error);
  void OnWritten(const TResult& Result);
  void ReportStreak(const TResult& Result);

  asio::io_context& IoContext_;
  std::string path_;
  TApply Apply_;
  // Event loop side.
  std::deque<TQueued> Queue_;
  uint64_t appended_ = 0;
  bool failing_ = false;
  // A wake of the worker is posted behind the handlers already due.
  bool wakePosted_ = false;
  std::shared_ptr<TOrderJournal*> Self_ = std::make_shared<TOrderJournal*>(this);

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::string buffer_;
  uint64_t bufferSequence_ = 0;
  // The batch being written; it and buffer_ trade places, so that both keep their capacity
  // instead of growing from nothing (and faulting in fresh pages) for every batch.
  std::string writing_;
  bool cut_ = false;
  bool busy_ = false;
  bool stop_ = false;
  // Results the event loop has not taken yet, in the order of their batches.
  std::vector<TResult> results_;

  // Worker only.
  void ReserveAhead(size_t Bytes);
  int fd_ = -1;
  uint64_t goodSize_ = 0;
  // The file's blocks end here (reserved past its size, which stays that of its records).
  uint64_t reservedEnd_ = 0;
  bool reserveFailed_ = false;
  std::thread worker_;
};

class TMessageHandler;

// The journal's apply step: the record's message is handled as on arrival, for the
// sender's connection when it is still there (its replies go out then), else for a
// stand-in made from the record. An order that did not reach the disk is dropped unanswered,
// so the participant sends it again; a withdrawal is not acknowledged to anyone and is
// applied either way (the next save writes it).
void ApplyJournalRecord(TMessageHandler& Handler, const TJournalRecord& Record,
                        uint64_t ConnectionId, bool OnDisk);
// Hands the handler's changes to the journal; unbind with Handler.OnJournalChange = nullptr.
// A viewer's edit is applied at once (its next request must see it, and nothing waits for
// its acknowledgement): what arrived before it is applied first, so the journal holds the
// changes in the order they were applied.
void BindOrderJournal(TMessageHandler& Handler, TOrderJournal& Journal);
