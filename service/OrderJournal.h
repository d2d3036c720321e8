#pragma once
// The write-ahead journal ("Journal.bin" in the Database folder) of the changes peers send:
// participants' orders and withdrawals, viewers' option and row updates. A change is
// appended, a worker thread writes and fdatasyncs everything that arrived meanwhile in one
// go (a second one writes the next batch while the first syncs), and only then is the change
// applied on the event loop, in arrival order, so an order is acknowledged only once it is on disk.
// At start the journal is replayed over the loaded tables; a completed save cuts it down to the
// changes not applied yet.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AsioSupport.h"
#include "Threads.h"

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

// The secret of one journal, made at random with it and kept owner-only beside it: every
// record carries a check keyed by it (SipHash-2-4), so bytes a peer sent, wherever they
// stand in the file, can never pass as a record, and the reader may search for the next
// record behind any damage.
struct TJournalKey {
  uint64_t K0 = 0;
  uint64_t K1 = 0;
  // From the system's random source; false when it gave none.
  static bool Random(TJournalKey& Key);
  // 32 hexadecimal digits, and back (false for anything else).
  std::string Text() const;
  static bool FromText(std::string_view Text, TJournalKey& Key);
};

// SipHash-2-4 of Bytes, fed in parts.
class TSipHash {
 public:
  explicit TSipHash(const TJournalKey& Key);
  void Update(std::string_view Bytes);
  uint64_t Final() const;

 private:
  void Block(uint64_t Word);
  uint64_t v_[4];
  uint64_t tail_ = 0;
  uint64_t total_ = 0;
};
uint64_t SipHash24(const TJournalKey& Key, std::string_view Bytes);

// The first bytes of a journal file; its records follow.
inline constexpr std::string_view JournalFileHeader{"VelmarisJournal2", 16};
// Beside the journal at JournalPath: its key ("Journal.key"), and a journal written before
// records had a keyed check ("Journal.bin.old"), replayed before it until a save cuts it.
std::string JournalKeyPath(const std::string& JournalPath);
std::string LegacyJournalPath(const std::string& JournalPath);
// Reads the key file; false when it is missing or holds no key.
bool ReadJournalKey(const std::string& KeyPath, TJournalKey& Key);
// Writes the key file, owner-only, and has it and its folder entry on disk.
bool WriteJournalKey(const std::string& KeyPath, const TJournalKey& Key);

// Length, a check of the header, the body's keyed tag, then the body.
std::string EncodeJournalRecord(const TJournalKey& Key, const TJournalRecord& Record);
// The same bytes appended to Out.
void AppendJournalRecord(const TJournalKey& Key, const TJournalRecord& Record, std::string& Out);

// A stretch of a journal that holds no whole record.
struct TJournalDamage {
  uint64_t Offset = 0;
  uint64_t Bytes = 0;
};

// Reads a journal record by record, in memory or from a file through a window of its own,
// so a journal of any size takes about the largest of its records in memory.
// With a key (the file's format): a record whose check fails, whatever is wrong with it (its
// length too), is damage when a whole record stands anywhere behind it; it is skipped up to
// that record and noted. Only a rest with no whole record in it is a torn tail, and a plain
// one when it starts as a record cut short (what a crash leaves).
// Without a key: the format before the keyed check (CRC-32), read as it always was: a record
// that claims more bytes than are left is the torn last one when its start is that of a
// record, and nothing behind it is taken, since a CRC-32 is no proof against a peer's bytes.
class TJournalReader {
 public:
  // The caller keeps the bytes (and the key) while the reader reads them; the records start
  // at Start.
  TJournalReader(std::string_view Bytes, const TJournalKey* Key, uint64_t Start = 0);
  // Size bytes of the open file Fd (not closed by the reader).
  TJournalReader(int Fd, uint64_t Size, const TJournalKey* Key, uint64_t Start = 0);

  // The next whole record; false at the end, at a torn tail, or when the file cannot be read.
  bool Next(TJournalRecord& Record);
  // The damaged stretches skipped so far, in file order.
  const std::vector<TJournalDamage>& Damaged() const { return damaged_; }
  // Where the torn tail starts; the size when there is none.
  uint64_t TornAt() const { return tornAt_; }
  // The torn tail is a last record cut short (what a crash leaves) with no whole record in it.
  bool PlainTear() const { return plainTear_; }
  bool ReadFailed() const { return failed_; }
  uint64_t Size() const { return size_; }

