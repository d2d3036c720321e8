#include "OptionsUtils.h"

#include <exception>

#include "Machine.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "WMisc.h"

TOptions* GlobalOptions = nullptr;

namespace {

// The reader gives this text for a string it could not read and goes on; a record that
// produced it did not load completely.
bool HoldsReadErrorText(const TPersistent& object) {
  for (const TPropInfo& prop : GetPublishedPropertyList(object)) {
    if (prop.Stored && prop.IsText() && prop.Text(object) == StreamReadErrorText) return true;
  }
  return false;
}

void ReportIncomplete(const char* where) {
  SendProtocol(ptError,
               std::string(where) + "... Datensatz unvollständig, Einstellungen nicht übernommen!");
}

}  // namespace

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
  return "Sehr geehrter Teilnehmer,\r\n\r\nanbei erhalten Sie die Visitenkarte des Velmaris "
         "Mail-Servers [" +
         std::string(serverName) + "].\r\n\r\nViele Grüße.";
}

TOptions::TOptions() {
  FIdentityID = CreateIdentityID();
  FMacAddress = GetNetworkAdapterAddress();
  FServiceIP.clear();
  FServicePort = 0;
  FServicePasswort = DefaultServicePasswordHash();
  FServerName = "Server";
  FServerKey = CreateGUIDHexString();
  FServerID = CreateGUIDHexString();
  FMaxConnections = 0;
  FKeineEinschraenkungen = false;
  FNeueTeilnehmerAutomatischZulassen = false;
  FMailSMTPPort = 465;
  FMailUseSSL = true;
  // The Windows media sounds the default pointed to do not exist here; the viewer's user
  // picks a file.
  FPlaySoundSMTPFileName.clear();
  FVisitenkartentext = DefaultVisitenkartentext(FServerName);
}

std::string TOptions::CreateIdentityID() {
  try {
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
    Assign(&loaded);
    return true;
  } catch (...) {
    ReportCurrentException("TOptions.LoadCompleteFromString");
    return false;
  }
}

bool TOptions::LoadCompleteFromFile(const std::string& fileName) {
  try {
    TOptions loaded;
    loaded.Assign(this);
    loaded.OnGetCryptKey = OnGetCryptKey;
    if (!loaded.LoadFromFile(fileName)) return false;
    if (HoldsReadErrorText(loaded)) {
      ReportIncomplete("TOptions.LoadCompleteFromFile");
      return false;
    }
    Assign(&loaded);
    IsCrypted = loaded.IsCrypted;
    SetChanged(false);
    return true;
  } catch (...) {
    ReportCurrentException("TOptions.LoadCompleteFromFile");
    return false;
  }
}

bool TOptions::ServicePasswortIsDefault() const {
  return IsDefaultServicePasswordHash(FServicePasswort);
}
