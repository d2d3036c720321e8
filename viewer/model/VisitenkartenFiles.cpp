/*
 * Fills a card from the options and saves it under a file name made from the recipient's address.
 * WriteVisitenkarte takes that address from the card, so it must be set before, as
 * FillVisitenkarte does.
 */
#include "VisitenkartenFiles.h"

#include "LoggerUtils.h"
#include "MailServerTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"

bool IsVisitenkartenFileName(std::string_view emailAddress) {
  // front() is undefined on an empty view, so this relies on the address rule, which runs first,
  // to refuse empty text.
  return IsSafeVisitenkartenAddress(emailAddress) && emailAddress.front() != '.' &&
         emailAddress.size() <= MaxVisitenkartenFileNameLength;
}

std::string VisitenkartenFileOf(std::string_view folder, std::string_view emailAddress) {
  if (!IsVisitenkartenFileName(emailAddress)) return {};
  return VisitenkarteFileName(folder, emailAddress);
}

void FillVisitenkarte(TMailServerVisitenKarte& card, const TOptions& options,
                      const std::string& toEmailAddress, TDateTime now) {
  // Creation and expiry derive from the same now, so they lie exactly 7 days apart.
  card.SetCreated(now);
  card.SetMailServerName(options.ServerName());
  card.SetMailServerIP(options.ServiceIP());
  card.SetMailServerPort(options.ServicePort());
  card.SetMailServerPassword(options.ServicePasswort());
  card.SetMailServerKey(options.ServerKey());
  card.SetMailServerID(options.ServerID());
  card.SetMailServerMacAddress(options.MacAddress());
  card.SetFromIdentityID(options.IdentityID());
  card.SetToIdentityID("");
  card.SetFromEmailAddress("");
  card.SetToEmailAddress(toEmailAddress);
  card.SetExpiryDate(IncDay(now, 7));
}

bool WriteVisitenkarte(TMailServerVisitenKarte& card, const std::string& folder) {
  const std::string fileName = VisitenkartenFileOf(folder, card.ToEmailAddress());
  // An empty name means a refused address. Its control characters are escaped so they can't break
  // up the protocol line.
  if (fileName.empty()) {
    SendProtocol(ptError,
                 "TMailServerVisitenKarte.SaveToFile... Ungültige E-Mail-Adresse "
                 "für die Visitenkarte: \"" +
                     EscapeControlChars(card.ToEmailAddress()) + "\"");
    return false;
  }
  // Unenciphered: the mailer and the participant's program read the record as it stands.
  return card.SaveToFile(fileName);
}
