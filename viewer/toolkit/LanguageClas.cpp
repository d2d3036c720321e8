/*
 * Holds tables of languages, with a list of words in each, and looks texts up in the active one. A
 * table travels through a binary stream with fixed reserved areas, and CheckUpdates merges
 * line-based text files into it from one folder per language. Words correspond across languages by
 * their position in the list, so the imports fill the other languages up from the first one, the
 * reference. TranslateLanguageText finds a text in the first language and returns the word at the
 * same position in the active one, which is remembered by GUID with its index cached.
 */
#include "LanguageClas.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "FilesAndFoldersUtils.h"
#include "FormatUtils.h"
#include "LangUtils.h"
#include "LoggerUtils.h"
#include "MachineUtils.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"
#include "WMisc.h"

// The four slots TranslateLanguageText searches in this order; a null slot is passed over.
TLanguages* GlobalLanguages1 = nullptr;
TLanguages* GlobalLanguages2 = nullptr;
TLanguages* GlobalLanguages3 = nullptr;
TLanguages* GlobalLanguages4 = nullptr;

STORED_TABLE(TWordItem, TStreamableCollectionItem, STORED(Integer, ID), STORED(Unicode, Text),
             STORED(Unicode, Beschreibung), STORED(Boolean, UnVisible),
             STORED(Boolean, CanUnVisible))
STORED_TABLE(TWordItems, TStreamableCollection)
STORED_TABLE(TLanguage, TStreamableCollectionItem, STORED(Unicode, Name), STORED(Unicode, GUID),
             STORED(Boolean, CanEdit), STORED(Boolean, CanDelete), STORED(Float, LastEdit),
             STORED(Unicode, Verfasser), STORED(Float, Created), STORED(List, WordItems),
             STORED(Integer, ImageIndex))
STORED_TABLE(TLanguages, TStreamableCollection, STORED_SET(Unicode, ActiveLanguageGUID),
             STORED(Integer, ActiveLanguageIndex), STORED(Integer, Version),
             STORED(Float, LastGermanFileImport), STORED_SET(Unicode, BibliothekenName),
             STORED(Unicode, LanguageFolder))

namespace {

// Reserved areas of the ".Lan" layout.
constexpr size_t FileHeadReserved = 100;
constexpr size_t FileTailReserved = 980;
constexpr size_t WordListReserved = 100;
constexpr size_t LanguageTailReserved = 96;
constexpr size_t WordTailReserved = 18;
// The fewest bytes a record can take: every text empty.
constexpr size_t MinWordRecord = 4 + 4 + 4 + 1 + 1 + WordTailReserved;
// Comes to 234 bytes: the four-byte lengths of three empty texts, two flags, two doubles, the word
// count, the image index and both reserved areas. It has to follow the layout of
// TLanguage::SaveToStream, or CheckCount would refuse good files.
constexpr size_t MinLanguageRecord =
    4 + 4 + 1 + 1 + 8 + 4 + 8 + 4 + WordListReserved + 4 + LanguageTailReserved;

// Stands for a line break inside a field, so that a word with several lines still takes one line
// of the text file.
const std::string LineBreakMark = "#>";
const std::string ExportBarMark = "\xC3\xBE";  // "þ"
const std::string ImportBarMark = "\xC2\xA6";  // "¦"

// Pairs EnterMethode with LeaveMethode over a scope, early returns and exceptions included. An
// index of -1 means nothing was entered because there was no logger; the logger is tested again at
// the end, as it may have gone in the meantime.
class TTraceBlock {
 public:
  explicit TTraceBlock(const std::string& name)
      : index_(GlobalLogger ? GlobalLogger->EnterMethode(name) : -1) {}
  ~TTraceBlock() {
    if (GlobalLogger && index_ >= 0) GlobalLogger->LeaveMethode(index_);
  }
  // A copy would leave the same entry a second time.
  TTraceBlock(const TTraceBlock&) = delete;
  TTraceBlock& operator=(const TTraceBlock&) = delete;

