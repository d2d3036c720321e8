// The file forms of stored objects and lists, optionally enciphered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "FilesAndFoldersUtils.h"
#include "HourGlass.h"
#include "LoggerUtils.h"
#include "ProtocolUtils.h"
#include "RecordFileCheck.h"
#include "StreamClasses.h"
#include "TextEncoding.h"

namespace {

void ReportExceptionText(std::string_view text) { SendProtocol(ptException, text); }

// Gives nullopt only when the file cannot be opened. An empty file gives an empty string:
// inserting no characters sets a fail flag on content, which nothing here looks at.
std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Datei kann nicht gelesen werden: " + fileName);
  return std::move(content).str();
}

// A crash leaves either the old file or the new one (see ReplaceFileAtomic); the check
// trailer goes into the same file, so it is synced and renamed with the content.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes,
                         bool checked = false) {
  std::string error;
  // The trailer is worked out from the finished bytes before anything is written. Unchecked files
  // get an empty one, so the second write below adds nothing.
  const std::string trailer = checked ? RecordFileTrailer(bytes) : std::string();
  const bool written = ReplaceFileAtomicWith(
      fileName, [&](const TFilePieceWriter& write) { return write(bytes) && write(trailer); },
      &error);
  // The failure text becomes an exception, so the callers' catch blocks report it together with
  // the class name.
  if (!written) throw std::runtime_error(error);
}

// The file's bytes without their check trailer; nullopt when there is no file, or when
// check is given and the trailer does not match (check then says so).
std::optional<std::string> ReadRecordFile(const std::string& fileName, TRecordFileCheck* check) {
  std::optional<std::string> content =
      FileExists(fileName) ? ReadWholeFile(fileName) : std::nullopt;
  // Without check the bytes come back exactly as they stand in the file, with nothing split off.
  if (!content || check == nullptr) return content;
  const TRecordFileContent split = SplitRecordFileTrailer(*content);
  *check = split.Check;
  // *check is already set here, which lets the caller tell a damaged file from a missing one
  // although both come back as nullopt.
  if (split.Check == TRecordFileCheck::Mismatch) return std::nullopt;
  // The body lies at the front of the file with the trailer behind it, so shortening the string in
  // place is enough and copies nothing.
  content->resize(split.Body.size());
  return content;
}

// The answer of the key handler. The defaults stand when no handler is set: the empty Key makes
// Encipher and Decipher leave the stream as it is, so the file is plain.
struct CryptChoice {
  std::string Key;
  TCryptMethode Methode = CryptMethodeLbDES;
  bool Cancel = false;
};

CryptChoice AskCryptKey(const TOnGetCryptKey& handler, TPersistent* sender) {
  CryptChoice choice;
  if (handler) handler(sender, choice.Key, choice.Methode, choice.Cancel);
  return choice;
}

// Enciphers the record in the stream; addTrailer only for single objects.
void Encipher(TMemoryStream& stream, const CryptChoice& choice, bool addTrailer) {
  if (choice.Key.empty() || choice.Cancel) return;
  if (choice.Methode == CryptMethodeCodec) {
    // The cipher text replaces the stream's content. An empty result counts as failure and is
    // thrown before the stream is touched, so no empty file takes the place of a good one.
    std::string text = EncryptAES128String(stream.Bytes(), choice.Key);
    if (text.empty()) throw std::runtime_error("Verschlüsselung fehlgeschlagen");
    AnsiStringToStream(text, stream, addTrailer);
  } else {
    // The last argument gives the direction: true enciphers here, false deciphers in Decipher.
    // This branch works on the stream itself and does not use addTrailer.
    CryptStreamDES(stream, choice.Key, true);
  }
}

void Decipher(TMemoryStream& stream, const CryptChoice& choice) {
  if (choice.Key.empty() || choice.Cancel) return;
  if (choice.Methode == CryptMethodeCodec) {
    std::string plain = DecryptAES128String(stream.Bytes(), choice.Key);
    // Raised before the stream is replaced; the loading method's catch reports it and the object
    // or list never sees an empty record.
    if (plain.empty()) throw std::runtime_error("Entschlüsselung fehlgeschlagen");
    AnsiStringToStream(plain, stream, false);
  } else {
    CryptStreamDES(stream, choice.Key, false);
  }
}

