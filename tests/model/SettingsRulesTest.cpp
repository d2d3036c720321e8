// The number rules of the settings fields and when the service password's digest is made.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "OptionsUtils.h"
#include "SecurityUtils.h"
#include "SettingsRules.h"

namespace {

TEST(SettingsRules, PortsAreOneTo65535AndLimitsAtLeastZero) {
  struct Case {
    const char* Text;
    std::optional<int32_t> Port;
    std::optional<int32_t> Limit;
  };
  const Case cases[] = {
      {"14091", 14091, 14091},
      {"14.091", 14091, 14091},
      {"1.4.091", 14091, 14091},
      {"1", 1, 1},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"0", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"  ", std::nullopt, 0},
      {"-1", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"80a", std::nullopt, std::nullopt},
      {"1.2.3.4", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParsePortText(c.Text), c.Port);
    EXPECT_EQ(ParseConnectionLimitText(c.Text), c.Limit);
  }
}

// A keystroke is only judged, never stored: "1" is a valid port but may be the start of a longer
// one, so 14091 stays until the edit is finished.
TEST(SettingsRules, NumbersAreTakenWhenTheEditIsFinishedAndRefusedOnesKeepTheOldValue) {
  TOptions options;
  options.SetServicePort(14091);
  TSettingsOutcome typing =
      ApplySettingsText(options, TSettingsField::ServicePort, "1", TSettingsEdit::Keystroke);
  EXPECT_FALSE(typing.Stored);
  EXPECT_FALSE(typing.Send);
  EXPECT_FALSE(typing.Invalid);
  EXPECT_EQ(options.ServicePort(), 14091);
  typing = ApplySettingsText(options, TSettingsField::ServicePort, "1x", TSettingsEdit::Keystroke);
  EXPECT_TRUE(typing.Invalid) << "the field shows the fault while it is typed";

  // 70000 lies above 65535. A finished edit that is refused also brings a problem text, and
  // nothing is stored or sent.
  const TSettingsOutcome refused =
      ApplySettingsText(options, TSettingsField::ServicePort, "70000", TSettingsEdit::Finished);
  EXPECT_TRUE(refused.Invalid);
  EXPECT_FALSE(refused.Send);
  EXPECT_FALSE(refused.Problem.empty());
  EXPECT_EQ(options.ServicePort(), 14091);

  // The dot is read as a thousands separator, so 8080 is stored. A new port changes where clients
  // connect, which sets the restart and target flags as well.
  const TSettingsOutcome taken =
      ApplySettingsText(options, TSettingsField::ServicePort, "8.080", TSettingsEdit::Finished);
  EXPECT_TRUE(taken.Send);
  EXPECT_TRUE(taken.NeedsRestart);
  EXPECT_TRUE(taken.ConnectionTargetChanged);
  EXPECT_EQ(options.ServicePort(), 8080);
}

