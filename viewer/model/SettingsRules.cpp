#include "SettingsRules.h"

#include <algorithm>
#include <limits>
#include <string>

#include "FormatUtils.h"
#include "OptionsUtils.h"
#include "SecurityUtils.h"

namespace {

constexpr int32_t NotANumber = std::numeric_limits<int32_t>::min();

TSettingsOutcome Taken(bool needsRestart = false) {
  TSettingsOutcome outcome;
  outcome.Stored = true;
  outcome.Send = true;
  outcome.NeedsRestart = needsRestart;
  return outcome;
}

TSettingsOutcome Refused(std::string problem) {
  TSettingsOutcome outcome;
  outcome.Invalid = true;
  outcome.Problem = std::move(problem);
  return outcome;
}

const char PortProblem[] = "Bitte einen Port von 1 bis 65535 eingeben.";
const char LimitProblem[] = "Bitte eine Zahl ab 0 eingeben (leer oder 0: unbegrenzt).";
const char LossyPasswordWarning[] =
    "Umlaute und andere Sonderzeichen zählen im Passwort als \"?\".";

// The password's digest is made only when the edit is finished, from a non-empty text that
// differs from the stored password: an empty field means "unchanged".
TSettingsOutcome ApplyServicePassword(TOptions& options, std::string_view text,
                                      TSettingsEdit edit) {
  TSettingsOutcome outcome;
  if (PasswordHasDigestLossyCharacters(text)) outcome.Warning = LossyPasswordWarning;
  if (edit != TSettingsEdit::Finished || text.empty()) return outcome;
  const std::string digest = TSecurityManager().CreateIndyHash(text);
  if (digest.empty() || digest == options.ServicePasswort()) return outcome;
  options.SetServicePasswort(digest);
  outcome.Stored = outcome.Send = outcome.NeedsRestart = true;
  return outcome;
}

// A number is taken when its edit is finished: taken at each keystroke, typing 65536 would
// leave the service with 6553. Keystrokes only show whether the text is valid so far.
template <class TSetter>
TSettingsOutcome ApplyNumber(std::optional<int32_t> value, const char* problem, TSettingsEdit edit,
                             TSetter set, bool needsRestart = false) {
  if (!value) return Refused(problem);
  if (edit != TSettingsEdit::Finished) return {};
  set(*value);
  return Taken(needsRestart);
}

}  // namespace

std::optional<int32_t> ParsePortText(std::string_view text) {
  const int32_t value = StrToIntIgnorePoints(text, NotANumber);
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseConnectionLimitText(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; })) return 0;
  const int32_t value = StrToIntIgnorePoints(text, NotANumber);
  if (value < 0) return std::nullopt;
  return value;
}

bool PasswordHasDigestLossyCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 127; });
}

TSettingsOutcome ApplySettingsText(TOptions& options, TSettingsField field, std::string_view text,
                                   TSettingsEdit edit) {
  const std::string value(text);
  const bool finished = edit == TSettingsEdit::Finished;
  TSettingsOutcome outcome;
  switch (field) {
    case TSettingsField::ServerName: options.SetServerName(value); return Taken();
    case TSettingsField::ServiceIP:
      options.SetServiceIP(value);
      outcome = Taken(true);
      outcome.ConnectionTargetChanged = finished;
      return outcome;
    case TSettingsField::ServicePort:
      outcome = ApplyNumber(
          ParsePortText(text), PortProblem, edit, [&](int32_t v) { options.SetServicePort(v); },
          true);
      outcome.ConnectionTargetChanged = finished && outcome.Stored;
      return outcome;
    case TSettingsField::ServicePasswort: return ApplyServicePassword(options, text, edit);
    case TSettingsField::MaxConnections:
      return ApplyNumber(ParseConnectionLimitText(text), LimitProblem, edit,
                         [&](int32_t v) { options.SetMaxConnections(v); });
    case TSettingsField::ServerKey: options.SetServerKey(value); return Taken();
    case TSettingsField::MailUserName: options.SetMailUserName(value); return Taken();
    case TSettingsField::MailMailAdresse: options.SetMailMailAdresse(value); return Taken();
    case TSettingsField::MailPassword: options.SetMailPassword(value); return Taken();
    case TSettingsField::MailSMTPServer: options.SetMailSMTPServer(value); return Taken();
    case TSettingsField::MailSMTPPort:
      return ApplyNumber(ParsePortText(text), PortProblem, edit,
                         [&](int32_t v) { options.SetMailSMTPPort(v); });
    case TSettingsField::Visitenkartentext: options.SetVisitenkartentext(value); return Taken();
    case TSettingsField::DatensicherungFolder:
      options.SetDatensicherungFolder(value);
      return Taken();
    default: return outcome;  // a switch, not a text
  }
}

TSettingsOutcome ApplySettingsSwitch(TOptions& options, TSettingsField field, bool on) {
  switch (field) {
    case TSettingsField::KeineEinschraenkungen: options.SetKeineEinschraenkungen(on); break;
    case TSettingsField::NeueTeilnehmerAutomatischZulassen:
      options.SetNeueTeilnehmerAutomatischZulassen(on);
      break;
    case TSettingsField::MailUseSSL: options.SetMailUseSSL(on); break;
    case TSettingsField::UseDatensicherung: options.SetUseDatensicherung(on); break;
    // Sent like every other switch, or the next load from the service would undo it.
    case TSettingsField::OnlineUpdateActive: options.SetOnlineUpdateActive(on); break;
    default: return {};
  }
  return Taken();
}
