#include "OrderJournal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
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
#include "StreamUtils.h"
#include "TCPClientItemExUtils.h"

namespace {

// A record's header: the body's length, the header's check and the body's tag.
constexpr size_t HeaderBytes = 16;
// The header of a record of the earlier format: the length and the body's CRC-32.
constexpr size_t LegacyHeaderBytes = 8;
// The viewer flag and the two length words: the least a body holds.
constexpr uint32_t MinBodyBytes = 9;
// What the reader keeps of a file at a time; records beyond it are read on their own.
constexpr size_t WindowBytes = 1024 * 1024;
// Damaged stretches named one by one in the report; the rest are counted.
constexpr size_t ReportedDamages = 10;
constexpr size_t KeptBufferBytes = 8 * 1024 * 1024;
constexpr uint64_t ReservedBytes = 64 * 1024 * 1024;

void PutUint32(std::string& out, uint32_t value) { AppendWord32(out, value); }

uint32_t GetUint32(std::string_view bytes, size_t at) { return LoadWord32(bytes.data() + at); }

uint32_t Checksum(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Where the payload starts in a body whose texts fit (filled into Record when given);
// 0 when they do not fit.
size_t PayloadStart(std::string_view body, TJournalRecord* record) {
  if (body.size() < MinBodyBytes || static_cast<uint8_t>(body[0]) > 1) return 0;
  const uint32_t identityBytes = GetUint32(body, 1);
  if (identityBytes > body.size() - MinBodyBytes) return 0;
  const uint32_t emailBytes = GetUint32(body, 5 + identityBytes);
  if (emailBytes > body.size() - MinBodyBytes - identityBytes) return 0;
  if (record != nullptr) {
    record->FromViewer = body[0] != 0;
    record->IdentityID.assign(body.substr(5, identityBytes));
    record->EmailAddress.assign(body.substr(MinBodyBytes + identityBytes, emailBytes));
    record->Message = nullptr;
  }
  return MinBodyBytes + identityBytes + emailBytes;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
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

// Appends the bytes and has them on the disk when it returns true: each write carries its own
// data sync (RWF_DSYNC, what fdatasync does for the bytes written), so a batch costs one system
// call instead of a write and an fdatasync. Where the kernel does not take the flag, the
// bytes are written and then flushed with fdatasync.
bool AppendDurably(int fd, std::string_view bytes) {
  static std::atomic<bool> perWriteSync{true};
  // Nothing to write (a cut that left no record): the cut itself is what must reach the disk.
  if (bytes.empty()) return ::fdatasync(fd) == 0;
  while (perWriteSync && !bytes.empty()) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    const ssize_t n = ::pwritev2(fd, &part, 1, -1, RWF_DSYNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
      perWriteSync = false;
      break;
    }
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (perWriteSync) return true;
  return WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
}

bool SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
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

// ---- the keyed check ----

namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t* v) {
  v[0] += v[1];
  v[1] = Rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = Rotl(v[0], 32);
  v[2] += v[3];
  v[3] = Rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = Rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = Rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = Rotl(v[2], 32);
}

uint64_t GetUint64(std::string_view bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

void PutUint64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The header's own check: a scan for the next record rejects almost every offset with it,
// before any body is read.
uint32_t HeadCheck(const TJournalKey& key, std::string_view lengthWord, uint64_t tag) {
  char bytes[12];
  std::memcpy(bytes, lengthWord.data(), 4);
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  return static_cast<uint32_t>(SipHash24(key, std::string_view(bytes, sizeof bytes)));
}

}  // namespace

TSipHash::TSipHash(const TJournalKey& Key)
    : v_{Key.K0 ^ 0x736f6d6570736575ull, Key.K1 ^ 0x646f72616e646f6dull,
         Key.K0 ^ 0x6c7967656e657261ull, Key.K1 ^ 0x7465646279746573ull} {}

void TSipHash::Block(uint64_t Word) {
  v_[3] ^= Word;
  SipRound(v_);
  SipRound(v_);
  v_[0] ^= Word;
}

void TSipHash::Update(std::string_view Bytes) {
  size_t at = 0;
  // Fill the word begun by the last part first.
  while ((total_ & 7) != 0 && at < Bytes.size()) {
    tail_ |= static_cast<uint64_t>(static_cast<uint8_t>(Bytes[at++])) << (8 * (total_ & 7));
    if ((++total_ & 7) == 0) {
      Block(tail_);
      tail_ = 0;
    }
  }
  const size_t words = (Bytes.size() - at) / 8;
  // The state in locals: stores to the members could alias the bytes read, and would keep
  // the compiler from holding it in registers across the words.
  uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  for (size_t i = 0; i < words; ++i, at += 8) {
    uint64_t word;
    std::memcpy(&word, Bytes.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    v[3] ^= word;
    SipRound(v);
    SipRound(v);
    v[0] ^= word;
  }
  std::memcpy(v_, v, sizeof v);
  total_ += 8 * words;
  for (; at < Bytes.size(); ++at, ++total_)
    tail_ |= static_cast<uint64_t>(static_cast<uint8_t>(Bytes[at])) << (8 * (total_ & 7));
}

uint64_t TSipHash::Final() const {
  uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  const uint64_t last = tail_ | (total_ << 56);
  v[3] ^= last;
  SipRound(v);
  SipRound(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < 4; ++i) SipRound(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint64_t SipHash24(const TJournalKey& Key, std::string_view Bytes) {
  TSipHash hash(Key);
  hash.Update(Bytes);
  return hash.Final();
}

bool TJournalKey::Random(TJournalKey& Key) {
  unsigned char bytes[16];
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes), sizeof bytes);
  Key.K0 = GetUint64(view, 0);
  Key.K1 = GetUint64(view, 8);
  return true;
}

std::string TJournalKey::Text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint64_t word : {K0, K1})
    for (int i = 15; i >= 0; --i) text += digits[(word >> (4 * i)) & 0xF];
  return text;
}

bool TJournalKey::FromText(std::string_view Text, TJournalKey& Key) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.remove_suffix(1);
  if (Text.size() != 32) return false;
  uint64_t words[2] = {0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const char c = Text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    words[i / 16] = (words[i / 16] << 4) | static_cast<uint64_t>(digit);
  }
  Key.K0 = words[0];
  Key.K1 = words[1];
  return true;
}

