/*
 * Turns one edit in the settings view into a change of TOptions and an outcome that tells the
 * caller what has to follow. ApplySettingsText looks the field up in the plain-text table first
 * and otherwise picks the rule for a port, the limit or the password; ApplySettingsSwitch uses a
 * table of its own. A keystroke writes nothing to the options and yields at most a problem or a
 * warning. Sending, restarting and reconnecting are left to the caller, who reads them from the
 * outcome's flags.
 */
#include "SettingsRules.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "FormatUtils.h"
#include "OptionsUtils.h"
#include "SecurityUtils.h"

namespace {

// Fallback for text that is no number. It lies below both accepted ranges, so the range checks
// refuse it without a test of its own.
constexpr int32_t NotANumber = std::numeric_limits<int32_t>::min();

// Fields whose text is stored as typed when the edit ends.
using TTextGetter = const std::string& (TOptions::*)() const;
using TTextSetter = void (TOptions::*)(const std::string&);
struct TTextField {
  TSettingsField Field;
  TTextGetter Get;
  TTextSetter Set;
};
const TTextField PlainTextFields[] = {
    {TSettingsField::ServerName, &TOptions::ServerName, &TOptions::SetServerName},
    {TSettingsField::ServiceIP, &TOptions::ServiceIP, &TOptions::SetServiceIP},
    {TSettingsField::ServerKey, &TOptions::ServerKey, &TOptions::SetServerKey},
    {TSettingsField::MailUserName, &TOptions::MailUserName, &TOptions::SetMailUserName},
    {TSettingsField::MailMailAdresse, &TOptions::MailMailAdresse, &TOptions::SetMailMailAdresse},
    {TSettingsField::MailPassword, &TOptions::MailPassword, &TOptions::SetMailPassword},
    {TSettingsField::MailSMTPServer, &TOptions::MailSMTPServer, &TOptions::SetMailSMTPServer},
    {TSettingsField::Visitenkartentext, &TOptions::Visitenkartentext,
     &TOptions::SetVisitenkartentext},
    {TSettingsField::DatensicherungFolder, &TOptions::DatensicherungFolder,
     &TOptions::SetDatensicherungFolder},
};

// nullptr means the field is a number, the password or a switch, and the caller goes on to its
// other rules.
const TTextField* PlainTextField(TSettingsField field) {
  for (const TTextField& plain : PlainTextFields)
    if (plain.Field == field) return &plain;
  return nullptr;
}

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

// Stored is set even for an unchanged value, but a restart is asked for only with a change:
// entering the same port again gives Stored alone.
TSettingsOutcome Taken(bool changed, bool needsRestart = false) {
  TSettingsOutcome outcome;
  outcome.Stored = true;
  outcome.Send = changed;
  outcome.NeedsRestart = needsRestart && changed;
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
  // Set ahead of the early returns, so the warning already shows while typing and also when
  // nothing is stored.
  if (PasswordHasDigestLossyCharacters(text)) outcome.Warning = LossyPasswordWarning;
  if (edit != TSettingsEdit::Finished || text.empty()) return outcome;
  const std::string digest = TSecurityManager().CreateIndyHash(text);
  // The options hold a digest, so digest is compared with digest. An empty result leaves the
  // stored password in place.
  if (digest.empty() || digest == options.ServicePasswort()) return outcome;
  options.SetServicePasswort(digest);
  outcome.Stored = outcome.Send = outcome.NeedsRestart = true;
  return outcome;
}

// A number is taken when its edit is finished: taken at each keystroke, typing 65536 would
// leave the service with 6553. Keystrokes only show whether the text is valid so far.
TSettingsOutcome ApplyNumber(TOptions& options, std::optional<int32_t> value, const char* problem,
                             TSettingsEdit edit, int32_t (TOptions::*get)() const,
                             void (TOptions::*set)(int32_t), bool needsRestart = false) {
  // Validity comes before the kind of edit, so 70000 as a port is refused at the keystroke and
  // again at the end, and the setter isn't reached.
  if (!value) return Refused(problem);
  if (edit != TSettingsEdit::Finished) return {};
  // Compared before the setter runs; afterwards both sides would be the new value.
  const bool changed = (options.*get)() != *value;
  (options.*set)(*value);
  return Taken(changed, needsRestart);
}

}  // namespace

