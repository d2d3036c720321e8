// INI text of any bytes, then writes of fuzzed values under fuzzed sections and keys that
// the format can hold, and deletions of any. The text as it would be written must read
// back to the same text and the same sections and values, and a value must read back as
// written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "IniFiles.h"

namespace {

void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string Everything(const TIniFile& ini) {
  std::string all;
  for (const std::string& section : ini.ReadSections()) {
    all += "[" + section + "]\n";
    for (const auto& [key, value] : ini.ReadSectionValues(section)) all += key + "=" + value + "\n";
  }
  return all;
}

void CheckReadsBack(const TIniFile& ini) {
  const std::string text = ini.ToText();
  TIniFile again("");
  again.SetText(text);
  if (again.ToText() != text) Fail("the written text reads back otherwise", text);
  if (Everything(again) != Everything(ini)) Fail("the written text reads other values", text);
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Names the format can hold: no line break, no blank at either end, and for a key neither
// "=" nor a start that makes a comment or a section line.
bool Holds(std::string_view name, bool key) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return false;
  if (!name.empty() && (Blank(name.front()) || Blank(name.back()))) return false;
  if (!key) return name.find(']') == std::string_view::npos;
  return !name.empty() && name.find('=') == std::string_view::npos && name[0] != ';' &&
         name[0] != '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string text = in.ConsumeRandomLengthString(8192);
  TIniFile ini("");
  ini.SetText(text);
  (void)Everything(ini);
  // A line's last CR that is no part of its line end is lost once the file is written and
  // read again; the read-back checks start from a text without such.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = ' ';
  ini.SetText(text);
  CheckReadsBack(ini);

  while (in.remaining_bytes() > 0) {
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    const int operation = in.ConsumeIntegralInRange<int>(0, 4);
    // The callers name sections and keys themselves; a line break in one would break the file.
    if (operation <= 2 && !(Holds(section, false) && Holds(key, true))) continue;
    switch (operation) {
      case 0: {
        const int32_t value = in.ConsumeIntegral<int32_t>();
        ini.WriteInteger(section, key, value);
        if (ini.ReadInteger(section, key, ~value) != value)
          Fail("an integer does not read back", key);
        break;
      }
      case 1: {
        std::string value = in.ConsumeRandomLengthString(64);
        ini.WriteString(section, key, value);
        for (char& c : value)
          if (c == '\r' || c == '\n') c = ' ';
        const bool plain = value.empty() || (!Blank(value.front()) && !Blank(value.back()) &&
                                             value.front() != '"' && value.front() != '\'');
        if (plain && ini.ReadString(section, key, "\x01") != value)
          Fail("a value does not read back", value);
        break;
      }
      case 2:
        ini.WriteFloat(section, key, in.ConsumeFloatingPoint<double>());
        (void)ini.ReadFloat(section, key, 0);
        (void)ini.ReadBool(section, key, false);
        break;
      case 3:
        ini.DeleteKey(section, key);
        break;
      default:
        ini.EraseSection(section);
        if (ini.SectionExists(section)) Fail("an erased section is still there", section);
        break;
    }
  }
  CheckReadsBack(ini);
  return 0;
}
