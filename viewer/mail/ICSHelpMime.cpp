/*
 * Turns a raw mail file into a TPop3Mail and answers questions about it. LoadFromRawFile lets
 * GMime parse the text, copies addresses, header lines and the decoded bytes of leaf parts and
 * attached messages into the object's own collections, and then releases the GMime message, so
 * that lookups work on plain copies. Parts are found by walking the collection in message order,
 * and their index is also kept in Number. TakePriorityFromHeaders reads the copied header lines
 * and therefore has to run after a load. The free functions at the end convert mail dates, UIDLs
 * and request numbers for the POP3 session.
 */
#include <gmime/gmime.h>

#include <cstdio>
#include <mutex>

#include "ErrorGuard.h"
#include "FilesAndFoldersUtils.h"
#include "ICSHelpPop3.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"

namespace {

constexpr const char* CRLF = "\r\n";

// Inner blanks stay: "  a b \r\n" has its first other character at 2 and its last at 4, so 4 - 2 +
// 1 = 3 characters, "a b", are taken. Text that is empty or all blank gives an empty string.
std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The callers write "UTF-8" as well as "utf-8" and "HIGH" as well as "Low", so they rely on this
// comparison ignoring case.
bool Same(std::string_view a, std::string_view b) { return SameAnsiText(a, b); }

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  // The length test must come first: with a shorter text the unsigned subtraction would wrap
  // around and substr would throw.
  return text.size() >= end.size() && Same(text.substr(text.size() - end.size()), end);
}

// GMime must be initialised before its first use, and exactly once even if several threads load
// mails. LoadFromRawFile and ConvertMailDateToDate, the two entry points that use GMime, therefore
// both call this.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Maps the null that GMime returns for an absent header or parameter to an empty string;
// constructing a std::string from null would be undefined.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// GMime hands out some texts for the caller to free.
std::string TakeText(char* text) {
  // The copy has to be made before the memory is freed. Use this only for texts the caller owns; a
  // text that GMime keeps goes through Text instead.
  std::string result = Text(text);
  g_free(text);
  return result;
}

std::string Addresses(InternetAddressList* list) {
  // FALSE asks for readable text instead of encoded words. The list itself stays the property of
  // the message and is not released here.
  return list != nullptr ? TakeText(internet_address_list_to_string(list, nullptr, FALSE)) : "";
}

// A raw header value without its line breaks: folded lines join with their leading blanks.
std::string Unfolded(const char* raw) {
  std::string value;
  // A folded value "a\r\n b" becomes "a b". The blank that usually follows the colon is kept as
  // well, which is why readers of single values trim them.
  for (const char* p = raw; p != nullptr && *p != '\0'; ++p)
    if (*p != '\r' && *p != '\n') value.push_back(*p);
  return value;
}

// The charset of the first encoded word ("=?charset?...") of the headers.
std::string FirstEncodedWordCharset(const std::string& headers) {
  const size_t start = headers.find("=?");
  if (start == std::string::npos) return {};
  // The search starts behind "=?", or it would find that mark's own question mark. In "
  // =?UTF-8?Q?..." start is 1 and end is 8, so 8 - 1 - 2 = 5 characters, "UTF-8", are taken.
  const size_t end = headers.find('?', start + 2);
  return end == std::string::npos ? std::string() : headers.substr(start + 2, end - start - 2);
}

// Gives the Windows code page number of a charset name, or 0 when the name is empty or not in the
// table. Callers must take 0 as unknown.
uint32_t CodePageOfCharset(std::string_view charset) {
  static const std::pair<const char*, uint32_t> Pages[] = {
      {"utf-8", 65001},       {"us-ascii", 20127},    {"iso-8859-1", 28591},
      {"iso-8859-2", 28592},  {"iso-8859-15", 28605}, {"windows-1252", 1252},
      {"windows-1250", 1250}, {"koi8-r", 20866},      {"utf-16", 1200},
  };
  for (const auto& [name, page] : Pages)
    if (Same(charset, name)) return page;
  return 0;
}

