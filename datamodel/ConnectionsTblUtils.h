#pragma once
// The connections table: one row per participant admitted in the handshake (never a
// viewer), kept as history after the participant disconnects. Stored in "Connections.bin"
// and pushed to the viewers row by row.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "SameDefines.h"
#include "StreamClasses.h"
#include "TableIndexUtils.h"
#include "WindowsUtils.h"

class TConnections;

class TConnection : public TVisibleCollectionItem {
  STORED_CLASS(TConnection)
 public:
  explicit TConnection(TStreamableCollection* collection = nullptr);
  ~TConnection() override;

  TConnections* Parent() const;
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
  // Owned by the row; its change marks the row changed.
  TWindowsVersion* WindowsVersion() const { return FWindowsVersion.get(); }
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
  const std::string& ContactID() const { return FContactID; }
  void SetContactID(const std::string& v) { SetField(FContactID, v); }
  bool Connected() const { return FConnected; }
  void SetConnected(bool v) { SetField(FConnected, v); }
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
  std::unique_ptr<TWindowsVersion> FWindowsVersion;
  TDateTime FComputerDateTime = 0;
  std::string FArbeitsplatzName;
  std::string FMacAddress;
  std::string FIdentityID;
  std::string FEmailAdresse;
  std::string FEmailName;
  std::string FContactID;
  bool FConnected = false;
  TDateTime FConnectBegin = 0;
  TDateTime FConnectEnd = 0;
  std::string FPassword;

  // Where the row is filed in its table's indexes; rows outside a table are not filed.
  TConnections* indexOwner_ = nullptr;
  TIndexSlot byID_;
  TIndexSlot byConnectedIdentity_;
};

class TConnections : public TCollectionOf<TConnection> {
  STORED_CLASS(TConnections)
 public:
  TConnections() = default;
  ~TConnections() override;

  TConnection* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TConnection* value);

  // By ID ignoring case; nullptr for an empty ID.
  TConnection* ConnectionOfID(std::string_view aID) const;
  // First row whose EmailAdresse equals the text ignoring case; nullptr for an empty text.
  TConnection* ConnectionOfEmailAdresse(std::string_view aEmailAdresse) const;
  // First row in table order that is connected now under exactly this identity number;
  // nullptr for an empty text.
  TConnection* ConnectedConnectionOfIdentityID(std::string_view aIdentityID) const;

  void ClearConnected();

  // One row record in: the row with the same ID (case ignored) is overwritten, child
  // values included, or the row is appended (HasAdded). A record that does not load
  // changes nothing, is reported and gives false.
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);
  // The rule of a row-update message: UpdateActionChange merges data; any other action
  // deletes the row rowID (Parameter1) names.
  bool ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                      bool& HasAdded);

 private:
  friend class TConnection;
  // Kept in step by the rows themselves (TConnection::Change and the destructor), so
  // every path that edits the table keeps the lookups right.
  TTableIndex byID_;
  TTableIndex byConnectedIdentity_;
};

extern TConnections* GlobalConnections;