std::string JournalKeyPath(const std::string& JournalPath) {
  const std::string bin = ".bin";
  if (JournalPath.size() > bin.size() &&
      JournalPath.compare(JournalPath.size() - bin.size(), bin.size(), bin) == 0)
    return JournalPath.substr(0, JournalPath.size() - bin.size()) + ".key";
  return JournalPath + ".key";
}

std::string LegacyJournalPath(const std::string& JournalPath) { return JournalPath + ".old"; }

bool ReadJournalKey(const std::string& KeyPath, TJournalKey& Key) {
  const int fd = ::open(KeyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  return n > 0 && TJournalKey::FromText(std::string_view(text, static_cast<size_t>(n)), Key);
}

bool WriteJournalKey(const std::string& KeyPath, const TJournalKey& Key) {
  const std::string tmp = KeyPath + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  const bool written = WriteAll(fd, Key.Text() + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), KeyPath.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return SyncFolderOf(KeyPath);
}

void AppendJournalRecord(const TJournalKey& Key, const TJournalRecord& Record, std::string& Out) {
  const size_t bodyBytes =
      9 + Record.IdentityID.size() + Record.EmailAddress.size() + Record.Payload.size();
  const size_t start = Out.size();
  Out.reserve(start + HeaderBytes + bodyBytes);
  PutUint32(Out, static_cast<uint32_t>(bodyBytes));
  PutUint32(Out, 0);  // the header's check and the tag, once the body stands behind them
  PutUint64(Out, 0);
  Out += static_cast<char>(Record.FromViewer ? 1 : 0);
  PutUint32(Out, static_cast<uint32_t>(Record.IdentityID.size()));
  Out += Record.IdentityID;
  PutUint32(Out, static_cast<uint32_t>(Record.EmailAddress.size()));
  Out += Record.EmailAddress;
  Out += Record.Payload;
  const std::string_view written(Out);
  TSipHash hash(Key);
  hash.Update(written.substr(start, 4));
  hash.Update(written.substr(start + HeaderBytes, bodyBytes));
  const uint64_t tag = hash.Final();
  const uint32_t head = HeadCheck(Key, written.substr(start, 4), tag);
  StoreWord32(Out.data() + start + 4, head);
  for (int i = 0; i < 8; ++i) Out[start + 8 + i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
}

std::string EncodeJournalRecord(const TJournalKey& Key, const TJournalRecord& Record) {
  std::string out;
  AppendJournalRecord(Key, Record, out);
  return out;
}

// ---- TJournalReader ----

TJournalReader::TJournalReader(std::string_view Bytes, const TJournalKey* Key, uint64_t Start)
    : memory_(Bytes),
      key_(Key),
      size_(Bytes.size()),
      at_(std::min<uint64_t>(Start, Bytes.size())),
      tornAt_(Bytes.size()) {}

TJournalReader::TJournalReader(int Fd, uint64_t Size, const TJournalKey* Key, uint64_t Start)
    : key_(Key), fd_(Fd), size_(Size), at_(std::min(Start, Size)), tornAt_(Size) {}

// Bytes (at most what remains from At) through the window; shorter when the file fails.
std::string_view TJournalReader::View(uint64_t At, size_t Bytes) {
  if (fd_ < 0) return memory_.substr(At, Bytes);
  if (At >= windowAt_ && At + Bytes <= windowAt_ + window_.size())
    return std::string_view(window_).substr(At - windowAt_, Bytes);
  windowAt_ = At;
  if (!Read(At, static_cast<size_t>(std::min<uint64_t>(std::max(Bytes, WindowBytes), size_ - At)),
            window_)) {
    window_.clear();
    return {};
  }
  return std::string_view(window_).substr(0, Bytes);
}

bool TJournalReader::Read(uint64_t At, size_t Bytes, std::string& Out) {
  if (fd_ < 0) {
    Out.assign(memory_.substr(At, Bytes));
    return true;
  }
  Out.resize(Bytes);
  size_t done = 0;
  while (done < Bytes) {
    const ssize_t n = ::pread(fd_, Out.data() + done, Bytes - done, static_cast<off_t>(At + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under the reader
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t TJournalReader::ChecksumOf(uint64_t At, uint64_t Bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (uint64_t done = 0; done < Bytes && !failed_;) {
    const std::string_view part =
        View(At + done, static_cast<size_t>(std::min<uint64_t>(Bytes - done, WindowBytes)));
    if (part.empty()) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
    done += part.size();
  }
  return static_cast<uint32_t>(crc);
}

uint64_t TJournalReader::TagOf(uint64_t At, uint64_t Bytes, std::string_view LengthWord) {
  TSipHash hash(*key_);
  hash.Update(LengthWord);
  for (uint64_t done = 0; done < Bytes && !failed_;) {
    const std::string_view part =
        View(At + done, static_cast<size_t>(std::min<uint64_t>(Bytes - done, WindowBytes)));
    if (part.empty()) break;
    hash.Update(part);
    done += part.size();
  }
  return hash.Final();
}

bool TJournalReader::WholeAt(uint64_t At, uint32_t& Length, TJournalRecord* Take) {
  const size_t headerBytes = key_ != nullptr ? HeaderBytes : LegacyHeaderBytes;
  if (size_ - At < headerBytes + MinBodyBytes) return false;
  // Copied: a later view may move the window.
  char copy[HeaderBytes + MinBodyBytes];
  {
    const std::string_view viewed = View(At, headerBytes + MinBodyBytes);
    if (viewed.size() < headerBytes + MinBodyBytes) return false;
    std::memcpy(copy, viewed.data(), viewed.size());
  }
  const std::string_view header(copy, headerBytes + MinBodyBytes);
  Length = GetUint32(header, 0);
  if (Length < MinBodyBytes || Length > size_ - At - headerBytes) return false;
  const uint64_t body = At + headerBytes;
  if (key_ != nullptr) {
    // The header's check first: while a damaged stretch is scanned, almost every offset fails
    // here, and no peer can make one pass without the key.
    const uint64_t tag = GetUint64(header, 8);
    if (HeadCheck(*key_, header.substr(0, 4), tag) != GetUint32(header, 4)) return false;
    if (Length <= WindowBytes) {
      const std::string_view bytes = View(body, Length);
      if (bytes.size() < Length) return false;
      TSipHash hash(*key_);
      hash.Update(header.substr(0, 4));
      hash.Update(bytes);
      if (hash.Final() != tag) return false;
    } else if (TagOf(body, Length, header.substr(0, 4)) != tag) {
      return false;
    }
    return TakeBody(body, Length, header.substr(headerBytes), Take);
  }
  const uint32_t checksum = GetUint32(header, 4);
  // The texts must fit before the checksum is worth computing: while a damaged stretch is
  // scanned, almost every offset fails here.
  const std::string_view head = header.substr(headerBytes);
  if (static_cast<uint8_t>(head[0]) > 1) return false;
  const uint32_t identityBytes = GetUint32(head, 1);
  if (identityBytes > Length - MinBodyBytes) return false;
  const std::string_view emailWord = View(body + 5 + identityBytes, 4);
  if (emailWord.size() < 4 || GetUint32(emailWord, 0) > Length - MinBodyBytes - identityBytes)
    return false;
  if (Length <= WindowBytes) {
    const std::string_view bytes = View(body, Length);
    if (bytes.size() < Length || Checksum(bytes) != checksum) return false;
  } else if (ChecksumOf(body, Length) != checksum) {
    // A long record is checked through the window before it is read whole, so a damaged
    // length costs no memory.
    return false;
  }
  return TakeBody(body, Length, head, Take);
}

// Fills Take from a body whose check passed; false when its texts do not fit it.
bool TJournalReader::TakeBody(uint64_t Body, uint32_t Length, std::string_view Head,
                              TJournalRecord* Take) {
  if (Length <= WindowBytes) {
    const std::string_view bytes = View(Body, Length);
    if (bytes.size() < Length) return false;
    const size_t payload = PayloadStart(bytes, Take);
    if (payload == 0) return false;
    if (Take != nullptr) Take->Payload.assign(bytes.substr(payload));
    return true;
  }
  // The texts' lengths stand at the body's start; a long body is read whole only when taken.
  const uint32_t identityBytes = GetUint32(Head, 1);
  if (static_cast<uint8_t>(Head[0]) > 1 || identityBytes > Length - MinBodyBytes) return false;
  const std::string_view emailWord = View(Body + 5 + identityBytes, 4);
  if (emailWord.size() < 4 || GetUint32(emailWord, 0) > Length - MinBodyBytes - identityBytes)
    return false;
  if (Take == nullptr) return true;
  std::string bytes;
  if (!Read(Body, Length, bytes)) return false;
  const size_t payload = PayloadStart(bytes, Take);
  bytes.erase(0, payload);
  Take->Payload = std::move(bytes);
  return true;
}

uint64_t TJournalReader::NextWholeFrom(uint64_t From) {
  uint32_t length = 0;
  for (uint64_t at = From; at < size_ && !failed_; ++at) {
    if (WholeAt(at, length, nullptr)) return at;
  }
  return size_;
}

bool TJournalReader::StartsRecord(uint64_t At, uint64_t Claimed) {
  const uint64_t rest = size_ - At;
  const size_t headerBytes = key_ != nullptr ? HeaderBytes : LegacyHeaderBytes;
  if (rest < headerBytes) return true;  // too little to tell
  if (Claimed < MinBodyBytes) return false;
  if (key_ != nullptr) {
    // A record cut short keeps a header whose check passes.
    const std::string_view header = View(At, HeaderBytes);
    if (header.size() < HeaderBytes) return false;
    return HeadCheck(*key_, header.substr(0, 4), GetUint64(header, 8)) == GetUint32(header, 4);
  }
  // The parts of the body's start that made it to the file must fit the length.
  const std::string_view head = View(At + headerBytes, 5);
  if (head.empty()) return true;
  if (static_cast<uint8_t>(head[0]) > 1) return false;
  if (head.size() < 5) return true;
  const uint32_t identityBytes = GetUint32(head, 1);
  if (identityBytes > Claimed - MinBodyBytes) return false;
  const uint64_t emailAt = At + headerBytes + 5 + identityBytes;
  if (emailAt + 4 > size_) return true;
  const std::string_view emailWord = View(emailAt, 4);
  return emailWord.size() == 4 && GetUint32(emailWord, 0) <= Claimed - MinBodyBytes - identityBytes;
}

bool TJournalReader::Next(TJournalRecord& Record) {
  const size_t headerBytes = key_ != nullptr ? HeaderBytes : LegacyHeaderBytes;
  while (!done_ && !failed_ && at_ < size_) {
    uint32_t length = 0;
    if (WholeAt(at_, length, &Record)) {
      at_ += headerBytes + length;
      return true;
    }
    if (failed_) break;
    const uint64_t next = key_ != nullptr ? SkipKeyed() : SkipLegacy();
    if (done_ || failed_) break;
    damaged_.push_back({at_, next - at_});
    at_ = next;
  }
  if (failed_) tornAt_ = at_;
  return false;
}

// Ends the reading at At: the rest is a torn tail.
void TJournalReader::TornHere(bool Plain) {
  tornAt_ = at_;
  plainTear_ = Plain;
  done_ = true;
}

uint64_t TJournalReader::SkipKeyed() {
  // No peer's bytes pass the check, so the next record that does is one of the file's,
  // wherever the damage ended: where this record's length says, or anywhere else.
  uint64_t next = size_;
  const std::string_view word = View(at_, 4);
  const uint64_t rest = size_ - at_;
  const uint64_t claimed = word.size() == 4 ? GetUint32(word, 0) : rest;
  const uint64_t end = at_ + HeaderBytes + claimed;
  uint32_t nextLength = 0;
  if (word.size() == 4 && end < size_ && WholeAt(end, nextLength, nullptr)) next = end;
  if (next == size_) next = NextWholeFrom(at_ + 1);
  if (next == size_ && !failed_)
    TornHere((rest < HeaderBytes || claimed > rest - HeaderBytes) && StartsRecord(at_, claimed));
  return next;
}

uint64_t TJournalReader::SkipLegacy() {
  const uint64_t rest = size_ - at_;
  const std::string_view word = View(at_, 4);
  const uint64_t claimed = word.size() == 4 ? GetUint32(word, 0) : rest;
  const bool tooLong = rest < LegacyHeaderBytes || claimed > rest - LegacyHeaderBytes;
  if (tooLong && StartsRecord(at_, claimed)) {
    // The last record, cut short by a crash. Nothing after its start is taken: a record
    // that a peer's payload holds is no record of this file.
    TornHere(NextWholeFrom(at_ + 1) == size_);
    return size_;
  }
  // Damage. Its end is the next record when one starts there; else the length is damaged
  // too and the next record is searched for.
  if (!tooLong) {
    const uint64_t end = at_ + LegacyHeaderBytes + claimed;
    uint32_t nextLength = 0;
    if (end == size_ || WholeAt(end, nextLength, nullptr)) return end;
  }
  const uint64_t found = NextWholeFrom(at_ + 1);
  if (found == size_ && !failed_) TornHere(false);
  return found;
}

std::vector<TJournalRecord> DecodeJournal(const TJournalKey* Key, std::string_view Bytes,
                                          size_t& ValidBytes) {
  std::vector<TJournalRecord> records;
  TJournalReader reader(Bytes, Key);
  TJournalRecord record;
  while (reader.Next(record)) records.push_back(std::move(record));
  ValidBytes = static_cast<size_t>(reader.TornAt());
  return records;
}

// ---- TOrderJournal ----

TOrderJournal::TOrderJournal(asio::io_context& IoContext, std::string Path, TApply Apply,
                             TSync Sync)
    : IoContext_(IoContext),
      path_(std::move(Path)),
      Apply_(std::move(Apply)),
      sync_(std::move(Sync)) {
  if (!sync_) sync_ = [](int Fd) { return ::fdatasync(Fd) == 0 ? 0 : errno; };
  keyWritten_ = ReadJournalKey(JournalKeyPath(path_), key_);
  if (!keyWritten_ && !TJournalKey::Random(key_))
    ReportFileFailure("TOrderJournal... kein Zufall für den Schlüssel von " + path_ + ": " +
                      std::strerror(errno));
  // A file that cannot be opened now is tried again with the first record, and reported
  // then if it still fails.
  std::string error;
  if (OpenFile(error)) goodSize_ = writtenEnd_;
  for (size_t i = 0; i < FlushersCount; ++i)
    workers_.emplace_back("journal-" + std::to_string(i + 1), platform::TThreadPriority::Same(),
                          [this] { Run(); });
}

// The key first, on disk before any record made with it; then the file with its header.
bool TOrderJournal::OpenFile(std::string& Error) {
  if (!keyWritten_) {
    // Records made with another key (or none) cannot be told from a peer's bytes with this
    // one: kept, but not as the journal.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0) {
      const std::string aside = TFileHandler::FreeDamagedFileName(path_);
      if (::rename(path_.c_str(), aside.c_str()) != 0) {
        Error = SystemError(path_);
        return false;
      }
      ReportFileFailure("TOrderJournal... Datei " + path_ +
                        " gehört zu keinem Schlüssel, nicht übernommen (Kopie: " + aside + ")");
    }
    if (!WriteJournalKey(JournalKeyPath(path_), key_)) {
      Error = SystemError(JournalKeyPath(path_));
      return false;
    }
    keyWritten_ = true;
  }
  fd_ = OpenForAppend(path_);
  if (fd_ < 0) {
    Error = SystemError(path_);
    return false;
  }
  uint64_t size = FileSize(fd_);
  if (size < JournalFileHeader.size()) {
    // New, or its header cut short by a crash: no record stands in it yet. Its name must be
    // on disk as well as its bytes.
    if (::ftruncate(fd_, 0) != 0 || !AppendDurably(fd_, JournalFileHeader) ||
        !SyncFolderOf(path_)) {
      Error = SystemError(path_);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    size = JournalFileHeader.size();
  }
  writtenEnd_ = size;
  reservedEnd_ = 0;
  ++fileGeneration_;
  return true;
}

TOrderJournal::~TOrderJournal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (platform::TNamedThread& worker : workers_) worker.Join();
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool WriteRange(int from, uint64_t at, uint64_t bytes, int to, std::string& buffer) {
  while (bytes > 0) {
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(bytes, WindowBytes)));
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!WriteAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    at += static_cast<uint64_t>(n);
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

// Keeps the file as it was under Aside and replaces it by its whole records, so the next
// start finds the damage no more, and until the replace is done the file is the old one.
bool KeepAsideAndRewrite(int fd, const std::string& path, const TJournalReader& reader,
                         const std::string& aside, std::string& error) {
  std::string buffer;
  if (::link(path.c_str(), aside.c_str()) != 0) {
    const int copy = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool copied =
        copy >= 0 && WriteRange(fd, 0, reader.Size(), copy, buffer) && ::fdatasync(copy) == 0;
    if (copy >= 0) ::close(copy);
    if (!copied) {
      error = SystemError(aside);
      return false;
    }
  }
  const std::string tmp = path + ".tmp";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error = SystemError(tmp);
    return false;
  }
  bool written = true;
  uint64_t at = 0;
  for (const TJournalDamage& damage : reader.Damaged()) {
    written = written && WriteRange(fd, at, damage.Offset - at, out, buffer);
    at = damage.Offset + damage.Bytes;
  }
  written =
      written && WriteRange(fd, at, reader.TornAt() - at, out, buffer) && ::fdatasync(out) == 0;
  if (!written) error = SystemError(tmp);
  ::close(out);
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = SystemError(path);
    written = false;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

void ReportDamage(const std::string& path, const TJournalReader& reader) {
  const std::vector<TJournalDamage>& damaged = reader.Damaged();
  for (size_t i = 0; i < damaged.size() && i < ReportedDamages; ++i)
    ReportFileFailure("TOrderJournal... Datei " + path + ": beschädigter Datensatz bei Offset " +
                      std::to_string(damaged[i].Offset) + " (" + std::to_string(damaged[i].Bytes) +
                      " Bytes) übersprungen");
  if (damaged.size() > ReportedDamages)
    ReportFileFailure("TOrderJournal... Datei " + path + ": " +
                      std::to_string(damaged.size() - ReportedDamages) +
                      " weitere beschädigte Datensätze übersprungen");
  if (reader.TornAt() < reader.Size())
    ReportFileFailure("TOrderJournal... Datei " + path + ": unlesbarer Rest ab Offset " +
                      std::to_string(reader.TornAt()) + " (" +
                      std::to_string(reader.Size() - reader.TornAt()) + " Bytes) verworfen");
}

// Where the file's last whole record ends (a torn tail behind it is not counted); the most
// there is when the file cannot be read through.
uint64_t WholeRecordsEnd(const std::string& path, const TJournalKey& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  TJournalReader reader(fd, FileSize(fd), &key, JournalFileHeader.size());
  TJournalRecord record;
  while (reader.Next(record)) {
  }
  ::close(fd);
  return reader.ReadFailed() ? UINT64_MAX : reader.TornAt();
}

}  // namespace

namespace {

// Replay of one file: with Key, one of the keyed format, else one of the format before.
size_t ReplayFile(const std::string& Path, const TJournalKey* Key,
                  const std::function<void(const TJournalRecord&)>& Apply) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      ReportFileFailure("TOrderJournal... Datei " + Path +
                        " kann nicht gelesen werden: " + std::strerror(errno));
    return 0;
  }
  TJournalReader reader(fd, FileSize(fd), Key, Key != nullptr ? JournalFileHeader.size() : 0);
  size_t count = 0;
  TJournalRecord record;
  while (reader.Next(record)) {
    ++count;
    try {
      Apply(record);
    } catch (...) {
      ReportCurrentException("TOrderJournal.Replay");
    }
  }
  if (reader.ReadFailed()) {
    // Left as it is: what could not be read now may be read at the next start.
    ReportFileFailure("TOrderJournal... Datei " + Path + " kann ab Offset " +
                      std::to_string(reader.TornAt()) +
                      " nicht gelesen werden: " + std::strerror(errno));
  } else if (!reader.Damaged().empty() || !reader.PlainTear()) {
    ReportDamage(Path, reader);
    const std::string aside = TFileHandler::FreeDamagedFileName(Path);
    std::string error;
    if (KeepAsideAndRewrite(fd, Path, reader, aside, error))
      ReportFileFailure("TOrderJournal... Datei " + Path + " war beschädigt (Kopie: " + aside +
                        "); " + std::to_string(count) + " ganze Datensätze bleiben");
    else
      ReportFileFailure("TOrderJournal... Datei " + Path + " kann nicht ersetzt werden: " + error);
  } else if (reader.TornAt() < reader.Size()) {
    // The tail a crash tore off in the middle of a write: never acknowledged, so dropped;
    // later records must not land behind it.
    const bool cut = ::truncate(Path.c_str(), static_cast<off_t>(reader.TornAt())) == 0;
    ReportFileFailure(
        "TOrderJournal... Datei " + Path + ": unvollständiger Datensatz am Ende (" +
        std::to_string(reader.Size() - reader.TornAt()) + " Bytes) " +
        (cut ? "verworfen" : "kann nicht abgeschnitten werden: " + SystemError(Path)));
  }
  ::close(fd);
  return count;
}

bool BeginsWithHeader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char bytes[JournalFileHeader.size()];
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof bytes) &&
         std::string_view(bytes, sizeof bytes) == JournalFileHeader;
}

}  // namespace

size_t TOrderJournal::Replay(const std::string& Path,
                             const std::function<void(const TJournalRecord&)>& Apply) {
  // A journal of the earlier format came first: its records go first.
  const std::string legacy = LegacyJournalPath(Path);
  size_t count = ReplayFile(legacy, nullptr, Apply);
  const std::string keyPath = JournalKeyPath(Path);
  TJournalKey key;
  if (ReadJournalKey(keyPath, key)) return count + ReplayFile(Path, &key, Apply);
  struct stat st {};
  const bool keyThere = ::lstat(keyPath.c_str(), &st) == 0;
  if (::stat(Path.c_str(), &st) != 0 || (st.st_size == 0 && !keyThere)) return count;
  if (keyThere || BeginsWithHeader(Path)) {
    // Its key is gone or damaged: nothing in it can be told from bytes a peer sent.
    const std::string aside = TFileHandler::FreeDamagedFileName(Path);
    const bool moved = ::rename(Path.c_str(), aside.c_str()) == 0;
    if (keyThere) ::rename(keyPath.c_str(), TFileHandler::FreeDamagedFileName(keyPath).c_str());
    SyncFolderOf(Path);
    ReportFileFailure("TOrderJournal... Schlüssel " + keyPath +
                      (keyThere ? " ist beschädigt" : " fehlt") + ": Datei " + Path +
                      " wird nicht übernommen" +
                      (moved ? " (Kopie: " + aside + ")" : ": " + SystemError(Path)));
    return count;
  }
  // Written before records had a keyed check: replayed as it was written, then kept under
  // its own name until the next cut, so the journal from now on is of the keyed format.
  count += ReplayFile(Path, nullptr, Apply);
  if (::lstat(legacy.c_str(), &st) == 0 || ::rename(Path.c_str(), legacy.c_str()) != 0 ||
      !SyncFolderOf(Path))
    ReportFileFailure("TOrderJournal... Datei " + Path + " kann nicht nach " + legacy +
                      " verschoben werden: " + std::strerror(errno));
  return count;
}

std::vector<TJournalRecord> TOrderJournal::ReadForReplay(const std::string& Path) {
  std::vector<TJournalRecord> records;
  Replay(Path, [&records](const TJournalRecord& Record) { records.push_back(Record); });
  return records;
}

void TOrderJournal::Append(TJournalRecord Record, uint64_t ConnectionId, bool Applied) {
  bool wasIdle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Encoded in place: a copy of a record is all the lock covers.
    wasIdle = buffer_.empty();
    const size_t before = buffer_.size();
    AppendJournalRecord(key_, Record, buffer_);
    sinceCut_ += buffer_.size() - before;
    bufferSequence_ = appended_ + 1;
  }
  Queue_.push_back({++appended_, std::move(Record), ConnectionId, Applied});
  // Grown past its bound: a save cuts it now, not at the next timer. Asked once per bound
  // grown, so a save that cannot cut it is not asked for again with every record.
  if (sinceCut_ >= std::max(fullAt_, CutBytes) && OnFull) {
    fullAt_ = sinceCut_ + CutBytes;
    asio::post(IoContext_, [self = std::weak_ptr<TOrderJournal*>(Self_)] {
      auto journal = self.lock();
      if (journal && (*journal)->OnFull) (*journal)->OnFull();
    });
  }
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
  for (const TQueued& queued : Queue_) AppendJournalRecord(key_, queued.Record, remaining);
  sinceCut_ = remaining.size();
  fullAt_ = 0;
  // Every change of the earlier format's journal is in the saved tables now.
  if (::unlink(LegacyJournalPath(path_).c_str()) == 0) SyncFolderOf(path_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // What the buffer held is queued, so it is part of the remaining records.
    buffer_ = std::move(remaining);
    bufferSequence_ = appended_;
    cut_ = true;
  }
  wake_.notify_all();
}