std::string StreamBytes(GMimeStream* stream) {
  // The byte array belongs to the stream, so its content is copied here and the stream may be
  // released afterwards. The explicit length keeps zero bytes inside binary attachments.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                          : std::string();
}

// The content of a leaf part with its transfer coding undone; an attached message as written.
std::string DecodedContent(GMimeObject* object) {
  GMimeStream* stream = g_mime_stream_mem_new();
  if (GMIME_IS_PART(object)) {
    // Writing the data wrapper undoes base64 or quoted-printable. A part without content leaves
    // the stream empty and yields an empty string.
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, stream);
  } else {
    g_mime_object_write_content_to_stream(object, nullptr, stream);
  }
  // The bytes must be copied out before the unref, which frees the memory stream together with its
  // buffer.
  std::string bytes = StreamBytes(stream);
  g_object_unref(stream);
  return bytes;
}

// Appends one entry and fills it from the GMime object. The order matters in two places: the size
// is taken from the bytes and the code page from the charset, so both must be set before they are
// read back.
void AddPart(TPartInfos& parts, GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  TPartInfo& part = *parts.Add();
  const std::string mediaType =
      type != nullptr ? Text(g_mime_content_type_get_media_type(type)) : "";
  part.SetContentType(type != nullptr ? TakeText(g_mime_content_type_get_mime_type(type)) : "");
  part.SetCharset(Text(g_mime_object_get_content_type_parameter(object, "charset")));
  // The subtype is read without a null check because mediaType can equal "application" only if
  // type was not null.
  if (Same(mediaType, "application"))
    part.SetApplType(Text(g_mime_content_type_get_media_subtype(type)));
  // Name comes from the Content-Type header and FileName from Content-Disposition. A mail may
  // carry either, both or neither, so lookups have to consider the two.
  part.SetName(Text(g_mime_object_get_content_type_parameter(object, "name")));
  part.SetEncoding(Trim(Text(g_mime_object_get_header(object, "Content-Transfer-Encoding"))));
  part.SetDisposition(Text(g_mime_object_get_disposition(object)));
  part.SetContentId(Text(g_mime_object_get_content_id(object)));
  part.SetFileName(Text(g_mime_object_get_content_disposition_parameter(object, "filename")));
  part.SetBytes(DecodedContent(object));
  // This is the size after decoding, not the larger one that a base64 part has in the raw mail.
  part.SetSize(static_cast<int32_t>(part.Bytes().size()));
  part.SetCodePage(CodePageOfCharset(part.Charset()));
  part.SetIsTextPart(Same(mediaType, "text"));
}

// Callback of g_mime_message_foreach. Multipart containers are passed over, so a mail with a text,
// an HTML version and a PDF gives three entries, however deeply its multiparts are nested.
void CollectPart(GMimeObject*, GMimeObject* object, gpointer parts) {
  if (GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object))
    AddPart(*static_cast<TPartInfos*>(parts), object);
}

// The longest start of text within maxBytes that ends at a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // With maxBytes 100 and a two-byte character at 99 and 100, text[100] is a continuation byte
  // (binary 10xxxxxx), so cut moves back to 99 and the whole character is left out. Reading
  // text[cut] is in range because the text is longer than maxBytes here.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string ReplaceLineBreaksByBlanks(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping the "\r" of a pair leaves the "\n" to be replaced, so "a\r\nb" becomes "a b" with
    // one blank. A lone "\r" or "\n" also gives one blank, and two line feeds give two.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    result.push_back(text[i] == '\r' || text[i] == '\n' ? ' ' : text[i]);
  }
  return result;
}