// A trailing "Crypted" is the cipher marker only when the record's own end word does not
// claim those bytes: a plain record may end in the same letters.
bool StripCryptedTrailer(TMemoryStream& stream) {
  const std::string& bytes = stream.Bytes();
  // The size is compared first because the subtraction is unsigned: with 5 bytes, 5 - 7 would wrap
  // to a huge offset and substr would throw.
  if (bytes.size() < CryptedMarker.size() ||
      std::string_view(bytes).substr(bytes.size() - CryptedMarker.size()) != CryptedMarker) {
    return false;
  }
  if (bytes.size() >= 4) {
    // A plain record starts with its own end position. If 60 bytes begin with the number 60, the
    // last seven letters belong to the record and stay; if the number differs, the stream is cut
    // to 53 bytes. The sign is tested first because a negative number cast to size_t would become
    // a huge one.
    int32_t endWord;
    std::memcpy(&endWord, bytes.data(), 4);
    if (endWord >= 0 && static_cast<size_t>(endWord) == bytes.size()) return false;
  }
  stream.SetSize(bytes.size() - CryptedMarker.size());
  return true;
}

// Compares the text stored at startIndex with the expected one. With both expectations empty
// everything matches; when both are given, only the UTF-16 one counts. A text that cannot be read
// comes back as StreamReadErrorText and so fails the comparison instead of raising.
bool KennungMatches(const TMemoryStream& stream, std::u16string_view kennung,
                    std::string_view ansiKennung, int32_t startIndex) {
  if (kennung.empty() && ansiKennung.empty()) return true;
  // The reader would silently clamp a start beyond the end, so the range is tested here. A start
  // exactly at the end is let through and then fails as an unreadable text.
  if (startIndex < 0 || static_cast<size_t>(startIndex) > stream.Size()) return false;
  TReadStream reader(stream.Bytes(), static_cast<size_t>(startIndex));
  // The two readers return different encodings, UTF-8 here and the unchanged 8-bit bytes below, so
  // the expected text is converted to the form that its reader delivers.
  if (!kennung.empty()) return ReadUnicodeStringFromStream(reader) == Utf16ToUtf8(kennung);
  return ReadAnsiStringFromStream(reader) == Utf8ToAnsi(ansiKennung);
}

}  // namespace

// ---- single objects ----

namespace {

// Builds the whole record in memory, enciphers it if a key was given and only then replaces the
// file. A refused record, a cancelled key question or an exception before that point leaves the
// existing file as it was.
bool SaveObjectFile(TStreamableClass& object, const std::string& fileName, bool checked) {
  TTraceScope trace(object.ClassName() + ".SaveToFile... Filename = " + fileName);
  THourGlassScope hourGlass;
  try {
    TMemoryStream stream;
    if (!object.SaveToStream(stream)) return false;
    CryptChoice choice = AskCryptKey(object.OnGetCryptKey, &object);
    if (choice.Cancel) return false;
    Encipher(stream, choice, object.IsCrypted);
    WriteFileAtomically(fileName, stream.Bytes(), checked);
    // Reset only once the file is in place, so an object whose save failed still counts as
    // changed.
    object.SetChanged(false);
    return true;
  } catch (...) {
    ReportExceptionText(object.ClassName() + ".SaveToFile... " + CurrentExceptionText());
    return false;
  }
}

// Reads the file, strips the cipher marker, deciphers, compares the Kennung and then loads. Each
// step needs the result of the one before. Exceptions end as false plus a report.
bool LoadObjectFile(TStreamableClass& object, const std::string& fileName, TRecordFileCheck* check,
                    std::u16string_view kennung = {}, std::string_view ansiKennung = {},
                    int32_t startIndex = 0) {
  TTraceScope trace(object.ClassName() + ".LoadFromFile... Filename = " + fileName);
  try {
    if (!FileExists(fileName)) {
      TraceLine("File not found...");
      return false;
    }
    THourGlassScope hourGlass;
    std::optional<std::string> content = ReadRecordFile(fileName, check);
    if (!content) {
      // A mismatch is not traced as a missing file; the caller learns of it through check.
      if (check == nullptr || *check != TRecordFileCheck::Mismatch) TraceLine("File not found...");
      return false;
    }
    TMemoryStream stream(std::move(*content));
    // The marker must go before Decipher, since it was appended after enciphering and is no part
    // of the cipher text. Six bytes or fewer cannot hold its seven letters; IsCrypted then keeps
    // its former value.
    if (stream.Size() > 6) object.IsCrypted = StripCryptedTrailer(stream);
    CryptChoice choice = AskCryptKey(object.OnGetCryptKey, &object);
    if (choice.Cancel) return false;
    Decipher(stream, choice);
    // Tested on the deciphered bytes, as the Kennung is part of the record. A file of another kind
    // is turned away before LoadFromStream can overwrite any property.
    if (!KennungMatches(stream, kennung, ansiKennung, startIndex)) return false;
    // Created only now because it is a view of the stream's buffer, which Decipher may have
    // replaced.
    TReadStream reader(stream.Bytes());
    bool result = object.LoadFromStream(reader);
    object.SetChanged(false);
    return result;
  } catch (...) {
    ReportExceptionText(object.ClassName() + ".LoadFromFile... " + CurrentExceptionText());
    return false;
  }
}

}  // namespace

