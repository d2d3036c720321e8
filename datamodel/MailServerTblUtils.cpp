/*
 * Holds the stored-field tables, lookups and merge entry points for a tree of lists: servers own
 * messages and withdrawn-message entries, and messages own attachments and events. Owners create
 * their child lists in the constructor, register them with Watch and clear the changed flag last,
 * so a fresh row does not count as edited. Received rows enter through MergeBytes, which matches
 * them to existing rows by ID. The list key runs from the setting through GetCryptKey whenever the
 * server list asks for it. The business card stands apart from the tree and is written to a file
 * named after its recipient's address.
 */
#include "MailServerTblUtils.h"

#include <algorithm>

#include "LoggerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "SecurityUtils.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"

namespace {

// The mail-server tables find a received row by its ID as the stored lists do.
template <class TList>
auto RowOfID(const TList& list) {
  // The lambda keeps a reference to the list, so it must not outlive it; both callers hand it
  // straight to the merge call. A null result means no row has this ID yet.
  return [&list](std::string_view id) {
    const int index = list.IndexOfID(id);
    return index >= 0 ? list.Items(index) : nullptr;
  };
}

}  // namespace

TMailServers* GlobalMailServers = nullptr;

namespace {

// A function-local static is built on first use, so the setting is ready even for code that runs
// during static initialisation. Getter and setter share this one string; the getter hands out a
// copy.
std::string& MailServersCryptKeySetting() {
  static std::string value(ShippedMailServersCryptKey);
  return value;
}
std::string& TestServerIPSetting() {
  static std::string value(ShippedTestServerIP);
  return value;
}
std::string& TestServerKeySetting() {
  static std::string value(ShippedTestServerKey);
  return value;
}

// Each text stands at the position of its enum value, so EventTypeError = 4 is the fifth entry in
// the list below. A new enum value needs its text at the same position.
const char* const TransferDirectionNames[] = {"TransferDirectionSend", "TransferDirectionReceive"};
const char* const EventTypeNames[] = {
    "EventTypeRequestData",  "EventTypeTransfer", "EventTypeTransfered",
    "EventTypeNotConnected", "EventTypeError",    "EventTypeUpload",
    "EventTypeUploadAck",    "EventTypeBlocket",  "EventTypeDeletedFromCreator"};

// The attachment count is written as the list's count; a value read back is dropped.
TPropInfo ComputedAttachmentCount() {
  // The static_cast below holds only for a TMailMessage, so this entry belongs in that class's
  // table alone.
  TPropInfo p;
  p.Name = "AttachmentCount";
  p.Kind = TPropKind::Integer;
  p.Notifies = false;
  p.GetInt = [](const TPersistent& o) -> int32_t {
    return static_cast<const TMailMessage&>(o).AttachmentCount();
  };
  p.SetInt = [](TPersistent&, int32_t) {};
  return p;
}

// Returns a reference, so the fallback has to be a static string; a temporary would dangle.
// Without GlobalOptions the own ID is empty, and a message that names any sender counts as
// foreign.
const std::string& OwnIdentityID() {
  static const std::string none;
  return GlobalOptions ? GlobalOptions->IdentityID() : none;
}

bool IsOpenForeign(const TMailMessage& message, TDateTime now) {
  return message.FromIdentityID() != OwnIdentityID() && message.IsOpen(now);
}

}  // namespace

std::string MailServersCryptKey() { return MailServersCryptKeySetting(); }
void SetMailServersCryptKey(std::string_view key) { MailServersCryptKeySetting() = key; }
std::string TestServerIP() { return TestServerIPSetting(); }
void SetTestServerIP(std::string_view ip) { TestServerIPSetting() = ip; }
std::string TestServerKey() { return TestServerKeySetting(); }
void SetTestServerKey(std::string_view key) { TestServerKeySetting() = key; }

// ---- attachments ----