void TOrderJournal::Flush() {
  std::vector<TResult> results;
  // The posted wake may never run: the loop is stopping.
  wake_.notify_all();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return buffer_.empty() && !cut_ && !turn_ && flights_.empty(); });
    results.swap(results_);
  }
  for (const TResult& result : results) OnWritten(result);
}

// A batch may be taken when no other worker is writing and one fewer than FlushersCount
// are on their way; a cut, a reopening or a repair waits until none is.
bool TOrderJournal::CanTake() const {
  if (turn_ || (buffer_.empty() && !cut_) || flights_.size() >= FlushersCount) return false;
  return flights_.empty() || !(cut_ || repair_ || fd_ < 0);
}

void TOrderJournal::Run() {
  std::weak_ptr<TOrderJournal*> self = Self_;
  std::string writing;
  // This worker's own descriptor for its syncs: a write-back error is reported to every
  // open file description of the file, so one sync cannot take the error of a batch that
  // another worker's sync waits for.
  int syncFd = -1;
  uint64_t syncGeneration = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return CanTake() || (stop_ && buffer_.empty() && !cut_); });
    if (!CanTake()) break;
    writing.swap(buffer_);
    const bool cutFirst = cut_;
    cut_ = false;
    const bool repair = repair_;
    const bool exclusive = flights_.empty() && (cutFirst || repair || fd_ < 0);
    const uint64_t goodSize = goodSize_;
    turn_ = true;
    TFlight& flight = flights_.emplace_back();
    flight.Sequence = bufferSequence_;
    flight.Result.Sequence = bufferSequence_;
    lock.unlock();
    std::string error;
    bool ok =
        (!exclusive || Prepare(cutFirst, repair, goodSize, error)) && WriteOut(writing, error);
    writing.clear();
    // A burst may have grown it far; what one batch needs in steady state stays.
    if (writing.capacity() > KeptBufferBytes) std::string().swap(writing);
    lock.lock();
    turn_ = false;
    flight.End = writtenEnd_;
    if (!ok) repair_ = true;
    const uint64_t generation = fileGeneration_;
    // The next batch may be written now, while this one is synced. The other worker is
    // woken once the lock is let go, so that it does not wake only to wait for it.
    const bool next = CanTake();
    if (!ok && next) wake_.notify_one();
    if (ok) {
      lock.unlock();
      if (next) wake_.notify_one();
      if (syncGeneration != generation && syncFd >= 0) {
        ::close(syncFd);
        syncFd = -1;
      }
      if (syncFd < 0) {
        syncFd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        syncGeneration = generation;
      }
      const int failure = syncFd < 0 ? errno : sync_(syncFd);
      if (failure != 0) {
        ok = false;
        error = path_ + ": " + std::strerror(failure);
      }
      lock.lock();
      if (!ok) repair_ = true;
    }
    flight.Done = true;
    flight.Result.Ok = ok;
    flight.Result.Error = std::move(error);
    const size_t before = results_.size();
    Land();
    const bool settled = results_.size() > before && !stop_;
    idle_.notify_all();
    // At a stop the other worker may be waiting to see the end. A batch that may be taken
    // now (a cut or a repair that waited for this one, records that came meanwhile) this
    // worker takes itself at the top of the loop, still under the lock: woken for it, the
    // other would only find the turn taken.
    if (stop_) wake_.notify_all();
    if (settled) {
      // Posted without the lock: the loop, woken by it on a shared core, would otherwise
      // run into the lock its results are under and switch straight back.
      lock.unlock();
      asio::post(IoContext_, [self] {
        if (auto journal = self.lock()) (*journal)->TakeResults();
      });
      lock.lock();
    }
  }
  lock.unlock();
  if (syncFd >= 0) ::close(syncFd);
}

