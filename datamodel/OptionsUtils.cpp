/*
 * Defines which settings are stored, gives them their defaults, and loads and saves them with the
 * mail password enciphered at rest. Loading and saving both work on a scratch TOptions: a load
 * copies this object, reads over the copy, checks it, deciphers the password and only then assigns
 * it back, while a save enciphers the password in the copy so that this object keeps its own. In
 * memory the password is normally in clear; a stored form that does not decipher is carried along
 * unchanged.
 */
#include "OptionsUtils.h"

#include <exception>
#include <stdexcept>

#include "CryptUtils.h"
#include "Machine.h"
#include "MailServerTblUtils.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "WMisc.h"

// Null until set from elsewhere; the code here works on the object it is called on, not on this
// pointer.
TOptions* GlobalOptions = nullptr;

namespace {

// The reader gives this text for a string it could not read and goes on; a record that
// produced it did not load completely.
bool HoldsReadErrorText(const TPersistent& object) {
  // Only stored text fields are looked at, and a field counts only when its whole text equals the
  // error text, not when it merely contains it.
  for (const TPropInfo& prop : GetPublishedPropertyList(object)) {
    if (prop.Stored && prop.IsText() && prop.Text(object) == StreamReadErrorText) return true;
  }
  return false;
}

// Starts the stored form of a mail password: not text a password is typed with.
constexpr std::string_view AtRestMark =
    "\x1B"
    "AES:";

// The mark is five bytes long, the escape byte and "AES:". Its literal is split in two because A
// and E are hex digits and would otherwise be read as part of the \x1B escape. A shorter text such
// as "abc" is compared as it is and does not match.
bool IsAtRest(std::string_view text) { return text.substr(0, AtRestMark.size()) == AtRestMark; }

// The loaded record's mail password in clear; false when its stored form does not decipher.
bool TakeMailPasswordInClear(TOptions& loaded, bool* inClear) {
  // On failure the loaded record keeps the enciphered text. MailPasswordAtRest leaves marked text
  // alone, so a later save writes it back unchanged and it can still be read once the right key is
  // in place.
  bool failed = false;
  const std::string clear = MailPasswordFromRest(loaded.MailPassword(), inClear, &failed);
  if (failed) {
    SendProtocol(ptError,
                 "TOptions... Mail-Passwort lässt sich nicht entschlüsseln (MailServersCryptKey "
                 "geändert?), es bleibt verschlüsselt stehen");
    return false;
  }
  loaded.SetMailPassword(clear);
  return true;
}

void ReportIncomplete(const char* where) {
  SendProtocol(ptError,
               std::string(where) + "... Datensatz unvollständig, Einstellungen nicht übernommen!");
}

}  // namespace

// The reserved fields hold their places in this list, so its order matters to the record: do not
// reorder or remove entries. KeineEinschränkungen is spelled out because its stored name differs
// from the member's.
STORED_TABLE(TOptions, TStreamableClass, STORED(Ansi, IdentityID), STORED(Ansi, MacAddress),
             STORED(Ansi, LocalIP), STORED(Float, LastInternetIPReaded_weg),
             STORED(Ansi, InternetIP), STORED(Unicode, DatensicherungFolder),
             STORED(Boolean, UseDatensicherung), STORED(Ansi, ActiveTransactionTimeFilter),
             STORED(Ansi, ServiceIP), STORED(Integer, ServicePort), STORED(Ansi, ServicePasswort),
             STORED(Ansi, ServerName), STORED(Integer, MaxConnections),
             STORED(Boolean, OnlineUpdateActive), STORED(Float, OnlineUpdateLastRequest),
             STORED(Float, OnlineUpdateRequestInterval), STORED(Float, OnlineUpdateLastInstalled),
             (::stored_detail::Make<&TOptions::FKeineEinschraenkungen, nullptr,
                                    ::stored_detail::Mode::Notify, TPropKind::Boolean>(
                 "KeineEinschränkungen")),
             STORED(Ansi, Description), STORED(Ansi, ServerKey),
             STORED(Boolean, NeueTeilnehmerAutomatischZulassen), STORED(Ansi, Reserved1),
             STORED(Integer, Reserved2), STORED(Ansi, Reserved3), STORED(Ansi, ServerID),
             STORED(Ansi, MailUserName), STORED(Ansi, MailMailAdresse),
             STORED(Ansi, MailSMTPServer), STORED(Integer, MailSMTPPort),
             STORED(Ansi, MailPassword), STORED(Boolean, MailUseSSL),
             STORED(Unicode, PlaySoundSMTPFileName), STORED(Ansi, Visitenkartentext))

std::string DefaultVisitenkartentext(std::string_view serverName) {
  // The name is fixed into the text at the time of the call; a later change of ServerName does not
  // alter a text already made.
  return "Sehr geehrter Teilnehmer,\r\n\r\nanbei erhalten Sie die Visitenkarte des Velmaris "
         "Mail-Servers [" +
         std::string(serverName) + "].\r\n\r\nViele Grüße.";
}

TOptions::TOptions() {
  // Each construction draws new IDs, for scratch objects too; there, Assign replaces them with
  // those of the source object.
  FIdentityID = CreateIdentityID();
  FMacAddress = GetNetworkAdapterAddress();
  FServiceIP.clear();
  // 0 stands for the default port: EffectiveServicePort turns it into 14091.
  FServicePort = 0;
  FServicePasswort = DefaultServicePasswordHash();
  FServerName = "Server";
  FServerKey = CreateGUIDHexString();
  FServerID = CreateGUIDHexString();
  FMaxConnections = 0;
  FKeineEinschraenkungen = false;
  FNeueTeilnehmerAutomatischZulassen = false;
  // Port 465 is the SMTP port where TLS starts with the connection, so it belongs together with
  // MailUseSSL being true.
  FMailSMTPPort = 465;
  FMailUseSSL = true;
  // The Windows media sounds the default pointed to do not exist here; the viewer's user
  // picks a file.
  FPlaySoundSMTPFileName.clear();
  // Must follow the assignment of FServerName, which the text quotes as "[Server]".
  FVisitenkartentext = DefaultVisitenkartentext(FServerName);
}

