#pragma once
// Relay servers as a participant sees them, the mail messages and withdrawn-message lists
// that travel through one, and the business card that tells a new participant how to reach
// this service. TMailMessage and TDeleteItems are wire formats shared with participant
// programs: their field order must not change.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CryptUtils.h"
#include "DateTimeCore.h"
#include "StreamClasses.h"

// ---- settings ----

// The list's file key and the test-server entry. The shipped values are only fallbacks:
// the programs' INI reading replaces them before GlobalMailServers is used.
inline constexpr std::string_view ShippedMailServersCryptKey = "7E3A91C05B2D48F6A1E9C3750D8B62F4";
inline constexpr std::string_view ShippedTestServerIP = "203.0.113.91";
inline constexpr std::string_view ShippedTestServerKey = "C4F1087A2E9B53D6F0A7148E6B3D92C5";
std::string MailServersCryptKey();
void SetMailServersCryptKey(std::string_view key);
std::string TestServerIP();
void SetTestServerIP(std::string_view ip);
std::string TestServerKey();
void SetTestServerKey(std::string_view key);

// ---- attachments and history of a mail message ----

enum TTransferDirection : int32_t { TransferDirectionSend = 0, TransferDirectionReceive = 1 };

class TMailMessage;

namespace MailServerTblUtils {

enum TEventType : int32_t {
  EventTypeRequestData = 0,
  EventTypeTransfer = 1,
  EventTypeTransfered = 2,
  EventTypeNotConnected = 3,
  EventTypeError = 4,
  EventTypeUpload = 5,
  EventTypeUploadAck = 6,
  EventTypeBlocket = 7,
  EventTypeDeletedFromCreator = 8
};

class TAttachment : public TVisibleCollectionItem {
  STORED_CLASS(TAttachment)
 public:
  explicit TAttachment(TStreamableCollection* collection = nullptr);

  void* TagObject = nullptr;  // free reference for the user interface, not owned

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& v) { SetField(FFileName, v); }
  const std::string& LocalFileName() const { return FLocalFileName; }
  void SetLocalFileName(const std::string& v) { SetField(FLocalFileName, v); }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t v) { SetField(FSize, v); }
  // The file's content, byte for byte.
  const std::string& Bytes() const { return FBytes; }
  void SetBytes(const std::string& v) { SetField(FBytes, v); }

 private:
  std::string FFileName;
  std::string FLocalFileName;
  int32_t FSize = 0;
  std::string FBytes;
};

class TAttachments : public TCollectionOf<TAttachment> {
  STORED_CLASS(TAttachments)
 public:
  TAttachment* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TAttachment* value);
  // Every FileName followed by ";", then one trailing ";" removed when the text is longer
  // than one character.
  std::string DisplayAttachments() const;
  TMailMessage* Parent() const { return parent_; }

 private:
  friend class ::TMailMessage;
  TMailMessage* parent_ = nullptr;
};

}  // namespace MailServerTblUtils

class TMailMessageEvent : public TVisibleCollectionItem {
  STORED_CLASS(TMailMessageEvent)
 public:
  explicit TMailMessageEvent(TStreamableCollection* collection = nullptr);

  std::string ConnectedWith;  // not stored

  TDateTime TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TDateTime v) { SetField(FTimeStamp, v); }
  MailServerTblUtils::TEventType EventType() const { return FEventType; }
  void SetEventType(MailServerTblUtils::TEventType v) { SetField(FEventType, v); }
  TDateTime Connect() const { return FConnect; }
  void SetConnect(TDateTime v) { SetField(FConnect, v); }
  TDateTime Disconnect() const { return FDisconnect; }
  void SetDisconnect(TDateTime v) { SetField(FDisconnect, v); }
  const std::string& Partner() const { return FPartner; }
  void SetPartner(const std::string& v) { SetField(FPartner, v); }
  const std::string& Error() const { return FError; }
  void SetError(const std::string& v) { SetField(FError, v); }

 private:
  TDateTime FTimeStamp = 0;
  MailServerTblUtils::TEventType FEventType = MailServerTblUtils::EventTypeRequestData;
  TDateTime FConnect = 0;
  TDateTime FDisconnect = 0;
  std::string FPartner;
  std::string FError;
};