namespace MailServerTblUtils {

// Attachments travel inside a TMailMessage, so this field order is part of that wire format as
// well. TagObject is not listed and therefore not stored.
STORED_TABLE(TAttachment, TVisibleCollectionItem, STORED(Unicode, FileName),
             STORED(Unicode, LocalFileName), STORED(Integer, Size), STORED(Bytes, Bytes))

TAttachment::TAttachment(TStreamableCollection* collection) : TVisibleCollectionItem(collection) {
  SetChanged(false);
}

STORED_TABLE(TAttachments, TVisibleCollection)

void TAttachments::SetItem(int index, const TAttachment* value) {
  // Copies into the existing row instead of replacing it, so pointers to that row stay valid.
  // Nothing happens when Items gives no row.
  if (TAttachment* row = Items(index)) row->Assign(value);
}

// Two files "a.txt" and "b.txt" build "a.txt;b.txt;" and come out as "a.txt;b.txt". A single
// attachment without a name leaves ";", because only texts longer than one character are trimmed.
// The text is joined in ANSI and converted back, so it shows what survives that round trip.
std::string TAttachments::DisplayAttachments() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) text += Utf8ToAnsi(Items(i)->FileName()) + ";";
  if (text.size() > 1) text.pop_back();
  return AnsiToUtf8(text);
}

}  // namespace MailServerTblUtils

using MailServerTblUtils::TAttachments;

// ---- history ----

STORED_TABLE(TMailMessageEvent, TVisibleCollectionItem, STORED(Float, TimeStamp),
             STORED_ENUM(Enumeration, EventType, EventTypeNames), STORED(Float, Connect),
             STORED(Float, Disconnect), STORED(Ansi, Partner), STORED(Ansi, Error))

TMailMessageEvent::TMailMessageEvent(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection) {
  // The setter goes through SetField, so the changed flag is cleared after it, not before.
  SetTimeStamp(Now());
  SetChanged(false);
}

STORED_TABLE(TMailMessageEvents, TVisibleCollection)

void TMailMessageEvents::SetItem(int index, const TMailMessageEvent* value) {
  if (TMailMessageEvent* row = Items(index)) row->Assign(value);
}

// The first match in list order wins: with two EventTypeError entries at 1 and 3, the one at 1 is
// returned.
TMailMessageEvent* TMailMessageEvents::MailMessageEventOfEventType(
    MailServerTblUtils::TEventType aEventType) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->EventType() == aEventType) return Items(i);
  }
  return nullptr;
}

// ---- mail messages ----

STORED_TABLE(TMailMessage, TVisibleCollectionItem, STORED(Float, Created), STORED(Ansi, MessageID),
             STORED(Ansi, MailID), STORED(Ansi, FromIdentityID), STORED(Ansi, ToIdentityID),
             STORED(Ansi, FromEmailAddress), STORED(Ansi, ToEmailAddress),
             STORED(Ansi, FromEmailName), STORED(Ansi, ToEmailName), STORED(Ansi, Password),
             STORED(Float, TransferedAt),
             STORED_ENUM(Enumeration, TransferDirection, TransferDirectionNames),
             STORED(List, Attachments), ComputedAttachmentCount(), STORED(Float, ExpiryDate),
             STORED(Integer, TryToGetCount), STORED(List, MailMessageEvents),
             STORED(Boolean, Blocket))

TMailMessage::TMailMessage(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection),
      FMessageID(NewStoredID()),
      FPassword(NewStoredID()),
      FAttachments(std::make_unique<TAttachments>()),
      FExpiryDate(IncDay(Now(), 2)),
      FMailMessageEvents(std::make_unique<TMailMessageEvents>()) {
  // By now the message has its own new MessageID and password and expires in two days, while
  // Created stays 0 until someone sets it. Without this back pointer the attachment list's
  // Parent() would stay null.
  FAttachments->parent_ = this;
  Watch(*FAttachments);
  Watch(*FMailMessageEvents);
  SetChanged(false);
}

TMailMessage::~TMailMessage() = default;

// Null when the message stands in no collection or in one of another type, so callers must test
// the result.
TMailMessages* TMailMessage::Parent() const { return dynamic_cast<TMailMessages*>(Collection()); }

STORED_TABLE(TMailMessages, TVisibleCollection)

void TMailMessages::SetItem(int index, const TMailMessage* value) {
  if (TMailMessage* row = Items(index)) row->Assign(value);
}

// Unlike TMailServers::MailServerOfID, this neither ignores case nor turns away an empty text.
TMailMessage* TMailMessages::MailMessageOfID(std::string_view aID) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->ID() == aID) return Items(i);
  }
  return nullptr;
}

TMailMessage* TMailMessages::MailMessageOfMessageID(std::string_view aMessageID) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->MessageID() == aMessageID) return Items(i);
  }
  return nullptr;
}

// MailID starts out empty, so an empty search text finds the first message that has not been given
// one.
TMailMessage* TMailMessages::MailMessageOfMailID(std::string_view aMailID) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->MailID() == aMailID) return Items(i);
  }
  return nullptr;
}

