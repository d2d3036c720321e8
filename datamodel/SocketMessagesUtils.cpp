#include "SocketMessagesUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "SpeicherUtils.h"
#include "StreamUtils.h"
#include "WMisc.h"

const char* const TMessageTypeNames[4] = {"MessageTypeUnknown", "MessageTypeHandshake",
                                          "MessageTypeCommand", "MessageTypeAcknowledge"};

const char* const TMessageCommandNames[MessageCommandCount] = {
    "msNone",
    "msHello",
    "msAckHello",
    "msOk",
    "msMyProperties",
    "msAckMyProperties",
    "msUpdateCollections",
    "msPassword",
    "msBadPassword",
    "msAckPassword",
    "msStop",
    "msProtocol",
    "msClientShutDown",
    "msUpdateOptions",
    "msTakeOptions",
    "msRestartService",
    "msGetServiceOptions",
    "msTakeServiceOptions",
    "msGetClientList_weg",
    "msLogin",
    "msAckLogin",
    "msTakeClientList_weg",
    "msReadBytesStart",
    "msReadBytesRead",
    "msReadBytesEnd",
    "msDeleteTCPClient",
    "msSaveLogger",
    "msInfoFromServer",
    "msServiceShutDown",
    "msGetTableData",
    "msTakeTableData",
    "msGetServiceValues",
    "msGetTagesProtokoll",
    "msConnectionDisconnect",
    "msUpdateTransaction",
    "msUpdateConnection",
    "msUpdateMailServer",
    "msUpdateMailServerSocketConnectionState",
    "msUpdateMailMessage",
    "msTakeServiceValues",
    "msTakeTagesProtokoll",
    "msSendTransactions",
    "msUpdateTransactions",
    "msUpdatePop3Mail",
    "msUpdateSMTPMail",
    "msUpdateKontakt",
    "msRequestMailMessageOverServer",
    "msRequestMailMessage",
    "msNotConnectedMailMessage",
    "msUpdateMailMessageEvent",
    "msNotFoundMailMessage",
    "msResponseMailMessageOverServer",
    "msResponseMailMessage",
    "msUpdateMailKonto",
    "msUpdateKategorie",
    "msUpdateKontaktGruppe",
    "msUpdateDateItemsGroup",
    "msUpdateDateItem",
    "msGetClientList",
    "msTakeClientList",
    "msGetOptions",
    "msBadServerKey",
    "msBadServerPassword",
    "msAckReceiveAuftrag",
    "msSendDeletedTransactions",
    "msMailMessageBlocket",
    "msMailMessageDeletedFromCreator",
    "msRepaintTransaction",
    "msReserved68",
    "msReserved69",
    "msUnknownParticipant",
    "msUpdateSocket",
    "msSocketDisconnect",
    "msUpdateMailKontoIndex",
    "msUpdateLocalFolderIndex",
    "msUpdateLocalFolder",
    "msReserved76",
    "msReserved77",
    "msReserved78",
    "msReserved79",
    "msReserved80",
    "msReserved81",
    "msReserved82",
    "msHasDocumentScan",
    "msIndexError",
    "msReBuildIndex",
};

std::string DisplayMessageType(int32_t messageType) {
  static const char* const texts[] = {"Unknown", "Handshake", "Command", "Acknowledge"};
  if (messageType < 0 || messageType >= static_cast<int32_t>(std::size(texts))) return {};
  return texts[messageType];
}

std::string DisplayMessageCommand(int32_t command) {
  if (command == msNone) return {};
  if (command < 0 || command >= MessageCommandCount) {
    return "unknown Value " + std::to_string(command);
  }
  return TMessageCommandNames[command] + 2;  // without "ms"
}