class TMailMessageEvents : public TCollectionOf<TMailMessageEvent> {
  STORED_CLASS(TMailMessageEvents)
 public:
  TMailMessageEvent* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TMailMessageEvent* value);
  TMailMessageEvent* MailMessageEventOfEventType(MailServerTblUtils::TEventType aEventType) const;
};

// ---- mail messages ----

class TMailMessages;

class TMailMessage : public TVisibleCollectionItem {
  STORED_CLASS(TMailMessage)
 public:
  explicit TMailMessage(TStreamableCollection* collection = nullptr);
  ~TMailMessage() override;

  TMailMessages* Parent() const;
  std::string DisplayAttachments() const { return FAttachments->DisplayAttachments(); }
  // Always the attachment list's count: a stored value is read and discarded.
  int32_t AttachmentCount() const { return FAttachments->Count(); }
  void SetAttachmentCount(int32_t) {}
  // Open: not yet transferred and not yet expired.
  bool IsOpen(TDateTime now) const { return FTransferedAt < 1 && now < FExpiryDate; }

  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
  const std::string& MessageID() const { return FMessageID; }
  void SetMessageID(const std::string& v) { SetField(FMessageID, v); }
  const std::string& MailID() const { return FMailID; }
  void SetMailID(const std::string& v) { SetField(FMailID, v); }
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
  TDateTime TransferedAt() const { return FTransferedAt; }
  void SetTransferedAt(TDateTime v) { SetField(FTransferedAt, v); }
  TTransferDirection TransferDirection() const { return FTransferDirection; }
  void SetTransferDirection(TTransferDirection v) { SetField(FTransferDirection, v); }
  MailServerTblUtils::TAttachments* Attachments() const { return FAttachments.get(); }
  TDateTime ExpiryDate() const { return FExpiryDate; }
  void SetExpiryDate(TDateTime v) { SetField(FExpiryDate, v); }
  int32_t TryToGetCount() const { return FTryToGetCount; }
  void SetTryToGetCount(int32_t v) { SetField(FTryToGetCount, v); }
  TMailMessageEvents* MailMessageEvents() const { return FMailMessageEvents.get(); }
  bool Blocket() const { return FBlocket; }
  void SetBlocket(bool v) { SetField(FBlocket, v); }

 private:
  TDateTime FCreated = 0;
  std::string FMessageID;
  std::string FMailID;
  std::string FFromIdentityID;
  std::string FToIdentityID;
  std::string FFromEmailAddress;
  std::string FToEmailAddress;
  std::string FFromEmailName;
  std::string FToEmailName;
  std::string FPassword;
  TDateTime FTransferedAt = 0;
  TTransferDirection FTransferDirection = TransferDirectionSend;
  // Declared before the events so that the events are destroyed first.
  std::unique_ptr<MailServerTblUtils::TAttachments> FAttachments;
  TDateTime FExpiryDate = 0;
  int32_t FTryToGetCount = 0;
  std::unique_ptr<TMailMessageEvents> FMailMessageEvents;
  bool FBlocket = false;
};

class TMailServer;

