#pragma once
// The business cards the contacts view leaves for the mailer: one file per recipient in the
// card folder, named exactly as the recipient's address, holding one unenciphered card
// record. The mailer takes the file name as the address to send to. Qt-free.

#include <string>
#include <string_view>

#include "DateTimeCore.h"

class TMailServerVisitenKarte;
class TOptions;

// The longest name a folder entry may have on the file systems we write to.
constexpr size_t MaxVisitenkartenFileNameLength = 255;

// An address may name a card file when the data model's address rule (the one the service
// applies to contact addresses) accepts it and the folder would hold it as a plain, visible
// entry: no leading "." (the mailer's folder scan would skip or misread it) and not longer
// than MaxVisitenkartenFileNameLength bytes.
bool IsVisitenkartenFileName(std::string_view emailAddress);
// folder + "/" + the address, or empty when the address is refused.
std::string VisitenkartenFileOf(std::string_view folder, std::string_view emailAddress);

// The card of the service's connection data for one recipient: server name, addresses, port,
// the stored password digest (never the clear text), key, IDs; sent `now`, valid 7 days.
void FillVisitenkarte(TMailServerVisitenKarte& card, const TOptions& options,
                      const std::string& toEmailAddress, TDateTime now);

// Writes the card for its ToEmailAddress into the folder, replacing an older card for the
// same address; the file is the owner's only (0600). A refused address writes nothing and
// is reported without the card's content; false then and when the write failed.
bool WriteVisitenkarte(TMailServerVisitenKarte& card, const std::string& folder);
