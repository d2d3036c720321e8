#include "SocketMessagesUtils.h"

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

TSocketMessage::~TSocketMessage() = default;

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
