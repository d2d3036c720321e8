#pragma once
// INI files as both programs keep them: the service's and the viewer's socket settings,
// the trace-log marker file and the per-form settings files.
//
// The whole file is read when the object is made (a missing or unreadable file gives an
// empty one) and nothing reaches the disk before UpdateFile, which replaces the file
// atomically. Section and key names are found ignoring ASCII case; lines are kept as they
// stand, so write-back keeps the order and spelling of keys, comment lines (";"),
// blank lines, a byte-order mark and the line ends (CR LF or LF) of the file that was read.
// Values: blanks around key and value are ignored, and a value enclosed in a pair of
// double or single quotes loses them on reading, as the Windows INI functions do.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Decimal (or "0x"/"$" hexadecimal) 32-bit values; the default for anything else.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // "1"/"0" and "true"/"false" (any case); any other integer is true when not 0; the default
  // for anything else. Written as "1"/"0".
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Written with "," as the decimal separator (the fixed German settings); read with ","
  // or ".". The default for anything else.
  double ReadFloat(std::string_view section, std::string_view key, double defaultValue) const;
  void WriteFloat(std::string_view section, std::string_view key, double value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The section's keys in file order, as they are spelled (nothing for a missing section).
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The section names in file order.
  std::vector<std::string> ReadSections() const;
  // The section's "key=value" pairs in file order, values read as by ReadString.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;
  void EraseSection(std::string_view section);  // its header and every line up to the next
  void DeleteKey(std::string_view section, std::string_view key);
  void Clear();

  // Writes the file; true on success. Folders are not created. A failure is reported and
  // leaves the file on disk as it was.
  bool UpdateFile();
  // True after any change since the file was read or last written.
  bool Modified() const { return modified_; }
  // Changes since the file was read or last written (the per-form settings count writes).
  int32_t ChangeCount() const { return changeCount_; }

  // The file's text as UpdateFile would write it.
  std::string ToText() const;
  // Replaces the contents with those of a text (what the constructor does with the file).
  void SetText(std::string_view text);

 private:
  struct Line {
    std::string raw;      // the line as it stands, without its line end
    std::string key;      // for a key line: the key as spelled; empty otherwise
    std::string section;  // for a section line: the name; empty otherwise
    bool isSection = false;
    bool isKey = false;
  };
  struct Range {
    size_t header;  // index of the section line
    size_t end;     // one past its last line
  };

  std::vector<Range> SectionRanges() const;
  const Range* FindSection(const std::vector<Range>& ranges, std::string_view section) const;
  long FindKey(std::string_view section, std::string_view key) const;  // line index or -1
  static Line ParseLine(std::string_view raw);
  static std::string ValueOf(const Line& line);
  void Changed();

  std::string fileName_;
  std::vector<Line> lines_;
  bool bom_ = false;
  bool crlf_ = false;
  bool modified_ = false;
  int32_t changeCount_ = 0;
};
