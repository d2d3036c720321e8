/*
 * Keeps INI text as a list of lines, each sorted by ParseLine into section, key or other, and
 * answers lookups by scanning that list afresh. FindKey builds the section ranges on each call, so
 * line indexes and ranges hold only until the next insert or erase. The typed reads take their
 * text from ValueOf, and the typed writes go through WriteString. Edits end in Changed, which
 * moves the flag and the counter together until SetText or a successful UpdateFile resets both.
 */
#include "IniFiles.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "AsciiText.h"
#include "FilesAndFoldersUtils.h"
#include "ProtocolUtils.h"

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// Cuts blanks and tabs only. The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A value must stay on its line: a line break in it would start keys or sections of its own.
std::string OneLine(std::string_view value) {
  std::string result(value);
  // Each break character becomes one blank, so a CR LF pair leaves two.
  std::replace(result.begin(), result.end(), '\r', ' ');
  std::replace(result.begin(), result.end(), '\n', ' ');
  return result;
}

// Writes result only on success. The sign comes before the base mark, so "-$10" reads as -16.
bool ParseInteger(std::string_view text, int32_t& result) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 1 && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes a sign of its own: "--5" or "0x-5" must not read as numbers.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // 64 bits leave room for -2147483648 and for unsigned 32-bit hexadecimal values before the range
  // is checked.
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (negative) value = -value;
  // Only unsigned hexadecimal may use the upper half of the 32-bit range: "$80000000" reads as
  // -2147483648, while decimal 4294967295 and "-$FFFFFFFF" fail the range check below.
  if (base == 16 && !negative && value > std::numeric_limits<int32_t>::max() &&
      value <= std::numeric_limits<uint32_t>::max())
    value = static_cast<int32_t>(static_cast<uint32_t>(value));  // $FFFFFFFF is -1
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return false;
  result = static_cast<int32_t>(value);
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  if (FileExists(fileName_)) {
    std::string text = File2Str(fileName_);
    SetText(text);
  }
}

void TIniFile::SetText(std::string_view text) {
  lines_.clear();
  // The mark must go before parsing, or a section header on the first line would not start with
  // "[" and would be missed. ToText puts it back.
  bom_ = text.substr(0, Utf8Bom.size()) == Utf8Bom;
  if (bom_) text.remove_prefix(Utf8Bom.size());
  size_t firstBreak = text.find('\n');
  // The first line break decides for the whole text, so one with mixed line ends is written back
  // with a single kind.
  crlf_ = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A final line break does not produce an extra empty line: "a\n" is one line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    lines_.push_back(ParseLine(raw));
  }
  // Loading is not a change, so flag and counter start afresh even if there were unsaved edits.
  modified_ = false;
  changeCount_ = 0;
}

// Blank lines, comments, lines without "=" and lines with an empty key get neither flag. They are
// not found by lookups but stay in raw and are written back.
TIniFile::Line TIniFile::ParseLine(std::string_view raw) {
  Line line;
  line.raw = std::string(raw);
  std::string_view text = Trim(raw);
  if (text.empty() || text[0] == ';') return line;
  if (text[0] == '[') {
    // Text after the "]" is left out of the name but stays in raw. Without a "]" the rest of the
    // line is the name.
    size_t close = text.find(']');
    line.isSection = true;
    line.section = std::string(
        Trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    return line;
  }
  // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return line;
  std::string_view key = Trim(text.substr(0, equals));
  if (key.empty()) return line;
  line.isKey = true;
  line.key = std::string(key);
  return line;
}

// Expects a key line. The value is cut out of raw on every read, so raw is the only place where it
// is kept and WriteString has nothing else to update.
std::string TIniFile::ValueOf(const Line& line) {
  std::string_view value = Trim(std::string_view(line.raw).substr(line.raw.find('=') + 1));
  // At least two characters are needed, so a lone quote stays a value. One pair is removed, and
  // blanks inside it are kept.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Each header closes the range before it, and the last range runs to the end. With "[A]", "x=1",
// "[B]" the ranges are 0 to 2 and 2 to 3. Lines above the first header belong to no range, so
// their keys are not found.
std::vector<TIniFile::Range> TIniFile::SectionRanges() const {
  std::vector<Range> ranges;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].isSection) continue;
    if (!ranges.empty()) ranges.back().end = i;
    ranges.push_back({i, lines_.size()});
  }
  return ranges;
}

