#pragma once
// The settings of the whole system in one stored object. The service's copy is the
// authoritative one; the viewer receives it, edits it and sends it back.

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "StreamClasses.h"

// The port a ServicePort of 0 or less stands for, wherever a port is listened on or
// connected to.
inline constexpr int32_t DefaultServicePort = 14091;
constexpr int32_t EffectiveServicePort(int32_t servicePort) {
  return servicePort <= 0 ? DefaultServicePort : servicePort;
}

class TOptions;

// What LoadCompleteFromFile found in the file.
struct TOptionsFileLoad {
  TRecordFileCheck Check = TRecordFileCheck::NoDigest;
  // The mail password stood in clear (a file written before it was enciphered).
  bool MailPasswordInClear = false;
};

// The mail password as records at rest hold it (Options.bin, the journal's copy of an
// options record): enciphered with MailServersCryptKey, marked so that it is told from a
// password in clear. Empty stays empty; a text already in that form is kept.
std::string MailPasswordAtRest(std::string_view clear);
// The clear password of a stored form; a text not in that form is given back as it is
// (InClear set when it is not empty). A stored form that does not decipher (another key)
// is given back as it is, and Failed is set.
std::string MailPasswordFromRest(std::string_view stored, bool* InClear = nullptr,
                                 bool* Failed = nullptr);
// An options record (as a viewer sends it) with its mail password in the stored form;
// Base gives the fields a shorter record does not carry, as the load would. The record as
// it is when it does not load or holds no mail password.
std::string OptionsRecordAtRest(std::string_view record, const TOptions* Base);

class TOptions : public TStreamableClass {
  STORED_CLASS(TOptions)
 public:
  TOptions();

  // 1000000000 plus a random value below 102003004: always ten digits. Empty (and
  // reported) only when the random generator fails.
  static std::string CreateIdentityID();

  // Loads into a fresh object and takes its values only when the record loaded
  // completely, so a damaged record or message changes nothing. The file form also takes
  // over the cipher flag and clears Changed, as LoadFromFile does; it takes nothing from a
  // file whose check fails (Load, when given, says what the file held). Both take the mail
  // password in its stored form (MailPasswordAtRest) as well as in clear.
  bool LoadCompleteFromString(std::string_view source);
  bool LoadCompleteFromFile(const std::string& fileName, TOptionsFileLoad* Load = nullptr);
  // The file form of "Options.bin": the mail password enciphered, the check behind the
  // record. Clears Changed on success.
  bool SaveToRecordFile(const std::string& fileName);

  // True while ServicePasswort is still the digest of the default service password.
  bool ServicePasswortIsDefault() const;

