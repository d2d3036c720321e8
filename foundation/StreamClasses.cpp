/*
 * Writes objects described by property tables as binary records, reads them back, and copies,
 * measures, sorts and merges the lists built from them. A record is a 4-byte end position followed
 * by the stored properties in table order, without names or tags, so writing, reading and
 * relocating must walk the same table alike. Child objects and list rows nest as records of their
 * own. Load errors are thrown inside and reported once by the public function, which returns
 * false. Changes travel from child to owner through OnChange, which rows and lists hold back while
 * an update is open.
 */
#include "StreamClasses.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "AsciiText.h"
#include "GermanCollator.h"
#include "HourGlass.h"
#include "ProtocolUtils.h"
#include "SortUtils.h"
#include "TextEncoding.h"
#include "WMisc.h"

namespace {

void ReportError(std::string_view text) { SendProtocol(ptError, text); }
void ReportExceptionText(std::string_view text) { SendProtocol(ptException, text); }

// A load failure already described where it happened; the outermost public operation
// reports it, once.
class ERecordFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Eight bytes a step: a record's texts are read whole, and most are plain ASCII.
bool IsAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    // memcpy reads the word from any address, aligned or not. All words are merged by OR, so a
    // single byte of 0x80 or more anywhere leaves its top bit set for the mask at the end.
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// UTF-8 in memory, Windows-1252 on the record; plain ASCII needs no conversion.
void WriteAnsiText(TMemoryStream& stream, std::string_view utf8) {
  if (IsAscii(utf8)) {
    WriteAnsiStringToStream(stream, utf8);
  } else {
    WriteAnsiStringToStream(stream, Utf8ToAnsi(utf8));
  }
}

std::string AnsiBytesToUtf8(std::string_view bytes) {
  return IsAscii(bytes) ? std::string(bytes) : AnsiToUtf8(bytes);
}

void StoreText(const TPropInfo& p, TPersistent& object, std::string_view value) {
  // AssignText is optional in a property table. Where it exists the value is handed over as a
  // view; otherwise a temporary string is built for SetText.
  if (p.AssignText) {
    p.AssignText(object, value);
  } else {
    p.SetText(object, std::string(value));
  }
}

void PatchInteger(TMemoryStream& stream, size_t position, int32_t value) {
  // Used to fill in a record's end word once its body is written. The position is put back, so
  // writing goes on behind the body.
  size_t back = stream.Position();
  stream.SetPosition(position);
  WriteIntegerToStream(stream, value);
  stream.SetPosition(back);
}

// ---- reading inside a record: every count is checked against the record's bytes ----

int32_t ReadCount(TReadStream& stream) { return ReadIntegerFromStream(stream); }

std::string_view ReadBody(TReadStream& stream, int32_t count, size_t unitSize) {
  if (count <= 0) return {};
  // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 15 bytes left
  // and 2 bytes a unit 7 units fit, so a count of 8 throws. Zero and negative counts have already
  // returned an empty view.
  if (static_cast<size_t>(count) > stream.Remaining() / unitSize) {
    throw EStreamReadError("Länge " + std::to_string(count) + " an Position " +
                           std::to_string(stream.Position()) + " überschreitet das Datensatzende");
  }
  return stream.Take(static_cast<size_t>(count) * unitSize);
}

void ReadRecordUnicode(TReadStream& stream, TPersistent& object, const TPropInfo& p) {
  std::string_view bytes = ReadBody(stream, ReadCount(stream), 2);
  // Most texts are plain ASCII: their UTF-8 is the low byte of each unit, gathered in a
  // reused buffer and stored without an intermediate UTF-16 copy.
  const size_t count = bytes.size() / 2;
  thread_local std::string ascii;
  ascii.resize(count);
  size_t plain = 0;
  for (; plain < count; ++plain) {
    const unsigned char low = static_cast<unsigned char>(bytes[2 * plain]);
    // The fast path ends at the first unit that is not ASCII: 41 00 is taken as "A", while E4 00
    // stops the loop. The whole text is then converted again from its first unit, so the part
    // already gathered is simply dropped.
    if (bytes[2 * plain + 1] != 0 || low >= 0x80) break;
    ascii[plain] = static_cast<char>(low);
  }
  if (plain == count) {
    StoreText(p, object, ascii);
    // Keep no large text's buffer alive for the thread's lifetime.
    if (ascii.capacity() > 65536) std::string().swap(ascii);
    return;
  }
  std::u16string units(count, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // The low byte comes first on the record, whatever the machine's own byte order: the bytes AC
    // 20 become the unit 0x20AC.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  p.SetText(object, Utf16ToUtf8(units));
}

bool ReadRecord(TPersistent& object, TReadStream& stream, bool& tail, std::string_view ignoreClass);

// Restores the reader's limit when a record is left, by any path.
class LimitScope {
 public:
  // Narrowing the limit to the record's end makes the length checks of ReadBody and of nested
  // records measure against this record instead of the whole buffer. A damaged count therefore
  // cannot reach into the next record.
  LimitScope(TReadStream& stream, size_t limit) : stream_(stream), saved_(stream.Limit()) {
    stream.SetLimit(limit);
  }
  ~LimitScope() { stream_.SetLimit(saved_); }

 private:
  TReadStream& stream_;
  size_t saved_;
};

// Pairs BeginUpdate with EndUpdate on every way out, exceptions included. Change() of rows and
// lists returns at once while UpdateCount is above 0, so setters called during a load or an
// assignment raise no events.
template <class T>
class UpdateScope {
 public:
  explicit UpdateScope(T& object) : object_(object) { object_.BeginUpdate(); }
  ~UpdateScope() { object_.EndUpdate(); }

 private:
  T& object_;
};

bool ReadRowRecord(TStreamableCollectionItem& row, TReadStream& stream) {
  UpdateScope rowUpdate(row);
  // The flag stays local: fields of a newer record are skipped without marking the row. The result
  // tells ReadRows whether the record was too short for this row's table. When ReadRecord throws,
  // the changed mark is not reset here.
  bool tail = false;
  const bool complete = ReadRecord(row, stream, tail, {});
  row.SetChanged(false);
  return complete;
}

// However the load ends, the list keeps the rows read so far and no others, as if it had
// been cleared first.
class TrimScope {
 public:
  explicit TrimScope(TStreamableCollection& list) : list_(list) {}
  ~TrimScope() { list_.TruncateRows(Loaded); }
  int32_t Loaded = 0;

 private:
  TStreamableCollection& list_;
};

void ReadRows(TStreamableCollection& list, TReadStream& stream) {
  UpdateScope update(list);
  // A list that reuses rows is not cleared. Its existing row objects are filled again one after
  // the other, and TrimScope removes those beyond the rows loaded. With 5 old rows and a count of
  // 3 the last 2 go.
  const bool reuse = list.ReusesRowsOnLoad();
  if (!reuse) list.Clear();
  TrimScope trim(list);
  int32_t count;
  try {
    count = ReadCount(stream);
  } catch (const std::exception& e) {
    throw ERecordFailure(list.ClassName() + ".LoadFromStream... " + e.what());
  }
  // Each row takes at least its 4-byte end word: a larger count cannot be genuine.
  if (count > 0 && static_cast<size_t>(count) > stream.Remaining() / 4) {
    throw ERecordFailure(list.ClassName() + ".LoadFromStream... Zeilenzahl " +
                         std::to_string(count) + " passt nicht in " +
                         std::to_string(stream.Remaining()) + " Bytes");
  }
  list.ReserveRows(count);
  for (int32_t i = 0; i < count; ++i) {
    const size_t start = stream.Position();
    TStreamableCollectionItem* row = list.RowForLoad(i, reuse);
    // The row counts as loaded before its record is read, so a row that fails stays in the list as
    // the last one. A failure at index 2 leaves 3 rows, even if the list held more before.
    trim.Loaded = i + 1;
    bool complete;
    try {
      complete = ReadRowRecord(*row, stream);
    } catch (...) {
      // Leave the row a failed load leaves in a new row: read it again into one.
      stream.SetPosition(start);
      // The second read usually fails at the same place, and then its exception leaves from here.
      // The throw below covers the case that it succeeds, so that the first failure is still
      // passed on.
      ReadRowRecord(*list.RenewRowForLoad(i), stream);
      throw;
    }
    if (!complete) {
      // An older, shorter record: the fields it lacks keep a new row's defaults.
      stream.SetPosition(start);
      // RowForLoad may have given a reused row with old values, or a new one that skipped making
      // its own IDs for the load. The renewed row is constructed without that mark and has its
      // normal defaults before the short record is read over them.
      ReadRowRecord(*list.RenewRowForLoad(i), stream);
    }
  }
  list.SetChanged(false);
}

void ReadProperty(TPersistent& object, const TPropInfo& p, TReadStream& stream) {
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      // These four kinds share one form on the record, a 4-byte integer; the property's own setter
      // turns it back into its type.
      p.SetInt(object, ReadIntegerFromStream(stream));
      break;
    case TPropKind::Float:
      p.SetFloat(object, ReadDoubleFromStream(stream));
      break;
    case TPropKind::Int64:
      p.SetInt64(object, ReadInt64FromStream(stream));
      break;
    case TPropKind::Ansi: {
      std::string_view bytes = ReadBody(stream, ReadCount(stream), 1);
      if (IsAscii(bytes)) {
        StoreText(p, object, bytes);
      } else {
        p.SetText(object, AnsiToUtf8(bytes));
      }
      break;
    }
    case TPropKind::Bytes:
      StoreText(p, object, ReadBody(stream, ReadCount(stream), 1));
      break;
    case TPropKind::Unicode:
      ReadRecordUnicode(stream, object, p);
      break;
    case TPropKind::Strings:
      // A getter that gives null reads nothing, just as WriteRecord writes nothing for it. The
      // object being read must therefore have the same children present as the one that was
      // written, or every later property is read from the wrong place.
      if (TStringList* lines = p.GetStrings(object)) {
        lines->SetText(AnsiBytesToUtf8(ReadBody(stream, ReadCount(stream), 1)));
      }
      break;
    case TPropKind::Stream:
      if (TMemoryStream* bytes = p.GetStream(object)) {
        int32_t count = ReadCount(stream);
        if (count > 0) {
          std::string_view body = ReadBody(stream, count, 1);
          // The stream holds exactly what was written, not stale bytes behind it.
          bytes->Clear();
          bytes->Write(body.data(), body.size());
          bytes->SetPosition(0);
        }
      }
      break;
    case TPropKind::List:
      if (TStreamableCollection* list = p.GetList(object)) ReadRows(*list, stream);
      break;
    case TPropKind::Object:
      if (TStreamableClass* child = p.GetObject(object)) {
        bool tail = false;
        // The nested record has its own end word and moves the stream to its own end. Its tail
        // flag is dropped, so unknown fields in a child do not mark the outer object.
        ReadRecord(*child, stream, tail, {});
      }
      break;
    case TPropKind::Callback:
      break;
  }
}

std::string LoadFailureText(const TPersistent& object, std::string_view property, size_t position,
                            std::string_view message) {
  return "LoadStreamableClassFromStream... (" + object.ClassName() + ", " + std::string(property) +
         ", Position " + std::to_string(position) + ") " + std::string(message);
}

// True when the record held every stored property this reader knows.
bool ReadRecord(TPersistent& object, TReadStream& stream, bool& tail,
                std::string_view ignoreClass) {
  size_t start = stream.Position();
  int32_t endWord;
  try {
    endWord = ReadIntegerFromStream(stream);
  } catch (const std::exception& e) {
    throw ERecordFailure(LoadFailureText(object, "EndPosition", start, e.what()));
  }
  // The end must lie behind the end word and inside the enclosing record.
  if (endWord < 0 || static_cast<size_t>(endWord) < start + 4 ||
      static_cast<size_t>(endWord) > stream.Limit()) {
    throw ERecordFailure(LoadFailureText(object, "EndPosition", start,
                                         "Ungültige Endposition " + std::to_string(endWord)));
  }
  size_t end = static_cast<size_t>(endWord);
  bool complete = true;
  {
    LimitScope scope(stream, end);
    for (const TPropInfo& p : object.Props().Props()) {
      if (!p.Stored || p.Kind == TPropKind::Callback) continue;  // nothing on the record
      // The name compared is the property's, although the parameter speaks of a class. Skipping
      // reads no bytes, so this fits only a record written with the same property left out.
      if (p.IsObject() && !ignoreClass.empty() && SameTextAscii(p.Name, ignoreClass)) continue;
      // Properties are read strictly in table order, so the ones still to come are those an older
      // table did not have yet. They keep the values the object has now.
      if (stream.Position() >= end) {  // an older, shorter record
        complete = false;
        break;
      }
      size_t position = stream.Position();
      try {
        ReadProperty(object, p, stream);
      } catch (const ERecordFailure&) {
        // The innermost level has already named the class, property and position; passing the
        // exception on unchanged keeps that text instead of wrapping it once for each level.
        throw;
      } catch (const std::exception& e) {
        throw ERecordFailure(LoadFailureText(object, p.Name, position, e.what()));
      }
    }
    // The flag is only ever set here, never cleared: a caller that passes in true gets true back.
    if (stream.Position() < end) tail = true;  // a newer record: skip what we do not know
  }
  // Moving to the stored end, not to where reading stopped, puts the next record at its right
  // start even when this one held unknown fields.
  stream.SetPosition(end);
  return complete;
}

// ---- writing ----

bool WriteRows(TStreamableCollection& list, TMemoryStream& stream, std::string_view ignoreProperty);

bool WriteRecord(const TPersistent& object, TMemoryStream& stream, std::string_view ignoreClass,
                 std::string_view ignoreProperty, int& step, const TPersistent*& lastChild) {
  // step and lastChild belong to the caller because they must outlive an exception:
  // SaveStreamableClassToStream puts them into its error text to show which kind of property and
  // which child was being written.
  bool result = true;
  size_t start = stream.Position();
  // Holds the place of the end word, which is known only after the body; PatchInteger fills it in
  // below.
  WriteIntegerToStream(stream, 0);
  TStoredID::TDigits digits;
  for (const TPropInfo& p : object.Props().Props()) {
    if (!p.Stored) continue;
    switch (p.Kind) {
      case TPropKind::Integer:
      case TPropKind::Boolean:
        step = 1;
        WriteIntegerToStream(stream, p.GetInt(object));
        break;
      case TPropKind::Enumeration:
        step = 2;
        WriteIntegerToStream(stream, p.GetInt(object));
        break;
      case TPropKind::Float:
        step = 3;
        WriteDoubleToStream(stream, p.GetFloat(object));
        break;
      case TPropKind::Ansi:
        step = 4;
        // An ignored property is written as an empty text, not left out. Its 4-byte count stays on
        // the record, so a reader that knows nothing of the omission still finds the following
        // properties.
        WriteAnsiText(stream, !ignoreProperty.empty() && SameTextAscii(p.Name, ignoreProperty)
                                  ? std::string_view()
                                  : p.GetText(object, digits));
        break;
      case TPropKind::Bytes:
        step = 4;
        WriteAnsiStringToStream(stream,
                                !ignoreProperty.empty() && SameTextAscii(p.Name, ignoreProperty)
                                    ? std::string_view()
                                    : p.GetText(object, digits));
        break;
      case TPropKind::Unicode:
        step = 5;
        WriteUnicodeStringToStream(stream, p.GetText(object, digits));
        break;
      case TPropKind::Set:
        step = 6;
        WriteIntegerToStream(stream, p.GetInt(object));
        break;
      case TPropKind::Int64:
        step = 12;
        WriteInt64ToStream(stream, p.GetInt64(object));
        break;
      case TPropKind::Strings:
      case TPropKind::Stream:
      case TPropKind::List:
      case TPropKind::Object: {
        step = 7;
        // Unlike ignoreProperty, this leaves out the whole property with its count or end word.
        // The reader has to pass the same name, since nothing on the record shows the gap.
        if (!ignoreClass.empty() && SameTextAscii(p.Name, ignoreClass)) break;
        if (p.Kind == TPropKind::Strings) {
          step = 8;
          if (TStringList* lines = p.GetStrings(object)) WriteAnsiText(stream, lines->Text());
        } else if (p.Kind == TPropKind::Stream) {
          step = 9;
          if (TMemoryStream* bytes = p.GetStream(object)) {
            WriteAnsiStringToStream(stream, bytes->Bytes());
          }
        } else if (p.Kind == TPropKind::List) {
          step = 10;
          TStreamableCollection* list = p.GetList(object);
          if (list) lastChild = list;
          // After one child has failed the others are no longer written, though plain values still
          // are. The record is useless by then, and the false result says so. The empty
          // ignoreProperty means that the omission applies to this level's own texts and not to
          // the rows below.
          if (list && result) result = WriteRows(*list, stream, {});
        } else {
          step = 11;
          TStreamableClass* child = p.GetObject(object);
          if (child) lastChild = child;
          if (child && result) result = child->SaveToStream(stream);
        }
        break;
      }
      case TPropKind::Callback:
        break;
    }
  }
  // End words count from the beginning of the whole stream, of which this one may be a later
  // piece. With an origin of 1000, a record ending at local position 50 gets the end word 1050.
  size_t end = stream.Origin() + stream.Position();
  // The end word is a signed 32-bit position: a larger record cannot be described.
  if (end > static_cast<size_t>(INT32_MAX)) return false;
  PatchInteger(stream, start, static_cast<int32_t>(end));
  return result;
}

bool WriteRows(TStreamableCollection& list, TMemoryStream& stream,
               std::string_view ignoreProperty) {
  return list.SaveToStream(stream, ignoreProperty);
}

// ---- moving a written record ----

bool WordAt(std::string_view bytes, size_t at, int32_t& value) {
  // Written as a subtraction so that a huge position cannot wrap around: with 10 bytes, a word may
  // start at 6 but not at 7.
  if (at > bytes.size() || bytes.size() - at < 4) return false;
  value = static_cast<int32_t>(LoadWord32(bytes.data() + at));
  return true;
}

// Moves the end words of the record at `at`, which lies shift bytes behind where it was
// written, and leaves `at` at its end.
bool RelocateAt(const TPersistent& object, char* data, std::string_view bytes, size_t& at,
                int64_t shift) {
  int32_t endWord;
  if (!WordAt(bytes, at, endWord)) return false;
  // Where the record ends in the stream now.
  const int64_t end = static_cast<int64_t>(endWord) + shift;
  // A record written at 100 with end word 180 that now lies at 500 has a shift of 400, so its end
  // becomes 580. The new end must leave room for the end word, stay inside the buffer and fit a
  // signed 32-bit number.
  if (end < static_cast<int64_t>(at) + 4 || end > static_cast<int64_t>(bytes.size()) ||
      end > INT32_MAX)
    return false;
  // End words are rewritten during the walk, outer before inner. When a later check fails, the
  // ones already passed remain changed, so after a false result the stream must not be used as a
  // record.
  StoreWord32(data + at, static_cast<uint32_t>(end));
  size_t position = at + 4;
  const size_t stop = static_cast<size_t>(end);
  // Steps over a count and its units: a Unicode text of 3 units takes 4 + 3 * 2 = 10 bytes. Only
  // nested records contain positions, so the contents of texts and streams need no change.
  auto skipCounted = [&](size_t unit) {
    int32_t count;
    if (!WordAt(bytes, position, count) || count < 0) return false;
    position += 4 + static_cast<size_t>(count) * unit;
    return position <= stop;
  };
  for (const TPropInfo& p : object.Props().Props()) {
    if (!p.Stored || p.Kind == TPropKind::Callback) continue;
    if (position >= stop) break;  // an older, shorter record
    position += FixedRecordWidth(p.Kind);
    switch (p.Kind) {
      case TPropKind::Ansi:
      case TPropKind::Bytes:
        if (!skipCounted(1)) return false;
        break;
      case TPropKind::Unicode:
        if (!skipCounted(2)) return false;
        break;
      case TPropKind::Strings:
        // The live object decides whether these bytes exist, as it did when the record was
        // written. It must therefore have the same children now as then.
        if (p.GetStrings(object) && !skipCounted(1)) return false;
        break;
      case TPropKind::Stream:
        if (p.GetStream(object) && !skipCounted(1)) return false;
        break;
      case TPropKind::Object:
        if (const TStreamableClass* child = p.GetObject(object)) {
          // position is passed by reference and comes back at the end of the child's record, ready
          // for the next property.
          if (!RelocateAt(*child, data, bytes, position, shift)) return false;
        }
        break;
      case TPropKind::List:
        if (const TStreamableCollection* list = p.GetList(object)) {
          int32_t count;
          // The rows are walked with the tables of the rows now in the list, so their number must
          // still be the one on the record. A list changed since the writing makes the relocation
          // fail.
          if (!WordAt(bytes, position, count) || count != list->Count()) return false;
          position += 4;
          for (const auto& row : *list) {
            if (!RelocateAt(*row, data, bytes, position, shift)) return false;
          }
        }
        break;
      default:  // fixed width, counted above
        break;
    }
    if (position > stop) return false;
  }
  // The record's own end counts, not the place the walk reached, so the caller goes on at the next
  // record.
  at = stop;
  return true;
}

int32_t TextLength(std::string_view utf8) {
  // Counts code points, because StreamableClassSize allows one byte for each character of an ANSI
  // text: "Grün" has 5 bytes in UTF-8 but counts as 4.
  int32_t n = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    NextCodePoint(utf8, pos);
    ++n;
  }
  return n;
}

}  // namespace

