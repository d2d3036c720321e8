#pragma once
// Framing of the byte stream of one connection: cuts received bytes into payloads and frames
// outgoing payloads. It knows no socket: the owner feeds it whatever a read returned and
// sends the frames it produces, so the service (Asio) and the viewer (QSslSocket) share it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "SocketEnums.h"
#include "SpeicherUtils.h"

// Payload limits: a peer that has not logged in yet gets the small one; after the login the
// service's configured limit (MaxFrameBytes, this by default) applies.
inline constexpr uint32_t FramePayloadLimitBeforeLogin = 64u * 1024u;
inline constexpr uint32_t DefaultMaxFrameBytes = 256u * 1024u * 1024u;
// What a viewer takes from its service after the login: every length a prefix can announce.
// A whole-table push of a large table is hundreds of MB (some 670 bytes a transaction), and
// the service has shown its certificate and taken the login by then.
inline constexpr uint32_t ServiceFramePayloadLimit = 0x7FFFFFFFu;

// The start of the greeting line a peer's socket server may send before any frame
// (ReadString drops that line at the start of a stream), and the longest such line taken.
inline constexpr std::string_view GreetingText = "Welcome to OverByte";
inline constexpr size_t MaxGreetingBytes = 256;

// A Sizeable length prefix has at most this many digits (a signed 32-bit decimal).
inline constexpr size_t MaxLengthPrefixDigits = 10;

// The Sizeable frame of S: decimal byte length, ";", S.
std::string AddLengthOfString(std::string_view S);
// Parses a Sizeable prefix at the start of S: returns the bytes after the separator, Len the
// announced length, Error 0; or Error 1 (reported), Len 0 and an empty result when the
// prefix is not a number. The byte after the digits is skipped whatever it is.
std::string ExtractLengthOfString(std::string_view S, int32_t& Len, int32_t& Error);
// The payload of a LowerLayer frame: S without its 0x0B and 0x1C 0x0D; S unchanged (and
// reported) when those bytes are not there; S of 2 bytes or fewer unchanged, unreported.
std::string ExcludeFrame(std::string_view S);
// The LowerLayer frame of S.
std::string AddLowerLayerFrame(std::string_view S);

// Text of a socket state ordinal (0 "invalide State" ... 8 "Closed", else "unknown State").
std::string DisplaySocketState(int32_t state);

// Why a connection's input cannot be read on.
enum class TFrameError : uint8_t {
  None,
  BadLengthPrefix,  // not a number, too many digits or above 2^31-1: cannot re-synchronise
  FrameTooLarge,    // announced (or, LowerLayer, collected) payload above the owner's limit
  ReadFailed,       // an unexpected failure half-way through a frame
};

class TSocketRW {
 public:
  using TOnReadSocketReady = std::function<void(TSocketRW& sender, std::string& S)>;
  using TOnReadBytesStart = std::function<void(TSocketRW& sender, uint32_t& BufferSize)>;
  using TOnReadBytesRead = std::function<void(TSocketRW& sender, uint32_t& Position)>;
  using TOnReadBytesEnd = std::function<void(TSocketRW& sender)>;
  using TOnSaveRawBytes = std::function<void(TSocketRW& sender, std::string_view Bytes)>;
  // Hands one whole frame to the connection; returns what the send call returned (the
  // number of bytes accepted, or a value <= 0 when it failed).
  using TOnWriteFrame = std::function<int64_t(TSocketRW& sender, std::string&& frame)>;

  // maxPayloadBytes: larger announced payloads are refused before any of their bytes is kept.
  explicit TSocketRW(uint32_t maxPayloadBytes, void* parent = nullptr);
  TSocketRW(const TSocketRW&) = delete;
  TSocketRW& operator=(const TSocketRW&) = delete;

