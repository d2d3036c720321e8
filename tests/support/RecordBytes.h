#pragma once
// Records written and read by hand, field by field, so that tests hold the record writer
// and reader to the byte layout that stored files and peers depend on (little-endian).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "TextEncoding.h"

struct RecordBytes {
  std::string bytes;
  void Int(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  void Int64(int64_t v) { bytes.append(reinterpret_cast<const char*>(&v), 8); }
  void Double(double v) { bytes.append(reinterpret_cast<const char*>(&v), 8); }
  // 8-bit text: Windows-1252 on the record.
  void Ansi(std::string_view utf8) { Raw(Utf8ToAnsi(utf8)); }
  // A count and the bytes unchanged.
  void Raw(std::string_view b) {
    Int(static_cast<int32_t>(b.size()));
    bytes += b;
  }
  // Unicode text: a character count and UTF-16LE.
  void Unicode(std::string_view utf8) {
    const std::u16string u = Utf8ToUtf16(utf8);
    Int(static_cast<int32_t>(u.size()));
    for (char16_t c : u) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  }
  // A nested record: Begin leaves room for its end word, End fills it in.
  size_t Begin() {
    const size_t at = bytes.size();
    Int(0);
    return at;
  }
  void End(size_t at) { Patch(at, static_cast<int32_t>(bytes.size())); }
  void Patch(size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
  // The base fields of a table row with the given GUID and ID, all else at its default.
  void RowHeader(std::string_view guid, std::string_view id) {
    Int(0);  // IntegerA
    Ansi("1");
    Ansi(guid);
    Ansi(id);
    Int(0);  // IntegerB
    Int(0);  // Marked
    Int(0);  // UserColor
    Int(0);  // ImageIndex
  }
};

inline int32_t ReadI32(const std::string& record, size_t at) {
  int32_t v;
  std::memcpy(&v, record.data() + at, 4);
  return v;
}

// Reads a record field by field from a position on.
class RecordWalk {
 public:
  RecordWalk(const std::string& record, size_t at) : record_(record), at_(at) {}
  int32_t I32() {
    const int32_t v = ReadI32(record_, at_);
    at_ += 4;
    return v;
  }
  double F64() {
    double v;
    std::memcpy(&v, record_.data() + at_, 8);
    at_ += 8;
    return v;
  }
  std::string Text() {
    const auto n = static_cast<size_t>(I32());
    std::string v = record_.substr(at_, n);
    at_ += n;
    return v;
  }
  void JumpTo(size_t at) { at_ = at; }
  size_t At() const { return at_; }

 private:
  const std::string& record_;
  size_t at_;
};