bool TStreamableClass::SaveToFile(const std::string& fileName) {
  return SaveObjectFile(*this, fileName, false);
}

bool TStreamableClass::SaveToCheckedFile(const std::string& fileName) {
  return SaveObjectFile(*this, fileName, true);
}

bool TStreamableClass::LoadFromFile(const std::string& fileName, std::u16string_view kennung,
                                    std::string_view ansiKennung, int32_t startIndex) {
  return LoadObjectFile(*this, fileName, nullptr, kennung, ansiKennung, startIndex);
}

bool TStreamableClass::LoadFromCheckedFile(const std::string& fileName, TRecordFileCheck& check) {
  // Set in advance because the load returns early for a missing file without touching check; the
  // caller then still finds a defined value.
  check = TRecordFileCheck::NoDigest;
  return LoadObjectFile(*this, fileName, &check);
}

// ---- rows ----

bool TStreamableCollectionItem::SaveToFile(const std::string& fileName) {
  if (ApplicationErrorIsSet()) return false;
  TTraceScope trace(ClassName() + ".SaveToFile... Filename = " + fileName);
  THourGlassScope hourGlass;
  try {
    TMemoryStream stream;
    if (!SaveToStream(stream, {}, {})) return false;
    // A row on its own is written plain: no key is asked for and no check trailer is added.
    WriteFileAtomically(fileName, stream.Bytes());
    SetChanged(false);
    return true;
  } catch (...) {
    ReportExceptionText(ClassName() + ".SaveToFile... " + CurrentExceptionText());
    return false;
  }
}

bool TStreamableCollectionItem::LoadFromFile(const std::string& fileName) {
  TTraceScope trace(ClassName() + ".LoadFromFile... Filename = " + fileName);
  try {
    std::optional<std::string> content =
        FileExists(fileName) ? ReadWholeFile(fileName) : std::nullopt;
    if (!content) {
      TraceLine("File not found...");
      return false;
    }
    THourGlassScope hourGlass;
    // The reader only points into content, so content has to stay alive and unchanged until the
    // row is loaded.
    TReadStream reader(*content);
    LoadFromStream(reader, {});
    SetChanged(false);
    return true;
  } catch (...) {
    ReportExceptionText(ClassName() + ".LoadFromFile... " + CurrentExceptionText());
    return false;
  }
}

// ---- lists ----

bool TStreamableCollection::SaveToFile(const std::string& fileName,
                                       std::string_view ignoreProperty) {
  return SaveFile(fileName, ignoreProperty, false);
}

bool TStreamableCollection::SaveToCheckedFile(const std::string& fileName) {
  return SaveFile(fileName, {}, true);
}

bool TStreamableCollection::SaveFile(const std::string& fileName, std::string_view ignoreProperty,
                                     bool checked) {
  if (ApplicationErrorIsSet()) return false;
  THourGlassScope hourGlass;
  try {
    // The key is asked for before any row is written, as the answer decides between building the
    // whole record in memory and writing it in pieces.
    CryptChoice choice = AskCryptKey(OnGetCryptKey, this);
    if (choice.Cancel) return false;
    if (!choice.Key.empty()) {
      // The cipher takes the whole record at once.
      TMemoryStream stream;
      if (!SaveToStream(stream, ignoreProperty)) return false;
      // Lists never get the "Crypted" marker, and LoadFile does not look for one; whether a list
      // file is deciphered depends on the key handler alone.
      Encipher(stream, choice, false);
      WriteFileAtomically(fileName, stream.Bytes(), checked);
    } else if (!SavePlainToFile(fileName, ignoreProperty, checked)) {
      return false;
    }
    SetChanged(false);
    return true;
  } catch (...) {
    ReportExceptionText(ClassName() + ".SaveToFile... " + CurrentExceptionText());
    return false;
  }
}