class TMailMessages : public TCollectionOf<TMailMessage> {
  STORED_CLASS(TMailMessages)
 public:
  TMailMessage* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TMailMessage* value);
  TMailServer* Parent() const { return parent_; }

  // Exact comparisons; nullptr when none.
  TMailMessage* MailMessageOfID(std::string_view aID) const;
  TMailMessage* MailMessageOfMessageID(std::string_view aMessageID) const;
  TMailMessage* MailMessageOfMailID(std::string_view aMailID) const;

  // As the other tables' MergeBytes; gives the merged row (appended or overwritten), or
  // nullptr when the record did not load (nothing changed, reported).
  TMailMessage* MergeBytes(std::string_view Bytes, bool& HasAdded);

  int OpenCount() const;
  // Positions of open messages not created by this installation (FromIdentityID differs
  // from the option IdentityID); -1 when none.
  int GetFirstOpenMailMessage() const;
  int GetNextOpenMailMessage(int Offset) const;

 private:
  friend class TMailServer;
  TMailServer* parent_ = nullptr;
};

// ---- withdrawn messages ----

class TDeleteItem : public TVisibleCollectionItem {
  STORED_CLASS(TDeleteItem)
 public:
  explicit TDeleteItem(TStreamableCollection* collection = nullptr);

  const std::string& MessageID() const { return FMessageID; }
  void SetMessageID(const std::string& v) { SetField(FMessageID, v); }
  TDateTime DeleteTimeStamp() const { return FDeleteTimeStamp; }
  void SetDeleteTimeStamp(TDateTime v) { SetField(FDeleteTimeStamp, v); }

 private:
  std::string FMessageID;
  TDateTime FDeleteTimeStamp = 0;
};

class TDeleteItems : public TCollectionOf<TDeleteItem> {
  STORED_CLASS(TDeleteItems)
 public:
  TDeleteItem* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TDeleteItem* value);
  TMailServer* Parent() const { return parent_; }

 private:
  friend class TMailServer;
  TMailServer* parent_ = nullptr;
};

// ---- relay servers ----

class TMailServers;

class TMailServer : public TVisibleCollectionItem {
  STORED_CLASS(TMailServer)
 public:
  explicit TMailServer(TStreamableCollection* collection = nullptr);
  ~TMailServer() override;

  TMailServers* Parent() const;
  std::string DisplayString() const { return FName; }
  std::string ConnectionString() const;
  // Messages not yet transferred, whatever their expiry.
  int OpenMessages() const;

  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { SetField(FDescription, v); }
  const std::string& IP() const { return FIP; }
  void SetIP(const std::string& v) { SetField(FIP, v); }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t v) { SetField(FPort, v); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { SetField(FPassword, v); }
  TMailMessages* MailMessages() const { return FMailMessages.get(); }
  bool Active() const { return FActive; }
  void SetActive(bool v) { SetField(FActive, v); }
  const std::string& Key() const { return FKey; }
  void SetKey(const std::string& v) { SetField(FKey, v); }
  const std::string& MacAddress() const { return FMacAddress; }
  void SetMacAddress(const std::string& v) { SetField(FMacAddress, v); }
  const std::string& OwnerIdentityID() const { return FOwnerIdentityID; }
  void SetOwnerIdentityID(const std::string& v) { SetField(FOwnerIdentityID, v); }
  int32_t MailMessageExpiryDateDates() const { return FMailMessageExpiryDateDates; }
  void SetMailMessageExpiryDateDates(int32_t v) { SetField(FMailMessageExpiryDateDates, v); }
  TDeleteItems* DeleteItems() const { return FDeleteItems.get(); }

 private:
  TDateTime FCreated = 0;
  std::string FName;
  std::string FDescription;
  std::string FIP;
  int32_t FPort = 14091;
  std::string FPassword;
  // Declared before the delete items so that the delete items are destroyed first.
  std::unique_ptr<TMailMessages> FMailMessages;
  bool FActive = false;
  std::string FKey;
  std::string FMacAddress;
  std::string FOwnerIdentityID;
  int32_t FMailMessageExpiryDateDates = 2;
  std::unique_ptr<TDeleteItems> FDeleteItems;
};

class TMailServers : public TCollectionOf<TMailServer> {
  STORED_CLASS(TMailServers)
 public:
  TMailServers();