std::optional<int32_t> ParsePortText(std::string_view text) {
  const int32_t value = StrToIntIgnorePoints(text, NotANumber);
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseConnectionLimitText(std::string_view text) {
  // all_of is true for an empty range, so empty text and text of spaces alone both give 0 without
  // reaching the number parser.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; })) return 0;
  const int32_t value = StrToIntIgnorePoints(text, NotANumber);
  if (value < 0) return std::nullopt;
  return value;
}

bool PasswordHasDigestLossyCharacters(std::string_view text) {
  // char may be signed: the byte 0xC3 would then be -61 and pass as ASCII. The cast makes it 195.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::string SettingsFieldText(const TOptions& options, TSettingsField field) {
  if (const TTextField* plain = PlainTextField(field)) return (options.*plain->Get)();
  switch (field) {
    case TSettingsField::ServicePort:
      return IntegerToString(options.ServicePort());
    case TSettingsField::MaxConnections:
      // 0 (no limit) shows as 0, as the service view shows it.
      return IntegerToString(options.MaxConnections());
    case TSettingsField::MailSMTPPort:
      return IntegerToString(options.MailSMTPPort());
    default:
      return {};  // the service password, or a switch
  }
}

TSettingsOutcome ApplySettingsText(TOptions& options, TSettingsField field, std::string_view text,
                                   TSettingsEdit edit) {
  const bool finished = edit == TSettingsEdit::Finished;
  if (const TTextField* plain = PlainTextField(field)) {
    if (!finished) return {};
    // A copy, not a reference: the getter returns a reference, which could show the new text once
    // the setter has run.
    const std::string before = (options.*plain->Get)();
    (options.*plain->Set)(std::string(text));
    // Reads the value back instead of comparing with the input, so what counts is the text the
    // options really hold now.
    const bool changed = (options.*plain->Get)() != before;
    // The service listens on its address only after a restart; the viewer follows it at once.
    const bool address = field == TSettingsField::ServiceIP;
    TSettingsOutcome outcome = Taken(changed, address);
    outcome.ConnectionTargetChanged = address && changed;
    return outcome;
  }
  TSettingsOutcome outcome;
  switch (field) {
    case TSettingsField::ServicePort:
      outcome = ApplyNumber(options, ParsePortText(text), PortProblem, edit, &TOptions::ServicePort,
                            &TOptions::SetServicePort, true);
      // Send is set only for a finished, valid and different port, so keystrokes and refused input
      // leave the viewer's connection target alone.
      outcome.ConnectionTargetChanged = outcome.Send;
      return outcome;
    case TSettingsField::ServicePasswort:
      return ApplyServicePassword(options, text, edit);
    case TSettingsField::MaxConnections:
      return ApplyNumber(options, ParseConnectionLimitText(text), LimitProblem, edit,
                         &TOptions::MaxConnections, &TOptions::SetMaxConnections);
    case TSettingsField::MailSMTPPort:
      return ApplyNumber(options, ParsePortText(text), PortProblem, edit, &TOptions::MailSMTPPort,
                         &TOptions::SetMailSMTPPort);
    default:
      return outcome;  // a switch, not a text
  }
}

TSettingsOutcome ApplySettingsSwitch(TOptions& options, TSettingsField field, bool on) {
  for (const auto& [flag, set] : SwitchFields) {
    if (flag != field) continue;
    (options.*set)(on);
    // Reported as changed without looking at the old state, so setting a switch to the value it
    // already has is sent too.
    return Taken(true);
  }
  // A field that isn't in the switch table changes nothing and returns an outcome with no flag
  // set.
  return {};
}