 private:
  std::string_view View(uint64_t At, size_t Bytes);
  bool Read(uint64_t At, size_t Bytes, std::string& Out);
  uint32_t ChecksumOf(uint64_t At, uint64_t Bytes);
  uint64_t TagOf(uint64_t At, uint64_t Bytes, std::string_view LengthWord);
  // After a record that is not whole: where reading goes on, or the torn tail (TornHere).
  uint64_t SkipKeyed();
  uint64_t SkipLegacy();
  void TornHere(bool Plain);
  // Whether a whole record starts at At (its body length in Length); Take gets it.
  bool WholeAt(uint64_t At, uint32_t& Length, TJournalRecord* Take);
  bool TakeBody(uint64_t Body, uint32_t Length, std::string_view Head, TJournalRecord* Take);
  // The first offset from From on where a whole record starts; Size() when there is none.
  uint64_t NextWholeFrom(uint64_t From);
  // Whether the bytes from At (too few for the Claimed length) can be the start of a record.
  bool StartsRecord(uint64_t At, uint64_t Claimed);

  std::string_view memory_;
  const TJournalKey* key_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string window_;
  uint64_t windowAt_ = 0;
  uint64_t at_ = 0;
  std::vector<TJournalDamage> damaged_;
  uint64_t tornAt_ = 0;
  bool plainTear_ = true;
  bool failed_ = false;
  bool done_ = false;
};

// The whole records of a journal in memory, damaged stretches skipped; ValidBytes is where a
// torn tail starts (the size of the input when there is none).
std::vector<TJournalRecord> DecodeJournal(const TJournalKey* Key, std::string_view Bytes,
                                          size_t& ValidBytes);

class TOrderJournal {
 public:
  static constexpr const char* FileName = "Journal.bin";

  // OnDisk tells whether the record reached the disk; a record that did not is applied only
  // when the change is not acknowledged to anyone (ConnectionId: the sender's connection).
  using TApply =
      std::function<void(const TJournalRecord& Record, uint64_t ConnectionId, bool OnDisk)>;

  // The size at which the journal asks for a save that cuts it (OnFull).
  static constexpr uint64_t DefaultCutBytes = 256ull * 1024 * 1024;

  // Makes a written batch durable: fdatasync unless given (tests hold or fail it). Returns 0
  // or an errno value.
  using TSync = std::function<int(int Fd)>;
  // Batches on their way to the disk at once: while one is synced the next is written and
  // synced behind it, so orders that arrive meanwhile wait for one flush, not for two.
  static constexpr size_t FlushersCount = 2;

  // Opens (or creates, 0600, with its key) the file for appending, cut to its whole records.
  TOrderJournal(asio::io_context& IoContext, std::string Path, TApply Apply, TSync Sync = nullptr);
  // Writes what is still queued, then stops the workers; nothing more is applied.
  ~TOrderJournal();
  TOrderJournal(const TOrderJournal&) = delete;
  TOrderJournal& operator=(const TOrderJournal&) = delete;

  // Hands the whole records of Path to Apply one by one, in file order, and returns how many
  // there were. A torn tail is cut off the file. Damaged records are skipped: each is reported
  // with its offset, the file as it was is kept as "<Path>.damaged-<time>", and Path is
  // rewritten with the whole records only. A journal that cannot be read replays nothing
  // and is left as it is (reported). A journal of the format before the keyed check is
  // replayed as it was written and kept as LegacyJournalPath until the next cut; one whose
  // key is missing or unreadable cannot be trusted: it is kept aside, unreplayed (reported).
  static size_t Replay(const std::string& Path,
                       const std::function<void(const TJournalRecord&)>& Apply);
  // The records Replay would hand over, collected: for small journals (tests, tools).
  static std::vector<TJournalRecord> ReadForReplay(const std::string& Path);

  // Event loop only. Queues the record; Apply runs once it is written (or failed to be),
  // unless the caller applied it already.
  void Append(TJournalRecord Record, uint64_t ConnectionId, bool Applied = false);
  // After a save that wrote every table: the file keeps only the records not applied yet,
  // and a journal of the earlier format is removed.
  void Cut();
  // Called (on the event loop, once per CutBytes appended since the last cut) when the
  // journal has grown past CutBytes: the owner saves, and the save cuts it.
  std::function<void()> OnFull;
  uint64_t CutBytes = DefaultCutBytes;
  // Waits for the workers and applies every queued record (the stop path).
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
  // A batch from the moment it is taken until its result is known, in file order.
  struct TFlight {
    uint64_t Sequence = 0;
    // The file's size once the batch is written.
    uint64_t End = 0;
    bool Done = false;
    TResult Result;
  };

