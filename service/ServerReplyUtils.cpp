/*
 * Writes reply records by patching a stored copy instead of building and saving a message each
 * time. Write compares the request and the server's options with the stored key; on a change it
 * has MakeTemplate build a sample record through Plain, locate the variable parts and prove the
 * result. FromTemplate then makes later records from Template_ and the offsets found. Plain stays
 * the reference and the fallback. The calls share the key, template and offsets as members,
 * without a lock here.
 */
#include "ServerReplyUtils.h"

#include <cstring>

#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "WMisc.h"

namespace {

constexpr size_t GuidLength = 32;

// Text the record writer puts down byte for byte.
bool IsAscii(std::string_view text) {
  // The cast matters where char is signed: the byte 0xE4 would be negative there and would pass as
  // ASCII.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Returns npos for a missing needle and for a repeated one, since an offset is usable only when it
// is unambiguous. The second search starts one byte on, so overlapping matches count too.
size_t FindOnce(const std::string& haystack, std::string_view needle) {
  const size_t at = haystack.find(needle);
  if (at == std::string::npos || haystack.find(needle, at + 1) != std::string::npos)
    return std::string::npos;
  return at;
}

}  // namespace

// Collects the values that must stay equal for a template to be reused. SameKey compares the same
// fields, so a field added here must be added there as well.
TServerReplyWriter::TKey TServerReplyWriter::KeyOf(const TSocketMessage& Request,
                                                   TMessageCommand Command) {
  TKey key;
  key.Command = Command;
  key.ToIdentityID = Request.FromIdentityID();
  key.ToEmailAddress = Request.FromEmailAddress();
  key.ToEmailName = Request.FromEmailName();
  if (GlobalOptions != nullptr) {
    key.ServerName = GlobalOptions->ServerName();
    key.ServerIdentityID = GlobalOptions->IdentityID();
  }
  key.MacAdress = GetNetworkAdapterAddress();
  return key;
}

// Compares in place, without building a second TKey. Absent options count as empty texts, which
// matches the fields KeyOf leaves unset.
bool TServerReplyWriter::SameKey(const TSocketMessage& Request, TMessageCommand Command) const {
  const std::string noText;
  const std::string& serverName = GlobalOptions != nullptr ? GlobalOptions->ServerName() : noText;
  const std::string& serverIdentity =
      GlobalOptions != nullptr ? GlobalOptions->IdentityID() : noText;
  return Key_.Command == Command && Key_.ToIdentityID == Request.FromIdentityID() &&
         Key_.ToEmailAddress == Request.FromEmailAddress() &&
         Key_.ToEmailName == Request.FromEmailName() && Key_.ServerName == serverName &&
         Key_.ServerIdentityID == serverIdentity && Key_.MacAdress == GetNetworkAdapterAddress();
}

// The ID and time are set before Size() is taken, so the estimate belongs to the message that is
// saved.
std::string TServerReplyWriter::Plain(const TSocketMessage& Request, TMessageCommand Command,
                                      const std::string& Parameter1, const std::string& MessageID,
                                      TDateTime DateTime, int32_t& SizeEstimate) {
  auto message =
      TMessageHandler::CreateServerSocketMessage(&Request, MessageTypeCommand, Command, Parameter1);
  message->SetMessageID(MessageID);
  message->SetDateTime(DateTime);
  SizeEstimate = message->Size();
  return SaveSocketMessage(*message, SizeEstimate);
}

bool TServerReplyWriter::MakeTemplate(const TSocketMessage& Request, TMessageCommand Command) {
  // Sample values that cannot be mistaken for any other part of the record.
  const std::string id = CreateGUIDHexString();
  const TDateTime time = 46000.123456789;
  int32_t size = 0;
  Template_ = Plain(Request, Command, {}, id, time, size);
  TemplateSize_ = size;
  // The record's first word must hold its total length, because FromTemplate rewrites that word.
  if (id.size() != GuidLength || Template_.size() < 8 ||
      RecordWordAt(Template_, 0) != Template_.size())
    return false;
  char timeBytes[sizeof(TDateTime)];
  std::memcpy(timeBytes, &time, sizeof time);
  DateTimeAt_ = FindOnce(Template_, std::string_view(timeBytes, sizeof timeBytes));
  MessageIDAt_ = FindOnce(Template_, id);
  // The four bytes before the ID must be its length word. FromTemplate overwrites just the 32
  // characters and leaves that word alone.
  if (DateTimeAt_ == std::string::npos || MessageIDAt_ == std::string::npos || MessageIDAt_ < 4 ||
      RecordWordAt(Template_, MessageIDAt_ - 4) != GuidLength)
    return false;
  // Parameter1's length word: the first byte after the end position that a one-character
  // Parameter1 changes.
  const std::string one = Plain(Request, Command, "A", id, time, size);
  if (one.size() != Template_.size() + 1) return false;
  // The scan starts at 4 because the total length in the first word differs between the two
  // records anyway.
  size_t at = 4;
  while (at < Template_.size() && Template_[at] == one[at]) ++at;
  // The parameter must stand behind the message ID, so inserting its text does not shift the ID's
  // offset.
  if (at + 4 > Template_.size() || at < MessageIDAt_ + GuidLength ||
      RecordWordAt(Template_, at) != 0)
    return false;
  Parameter1At_ = at;
  // The proof: a reply with other values, written both ways, byte for byte.
  const std::string otherId = CreateGUIDHexString();
  const std::string parameter = "0123456789ABCDEF0123456789ABCDEF";
  const TDateTime otherTime = 46001.5;
  const std::string plain = Plain(Request, Command, parameter, otherId, otherTime, size);
  return otherId.size() == GuidLength &&
         size == TemplateSize_ + static_cast<int32_t>(parameter.size()) &&
         FromTemplate(parameter, otherId, otherTime) == plain;
}

// Inserts the text right behind Parameter1's length word, then patches the fixed-size parts in
// place. A 500-byte template and a 32-character parameter give 532 bytes, with 532 in the first
// word and 32 in the parameter's. MessageID must have 32 characters, which Write checks.
std::string TServerReplyWriter::FromTemplate(const std::string& Parameter1,
                                             const std::string& MessageID,
                                             TDateTime DateTime) const {
  std::string record;
  record.reserve(Template_.size() + Parameter1.size());
  record.append(Template_, 0, Parameter1At_ + 4);
  record += Parameter1;
  record.append(Template_, Parameter1At_ + 4, std::string::npos);
  SetRecordWordAt(record, 0, static_cast<uint32_t>(record.size()));
  std::memcpy(record.data() + DateTimeAt_, &DateTime, sizeof DateTime);
  std::memcpy(record.data() + MessageIDAt_, MessageID.data(), GuidLength);
  SetRecordWordAt(record, Parameter1At_, static_cast<uint32_t>(Parameter1.size()));
  return record;
}

std::string TServerReplyWriter::Write(const TSocketMessage& Request, TMessageCommand Command,
                                      const std::string& Parameter1, int32_t& SizeEstimate) {
  return Write(Request, Command, Parameter1, CreateGUIDHexString(), Now(), SizeEstimate);
}

std::string TServerReplyWriter::Write(const TSocketMessage& Request, TMessageCommand Command,
                                      const std::string& Parameter1, const std::string& MessageID,
                                      TDateTime DateTime, int32_t& SizeEstimate) {
  LastFromTemplate_ = false;
  // A template that failed its checks is not tried again for the same key; Usable_ stays false and
  // replies go through Plain until the key changes.
  if (!Tried_ || !SameKey(Request, Command)) {
    Key_ = KeyOf(Request, Command);
    Tried_ = true;
    Usable_ = MakeTemplate(Request, Command);
  }
  // A parameter of exactly 65536 bytes still uses the template; one byte more takes the plain way.
  if (!Usable_ || MessageID.size() != GuidLength || !IsAscii(Parameter1) ||
      Parameter1.size() > 64 * 1024)
    return Plain(Request, Command, Parameter1, MessageID, DateTime, SizeEstimate);
  LastFromTemplate_ = true;
  // Size() grows by one for each ASCII character; MakeTemplate checked this with a 32-character
  // parameter.
  SizeEstimate = TemplateSize_ + static_cast<int32_t>(Parameter1.size());
  return FromTemplate(Parameter1, MessageID, DateTime);
}