STORED_TABLE(TSocketMessage, TStreamableClass, STORED(Integer, Counter), STORED(Float, DateTime),
             STORED_ENUM(Enumeration, MessageType, TMessageTypeNames), STORED(Ansi, MessageID),
             STORED(Ansi, ComputerName), STORED(Ansi, WindowsUser), STORED(Object, WindowsVersion),
             STORED(Ansi, ComputerDateTime), STORED(Ansi, ArbeitsplatzName),
             STORED(Ansi, IdentityID), STORED(Ansi, MacAdress), STORED(Ansi, Description),
             STORED(Ansi, FromIdentityID), STORED(Ansi, ToIdentityID),
             STORED(Ansi, FromEmailAddress), STORED(Ansi, ToEmailAddress),
             STORED(Ansi, FromEmailName), STORED(Ansi, ToEmailName), STORED(Ansi, Password),
             STORED(Boolean, IsViewer), STORED(Boolean, IsService),
             STORED_ENUM(Enumeration, Command, TMessageCommandNames), STORED(Ansi, ObjectID),
             STORED(Ansi, Parameter1), STORED(Ansi, Parameter2), STORED(Ansi, Parameter3),
             STORED(Ansi, Parameter4), STORED(Bytes, Data), STORED(Ansi, Error),
             STORED(Boolean, WantDelete), STORED(Integer, CRC),
             STORED_ENUM(Enumeration, UpdateAction, TUpdateActionNames),
             STORED_ENUM(Enumeration, OriginalMessageCommand, TMessageCommandNames))

TSocketMessage::TSocketMessage() : FWindowsVersion(std::make_unique<TWindowsVersion>()) {
  FDateTime = Now();
  FMessageID = CreateGUIDHexString();
  Watch(*FWindowsVersion);
  SetChanged(false);
}

TSocketMessage::TSocketMessage(TToBeLoaded)
    : FWindowsVersion(std::make_unique<TWindowsVersion>()), FToBeLoaded(true) {
  Watch(*FWindowsVersion);
  SetChanged(false);
}

TSocketMessage::~TSocketMessage() = default;

namespace {

// Where a field starts in the record of every message: each field before DateTime and
// MessageID has a fixed size, so their places do not depend on the message. Found from the
// record writer itself: the first byte in which two records differ that differ only in the
// field's lowest byte, behind the end word (which differs when the lengths do).
size_t FieldStart(void (*Set)(TSocketMessage&, bool Other)) {
  TSocketMessage message;
  Set(message, false);
  const std::string one = message.SaveToString();
  Set(message, true);
  const std::string other = message.SaveToString();
  size_t at = 4;
  while (at < one.size() && at < other.size() && one[at] == other[at]) ++at;
  return at;
}

}  // namespace

bool TSocketMessage::LoadFromString(std::string_view Source) {
  if (!TStreamableClass::LoadFromString(Source)) return false;
  if (!FToBeLoaded) return true;
  FToBeLoaded = false;
  // A record holds a field when the field starts before the record's end.
  static const size_t dateTimeAt = FieldStart([](TSocketMessage& m, bool other) {
    m.SetDateTime(other ? std::numeric_limits<double>::denorm_min() : 0.0);
  });
  static const size_t messageIDAt =
      FieldStart([](TSocketMessage& m, bool other) { m.SetMessageID(other ? "0" : ""); });
  const size_t end = Source.size() >= 4 ? RecordWordAt(Source, 0) : 0;
  if (end <= dateTimeAt) FDateTime = Now();
  if (end <= messageIDAt) FMessageID = CreateGUIDHexString();
  return true;
}

std::unique_ptr<TSocketMessage> NewSocketMessage(TMessageType MessageType, TMessageCommand Command,
                                                 const std::string& Parameter1,
                                                 const std::string& Parameter2,
                                                 const std::string& Parameter3,
                                                 const std::string& Parameter4, std::string Data) {
  auto message = std::make_unique<TSocketMessage>();
  message->SetMessageType(MessageType);
  message->SetCommand(Command);
  message->SetParameter1(Parameter1);
  message->SetParameter2(Parameter2);
  message->SetParameter3(Parameter3);
  message->SetParameter4(Parameter4);
  message->SetData(std::move(Data));
  return message;
}