  // Consumes one chunk as it came from a read and fires the events; every complete payload
  // leaves through OnReadSocketReady, in order. A stream whose first bytes are the greeting
  // line (GreetingText ... line end) loses that line first.
  // Returns false when the stream is broken
  // (see FrameError): the owner must close the connection; all later input is dropped.
  // The object must not be destroyed from inside its own events.
  bool ReadString(std::string_view chunk);
  // Reading a payload in place, without a chunk of its own: while the payload of a Sizeable
  // frame is being collected, PayloadBytesMissing answers how many of its bytes are still to
  // come (0 otherwise: then only ReadString). The owner reads up to that many bytes straight
  // into PayloadSpace(n) and reports how many it got with PayloadRead, which then acts as
  // ReadString would have on those bytes (events, delivery; the same answer). The space is
  // grown as bytes come, never to more than the announced length (but see SetSpareBuffer).
  // PayloadSpace gives at most the missing bytes, and nullptr when it gives none (no
  // payload, or the stream broke while growing it: then PayloadRead answers false).
  size_t PayloadBytesMissing() const;
  char* PayloadSpace(size_t n);
  bool PayloadRead(size_t n);
  // A buffer that an earlier large payload was delivered in, given back by whoever took it:
  // the next payload of 8 MiB or more that fits is read into it instead of into fresh memory
  // (of two given, the larger is kept). From then on a large payload's buffer gets 1/32
  // above its length in its last growth step, so that the next, slightly larger one fits.
  void SetSpareBuffer(std::string buffer);
  // For a peer whose announcements are trusted (the viewer's service, after the login): a
  // payload's buffer is reserved at its announced length when its first bytes come, so
  // that it is never moved while it grows (a growth step holds the old buffer and the new
  // one at once). Reserved memory the bytes have not reached yet takes none. Off by default.
  void SetReserveAnnounced(bool value) { reserveAnnounced_ = value; }
  // From inside OnReadSocketReady (or any time): deliver nothing more, not even the frames
  // that are still in the current chunk. Later input is dropped.
  void StopReading() { stopped_ = true; }
  bool Stopped() const { return stopped_; }
  TFrameError FrameError() const { return frameError_; }

  // The frame of S in the current mode (empty in SocketTransferModeNone).
  std::string FrameString(std::string_view S) const;
  // Frames S and hands the frame to OnWriteFrame; 0 and an error report when not connected
  // (no writer, or Connected false), 0 in SocketTransferModeNone. Exceptions of the writer
  // pass to the caller.
  int64_t SendString(std::string_view S);

  uint32_t MaxPayloadBytes() const { return maxPayloadBytes_; }
  // Takes effect from the next frame on (the service raises it after the login).
  void SetMaxPayloadBytes(uint32_t value) { maxPayloadBytes_ = value; }

  bool Connected = true;
  void* Parent = nullptr;
  TSocketTransferMode SocketTransferMode = SocketTransferModeSizeable;

  TOnReadSocketReady OnReadSocketReady;
  TOnReadBytesStart OnReadBytesStart;
  TOnReadBytesRead OnReadBytesRead;
  TOnReadBytesEnd OnReadBytesEnd;
  TOnSaveRawBytes OnSaveRawBytes;
  TOnWriteFrame OnWriteFrame;

  TSocketReadState SocketReadState() const { return socketReadState_; }
  uint32_t ExpectedBytes() const { return expectedBytes_; }
  // Payload bytes of the current frame; inside OnReadSocketReady the delivered payload's size.
  uint32_t ReadBytes() const { return readBytes_; }
  uint32_t ReadBlocks() const { return readBlocks_; }
  uint32_t ReadBlocksProMessage() const { return readBlocksProMessage_; }
  uint64_t ReadBytesTotal() const { return readBytesTotal_; }
  uint64_t WriteBytesTotal() const { return writeBytesTotal_; }
  // The payload being collected (Sizeable) or the unfinished block (LowerLayer).
  const std::string& ReadBuffer() const { return readBuffer_; }
  // Takes the buffer of the payload being collected away (its bytes stay where they are), for
  // an owner that handed them on before the payload was complete; only when no more is read.
  std::string TakeReadBuffer() { return std::move(readBuffer_); }

 private:
  bool SkipGreeting(std::string_view& chunk);
  size_t ReadSizeable(std::string_view chunk, size_t pos);
  size_t ReadPrefix(std::string_view chunk, size_t pos);
  bool BeginFrame(std::string_view frameStart);
  size_t ReadPayload(std::string_view chunk, size_t pos);
  void GrowPayloadBuffer(size_t more);
  void PayloadBytesTaken(size_t n);
  void ReadLowerLayer(std::string_view chunk);
  void Deliver(bool withEndEvent);
  template <class F>
  void Fire(F&& call);
  void ReportReadException(std::string_view message);
  void Fail(TFrameError error);

  uint32_t maxPayloadBytes_;
  TSocketReadState socketReadState_ = SocketReadStateNone;
  bool inPayload_ = false;
  std::string prefix_;  // digits of a length prefix that a read cut before its separator
  uint32_t expectedBytes_ = 0;
  uint32_t readBytes_ = 0;
  uint32_t readBlocks_ = 0;
  uint32_t readBlocksProMessage_ = 0;
  uint64_t readBytesTotal_ = 0;
  uint64_t writeBytesTotal_ = 0;
  std::string readBuffer_;
  std::string spare_;
  bool recycling_ = false;
  bool reserveAnnounced_ = false;
  size_t spaceGiven_ = 0;          // bytes of PayloadSpace not yet reported by PayloadRead
  std::string_view currentChunk_;  // for exception reports during ReadString
  bool stopped_ = false;
  bool inGreeting_ = false;
  size_t greetingBytes_ = 0;
  TFrameError frameError_ = TFrameError::None;
  TAllocCount allocCount_{this};
};