 private:
  int index_;
};

void Trace(const std::string& text) {
  if (GlobalLogger) GlobalLogger->Write(text);
}
void TraceException(const std::string& text) {
  if (GlobalLogger) GlobalLogger->WriteException(text);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each position and
// the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The texts of the stream are ANSI, those in memory UTF-8; reading and writing them through this
// pair keeps the conversion in one place.
std::string ReadText(TReadStream& F) { return AnsiToUtf8(ReadAnsiStringFromStream(F)); }
void WriteText(TMemoryStream& F, std::string_view utf8) {
  WriteAnsiStringToStream(F, Utf8ToAnsi(utf8));
}
bool ReadFlag(TReadStream& F) { return ReadByteFromStream(F) != 0; }
void WriteFlag(TMemoryStream& F, bool value) { WriteByteToStream(F, value ? 1 : 0); }

// A count from the file must fit the bytes that remain, or the file is damaged.
void CheckCount(const TReadStream& F, int32_t count, size_t minRecord, const char* what) {
  // Dividing the remaining bytes avoids the overflow that multiplying a huge count could cause.
  // With 320 bytes left and word records of at least 32 bytes, 10 words pass and 11 raise. Zero
  // and negative counts pass, and the loops of the callers then read no record.
  if (count > 0 && static_cast<size_t>(count) > F.Remaining() / minRecord)
    throw EStreamReadError(std::string(what) + " " + std::to_string(count) + " an Position " +
                           std::to_string(F.Position()) + " überschreitet das Dateiende");
}

std::u16string Utf16FromBytes(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Takes two bytes per unit and drops an odd last byte. The bytes 41 00 give 0x0041 in
  // little-endian order and 0x4100 in big-endian order.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return units;
}

// The lines of a text file as the platform's text reader gives them: a byte-order mark
// selects UTF-8 or UTF-16, otherwise the bytes are Windows-1252. Raises when unreadable.
std::vector<std::string> ReadTextLines(const std::string& fileName) {
  // The exception ends up in the callers' handlers: TLanguage::LoadFromFile answers false,
  // ImportWords writes it to the log.
  if (!FileExists(fileName)) throw std::runtime_error("Datei " + fileName + " fehlt");
  const std::string bytes = File2Str(fileName);
  std::string text;
  // The mark itself is cut off, three bytes for UTF-8 and two for UTF-16; left in, it would become
  // part of the first field and spoil the number there.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    text = bytes.substr(3);
  else if (bytes.starts_with("\xFF\xFE"))
    text = Utf16ToUtf8(Utf16FromBytes(std::string_view(bytes).substr(2), false));
  else if (bytes.starts_with("\xFE\xFF"))
    text = Utf16ToUtf8(Utf16FromBytes(std::string_view(bytes).substr(2), true));
  else
    text = AnsiToUtf8(bytes);
  TStringList lines;
  lines.SetText(text);
  std::vector<std::string> result;
  result.reserve(lines.Entries.size());
  for (auto& entry : lines.Entries) result.push_back(std::move(entry.Text));
  return result;
}

// Fields split at every "|"; missing trailing fields read as empty.
struct TLineFields {
  explicit TLineFields(std::string_view line) {
    size_t start = 0;
    // A line with n bars gives n + 1 fields: "12|Datei|" yields "12", "Datei" and an empty third
    // field. An empty line still yields one empty field.
    for (size_t bar = line.find('|'); bar != std::string_view::npos; bar = line.find('|', start)) {
      fields_.emplace_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    fields_.emplace_back(line.substr(start));
  }
  std::string operator[](size_t index) const {
    return index < fields_.size() ? fields_[index] : std::string();
  }
  int32_t ID() const { return StrToIntIgnorePoints((*this)[0], 0); }

 private:
  std::vector<std::string> fields_;
};

std::string UnescapeLineBreaks(const std::string& field) {
  return ReplaceAll(field, LineBreakMark, CRLFText);
}
std::string UnescapeImportField(const std::string& field) {
  return ReplaceAll(UnescapeLineBreaks(field), ImportBarMark, "|");
}
// For example "a|b", a line break and "c" become "aþb#>c", which holds neither a field separator
// nor a CRLF.
std::string EscapeExportField(const std::string& field) {
  return ReplaceAll(ReplaceAll(field, "|", ExportBarMark), CRLFText, LineBreakMark);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A safe subset of the platform's Format: "%%", "%s", "%d", "%x", "%f" and "%.Nf". A
// directive without a fitting value stays as it stands, so a word text from a file can
// never read beyond the values given.
std::string FormatWithArgs(std::string_view format, std::initializer_list<TFormatArg> params) {
  // Walks the format once, with next pointing at the value the following directive will take.
  std::string out;
  auto next = params.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end starts no directive and is copied like any other character.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    // -1 means that no precision was written, while "%.f" gives 0.
    int precision = -1;
    if (format[j] == '.') {
      precision = 0;
      // Reading stops once the number has reached 100, so it stays below 1000 and cannot overflow.
      // In "%.1234f" the 4 is then taken for the kind, and the whole directive comes out as plain
      // text.
      for (++j; j < format.size() && format[j] >= '0' && format[j] <= '9' && precision < 100; ++j)
        precision = precision * 10 + (format[j] - '0');
    }
    const char kind = j < format.size() ? format[j] : '\0';
    // Copies just the percent sign and lets the loop go on with the next character, so "%q"
    // appears unchanged and uses up no value.
    if (kind != 's' && kind != 'd' && kind != 'x' && kind != 'f') {
      out += format[i];
      continue;
    }
    // Each directive takes the next value; a missing or unfitting one leaves it as written.
    const TFormatArg* value = next != params.end() ? &*next++ : nullptr;
    if (kind == 's' && value && std::holds_alternative<std::string>(*value)) {
      out += std::get<std::string>(*value);
    } else if ((kind == 'd' || kind == 'x') && value && std::holds_alternative<int64_t>(*value)) {
      char buffer[32];
      // Hexadecimal digits are upper case, and a negative number appears in two's complement, -1
      // as sixteen F. The longest result, 20 characters with the sign, fits the buffer.
      std::snprintf(buffer, sizeof buffer, kind == 'd' ? "%lld" : "%llX",
                    static_cast<long long>(std::get<int64_t>(*value)));
      out += buffer;
    } else if (kind == 'f' && value && std::holds_alternative<double>(*value)) {
      // "%f" without a precision gets two decimals.
      out += FormatFloatDecimals(std::get<double>(*value), precision < 0 ? 2 : precision, false);
    } else {
      // The value counts as used even here: "%d %s" with the texts "A" and "B" gives "%d B".
      out.append(format.substr(i, j - i + 1));
    }
    // Continues behind the directive's last character; the loop's increment does the final step.
    i = j;
  }
  return out;
}

}  // namespace

// ---- TWordItem ----

void TWordItem::Assign(const TWordItem& source) {
  // Writes the fields directly and reports no change; TWordItems::Assign calls Change once after
  // its last word.
  FID = source.FID;
  FText = source.FText;
  FBeschreibung = source.FBeschreibung;
  FUnVisible = source.FUnVisible;
  FCanUnVisible = source.FCanUnVisible;
}

// Reads the fields in the order SaveToStream writes them, including the reserved bytes at the end;
// a changed order would shift everything that follows. After a failure the fields read so far keep
// their new values.
bool TWordItem::LoadFromStream(TReadStream& F) {
  try {
    FID = ReadIntegerFromStream(F);
    FText = ReadText(F);
    FBeschreibung = ReadText(F);
    FUnVisible = ReadFlag(F);
    FCanUnVisible = ReadFlag(F);
    SkipStreamBytes(F, WordTailReserved);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TWordItem::SaveToStream(TMemoryStream& F) const {
  WriteIntegerToStream(F, FID);
  WriteText(F, FText);
  WriteText(F, FBeschreibung);
  WriteFlag(F, FUnVisible);
  WriteFlag(F, FCanUnVisible);
  WriteZeroBytesToStream(F, WordTailReserved);
  return true;
}

// ---- TWordItems ----

void TWordItems::SetItem(int index, const TWordItem& value) {
  if (TWordItem* word = Items(index)) word->Assign(value);
}

void TWordItems::Assign(const TWordItems& source) {
  // The clearing comes before the copying, so source has to be another list; passing the list
  // itself would leave it empty.
  TStreamableCollection::Clear();
  for (int i = 0; i < source.Count(); ++i) {
    BeginUpdate();
    TWordItem* word = Add();
    EndUpdate();
    word->Assign(*source.Items(i));
  }
  Change();
}

// Compares exactly and gives the position of the first match, not its ID. TranslateLanguageText
// uses that position in another language's list.
int TWordItems::IndexOfText(std::string_view aText) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Text() == aText) return i;
  return -1;
}

// Searches by the stored ID, which need not equal the position; with duplicates the first word
// wins.
TWordItem* TWordItems::WordItemOfID(int32_t aID) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->ID() == aID) return Items(i);
  return nullptr;
}