// ---- tables ----

TTypeKind TypeKindOf(TPropKind kind) {
  switch (kind) {
    case TPropKind::Integer:
      return tkInteger;
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
      return tkEnumeration;
    case TPropKind::Set:
      return tkSet;
    case TPropKind::Float:
      return tkFloat;
    case TPropKind::Int64:
      return tkInt64;
    case TPropKind::Ansi:
    case TPropKind::Bytes:
      return tkLString;
    case TPropKind::Unicode:
      return tkUString;
    case TPropKind::Object:
    case TPropKind::List:
    case TPropKind::Strings:
    case TPropKind::Stream:
      return tkClass;
    case TPropKind::Callback:
      return tkMethod;
  }
  return tkUnknown;
}

namespace stored_detail {
const char* const BooleanNames[2] = {"False", "True"};
TPropInfo Callback(const char* name) {
  TPropInfo p;
  p.Name = name;
  p.Kind = TPropKind::Callback;
  return p;
}
}  // namespace stored_detail

TPropTable::TPropTable(const char* className, const TPropTable* base,
                       std::initializer_list<TPropInfo> own)
    : base_(base), own_(own) {
  std::string_view name(className);
  // Only the part behind the last "::" is kept, so a class given as "a::TRow" is called "TRow".
  size_t colon = name.rfind("::");
  className_ = std::string(colon == std::string_view::npos ? name : name.substr(colon + 2));
  // The base class's properties come first, and this order is the order on the record. They are
  // copied, so the base table must be finished before a derived one is made.
  if (base_) props_ = base_->props_;
  props_.insert(props_.end(), own_.begin(), own_.end());
}

