#pragma once
// The self-description a client sends with msMyProperties, and the two state enumerations
// of a connection: the viewer's link to the service and a client's handshake progress.

#include <cstdint>
#include <memory>
#include <string>

#include "DateTimeCore.h"
#include "StreamClasses.h"
#include "WindowsUtils.h"

// The viewer's connection to the service (kept by its connector, never stored).
enum TConnectionState : uint8_t {
  ConnectionStateNone = 0,
  ConnectionStateConnecting = 1,
  ConnectionStateConnected = 2,
  ConnectionStateSend = 3,
  ConnectionStateCanDisconnect = 4,
  ConnectionStateDisconnect = 5,
  ConnectionStateConnectError = 6,
  ConnectionStateUnknownServer = 7,
  ConnectionStateAckError = 8,
};
extern const char* const TConnectionStateNames[9];

// A client's handshake progress on the service side; stored in client rows as a 32-bit
// ordinal. The order counts: commands are taken only from logged-in states, and the flood
// check closes clients still below HandshakeStateSendMyProperties.
enum THandshakeState : int32_t {
  HandshakeStateNone = 0,
  HandshakeStateSendHello = 1,
  HandshakeStateAckHello = 2,
  HandshakeStateSendMyProperties = 3,
  HandshakeStateAckMyProperties = 4,
  HandshakeStateSendPassword = 5,
  HandshakeStateAckBadPassword = 6,
  HandshakeStateAckPassword = 7,
  HandshakeStateOk = 8,
  HandshakeStateSendLogin = 9,
  HandshakeStateAckLogin = 10,
  HandshakeStateAckBadLogin = 11,
  HandshakeStateCancelLogin = 12,
};
extern const char* const THandshakeStateNames[13];

class TPartnerMessage : public TStreamableClass {
  STORED_CLASS(TPartnerMessage)
 public:
  TPartnerMessage();
  ~TPartnerMessage() override;

  // What this machine knows of itself: computer name (read afresh), user, now, the
  // program's version text and file date, the operating-system version. The caller sets
  // the identity fields and the flags.
  void FillDefaults();

  TWindowsVersion& WindowsVersion() const { return *FWindowsVersion; }

  const std::string& RouterIP() const { return FRouterIP; }
  void SetRouterIP(const std::string& v) { SetField(FRouterIP, v); }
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
  const std::string& Phone() const { return FPhone; }
  void SetPhone(const std::string& v) { SetField(FPhone, v); }
  const std::string& Street() const { return FStreet; }
  void SetStreet(const std::string& v) { SetField(FStreet, v); }
  const std::string& ZipCode() const { return FZipCode; }
  void SetZipCode(const std::string& v) { SetField(FZipCode, v); }
  const std::string& City() const { return FCity; }
  void SetCity(const std::string& v) { SetField(FCity, v); }
  bool IsViewer() const { return FIsViewer; }
  void SetIsViewer(bool v) { SetField(FIsViewer, v); }
  bool IsService() const { return FIsService; }
  void SetIsService(bool v) { SetField(FIsService, v); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { SetField(FPassword, v); }

 private:
  std::string FRouterIP;
  std::string FRemoteIP;
  int32_t FRemotePort = 0;
  std::string FComputerName;
  std::string FWindowsUser;
  std::unique_ptr<TWindowsVersion> FWindowsVersion;
  TDateTime FComputerDateTime = 0;
  std::string FExeVersion;
  TDateTime FExeDateTime = 0;
  std::string FArbeitsplatzName;
  std::string FIdentityID;
  std::string FMacAddress;
  std::string FDescription;
  std::string FEmailAddress;
  std::string FEmailName;
  std::string FPhone;
  std::string FStreet;
  std::string FZipCode;
  std::string FCity;
  bool FIsViewer = false;
  bool FIsService = false;
  std::string FPassword;
};
