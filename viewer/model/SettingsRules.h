#pragma once
// What an edit in the settings view does to the options: which field takes the input, how
// numbers are read and checked, when the service password's digest is computed, and whether
// the options then go to the service. Qt-free, so the rules are tested without a window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TOptions;

enum class TSettingsField : uint8_t {
  ServerName,
  ServiceIP,
  ServicePort,
  ServicePasswort,
  MaxConnections,
  ServerKey,
  KeineEinschraenkungen,
  NeueTeilnehmerAutomatischZulassen,
  MailUserName,
  MailMailAdresse,
  MailPassword,
  MailSMTPServer,
  MailSMTPPort,
  MailUseSSL,
  Visitenkartentext,
  DatensicherungFolder,
  UseDatensicherung,
  OnlineUpdateActive,
};

// How the edit arrived: a keystroke (the text changed) or the end of the edit (Enter, Tab,
// the focus leaving the field, the view being left or closed). A keystroke only checks the
// text; the end of the edit takes it.
enum class TSettingsEdit : uint8_t { Keystroke, Finished };

struct TSettingsOutcome {
  // The options were written (possibly with the value they already held).
  bool Stored = false;
  // The options go to the service: the value differs from the one they held.
  bool Send = false;
  // The input is not a valid value for the field: the old value stays and the field is
  // marked with Problem.
  bool Invalid = false;
  std::string Problem;
  // The service listens on this value only after a restart: offer "Dienst neu starten".
  bool NeedsRestart = false;
  // The viewer's own connection target (service address and port) follows the edit.
  bool ConnectionTargetChanged = false;
  // A warning to show beside the field though the value was taken.
  std::string Warning;
};

// The value range of a port: 1 to 65535; up to two "." are ignored (14.091 gives 14091).
std::optional<int32_t> ParsePortText(std::string_view text);
// A connection limit: empty text is 0 (no limit), otherwise a whole number of at least 0.
std::optional<int32_t> ParseConnectionLimitText(std::string_view text);
// True when the digest counts a character of the text as "?" (anything beyond 7-bit ASCII).
bool PasswordHasDigestLossyCharacters(std::string_view text);

// The placeholder the password field shows (as placeholder only) while a password is set.
inline constexpr char ServicePasswordPlaceholder[] = "..........";

// The text an edit field shows for the options: numbers in decimal (the connection limit
// empty for 0), the service password never (its field starts empty).
std::string SettingsFieldText(const TOptions& options, TSettingsField field);

// Applies the text of one edit field to the options.
TSettingsOutcome ApplySettingsText(TOptions& options, TSettingsField field, std::string_view text,
                                   TSettingsEdit edit);
// Applies the state of one switch to the options.
TSettingsOutcome ApplySettingsSwitch(TOptions& options, TSettingsField field, bool on);
