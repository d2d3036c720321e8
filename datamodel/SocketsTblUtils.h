#pragma once
// The sockets table: one row per TCP connection the service accepts, viewers and
// participants alike; an open socket is one whose ConnectEnd is 0. Stored in "Sockets.bin"
// and pushed to the viewers row by row.

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "SameDefines.h"
#include "StreamClasses.h"
#include "TableIndexUtils.h"

class TSockets;

class TSocket : public TVisibleCollectionItem {
  STORED_CLASS(TSocket)
 public:
  explicit TSocket(TStreamableCollection* collection = nullptr);
  ~TSocket() override;

  TSockets* Parent() const;
  std::string DisplayString() const { return FEmailAdresse; }
  void Change() override;

  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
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
  const std::string& ArbeitsplatzName() const { return FArbeitsplatzName; }
  void SetArbeitsplatzName(const std::string& v) { SetField(FArbeitsplatzName, v); }
  const std::string& MacAddress() const { return FMacAddress; }
  void SetMacAddress(const std::string& v) { SetField(FMacAddress, v); }
  const std::string& IdentityID() const { return FIdentityID; }
  void SetIdentityID(const std::string& v) { SetField(FIdentityID, v); }
  const std::string& EmailAdresse() const { return FEmailAdresse; }
  void SetEmailAdresse(const std::string& v) { SetField(FEmailAdresse, v); }
  const std::string& EmailName() const { return FEmailName; }
  void SetEmailName(const std::string& v) { SetField(FEmailName, v); }
  TDateTime ConnectBegin() const { return FConnectBegin; }
  void SetConnectBegin(TDateTime v) { SetField(FConnectBegin, v); }
  TDateTime ConnectEnd() const { return FConnectEnd; }
  void SetConnectEnd(TDateTime v) { SetField(FConnectEnd, v); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { SetField(FPassword, v); }

 private:
  void UpdateIndexKeys();

  TDateTime FCreated = 0;
  std::string FRemoteIP;
  int32_t FRemotePort = 0;
  std::string FComputerName;
  std::string FWindowsUser;
  TDateTime FComputerDateTime = 0;
  std::string FArbeitsplatzName;
  std::string FMacAddress;
  std::string FIdentityID;
  std::string FEmailAdresse;
  std::string FEmailName;
  TDateTime FConnectBegin = 0;
  TDateTime FConnectEnd = 0;
  std::string FPassword;

  // Where the row is filed in its table's index; rows outside a table are not filed.
  TSockets* indexOwner_ = nullptr;
  TIndexSlot byID_;
};

class TSockets : public TCollectionOf<TSocket> {
  STORED_CLASS(TSockets)
 public:
  TSockets() = default;
  ~TSockets() override;

  TSocket* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TSocket* value);

  // By ID ignoring case; nullptr for an empty ID.
  TSocket* SocketOfID(std::string_view aID) const;
  // First row whose EmailAdresse equals the text ignoring case; nullptr for an empty text.
  TSocket* SocketOfEmailAdresse(std::string_view aEmailAdresse) const;
  // First row whose RemoteIP equals PeerAddr exactly and whose RemotePort equals PeerPort.
  TSocket* SocketOfPeerAddrAndPort(std::string_view PeerAddr, int32_t PeerPort) const;

  // As TConnections::MergeBytes.
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);
  // The rule of a row-update message: UpdateActionChange merges data; any other action
  // deletes the row rowID (Parameter1) names.
  bool ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                      bool& HasAdded);

 private:
  friend class TSocket;
  // Kept in step by the rows themselves (TSocket::Change and the destructor).
  TTableIndex byID_;
};

extern TSockets* GlobalSockets;
