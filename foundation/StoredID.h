#pragma once
// An ID text in 16 bytes. Nearly every ID is a GUID as this system makes them: 32
// upper-case hex digits of which the 15th is the version digit 4 (CreateGUIDHexString).
// Such an ID is kept as its 16 bytes. Any other text (empty, shorter or longer, another
// case or version) is kept as it is, in one heap block of its bytes alone. Every row and
// child row carries a GUID and an ID, so a table of 100,000s of rows keeps no heap block
// and no 32-byte string for them.
//
// The text is made on reading: str() gives a std::string, View() a view into a buffer of
// the caller's without allocating. Comparing two IDs or an ID with a text is exact.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TStoredID {
 public:
  // Where View() writes the digits of a packed ID.
  struct TDigits {
    char Text[32];
  };

  TStoredID() noexcept = default;
  explicit TStoredID(std::string_view text) { Store(text); }
  TStoredID(const TStoredID& other);
  TStoredID(TStoredID&& other) noexcept;
  ~TStoredID() { FreeBlock(); }

  TStoredID& operator=(const TStoredID& other);
  TStoredID& operator=(TStoredID&& other) noexcept;
  TStoredID& operator=(std::string_view text) { return assign(text); }
  TStoredID& assign(std::string_view text);
  // Stores text unless it is the ID's text already; true when it stored.
  bool Update(std::string_view text);

  bool empty() const noexcept { return !Packed() && Kind() == KindEmpty; }
  size_t size() const noexcept;
  std::string str() const;
  // The text; for a packed ID it lies in buffer, so the view lives as long as buffer does.
  std::string_view View(TDigits& buffer) const noexcept;

  friend bool operator==(const TStoredID& a, const TStoredID& b) noexcept;
  friend bool operator==(const TStoredID& a, std::string_view b) noexcept;

  // The ID of a GUID from its 16 bytes in memory order (CreateGUIDBytes): the ID its hex
  // text would make, without the text. Bytes without the version digit 4 are written out.
  static TStoredID FromGUIDBytes(const unsigned char (&bytes)[16]);

  // Whether text would be kept as 16 bytes (for tests and measurements).
  static bool Packs(std::string_view text) noexcept;

 private:
  // bytes_[7] of a packed ID has the high nibble 4 (the version digit); in any other case
  // bytes_[7] is the kind below and, for a block, bytes_[0..3] hold the text's size and
  // bytes_[8..15] the block's address (the block is the text alone).
  static constexpr unsigned char KindEmpty = 0x00;
  static constexpr unsigned char KindBlock = 0x01;
  static constexpr size_t KindByte = 7;

  bool Packed() const noexcept { return (bytes_[KindByte] & 0xF0) == 0x40; }
  unsigned char Kind() const noexcept { return bytes_[KindByte]; }
  void SetKind(unsigned char kind) noexcept { bytes_[KindByte] = kind; }
  char* Block() const noexcept;
  std::string_view BlockText() const noexcept;
  void Store(std::string_view text);
  void FreeBlock() noexcept;
  static bool Pack(std::string_view text, unsigned char* bytes) noexcept;

  alignas(8) unsigned char bytes_[16] = {};  // all zero: the empty ID
};