// Reduces "Name <user>" to "user": everything up to the first "<" is cut off, then the last
// character, taken to be the closing ">". Text without "<" is only trimmed.
std::string CleanAddress(std::string_view address) {
  std::string text = Trim(address);
  const size_t open = text.find('<');
  if (open == std::string::npos) return text;
  text = text.substr(open + 1);
  if (text.size() > 1) text.pop_back();
  return Trim(text);
}

const char* YesNo(bool value) { return value ? "Ja" : "Nein"; }

}  // namespace

// ---- Header lines ----

STORED_TABLE(THeaderLine, TVisibleCollectionItem, STORED(Ansi, Key), STORED(Ansi, KeyValue))
STORED_TABLE(THeaderLines, TVisibleCollection)

THeaderLine* THeaderLines::Add(const std::string& key, const std::string& value) {
  THeaderLine* line = TCollectionOf<THeaderLine>::Add();
  line->SetKey(key);
  line->SetKeyValue(value);
  return line;
}

// Joins the lines without a line break after the last one.
std::string THeaderLines::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += CRLF;
    // No blank is added after the colon because a value loaded from a raw mail still has its own:
    // "Subject" and " Hi" give "Subject: Hi".
    text += Items(i)->Key() + ":" + Items(i)->KeyValue();
  }
  return text;
}

// A header that occurs several times, such as Received, gives its first value. An empty result can
// mean a missing header or an empty one, and the value is untrimmed.
std::string THeaderLines::FindValueFromKey(std::string_view Key) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Items(i)->Key(), Key)) return Items(i)->KeyValue();
  return {};
}

// ---- Parts ----

STORED_TABLE(TPartInfo, TVisibleCollectionItem, STORED(Ansi, ContentType), STORED(Ansi, Charset),
             STORED(Ansi, ApplType), STORED(Ansi, Name), STORED(Ansi, Encoding),
             STORED(Ansi, Disposition), STORED(Ansi, ContentId), STORED(Ansi, FileName),
             STORED(Integer, Size), STORED(Integer, CodePage), STORED(Boolean, IsTextPart),
             STORED(Bytes, Bytes))
STORED_TABLE(TPartInfos, TVisibleCollection)

bool TPartInfo::IsAttachment() const {
  // The signature test must precede the disposition test, since mail programs send the signature
  // of a signed mail with the disposition "attachment" and it would otherwise be counted as a
  // file.
  if (Same(FApplType, "pkcs7-signature") || Same(FContentType, "application/pkcs7-signature"))
    return false;
  const bool attachment = Same(FDisposition, "attachment");
  if (attachment) return true;
  // These types count as attachments whatever the disposition says: an inline application/pdf is
  // one, an inline image/png is not.
  static constexpr const char* AlwaysAttached[] = {
      "application/pdf",    "application/octet-stream", "application/jpeg", "application/jpg",
      "application/png",    "application/bmp",          "application/txt",  "application/xls",
      "application/xlsx",   "application/doc",          "application/docx", "application/msword",
      "application/msexel", "application/ms-tnef"};
  for (const char* type : AlwaysAttached)
    if (Same(FContentType, type)) return true;
  return false;
}

bool TPartInfo::HasCalendar() const { return Same(FContentType, "text/calendar"); }

// The name from Content-Disposition goes before the one from Content-Type. AttachmentsNames
// prefers them the other way round.
std::string TPartInfo::GetFileName() const { return FFileName.empty() ? FName : FFileName; }

TPartInfo* TPartInfos::PartInfoOfID(std::string_view id) const { return ItemOfID(id); }

// Looks at both names of each part and returns the first hit, or null. The part stays in the
// collection, so the pointer must not be used after LoadFromRawFile has cleared the list.
TPartInfo* TPartInfos::PartInfoOfFileName(std::string_view fileName) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Items(i)->FileName(), fileName) || Same(Items(i)->Name(), fileName)) return Items(i);
  return nullptr;
}

TPartInfo* TPartInfos::PartInfoOfContentId(std::string_view contentId) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Items(i)->ContentId(), contentId)) return Items(i);
  return nullptr;
}