const TPropInfo* TPropTable::Find(std::string_view name, bool storedOnly) const {
  // Names are compared without regard to ASCII case, and the first match wins. Base properties
  // stand in front, so a derived property of the same name would not be found.
  for (const TPropInfo& p : props_) {
    if ((p.Stored || !storedOnly) && SameTextAscii(p.Name, name)) return &p;
  }
  return nullptr;
}

bool TPropTable::InheritsFrom(const TPropTable& other) const {
  for (const TPropTable* t = this; t; t = t->base_) {
    // Tables are compared by address, which works because ClassProps() keeps one static table for
    // its class. A copy of a table would not count as the same class.
    if (t == &other) return true;
  }
  return false;
}

// ---- string list ----

std::string TStringList::Text() const {
  std::string text;
  for (const TEntry& e : Entries) {
    // The last entry gets a line break too. SetText adds no empty entry for a final break, so a
    // list whose entries contain no breaks themselves comes back with the same number of lines.
    text += e.Text;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  // The old entries go before text is read, so text must not be a view into one of them. The new
  // entries carry no objects.
  Entries.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t stop = text.find_first_of("\r\n", pos);
    if (stop == std::string_view::npos) {
      Entries.push_back({std::string(text.substr(pos)), nullptr});
      break;
    }
    Entries.push_back({std::string(text.substr(pos, stop - pos)), nullptr});
    pos = stop + 1;
    // CR and LF together count as one break, while either alone is a break as well. "a\r\nb" gives
    // two entries, and "a\n\nb" gives three with an empty one between.
    if (text[stop] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

void TStringList::Sort() {
  icu::Collator* collator =
      CaseSensitive ? GermanCaseSensitiveCollator() : GermanCaseInsensitiveCollator();
  // Without a collator the order falls back to plain byte values, in which upper case comes before
  // lower case whatever CaseSensitive says. Both ways keep equal texts in their former order.
  if (collator == nullptr) {
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Text < b.Text; });
    return;
  }
  std::stable_sort(Entries.begin(), Entries.end(), [&](const TEntry& a, const TEntry& b) {
    UErrorCode s = U_ZERO_ERROR;
    return collator->compareUTF8(a.Text, b.Text, s) == UCOL_LESS;
  });
}

// ---- change events ----

TChangeEvent::TChangeEvent(const TChangeEvent& other) : bits_(other.bits_) {
  // The function object lies on the heap and each event owns its own, so copying must duplicate
  // it; sharing the pointer would free it twice. A forwarding target is not owned, and its address
  // is copied as it is.
  if (other.IsFunction()) bits_ = reinterpret_cast<uintptr_t>(new TNotifyEvent(*other.Function()));
}

TChangeEvent TChangeEvent::ForwardTo(TPersistent& target) {
  TChangeEvent event;
  // The lowest bit marks a forwarding address and tells it from a function pointer; it is free
  // because these objects lie at even addresses. The event keeps only the address, so the target
  // must live as long as the event can be raised.
  event.bits_ = reinterpret_cast<uintptr_t>(&target) | 1;
  return event;
}

TNotifyEvent TChangeEvent::AsFunction() const {
  if (bits_ & 1) {
    TPersistent* target = Target();
    return [target](TPersistent*) { target->Change(); };
  }
  return IsFunction() ? *Function() : TNotifyEvent();
}

void TChangeEvent::operator()(TPersistent* sender) const {
  if (bits_ & 1) {
    // The sender is dropped when forwarding: the target marks itself and raises its own event with
    // itself as sender, so each level up sees its direct child.
    Target()->Change();
  } else if (bits_ != 0) {
    (*Function())(sender);
  } else {
    throw std::bad_function_call();
  }
}

// ---- identifiers ----

std::string NewStoredID() { return CreateGUIDHexString(); }

TStoredID NewStoredIDValue() {
  unsigned char bytes[16];
  CreateGUIDBytes(bytes);  // all zero when none could be made: 32 zeros, as the text gives
  return TStoredID::FromGUIDBytes(bytes);
}

// ---- the record ----

const std::vector<TPropInfo>& GetPublishedPropertyList(const TPersistent& object) {
  return object.Props().Props();
}

bool SaveStreamableClassToStream(const TPersistent& object, TMemoryStream& stream,
                                 std::string_view ignoreClass, std::string_view ignoreProperty) {
  // Kept outside the try block so that the handler can say how far the writing got: step 5 is a
  // Unicode text, 10 a list, 11 a child object.
  int step = 0;
  const TPersistent* lastChild = nullptr;
  try {
    return WriteRecord(object, stream, ignoreClass, ignoreProperty, step, lastChild);
  } catch (...) {
    ReportExceptionText("SaveStreamableClassToStream... (" + object.ClassName() + " " +
                        std::to_string(step) + ") " + CurrentExceptionText());
    if (lastChild) {
      ReportExceptionText("SaveStreamableClassToStream... aChildObject = (" +
                          lastChild->ClassName() + ") " + CurrentExceptionText());
    }
    return false;
  }
}

bool RelocateRecord(const TPersistent& object, TMemoryStream& stream, size_t at, size_t writtenAt) {
  // The difference may be negative when the record moved towards the front, hence the signed
  // arithmetic. RelocateAt advances its position argument; here that is only this function's own
  // copy.
  return RelocateAt(object, stream.Data(), stream.Bytes(), at,
                    static_cast<int64_t>(at) - static_cast<int64_t>(writtenAt));
}

bool LoadStreamableClassFromStream(TPersistent& object, TReadStream& stream, bool& tail,
                                   std::string_view ignoreClass) {
  try {
    // The result is ignored on purpose of the format: a shorter, older record counts as loaded,
    // and the properties it lacks keep their present values. After a failure the properties read
    // before it keep their new values.
    ReadRecord(object, stream, tail, ignoreClass);
    return true;
  } catch (const ERecordFailure& e) {
    ReportExceptionText(e.what());
  } catch (...) {
    ReportExceptionText(LoadFailureText(object, "", stream.Position(), CurrentExceptionText()));
  }
  return false;
}

namespace {

void AssignObjectProperty(const TPropInfo& sp, const TPersistent& source, const TPropInfo* tp,
                          TPersistent& target, bool newID, std::string_view ignoreClass) {
  // Here ignoreClass is compared with class names, while the record functions compare it with
  // property names. The string list and the memory stream are known by the fixed names
  // "TStringList" and "TMemoryStream".
  switch (sp.Kind) {
    case TPropKind::Strings: {
      TStringList* s = sp.GetStrings(source);
      TStringList* t = tp && tp->Kind == TPropKind::Strings ? tp->GetStrings(target) : nullptr;
      if (s && t && !(!ignoreClass.empty() && SameTextAscii("TStringList", ignoreClass))) {
        t->Entries = s->Entries;
      }
      break;
    }
    case TPropKind::Stream: {
      TMemoryStream* s = sp.GetStream(source);
      TMemoryStream* t = tp && tp->Kind == TPropKind::Stream ? tp->GetStream(target) : nullptr;
      if (s && t && s != t &&
          !(!ignoreClass.empty() && SameTextAscii("TMemoryStream", ignoreClass))) {
        s->SetPosition(0);
        t->SetPosition(0);
        t->Write(s->Bytes().data(), s->Size());
      }
      break;
    }
    case TPropKind::List: {
      TStreamableCollection* s = sp.GetList(source);
      if (!s || (!ignoreClass.empty() && SameTextAscii(s->ClassName(), ignoreClass))) break;
      TStreamableCollection* t = tp && tp->Kind == TPropKind::List ? tp->GetList(target) : nullptr;
      if (!t) break;
      // newID is handed on to lists, whose rows then get IDs of their own. A single child object
      // is copied with plain Assign and keeps the IDs found below it.
      if (newID) {
        t->AssignWithNewID(s);
      } else {
        t->Assign(s);
      }
      break;
    }
    case TPropKind::Object: {
      TStreamableClass* s = sp.GetObject(source);
      if (!s || (!ignoreClass.empty() && SameTextAscii(s->ClassName(), ignoreClass))) break;
      TStreamableClass* t = tp && tp->Kind == TPropKind::Object ? tp->GetObject(target) : nullptr;
      if (t) t->Assign(s);
      break;
    }
    default:
      break;
  }
}

void AssignProperty(const TPropInfo& sp, const TPersistent& source, const TPropInfo* tp,
                    TPersistent& target, bool newID, std::string_view ignoreClass) {
  if (sp.IsObject()) {
    AssignObjectProperty(sp, source, tp, target, newID, ignoreClass);
    return;
  }
  if (!tp) return;
  // Kinds need not be equal, only related: any two ordinal kinds exchange their integer and any
  // two text kinds their text. A pair that fits none of the branches is left alone without a
  // report.
  if (sp.IsOrdinal() && tp->IsOrdinal()) {
    tp->SetInt(target, sp.GetInt(source));
  } else if (sp.Kind == TPropKind::Int64 && tp->Kind == TPropKind::Int64) {
    tp->SetInt64(target, sp.GetInt64(source));
  } else if (sp.Kind == TPropKind::Float && tp->Kind == TPropKind::Float) {
    tp->SetFloat(target, sp.GetFloat(source));
  } else if (sp.IsText() && tp->IsText()) {
    TStoredID::TDigits digits;
    StoreText(*tp, target, sp.GetText(source, digits));
    // The copied ID is replaced straight away, while a property called GUID keeps the source's
    // value. A copy made with newID thus differs from its original in ID only.
    if (newID && SameTextAscii(sp.Name, "ID")) tp->SetText(target, NewStoredID());
  }
}

}  // namespace

void AssignStreamableClass(const TPersistent* source, TPersistent* target, bool newID,
                           std::string_view ignoreClass) {
  if (!source) {
    ReportError("AssignStreamableClass... SourceClass = nil!");
    return;
  }
  if (!target) {
    ReportError("AssignStreamableClass... TargetClass = nil! " + source->ClassName());
    return;
  }
  try {
    const TPropTable& sourceTable = source->Props();
    const TPropTable& targetTable = target->Props();
    const auto& sourceProps = sourceTable.Props();
    const auto& targetProps = targetTable.Props();
    // Same class: the rows line up, no lookups by name.
    bool sameTable = &sourceTable == &targetTable;
    for (size_t i = 0; i < sourceProps.size(); ++i) {
      const TPropInfo& sp = sourceProps[i];
      if (!sp.Stored || sp.Kind == TPropKind::Callback) continue;
      // Between different classes the properties are matched by name, so the target takes over
      // what both have and keeps the rest of its own values.
      const TPropInfo* tp = sameTable ? &targetProps[i] : targetTable.Find(sp.Name);
      if (!tp && !sp.IsObject()) continue;
      AssignProperty(sp, *source, tp, *target, newID, ignoreClass);
    }
  } catch (...) {
    ReportExceptionText(std::string("AssignStreamableClass... ") + CurrentExceptionText() + " / " +
                        source->ClassName() + " / " + target->ClassName());
  }
}

int32_t StreamableClassSize(const TPersistent& object, std::string_view ignoreClass) {
  int64_t size = 0;
  try {
    TStoredID::TDigits digits;
    for (const TPropInfo& p : object.Props().Props()) {
      if (!p.Stored) continue;
      size += static_cast<int64_t>(FixedRecordWidth(p.Kind));
      switch (p.Kind) {
        case TPropKind::Ansi:
          size += 4 + TextLength(p.GetText(object, digits));
          break;
        case TPropKind::Bytes:
          size += 4 + static_cast<int64_t>(p.GetText(object, digits).size());
          break;
        case TPropKind::Unicode:
          // "Grün" counts 4 + 2 * 4 = 12 bytes as a Unicode text, but 4 + 4 = 8 as an ANSI text.
          size += 4 + 2 * static_cast<int64_t>(Utf16Length(p.GetText(object, digits)));
          break;
        case TPropKind::List:
          if (ignoreClass.empty() || !SameTextAscii(p.Name, ignoreClass)) {
            if (TStreamableCollection* list = p.GetList(object)) size += list->Size();
          }
          break;
        case TPropKind::Object:
          if (ignoreClass.empty() || !SameTextAscii(p.Name, ignoreClass)) {
            if (TStreamableClass* child = p.GetObject(object)) size += child->Size();
          }
          break;
        default:
          break;
      }
    }
  } catch (...) {
    ReportExceptionText("StreamableClassSize... " + object.ClassName() + " / " +
                        CurrentExceptionText());
  }
  // The sum is kept in 64 bits and capped, so a very large object gives 2147483647 and not a
  // negative number.
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// ---- TStreamableClass ----

// The roots of the stored hierarchy have no base table.
#define STORED_ROOT_TABLE(Class, ...)                              \
  const TPropTable& Class::ClassProps() {                          \
    using Self [[maybe_unused]] = Class;                           \
    static const TPropTable table(#Class, nullptr, {__VA_ARGS__}); \
    return table;                                                  \
  }

// The static table inside ClassProps() is built at the first call, so a derived table can copy it
// whatever the order in which static objects are set up.
STORED_ROOT_TABLE(TStreamableClass, STORED_CALLBACK(OnGetCryptKey), STORED(Integer, Integer1),
                  ::stored_detail::Public(STORED_QUIET(Boolean, Changed)))

TStreamableClass::TStreamableClass() = default;
TStreamableClass::~TStreamableClass() { UncountAlloc(this, countedBy_); }

void TStreamableClass::Change() {
  // There is no update count at this level: each call marks the object and raises the event at
  // once, unlike the rows and lists further down.
  FChanged = true;
  if (OnChange) OnChange(this);
}

void TStreamableClass::Watch(TStreamableCollection& child) {
  // Replaces whatever handler the child had. From now on a change in the child marks this object
  // as changed and goes on to its own OnChange. The child keeps a bare address, so it must not
  // outlive this object.
  child.OnChange = TChangeEvent::ForwardTo(*this);
}
void TStreamableClass::Watch(TStreamableClass& child) {
  child.OnChange = TChangeEvent::ForwardTo(*this);
}

void TStreamableClass::Assign(const TPersistent* source) {
  AssignStreamableClass(source, this, false, {});
}

bool TStreamableClass::LoadFromStream(TReadStream& stream) {
  // FIsReadOnly serves as the tail flag: it becomes true when the record held more than this
  // class's table knows. A later load does not clear it, because ReadRecord only sets it.
  return LoadStreamableClassFromStream(*this, stream, FIsReadOnly, {});
}

bool TStreamableClass::SaveToStream(TMemoryStream& stream) const {
  if (ApplicationErrorIsSet()) return false;
  return SaveStreamableClassToStream(*this, stream, {}, {});
}

int32_t TStreamableClass::Size() const { return StreamableClassSize(*this, {}); }

std::string TStreamableClass::SaveToString() const {
  try {
    TMemoryStream stream;
    // A half-written record must never reach the wire.
    if (!SaveToStream(stream)) return {};
    return stream.TakeBytes();
  } catch (...) {
    ReportExceptionText(ClassName() + ".SaveToString... " + CurrentExceptionText());
    return {};
  }
}

bool TStreamableClass::LoadFromString(std::string_view source) {
  // SaveToString returns an empty text when it fails, so an empty text is refused here. The object
  // stays as it is and nothing is reported.
  if (source.empty()) return false;
  TReadStream stream(source);
  return LoadFromStream(stream);
}

// ---- The seldom-set fields of rows and lists ----

namespace {

// Every row starts at version "1": one shared text, taken without a pool lookup.
const TSharedText& FirstVersion() {
  static const TSharedText* version = new TSharedText(std::string_view("1"));
  return *version;
}

// The fields that nearly every row and list leaves at their defaults, for the few that do
// not, by the object's address. A row or list has an entry exactly when its flag says so
// and removes it when it is destroyed. Lookups and insertions take the lock; an entry is
// only ever touched by its own object, whose thread owns it, and stays where it is.
struct TSeldomStore {
  std::mutex Lock;
  std::unordered_map<const TStreamableCollectionItem*, TSeldomRowFields> Rows;
  std::unordered_map<const TSortableCollection*, TSharedText> SortProperties;
};
TSeldomStore& SeldomStore() {
  static auto* store = new TSeldomStore;  // never destroyed: rows may outlive static order
  return *store;
}

// A property read and written through the row's accessors, for the fields kept outside it.
template <class T, int32_t (T::*Get)() const, void (T::*Set)(int32_t)>
TPropInfo AccessedInteger(const char* name, bool notifies) {
  TPropInfo p;
  p.Name = name;
  p.Kind = TPropKind::Integer;
  p.Notifies = notifies;
  // The accessors are template arguments, so the lambdas capture nothing. The casts are unchecked:
  // the table may be used only with objects of type T or derived from it.
  p.GetInt = [](const TPersistent& o) -> int32_t { return (static_cast<const T&>(o).*Get)(); };
  p.SetInt = [](TPersistent& o, int32_t v) { (static_cast<T&>(o).*Set)(v); };
  return p;
}

// The changed mark of a row or list, a public accessor (a bit of the object's flags).
template <class T>
TPropInfo ChangedProperty() {
  TPropInfo p;
  p.Name = "Changed";
  p.Kind = TPropKind::Boolean;
  p.Notifies = false;
  p.Names = ::stored_detail::BooleanNames;
  p.NameCount = 2;
  p.GetInt = [](const TPersistent& o) -> int32_t {
    return static_cast<const T&>(o).Changed() ? 1 : 0;
  };
  p.SetInt = [](TPersistent& o, int32_t v) { static_cast<T&>(o).SetChanged(v != 0); };
  return p;
}

}  // namespace

const TSeldomRowFields* TStreamableCollectionItem::LookUpSeldom() const {
  TSeldomStore& store = SeldomStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  // Must be called only when the row has an entry, since at() throws otherwise. The pointer stays
  // usable after the lock is gone because unordered_map does not move its elements when it grows;
  // it ends with the row.
  return &store.Rows.at(this);
}

TSeldomRowFields& TStreamableCollectionItem::SeldomForWrite() {
  TSeldomStore& store = SeldomStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  if (FHasSeldom) return store.Rows.at(this);
  TSeldomRowFields& fields = store.Rows[this];
  // The flag is set last. If something throws after the insertion, the row still counts as having
  // no entry, and the next call starts again from clean defaults instead of a half-filled entry.
  fields = TSeldomRowFields{};
  fields.Version = FirstVersion();
  FHasSeldom = true;
  return fields;
}

TSortableCollection::~TSortableCollection() {
  UncountAlloc(this, countedBy_);
  // sorted_ spares the lists that were never sorted the lock. For the others the entry has to go,
  // since it is found by address and another list may be made at the same one.
  if (!sorted_) return;
  TSeldomStore& store = SeldomStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  store.SortProperties.erase(this);
}

const std::string& TSortableCollection::PropName() const {
  static const std::string none;
  if (!sorted_) return none;
  TSeldomStore& store = SeldomStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  return store.SortProperties.at(this).str();
}

// ---- TStreamableCollectionItem ----

STORED_ROOT_TABLE(TStreamableCollectionItem,
                  (AccessedInteger<TStreamableCollectionItem, &TStreamableCollectionItem::IntegerA,
                                   &TStreamableCollectionItem::SetIntegerA>("IntegerA", true)),
                  ::stored_detail::Public(ChangedProperty<TStreamableCollectionItem>()))

namespace {
// Set by the list for the one row it makes next for a load; that row's constructor takes it.
thread_local bool nextRowMadeForLoad = false;
}  // namespace

// exchange takes the mark and clears it at once, before any derived constructor runs. Rows that
// such a constructor makes for its own lists are therefore ordinary rows.
TStreamableCollectionItem::TStreamableCollectionItem(TStreamableCollection* collection)
    : collection_(collection), FMadeForLoad(std::exchange(nextRowMadeForLoad, false)) {}
TStreamableCollectionItem::~TStreamableCollectionItem() {
  if (FHasSeldom) {
    TSeldomStore& store = SeldomStore();
    std::lock_guard<std::mutex> lock(store.Lock);
    store.Rows.erase(this);
  }
  UncountAlloc(this, countedBy_);
}

void TStreamableCollectionItem::SetIntegerA(int32_t value) {
  // Comparing first matters twice: an unchanged value raises no event, and a row at its defaults
  // gets no entry in the seldom store for a value it already shows.
  if (value == IntegerA()) return;
  SeldomForWrite().IntegerA = value;
  Change();
}

int TStreamableCollectionItem::Index() const {
  return collection_ ? collection_->IndexOf(this) : -1;
}

void TStreamableCollectionItem::Change() {
  // While an update is open the change is neither marked nor passed on by this call.
  if (UpdateCount > 0) return;
  FChanged = true;
  if (OnChange) OnChange(this);
}

void TStreamableCollectionItem::Watch(TStreamableCollection& child) {
  child.OnChange = TChangeEvent::ForwardTo(*this);
}
void TStreamableCollectionItem::Watch(TStreamableClass& child) {
  child.OnChange = TChangeEvent::ForwardTo(*this);
}

void TStreamableCollectionItem::Assign(const TPersistent* source) {
  UpdateScope update(*this);
  AssignStreamableClass(source, this, false, {});
}
void TStreamableCollectionItem::AssignWithNewID(const TPersistent* source) {
  UpdateScope update(*this);
  AssignStreamableClass(source, this, true, {});
}
void TStreamableCollectionItem::AssignAndIgnoreClass(const TPersistent* source,
                                                     std::string_view ignoreClassName) {
  UpdateScope update(*this);
  AssignStreamableClass(source, this, false, ignoreClassName);
}

bool TStreamableCollectionItem::LoadFromStream(TReadStream& stream, std::string_view ignoreClass) {
  bool result;
  {
    UpdateScope update(*this);
    // Starting from the present flag keeps a row that is already marked read-only that way,
    // because reading can set the flag but not clear it.
    bool tail = FIsReadOnly;
    result = LoadStreamableClassFromStream(*this, stream, tail, ignoreClass);
    FIsReadOnly = tail;
  }
  // Cleared only after the scope has closed, so a mark made while the update ends does not remain.
  // This happens after a failed load as well.
  FChanged = false;
  return result;
}

bool TStreamableCollectionItem::SaveToStream(TMemoryStream& stream, std::string_view ignoreClass,
                                             std::string_view ignoreProperty) {
  if (ApplicationErrorIsSet()) return false;
  bool result = SaveStreamableClassToStream(*this, stream, ignoreClass, ignoreProperty);
  FChanged = false;
  return result;
}

int32_t TStreamableCollectionItem::Size(std::string_view ignoreClass) const {
  return StreamableClassSize(*this, ignoreClass);
}

std::string TStreamableCollectionItem::SaveToString(std::string_view ignoreClass) {
  if (ApplicationErrorIsSet()) return {};
  try {
    TMemoryStream stream;
    if (!SaveToStream(stream, ignoreClass, {})) return {};
    return stream.TakeBytes();
  } catch (...) {
    ReportExceptionText(ClassName() + ".SaveToString... " + CurrentExceptionText());
    return {};
  }
}

bool TStreamableCollectionItem::LoadFromString(std::string_view source,
                                               std::string_view ignoreClass) {
  if (source.empty()) return false;
  TReadStream stream(source);
  return LoadFromStream(stream, ignoreClass);
}

// ---- TSortableCollection ----

int TSortableCollection::IndexOf(const TStreamableCollectionItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return static_cast<int>(i);
  }
  return -1;
}

void TSortableCollection::Sort(std::string_view propName) {
  if (items_.size() < 2 || propName.empty()) return;
  {
    TSeldomStore& store = SeldomStore();
    std::lock_guard<std::mutex> lock(store.Lock);
    // The name is remembered before it is looked up, so PropName() gives it even when the rows
    // have no such property. Lists with fewer than two rows return earlier and keep the former
    // name.
    store.SortProperties[this].assign(propName);
    sorted_ = true;
  }
  const TPropInfo* p = items_[0]->Props().Find(propName);
  if (!p) return;
  // CompareItems chooses its comparison by this member, so it must be set before BubbleSort runs.
  // The first row's property decides for the whole list.
  SortTypeKind = p->TypeKind();
  switch (SortTypeKind) {
    case tkClass:
    case tkMethod:
    case tkVariant:
    case tkArray:
    case tkRecord:
    case tkInterface:
    case tkDynArray:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
      return;
    default:
      break;
  }
  THourGlassScope hourGlass;
  try {
    BubbleSort(propName);
  } catch (...) {
    ReportExceptionText(std::string("TSortableCollection.Sort... ") + CurrentExceptionText());
  }
}

// As the lists have always sorted: stable, and a large value can travel to the end in one
// pass.
void TSortableCollection::BubbleSort(std::string_view propName) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (size_t i = 0; i + 1 < items_.size(); ++i) {
      // Only a result above 0 swaps, which keeps equal rows in order. The loop ends with a pass
      // without swaps, so 3, 1, 2 takes one pass to sort and one to confirm. A comparison that
      // gave more than 0 for a pair in both orders would never let it end.
      if (CompareItems(*items_[i], *items_[i + 1], propName) > 0) {
        std::swap(items_[i], items_[i + 1]);
        swapped = true;
      }
    }
  }
}