  const std::string& IdentityID() const { return FIdentityID; }
  void SetIdentityID(const std::string& v) { SetField(FIdentityID, v); }
  const std::string& MacAddress() const { return FMacAddress; }
  void SetMacAddress(const std::string& v) { SetField(FMacAddress, v); }
  const std::string& LocalIP() const { return FLocalIP; }
  void SetLocalIP(const std::string& v) { SetField(FLocalIP, v); }
  TDateTime LastInternetIPReaded_weg() const { return FLastInternetIPReaded_weg; }
  void SetLastInternetIPReaded_weg(TDateTime v) { SetField(FLastInternetIPReaded_weg, v); }
  const std::string& InternetIP() const { return FInternetIP; }
  void SetInternetIP(const std::string& v) { SetField(FInternetIP, v); }
  const std::string& DatensicherungFolder() const { return FDatensicherungFolder; }
  void SetDatensicherungFolder(const std::string& v) { SetField(FDatensicherungFolder, v); }
  bool UseDatensicherung() const { return FUseDatensicherung; }
  void SetUseDatensicherung(bool v) { SetField(FUseDatensicherung, v); }
  const std::string& ActiveTransactionTimeFilter() const { return FActiveTransactionTimeFilter; }
  void SetActiveTransactionTimeFilter(const std::string& v) {
    SetField(FActiveTransactionTimeFilter, v);
  }
  const std::string& ServiceIP() const { return FServiceIP; }
  void SetServiceIP(const std::string& v) { SetField(FServiceIP, v); }
  int32_t ServicePort() const { return FServicePort; }
  void SetServicePort(int32_t v) { SetField(FServicePort, v); }
  const std::string& ServicePasswort() const { return FServicePasswort; }
  void SetServicePasswort(const std::string& v) { SetField(FServicePasswort, v); }
  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& v) { SetField(FServerName, v); }
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t v) { SetField(FMaxConnections, v); }
  bool OnlineUpdateActive() const { return FOnlineUpdateActive; }
  void SetOnlineUpdateActive(bool v) { SetField(FOnlineUpdateActive, v); }
  TDateTime OnlineUpdateLastRequest() const { return FOnlineUpdateLastRequest; }
  void SetOnlineUpdateLastRequest(TDateTime v) { SetField(FOnlineUpdateLastRequest, v); }
  TDateTime OnlineUpdateRequestInterval() const { return FOnlineUpdateRequestInterval; }
  void SetOnlineUpdateRequestInterval(TDateTime v) { SetField(FOnlineUpdateRequestInterval, v); }
  TDateTime OnlineUpdateLastInstalled() const { return FOnlineUpdateLastInstalled; }
  void SetOnlineUpdateLastInstalled(TDateTime v) { SetField(FOnlineUpdateLastInstalled, v); }
  // Stored as "KeineEinschränkungen".
  bool KeineEinschraenkungen() const { return FKeineEinschraenkungen; }
  void SetKeineEinschraenkungen(bool v) { SetField(FKeineEinschraenkungen, v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { SetField(FDescription, v); }
  const std::string& ServerKey() const { return FServerKey; }
  void SetServerKey(const std::string& v) { SetField(FServerKey, v); }
  bool NeueTeilnehmerAutomatischZulassen() const { return FNeueTeilnehmerAutomatischZulassen; }
  void SetNeueTeilnehmerAutomatischZulassen(bool v) {
    SetField(FNeueTeilnehmerAutomatischZulassen, v);
  }
  // Three reserved fields: nobody reads or sets them, but they keep their place in the
  // record and travel with it.
  const std::string& Reserved1() const { return FReserved1; }
  void SetReserved1(const std::string& v) { SetField(FReserved1, v); }
  int32_t Reserved2() const { return FReserved2; }
  void SetReserved2(int32_t v) { SetField(FReserved2, v); }
  const std::string& Reserved3() const { return FReserved3; }
  void SetReserved3(const std::string& v) { SetField(FReserved3, v); }
  const std::string& ServerID() const { return FServerID; }
  void SetServerID(const std::string& v) { SetField(FServerID, v); }
  const std::string& MailUserName() const { return FMailUserName; }
  void SetMailUserName(const std::string& v) { SetField(FMailUserName, v); }
  const std::string& MailMailAdresse() const { return FMailMailAdresse; }
  void SetMailMailAdresse(const std::string& v) { SetField(FMailMailAdresse, v); }
  const std::string& MailSMTPServer() const { return FMailSMTPServer; }
  void SetMailSMTPServer(const std::string& v) { SetField(FMailSMTPServer, v); }
  int32_t MailSMTPPort() const { return FMailSMTPPort; }
  void SetMailSMTPPort(int32_t v) { SetField(FMailSMTPPort, v); }
  const std::string& MailPassword() const { return FMailPassword; }
  void SetMailPassword(const std::string& v) { SetField(FMailPassword, v); }
  bool MailUseSSL() const { return FMailUseSSL; }
  void SetMailUseSSL(bool v) { SetField(FMailUseSSL, v); }
  const std::string& PlaySoundSMTPFileName() const { return FPlaySoundSMTPFileName; }
  void SetPlaySoundSMTPFileName(const std::string& v) { SetField(FPlaySoundSMTPFileName, v); }
  const std::string& Visitenkartentext() const { return FVisitenkartentext; }
  void SetVisitenkartentext(const std::string& v) { SetField(FVisitenkartentext, v); }

 private:
  std::string FIdentityID;
  std::string FMacAddress;
  std::string FLocalIP;
  TDateTime FLastInternetIPReaded_weg = 0;
  std::string FInternetIP;
  std::string FDatensicherungFolder;
  bool FUseDatensicherung = false;
  std::string FActiveTransactionTimeFilter;
  std::string FServiceIP;
  int32_t FServicePort = 0;
  std::string FServicePasswort;
  std::string FServerName;
  int32_t FMaxConnections = 0;
  bool FOnlineUpdateActive = false;
  TDateTime FOnlineUpdateLastRequest = 0;
  TDateTime FOnlineUpdateRequestInterval = 0;
  TDateTime FOnlineUpdateLastInstalled = 0;
  bool FKeineEinschraenkungen = false;
  std::string FDescription;
  std::string FServerKey;
  bool FNeueTeilnehmerAutomatischZulassen = false;
  std::string FReserved1;
  int32_t FReserved2 = 0;
  std::string FReserved3;
  std::string FServerID;
  std::string FMailUserName;
  std::string FMailMailAdresse;
  std::string FMailSMTPServer;
  int32_t FMailSMTPPort = 0;
  std::string FMailPassword;
  bool FMailUseSSL = false;
  std::string FPlaySoundSMTPFileName;
  std::string FVisitenkartentext;
};

extern TOptions* GlobalOptions;

// The letter that carries a business card, naming the server as given.
std::string DefaultVisitenkartentext(std::string_view serverName);