std::string SaveSocketMessage(const TSocketMessage& Message, int32_t SizeEstimate) {
  try {
    TMemoryStream stream;
    // The estimate leaves out the end-position words: one for the message, one for its
    // Windows version.
    stream.Reserve(static_cast<size_t>(std::max<int32_t>(SizeEstimate, 0)) + 16);
    if (!Message.SaveToStream(stream)) return {};
    return stream.TakeBytes();
  } catch (...) {
    return Message.SaveToString();
  }
}

uint32_t RecordWordAt(std::string_view Bytes, size_t At) { return LoadWord32(Bytes.data() + At); }

void SetRecordWordAt(std::string& Bytes, size_t At, uint32_t Value) {
  StoreWord32(Bytes.data() + At, Value);
}

namespace {

// Where the length word of Data stands in Empty, the record of Message with its Data empty,
// found from the record writer itself: with one byte of Data the record must read as Empty
// with that byte inserted behind the word and the end position one further. npos when the
// record does not have that form.
size_t DataLengthOffset(TSocketMessage& Message, const std::string& Empty) {
  if (Empty.size() < 8 || RecordWordAt(Empty, 0) != Empty.size()) return std::string::npos;
  Message.SetData(std::string(1, '\x5A'));
  const std::string one = Message.SaveToString();
  Message.SetData({});
  if (one.size() != Empty.size() + 1) return std::string::npos;
  size_t at = 4;
  while (at < Empty.size() && Empty[at] == one[at]) ++at;
  if (at + 4 > Empty.size() || RecordWordAt(Empty, at) != 0 || RecordWordAt(one, at) != 1 ||
      one[at + 4] != '\x5A' ||
      std::memcmp(Empty.data() + at + 4, one.data() + at + 5, Empty.size() - at - 4) != 0 ||
      RecordWordAt(one, 0) != one.size())
    return std::string::npos;
  return at;
}

}  // namespace

std::string SaveSocketMessageWithData(TSocketMessage& Message,
                                      const std::function<bool(TMemoryStream&)>& WriteData,
                                      size_t ReserveBytes, size_t& DataBytes, std::string Buffer,
                                      size_t* DataAt) {
  DataBytes = 0;
  if (DataAt) *DataAt = std::string::npos;
  if (!Message.Data().empty()) return {};
  const std::string empty = Message.SaveToString();
  if (empty.empty()) return {};
  const auto write = [&](TMemoryStream& stream) {
    try {
      return !ApplicationErrorIsSet() && WriteData(stream);
    } catch (...) {
      return false;
    }
  };
  const size_t at = DataLengthOffset(Message, empty);
  if (at == std::string::npos) {
    // Not the form the writer has now: the plain way, with a copy of the data.
    TMemoryStream data;
    if (!write(data)) return empty;
    DataBytes = data.Size();
    Message.SetData(data.TakeBytes());
    std::string record = Message.SaveToString();
    Message.SetData({});
    return record;
  }
  // The data's records hold the absolute positions of their ends, counted from the start of
  // the data: they are written at the start of a stream of their own, whose buffer is large
  // enough for the message around them, which then moves in front of them in place.
  Buffer.clear();
  TMemoryStream stream(std::move(Buffer));
  stream.Reserve(std::max(ReserveBytes, empty.size()));
  const size_t length = write(stream) ? stream.Size() : 0;
  // The record's words are 32-bit: such a message cannot be written at all.
  if (length > static_cast<size_t>(INT32_MAX) - empty.size()) return {};
  std::string record = stream.TakeBytes();
  record.resize(length);
  record.insert(0, empty, 0, at + 4);
  record.append(empty, at + 4, std::string::npos);
  SetRecordWordAt(record, at, static_cast<uint32_t>(length));
  SetRecordWordAt(record, 0, static_cast<uint32_t>(record.size()));
  DataBytes = length;
  if (DataAt) *DataAt = at + 4;
  return record;
}

size_t SocketMessageDataAt(TSocketMessage& Message) {
  if (!Message.Data().empty()) return std::string::npos;
  const size_t at = DataLengthOffset(Message, Message.SaveToString());
  return at == std::string::npos ? at : at + 4;
}