// ---- TStreamableCollection ----

STORED_ROOT_TABLE(TStreamableCollection, STORED_CALLBACK(OnAssign), STORED_CALLBACK(OnGetCryptKey),
                  ::stored_detail::Public(ChangedProperty<TStreamableCollection>()))

TStreamableCollection::~TStreamableCollection() = default;

void TStreamableCollection::Change() {
  if (UpdateCount > 0) return;
  FChanged = true;
  if (OnChange) OnChange(this);
}

TStreamableCollectionItem* TStreamableCollection::Adopt(
    std::unique_ptr<TStreamableCollectionItem>& slot,
    std::unique_ptr<TStreamableCollectionItem> row) {
  // A row already in the slot is destroyed here, so pointers to it become invalid. The new row
  // must not be null, as it is used at once: it gets this list as its owner and reports its
  // changes to it.
  slot = std::move(row);
  TStreamableCollectionItem* adopted = slot.get();
  adopted->collection_ = this;
  adopted->OnChange = TChangeEvent::ForwardTo(*this);
  Change();
  return adopted;
}

TStreamableCollectionItem* TStreamableCollection::Add() {
  // The row is made before the list grows, so a factory that throws leaves the list without an
  // empty slot.
  std::unique_ptr<TStreamableCollectionItem> row = NewRow();
  items_.push_back(nullptr);
  return Adopt(items_.back(), std::move(row));
}