bool TWordItems::LoadFromStream(TReadStream& F) {
  try {
    const int32_t count = ReadIntegerFromStream(F);
    // Checked before the loop, so a damaged count cannot make it add a mass of words.
    CheckCount(F, count, MinWordRecord, "Wortanzahl");
    // Words are appended to what the list already holds, and those read before a failure stay in
    // it.
    for (int32_t i = 0; i < count; ++i)
      if (!Add()->LoadFromStream(F)) return false;
    SkipStreamBytes(F, WordListReserved);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TWordItems::SaveToStream(TMemoryStream& F) const {
  WriteIntegerToStream(F, Count());
  for (int i = 0; i < Count(); ++i) Items(i)->SaveToStream(F);
  WriteZeroBytesToStream(F, WordListReserved);
  return true;
}

// Gives one line per word in the field order the import reads: ID, text, description, then the two
// flags as 1 or 0. A word with ID 7 might read "7|Open|Menu|0|1".
std::string TWordItems::Text() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const TWordItem& word = *Items(i);
    out += std::to_string(word.ID()) + "|" + EscapeExportField(word.Text()) + "|" +
           EscapeExportField(word.Beschreibung()) + "|" + (word.UnVisible() ? "1" : "0") + "|" +
           (word.CanUnVisible() ? "1" : "0") + CRLFText;
  }
  return out;
}