TMailMessage* TMailMessages::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRow<TMailMessage>(*this, Bytes, HasAdded, "TMailMessages.MergeBytes", RowOfID(*this));
}

int TMailMessages::OpenCount() const {
  // Read once, so that all rows are judged against the same moment. Messages created here count
  // too, which GetNextOpenMailMessage skips.
  const TDateTime now = Now();
  int count = 0;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->IsOpen(now)) ++count;
  }
  return count;
}

int TMailMessages::GetFirstOpenMailMessage() const { return GetNextOpenMailMessage(-1); }

// Offset is the last position handled. With open foreign messages at 1 and 4,
// GetFirstOpenMailMessage gives 1, then Offset 1 gives 4 and Offset 4 gives -1. Stop at -1:
// passing it back starts over at the top. Positions hold only while the list keeps its order.
int TMailMessages::GetNextOpenMailMessage(int Offset) const {
  const TDateTime now = Now();
  // The clamp makes any Offset below -1 start at row 0.
  for (int i = std::max(Offset + 1, 0); i < Count(); ++i) {
    if (IsOpenForeign(*Items(i), now)) return i;
  }
  return -1;
}

// ---- withdrawn messages ----

STORED_TABLE(TDeleteItem, TVisibleCollectionItem, STORED(Unicode, MessageID),
             STORED(Float, DeleteTimeStamp))

TDeleteItem::TDeleteItem(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FDeleteTimeStamp(Now()) {
  SetChanged(false);
}

STORED_TABLE(TDeleteItems, TVisibleCollection)

void TDeleteItems::SetItem(int index, const TDeleteItem* value) {
  if (TDeleteItem* row = Items(index)) row->Assign(value);
}

// ---- relay servers ----

STORED_TABLE(TMailServer, TVisibleCollectionItem, STORED(Float, Created), STORED(Ansi, Name),
             STORED(Ansi, Description), STORED(Ansi, IP), STORED(Integer, Port),
             STORED(Ansi, Password), STORED(List, MailMessages), STORED(Boolean, Active),
             STORED(Ansi, Key), STORED(Ansi, MacAddress), STORED(Ansi, OwnerIdentityID),
             STORED(Integer, MailMessageExpiryDateDates), STORED(List, DeleteItems))

TMailServer::TMailServer(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection),
      FCreated(Now()),
      FPassword(DefaultServicePasswordHash()),
      FMailMessages(std::make_unique<TMailMessages>()),
      FKey(NewStoredID()),
      FDeleteItems(std::make_unique<TDeleteItems>()) {
  // Set by hand because the lists are members, not rows of a collection; their Parent() reads just
  // this pointer.
  FMailMessages->parent_ = this;
  FDeleteItems->parent_ = this;
  Watch(*FMailMessages);
  Watch(*FDeleteItems);
  SetChanged(false);
}

TMailServer::~TMailServer() = default;

TMailServers* TMailServer::Parent() const { return dynamic_cast<TMailServers*>(Collection()); }

// No check is made: a new server without an IP gives ":14091".
std::string TMailServer::ConnectionString() const { return FIP + ":" + std::to_string(FPort); }

int TMailServer::OpenMessages() const {
  int count = 0;
  for (int i = 0; i < FMailMessages->Count(); ++i) {
    // The value is 0 until a transfer is recorded, and a TDateTime counts days, so anything under
    // 1 means none. Of three untransferred messages with one expired, this counts 3 but the list's
    // OpenCount gives 2.
    if (FMailMessages->Items(i)->TransferedAt() < 1) ++count;
  }
  return count;
}

STORED_TABLE(TMailServers, TVisibleCollection)

TMailServers::TMailServers() {
  // The handler captures this, so the list must stay at its address while the handler is
  // installed.
  OnGetCryptKey = [this](TPersistent* sender, std::string& key, TCryptMethode& method,
                         bool& cancel) { GetCryptKey(sender, key, method, cancel); };
}

void TMailServers::SetItem(int index, const TMailServer* value) {
  if (TMailServer* row = Items(index)) row->Assign(value);
}

// Matches by ID like TMailMessages::MergeBytes, but returns a bool instead of the merged row.
bool TMailServers::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRowRecord<TMailServer>(*this, Bytes, HasAdded, "TMailServers.MergeBytes",
                                     RowOfID(*this));
}

int TMailServers::ActiveCount() const {
  int count = 0;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->Active()) ++count;
  }
  return count;
}

TMailServer* TMailServers::MailServerOfID(std::string_view aID) const {
  if (aID.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->ID(), aID)) return Items(i);
  }
  return nullptr;
}