// Also counts parts of the always-attached types that have no "attachment" disposition, so the
// number can exceed the names in AttachmentsNames. Parts without any name are left out.
int TPartInfos::AttachmentCount() const {
  int count = 0;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->IsAttachment() && !Items(i)->GetFileName().empty()) ++count;
  return count;
}

// Gives the start of the first text/plain part as a single line. It does not stop at the first
// line break but replaces the breaks within the excerpt by blanks. The limit is in bytes before
// conversion, so 100 bytes of umlauts in the Windows code page become 200 bytes of UTF-8.
std::string TPartInfos::ParseErsteTextZeile() const {
  constexpr size_t ExcerptBytes = 100;
  for (int i = 0; i < Count(); ++i) {
    const TPartInfo& part = *Items(i);
    if (!Same(part.ContentType(), "text/plain")) continue;
    // Texts are UTF-8 in memory: a UTF-8 part is cut where a character ends, any other
    // charset is read byte by byte as the Windows code page.
    const std::string excerpt =
        Same(part.Charset(), "UTF-8")
            ? std::string(Utf8Prefix(part.Bytes(), ExcerptBytes))
            : AnsiToUtf8(std::string_view(part.Bytes()).substr(0, ExcerptBytes));
    // An empty first text part ends the search; later text parts are not tried and the fixed
    // notice is returned.
    if (excerpt.empty()) break;
    return ReplaceLineBreaksByBlanks(excerpt);
  }
  return "Keine erste Textzeile gefunden! KeinPlainText!";
}

// Returns the index of the first HTML part, or -1. Index 0 is a hit, so the result must be
// compared with -1 and not used as a truth value.
int TPartInfos::HasHTML() const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Items(i)->ContentType(), "text/html")) return i;
  return -1;
}

bool TPartInfos::HasCalendar() const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->HasCalendar()) return true;
  return false;
}

// ---- The message ----

STORED_TABLE(TPop3Mail, TStreamableClass, STORED(Ansi, From), STORED(Ansi, Dest), STORED(Ansi, CC),
             STORED(Ansi, Subject), STORED(Integer, MaxParts), STORED(Integer, TotParts),
             STORED(Integer, DecParts), STORED(Integer, TotHeaders), STORED(Ansi, HeaderCharset),
             STORED(Boolean, SkipBlankParts), STORED(Ansi, Filename), STORED(Ansi, Partname),
             STORED(Ansi, PartFilename), STORED(Ansi, Date), STORED(Ansi, ReturnPath),
             STORED(Ansi, ContentType), STORED(Ansi, Encoding), STORED(Ansi, Charset),
             STORED(Bytes, RawText), STORED(List, HeaderLines), STORED(List, PartInfos),
             STORED(Ansi, Uidl), STORED(Ansi, BCC), STORED(Integer, SizeTotal),
             STORED(Integer, Importance), STORED(Integer, Priority))

TPop3Mail::TPop3Mail()
    : FHeaderLines(std::make_unique<THeaderLines>()), FPartInfos(std::make_unique<TPartInfos>()) {
  // Both lists exist from here on, and loading clears them instead of replacing them, so the
  // watched objects stay the same and other methods use them without a null check.
  Watch(*FHeaderLines);
  Watch(*FPartInfos);
}

