/*
 * Models one client as a streamable row and gathers such rows in a list. Callers fill a row
 * through its setters, which hand the value to SetField, while the getters read the fields
 * directly. The Windows version is the exception: a nested object edited in place through a
 * reference. CheckValideClients prunes by ArbeitsplatzName and IdentityID, so a row that should
 * stay needs both set before that call.
 */
#pragma once
// The list of clients connected to the service, as the service sends it to a viewer
// (msTakeClientList) and as msDeleteTCPClient names one client.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "MessagesUtils.h"
#include "StreamClasses.h"
#include "WindowsUtils.h"

// Declared ahead because Parent returns a pointer to the list, whose own definition below needs
// the complete row type.
class TTCPClients;

class TTCPClient : public TVisibleCollectionItem {
  // Every field below has an entry of the same name, without the F, in the STORED_TABLE of the
  // .cpp; keep the two in step when adding or renaming one.
  STORED_CLASS(TTCPClient)
 public:
  // Without a collection the row stands alone, and Parent then returns nullptr.
  explicit TTCPClient(TStreamableCollection* collection = nullptr);
  ~TTCPClient() override;

  TTCPClients* Parent() const;
  // Even a const row hands out a modifiable object here. The reference is valid only as long as
  // the row lives.
  TWindowsVersion& WindowsVersion() const { return *FWindowsVersion; }

  // The wire holds 32-bit counters; larger values are cut to the low 32 bits by the caller.
  const std::string& RemoteIP() const { return FRemoteIP; }
  void SetRemoteIP(const std::string& v) { SetField(FRemoteIP, v); }
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t v) { SetField(FRemotePort, v); }
  const std::string& ComputerName() const { return FComputerName; }
  void SetComputerName(const std::string& v) { SetField(FComputerName, v); }
  const std::string& WindowsUser() const { return FWindowsUser; }
  void SetWindowsUser(const std::string& v) { SetField(FWindowsUser, v); }
  TDateTime ComputerDateTime() const { return FComputerDateTime; }
  void SetComputerDateTime(TDateTime v) { SetField(FComputerDateTime, v); }
  const std::string& ExeVersion() const { return FExeVersion; }
  void SetExeVersion(const std::string& v) { SetField(FExeVersion, v); }
  TDateTime ExeDateTime() const { return FExeDateTime; }
  void SetExeDateTime(TDateTime v) { SetField(FExeDateTime, v); }
  const std::string& ArbeitsplatzName() const { return FArbeitsplatzName; }
  void SetArbeitsplatzName(const std::string& v) { SetField(FArbeitsplatzName, v); }
  const std::string& IdentityID() const { return FIdentityID; }
  void SetIdentityID(const std::string& v) { SetField(FIdentityID, v); }
  const std::string& MacAddress() const { return FMacAddress; }
  void SetMacAddress(const std::string& v) { SetField(FMacAddress, v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { SetField(FDescription, v); }
  const std::string& EmailAddress() const { return FEmailAddress; }
  void SetEmailAddress(const std::string& v) { SetField(FEmailAddress, v); }
  const std::string& EmailName() const { return FEmailName; }
  void SetEmailName(const std::string& v) { SetField(FEmailName, v); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { SetField(FPassword, v); }
  THandshakeState HandshakeState() const { return FHandshakeState; }
  void SetHandshakeState(THandshakeState v) { SetField(FHandshakeState, v); }
  int32_t MessageCounter() const { return FMessageCounter; }
  void SetMessageCounter(int32_t v) { SetField(FMessageCounter, v); }
  int32_t InputBytes() const { return FInputBytes; }
  void SetInputBytes(int32_t v) { SetField(FInputBytes, v); }
  int32_t OutputBytes() const { return FOutputBytes; }
  void SetOutputBytes(int32_t v) { SetField(FOutputBytes, v); }
  TDateTime ConnectBeginn() const { return FConnectBeginn; }
  void SetConnectBeginn(TDateTime v) { SetField(FConnectBeginn, v); }
  // Independent of IsService: neither setter touches the other flag, so a row can hold both or
  // neither.
  bool IsViewer() const { return FIsViewer; }
  void SetIsViewer(bool v) { SetField(FIsViewer, v); }
  bool IsService() const { return FIsService; }
  void SetIsService(bool v) { SetField(FIsService, v); }

 private:
  std::string FRemoteIP;
  int32_t FRemotePort = 0;
  std::string FComputerName;
  std::string FWindowsUser;
  TDateTime FComputerDateTime = 0;
  // Made in the constructor and not replaced afterwards, which is why WindowsVersion can
  // dereference it without a null check.
  std::unique_ptr<TWindowsVersion> FWindowsVersion;
  std::string FExeVersion;
  TDateTime FExeDateTime = 0;
  std::string FArbeitsplatzName;
  std::string FIdentityID;
  std::string FMacAddress;
  std::string FDescription;
  std::string FEmailAddress;
  std::string FEmailName;
  std::string FPassword;
  THandshakeState FHandshakeState = HandshakeStateNone;
  int32_t FMessageCounter = 0;
  int32_t FInputBytes = 0;
  int32_t FOutputBytes = 0;
  TDateTime FConnectBeginn = 0;
  bool FIsViewer = false;
  bool FIsService = false;
};

// Keeps no index, unlike the sockets table: a lookup walks the rows, so a changed IdentityID is
// found at once without any refiling.
class TTCPClients : public TCollectionOf<TTCPClient> {
  STORED_CLASS(TTCPClients)
 public:
  TTCPClients() = default;

  // Replaces the row at index by a copy of value; nothing for an index out of range.
  void SetItem(int index, const TTCPClient* value);

  // Removes, last to first, every row without ArbeitsplatzName or IdentityID.
  void CheckValideClients();
  // The first row with exactly this IdentityID (letter case counts), or nullptr.
  TTCPClient* TTCPClientOfIdentityID(std::string_view aIdentityID) const;
};

// Starts as nullptr, so a table must be assigned before anything goes through it.
extern TTCPClients* GlobalTCPClients;
