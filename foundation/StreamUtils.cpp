/*
 * Turns numbers and texts into bytes of a TMemoryStream and reads them back from a TReadStream.
 * Numbers pass through one pair of templates; texts are an int32 count followed by their content,
 * so they build on the integer functions. Number reads raise when no byte is left, whereas the
 * text readers catch that and return StreamReadErrorText, and the text writers answer with false.
 * Reader and writer of a form must be changed together, since the bytes carry no type information.
 */
#include "StreamUtils.h"

#include "TextEncoding.h"

namespace {

// Reads a fixed-width value; a value cut short by the end keeps zeros in its missing bytes.
template <class T>
T ReadValue(TReadStream& stream) {
  T value;
  if (stream.Remaining() >= sizeof(T)) {  // the usual case: the whole value is there
    std::memcpy(&value, stream.Take(sizeof(T)).data(), sizeof(T));
    return value;
  }
  unsigned char bytes[sizeof(T)] = {};
  // Raises only when nothing at all was left. With the two bytes 34 12 remaining, an int32 is read
  // as 0x00001234, that is 4660.
  CheckStreamRead(stream, stream.Read(bytes, sizeof(T)));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Copies the value as it lies in memory, so the little-endian form relies on a little-endian
// machine, as does ReadValue.
template <class T>
void WriteValue(TMemoryStream& stream, T value) {
  stream.Write(&value, sizeof(T));
}

}  // namespace

// Reached when the position is before the end. With 10 bytes and position 8, writing 4 first grows
// the buffer to 12 and then overwrites from 8. Write itself moves the position on afterwards.
void TMemoryStream::WriteInside(const void* data, size_t count) {
  size_t end = position_ + count;
  if (end > buffer_.size()) buffer_.resize(end);
  std::memcpy(buffer_.data() + position_, data, count);
}

// Positions from 2 GB on appear negative: 3000000000 is shown as -1294967296.
std::string StreamReadErrorMessage(size_t position) {
  // The low 32 bits of the position, as a signed number.
  return "Stream-Lesefehler an Position " +
         std::to_string(static_cast<int32_t>(static_cast<uint32_t>(position)));
}

bool CheckStreamRead(const TReadStream& stream, size_t delivered) {
  if (delivered == 0) throw EStreamReadError(StreamReadErrorMessage(stream.Position()));
  return true;
}

uint8_t ReadByteFromStream(TReadStream& stream) { return ReadValue<uint8_t>(stream); }
int32_t ReadIntegerFromStream(TReadStream& stream) { return ReadValue<int32_t>(stream); }
int64_t ReadInt64FromStream(TReadStream& stream) { return ReadValue<int64_t>(stream); }
double ReadDoubleFromStream(TReadStream& stream) { return ReadValue<double>(stream); }

void WriteByteToStream(TMemoryStream& stream, uint8_t value) { WriteValue(stream, value); }
void WriteIntegerToStream(TMemoryStream& stream, int32_t value) { WriteValue(stream, value); }
void WriteInt64ToStream(TMemoryStream& stream, int64_t value) { WriteValue(stream, value); }
void WriteDoubleToStream(TMemoryStream& stream, double value) { WriteValue(stream, value); }

std::string ReadAnsiStringFromStream(TReadStream& stream) {
  try {
    int32_t count = ReadIntegerFromStream(stream);
    if (count <= 0) return {};
    // Never trust the announced size: a count beyond the bytes is a damaged text.
    if (static_cast<size_t>(count) > stream.Remaining()) {
      // Moving to the limit keeps later reads from taking the damaged text's bytes for values; the
      // next number read raises instead.
      stream.SetPosition(stream.Limit());
      return std::string(StreamReadErrorText);
    }
    return std::string(stream.Take(static_cast<size_t>(count)));
  } catch (...) {
    return std::string(StreamReadErrorText);
  }
}

std::string ReadUnicodeStringFromStream(TReadStream& stream) {
  try {
    int32_t count = ReadIntegerFromStream(stream);
    if (count <= 0) return {};
    // Halving the remainder avoids an overflow from doubling the count, and it rounds down: 7
    // bytes left allow 3 units, not 4.
    if (static_cast<size_t>(count) > stream.Remaining() / 2) {
      stream.SetPosition(stream.Limit());
      return std::string(StreamReadErrorText);
    }
    std::u16string units(static_cast<size_t>(count), u'\0');
    std::string_view bytes = stream.Take(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
      // Without the casts to unsigned char, a byte from 0x80 on would be sign-extended and
      // overwrite the high half. The bytes FC 00 give U+00FC.
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
  } catch (...) {
    return std::string(StreamReadErrorText);
  }
}

bool WriteAnsiStringToStream(TMemoryStream& stream, std::string_view bytes) {
  try {
    // Tested before the count is written, so a text that is too long leaves the stream unchanged.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
    WriteIntegerToStream(stream, static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteUnicodeStringToStream(TMemoryStream& stream, std::string_view utf8) {
  try {
    std::u16string units = Utf8ToUtf16(utf8);
    // The count is in UTF-16 units, and the limit keeps the byte length within int32 as well:
    // 1073741823 units are 2147483646 bytes.
    if (units.size() > static_cast<size_t>(INT32_MAX / 2)) return false;
    WriteIntegerToStream(stream, static_cast<int32_t>(units.size()));
    std::string bytes(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
      bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
    return true;
  } catch (...) {
    return false;
  }
}

void SkipStreamBytes(TReadStream& stream, size_t count) {
  // Skipping nothing must return here, because CheckStreamRead takes 0 delivered bytes for the end
  // of the stream. A skip that is only partly possible stops at the limit without raising.
  if (count == 0) return;
  CheckStreamRead(stream, stream.Take(count).size());
}

void WriteZeroBytesToStream(TMemoryStream& stream, size_t count) {
  std::string zeros(count, '\0');
  stream.Write(zeros.data(), zeros.size());
}

void AnsiStringToStream(std::string_view bytes, TMemoryStream& stream, bool addCrypted) {
  // The content is dropped first, so bytes must not be a view of this same stream's buffer.
  stream.Clear();
  stream.Write(bytes.data(), bytes.size());
  if (addCrypted) stream.Write(CryptedMarker.data(), CryptedMarker.size());
  stream.SetPosition(0);
}

std::string StreamToAnsiString(TMemoryStream* stream) {
  if (!stream) return {};
  stream->SetPosition(stream->Size());
  return stream->Bytes();
}
