#include "SettingsRules.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "FormatUtils.h"
#include "OptionsUtils.h"
#include "SecurityUtils.h"

namespace {

constexpr int32_t NotANumber = std::numeric_limits<int32_t>::min();

// Fields whose text is stored as typed at every keystroke and sent.
using TTextSetter = void (TOptions::*)(const std::string&);
const std::pair<TSettingsField, TTextSetter> PlainTextFields[] = {
    {TSettingsField::ServerName, &TOptions::SetServerName},
    {TSettingsField::ServerKey, &TOptions::SetServerKey},
    {TSettingsField::MailUserName, &TOptions::SetMailUserName},
    {TSettingsField::MailMailAdresse, &TOptions::SetMailMailAdresse},
    {TSettingsField::MailPassword, &TOptions::SetMailPassword},
    {TSettingsField::MailSMTPServer, &TOptions::SetMailSMTPServer},
    {TSettingsField::Visitenkartentext, &TOptions::SetVisitenkartentext},
    {TSettingsField::DatensicherungFolder, &TOptions::SetDatensicherungFolder},
};

// The switches; each is sent, the online update's too (sent like every other switch, or the
// next load from the service would undo it).
using TSwitchSetter = void (TOptions::*)(bool);
const std::pair<TSettingsField, TSwitchSetter> SwitchFields[] = {
    {TSettingsField::KeineEinschraenkungen, &TOptions::SetKeineEinschraenkungen},
    {TSettingsField::NeueTeilnehmerAutomatischZulassen,
     &TOptions::SetNeueTeilnehmerAutomatischZulassen},
    {TSettingsField::MailUseSSL, &TOptions::SetMailUseSSL},
    {TSettingsField::UseDatensicherung, &TOptions::SetUseDatensicherung},
    {TSettingsField::OnlineUpdateActive, &TOptions::SetOnlineUpdateActive},
};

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
  for (const auto& [plain, set] : PlainTextFields) {
    if (plain != field) continue;
    (options.*set)(std::string(text));
    return Taken();
  }
  const bool finished = edit == TSettingsEdit::Finished;
  TSettingsOutcome outcome;
  switch (field) {
    case TSettingsField::ServiceIP:
      options.SetServiceIP(std::string(text));
      outcome = Taken(true);
      outcome.ConnectionTargetChanged = finished;
      return outcome;
    case TSettingsField::ServicePort:
      outcome = ApplyNumber(
          ParsePortText(text), PortProblem, edit, [&](int32_t v) { options.SetServicePort(v); },
          true);
      outcome.ConnectionTargetChanged = finished && outcome.Stored;
      return outcome;
    case TSettingsField::ServicePasswort:
      return ApplyServicePassword(options, text, edit);
    case TSettingsField::MaxConnections:
      return ApplyNumber(ParseConnectionLimitText(text), LimitProblem, edit,
                         [&](int32_t v) { options.SetMaxConnections(v); });
    case TSettingsField::MailSMTPPort:
      return ApplyNumber(ParsePortText(text), PortProblem, edit,
                         [&](int32_t v) { options.SetMailSMTPPort(v); });
    default:
      return outcome;  // a switch, not a text
  }
}

TSettingsOutcome ApplySettingsSwitch(TOptions& options, TSettingsField field, bool on) {
  for (const auto& [flag, set] : SwitchFields) {
    if (flag != field) continue;
    (options.*set)(on);
    return Taken();
  }
  return {};
}
