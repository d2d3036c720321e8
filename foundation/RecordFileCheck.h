#pragma once
// The check a record file carries behind its content: the SHA-256 of every byte before it,
// then an 8-byte mark. A reader that knows nothing of it reads the record as ever (a list
// reads its rows, a stored object up to its end word) and leaves the trailer unread.

#include <memory>
#include <string>
#include <string_view>

// What a file's trailer said at load.
enum class TRecordFileCheck {
  Good,      // the digest matches
  NoDigest,  // no trailer: written before files carried one
  Mismatch,  // the content is not what was written
};

inline constexpr size_t RecordFileTrailerSize = 32 + 8;

// The content of a file without its trailer, and what the trailer said.
struct TRecordFileContent {
  std::string_view Body;
  TRecordFileCheck Check = TRecordFileCheck::NoDigest;
};
TRecordFileContent SplitRecordFileTrailer(std::string_view content);

// The digest of content given piece by piece; Trailer() ends it.
class TRecordFileDigest {
 public:
  TRecordFileDigest();
  ~TRecordFileDigest();
  TRecordFileDigest(const TRecordFileDigest&) = delete;
  TRecordFileDigest& operator=(const TRecordFileDigest&) = delete;

  void Add(std::string_view piece);
  // The trailer that goes behind the pieces added.
  std::string Trailer();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// The trailer for content given whole.
std::string RecordFileTrailer(std::string_view content);