TStreamableCollectionItem* TStreamableCollection::RowForLoad(int index, bool reuse) {
  if (reuse && index >= 0 && index < Count()) {
    TStreamableCollectionItem* row = items_[index].get();
    // A reused row is put back to the state of a freshly made one before LoadsInPlace() prepares
    // it: no open update, no marks, events to this list. Its field values remain until the record
    // overwrites them.
    row->UpdateCount = 0;
    row->FChanged = false;
    row->FIsReadOnly = false;
    row->OnChange = TChangeEvent::ForwardTo(*this);
    row->LoadsInPlace();
    return row;
  }
  std::unique_ptr<TStreamableCollectionItem> row;
  nextRowMadeForLoad = true;
  try {
    row = NewRow();
  } catch (...) {
    nextRowMadeForLoad = false;
    throw;
  }
  nextRowMadeForLoad = false;  // a factory that made no row must not hand it to the next
  items_.push_back(nullptr);
  // A new row goes to the end whatever index says, which is right only if the indexes are asked
  // for in rising order, as ReadRows does.
  return Adopt(items_.back(), std::move(row));
}

TStreamableCollectionItem* TStreamableCollection::RenewRowForLoad(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  // NewRow runs here without the load mark, so the row makes its usual defaults and IDs. They
  // matter when the record is too short to bring its own.
  return Adopt(items_[index], NewRow());
}