// Fills the object from a mail file. A missing file gives false before anything is changed; text
// that GMime cannot parse throws inside the guard, whose fallback is also false. Priority and
// importance are not set here.
bool TPop3Mail::LoadFromRawFile(const std::string& aFileName) {
  return Guarded("TPop3Mail.LoadFromRawFile", false, [&] {
    if (!FileExists(aFileName)) return false;
    InitGMime();
    SetFilename(aFileName);
    SetRawText(File2Str(aFileName));
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(FRawText.data(), FRawText.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // Parser and stream are released before the null check, so the failing path gives them up too.
    // From here on only message is held, and it must live until the parts have been copied.
    g_object_unref(parser);
    g_object_unref(stream);
    if (message == nullptr) throw std::runtime_error("keine MIME-Nachricht");
    GMimeObject* top = GMIME_OBJECT(message);

    SetFrom(Addresses(g_mime_message_get_from(message)));
    SetDest(Addresses(g_mime_message_get_to(message)));
    SetCC(Addresses(g_mime_message_get_cc(message)));
    SetBCC(Addresses(g_mime_message_get_bcc(message)));
    SetSubject(Text(g_mime_message_get_subject(message)));
    SetDate(Trim(Text(g_mime_object_get_header(top, "Date"))));
    SetReturnPath(Trim(Text(g_mime_object_get_header(top, "Return-Path"))));

    // Cleared first, so that a second load into the same object does not append to the old
    // headers.
    FHeaderLines->Clear();
    std::string rawHeaders;
    GMimeHeaderList* headers = g_mime_object_get_header_list(top);
    const int headerCount = g_mime_header_list_get_count(headers);
    for (int i = 0; i < headerCount; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      // Everything after the first ":", untrimmed: a time of day in a value stays whole.
      const std::string value = Unfolded(g_mime_header_get_raw_value(header));
      FHeaderLines->Add(Text(g_mime_header_get_name(header)), value);
      // The values are run together without separators, which is enough because only the first
      // encoded word in them is looked for.
      rawHeaders += value;
    }
    SetTotHeaders(headerCount);
    SetHeaderCharset(FirstEncodedWordCharset(rawHeaders));

    // The body is borrowed from the message and must not be released separately. Its type
    // describes the whole mail, for example multipart/mixed; the types of the single parts are in
    // PartInfos.
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body != nullptr) {
      GMimeContentType* type = g_mime_object_get_content_type(body);
      SetContentType(type != nullptr ? TakeText(g_mime_content_type_get_mime_type(type)) : "");
      SetCharset(Text(g_mime_object_get_content_type_parameter(body, "charset")));
      SetEncoding(Trim(Text(g_mime_object_get_header(body, "Content-Transfer-Encoding"))));
    }
    FPartInfos->Clear();
    g_mime_message_foreach(message, &CollectPart, FPartInfos.get());
    // Has to follow the collecting of the parts, because body and all its children go with the
    // message.
    g_object_unref(message);
    const int32_t parts = FPartInfos->Count();
    // All three counters get the number of collected parts, so multipart containers are not in
    // them.
    SetMaxParts(parts);
    SetTotParts(parts);
    SetDecParts(parts);
    SetSkipBlankParts(false);
    if (parts > 0) {
      // Partname and PartFilename describe the last part of the mail, not the first attachment.
      SetPartname(FPartInfos->Items(parts - 1)->Name());
      SetPartFilename(FPartInfos->Items(parts - 1)->FileName());
    }
    ResetPartInfoNumbers();
    return true;
  });
}