std::string MailPasswordAtRest(std::string_view clear) {
  // Returning marked text as it is keeps a password from being enciphered twice.
  if (clear.empty() || IsAtRest(clear)) return std::string(clear);
  const std::string cipher = EncryptAES128String(clear, MailServersCryptKey());
  // An empty cipher text counts as failure. The exception makes SaveToRecordFile return false
  // before it writes the file.
  if (cipher.empty()) throw std::runtime_error("Mail-Passwort kann nicht verschlüsselt werden");
  return std::string(AtRestMark) + cipher;
}

std::string MailPasswordFromRest(std::string_view stored, bool* InClear, bool* Failed) {
  if (InClear) *InClear = false;
  if (Failed) *Failed = false;
  if (!IsAtRest(stored)) {
    // Text without the mark comes back unchanged: "abc" gives "abc" with InClear set, an empty
    // text gives an empty one with neither flag set.
    if (InClear) *InClear = !stored.empty();
    return std::string(stored);
  }
  std::string clear = DecryptAES128String(stored.substr(AtRestMark.size()), MailServersCryptKey());
  // Empty passwords are never enciphered, so an empty result can only mean that deciphering
  // failed.
  if (clear.empty()) {
    if (Failed) *Failed = true;
    return std::string(stored);
  }
  return clear;
}

std::string OptionsRecordAtRest(std::string_view record, const TOptions* Base) {
  try {
    TOptions loaded;
    // Must come before the load, which overwrites only the fields the record carries. Without Base
    // the others keep the constructor's values.
    if (Base) loaded.Assign(Base);
    if (!loaded.LoadFromString(record) || HoldsReadErrorText(loaded) ||
        loaded.MailPassword().empty() || IsAtRest(loaded.MailPassword())) {
      return std::string(record);
    }
    loaded.SetMailPassword(MailPasswordAtRest(loaded.MailPassword()));
    // The record is written anew from the object, so it also carries the fields that Base filled
    // in.
    return loaded.SaveToString();
  } catch (...) {
    ReportCurrentException("OptionsRecordAtRest");
    return std::string(record);
  }
}

std::string TOptions::CreateIdentityID() {
  try {
    // The bound is exclusive, so values run from 1000000000 to 1102003003, which fits in 32
    // unsigned bits.
    return std::to_string(1000000000u + platform::SecureRandomBelow(102003004u));
  } catch (...) {
    ReportCurrentException("TOptions.CreateIdentityID");
    return std::string();
  }
}

bool TOptions::LoadCompleteFromString(std::string_view source) {
  try {
    // Starting from a copy keeps this object's values for the fields an older, shorter
    // record does not carry.
    TOptions loaded;
    loaded.Assign(this);
    if (!loaded.LoadFromString(source)) return false;
    if (HoldsReadErrorText(loaded)) {
      ReportIncomplete("TOptions.LoadCompleteFromString");
      return false;
    }
    // The result is not needed: a password that does not decipher is reported, and the other
    // settings are still taken over.
    TakeMailPasswordInClear(loaded, nullptr);
    Assign(&loaded);
    return true;
  } catch (...) {
    ReportCurrentException("TOptions.LoadCompleteFromString");
    return false;
  }
}

bool TOptions::LoadCompleteFromFile(const std::string& fileName, TOptionsFileLoad* Load) {
  try {
    TOptionsFileLoad found;
    // Resets the caller's result at once, so an early return or an exception leaves no old values
    // in it.
    if (Load) *Load = found;
    TOptions loaded;
    loaded.Assign(this);
    loaded.OnGetCryptKey = OnGetCryptKey;
    const bool read = loaded.LoadFromCheckedFile(fileName, found.Check);
    // Handed out before the return below, so the caller learns the outcome of the file check even
    // when the load fails.
    if (Load) *Load = found;
    if (!read) return false;
    if (HoldsReadErrorText(loaded)) {
      ReportIncomplete("TOptions.LoadCompleteFromFile");
      return false;
    }
    TakeMailPasswordInClear(loaded, &found.MailPasswordInClear);
    if (Load) *Load = found;
    Assign(&loaded);
    IsCrypted = loaded.IsCrypted;
    // Comes after Assign and the cipher flag, so that nothing set while taking over the values
    // leaves the object marked as changed.
    SetChanged(false);
    return true;
  } catch (...) {
    ReportCurrentException("TOptions.LoadCompleteFromFile");
    return false;
  }
}

bool TOptions::SaveToRecordFile(const std::string& fileName) {
  try {
    TOptions atRest;
    atRest.Assign(this);
    atRest.OnGetCryptKey = OnGetCryptKey;
    atRest.IsCrypted = IsCrypted;
    // Only the copy gets the enciphered form. Should this throw, neither the file nor this object
    // has been touched.
    atRest.SetMailPassword(MailPasswordAtRest(FMailPassword));
    if (!atRest.SaveToCheckedFile(fileName)) return false;
    // Reached only after the file was written; a failed save leaves the Changed state alone.
    SetChanged(false);
    return true;
  } catch (...) {
    ReportCurrentException("TOptions.SaveToRecordFile");
    return false;
  }
}

bool TOptions::ServicePasswortIsDefault() const {
  return IsDefaultServicePasswordHash(FServicePasswort);
}