// The plain record goes to the file a few rows at a time, as SaveToStream writes it: a large
// table's record is never held in memory beside the table (300 000 transactions make some
// 200 MB of record, and a stream that doubles as it grows held up to twice that). The check
// trailer is summed over the pieces as they go.
bool TStreamableCollection::SavePlainToFile(const std::string& fileName,
                                            std::string_view ignoreProperty, bool checked) {
  constexpr size_t PieceBytes = size_t{1} << 20;
  // Separates two kinds of failure: a row that refuses makes the method return false without an
  // exception, while a failed write throws the error text.
  bool rowsSaved = true;
  std::string error;
  std::unique_ptr<TRecordFileDigest> digest =
      checked ? std::make_unique<TRecordFileDigest>() : nullptr;
  const bool saved = ReplaceFileAtomicWith(
      fileName,
      [&](const TFilePieceWriter& write) {
        // Sums each piece in the order in which it goes to the file. The trailer is later sent
        // through write directly, because it must not be part of its own sum.
        const auto put = [&](std::string_view piece) {
          if (digest) digest->Add(piece);
          return write(piece);
        };
        TMemoryStream piece;
        // A piece is handed on only after the row that crosses the limit, so it runs over by up to
        // one row. The extra quarter (1,048,576 + 262,144 bytes) avoids regrowing the buffer
        // unless a row is larger than that.
        piece.Reserve(PieceBytes + PieceBytes / 4);
        // The row count stands in front of the rows and, being part of the first piece, is summed
        // too.
        WriteIntegerToStream(piece, static_cast<int32_t>(items_.size()));
        for (const auto& row : items_) {
          // One row that fails makes the whole table unusable for the reader.
          if (!row->SaveToStream(piece, {}, ignoreProperty)) return rowsSaved = false;
          if (piece.Size() >= PieceBytes) {
            if (!put(piece.Bytes())) return false;
            // DropWritten moves the stream's origin on by the dropped bytes. After a first piece
            // of 1,048,600 bytes the next row is counted from 1,048,600, so its end word matches
            // its place in the file; Clear would restart at 0 and spoil every later row.
            piece.DropWritten();
          }
        }
        // Writes the remainder below the limit. For an empty list that is just the four bytes of
        // the count.
        if (!put(piece.Bytes())) return false;
        return !digest || write(digest->Trailer());
      },
      &error);
  if (!saved && rowsSaved) throw std::runtime_error(error);
  return saved;
}

bool TStreamableCollection::LoadFromFile(const std::string& fileName) {
  return LoadFile(fileName, nullptr);
}

bool TStreamableCollection::LoadFromCheckedFile(const std::string& fileName,
                                                TRecordFileCheck& check) {
  check = TRecordFileCheck::NoDigest;
  return LoadFile(fileName, &check);
}

bool TStreamableCollection::LoadFile(const std::string& fileName, TRecordFileCheck* check) {
  TTraceScope trace(ClassName() + ".LoadFromFile... Filename = " + fileName);
  try {
    std::optional<std::string> content = ReadRecordFile(fileName, check);
    if (!content) {
      if (check == nullptr || *check != TRecordFileCheck::Mismatch) TraceLine("File not found...");
      return false;
    }
    // Comes after the file has been read, so a missing or damaged file causes no update of the
    // list.
    BeginUpdate();
    THourGlassScope hourGlass;
    // Pairs EndUpdate with BeginUpdate on every way out, the early returns and exceptions
    // included. On an exception it runs before the catch block reports.
    struct EndAtExit {
      TStreamableCollection& list;
      ~EndAtExit() { list.EndUpdate(); }
    } endAtExit{*this};
    TMemoryStream stream(std::move(*content));
    CryptChoice choice = AskCryptKey(OnGetCryptKey, this);
    if (choice.Cancel) return false;
    Decipher(stream, choice);
    // Must follow Decipher, which may exchange the buffer that this reader points into.
    TReadStream reader(stream.Bytes());
    if (!LoadFromStream(reader, {})) return false;
    SetChanged(false);
    return true;
  } catch (...) {
    ReportExceptionText(ClassName() + ".LoadFromFile... " + CurrentExceptionText());
    return false;
  }
}