bool FrameSocketMessageData(TSocketMessage& Message, std::string& Record, size_t DataAt) {
  if (!Message.Data().empty() || DataAt > Record.size()) return false;
  const std::string empty = Message.SaveToString();
  const size_t at = DataLengthOffset(Message, empty);
  if (at == std::string::npos || at + 4 != DataAt) return false;
  const size_t length = Record.size() - DataAt;
  if (length > static_cast<size_t>(INT32_MAX) - empty.size()) return false;
  std::copy_n(empty.data(), DataAt, Record.data());
  Record.append(empty, DataAt, std::string::npos);
  SetRecordWordAt(Record, at, static_cast<uint32_t>(length));
  SetRecordWordAt(Record, 0, static_cast<uint32_t>(Record.size()));
  return true;
}

TMessageHead ReadMessageHead(std::string_view record, size_t recordSize) {
  TMessageHead head;
  if (recordSize == SIZE_MAX) recordSize = record.size();
  // A record of exactly these bytes: a newer one's tail could hold positions of its own.
  if (record.size() < 8 || recordSize < record.size() || RecordWordAt(record, 0) != recordSize)
    return head;
  static const TSocketMessage layout;
  TReadStream stream(record, 4);
  // Bytes before the data that lie behind what has arrived: not known yet.
  const auto need = [&](size_t bytes) {
    if (bytes > stream.Remaining()) throw EStreamReadError("arriving");
  };
  const auto counted = [&](size_t unit) {
    need(4);
    const int32_t count = ReadIntegerFromStream(stream);
    if (count < 0 || static_cast<size_t>(count) > (recordSize - stream.Position()) / unit)
      throw EStreamReadError("count");
    return static_cast<size_t>(count) * unit;
  };
  const auto take = [&](size_t bytes) {
    need(bytes);
    return stream.Take(bytes);
  };
  try {
    for (const TPropInfo& p : layout.Props().Props()) {
      if (!p.Stored || p.Kind == TPropKind::Callback) continue;
      const std::string_view name = p.Name;
      switch (p.Kind) {
        case TPropKind::Integer:
        case TPropKind::Boolean:
        case TPropKind::Enumeration:
        case TPropKind::Set: {
          need(4);
          const int32_t value = ReadIntegerFromStream(stream);
          if (name == "Command") head.Command = static_cast<TMessageCommand>(value);
          break;
        }
        case TPropKind::Float:
        case TPropKind::Int64:
          need(8);
          ReadInt64FromStream(stream);
          break;
        case TPropKind::Ansi:
        case TPropKind::Bytes: {
          const size_t at = stream.Position();
          const size_t count = counted(1);
          if (name == "Data") {
            head.DataWordAt = at;
            head.Data = std::string_view(record.data() + at + 4, count);
            head.Known = true;
            return head;
          }
          const std::string_view bytes = take(count);
          if (name == "Parameter1") head.Parameter1 = bytes;
          break;
        }
        case TPropKind::Unicode:
          take(counted(2));
          break;
        case TPropKind::Object: {
          // A nested record ends where its end word says.
          const size_t at = stream.Position();
          need(4);
          const auto end = static_cast<uint32_t>(ReadIntegerFromStream(stream));
          if (end < at + 4 || end > record.size()) return head;  // or not there yet
          stream.SetPosition(end);
          break;
        }
        default:
          return head;  // nothing of this kind stands before the data
      }
    }
  } catch (const std::exception&) {
  }
  return head;
}

// The message of a record without its data: the head and the tail around it, copied into a
// record of their own, so that a whole table's bytes are read in place and never copied.
std::unique_ptr<TSocketMessage> LoadWithoutData(std::string_view record, const TMessageHead& head) {
  const size_t tailAt = head.DataWordAt + 4 + head.Data.size();
  std::string rest;
  rest.reserve(record.size() - head.Data.size());
  rest.append(record.substr(0, head.DataWordAt));
  rest.append(4, '\0');
  rest.append(record.substr(tailAt));
  SetRecordWordAt(rest, 0, static_cast<uint32_t>(rest.size()));
  auto message = std::make_unique<TSocketMessage>();
  if (!message->LoadFromString(rest)) return nullptr;
  return message;
}