// Writes a readable dump of headers, fields and parts and returns whether the file could be
// written. Uidl, BCC, Importance and Priority are not in it.
bool TPop3Mail::SaveToStructFile(const std::string& aFileName) const {
  std::string text = std::string("Header") + CRLF;
  for (int i = 0; i < FHeaderLines->Count(); ++i)
    text += FHeaderLines->Items(i)->Key() + ":" + FHeaderLines->Items(i)->KeyValue() + CRLF;
  text += CRLF;
  const auto line = [&text](const char* name, const std::string& value) {
    text += std::string(name) + ": " + value + CRLF;
  };
  line("From", FFrom);
  line("Desk", FDest);
  line("CC", FCC);
  line("Subject", FSubject);
  line("MaxParts", std::to_string(FMaxParts));
  line("TotParts", std::to_string(FTotParts));
  line("DecParts", std::to_string(FDecParts));
  line("TotHeaders", std::to_string(FTotHeaders));
  line("HeaderCharset", FHeaderCharset);
  line("SkipBlankParts", YesNo(FSkipBlankParts));
  line("Partname", FPartname);
  line("PartFilename", FPartFilename);
  line("Date", FDate);
  line("ReturnPath", FReturnPath);
  line("Size", std::to_string(FSizeTotal));
  line("ContentType", FContentType);
  line("Encoding", FEncoding);
  line("Charset", FCharset);
  text += CRLF;
  text += std::string("Parts") + CRLF;
  for (int i = 0; i < FPartInfos->Count(); ++i) {
    const TPartInfo& part = *FPartInfos->Items(i);
    text += CRLF;
    // Parts are numbered from 0, the same value that ResetPartInfoNumbers puts into Number.
    line("Part", std::to_string(i));
    line("ContentType", part.ContentType());
    line("Charset", part.Charset());
    line("ApplType", part.ApplType());
    line("Name", part.Name());
    line("Encoding", part.Encoding());
    line("Disposition", part.Disposition());
    line("ContentId", part.ContentId());
    line("FileName", part.FileName());
    line("Size", std::to_string(part.Size()));
    line("CodePage", std::to_string(part.CodePage()));
    line("IsTextPart", YesNo(part.IsTextPart()));
    // UTF-8 content starts on a line of its own, other content directly behind the label. The
    // bytes are the decoded ones, so a binary attachment goes into the file as it is.
    if (Same(part.Charset(), "UTF-8"))
      text += std::string("Bytes: ") + CRLF + part.Bytes() + CRLF;
    else
      line("Bytes", part.Bytes());
  }
  text += CRLF;
  return Str2File(text, aFileName);
}

bool TPop3Mail::LoadFromFile(const std::string& FileName) {
  if (!TStreamableClass::LoadFromFile(FileName)) return false;
  // Number is not among the stored fields of TPartInfo, so it has to be rebuilt from the list
  // order after loading.
  ResetPartInfoNumbers();
  return true;
}

std::string TPop3Mail::AttachmentsNames() const {
  std::string names;
  for (int i = 0; i < FPartInfos->Count(); ++i) {
    const TPartInfo& part = *FPartInfos->Items(i);
    // With the disposition already required, IsAttachment only serves to leave out signatures
    // here.
    if (Same(part.Disposition(), "attachment") && part.IsAttachment())
      names += (part.Name().empty() ? part.FileName() : part.Name()) + ";";
  }
  // Removes the last separator: "a.pdf;b.doc;" becomes "a.pdf;b.doc".
  if (names.size() > 1) names.pop_back();
  return names;
}

// Some mail programs send a PDF as application/octet-stream; such a part counts only if its Name
// ends in ".PDF". FileName is not consulted, and an inline PDF is passed over.
TPartInfo* TPop3Mail::FirstPDFPartInfo() const {
  for (int i = 0; i < FPartInfos->Count(); ++i) {
    TPartInfo* part = FPartInfos->Items(i);
    if (!Same(part->Disposition(), "attachment")) continue;
    if (Same(part->ContentType(), "application/pdf") ||
        (Same(part->ContentType(), "application/octet-stream") &&
         EndsWithIgnoringCase(part->Name(), ".PDF")))
      return part;
  }
  return nullptr;
}

// An empty result can mean that there is no PDF or that the PDF part is empty; FirstPDFPartInfo
// tells the two apart.
std::string TPop3Mail::FirstPDFToString() const {
  const TPartInfo* part = FirstPDFPartInfo();
  return part != nullptr ? part->Bytes() : std::string();
}

void TPop3Mail::ResetPartInfoNumbers() {
  for (int i = 0; i < FPartInfos->Count(); ++i) FPartInfos->Items(i)->Number = i;
}

TDateTime TPop3Mail::DateTimeDouble() const { return ConvertMailDateToDate(FDate); }

