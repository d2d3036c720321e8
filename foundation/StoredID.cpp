/*
 * Holds an ID as 16 packed bytes, as a heap block or as empty, and tells the three apart by byte 7
 * alone. Texts come in through Store, assign or Update, where Pack decides the form; View and str
 * write the digits out again. A block belongs to exactly one ID: copies make their own block and
 * moves leave the source empty.
 */
#include "StoredID.h"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";

// A digit's value, 0xFF for anything but an upper-case hex digit.
constexpr std::array<unsigned char, 256> UpperHexValues = [] {
  std::array<unsigned char, 256> values{};
  values.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<unsigned char>(c - 'A' + 10);
  return values;
}();
}  // namespace

bool TStoredID::Pack(std::string_view text, unsigned char* bytes) noexcept {
  // Byte 7 comes from characters 14 and 15, counted from 0. A 4 at character 14 gives that byte
  // the high nibble 4, by which Packed() knows the form.
  if (text.size() != 32 || text[2 * KindByte] != '4') return false;
  unsigned char packed[16];
  unsigned invalid = 0;
  for (size_t i = 0; i < 16; ++i) {
    const unsigned high = UpperHexValues[static_cast<unsigned char>(text[2 * i])];
    const unsigned low = UpperHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    invalid |= high | low;
    packed[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // Valid digits are 0 to 15 and leave the upper nibble clear, while the 0xFF of a bad character
  // sets it. The caller's bytes are written only after this test, so they survive a failed Pack.
  if (invalid & 0xF0) return false;
  std::memcpy(bytes, packed, sizeof(packed));
  return true;
}

TStoredID TStoredID::FromGUIDBytes(const unsigned char (&bytes)[16]) {
  TStoredID id;
  if ((bytes[KindByte] & 0xF0) == 0x40) {
    std::memcpy(id.bytes_, bytes, sizeof(id.bytes_));
    return id;
  }
  char text[32];
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = HexDigits[bytes[i] >> 4];
    text[2 * i + 1] = HexDigits[bytes[i] & 0x0F];
  }
  // The version digit is not 4 here, so Pack refuses the digits and Store keeps them as a block of
  // 32 characters.
  id.Store(std::string_view(text, sizeof(text)));
  return id;
}

bool TStoredID::Packs(std::string_view text) noexcept {
  unsigned char bytes[16];
  return Pack(text, bytes);
}

char* TStoredID::Block() const noexcept {
  char* block;
  std::memcpy(&block, bytes_ + 8, sizeof(block));
  return block;
}

std::string_view TStoredID::BlockText() const noexcept {
  uint32_t size;
  std::memcpy(&size, bytes_, sizeof(size));
  return {Block(), size};
}

void TStoredID::FreeBlock() noexcept {
  if (!Packed() && Kind() == KindBlock) ::operator delete(Block());
}

// Expects no block to be held.
void TStoredID::Store(std::string_view text) {
  if (Pack(text, bytes_)) return;
  if (text.empty()) {
    std::memset(bytes_, 0, sizeof(bytes_));
    return;
  }
  if (text.size() > UINT32_MAX) throw std::length_error("TStoredID: text too long");
  const auto size = static_cast<uint32_t>(text.size());
  // The block is allocated before bytes_ is touched: if new throws, the ID still holds what it
  // held.
  char* block = static_cast<char*>(::operator new(size));
  std::memcpy(block, text.data(), size);
  std::memset(bytes_, 0, 8);
  std::memcpy(bytes_, &size, sizeof(size));
  SetKind(KindBlock);
  std::memcpy(bytes_ + 8, &block, sizeof(block));
}

TStoredID::TStoredID(const TStoredID& other) {
  if (!other.Packed() && other.Kind() == KindBlock)
    Store(other.BlockText());
  else
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
}

TStoredID::TStoredID(TStoredID&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  // The source becomes the empty ID; otherwise both destructors would free the same block.
  std::memset(other.bytes_, 0, sizeof(other.bytes_));
}

TStoredID& TStoredID::operator=(const TStoredID& other) {
  if (this == &other) return *this;
  if (!other.Packed() && other.Kind() == KindBlock) return assign(other.BlockText());
  FreeBlock();
  std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  return *this;
}

TStoredID& TStoredID::operator=(TStoredID&& other) noexcept {
  if (this == &other) return *this;
  FreeBlock();
  std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  std::memset(other.bytes_, 0, sizeof(other.bytes_));
  return *this;
}

bool TStoredID::Update(std::string_view text) {
  unsigned char packed[16];
  if (Pack(text, packed)) {
    if (Packed() && std::memcmp(bytes_, packed, sizeof(packed)) == 0) return false;
    FreeBlock();
    std::memcpy(bytes_, packed, sizeof(packed));
    return true;
  }
  // A text that did not pack cannot equal a packed ID, so it is stored without a comparison.
  if (Packed()) {
    Store(text);  // no block to free
    return true;
  }
  if (*this == text) return false;
  assign(text);
  return true;
}

TStoredID& TStoredID::assign(std::string_view text) {
  // The text may lie in this ID's own block: store it before the block goes.
  TStoredID fresh(text);
  return *this = std::move(fresh);
}

size_t TStoredID::size() const noexcept {
  if (Packed()) return 32;
  return Kind() == KindBlock ? BlockText().size() : 0;
}

std::string_view TStoredID::View(TDigits& buffer) const noexcept {
  if (Packed()) {
    for (size_t i = 0; i < 16; ++i) {
      buffer.Text[2 * i] = HexDigits[bytes_[i] >> 4];
      buffer.Text[2 * i + 1] = HexDigits[bytes_[i] & 0x0F];
    }
    return {buffer.Text, sizeof(buffer.Text)};
  }
  if (Kind() == KindBlock) return BlockText();
  return {};
}

std::string TStoredID::str() const {
  TDigits buffer;
  return std::string(View(buffer));
}

bool operator==(const TStoredID& a, const TStoredID& b) noexcept {
  if (a.Packed() || b.Packed())
    return a.Packed() && b.Packed() && std::memcmp(a.bytes_, b.bytes_, sizeof(a.bytes_)) == 0;
  if (a.Kind() != b.Kind()) return false;
  return a.Kind() == TStoredID::KindEmpty || a.BlockText() == b.BlockText();
}

bool operator==(const TStoredID& a, std::string_view b) noexcept {
  if (a.Packed()) {
    // A text that does not pack cannot be the text of a packed ID.
    unsigned char bytes[16];
    return TStoredID::Pack(b, bytes) && std::memcmp(a.bytes_, bytes, sizeof(bytes)) == 0;
  }
  // The comparison is by exact bytes: a lower-case GUID text is kept as a block and differs from
  // the same digits in upper case.
  if (a.Kind() == TStoredID::KindBlock) return a.BlockText() == b;
  return b.empty();
}