// ---- TLanguage ----

TLanguage::TLanguage(TStreamableCollection* collection)
    : TStreamableCollectionItem(collection),
      FGUID(CreateGUIDHexString()),
      FWordItems(std::make_unique<TWordItems>(this)) {
  Watch(*FWordItems);
}

// The cast is unchecked, so a language may belong to no other kind of collection than TLanguages.
// Without a collection the result is null.
TLanguages* TLanguage::Parent() const { return static_cast<TLanguages*>(Collection()); }

// A language outside a table counts as first, which spares LoadFromFile from following a null
// Parent().
bool TLanguage::IsFirst() const {
  const TLanguages* table = Parent();
  return table == nullptr || table->Items(0) == this;
}

void TLanguage::Assign(const TLanguage& source) {
  FName = source.FName;
  // The GUID is copied too, replacing the one the constructor created. TLanguages::Assign depends
  // on this: the active GUID it takes over must match one of the copied languages.
  FGUID = source.FGUID;
  FCanEdit = source.FCanEdit;
  FCanDelete = source.FCanDelete;
  FLastEdit = source.FLastEdit;
  FVerfasser = source.FVerfasser;
  FCreated = source.FCreated;
  FWordItems->BeginUpdate();
  FWordItems->Assign(*source.FWordItems);
  FWordItems->EndUpdate();
  FImageIndex = source.FImageIndex;
}