// The pointer leads into the caller's vector, so that vector must outlive it. Where a name occurs
// twice, the first section wins.
const TIniFile::Range* TIniFile::FindSection(const std::vector<Range>& ranges,
                                             std::string_view section) const {
  for (const Range& range : ranges)
    if (SameTextAscii(lines_[range.header].section, section)) return &range;
  return nullptr;
}

// Searches only the first section of that name and returns its first matching key.
long TIniFile::FindKey(std::string_view section, std::string_view key) const {
  std::vector<Range> ranges = SectionRanges();
  const Range* range = FindSection(ranges, section);
  if (range == nullptr) return -1;
  for (size_t i = range->header + 1; i < range->end; ++i)
    if (lines_[i].isKey && SameTextAscii(lines_[i].key, key)) return static_cast<long>(i);
  return -1;
}

void TIniFile::Changed() {
  modified_ = true;
  ++changeCount_;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  long index = FindKey(section, key);
  // A key that is present with nothing after the "=" gives an empty string, not the default.
  return index < 0 ? std::string(defaultValue) : ValueOf(lines_[index]);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string text = OneLine(value);
  long index = FindKey(section, key);
  if (index >= 0) {
    Line& line = lines_[index];
    // The key keeps the spelling found in the text, not the caller's, so line.key stays right when
    // raw is replaced.
    std::string raw = line.key + "=" + text;
    // Comparing whole lines means that writing the same text again is no change, but "Key = 1"
    // becoming "Key=1" is one, although its value is the same.
    if (raw != line.raw) {
      line.raw = std::move(raw);
      Changed();
    }
    return;
  }
  // Going through ParseLine sets the flag and the key, so that later lookups find the new line.
  Line line = ParseLine(std::string(Trim(key)) + "=" + text);
  std::vector<Range> ranges = SectionRanges();
  if (const Range* range = FindSection(ranges, section)) {
    // After the section's last non-blank line, so a blank line before the next section stays.
    size_t position = range->end;
    while (position > range->header + 1 && Trim(lines_[position - 1].raw).empty()) --position;
    // With "[A]", "x=1", a blank line and "[B]", the position moves from 3 back to 2, and the new
    // key lands directly below "x=1".
    lines_.insert(lines_.begin() + static_cast<long>(position), std::move(line));
  } else {
    // Sets a new section apart by a blank line, unless the list is empty or already ends in one.
    if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(Line{});
    lines_.push_back(ParseLine("[" + std::string(section) + "]"));
    lines_.push_back(std::move(line));
  }
  Changed();
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t defaultValue) const {
  long index = FindKey(section, key);
  int32_t value = 0;
  // A missing key and a value that is no integer both give the default, since value counts only
  // when ParseInteger succeeds.
  return index >= 0 && ParseInteger(ValueOf(lines_[index]), value) ? value : defaultValue;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  long index = FindKey(section, key);
  if (index < 0) return defaultValue;
  std::string value = ValueOf(lines_[index]);
  // The words are tried first because ParseInteger would reject them.
  if (SameTextAscii(value, "true")) return true;
  if (SameTextAscii(value, "false")) return false;
  int32_t number = 0;
  return ParseInteger(value, number) ? number != 0 : defaultValue;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key,
                           double defaultValue) const {
  long index = FindKey(section, key);
  if (index < 0) return defaultValue;
  std::string value = ValueOf(lines_[index]);
  // from_chars knows only the point as decimal separator, whatever the locale. A grouped "1.234,5"
  // becomes "1.234.5", is not read to its end and gives the default.
  std::replace(value.begin(), value.end(), ',', '.');
  const char* begin = value.data();
  // from_chars accepts a minus but no plus, so a plus is stepped over by hand.
  if (!value.empty() && value[0] == '+') ++begin;
  if (begin != value.data() && begin < value.data() + value.size() && *begin == '-')
    return defaultValue;  // "+-1" is no number
  double result = 0;
  auto [end, error] = std::from_chars(begin, value.data() + value.size(), result);
  // The whole value must be used up, so "12abc" gives the default rather than 12.
  if (error != std::errc() || end != value.data() + value.size() || begin == end)
    return defaultValue;
  return result;
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, error == std::errc() ? end : buffer);
  std::replace(text.begin(), text.end(), '.', ',');
  WriteString(section, key, text);
}