TEST(SettingsRules, EveryTextIsTakenWhenItsEditEndsAndSentOnlyWhenItChanged) {
  struct Case {
    TSettingsField Field;
    const char* Text;
    // Differs from the typed text for numbers, which are shown again without dots: "14.100"
    // becomes "14100".
    const char* Shown;  // what the field shows once taken
  };
  const Case cases[] = {
      {TSettingsField::ServerName, "Zentrale", "Zentrale"},
      {TSettingsField::ServiceIP, "10.0.0.9", "10.0.0.9"},
      {TSettingsField::ServicePort, "14.100", "14100"},
      {TSettingsField::ServerKey, "K-1", "K-1"},
      {TSettingsField::MaxConnections, "7", "7"},
      {TSettingsField::MailUserName, "konto", "konto"},
      {TSettingsField::MailMailAdresse, "a@example.org", "a@example.org"},
      {TSettingsField::MailPassword, "smtp-geheim", "smtp-geheim"},
      {TSettingsField::MailSMTPServer, "mail.example.org", "mail.example.org"},
      {TSettingsField::MailSMTPPort, "2.465", "2465"},
      {TSettingsField::Visitenkartentext, "Hallo", "Hallo"},
      {TSettingsField::DatensicherungFolder, "/srv/sicherung", "/srv/sicherung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Each case starts with fresh options, so Send being true also depends on the text differing
    // from the default value of its field.
    TOptions options;
    // Comparing the whole saved text also catches a keystroke that changes some other field.
    const std::string before = options.SaveToString();
    const TSettingsOutcome typed =
        ApplySettingsText(options, c.Field, c.Text, TSettingsEdit::Keystroke);
    EXPECT_FALSE(typed.Stored || typed.Send || typed.ConnectionTargetChanged);
    EXPECT_EQ(options.SaveToString(), before) << "a keystroke changes nothing";

    const TSettingsOutcome ended =
        ApplySettingsText(options, c.Field, c.Text, TSettingsEdit::Finished);
    EXPECT_TRUE(ended.Send);
    EXPECT_EQ(SettingsFieldText(options, c.Field), c.Shown);
    // Of the fields in this table, the service address and port alone set both flags. The service
    // password also needs a restart and is checked in its own test.
    const bool target =
        c.Field == TSettingsField::ServiceIP || c.Field == TSettingsField::ServicePort;
    EXPECT_EQ(ended.ConnectionTargetChanged, target);
    EXPECT_EQ(ended.NeedsRestart, target);

    // Taking the same text again still counts as stored, but no flag that would cause further work
    // is set.
    const TSettingsOutcome again =
        ApplySettingsText(options, c.Field, c.Text, TSettingsEdit::Finished);
    EXPECT_TRUE(again.Stored);
    EXPECT_FALSE(again.Send || again.ConnectionTargetChanged || again.NeedsRestart)
        << "the value it already holds is not sent again";
  }
  TOptions options;
  // The stored value is a digest, not the password, so the field shows nothing. An empty field can
  // then mean that the password stays unchanged.
  options.SetServicePasswort("ABC");
  EXPECT_EQ(SettingsFieldText(options, TSettingsField::ServicePasswort), "");
  options.SetMaxConnections(0);
  EXPECT_EQ(SettingsFieldText(options, TSettingsField::MaxConnections), "0")
      << "no limit shows as 0";
}

// The digest is made when the edit is finished, not per keystroke. Whether to send is decided
// against the stored digest, so entering "geheim" a second time sends nothing.
TEST(SettingsRules, ThePasswordDigestIsMadeOnceFromANewNonEmptyText) {
  TOptions options;
  const std::string before = options.ServicePasswort();
  const TSecurityManager security;
  auto apply = [&](const char* text, TSettingsEdit edit) {
    return ApplySettingsText(options, TSettingsField::ServicePasswort, text, edit);
  };
  EXPECT_FALSE(apply("geh", TSettingsEdit::Keystroke).Send);
  EXPECT_EQ(options.ServicePasswort(), before);
  EXPECT_FALSE(apply("", TSettingsEdit::Finished).Send) << "empty means unchanged";
  EXPECT_EQ(options.ServicePasswort(), before);
  const TSettingsOutcome taken = apply("geheim", TSettingsEdit::Finished);
  EXPECT_TRUE(taken.Send);
  EXPECT_TRUE(taken.NeedsRestart);
  EXPECT_EQ(options.ServicePasswort(), security.CreateIndyHash("geheim"));
  EXPECT_FALSE(apply("geheim", TSettingsEdit::Finished).Send) << "the same password again";

  // The ä is replaced by "?" before the digest is made, so the stored value is that of "p?sswort".
  // The warning already appears while typing, before anything is stored.
  const TSettingsOutcome lossy = apply("pässwort", TSettingsEdit::Keystroke);
  EXPECT_FALSE(lossy.Warning.empty());
  EXPECT_TRUE(apply("pässwort", TSettingsEdit::Finished).Send);
  EXPECT_EQ(options.ServicePasswort(), security.CreateIndyHash("p?sswort"));
  // Without the umlaut nothing is replaced, so the warning must not linger from the edit before.
  EXPECT_TRUE(apply("passwort", TSettingsEdit::Finished).Warning.empty());
}

}  // namespace