bool TLanguage::LoadFromStream(TReadStream& F) {
  try {
    FName = ReadText(F);
    FGUID = ReadText(F);
    FCanEdit = ReadFlag(F);
    FCanDelete = ReadFlag(F);
    FLastEdit = ReadDoubleFromStream(F);
    FVerfasser = ReadText(F);
    FCreated = ReadDoubleFromStream(F);
    // A language without a GUID could not be found as the active one, so it gets a fresh one.
    if (FGUID.empty()) SetGUID(CreateGUIDHexString());
    if (!FWordItems->LoadFromStream(F)) return false;
    FImageIndex = ReadIntegerFromStream(F);
    SkipStreamBytes(F, LanguageTailReserved);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLanguage::SaveToStream(TMemoryStream& F) const {
  WriteText(F, FName);
  WriteText(F, FGUID);
  WriteFlag(F, FCanEdit);
  WriteFlag(F, FCanDelete);
  WriteDoubleToStream(F, FLastEdit);
  WriteText(F, FVerfasser);
  WriteDoubleToStream(F, FCreated);
  FWordItems->SaveToStream(F);
  WriteIntegerToStream(F, FImageIndex);
  WriteZeroBytesToStream(F, LanguageTailReserved);
  return true;
}

bool TLanguage::LoadFromFile(const std::string& FileName) {
  try {
    std::vector<std::string> lines = ReadTextLines(FileName);
    const bool isFirst = IsFirst();
    const TWordItems* firstWords = isFirst ? nullptr : &Parent()->Items(0)->WordItems();
    // Lines beyond the length of the first language have no counterpart there and are dropped:
    // with 100 reference words, a file of 120 lines loses its last 20.
    if (firstWords)
      while (lines.size() > static_cast<size_t>(firstWords->Count())) lines.pop_back();
    TWordItems& words = *FWordItems;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Lines are matched to words by line position; the number in the line is merely stored as
      // the ID. The first language appends a word for each line, the others overwrite the word at
      // that position and append where none exists.
      TWordItem* word = isFirst ? nullptr : words.Items(static_cast<int>(i));
      if (!word) word = words.Add();
      const TLineFields fields(lines[i]);
      word->SetID(fields.ID());
      word->SetText(UnescapeLineBreaks(fields[1]));
      word->SetBeschreibung(UnescapeLineBreaks(fields[2]));
    }
    // Fills a short list with the words of the first language. The new word is added before the
    // argument is evaluated, so Count() - 1 is its own position: with 3 words present, the added
    // fourth copies reference word 3.
    if (firstWords)
      while (words.Count() < firstWords->Count())
        words.Add()->Assign(*firstWords->Items(words.Count() - 1));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Fails and keeps the old name when another language of the table has the new one; the language's
// own current name is accepted. Outside a table there is nothing to compare with.
bool TLanguage::CheckChangeName(const std::string& NewName, bool ShowError) {
  if (const TLanguages* table = Parent()) {
    const int taken = table->IndexOfName(NewName);
    if (taken >= 0 && table->Items(taken) != this) return false;
  }
  FName = NewName;
  return true;
}

// ---- TLanguages ----

TLanguages::TLanguages(const void* AOwner, std::string aLanguagesFolder)
    : owner_(AOwner), FLanguageFolder(std::move(aLanguagesFolder)) {}

void TLanguages::SetActiveLanguageGUID(const std::string& v) {
  if (FActiveLanguageGUID == v) return;
  FActiveLanguageGUID = v;
  // Keeps the cached index in step with the GUID; it becomes -1 when no language has that GUID,
  // and CheckLanguage then searches again later.
  FActiveLanguageIndex = IndexOfGUID(v);
  Change();
}

void TLanguages::SetBibliothekenName(const std::string& v) {
  if (FBibliothekenName == v) return;
  FBibliothekenName = v;
  SetChanged(true);
}

TLanguage* TLanguages::Add() {
  BeginUpdate();
  TLanguage* language = TCollectionOf::Add();
  EndUpdate();
  // The new language is already counted here, so a third language is first tried as "Language4".
  // The number rises until the name is free.
  for (int n = Count() + 1;; ++n) {
    const std::string name = "Language" + std::to_string(n);
    if (IndexOfName(name) < 0) {
      language->FName = name;
      break;
    }
  }
  Change();
  return language;
}

void TLanguages::Assign(const TLanguages& source) {
  BeginUpdate();
  TStreamableCollection::Clear();
  // The generated name and GUID of each added language are overwritten by its Assign. As the table
  // is cleared first, source must be a different table.
  for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.Items(i));
  FActiveLanguageGUID = source.FActiveLanguageGUID;
  FVersion = source.FVersion;
  FBibliothekenName = source.FBibliothekenName;
  EndUpdate();
  Change();
}

int TLanguages::IndexOfName(std::string_view aName) const {
  for (int i = 0; i < Count(); ++i)
    if (SameAnsiText(Items(i)->Name(), aName)) return i;
  return -1;
}

int TLanguages::IndexOfGUID(std::string_view aLanguageGUID) const {
  for (int i = 0; i < Count(); ++i)
    if (SameAnsiText(Items(i)->GUID(), aLanguageGUID)) return i;
  return -1;
}

TLanguage* TLanguages::LanguageOfGUID(std::string_view aLanguageGUID) const {
  // Relies on Items giving null for the -1 of an unknown GUID.
  return Items(IndexOfGUID(aLanguageGUID));
}

bool TLanguages::LoadFromStream(TReadStream& F) {
  try {
    SkipStreamBytes(F, FileHeadReserved);
    FActiveLanguageGUID = ReadText(F);
    FVersion = ReadIntegerFromStream(F);
    // A newer layout is refused before any language is read, as its records could not be
    // interpreted.
    if (FVersion > 1) return false;
    const int32_t count = ReadIntegerFromStream(F);
    CheckCount(F, count, MinLanguageRecord, "Sprachenanzahl");
    for (int32_t i = 0; i < count; ++i)
      if (!Add()->LoadFromStream(F)) return false;
    // This value is read to keep the position and then discarded; SaveToStream writes 0.0 in its
    // place.
    ReadDoubleFromStream(F);
    FLastGermanFileImport = ReadDoubleFromStream(F);
    FBibliothekenName = ReadText(F);
    SkipStreamBytes(F, FileTailReserved);
    // The Add calls above reported changes, but a table just loaded has nothing to save.
    SetChanged(false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLanguages::SaveToStream(TMemoryStream& F) {
  try {
    WriteZeroBytesToStream(F, FileHeadReserved);
    WriteText(F, FActiveLanguageGUID);
    WriteIntegerToStream(F, 1);  // the one layout this writer knows
    WriteIntegerToStream(F, Count());
    for (int i = 0; i < Count(); ++i) Items(i)->SaveToStream(F);
    WriteDoubleToStream(F, 0.0);
    WriteDoubleToStream(F, FLastGermanFileImport);
    WriteText(F, FBibliothekenName);
    WriteZeroBytesToStream(F, FileTailReserved);
    SetChanged(false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLanguages::LoadFromFile(const std::string& Filename) {
  if (!FileExists(Filename)) return false;
  TTraceBlock block("TLanguages.LoadFromFile... " + Filename);
  try {
    const std::string bytes = File2Str(Filename);
    TReadStream stream(bytes);
    const bool result = LoadFromStream(stream);
    // Runs even when the loading failed midway, so the languages read up to then still get an
    // active one. A stream without an active GUID falls back to the first language.
    if (FActiveLanguageGUID.empty() && Count() > 0) FActiveLanguageGUID = Items(0)->GUID();
    if (!FActiveLanguageGUID.empty()) FActiveLanguageIndex = IndexOfGUID(FActiveLanguageGUID);
    SetChanged(false);
    return result;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLanguages::SaveToFile(const std::string& Filename) {
  TTraceBlock block("TLanguages.SaveToFile...");
  SetHourGlassCursor();
  bool result = false;
  try {
    TMemoryStream stream;
    // If writing the stream fails, the file is not touched. The changed flag is cleared again
    // after the file has been replaced.
    result = SaveToStream(stream) && ReplaceFileAtomic(Filename, stream.Bytes());
    if (result) SetChanged(false);
  } catch (const std::exception&) {
    result = false;
  }
  SetDefaultCursor();
  return result;
}

std::string TLanguages::SaveToString() {
  TMemoryStream stream;
  // An empty string reports the failure.
  if (!SaveToStream(stream)) return {};
  return stream.TakeBytes();
}

bool TLanguages::LoadFromString(std::string_view S) {
  TReadStream stream(S);
  // Unlike LoadFromFile, this chooses no default language and does not look up the active index.
  return LoadFromStream(stream);
}

std::string TLanguages::GetNewLanguageName(const std::string& DefaultName) const {
  // With 3 languages and the default "Text" the first candidate is "Text4". Nothing is added or
  // reserved, so the name is free just until another language takes it.
  for (int n = Count() + 1;; ++n) {
    std::string name = DefaultName + std::to_string(n);
    if (IndexOfName(name) < 0) return name;
  }
}

std::string TLanguages::GetDefaultLanguageFileName(const std::string& FileName) const {
  return JoinPath(FLanguageFolder, ExtractFileNameWithoutExt(FileName) + ".Lan");
}

bool TLanguages::CheckLanguage() {
  // The search by GUID is repeated while the index is -1; any other cached index is taken as it
  // stands.
  if (FActiveLanguageIndex != -1) return true;
  FActiveLanguageIndex = IndexOfGUID(FActiveLanguageGUID);
  return FActiveLanguageIndex >= 0;
}

TLanguage* TLanguages::ActiveLanguage() {
  return CheckLanguage() ? Items(FActiveLanguageIndex) : nullptr;
}

// Index is the position in the word list, not the ID. Without an active language, or with a
// position outside its list, the caller gets LanguageErrorText, so the result can be shown without
// a test.
std::string TLanguages::Gw(int Index) {
  const TLanguage* language = ActiveLanguage();
  const TWordItem* word = language && Index >= 0 ? language->WordItems().Items(Index) : nullptr;
  return word ? word->Text() : std::string(LanguageErrorText);
}

std::string TLanguages::Gwa(int Index, std::initializer_list<TFormatArg> Params) {
  return FormatWithArgs(Gw(Index), Params);
}

bool TLanguages::WantVisibleMessage(int Index) {
  const TLanguage* language = ActiveLanguage();
  const TWordItem* word = language && Index >= 0 ? language->WordItems().Items(Index) : nullptr;
  // An unknown message counts as not wanted.
  return word && !word->UnVisible();
}

void TLanguages::SetVisibleMessage(int Index, bool Visible) {
  // Sets the flag in every language at this position, so the choice holds after a change of the
  // active language. Lists too short for the position are skipped.
  for (int i = 0; i < Count(); ++i) {
    TWordItems& words = Items(i)->WordItems();
    BeginUpdate();
    if (TWordItem* word = words.Items(Index)) word->SetUnVisible(!Visible);
    EndUpdate();
  }
  Change();
}

// ---- folder import ----

void TLanguages::CheckUpdates(const std::string& UpdateMainFolder,
                              const std::string& UpdateFileName, bool MoveFiles) {
  TTraceBlock block("TLanguages.CheckUpdates... " + UpdateFileName);
  if (!FolderExists(UpdateMainFolder)) ForceFolder(UpdateMainFolder);
  // Creating the folder may have failed, hence the second test.
  if (!FolderExists(UpdateMainFolder)) return;
  try {
    std::vector<std::string> names;
    GetSubFolderList(names, UpdateMainFolder, true, false);
    TStringList folders;
    for (auto& name : names) folders.Add(std::move(name));
    // Sorting makes the import independent of the order in which the folders are listed. This
    // matters for an empty table, where the first folder with a file becomes the first language
    // and so the reference.
    folders.Sort();
    for (const auto& entry : folders.Entries) {
      // The folder name serves as the language name; the file lies inside it, for example
      // "German/<UpdateFileName>.txt".
      const std::string folder = JoinPath(UpdateMainFolder, entry.Text);
      const std::string file = JoinPath(folder, UpdateFileName + ".txt");
      if (!FileExists(file)) continue;
      TTraceBlock importBlock("ImportWords...");
      ImportWords(entry.Text, file);
      RecycleFile(entry.Text, folder, file, MoveFiles);
    }
    // ImportWords sets this flag when a file got through; without a change the language file is
    // not rewritten.
    if (Changed()) {
      const std::string fileName = GetDefaultLanguageFileName(UpdateFileName);
      SaveToFile(fileName);
      if (!FileExists(fileName))
        Trace("Die Sprachendatei " + fileName + " konnte nicht erstellt werden!");
    }
  } catch (const std::exception& e) {
    TraceException(std::string("Error in Languages.CheckUpdates... ") + e.what());
  }
}

TLanguage& TLanguages::ImportLanguage(const std::string& S) {
  if (TLanguage* known = Items(IndexOfName(S))) return *known;
  TLanguage& language = *Add();
  language.SetName(S);
  language.SetCanEdit(true);
  language.SetCanDelete(true);
  const TDateTime now = Now();
  language.SetLastEdit(now);
  language.SetCreated(now);
  language.SetVerfasser("Automatic Import");
  // The first language of a table becomes the active one. A later one starts with copies of the
  // first language's words, so positions its file does not mention still hold a text.
  if (language.Index() == 0) {
    SetActiveLanguageGUID(language.GUID());
  } else {
    const TLanguage& first = *Items(0);
    language.WordItems().Assign(first.WordItems());
    language.SetImageIndex(first.ImageIndex());
  }
  return language;
}

void TLanguages::ImportWords(const std::string& S, const std::string& F) {
  try {
    TLanguage& language = ImportLanguage(S);
    const bool isFirst = language.Index() == 0;
    for (const std::string& line : ReadTextLines(F)) ImportLine(language, isFirst, line);
    language.Change();
    // ImportLine writes the word fields directly, past the setters, so the change has to be
    // reported here.
    SetChanged(true);
  } catch (const std::exception& e) {
    TraceException(std::string("TLanguages.CheckUpdates... ") + e.what());
  }
}

void TLanguages::ImportLine(TLanguage& language, bool isFirst, const std::string& line) {
  const TLineFields fields(line);
  const int32_t id = fields.ID();
  // The number decides how far the list is filled up below; the limit keeps a stray large one from
  // creating a flood of words.
  if (id > MaxImportWordID) {
    Trace("ImportWords ID " + std::to_string(id) + " > " + std::to_string(MaxImportWordID) +
          ", Zeile übersprungen");
    return;
  }
  TWordItems& words = language.WordItems();
  bool isNew = false;
  // Here the number is ID and position in one. With 5 words and number 7, words 5, 6 and 7 are
  // added with their positions as IDs; 7 then gets the line's texts, while 5 and 6 keep "Autofill"
  // until lines of their own arrive.
  while (id >= words.Count()) {
    TWordItem& word = *words.Add();
    word.FID = word.Index();
    word.FText = word.FBeschreibung = "Autofill";
    isNew = true;
  }
  TWordItem* word = words.Items(id);
  try {
    // A negative number passes the limit and the loop above and ends here; it is logged and the
    // next line goes on.
    if (!word) throw std::out_of_range("Wortnummer " + std::to_string(id) + " ungültig");
    word->FID = id;
    word->FText = UnescapeImportField(fields[1]);
    word->FBeschreibung = UnescapeImportField(fields[2]);
  } catch (const std::exception& e) {
    TraceException(std::string("ImportWords ") + e.what());
  }
  // Visibility is taken over just when this line had to add words; for a word already present, a
  // setting made through SetVisibleMessage survives the import. The pointer is valid here, because
  // the loop has added words up to this position.
  if (isNew) {
    word->FUnVisible = UnescapeImportField(fields[3]) == "1";
    word->FCanUnVisible = UnescapeImportField(fields[4]) == "1";
  }
  if (!isFirst) return;
  // The other languages are filled up to the same position with copies from the first, so the
  // lists keep corresponding. Words they already have are left alone, and position stays within
  // the first list because it is at most id.
  for (int i = 1; i < Count(); ++i) {
    TWordItems& other = Items(i)->WordItems();
    try {
      while (id >= other.Count()) {
        const int position = other.Count();
        TWordItem& copy = *other.Add();
        copy.Assign(*words.Items(position));
        copy.FID = position;
      }
    } catch (const std::exception& e) {
      TraceException(std::string("ImportWords 3.5 ") + e.what());
    }
  }
}

void TLanguages::RecycleFile(const std::string& S, const std::string& P, const std::string& F,
                             bool MoveFiles) {
  try {
    const std::string recycle = JoinPath(P, "Recycle");
    ForceFolder(recycle);
    // Without the folder there is no target, and the file stays where it is.
    if (!FolderExists(recycle)) return;
    const std::string target = JoinPath(recycle, GetLastPathSegment(F));
    // The German words are the reference every other language is completed from.
    if (!SameAnsiText(S, "German") && MoveFiles) {
      if (MoveFileReplacing(F, target)) Trace("Move Languagefile " + F + " to " + target);
    } else {
      Trace("Ignore Languagefile " + F + " move to " + target);
    }
  } catch (const std::exception& e) {
    Trace(std::string("TLanguages.CheckUpdates... ") + e.what());
  }
}

// ---- translation over the slots ----

std::string TranslateLanguageText(std::string_view Text, std::string_view Default) {
  std::string result(Default);
  for (TLanguages* table :
       {GlobalLanguages1, GlobalLanguages2, GlobalLanguages3, GlobalLanguages4}) {
    // CheckLanguage also looks up the active index that is read further down. An unusable slot, or
    // an empty text, sets the result back to the default.
    if (!table || !table->CheckLanguage() || Text.empty()) {
      result = std::string(Default);
      continue;
    }
    const TLanguage* first = table->Items(0);
    const int i = first ? first->WordItems().IndexOfText(Text) : -1;
    if (i < 0) {
      // A miss does not end the search. If no slot has the text, the last one decides: a miss in
      // slot 1 followed by three null slots returns the default, a miss in slot 4 returns
      // LanguageErrorText.
      result = std::string(LanguageErrorText);
      continue;
    }
    const TLanguage* active = table->Items(table->ActiveLanguageIndex());
    const TWordItem* word = active ? active->WordItems().Items(i) : nullptr;
    // An empty or missing translation falls back to the reference word of the first language, and
    // the first slot with a hit ends the search.
    if (word && !word->Text().empty()) return word->Text();
    return first->WordItems().Items(i)->Text();
  }
  return result;
}
