#pragma once
// The one message record on the service's connection, and the command set it carries.
// The sender fills a message, writes it (SaveToString) and frames it; the receiver loads a
// fresh message from one complete payload (LoadFromString) and dispatches on
// MessageType and Command. The field order is the wire format.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "SameDefines.h"
#include "StreamClasses.h"
#include "WindowsUtils.h"

enum TMessageType : int32_t {
  MessageTypeUnknown = 0,
  MessageTypeHandshake = 1,
  MessageTypeCommand = 2,
  MessageTypeAcknowledge = 3,  // defined, never sent
};
extern const char* const TMessageTypeNames[4];

// Sent as the 32-bit ordinal. Reserved codes keep their numbers so that the later codes
// keep theirs; nobody sends or handles them, nor the retired "_weg" commands.
enum TMessageCommand : int32_t {
  msNone = 0,
  msHello = 1,
  msAckHello = 2,
  msOk = 3,
  msMyProperties = 4,
  msAckMyProperties = 5,
  msUpdateCollections = 6,
  msPassword = 7,
  msBadPassword = 8,
  msAckPassword = 9,
  msStop = 10,
  msProtocol = 11,
  msClientShutDown = 12,
  msUpdateOptions = 13,
  msTakeOptions = 14,
  msRestartService = 15,
  msGetServiceOptions = 16,
  msTakeServiceOptions = 17,
  msGetClientList_weg = 18,
  msLogin = 19,
  msAckLogin = 20,
  msTakeClientList_weg = 21,
  msReadBytesStart = 22,
  msReadBytesRead = 23,
  msReadBytesEnd = 24,
  msDeleteTCPClient = 25,
  msSaveLogger = 26,
  msInfoFromServer = 27,
  msServiceShutDown = 28,
  msGetTableData = 29,
  msTakeTableData = 30,
  msGetServiceValues = 31,
  msGetTagesProtokoll = 32,
  msConnectionDisconnect = 33,
  msUpdateTransaction = 34,
  msUpdateConnection = 35,
  msUpdateMailServer = 36,
  msUpdateMailServerSocketConnectionState = 37,
  msUpdateMailMessage = 38,
  msTakeServiceValues = 39,
  msTakeTagesProtokoll = 40,
  msSendTransactions = 41,
  msUpdateTransactions = 42,
  msUpdatePop3Mail = 43,
  msUpdateSMTPMail = 44,
  msUpdateKontakt = 45,
  msRequestMailMessageOverServer = 46,
  msRequestMailMessage = 47,
  msNotConnectedMailMessage = 48,
  msUpdateMailMessageEvent = 49,
  msNotFoundMailMessage = 50,
  msResponseMailMessageOverServer = 51,
  msResponseMailMessage = 52,
  msUpdateMailKonto = 53,
  msUpdateKategorie = 54,
  msUpdateKontaktGruppe = 55,
  msUpdateDateItemsGroup = 56,
  msUpdateDateItem = 57,
  msGetClientList = 58,
  msTakeClientList = 59,
  msGetOptions = 60,
  msBadServerKey = 61,
  msBadServerPassword = 62,
  msAckReceiveAuftrag = 63,
  msSendDeletedTransactions = 64,
  msMailMessageBlocket = 65,
  msMailMessageDeletedFromCreator = 66,
  msRepaintTransaction = 67,
  msReserved68 = 68,
  msReserved69 = 69,
  msUnknownParticipant = 70,
  msUpdateSocket = 71,
  msSocketDisconnect = 72,
  msUpdateMailKontoIndex = 73,
  msUpdateLocalFolderIndex = 74,
  msUpdateLocalFolder = 75,
  msReserved76 = 76,
  msReserved77 = 77,
  msReserved78 = 78,
  msReserved79 = 79,
  msReserved80 = 80,
  msReserved81 = 81,
  msReserved82 = 82,
  msHasDocumentScan = 83,
  msIndexError = 84,
  msReBuildIndex = 85,
};
inline constexpr int32_t MessageCommandCount = 86;
extern const char* const TMessageCommandNames[MessageCommandCount];

// "Unknown", "Handshake", "Command", "Acknowledge"; empty for any other value.
std::string DisplayMessageType(int32_t messageType);
// The command's name without "ms"; empty for msNone; "unknown Value <n>" above 85.
std::string DisplayMessageCommand(int32_t command);

class TSocketMessage : public TStreamableClass {
  STORED_CLASS(TSocketMessage)
 public:
  // DateTime now, a new MessageID (32 upper-case hex digits), an empty version record.
  TSocketMessage();
  // A message that is about to be read from a record (a received frame, a journalled one):
  // the record gives it its DateTime and MessageID, so neither the clock nor a new ID is
  // taken here. LoadFromString gives a record too short to hold them (an older writer's)
  // the values of a new message.
  struct TToBeLoaded {};
  explicit TSocketMessage(TToBeLoaded);
  ~TSocketMessage() override;