// The batches whose results are final, in file order: a batch is on disk once it and every
// batch before it are.
void TOrderJournal::Land() {
  while (!flights_.empty() && flights_.front().Done) {
    TFlight& flight = flights_.front();
    if (flight.Result.Ok && !failedAhead_) {
      goodSize_ = flight.End;
    } else {
      if (flight.Result.Ok) {
        flight.Result.Ok = false;
        flight.Result.Error = path_ + ": ein früherer Block wurde nicht gespeichert";
      }
      failedAhead_ = true;
    }
    results_.push_back(std::move(flight.Result));
    flights_.pop_front();
  }
  if (flights_.empty()) failedAhead_ = false;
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

// With no other batch on its way: the file opened anew after a failure, cut back behind its
// last good batch, or cut for a save.
bool TOrderJournal::Prepare(bool CutFirst, bool Repair, uint64_t GoodSize, std::string& Error) {
  if (fd_ < 0) {
    if (!OpenFile(Error)) return false;
    // Whatever a failed write left behind the last whole record must not stand before
    // the records that follow.
    GoodSize = std::max<uint64_t>(std::min(WholeRecordsEnd(path_, key_), GoodSize),
                                  JournalFileHeader.size());
    Repair = true;
  } else if (!Repair) {
    GoodSize = writtenEnd_;
  }
  if (CutFirst) GoodSize = JournalFileHeader.size();
  if (Repair || CutFirst) {
    if (::ftruncate(fd_, static_cast<off_t>(GoodSize)) != 0) {
      Error = SystemError(path_);
      // The next write repairs the file on reopening.
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    writtenEnd_ = GoodSize;
    reservedEnd_ = 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  repair_ = false;
  goodSize_ = GoodSize;
  return true;
}

bool TOrderJournal::WriteOut(const std::string& Bytes, std::string& Error) {
  ReserveAhead(Bytes.size());
  if (!WriteAll(fd_, Bytes)) {
    Error = SystemError(path_);
    // A batch written in part is no batch: cut back before the next one (repair_).
    return false;
  }
  writtenEnd_ += Bytes.size();
  return true;
}

// Appending into blocks the file already owns allocates nothing, so the flush of a batch
// writes no allocation bitmaps, only the data and the inode with its new size. The blocks
// are reserved past the end (the size and the bytes of the file stay those of its records);
// a cut or a truncation gives them back. Where the file system cannot reserve, batches
// allocate as they go.
void TOrderJournal::ReserveAhead(size_t Bytes) {
  if (reserveFailed_ || writtenEnd_ + Bytes <= reservedEnd_) return;
  const uint64_t end = writtenEnd_ + Bytes + ReservedBytes;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(writtenEnd_),
                  static_cast<off_t>(end - writtenEnd_)) == 0) {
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

namespace {

// Senders of one journal: a bound only against a journal of many thousand identities.
constexpr size_t KeptStandIns = 4096;

void MakeStandIn(TTCPClientItemEx& client, const TJournalRecord& record) {
  client.IdentityID = record.IdentityID;
  client.EmailAddress = record.EmailAddress;
  client.IsViewer = record.FromViewer;
  client.IsService = !record.FromViewer;
}

}  // namespace

TJournalStandIns::TJournalStandIns() = default;
TJournalStandIns::~TJournalStandIns() = default;

TTCPClientItemEx& TJournalStandIns::For(const TJournalRecord& Record) {
  TKey key{Record.FromViewer, Record.IdentityID, Record.EmailAddress};
  auto found = clients_.find(key);
  if (found != clients_.end()) return *found->second;
  if (clients_.size() >= KeptStandIns) clients_.clear();
  auto client = std::make_unique<TTCPClientItemEx>(nullptr);
  MakeStandIn(*client, Record);
  return *clients_.emplace(std::move(key), std::move(client)).first->second;
}

void ApplyJournalRecord(TMessageHandler& Handler, const TJournalRecord& Record,
                        uint64_t ConnectionId, bool OnDisk, TJournalStandIns* StandIns) {
  std::optional<TSocketMessage> parsed;
  const TSocketMessage* read = Record.Message.get();
  if (read == nullptr) {
    if (!parsed.emplace(TSocketMessage::TToBeLoaded{}).LoadFromString(Record.Payload)) return;
    read = &*parsed;
  }
  const TSocketMessage& message = *read;
  if (!OnDisk && !Record.FromViewer && message.Command() == msSendTransactions) {
    SendProtocol(ptError, "TOrderJournal... Auftrag von " + EscapeControlChars(Record.IdentityID) +
                              " nicht gespeichert, nicht bestätigt");
    return;
  }
  TTCPClientItemEx* client = ConnectionId != 0 ? Handler.ClientOfConnection(ConnectionId) : nullptr;
  std::optional<TTCPClientItemEx> standIn;
  if (client == nullptr && StandIns != nullptr) client = &StandIns->For(Record);
  if (client == nullptr) {
    MakeStandIn(standIn.emplace(nullptr), Record);
    client = &*standIn;
  }
  Handler.ApplyJournaledChange(*client, message);
}

size_t ReplayOrderJournal(TMessageHandler& Handler, const std::string& Path) {
  TJournalStandIns standIns;
  // The changes were traced when they arrived: replayed, they write no line each (a journal
  // of many records would take several times as long with the trace log on), only what
  // goes wrong; the replay's own reports are kept, and the caller reports the count.
  const TProtocolTypes logged = ProtocolLogTypes;
  const TProtocolTypes quiet = logged & static_cast<TProtocolTypes>(ProtocolTypeBit(ptWarning) |
                                                                    ProtocolTypeBit(ptException));
  return TOrderJournal::Replay(Path, [&](const TJournalRecord& Record) {
    struct TRestore {
      TProtocolTypes types;
      ~TRestore() { ProtocolLogTypes = types; }
    } restore{logged};
    ProtocolLogTypes = quiet;
    ApplyJournalRecord(Handler, Record, 0, true, &standIns);
  });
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
