#include "ICSUtils.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "LoggerUtils.h"
#include "ProtocolUtils.h"

namespace {

constexpr char LowerLayerStart = '\x0B';
constexpr char LowerLayerEnd1 = '\x1C';
constexpr char LowerLayerEnd2 = '\x0D';

// A buffer that held a large payload is given back rather than kept for the connection's life.
constexpr size_t KeptBufferCapacity = 2u * 1024u * 1024u;
constexpr size_t HugePageBufferBytes = 8u * 1024u * 1024u;

// Where the system has transparent huge pages on request, asks for them in the whole 2 MiB
// steps of [data, data + bytes). Only advice: without it the memory is the same.
void AdviseHugePages(char* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion's own message, as the peers' runtime words it.
std::string NotAnIntegerMessage(std::string_view digits) {
  return "'" + EscapeControlChars(digits) + "' ist kein gültiger Integerwert";
}

void ReportBadPrefix(std::string_view digits, std::string_view frameStart) {
  SendProtocol(ptException, "ExtractLengthOfString... " + NotAnIntegerMessage(digits) + " " +
                                EscapeControlChars(frameStart.substr(0, 50)));
}

// Decimal digits to a length; false when empty or above the signed 32-bit range.
bool DigitsToLength(std::string_view digits, uint32_t& length) {
  if (digits.empty()) return false;
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  }
  length = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::string AddLengthOfString(std::string_view S) {
  std::string frame = std::to_string(S.size());
  frame.reserve(frame.size() + 1 + S.size());
  frame += ';';
  frame += S;
  return frame;
}

std::string ExtractLengthOfString(std::string_view S, int32_t& Len, int32_t& Error) {
  Len = 0;
  Error = 0;
  if (S.empty()) return {};
  size_t digits = 0;
  while (digits < S.size() && IsDigit(S[digits])) ++digits;
  uint32_t length = 0;
  if (!DigitsToLength(S.substr(0, digits), length)) {
    Error = 1;
    ReportBadPrefix(S.substr(0, digits), S);
    return {};
  }
  Len = static_cast<int32_t>(length);
  size_t rest = std::min(S.size(), digits + 1);
  return std::string(S.substr(rest));
}

std::string ExcludeFrame(std::string_view S) {
  if (S.size() <= 2) return std::string(S);
  if (S.front() == LowerLayerStart && S[S.size() - 2] == LowerLayerEnd1 &&
      S.back() == LowerLayerEnd2) {
    return std::string(S.substr(1, S.size() - 3));
  }
  SendProtocol(ptError, "ExcludeFrame... Framezeichen nicht korrekt!");
  return std::string(S);
}

std::string AddLowerLayerFrame(std::string_view S) {
  std::string frame;
  frame.reserve(S.size() + 3);
  frame += LowerLayerStart;
  frame += S;
  frame += LowerLayerEnd1;
  frame += LowerLayerEnd2;
  return frame;
}

std::string DisplaySocketState(int32_t state) {
  static const char* const names[] = {"invalide State", "Opened",         "Bound",
                                      "Connecting",     "SocksConnected", "Connected",
                                      "Accepting",      "Listening",      "Closed"};
  if (state < 0 || state >= static_cast<int32_t>(std::size(names))) return "unknown State";
  return names[state];
}

// ---- TSocketRW ----

TSocketRW::TSocketRW(uint32_t maxPayloadBytes, void* parent)
    : Parent(parent), maxPayloadBytes_(maxPayloadBytes) {}

bool TSocketRW::ReadString(std::string_view chunk) {
  if (stopped_ || frameError_ != TFrameError::None) return frameError_ == TFrameError::None;
  if (chunk.empty()) return true;
  currentChunk_ = chunk;
  try {
    if (OnSaveRawBytes) OnSaveRawBytes(*this, chunk);
    const bool streamStart = readBytesTotal_ == 0;
    readBytesTotal_ += chunk.size();
    if (streamStart && chunk.substr(0, GreetingText.size()) == GreetingText) inGreeting_ = true;
    if (inGreeting_ && !SkipGreeting(chunk)) {
      currentChunk_ = {};
      return frameError_ == TFrameError::None;
    }
    switch (SocketTransferMode) {
      case SocketTransferModeSizeable: {
        size_t pos = 0;
        while (pos < chunk.size() && !stopped_ && frameError_ == TFrameError::None) {
          pos = ReadSizeable(chunk, pos);
        }
        break;
      }
      case SocketTransferModeLowerLayer:
        ReadLowerLayer(chunk);
        break;
      default:
        break;
    }
  } catch (...) {
    ReportReadException(CurrentExceptionText());
    // Bytes may be lost half-way through a frame: what follows cannot be trusted.
    Fail(TFrameError::ReadFailed);
  }
  currentChunk_ = {};
  return frameError_ == TFrameError::None;
}

// The greeting line that a peer's socket server may send first is no frame: its bytes up to
// and including the line end are dropped. Only at the very start of a stream, so a payload
// that holds the same text is never touched. False when the chunk held nothing more.
bool TSocketRW::SkipGreeting(std::string_view& chunk) {
  const size_t end = chunk.find('\n');
  const size_t taken = end == std::string_view::npos ? chunk.size() : end + 1;
  greetingBytes_ += taken;
  if (greetingBytes_ > MaxGreetingBytes) {
    SendProtocol(ptError, "TSocketRW.ReadString... Begrüßungszeile ohne Zeilenende");
    Fail(TFrameError::BadLengthPrefix);
    return false;
  }
  chunk.remove_prefix(taken);
  if (end != std::string_view::npos) inGreeting_ = false;
  return !chunk.empty();
}

size_t TSocketRW::ReadSizeable(std::string_view chunk, size_t pos) {
  if (!inPayload_) {
    pos = ReadPrefix(chunk, pos);
    if (!inPayload_) return chunk.size();  // prefix cut by the read, or refused
  }
  return ReadPayload(chunk, pos);
}

// Collects the digits of a length prefix, also across reads, up to its separator (any byte
// that is not a digit, as the peers' reader takes it).
size_t TSocketRW::ReadPrefix(std::string_view chunk, size_t pos) {
  const size_t keptDigits = prefix_.size();
  const size_t start = pos;
  while (pos < chunk.size()) {
    char c = chunk[pos];
    if (!IsDigit(c)) {
      ++pos;  // the separator
      std::string frameStart = prefix_.substr(0, keptDigits);
      frameStart += chunk.substr(start, 50);
      BeginFrame(frameStart);
      return pos;
    }
    if (prefix_.size() == MaxLengthPrefixDigits) {
      prefix_ += c;
      std::string frameStart = prefix_.substr(0, keptDigits);
      frameStart += chunk.substr(start, 50);
      ReportBadPrefix(prefix_, frameStart);
      Fail(TFrameError::BadLengthPrefix);
      return chunk.size();
    }
    prefix_ += c;
    ++pos;
  }
  return pos;
}

bool TSocketRW::BeginFrame(std::string_view frameStart) {
  uint32_t length = 0;
  if (!DigitsToLength(prefix_, length)) {
    ReportBadPrefix(prefix_, frameStart);
    Fail(TFrameError::BadLengthPrefix);
    return false;
  }
  prefix_.clear();
  if (length > maxPayloadBytes_) {
    SendProtocol(ptError, "TSocketRW.ReadString... Angekündigte Länge " + std::to_string(length) +
                              " überschreitet die Grenze von " + std::to_string(maxPayloadBytes_) +
                              " Bytes, die Verbindung wird getrennt");
    Fail(TFrameError::FrameTooLarge);
    return false;
  }
  expectedBytes_ = length;
  readBytes_ = 0;
  readBuffer_.clear();
  readBlocksProMessage_ = 0;
  inPayload_ = true;
  if (OnReadBytesStart) {
    uint32_t bufferSize = expectedBytes_;
    Fire([&] { OnReadBytesStart(*this, bufferSize); });
  }
  return true;
}

// Geometric, so that a large payload is moved a few times only, but after the bytes that
// came: an announced length alone reserves nothing, and the buffer never exceeds it (by
// more than the room a recycled buffer keeps for the next payload).
void TSocketRW::GrowPayloadBuffer(size_t more) {
  const size_t needed = readBuffer_.size() + more;
  if (needed <= readBuffer_.capacity()) return;
  if (expectedBytes_ >= HugePageBufferBytes && spare_.capacity() > readBuffer_.capacity()) {
    // Memory that held the last large payload: already mapped and touched. When the payload
    // outgrows it, it is the first step of the growth, so that only one copy moves into
    // fresh memory.
    spare_.assign(readBuffer_);
    readBuffer_.swap(spare_);
    std::string().swap(spare_);
    if (needed <= readBuffer_.capacity()) return;
  }
  size_t capacity = std::max(needed, std::min<size_t>(expectedBytes_, 2 * readBuffer_.capacity()));
  if (reserveAnnounced_) capacity = std::max(needed, size_t{expectedBytes_});
  // Room for the tables to come, which grow while orders arrive: a recycled buffer they
  // outgrow is fresh memory again, a fault and a clearing for every page. Room never
  // touched takes no memory.
  if (recycling_ && capacity == expectedBytes_ && capacity >= HugePageBufferBytes)
    capacity += capacity / 2;
  // A fresh buffer: a reserve of the old one would round a last step up to twice its size,
  // beyond the announced length. A large payload leaves by move, so unless it comes back
  // its buffer is fresh memory: advised before its first touch, the copy and the bytes to
  // come cost a few faults, not one for every small page.
  std::string grown;
  grown.reserve(capacity);
  if (capacity >= HugePageBufferBytes) AdviseHugePages(grown.data(), capacity);
  grown.append(readBuffer_);
  readBuffer_.swap(grown);
}

size_t TSocketRW::ReadPayload(std::string_view chunk, size_t pos) {
  const size_t take = std::min<size_t>(expectedBytes_ - readBytes_, chunk.size() - pos);
  GrowPayloadBuffer(take);
  readBuffer_.append(chunk.data() + pos, take);
  PayloadBytesTaken(take);
  return pos + take;
}

void TSocketRW::SetSpareBuffer(std::string buffer) {
  recycling_ = true;
  if (buffer.capacity() <= spare_.capacity()) return;
  buffer.clear();
  spare_.swap(buffer);
}

size_t TSocketRW::PayloadBytesMissing() const {
  if (stopped_ || frameError_ != TFrameError::None || !inPayload_ ||
      SocketTransferMode != SocketTransferModeSizeable)
    return 0;
  return expectedBytes_ - readBytes_;
}

char* TSocketRW::PayloadSpace(size_t n) {
  spaceGiven_ = std::min(n, PayloadBytesMissing());
  if (spaceGiven_ == 0) return nullptr;
  try {
    GrowPayloadBuffer(spaceGiven_);
    readBuffer_.resize(size_t{readBytes_} + spaceGiven_);
  } catch (...) {
    ReportReadException(CurrentExceptionText());
    Fail(TFrameError::ReadFailed);
    spaceGiven_ = 0;
    readBuffer_.resize(readBytes_);
    return nullptr;
  }
  return readBuffer_.data() + readBytes_;
}

bool TSocketRW::PayloadRead(size_t n) {
  if (spaceGiven_ == 0) return frameError_ == TFrameError::None;
  n = std::min(n, spaceGiven_);
  spaceGiven_ = 0;
  // What the read did not fill is no payload.
  readBuffer_.resize(size_t{readBytes_} + n);
  if (n == 0 || PayloadBytesMissing() == 0) return frameError_ == TFrameError::None;
  const std::string_view bytes(readBuffer_.data() + readBytes_, n);
  currentChunk_ = bytes;
  try {
    if (OnSaveRawBytes) OnSaveRawBytes(*this, bytes);
    readBytesTotal_ += n;
    PayloadBytesTaken(n);
  } catch (...) {
    ReportReadException(CurrentExceptionText());
    Fail(TFrameError::ReadFailed);
  }
  currentChunk_ = {};
  return frameError_ == TFrameError::None;
}

void TSocketRW::PayloadBytesTaken(size_t take) {
  readBytes_ += static_cast<uint32_t>(take);
  ++readBlocks_;
  ++readBlocksProMessage_;
  socketReadState_ = SocketReadStateReading;
  if (readBytes_ < expectedBytes_) {
    if (OnReadBytesRead) {
      uint32_t position = readBytes_;
      Fire([&] { OnReadBytesRead(*this, position); });
    }
    return;
  }
  socketReadState_ = SocketReadStateReaded;
  inPayload_ = false;
  Deliver(true);
}

void TSocketRW::ReadLowerLayer(std::string_view chunk) {
  size_t pos = 0;
  // An end pair that the previous read cut after its first byte.
  if (!readBuffer_.empty() && readBuffer_.back() == LowerLayerEnd1 &&
      chunk.front() == LowerLayerEnd2) {
    readBuffer_ += LowerLayerEnd2;
    pos = 1;
    readBuffer_ = ExcludeFrame(readBuffer_);
    Deliver(false);
  }
  while (pos < chunk.size() && !stopped_ && frameError_ == TFrameError::None) {
    size_t end = chunk.find(LowerLayerEnd1, pos);
    bool complete =
        end != std::string_view::npos && end + 1 < chunk.size() && chunk[end + 1] == LowerLayerEnd2;
    size_t next = end == std::string_view::npos ? chunk.size() : end + (complete ? 2 : 1);
    if (readBuffer_.size() + (next - pos) > size_t{maxPayloadBytes_} + 3) {
      SendProtocol(ptError, "TSocketRW.ReadString... Block überschreitet die Grenze von " +
                                std::to_string(maxPayloadBytes_) +
                                " Bytes, die Verbindung wird getrennt");
      Fail(TFrameError::FrameTooLarge);
      return;
    }
    readBuffer_.append(chunk.data() + pos, next - pos);
    pos = next;
    if (complete) {
      readBuffer_ = ExcludeFrame(readBuffer_);
      Deliver(false);
    }
  }
}

void TSocketRW::Deliver(bool withEndEvent) {
  if (OnReadSocketReady) Fire([&] { OnReadSocketReady(*this, readBuffer_); });
  if (withEndEvent && OnReadBytesEnd) Fire([&] { OnReadBytesEnd(*this); });
  readBuffer_.clear();
  if (readBuffer_.capacity() > KeptBufferCapacity) std::string().swap(readBuffer_);
}

// A failing handler must not cost the frames behind it: the stream stays in step.
template <class F>
void TSocketRW::Fire(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    ReportReadException(e.what());
  } catch (...) {
    ReportReadException("unknown exception");
  }
}

void TSocketRW::ReportReadException(std::string_view message) {
  SendProtocol(ptException,
               "TSocketRW.ReadString: " + EscapeControlChars(currentChunk_.substr(0, 100)) + " / " +
                   std::string(message));
}

void TSocketRW::Fail(TFrameError error) {
  frameError_ = error;
  inPayload_ = false;
  prefix_.clear();
  std::string().swap(readBuffer_);
}

std::string TSocketRW::FrameString(std::string_view S) const {
  switch (SocketTransferMode) {
    case SocketTransferModeSizeable:
      return AddLengthOfString(S);
    case SocketTransferModeLowerLayer:
      return AddLowerLayerFrame(S);
    default:
      return {};
  }
}

int64_t TSocketRW::SendString(std::string_view S) {
  if (!Connected || !OnWriteFrame) {
    SendProtocol(ptError,
                 "TSocketRW.SendString... Verbindung ist getrennt, Daten können nicht gesendet "
                 "werden!");
    return 0;
  }
  if (SocketTransferMode != SocketTransferModeSizeable &&
      SocketTransferMode != SocketTransferModeLowerLayer) {
    return 0;
  }
  std::string frame = FrameString(S);
  const size_t size = frame.size();
  int64_t result = OnWriteFrame(*this, std::move(frame));
  writeBytesTotal_ += size;
  return result;
}