void TStreamableCollection::TruncateRows(int count) {
  // Raises no change event, and neither does Clear(). A caller that wants one uses
  // ClearAndChange() or calls Change() itself.
  if (count >= 0 && count < Count()) items_.erase(items_.begin() + count, items_.end());
}

void TStreamableCollection::ReserveRows(int count) {
  if (count > 0) items_.reserve(static_cast<size_t>(count));
}

void TStreamableCollection::Clear() { items_.clear(); }

void TStreamableCollection::ClearAndChange() {
  Clear();
  Change();
}

void TStreamableCollection::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Change();
}

int32_t TStreamableCollection::CompareItems(const TStreamableCollectionItem& a,
                                            const TStreamableCollectionItem& b,
                                            std::string_view propName) const {
  // Each row is asked for its own table, since the rows of one list may be of different classes. A
  // row without the property counts as equal to any other and stays where it is.
  const TPropInfo* pa = a.Props().Find(propName);
  const TPropInfo* pb = b.Props().Find(propName);
  if (!pa || !pb) return 0;
  switch (SortTypeKind) {
    case tkInteger:
    case tkEnumeration: {
      if (!pa->IsOrdinal() || !pb->IsOrdinal()) return 0;
      // The difference, but with its sign kept where 32 bits cannot hold it: a wrapped
      // difference would sort -2000000000 behind 2000000000.
      int64_t difference = int64_t{pa->GetInt(a)} - int64_t{pb->GetInt(b)};
      // For 2000000000 and -2000000000 the difference is 4000000000, which is capped to 2147483647
      // and so stays positive.
      return static_cast<int32_t>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
    }
    case tkFloat:
      if (pa->Kind != TPropKind::Float || pb->Kind != TPropKind::Float) return 0;
      return CompareFloat(pa->GetFloat(a), pb->GetFloat(b));
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
      if (!pa->IsText() || !pb->IsText()) return 0;
      TStoredID::TDigits digitsA, digitsB;
      const std::string_view x = pa->GetText(a, digitsA);
      const std::string_view y = pb->GetText(b, digitsB);
      size_t n = std::min(x.size(), y.size());
      for (size_t i = 0; i < n; ++i) {
        // Compares bytes with ASCII letters in upper case, not by the German collation that
        // TStringList uses. A text starting with "Ä" therefore comes after one starting with "Z".
        // If one text begins the other, the shorter comes first: "Abc" against "abcd" gives -1.
        int d = static_cast<unsigned char>(UpperAscii(x[i])) -
                static_cast<unsigned char>(UpperAscii(y[i]));
        if (d) return d;
      }
      return static_cast<int32_t>(x.size()) - static_cast<int32_t>(y.size());
    }
    default:
      return 0;
  }
}