  // The record into this message (as TStreamableClass::LoadFromString), with the values of
  // a new message for a DateTime or MessageID the record does not hold when this message
  // was made to be loaded.
  bool LoadFromString(std::string_view Source);

  TWindowsVersion& WindowsVersion() const { return *FWindowsVersion; }

  // Counter is set by the sender: the viewer's connector and the service's client each
  // number what they send.
  int32_t Counter() const { return FCounter; }
  void SetCounter(int32_t v) { SetField(FCounter, v); }
  TDateTime DateTime() const { return FDateTime; }
  void SetDateTime(TDateTime v) { SetField(FDateTime, v); }
  TMessageType MessageType() const { return FMessageType; }
  void SetMessageType(TMessageType v) { SetField(FMessageType, v); }
  const std::string& MessageID() const { return FMessageID; }
  void SetMessageID(const std::string& v) { SetField(FMessageID, v); }
  const std::string& ComputerName() const { return FComputerName; }
  void SetComputerName(const std::string& v) { SetField(FComputerName, v); }
  const std::string& WindowsUser() const { return FWindowsUser; }
  void SetWindowsUser(const std::string& v) { SetField(FWindowsUser, v); }
  const std::string& ComputerDateTime() const { return FComputerDateTime; }
  void SetComputerDateTime(const std::string& v) { SetField(FComputerDateTime, v); }
  const std::string& ArbeitsplatzName() const { return FArbeitsplatzName; }
  void SetArbeitsplatzName(const std::string& v) { SetField(FArbeitsplatzName, v); }
  const std::string& IdentityID() const { return FIdentityID; }
  void SetIdentityID(const std::string& v) { SetField(FIdentityID, v); }
  const std::string& MacAdress() const { return FMacAdress; }
  void SetMacAdress(const std::string& v) { SetField(FMacAdress, v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { SetField(FDescription, v); }
  const std::string& FromIdentityID() const { return FFromIdentityID; }
  void SetFromIdentityID(const std::string& v) { SetField(FFromIdentityID, v); }
  const std::string& ToIdentityID() const { return FToIdentityID; }
  void SetToIdentityID(const std::string& v) { SetField(FToIdentityID, v); }
  const std::string& FromEmailAddress() const { return FFromEmailAddress; }
  void SetFromEmailAddress(const std::string& v) { SetField(FFromEmailAddress, v); }
  const std::string& ToEmailAddress() const { return FToEmailAddress; }
  void SetToEmailAddress(const std::string& v) { SetField(FToEmailAddress, v); }
  const std::string& FromEmailName() const { return FFromEmailName; }
  void SetFromEmailName(const std::string& v) { SetField(FFromEmailName, v); }
  const std::string& ToEmailName() const { return FToEmailName; }
  void SetToEmailName(const std::string& v) { SetField(FToEmailName, v); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { SetField(FPassword, v); }
  bool IsViewer() const { return FIsViewer; }
  void SetIsViewer(bool v) { SetField(FIsViewer, v); }
  bool IsService() const { return FIsService; }
  void SetIsService(bool v) { SetField(FIsService, v); }
  TMessageCommand Command() const { return FCommand; }
  void SetCommand(TMessageCommand v) { SetField(FCommand, v); }
  const std::string& ObjectID() const { return FObjectID; }
  void SetObjectID(const std::string& v) { SetField(FObjectID, v); }
  const std::string& Parameter1() const { return FParameter1; }
  void SetParameter1(const std::string& v) { SetField(FParameter1, v); }
  const std::string& Parameter2() const { return FParameter2; }
  void SetParameter2(const std::string& v) { SetField(FParameter2, v); }
  const std::string& Parameter3() const { return FParameter3; }
  void SetParameter3(const std::string& v) { SetField(FParameter3, v); }
  const std::string& Parameter4() const { return FParameter4; }
  void SetParameter4(const std::string& v) { SetField(FParameter4, v); }
  // Payload bytes, unchanged on the wire (a nested record or a whole list).
  const std::string& Data() const { return FData; }
  void SetData(std::string v) { SetField(FData, std::move(v)); }
  const std::string& Error() const { return FError; }
  void SetError(const std::string& v) { SetField(FError, v); }
  bool WantDelete() const { return FWantDelete; }
  void SetWantDelete(bool v) { SetField(FWantDelete, v); }
  int32_t CRC() const { return FCRC; }
  void SetCRC(int32_t v) { SetField(FCRC, v); }
  TUpdateAction UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(TUpdateAction v) { SetField(FUpdateAction, v); }
  TMessageCommand OriginalMessageCommand() const { return FOriginalMessageCommand; }
  void SetOriginalMessageCommand(TMessageCommand v) { SetField(FOriginalMessageCommand, v); }

 private:
  int32_t FCounter = 0;
  TDateTime FDateTime = 0;
  TMessageType FMessageType = MessageTypeUnknown;
  std::string FMessageID;
  std::string FComputerName;
  std::string FWindowsUser;
  std::unique_ptr<TWindowsVersion> FWindowsVersion;
  std::string FComputerDateTime;
  std::string FArbeitsplatzName;
  std::string FIdentityID;
  std::string FMacAdress;
  std::string FDescription;
  std::string FFromIdentityID;
  std::string FToIdentityID;
  std::string FFromEmailAddress;
  std::string FToEmailAddress;
  std::string FFromEmailName;
  std::string FToEmailName;
  std::string FPassword;
  bool FIsViewer = false;
  bool FIsService = false;
  TMessageCommand FCommand = msNone;
  std::string FObjectID;
  std::string FParameter1;
  std::string FParameter2;
  std::string FParameter3;
  std::string FParameter4;
  std::string FData;
  std::string FError;
  bool FWantDelete = false;
  int32_t FCRC = 0;
  TUpdateAction FUpdateAction = UpdateActionChange;
  TMessageCommand FOriginalMessageCommand = msNone;
  bool FToBeLoaded = false;
};

// A new message with its kind, command, four parameters and data; both programs then add
// who sends it.
std::unique_ptr<TSocketMessage> NewSocketMessage(TMessageType MessageType, TMessageCommand Command,
                                                 const std::string& Parameter1,
                                                 const std::string& Parameter2,
                                                 const std::string& Parameter3,
                                                 const std::string& Parameter4, std::string Data);

// The record of Message, the same bytes as SaveToString, written into a buffer made
// SizeEstimate (its Size()) bytes large at the start instead of grown on the way. Empty
// when the save failed.
std::string SaveSocketMessage(const TSocketMessage& Message, int32_t SizeEstimate);

// The record Message would have with the bytes WriteData writes as its Data: they are
// written once, into the buffer that becomes the record (made ReserveBytes large at the
// start), not into a text of their own that the record then copies. Message's own Data must be
// empty (and is so again afterwards). DataBytes gets the number of bytes WriteData wrote; when
// WriteData fails, Data stays empty (DataBytes 0), as a Data made from a failed save would be.
// Empty when the message itself cannot be written. The record is written into Buffer when one
// is given (its bytes are dropped, its capacity kept). DataAt, when given, gets where the
// data's bytes begin in the record (npos when that is not known).
std::string SaveSocketMessageWithData(TSocketMessage& Message,
                                      const std::function<bool(TMemoryStream&)>& WriteData,
                                      size_t ReserveBytes, size_t& DataBytes,
                                      std::string Buffer = {}, size_t* DataAt = nullptr);

// Where the record of Message (whose Data must be empty) would put its Data's bytes, behind
// their length word; npos when the record is not of the form SaveSocketMessageWithData knows.
size_t SocketMessageDataAt(TSocketMessage& Message);

// Record holds a data's bytes from DataAt to its end: Message's own head and tail are put
// around them in place, so that Record becomes the record Message would have with those bytes
// as its Data (Message's Data must be empty). False, with Record as it was, when Message's
// data would not stand at DataAt or the record would be too large to describe.
bool FrameSocketMessageData(TSocketMessage& Message, std::string& Record, size_t DataAt);

// The record's little-endian 32-bit word at At (an end position, a length, a counter).
uint32_t RecordWordAt(std::string_view Bytes, size_t At);
void SetRecordWordAt(std::string& Bytes, size_t At, uint32_t Value);

// The head of a message's record, read in place: its command, its first parameter and where
// its data's bytes stand, found by walking the message's stored properties up to the data
// without loading any of them.
struct TMessageHead {
  bool Known = false;  // false: the record could not be walked
  TMessageCommand Command = msNone;
  std::string_view Parameter1;
  size_t DataWordAt = 0;  // the data's length word
  std::string_view Data;
};

// Known stays false for a record that could not be walked; nothing is copied. With
// recordSize, record is the start of a record of that many bytes (one still arriving): the
// head is known when the bytes up to the data's length word are in record; Data then names
// bytes behind record, in the same buffer.
TMessageHead ReadMessageHead(std::string_view record, size_t recordSize = SIZE_MAX);

// The message of the record with its data left out (the record's other bytes loaded as they
// stand); nullptr when that does not load.
std::unique_ptr<TSocketMessage> LoadWithoutData(std::string_view record, const TMessageHead& head);