  TMailServer* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TMailServer* value);
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);

  int ActiveCount() const;
  // Case ignored; nullptr for an empty text or when none.
  TMailServer* MailServerOfID(std::string_view aID) const;
  TMailServer* MailServerOfMacAddress(std::string_view aMacAddress) const;
  TMailServer* MailServerOfKey(std::string_view aKey) const;
  // Through the servers in order, each server's exact lookup; nullptr for an empty text.
  TMailMessage* MailMessageOfID(std::string_view aID) const;
  TMailMessage* MailMessageOfMessageID(std::string_view aMessageID) const;

  // The list's OnGetCryptKey: the configured list key with CryptMethodeCodec.
  void GetCryptKey(TPersistent* Sender, std::string& Key, TCryptMethode& CryptMethode,
                   bool& Cancel);
  void InitialisizeTestServer();
};

extern TMailServers* GlobalMailServers;

// ---- the business card ----

class TMailServerVisitenKarte : public TStreamableClass {
  STORED_CLASS(TMailServerVisitenKarte)
 public:
  TMailServerVisitenKarte() = default;

  // Writes the card unenciphered to folder + "/" + ToEmailAddress, refusing (reported, false)
  // an address that cannot safely name a file.
  bool SaveToFolder(const std::string& folder);

  // Plain values: the card has no change tracking.
  const std::string& MailServerName() const { return FMailServerName; }
  void SetMailServerName(const std::string& v) { FMailServerName = v; }
  const std::string& MailServerIP() const { return FMailServerIP; }
  void SetMailServerIP(const std::string& v) { FMailServerIP = v; }
  int32_t MailServerPort() const { return FMailServerPort; }
  void SetMailServerPort(int32_t v) { FMailServerPort = v; }
  const std::string& MailServerPassword() const { return FMailServerPassword; }
  void SetMailServerPassword(const std::string& v) { FMailServerPassword = v; }
  const std::string& MailServerKey() const { return FMailServerKey; }
  void SetMailServerKey(const std::string& v) { FMailServerKey = v; }
  const std::string& MailServerID() const { return FMailServerID; }
  void SetMailServerID(const std::string& v) { FMailServerID = v; }
  const std::string& MailServerMacAddress() const { return FMailServerMacAddress; }
  void SetMailServerMacAddress(const std::string& v) { FMailServerMacAddress = v; }
  const std::string& FromIdentityID() const { return FFromIdentityID; }
  void SetFromIdentityID(const std::string& v) { FFromIdentityID = v; }
  const std::string& ToIdentityID() const { return FToIdentityID; }
  void SetToIdentityID(const std::string& v) { FToIdentityID = v; }
  const std::string& FromEmailAddress() const { return FFromEmailAddress; }
  void SetFromEmailAddress(const std::string& v) { FFromEmailAddress = v; }
  const std::string& ToEmailAddress() const { return FToEmailAddress; }
  void SetToEmailAddress(const std::string& v) { FToEmailAddress = v; }
  TDateTime ExpiryDate() const { return FExpiryDate; }
  void SetExpiryDate(TDateTime v) { FExpiryDate = v; }
  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { FCreated = v; }

 private:
  std::string FMailServerName;
  std::string FMailServerIP;
  int32_t FMailServerPort = 0;
  std::string FMailServerPassword;
  std::string FMailServerKey;
  std::string FMailServerID;
  std::string FMailServerMacAddress;
  std::string FFromIdentityID;
  std::string FToIdentityID;
  std::string FFromEmailAddress;
  std::string FToEmailAddress;
  TDateTime FExpiryDate = 0;
  TDateTime FCreated = 0;
};

// An address may name a card file only when it is not empty, contains "@" and holds no
// control character, "/", "\" or "..".
bool IsSafeVisitenkartenAddress(std::string_view emailAddress);
// folder + "/" + the address, or empty when the address is refused.
std::string VisitenkarteFileName(std::string_view folder, std::string_view emailAddress);