void TStreamableCollection::CopyRows(const TPersistent* source, bool newID) {
  // A list is nearly always copied from one of its own class: that needs no walk of the
  // class hierarchy.
  const auto* other = source && typeid(*source) == typeid(*this)
                          ? static_cast<const TStreamableCollection*>(source)
                          : dynamic_cast<const TStreamableCollection*>(source);
  if (!other || other == this) return;  // a list copied onto itself stays as it is
  // Raised while the old rows are still there, so the handler can look at them before they go.
  if (OnAssign) OnAssign(this);
  Clear();
  for (const auto& row : other->items_) {
    // Add makes a row of this list's own class. Its Assign then matches the source row's
    // properties by name, so the two lists may hold different classes of rows.
    TStreamableCollectionItem* copy = Add();
    if (newID) {
      copy->AssignWithNewID(row.get());
    } else {
      copy->Assign(row.get());
    }
  }
}

void TStreamableCollection::Assign(const TPersistent* source) {
  try {
    CopyRows(source, false);
  } catch (...) {
    ReportExceptionText(std::string("TStreamableCollection.Assign... ") + CurrentExceptionText());
  }
}

void TStreamableCollection::AssignWithNewID(const TPersistent* source) {
  try {
    CopyRows(source, true);
  } catch (...) {
    ReportExceptionText(std::string("TStreamableCollection.AssignWithNewID... ") +
                        CurrentExceptionText());
  }
}

bool TStreamableCollection::LoadFromStream(TReadStream& stream, std::string_view ignoreClass) {
  try {
    ReadRows(*this, stream);
    return true;
  } catch (const ERecordFailure& e) {
    // The text already names the class and the place of the failure, so it goes out unchanged;
    // other exceptions get the list's name in front.
    ReportExceptionText(e.what());
  } catch (...) {
    ReportExceptionText(ClassName() + ".LoadFromStream... " + CurrentExceptionText());
  }
  return false;
}

bool TStreamableCollection::SaveToStream(TMemoryStream& stream, std::string_view ignoreProperty) {
  if (ApplicationErrorIsSet()) return false;
  try {
    WriteIntegerToStream(stream, static_cast<int32_t>(items_.size()));
    // The count is followed by the rows, the layout ReadRows expects. Each row tests the
    // application-error flag again, so a flag raised during a long save stops it at the next row.
    for (const auto& row : items_) {
      // One row that fails makes the whole table unusable for the reader.
      if (!row->SaveToStream(stream, {}, ignoreProperty)) return false;
    }
    return true;
  } catch (...) {
    ReportExceptionText("TStreamableCollection.SaveToStream... ClassName = " + ClassName() +
                        "... " + CurrentExceptionText());
    return false;
  }
}