bool TIniFile::SectionExists(std::string_view section) const {
  std::vector<Range> ranges = SectionRanges();
  return FindSection(ranges, section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) >= 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  // Built on ReadSectionValues, so a repeated key is listed once here too.
  for (auto& [key, value] : ReadSectionValues(section)) keys.push_back(key);
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<Range> ranges = SectionRanges();
  const Range* range = FindSection(ranges, section);
  if (range == nullptr) return values;
  for (size_t i = range->header + 1; i < range->end; ++i) {
    if (!lines_[i].isKey) continue;
    // Keeps the first of several equal keys, which is also the one that ReadString finds.
    bool seen = std::any_of(values.begin(), values.end(), [&](const auto& pair) {
      return SameTextAscii(pair.first, lines_[i].key);
    });
    if (!seen) values.emplace_back(lines_[i].key, ValueOf(lines_[i]));
  }
  return values;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (!line.isSection) continue;
    // A section name that comes up again, in any ASCII case, is listed once with its first
    // spelling.
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return SameTextAscii(name, line.section);
    });
    if (!seen) names.push_back(line.section);
  }
  return names;
}

void TIniFile::EraseSection(std::string_view section) {
  std::vector<Range> ranges = SectionRanges();
  bool erased = false;
  // From the back, so the earlier ranges stay valid; duplicates of the name go too.
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    if (!SameTextAscii(lines_[range->header].section, section)) continue;
    // The range includes comments and blank lines up to the next header, so they go with the
    // section.
    lines_.erase(lines_.begin() + static_cast<long>(range->header),
                 lines_.begin() + static_cast<long>(range->end));
    erased = true;
  }
  // Counts as one change, however many sections of that name were removed; none if there was no
  // match.
  if (erased) Changed();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  long index = FindKey(section, key);
  if (index < 0) return;
  // Removes only the first match. If the key is there twice, the later one is what reads find from
  // now on.
  lines_.erase(lines_.begin() + index);
  Changed();
}

// The byte-order mark and the kind of line end are kept, so text added afterwards is written in
// the same form. Clearing an empty list is no change.
void TIniFile::Clear() {
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

std::string TIniFile::ToText() const {
  const std::string_view eol = crlf_ ? "\r\n" : "\n";
  std::string text = bom_ ? std::string(Utf8Bom) : std::string();
  for (const Line& line : lines_) {
    text += line.raw;
    // Every line gets a line end, the last included, so text read without a final break gains one.
    text += eol;
  }
  return text;
}

bool TIniFile::UpdateFile() {
  std::string error;
  if (!ReplaceFileAtomic(fileName_, ToText(), &error)) {
    // Flag and counter stay as they are on failure, so Modified still tells of unsaved edits and
    // the call can be repeated.
    SendProtocol(ptException, "TIniFile.UpdateFile... " + error);
    return false;
  }
  // Reset only after the file has been replaced, since from here on the lines count as saved.
  modified_ = false;
  changeCount_ = 0;
  return true;
}
