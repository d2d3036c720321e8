#pragma once
// Typed little-endian values on byte streams: the building blocks of every binary record.
// Writing goes into a TMemoryStream (one growing buffer); reading comes from a TReadStream,
// a view over bytes someone else keeps, so a received payload is never copied to be read.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised when a number read finds no byte left ("Stream-Lesefehler an Position <n>").
class EStreamReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text readers give this instead of failing.
inline constexpr std::string_view StreamReadErrorText = "StreamReadError";
// Trailer of an enciphered single-object file.
inline constexpr std::string_view CryptedMarker = "Crypted";

// A 32-bit little-endian word in place, for code that patches or reads record bytes without
// a stream (end positions, counters, journal headers). The caller has checked the four bytes.
inline void StoreWord32(char* target, uint32_t value) {
  for (int i = 0; i < 4; ++i) target[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline uint32_t LoadWord32(const char* source) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(source[i])) << (8 * i);
  return value;
}
inline void AppendWord32(std::string& out, uint32_t value) {
  char bytes[4];
  StoreWord32(bytes, value);
  out.append(bytes, 4);
}

// A growable in-memory byte stream with a position. Writes at the end append to the buffer;
// writes inside overwrite and extend.
class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : buffer_(std::move(bytes)) {}

  const std::string& Bytes() const { return buffer_; }
  // The bytes to rewrite in place; the size stays.
  char* Data() { return buffer_.data(); }
  std::string TakeBytes() {
    position_ = 0;
    return std::move(buffer_);
  }
  size_t Size() const { return buffer_.size(); }
  size_t Position() const { return position_; }
  // A position beyond the end is clamped to the end.
  void SetPosition(size_t position) {
    position_ = position < buffer_.size() ? position : buffer_.size();
  }
  void SetSize(size_t size) {
    buffer_.resize(size);
    if (position_ > size) position_ = size;
  }
  void Clear() {
    buffer_.clear();
    position_ = 0;
    origin_ = 0;
  }
  // Where the buffer's first byte stands in everything written to the stream: more than 0
  // once DropWritten handed earlier bytes elsewhere. A record's end word counts from there.
  size_t Origin() const { return origin_; }
  // Forgets the bytes written so far (the caller has put them in a file) but keeps the
  // buffer's memory; the records written next still carry their place in the whole.
  void DropWritten() {
    origin_ += buffer_.size();
    buffer_.clear();
    position_ = 0;
  }
  // Empties the stream, its memory kept; the records written next count their places as if
  // Origin bytes stood before them (they are to be put behind bytes that do).
  void ClearAt(size_t origin) {
    buffer_.clear();
    position_ = 0;
    origin_ = origin;
  }
  void Reserve(size_t size) { buffer_.reserve(size); }

  void Write(const void* data, size_t count) {
    if (position_ == buffer_.size()) {
      buffer_.append(static_cast<const char*>(data), count);
    } else {
      WriteInside(data, count);
    }
    position_ += count;
  }
  // Copies up to count bytes from the position; returns how many it delivered.
  size_t Read(void* data, size_t count) {
    size_t n = count < buffer_.size() - position_ ? count : buffer_.size() - position_;
    if (n) std::memcpy(data, buffer_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  void WriteInside(const void* data, size_t count);
  std::string buffer_;
  size_t position_ = 0;
  size_t origin_ = 0;
};

// A read position over bytes owned elsewhere. Limit() is where reading ends: normally the
// end of the bytes; the record reader narrows it to the current record's end so nothing
// inside a record can read past it.
class TReadStream {
 public:
  TReadStream() = default;
  explicit TReadStream(std::string_view bytes, size_t position = 0)
      : data_(bytes.data()), size_(bytes.size()), limit_(bytes.size()) {
    SetPosition(position);
  }
  explicit TReadStream(const TMemoryStream& stream)
      : TReadStream(stream.Bytes(), stream.Position()) {}

  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position < limit_ ? position : limit_; }
  size_t Size() const { return size_; }
  size_t Limit() const { return limit_; }
  // Narrowing beyond the bytes is clamped; the position never lies behind the limit.
  void SetLimit(size_t limit) {
    limit_ = limit < size_ ? limit : size_;
    if (position_ > limit_) position_ = limit_;
  }
  size_t Remaining() const { return limit_ - position_; }
  std::string_view Whole() const { return {data_, size_}; }

  size_t Read(void* out, size_t count) {
    size_t n = count < Remaining() ? count : Remaining();
    if (n) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
  }
  // Up to count bytes from the position, without copying; advances past them.
  std::string_view Take(size_t count) {
    size_t n = count < Remaining() ? count : Remaining();
    std::string_view view(data_ + position_, n);
    position_ += n;
    return view;
  }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t limit_ = 0;
  size_t position_ = 0;
};

// True when delivered is not 0; otherwise raises EStreamReadError with the position.
bool CheckStreamRead(const TReadStream& stream, size_t delivered);
std::string StreamReadErrorMessage(size_t position);

// Number reads raise EStreamReadError when no byte is left; a value cut short by the end
// of the bytes is completed with zeros.
uint8_t ReadByteFromStream(TReadStream& stream);
int32_t ReadIntegerFromStream(TReadStream& stream);
int64_t ReadInt64FromStream(TReadStream& stream);
double ReadDoubleFromStream(TReadStream& stream);

void WriteByteToStream(TMemoryStream& stream, uint8_t value);
void WriteIntegerToStream(TMemoryStream& stream, int32_t value);
void WriteInt64ToStream(TMemoryStream& stream, int64_t value);
void WriteDoubleToStream(TMemoryStream& stream, double value);

// 8-bit text form: int32 byte count, then the bytes unchanged (callers convert code pages).
// A count of 0 or less is the empty text. Never raises: an exhausted stream, or a count
// larger than the bytes that remain, gives StreamReadErrorText.
std::string ReadAnsiStringFromStream(TReadStream& stream);
// Unicode text form: int32 UTF-16 code-unit count, then UTF-16LE; the result is UTF-8.
std::string ReadUnicodeStringFromStream(TReadStream& stream);
bool WriteAnsiStringToStream(TMemoryStream& stream, std::string_view bytes);
bool WriteUnicodeStringToStream(TMemoryStream& stream, std::string_view utf8);

void SkipStreamBytes(TReadStream& stream, size_t count);
void WriteZeroBytesToStream(TMemoryStream& stream, size_t count);

// Replaces the stream's content with the bytes (plus "Crypted" when asked), position 0.
void AnsiStringToStream(std::string_view bytes, TMemoryStream& stream, bool addCrypted);
// The whole content byte for byte; empty for no stream. Leaves the position at the end.
std::string StreamToAnsiString(TMemoryStream* stream);