int32_t TStreamableCollection::Size() const {
  // Begins with the 4 bytes of the row count.
  int64_t size = 4;
  for (const auto& row : items_) size += row->Size({});
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

std::string TStreamableCollection::SaveToString() {
  if (ApplicationErrorIsSet()) return {};
  try {
    TMemoryStream stream;
    if (!SaveToStream(stream, {})) return {};
    return stream.TakeBytes();
  } catch (...) {
    ReportExceptionText("TStreamableCollection.SaveToString... ClassName = " + ClassName() +
                        "... " + CurrentExceptionText());
    return {};
  }
}

void TStreamableCollection::ExchangeRows(TStreamableCollection& other) {
  if (&other == this) return;
  // Only the pointers change places. The rows keep their addresses, so entries in the seldom store
  // and pointers held elsewhere remain good. No change event is raised for either list.
  items_.swap(other.items_);
  const auto rehome = [](TStreamableCollection& from, TStreamableCollection& to) {
    for (const auto& row : to.items_) {
      row->collection_ = &to;
      // A row that reports to the list it came from is turned to its new one; a handler that
      // someone else set stays as it is.
      if (row->OnChange.ForwardsTo(from)) row->OnChange = TChangeEvent::ForwardTo(to);
    }
  };
  rehome(other, *this);
  rehome(*this, other);
}

bool TStreamableCollection::LoadFromString(std::string_view source) {
  if (source.empty()) return false;
  TReadStream stream(source);
  return LoadFromStream(stream, {});
}

// ---- TIDCollectionItem / TIDCollection ----

namespace {
// Version is kept outside the row unless it is "1".
TPropInfo VersionProperty() {
  TPropInfo p;
  p.Name = "Version";
  p.Kind = TPropKind::Ansi;
  p.GetText = [](const TPersistent& o, TStoredID::TDigits&) -> std::string_view {
    return static_cast<const TIDCollectionItem&>(o).Version();
  };
  p.SetText = [](TPersistent& o, std::string&& v) {
    static_cast<TIDCollectionItem&>(o).SetVersion(v);
  };
  p.AssignText = [](TPersistent& o, std::string_view v) {
    static_cast<TIDCollectionItem&>(o).SetVersion(v);
  };
  return p;
}
}  // namespace

// The order of these entries is the order on the record, behind those of the base class. Derived
// tables put their own entries after them, so even one added at the end here moves the fields of
// derived rows, and records already written would be read wrongly.
STORED_TABLE(TIDCollectionItem, TStreamableCollectionItem, VersionProperty(), STORED(Ansi, GUID),
             STORED(Ansi, ID),
             (AccessedInteger<TIDCollectionItem, &TIDCollectionItem::IntegerB,
                              &TIDCollectionItem::SetIntegerB>("IntegerB", false)))

const std::string& TIDCollectionItem::Version() const {
  const TSeldomRowFields* seldom = Seldom();
  return seldom ? seldom->Version.str() : FirstVersion().str();
}

void TIDCollectionItem::SetVersion(std::string_view value) {
  if (Version() == value) return;
  SeldomForWrite().Version.assign(value);
  Change();
}

void TIDCollectionItem::SetIntegerB(int32_t value) {
  // Raises no change event, in line with the false given for IntegerB in the table above.
  if (value != IntegerB()) SeldomForWrite().IntegerB = value;
}

TIDCollectionItem::TIDCollectionItem(TStreamableCollection* collection)
    : TStreamableCollectionItem(collection) {
  // A row made for a load takes both from its record.
  if (!MadeForLoad()) {
    // A list can ask for new rows without a GUID, but the ID is made in any case. A row made for a
    // load skips both, which saves creating values that its record overwrites.
    if (!collection || !collection->NewRowsWithoutGUID()) FGUID = NewStoredIDValue();
    FID = NewStoredIDValue();
  }
  SetChanged(false);
}

TIDCollection* TIDCollectionItem::Parent() const {
  return dynamic_cast<TIDCollection*>(Collection());
}

void TIDCollectionItem::Merge(const TIDCollectionItem* other) {
  if (!other) return;
  try {
    // Merging takes over the version and both identifiers and nothing else. The fields are written
    // directly, so no event is raised. The comparison avoids a seldom entry for a row whose
    // version already agrees.
    if (Version() != other->Version()) {
      const TSeldomRowFields* seldom = other->Seldom();
      SeldomForWrite().Version = seldom ? seldom->Version : FirstVersion();
    }
    FGUID = other->FGUID;
    FID = other->FID;
  } catch (...) {
    ReportExceptionText(std::string("TIDCollectionItem.Merge... ") + CurrentExceptionText());
  }
}

bool TIDCollectionItem::HasIDIgnoringCase(std::string_view id) const {
  TStoredID::TDigits digits;
  return SameTextAscii(FID.View(digits), id);
}

STORED_TABLE(TIDCollection, TStreamableCollection)

int TIDCollection::IndexOfID(std::string_view id) const {
  // An empty text finds nothing here, not even a row with an empty ID. IndexOfGUID has no such
  // test and would return the first row whose GUID is empty.
  if (id.empty()) return -1;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->HasIDIgnoringCase(id)) return i;
  }
  return -1;
}

int TIDCollection::IndexOfGUID(std::string_view guid) const {
  for (int i = 0; i < Count(); ++i) {
    TStoredID::TDigits digits;
    if (SameTextAscii(Items(i)->GUIDView(digits), guid)) return i;
  }
  return -1;
}

void TIDCollection::MergeRows(const TIDCollection* other, bool& hasAdded, const char* reportName) {
  hasAdded = false;
  if (!other || other == this) return;
  try {
    for (int i = 0; i < other->Count(); ++i) {
      const TIDCollectionItem* row = other->Items(i);
      TStoredID::TDigits digits;
      // Merging a list with IDs A and B with one of B and C updates B, appends C and sets
      // hasAdded. Rows missing from the other list stay. Rows just appended are searched too, so a
      // repeated ID is merged into its first row, while a row with an empty ID is appended each
      // time.
      int index = IndexOfID(row->IDView(digits));
      if (index < 0) {
        Add()->Assign(row);
        hasAdded = true;
      } else {
        Items(index)->Merge(row);
      }
    }
  } catch (...) {
    ReportExceptionText(std::string(reportName) + "... " + CurrentExceptionText());
  }
  // The list counts as unchanged after a merge, also after a failed one. Events that Add raised on
  // the way have already gone out.
  SetChanged(false);
}

void TIDCollection::Merge(const TIDCollection* other, bool& hasAdded) {
  MergeRows(other, hasAdded, "TIDCollection.Merge");
}

// ---- TVisibleCollectionItem / TVisibleCollection ----

STORED_TABLE(TVisibleCollectionItem, TIDCollectionItem, STORED(Boolean, Marked),
             (AccessedInteger<TVisibleCollectionItem, &TVisibleCollectionItem::UserColor,
                              &TVisibleCollectionItem::SetUserColor>("UserColor", true)),
             (AccessedInteger<TVisibleCollectionItem, &TVisibleCollectionItem::ImageIndex,
                              &TVisibleCollectionItem::SetImageIndex>("ImageIndex", true)))

void TVisibleCollectionItem::SetUserColor(int32_t value) {
  if (value == UserColor()) return;
  SeldomForWrite().UserColor = value;
  Change();
}

void TVisibleCollectionItem::SetImageIndex(int32_t value) {
  if (value == ImageIndex()) return;
  SeldomForWrite().ImageIndex = value;
  Change();
}

TVisibleCollectionItem::TVisibleCollectionItem(TStreamableCollection* collection)
    : TIDCollectionItem(collection) {
  SetChanged(false);
}

TVisibleCollection* TVisibleCollectionItem::Parent() const {
  return dynamic_cast<TVisibleCollection*>(Collection());
}

void TVisibleCollectionItem::Merge(const TIDCollectionItem* other) {
  TIDCollectionItem::Merge(other);
  // A row of another class hands over only what the base Merge takes.
  const auto* visible = dynamic_cast<const TVisibleCollectionItem*>(other);
  if (!visible) return;
  try {
    FMarked = visible->FMarked;
    if (ImageIndex() != visible->ImageIndex()) SeldomForWrite().ImageIndex = visible->ImageIndex();
    if (UserColor() != visible->UserColor()) SeldomForWrite().UserColor = visible->UserColor();
  } catch (...) {
    // The side table of seldom fields may fail to grow.
    ReportExceptionText(std::string("TVisibleCollectionItem.Merge... ") + CurrentExceptionText());
  }
}

void TVisibleCollectionItem::DrawBackground(int32_t& color, bool& erase) const {
  // The mark takes precedence over the row's own colour, and a UserColor of 0 means that the row
  // has none. Without either, both arguments keep the caller's values.
  if (FMarked) {
    color = 0x000000FF;
    erase = true;
  } else if (UserColor() != 0) {
    color = UserColor();
    erase = true;
  }
}

STORED_TABLE(TVisibleCollection, TIDCollection)

void TVisibleCollection::Merge(const TVisibleCollection* other, bool& hasAdded) {
  MergeRows(other, hasAdded, "TVisibleCollection.Merge");
}

void TVisibleCollection::DeleteItem(std::string_view objectID) {
  int index = IndexOfID(objectID);
  if (index >= 0) Delete(index);
}

TVisibleCollectionItem* TVisibleCollection::ItemOfID(std::string_view id) const {
  for (int i = 0; i < Count(); ++i) {
    // The comparison is exact, whereas DeleteItem searches through IndexOfID and ignores case. The
    // row returned still belongs to the list.
    if (Items(i)->ID() == id) return Items(i);
  }
  return nullptr;
}

int32_t TVisibleCollection::ImageIndexOfID(std::string_view id) const {
  TVisibleCollectionItem* row = ItemOfID(id);
  return row ? row->ImageIndex() : -1;
}