  void Run();
  bool CanTake() const;
  void TakeResults();
  bool OpenFile(std::string& Error);
  bool Prepare(bool CutFirst, bool Repair, uint64_t GoodSize, std::string& Error);
  bool WriteOut(const std::string& Bytes, std::string& Error);
  void Land();
  void OnWritten(const TResult& Result);
  void ReportStreak(const TResult& Result);

  asio::io_context& IoContext_;
  std::string path_;
  TApply Apply_;
  TSync sync_;
  // Made before the workers start, read by all sides, never changed.
  TJournalKey key_;
  // Event loop side.
  std::deque<TQueued> Queue_;
  uint64_t appended_ = 0;
  // The bytes of the records appended since the last cut, and where OnFull is due next.
  uint64_t sinceCut_ = 0;
  uint64_t fullAt_ = 0;
  bool failing_ = false;
  // A wake of a worker is posted behind the handlers already due.
  bool wakePosted_ = false;
  std::shared_ptr<TOrderJournal*> Self_ = std::make_shared<TOrderJournal*>(this);

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  // The next batch; the worker that takes it trades it for its own empty buffer, so that
  // both keep their capacity instead of growing from nothing (and faulting in fresh pages)
  // for every batch.
  std::string buffer_;
  uint64_t bufferSequence_ = 0;
  bool cut_ = false;
  bool stop_ = false;
  // One worker at a time writes (the turn), so batches stand in the file in their order;
  // their syncs overlap. A batch's result is final only once every batch before it has
  // one: a batch behind a failed one fails too, since the file is cut back behind the
  // last good batch (repair_) before anything more is written.
  bool turn_ = false;
  std::deque<TFlight> flights_;
  bool failedAhead_ = false;
  bool repair_ = false;
  // Where the last batch known to be on disk, with every one before it, ends.
  uint64_t goodSize_ = 0;
  // Results the event loop has not taken yet, in the order of their batches.
  std::vector<TResult> results_;

  // The worker holding the turn only (or the constructor, before the workers start).
  void ReserveAhead(size_t Bytes);
  // The key file is on disk (else it is written before the first record).
  bool keyWritten_ = false;
  int fd_ = -1;
  // Bumped whenever fd_ is opened anew, so each worker reopens its descriptor for syncs.
  uint64_t fileGeneration_ = 0;
  // Where the next batch goes.
  uint64_t writtenEnd_ = 0;
  // The file's blocks end here (reserved past its size, which stays that of its records).
  uint64_t reservedEnd_ = 0;
  bool reserveFailed_ = false;
  std::vector<platform::TNamedThread> workers_;
};

class TMessageHandler;
class TTCPClientItemEx;

// Stand-ins for the senders of journalled changes that have no connection: one per sender,
// kept across records, so that replaying a sender's orders makes its reply template once.
class TJournalStandIns {
 public:
  TJournalStandIns();
  ~TJournalStandIns();
  TTCPClientItemEx& For(const TJournalRecord& Record);

 private:
  struct TKey {
    bool FromViewer;
    std::string IdentityID;
    std::string EmailAddress;
    auto operator<=>(const TKey&) const = default;
  };
  std::map<TKey, std::unique_ptr<TTCPClientItemEx>> clients_;
};

// The journal's apply step: the record's message is handled as on arrival, for the
// sender's connection when it is still there (its replies go out then), else for a
// stand-in made from the record (taken from StandIns when given). An order that did not reach
// the disk is dropped unanswered, so the participant sends it again; a withdrawal is not
// acknowledged to anyone and is applied either way (the next save writes it).
void ApplyJournalRecord(TMessageHandler& Handler, const TJournalRecord& Record,
                        uint64_t ConnectionId, bool OnDisk, TJournalStandIns* StandIns = nullptr);
// The start's replay: every record of the journal at Path applied as on arrival (Replay),
// with one stand-in per sender. Returns how many records there were.
size_t ReplayOrderJournal(TMessageHandler& Handler, const std::string& Path);
// Hands the handler's changes to the journal; unbind with Handler.OnJournalChange = nullptr.
// A viewer's edit is applied at once (its next request must see it, and nothing waits for
// its acknowledgement): what arrived before it is applied first, so the journal holds the
// changes in the order they were applied.
void BindOrderJournal(TMessageHandler& Handler, TOrderJournal& Journal);