TMailServer* TMailServers::MailServerOfMacAddress(std::string_view aMacAddress) const {
  // A new server has an empty MacAddress, so without this test an empty search would return the
  // first such server.
  if (aMacAddress.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->MacAddress(), aMacAddress)) return Items(i);
  }
  return nullptr;
}

TMailServer* TMailServers::MailServerOfKey(std::string_view aKey) const {
  if (aKey.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->Key(), aKey)) return Items(i);
  }
  return nullptr;
}

// Inactive servers are searched too, and if two servers hold the same ID the earlier one wins.
TMailMessage* TMailServers::MailMessageOfID(std::string_view aID) const {
  if (aID.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (TMailMessage* m = Items(i)->MailMessages()->MailMessageOfID(aID)) return m;
  }
  return nullptr;
}

TMailMessage* TMailServers::MailMessageOfMessageID(std::string_view aMessageID) const {
  if (aMessageID.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (TMailMessage* m = Items(i)->MailMessages()->MailMessageOfMessageID(aMessageID)) return m;
  }
  return nullptr;
}

void TMailServers::GetCryptKey(TPersistent* /*Sender*/, std::string& Key,
                               TCryptMethode& CryptMethode, bool& /*Cancel*/) {
  // Read on each request, so a key set later applies from the next request on. Cancel keeps the
  // value the caller gave it.
  Key = MailServersCryptKey();
  CryptMethode = CryptMethodeCodec;
}

// Adds a row on each call without looking for an existing one. IP and key are copied now, so their
// settings must be in place beforehand.
void TMailServers::InitialisizeTestServer() {
  TMailServer* server = Add();
  server->SetName("Test-Server");
  server->SetDescription("Test-Server von Velmaris");
  server->SetIP(TestServerIP());
  server->SetPort(14091);
  server->SetPassword(DefaultServicePasswordHash());
  server->SetKey(TestServerKey());
  server->SetActive(true);
}

// ---- the business card ----

STORED_TABLE(TMailServerVisitenKarte, TStreamableClass, STORED_QUIET(Ansi, MailServerName),
             STORED_QUIET(Ansi, MailServerIP), STORED_QUIET(Integer, MailServerPort),
             STORED_QUIET(Ansi, MailServerPassword), STORED_QUIET(Ansi, MailServerKey),
             STORED_QUIET(Ansi, MailServerID), STORED_QUIET(Ansi, MailServerMacAddress),
             STORED_QUIET(Ansi, FromIdentityID), STORED_QUIET(Ansi, ToIdentityID),
             STORED_QUIET(Ansi, FromEmailAddress), STORED_QUIET(Ansi, ToEmailAddress),
             STORED_QUIET(Float, ExpiryDate), STORED_QUIET(Float, Created))

bool TMailServerVisitenKarte::SaveToFolder(const std::string& folder) {
  std::string fileName = VisitenkarteFileName(folder, FToEmailAddress);
  // An empty name is the refusal signal. The address is escaped for the log because it may hold
  // control characters.
  if (fileName.empty()) {
    SendProtocol(ptError,
                 "TMailServerVisitenKarte.SaveToFolder... Ungültige E-Mail-Adresse "
                 "für die Visitenkarte: \"" +
                     EscapeControlChars(FToEmailAddress) + "\"");
    return false;
  }
  return SaveToFile(fileName);
}

bool IsSafeVisitenkartenAddress(std::string_view emailAddress) {
  if (emailAddress.empty() || emailAddress.find('@') == std::string_view::npos) return false;
  // The address becomes the last part of a path, so separators and ".." could lead out of the
  // folder. Even "a@b..c" is refused.
  if (emailAddress.find_first_of("/\\") != std::string_view::npos) return false;
  if (emailAddress.find("..") != std::string_view::npos) return false;
  size_t pos = 0;
  while (pos < emailAddress.size()) {
    // Checks code points, not bytes: "ß" is stored as C3 9F, and a byte test would take 9F for a
    // control character. NextCodePoint moves pos forward, which is what ends the loop.
    char32_t cp = NextCodePoint(emailAddress, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

std::string VisitenkarteFileName(std::string_view folder, std::string_view emailAddress) {
  if (!IsSafeVisitenkartenAddress(emailAddress)) return {};
  std::string name(folder);
  // Both "cards" and "cards/" give "cards/" plus the address; an empty folder gives the bare
  // address, a relative path.
  if (!name.empty() && name.back() != '/') name += '/';
  return name + std::string(emailAddress);
}