std::string TPop3Mail::FromClean() const { return CleanAddress(FFrom); }
std::string TPop3Mail::DestClean() const { return CleanAddress(FDest); }

std::string TPop3Mail::FromOhneDomain() const {
  const std::string from = FromClean();
  // Without an "@" find returns npos, and substr then gives the whole text.
  return from.substr(0, from.find('@'));
}

// The first header that is present decides alone: "Priority: normal" gives 0 even beside
// "X-Priority: 1". Results run from -1 for low to 2 for the highest.
void TPop3Mail::TakePriorityFromHeaders() {
  const std::string priority = Trim(FHeaderLines->FindValueFromKey("Priority"));
  const std::string msMail = Trim(FHeaderLines->FindValueFromKey("X-MSMail-Priority"));
  const std::string xPriority = Trim(FHeaderLines->FindValueFromKey("X-Priority"));
  int32_t value = 0;
  if (!priority.empty()) {
    value = Same(priority, "Low")      ? -1
            : Same(priority, "HIGH")   ? 1
            : Same(priority, "urgent") ? 2
                                       : 0;
  } else if (!msMail.empty()) {
    // "High" counts 2 in this header but 1 in Priority, where 2 is kept for "urgent".
    value = Same(msMail, "Low") ? -1 : Same(msMail, "HIGH") ? 2 : 0;
  } else if (xPriority.find('5') != std::string::npos) {
    // The digit is searched for because the value often carries a word: "5 (Lowest)" gives -1, "1
    // (Highest)" gives 2 and "3 (Normal)" stays 0.
    value = -1;
  } else if (xPriority.find_first_of("21") != std::string::npos) {
    value = 2;
  }
  SetPriority(value);
  SetImportance(Same(Trim(FHeaderLines->FindValueFromKey("Importance")), "HIGH") ? 1 : 0);
}

// ---- Helpers ----

TDateTime ConvertMailDateToDate(std::string_view DateStr) {
  return Guarded("TICSMailManager.ConvertMailDateToDate", 0.0, [&]() -> TDateTime {
    const std::string text = Trim(DateStr);
    if (text.empty()) return 0;
    InitGMime();
    // The offset's hours and minutes come from the text; the local offset is the one in
    // force at that instant, summer time or not.
    GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
    if (date == nullptr) return 0;
    // Seconds since 1970 in UTC: 12:00:00 +0200 on 1 January 2024 becomes 10:00 UTC, which is
    // 1704103200.
    const int64_t unixSeconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return UniversalToLocal(UnixToDateTime(unixSeconds));
  });
}

// Builds a file name from a UIDL that the server chose. Other characters become "%" and two hex
// digits: "a/b" turns into "a%2Fb". Since "%" itself becomes "%25", two different UIDLs cannot end
// up with the same name.
std::string Pop3SafeFileName(std::string_view uidl) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string name;
  for (char c : uidl) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      name.push_back(c);
    } else {
      name.push_back('%');
      name.push_back(Hex[byte >> 4]);
      name.push_back(Hex[byte & 15]);
    }
  }
  return name;
}

// The position in the table is the request number, so a name inserted in the middle would shift
// those behind it and mislabel the log. Numbers outside the table give the fixed text.
std::string Pop3RequestName(int request) {
  static constexpr const char* Names[] = {
      "pop3Connect", "pop3User",     "pop3Pass", "pop3RPop",     "pop3Quit",  "pop3Stat",
      "pop3List",    "pop3Retr",     "pop3Top",  "pop3Dele",     "pop3Noop",  "pop3Last",
      "pop3RSet",    "pop3Uidl",     "pop3APop", "pop3Open",     "pop3Auth",  "pop3OpenEx",
      "pop3Login",   "pop3UserPass", "pop3Capa", "pop3StartTls", "pop3Custom"};
  return request >= 0 && request < static_cast<int>(std::size(Names)) ? Names[request]
                                                                      : "unknown Pop3Request!";
}
