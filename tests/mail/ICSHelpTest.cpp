/*
 * Drives TICSMailManager and its SMTP helper functions end to end against servers on the loopback
 * address, and checks what the caller is told as well as what the server received. A test starts a
 * TSmtpTestServer, fills a TSmtpMail and hands it to the manager, which works asynchronously, so
 * the test has to run the Qt event loop until the outcome handler has been called. Meanwhile the
 * program's reports are collected through the global protocol manager and searched afterwards.
 * Helper functions that need no connection are tested directly with tables of input and expected
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DateTimeCore.h"
#include "GlobalObject.h"
#include "ICSHelp.h"
#include "IniFiles.h"
#include "ProtocolUtils.h"
#include "SmtpLoginProbe.h"
#include "SmtpTestServer.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

namespace {

namespace fs = std::filesystem;

// Bytes a mail can break: NUL, bare CR and LF, a line of a single dot, high bytes.
constexpr char Awkward[] = "card\0\r\n.\r\n\xFF\xFE line\n.\n";
// The explicit length matters: Awkward has a NUL after "card", and a plain conversion from char*
// would stop there. sizeof counts the closing NUL too, hence the minus one, which leaves 20 bytes.
// With 3000 x and the 7 bytes at the end that makes 3027. The tail looks like the start of a
// multipart boundary line, so a sender that did not encode the attachment would risk having it cut
// there.
const std::string AttachmentBytes =
    std::string(Awkward, sizeof Awkward - 1) + std::string(3000, 'x') + "\r\n-- \r\n";

// What the handlers of one send recorded. ReadyAfter stays -1 when the ready handler was never
// called, which keeps that case apart from a call before the first state event, which gives 0.
// Outcome is empty until the final handler has run, and Send uses that as its end condition.
struct TRun {
  std::vector<std::pair<std::string, int>> States;
  int ReadyAfter = -1;  // how many state events had come when OnReadySMTP came
  int ReadyCount = 0;
  std::optional<TSmtpOutcome> Outcome;
};

// Gives a test its own report collector, certificate files, program folder and manager. The order
// of the members matters: they are destroyed from the last to the first, so manager_ goes while
// the folder, reports_ and the protocol manager still exist, and a report made during its
// destruction still has somewhere to go.
class SmtpClient : public testing::Test {
 protected:
  void SetUp() override {
    ProtocolSendTypes = 0xFFFF;  // every report, the trace included
    // The handler owns the report it is given and frees it on return, so type and text are copied
    // into reports_. It captures this, which holds because the protocol manager is a member of the
    // same fixture.
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports_.push_back({r->ProtocolType, r->Text});
        });
    // manager_ was constructed with this folder before SetUp ran, so the bundle comes in
    // afterwards but before the first connection. Without it the manager could not verify the test
    // server's certificate and the TLS sends would fail.
    fs::copy_file(tls_.CaFile(), program_ / "TrustedCABundle.pem");
  }
  // ProtocolSendTypes is global to the process. Left at 0xFFFF it would change what later tests in
  // the same program report.
  void TearDown() override { ProtocolSendTypes = ProtocolSendTypesStart; }

  // Starts a server with the certificate of tls_, which the manager trusts through the copied
  // bundle. The tls argument takes "implicit", "starttls" or "none". The options come after the
  // common arguments; without "--user" and "--password" a test has to clear the mail's user name
  // or not care about a login. The caller owns the server and keeps it alive as long as a mail is
  // under way.
  std::unique_ptr<TSmtpTestServer> Server(const std::string& tls,
                                          std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"--tls",        tls,      "--cert",  tls_.CertFile(), "--key",
                                     tls_.KeyFile(), "--pass", "kelvonuq"};
    args.insert(args.end(), options.begin(), options.end());
    auto server = std::make_unique<TSmtpTestServer>(args);
    EXPECT_GT(server->Port(), 0);
    return server;
  }

  // A valid mail that the tests then change in one place. SenderName is the envelope address used
  // in MAIL FROM, while SenderEmail becomes the From header, so the two can differ. The text has
  // letters outside ASCII and a line starting with a dot, which makes both the transfer encoding
  // and the SMTP dot handling visible in the message received. The attachment is a pair of file
  // name and bytes.
  static TSmtpMail Mail(int port, bool useSSL = true) {
    TSmtpMail mail;
    mail.UserName = "velmaris";
    mail.UserPassword = "Geheim-7531";
    mail.SMTPHost = "127.0.0.1";
    mail.SMTPPort = std::to_string(port);
    mail.SenderName = "server@velmaris.test";
    mail.SenderEmail = "<server@velmaris.test>";
    mail.Recipients = "bob@example.test";
    mail.Subject = "Velmaris Mail-Server Visitenkarte";
    mail.PlainText = "Guten Tag,\nanbei die Grüße\n.hidden line\nEnde";
    mail.Attachments = {{"bob@example.test", AttachmentBytes}};
    mail.UseSSL = useSSL;
    return mail;
  }

  // Sends one mail and blocks, with the event loop running, until its outcome is there or 30
  // seconds have passed. The handlers share ownership of the record, so one that is called after a
  // timed-out wait still writes to valid memory. The caller gets a copy and looks at it without
  // any further locking or waiting.
  TRun Send(const TSmtpMail& mail) {
    auto run = std::make_shared<TRun>();
    EXPECT_TRUE(manager_.ICSSendAnyMailEx(
        mail,
        [run](void*, const std::string& s, int e) {
          run->States.push_back({s, e});
        },
        [run](void*) { run->ReadyAfter = int(run->States.size()), ++run->ReadyCount; },
        [run](const TSmtpOutcome& o) { run->Outcome = o; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return run->Outcome.has_value(); }, 30000));
    // Keeps the event loop running a little longer, so that a surplus state, ready or outcome call
    // arriving after the first outcome still lands in the record and shows up in the caller's
    // checks.
    QTest::qWait(20);
    return *run;
  }

  // Joins the reports of one type in the order they came, with a line feed after each. A search
  // text that ends in a line feed therefore also checks the end of the report: "SMTP
  // OnSessionClosed, 0\n" does not match a report with a longer number.
  std::string Reports(TProtocolType type) const {
    std::string all;
    for (const auto& [t, text] : reports_)
      if (t == type) all += text + "\n";
    return all;
  }
  std::string AllReports() const {
    std::string all;
    for (const auto& report : reports_) all += report.second + "\n";
    return all;
  }

  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  std::vector<std::pair<TProtocolType, std::string>> reports_;
  TlsTestFiles tls_;
  TTestFolder program_{"velmaris-program"};
  TICSMailManager manager_{program_.Path()};
};

std::string HeaderOf(std::string message, const std::string& name) {
  // With a line break in front, a header on the very first line is found like any other. Demanding
  // that break before the name also keeps "To" from matching inside "Return-Receipt-To".
  message.insert(0, "\r\n");
  const size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The 4 stands for the two characters of the line break and the two of ": ". For "From" in the
  // first line the match is at 0 and the value starts at 8. The value ends at the next line break,
  // so a folded continuation line would not be part of it.
  const size_t start = at + name.size() + 4;
  return message.substr(start, message.find("\r\n", start) - start);
}

// The Base64 body of the part whose headers name the file.
std::string AttachmentOf(const std::string& message, const std::string& fileName) {
  const size_t named = message.find("filename=\"" + fileName + "\"");
  if (named == std::string::npos) return {};
  // The blank line after the headers ends them, and its four characters are skipped. The body runs
  // to the next line that starts with "--"; Base64 has no dash in its alphabet, so that can only
  // be the boundary. The line breaks inside the Base64 text need no removal, because Qt's default
  // decoding skips characters outside the alphabet.
  const size_t body = message.find("\r\n\r\n", named) + 4;
  const size_t end = message.find("\r\n--", body);
  return QByteArray::fromBase64(QByteArray::fromStdString(message.substr(body, end - body)))
      .toStdString();
}

TEST_F(SmtpClient, AMailWithItsAttachmentArrivesIntactOverImplicitTls) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  const TRun run = Send(Mail(server->Port()));

  ASSERT_TRUE(run.Outcome->Accepted) << run.Outcome->ErrorText;
  EXPECT_EQ(run.Outcome->Request, smtpData);
  EXPECT_EQ(run.Outcome->SmtpCode, 250);
  // One entry per finished step, 0 meaning no error. The first six end with smtpData and the ready
  // event comes between them and smtpQuit, which is why ReadyAfter has to be 6 although there are
  // seven states in the end.
  const std::vector<std::pair<std::string, int>> states = {
      {"smtpConnect", 0}, {"smtpEhlo", 0}, {"smtpAuth", 0}, {"smtpMailFrom", 0},
      {"smtpRcptTo", 0},  {"smtpData", 0}, {"smtpQuit", 0}};
  EXPECT_EQ(run.States, states);
  EXPECT_EQ(run.ReadyCount, 1);
  EXPECT_EQ(run.ReadyAfter, 6) << "ready right after the data was taken, before QUIT";
  EXPECT_EQ(manager_.SmtpSSLGlobalResult(), SmtpGlobalResultQuit);
  EXPECT_TRUE(manager_.Idle());

  ASSERT_EQ(server->MessageCount(), 1);
  EXPECT_EQ(server->Envelope(1), "server@velmaris.test\nbob@example.test\n");
  const std::string message = server->Message(1);
  EXPECT_EQ(AttachmentOf(message, "bob@example.test"), AttachmentBytes);
  EXPECT_EQ(HeaderOf(message, "From"), "<server@velmaris.test>");
  EXPECT_EQ(HeaderOf(message, "To"), "bob@example.test");
  EXPECT_EQ(HeaderOf(message, "Subject"), "Velmaris Mail-Server Visitenkarte");
  EXPECT_EQ(HeaderOf(message, "X-Mailer"), "Velmaris Mail");
  EXPECT_THAT(HeaderOf(message, "Date"),
              testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}"));
  // The text part travels as quoted-printable UTF-8: ü is the bytes C3 BC and ß is C3 9F, so
  // "Grüße" appears as this run of escapes.
  EXPECT_NE(message.find("Gr=C3=BC=C3=9Fe"), std::string::npos);
  EXPECT_NE(message.find("\r\n.hidden line\r\n"), std::string::npos) << "dot-stuffed and back";
  EXPECT_EQ(server->Commands(), "EHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n");
}

TEST(MailboxHeaderText, OnlyANameOutsideAsciiBecomesAnEncodedWord) {
  // Builds the expected encoded word with Qt's Base64, so the table shows readable names and does
  // not depend on the encoder under test.
  const auto word = [](const std::string& text) {
    return "=?UTF-8?B?" + QByteArray::fromStdString(text).toBase64().toStdString() + "?=";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"Jürgen Müller <j@x.test>", word("Jürgen Müller") + " <j@x.test>"},
      {"\"Jürgen Müller\" <j@x.test>", word("Jürgen Müller") + " <j@x.test>"},
      {"  <j@x.test>", "  <j@x.test>"},
      {"Bob Smith <bob@x.test>", "Bob Smith <bob@x.test>"},
      {"<server@velmaris.test>", "<server@velmaris.test>"},
      {"jürgen@x.test", "jürgen@x.test"},
      {"Jürgen", word("Jürgen")},
  };
  for (const auto& [text, header] : cases) EXPECT_EQ(MailboxHeaderText(text), header) << text;
}

TEST_F(SmtpClient, AFromNameOutsideAsciiReachesTheServerWithItsAddressReadable) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  TSmtpMail mail = Mail(server->Port());
  mail.SenderEmail = "Jürgen Müller <server@velmaris.test>";
  const TRun run = Send(mail);
  ASSERT_TRUE(run.Outcome->Accepted) << run.Outcome->ErrorText;
  ASSERT_EQ(server->MessageCount(), 1);
  EXPECT_EQ(HeaderOf(server->Message(1), "From"),
            "=?UTF-8?B?" + QByteArray("Jürgen Müller").toBase64().toStdString() +
                "?= <server@velmaris.test>");
}

// The mail is built with UseSSL false, yet the server speaks TLS from the first byte. The send can
// only succeed if ICSSendMailExSSL overrides the flag, and the missing STARTTLS in the command
// list confirms it.
TEST_F(SmtpClient, TheImplicitTlsSendGoesOverImplicitTlsWhateverTheMailSays) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  std::optional<TSmtpOutcome> outcome;
  ASSERT_TRUE(manager_.ICSSendMailExSSL(Mail(server->Port(), false),
                                        [&](const TSmtpOutcome& o) { outcome = o; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
  EXPECT_TRUE(outcome->Accepted) << outcome->ErrorText;
  EXPECT_EQ(server->Commands(), "EHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n");
}

TEST(SmtpLoginProbe, GoingAwayStopsALoginThatWaitsForTheServer) {
  // A server that takes the connection and never greets.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  CURL* probe = curl_easy_init();
  const std::string url = "smtp://127.0.0.1:" + std::to_string(silent.serverPort()) + "/x";
  curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
  // With this option curl connects and logs in but transfers no mail, so the handle does just what
  // a login probe needs as its first step.
  curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
  // Both this limit and the 60 passed to the probe lie far above the 5 seconds allowed below. A
  // destructor that merely waited for the login to time out would therefore fail the test.
  curl_easy_setopt(probe, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  {
    TSmtpLoginProbe login(probe, TSmtpLoginMechanism::Login, "velmaris", "Geheim-7531", 60,
                          [&](TSmtpLoginProbeResult) { done = true; });
    // Gives the probe time to connect and reach its wait for the greeting, so that leaving the
    // block interrupts a login in progress and not one that has yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(done) << "nobody is left to be told";
}

// The expected text is the user name, a blank and the HMAC-MD5 of the challenge keyed with the
// password, as 32 lower-case hex digits. It is the answer before any Base64 encoding for the wire.
TEST(CramMd5Response, IsTheNameAndTheKeyedDigestOfTheChallenge) {
  // The worked example of the mechanism's definition.
  EXPECT_EQ(
      CramMd5Response("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
      "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST_F(SmtpClient, AServerWithoutAuthPlainGetsTheLoginItOffers) {
  // The refused PLAIN is no refused login: no failure is reported. The login is then tried
  // on a connection of its own, and the mail goes with curl's login by the same mechanism.
  const std::string tried = "EHLO\nAUTH\nQUIT\nEHLO\nAUTH\nQUIT\n";
  // Each command list is three connections in a row: the refused first attempt, the login probe,
  // and the connection that carries the mail. With STARTTLS each of them has two EHLO, because the
  // client has to ask for the server's abilities again once the connection is encrypted.
  const struct {
    const char* tls;
    const char* mechanisms;
    std::string commands;
  } cases[] = {
      {"implicit", "--no-plain", tried + "EHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n"},
      {"implicit", "--cram-md5", tried + "EHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n"},
      {"starttls", "--no-plain",
       "EHLO\nSTARTTLS\nEHLO\nAUTH\nQUIT\nEHLO\nSTARTTLS\nEHLO\nAUTH\nQUIT\n"
       "EHLO\nSTARTTLS\nEHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tls) + " " + c.mechanisms);
    auto server = Server(c.tls, {"--user", "velmaris", "--password", "Geheim-7531", c.mechanisms});
    // The std::string makes this a comparison of text; comparing the two char pointers directly
    // would compare addresses.
    const TRun run = Send(Mail(server->Port(), std::string(c.tls) == "implicit"));
    ASSERT_TRUE(run.Outcome->Accepted) << run.Outcome->ErrorText;
    EXPECT_EQ(server->MessageCount(), 1);
    for (const auto& state : run.States) EXPECT_EQ(state.second, 0) << state.first;
    EXPECT_EQ(server->Commands(), c.commands);
  }
}

TEST_F(SmtpClient, WithoutImplicitTlsTheMailGoesOnlyAfterStartTls) {
  auto starttls = Server("starttls", {"--user", "velmaris", "--password", "Geheim-7531"});
  const TRun run = Send(Mail(starttls->Port(), false));
  ASSERT_TRUE(run.Outcome->Accepted) << run.Outcome->ErrorText;
  EXPECT_EQ(starttls->Commands(), "EHLO\nSTARTTLS\nEHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n");
  EXPECT_EQ(AttachmentOf(starttls->Message(1), "bob@example.test"), AttachmentBytes);

  // This server offers no STARTTLS, and with UseSSL false the client still insists on encryption.
  // It therefore learns from the EHLO answer that it cannot go on and stops before the password or
  // the mail has left.
  auto plain = Server("none", {"--user", "velmaris", "--password", "Geheim-7531"});
  const TRun refused = Send(Mail(plain->Port(), false));
  EXPECT_FALSE(refused.Outcome->Accepted);
  EXPECT_EQ(refused.Outcome->CurlCode, CURLE_USE_SSL_FAILED);
  EXPECT_EQ(plain->Commands(), "EHLO\n") << "neither AUTH nor the mail without TLS";
  EXPECT_EQ(plain->MessageCount(), 0);
}

TEST_F(SmtpClient, EveryFailureEndsTheConnectionWithOneOutcomeCarryingTheServersReply) {
  // One way to fail. The field request is the step that has to be named in the outcome, and
  // commands is everything the server may have seen. An smtpCode of 0 means the failure has no
  // server reply, as when the server vanishes during DATA; that case also has no QUIT, since
  // nobody is left to receive it. An empty password stands for a mail without any login.
  struct TCase {
    const char* name;
    std::vector<std::string> options;
    std::string password;
    int request;
    int smtpCode;
    std::string commands;
  };
  const std::vector<TCase> cases = {
      {"AUTH refused",
       {"--user", "velmaris", "--password", "Geheim-7531"},
       "falsch",
       smtpAuth,
       535,
       "EHLO\nAUTH\nQUIT\n"},
      {"AUTH LOGIN refused, the server offering no PLAIN",
       {"--user", "velmaris", "--password", "Geheim-7531", "--no-plain"},
       "falsch",
       smtpAuth,
       535,
       "EHLO\nAUTH\nQUIT\nEHLO\nAUTH\nQUIT\n"},
      {"AUTH CRAM-MD5 refused, the server offering no PLAIN",
       {"--user", "velmaris", "--password", "Geheim-7531", "--cram-md5"},
       "falsch",
       smtpAuth,
       535,
       "EHLO\nAUTH\nQUIT\nEHLO\nAUTH\nQUIT\n"},
      {"AUTH required but not given",
       {"--user", "velmaris", "--password", "Geheim-7531"},
       "",
       smtpMailFrom,
       530,
       "EHLO\nMAIL\nQUIT\n"},
      {"recipient rejected",
       {"--reject-rcpt", "550"},
       "",
       smtpRcptTo,
       550,
       "EHLO\nMAIL\nRCPT\nQUIT\n"},
      {"server gone with the data",
       {"--exit-in-data"},
       "",
       smtpData,
       0,
       "EHLO\nMAIL\nRCPT\nDATA\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture. Without this, the error report of an earlier case with the same
    // request could satisfy the search of a later one.
    reports_.clear();
    auto server = Server("implicit", c.options);
    TSmtpMail mail = Mail(server->Port());
    if (c.password.empty()) mail.UserName.clear();
    mail.UserPassword = c.password;
    const TRun run = Send(mail);
    EXPECT_FALSE(run.Outcome->Accepted);
    EXPECT_EQ(run.Outcome->Request, c.request);
    EXPECT_EQ(run.Outcome->SmtpCode, c.smtpCode);
    EXPECT_FALSE(run.Outcome->ErrorText.empty());
    EXPECT_EQ(run.ReadyCount, 0);
    // A failed send may still report smtpQuit, so the list of states is filtered for errors
    // instead of being compared whole. Exactly one entry has to remain, and its name has to agree
    // with the request in the outcome.
    std::vector<std::pair<std::string, int>> failed;
    for (const auto& state : run.States)
      if (state.second != 0) failed.push_back(state);
    ASSERT_EQ(failed.size(), 1u) << "one failure, then at most QUIT";
    EXPECT_EQ(failed[0].first, SmtpRequestName(c.request));
    if (c.smtpCode != 0) EXPECT_EQ(failed[0].second, c.smtpCode);
    EXPECT_NE(Reports(ptError).find("TICSMailManager.OnSslSmtpClientRequestDone Rq = " +
                                    std::to_string(c.request) + " Error = "),
              std::string::npos)
        << Reports(ptError);
    EXPECT_EQ(server->MessageCount(), 0);
    EXPECT_EQ(server->Commands(), c.commands);
    EXPECT_EQ(manager_.SmtpSSLGlobalResult(), SmtpGlobalResultQuit) << "idle again";
  }
}

TEST_F(SmtpClient, TheTraceHoldsTheDialogueButNoPasswordAuthExchangeOrMessageLine) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  auto noPlain =
      Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531", "--no-plain"});
  // Four sends: a right and a wrong password, each against a server that takes PLAIN and one that
  // does not. This brings both login mechanisms, their refusals, the extra probe connection and
  // complete messages into the reports that are searched below.
  for (const int port : {server->Port(), noPlain->Port()})
    for (const char* password : {"Geheim-7531", "falsch"}) {
      TSmtpMail mail = Mail(port);
      mail.UserPassword = password;
      Send(mail);
    }
  const std::string trace = Reports(ptInfoDetail);
  EXPECT_NE(trace.find("SMTP > MAIL FROM:<server@velmaris.test>"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SMTP < 250"), std::string::npos);
  EXPECT_NE(trace.find("SMTP < 535"), std::string::npos) << "the refusal itself is no secret";
  // The dialogue is looked for in ptInfoDetail alone, but the secrets are looked for in reports of
  // every type, so that moving a trace line to another type cannot hide a leak from this test.
  const std::string all = AllReports();
  // The length is needed for the two NUL bytes: 1 + 8 for the name, 1 + 11 for the password, 21 in
  // all. This is the form in which AUTH PLAIN carries the login, so the password could leak in it
  // without the plain text ever showing.
  const std::string plainAuth = QByteArray("\0velmaris\0Geheim-7531", 21).toBase64().toStdString();
  for (const std::string& secret :
       {std::string("Geheim-7531"), std::string("falsch"), plainAuth, std::string("> AUTH"),
        std::string("anbei"), std::string("hidden line"), std::string("Subject:"),
        std::string("xxxxxxxxxx"), std::string("Y2FyZA"), std::string("dmVsbWFyaXM"),
        QByteArray("Geheim-7531").toBase64().toStdString(), std::string("ZmFsc2No")})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

TEST_F(SmtpClient, AMailThatIsNotOneSingleAddressOrHasALineBreakInAHeaderIsRefused) {
  auto server = Server("implicit");
  // Each case starts from a valid mail and spoils a single field, so the refusal can only come
  // from that field. The functions capture nothing, which lets them be stored as plain function
  // pointers.
  struct TCase {
    const char* name;
    void (*change)(TSmtpMail&);
  };
  // " ; " holds a separator but no address, so it counts as no recipient. The subject with a line
  // feed would otherwise put a Bcc line of its own into the message headers.
  const TCase cases[] = {
      {"no recipient", [](TSmtpMail& m) { m.Recipients = " ; "; }},
      {"recipient in brackets", [](TSmtpMail& m) { m.Recipients = "Bob <bob@x.test>"; }},
      {"recipient with CR LF", [](TSmtpMail& m) { m.Recipients = "bob@x.test\r\n"; }},
      {"sender with blank", [](TSmtpMail& m) { m.SenderName = "a b@x.test"; }},
      {"subject with LF", [](TSmtpMail& m) { m.Subject = "Hallo\nBcc: eve@y.test"; }},
      {"host with a path", [](TSmtpMail& m) { m.SMTPHost = "127.0.0.1/x"; }},
      {"port 0", [](TSmtpMail& m) { m.SMTPPort = "0"; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSmtpMail mail = Mail(server->Port());
    c.change(mail);
    bool called = false;
    // A refused mail is answered by the return value alone. None of the three handlers may be
    // called, neither at once nor from the event loop, which gets 10 ms below to deliver a late
    // call.
    EXPECT_FALSE(manager_.ICSSendAnyMailEx(
        mail, [&](void*, const std::string&, int) { called = true; }, [&](void*) { called = true; },
        [&](const TSmtpOutcome&) { called = true; }));
    QTest::qWait(10);
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(manager_.Idle());
  EXPECT_EQ(server->Commands(), "") << "no connection was made";
  for (const char* address : {"bob@x.test", "o'neil+tag@sub.example.test"})
    EXPECT_TRUE(IsSingleMailAddress(address)) << address;
  for (const char* address :
       {"", "bob", "bob@x.test,", "bob@x.test;", "<bob@x.test>", "bob@x.test\t", "bob\r@x.test"})
    EXPECT_FALSE(IsSingleMailAddress(address)) << address;
}

TEST_F(SmtpClient, AMailWaitsForTheRunningConnectionAndGivesUpAfterItsWait) {
  const TLoopbackListener mute;  // takes the connection, never greets
  const int mutePort = mute.Port();
  auto server = Server("implicit");

  // The times are chosen so that the events cannot swap places. The stuck connection lasts about 4
  // seconds, and the second mail gives up waiting after 1.5, so it expires while the first is
  // still running. The third mail is then handed in with a wait of 30 seconds, far more than the
  // rest of the stuck connection needs.
  manager_.ConnectTimeoutSeconds = 4;
  manager_.WaitForIdle = std::chrono::milliseconds(1500);
  std::vector<std::string> order;
  // Makes an outcome handler that notes which mail ended and how. The name is captured by value,
  // because the parameter is gone when the handler runs; order is captured by reference and
  // outlives the waits below.
  auto record = [&](const char* name) {
    return [&order, name](const TSmtpOutcome& o) {
      order.push_back(std::string(name) + (o.Accepted ? " accepted" : " failed: " + o.ErrorText));
    };
  };
  ASSERT_TRUE(manager_.ICSSendAnyMailEx(Mail(mutePort), {}, {}, record("stuck")));
  EXPECT_EQ(manager_.SmtpSSLGlobalResult(), SmtpGlobalResultStart);
  ASSERT_TRUE(manager_.ICSSendAnyMailEx(Mail(server->Port()), {}, {}, record("expires")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 1; }, 5000));
  EXPECT_EQ(order[0], "expires failed: smtp is in work");
  EXPECT_NE(Reports(ptSocket).find("ssl smtp wait... smtp is in work"), std::string::npos);

  manager_.WaitForIdle = std::chrono::seconds(30);
  ASSERT_TRUE(manager_.ICSSendAnyMailEx(Mail(server->Port()), {}, {}, record("next")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 15000));
  // rfind with position 0 can match only at the very start, so this checks for a prefix. The error
  // text behind it comes from the failed connection and is left open.
  EXPECT_EQ(order[1].rfind("stuck failed: ", 0), 0u) << order[1];
  EXPECT_EQ(order[2], "next accepted") << "started as soon as the stuck one timed out";
  EXPECT_EQ(manager_.SmtpSSLGlobalResult(), SmtpGlobalResultQuit);
}

TEST_F(SmtpClient, TheConnectionTestStopsAfterMailFromAndAnswersWithText) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  const std::string port = std::to_string(server->Port());
  std::vector<std::pair<bool, std::string>> answers;
  auto answer = [&](bool ok, const std::string& text) { answers.push_back({ok, text}); };
  // Both tests are handed in before the event loop runs, so the second has to wait for the first.
  // The answers therefore come in the order of the calls, and the command list shows one complete
  // connection after the other: up to MAIL for the right password, up to AUTH for the wrong one.
  ASSERT_TRUE(manager_.VerbindungstestSmtp("velmaris", "Geheim-7531", "server@velmaris.test",
                                           "127.0.0.1", port, true, answer));
  EXPECT_TRUE(manager_.SmtpVerbindungsTest());
  ASSERT_TRUE(manager_.VerbindungstestSmtp("velmaris", "falsch", "server@velmaris.test",
                                           "127.0.0.1", port, true, answer));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 20000));
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("Smtp-Verbindungstest ist erfolgreich")));
  EXPECT_FALSE(answers[1].first);
  // When the server has replied, the text after the heading starts with its code and " / ". The
  // wording that follows belongs to the server and is not compared.
  EXPECT_EQ(answers[1].second.rfind("SMTP-Verbindungstest ist fehlgeschlagen!\n535 / ", 0), 0u)
      << answers[1].second;
  EXPECT_EQ(server->Commands(), "EHLO\nAUTH\nMAIL\nQUIT\nEHLO\nAUTH\nQUIT\n");
  EXPECT_EQ(server->MessageCount(), 0);
  EXPECT_FALSE(manager_.SmtpVerbindungsTest());
}

// What the user reads when the connection itself fails: the reason, never a bare code.
TEST_F(SmtpClient, TheConnectionTestTellsWhyTheConnectionFailed) {
  // Short limits keep the case of the silent server from taking the default times.
  manager_.ConnectTimeoutSeconds = 2;
  manager_.ReplyTimeoutSeconds = 2;
  TlsTestFiles stranger;  // a certificate of a CA the program folder does not trust
  TSmtpTestServer untrusted({"--tls", "implicit", "--cert", stranger.CertFile(), "--key",
                             stranger.KeyFile(), "--pass", "kelvonuq"});
  ASSERT_GT(untrusted.Port(), 0);
  QTcpServer silent;  // takes the connection and never says a word
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const std::string silentAt = "127.0.0.1:" + std::to_string(silent.serverPort());
  const struct {
    const char* Name;
    int Port;
    const char* Begins;
  } cases[] = {
      {"untrusted certificate", untrusted.Port(),
       "SMTP-Verbindungstest ist fehlgeschlagen!\nDas Zertifikat des Servers 127.0.0.1:"},
      {"no answer", silent.serverPort(),
       "SMTP-Verbindungstest ist fehlgeschlagen!\nkeine Antwort vom Server 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<std::pair<bool, std::string>> answer;
    ASSERT_TRUE(manager_.VerbindungstestSmtp(
        "velmaris", "Geheim-7531", "server@velmaris.test", "127.0.0.1", std::to_string(c.Port),
        true, [&](bool ok, const std::string& text) { answer.emplace(ok, text); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
    EXPECT_FALSE(answer->first);
    // The expected beginning stops at the colon and the port is added here, since the ports are
    // known only at run time. The next check makes sure the " / " of a server reply is absent:
    // here no SMTP reply exists, so a code in front would mean nothing to the user.
    EXPECT_EQ(answer->second.rfind(c.Begins + std::to_string(c.Port), 0), 0u) << answer->second;
    EXPECT_EQ(answer->second.find(" / "), std::string::npos) << answer->second;
  }

  // CA files that hold no certificate: no connection, and the reason is what the user reads.
  std::ofstream(program_ / "TrustedCABundle.pem", std::ios::trunc) << "kein Zertifikat\n";
  std::optional<std::pair<bool, std::string>> refused;
  EXPECT_FALSE(manager_.VerbindungstestSmtp(
      "velmaris", "Geheim-7531", "server@velmaris.test", "127.0.0.1",
      std::to_string(untrusted.Port()), true,
      [&](bool ok, const std::string& text) { refused.emplace(ok, text); }));
  // No event loop has run since the call. When the test cannot even be started, the answer comes
  // from within the call itself, together with the return value false.
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->first);
  EXPECT_EQ(refused->second,
            "SMTP-Verbindungstest ist fehlgeschlagen!\nTLS-Einstellungen nicht anwendbar: keine "
            "lesbaren CA-Zertifikate in " +
                (program_ / "TrustedCABundle.pem") + "; es wird keine Verbindung aufgebaut");
}

// The part of a multipart message whose headers hold the text, headers and body.
std::string PartWith(const std::string& message, const std::string& text) {
  // Finds the text first and then cuts from the boundary before it to the one after it. This
  // limits a check to one part, so that a Content-Id of a neighbouring part is not taken for its
  // own. The first occurrence counts, so the text should be one that appears in a single part, and
  // it has to lie behind a boundary line.
  const size_t at = message.find(text);
  if (at == std::string::npos) return {};
  const size_t start = message.rfind("\r\n--", at);
  const size_t end = message.find("\r\n--", at);
  return message.substr(start, end - start);
}

TEST_F(SmtpClient, TheOlderSendAsksForReceiptsAndKeepsAPrivateCopyOfTheMessageAsSent) {
  auto server = Server("implicit", {"--user", "velmaris", "--password", "Geheim-7531"});
  TTestFolder files("velmaris-smtp-files");
  const std::string picture = files.Path() + "/Logo.PNG", second = files.Path() + "/b.png",
                    text = files.Path() + "/notiz.txt", copy = files.Path() + "/sent.eml";
  const std::string pngBytes = "\x89PNG\r\n\x1A\n" + std::string(300, '\x01');
  for (const auto& path : {picture, second}) std::ofstream(path, std::ios::binary) << pngBytes;
  std::ofstream(text, std::ios::binary) << ".eine Zeile mit Punkt\r\n";
  // The old file is longer than the new message, so a copy written over it without truncating
  // would keep a tail of x and fail the comparison. It is also created with the default
  // permissions, so the check for 0600 covers a file that existed before.
  std::ofstream(copy) << "an older copy, longer than the new one will be"
                      << std::string(90000, 'x');

  std::vector<std::pair<std::string, int>> states;
  std::optional<TSmtpOutcome> outcome;
  // The three paths are joined with semicolons, once with a blank behind, which has to be
  // tolerated. The HTML refers to the first picture by "cid:image1.png@1", so the Content-Id given
  // to it has to be exactly that.
  ASSERT_TRUE(manager_.ICSSendAnyMail(
      "velmaris", "Geheim-7531", "127.0.0.1", std::to_string(server->Port()),
      "Velmaris <server@velmaris.test>", "server@velmaris.test", "bob@example.test", "Bilder",
      "<p>Logo: <img src=\"cid:image1.png@1\"></p>\n.Punkt", picture + ";" + text + "; " + second,
      false, true, copy, "", "",
      [&](void*, const std::string& s, int e) {
        states.push_back({s, e});
      },
      true, true, "zustellung@velmaris.test", "gelesen@velmaris.test", false,
      [&](const TSmtpOutcome& o) { outcome = o; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
  ASSERT_TRUE(outcome->Accepted) << outcome->ErrorText;

  const std::vector<std::pair<std::string, int>> expected = {
      {"smtpConnect", 0}, {"smtpEhlo", 0}, {"smtpAuth", 0},   {"smtpMailFrom", 0},
      {"smtpRcptTo", 0},  {"smtpData", 0}, {"smtpToFile", 0}, {"smtpQuit", 0}};
  EXPECT_EQ(states, expected);
  const std::string message = server->Message(1);
  // The older send takes the sender texts the other way round: envelope, then header.
  EXPECT_EQ(server->Envelope(1), "server@velmaris.test\nbob@example.test\n");
  EXPECT_EQ(HeaderOf(message, "From"), "Velmaris <server@velmaris.test>");
  EXPECT_EQ(HeaderOf(message, "X-Priority"), "3 (Normal)");
  EXPECT_EQ(HeaderOf(message, "Return-Receipt-To"), "zustellung@velmaris.test");
  EXPECT_EQ(HeaderOf(message, "Disposition-Notification-To"), "gelesen@velmaris.test");
  EXPECT_NE(PartWith(message, "Content-Type: text/html"), "") << "the body always goes as HTML";
  const std::string logo = PartWith(message, "filename=\"Logo.PNG\"");
  EXPECT_NE(logo.find("Content-Type: image/png"), std::string::npos) << logo;
  EXPECT_NE(logo.find("Content-Id: <image1.png@1>"), std::string::npos) << logo;
  // The number counts pictures and not attachments: b.png is the third file but the second
  // picture, so it gets 2, and the text file between them gets no Content-Id at all.
  EXPECT_NE(PartWith(message, "filename=\"b.png\"").find("Content-Id: <image2.png@2>"),
            std::string::npos);
  EXPECT_EQ(PartWith(message, "filename=\"notiz.txt\"").find("Content-Id"), std::string::npos);
  EXPECT_EQ(AttachmentOf(message, "Logo.PNG"), pngBytes);

  // The copy is the message as the server took it, readable by its owner only.
  EXPECT_EQ(TSmtpTestServer::Read(copy), message);
  struct stat status {};
  ASSERT_EQ(stat(copy.c_str(), &status), 0);
  // The mask leaves just the permission bits, since st_mode holds the file type as well.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(Reports(ptSocket).find("SMTP OnSmtpClientBeforeOutStreamFree\nRequestDone Rq = "
                                   "smtpToFile\n"),
            std::string::npos)
      << Reports(ptSocket);
  EXPECT_EQ(manager_.GlobalSaveFileName, copy);

  // Without TLS from the start it insists on STARTTLS; no receipts unless asked for, and the
  // pictures are counted per message.
  auto starttls = Server("starttls", {"--user", "velmaris", "--password", "Geheim-7531"});
  // Without the reset the wait below would see the outcome of the first mail and return at once.
  outcome.reset();
  ASSERT_TRUE(manager_.ICSSendAnyMail("velmaris", "Geheim-7531", "127.0.0.1",
                                      std::to_string(starttls->Port()), "", "server@velmaris.test",
                                      "bob@example.test", "Bild", "<p>x</p>", second, true, false,
                                      "", "", "", {}, false, false, "zustellung@velmaris.test", "",
                                      false, [&](const TSmtpOutcome& o) { outcome = o; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
  ASSERT_TRUE(outcome->Accepted) << outcome->ErrorText;
  EXPECT_EQ(starttls->Commands(), "EHLO\nSTARTTLS\nEHLO\nAUTH\nMAIL\nRCPT\nDATA\nQUIT\n");
  const std::string plain = starttls->Message(1);
  // A delivery address was passed but both receipt switches were false, so the switch and not the
  // address decides whether the header is written.
  EXPECT_EQ(HeaderOf(plain, "Return-Receipt-To"), "");
  EXPECT_EQ(HeaderOf(plain, "Disposition-Notification-To"), "");
  EXPECT_NE(plain.find("Content-Id: <image1.png@1>"), std::string::npos);

  // A file that cannot be read, or a receipt address with a line break, sends nothing.
  EXPECT_FALSE(manager_.ICSSendMailSSL(
      "velmaris", "x", "127.0.0.1", "465", "", "server@velmaris.test", "bob@example.test", "s", "b",
      files.Path() + "/missing.png", false, "", "", "", false, false, "", "", false));
  EXPECT_FALSE(manager_.ICSSendMailSSL(
      "velmaris", "x", "127.0.0.1", "465", "", "server@velmaris.test", "bob@example.test", "s", "b",
      "", false, "", "", "", true, false, "a@b.test\r\nBcc: eve@x.test", "", false));
  EXPECT_TRUE(manager_.Idle());
}

TEST_F(SmtpClient, TheSessionIsTracedFromConnectToClose) {
  TlsTestFiles stranger;  // a certificate the client does not trust
  TSmtpTestServer untrusted({"--tls", "implicit", "--cert", stranger.CertFile(), "--key",
                             stranger.KeyFile(), "--pass", "kelvonuq"});
  auto implicit = Server("implicit");
  auto starttls = Server("starttls");
  struct TCase {
    const char* name;
    int port;
    bool useSSL;
    std::vector<std::string> lines;  // in this order among the socket reports
  };
  // A failed connection is reported as 10000 plus curl's code, which keeps it apart from SMTP
  // reply codes. A refused connection, curl code 7, appears as 10007, and a certificate that fails
  // verification, code 60, as 10060. In the last case the TCP connection itself succeeds, so
  // OnSessionConnected still says 0.
  const std::vector<TCase> cases = {
      {"implicit TLS",
       implicit->Port(),
       true,
       {"SMTP OnSessionConnected, 0", "SMTP OnSslHandshakeDone, 0", "RequestDone Rq = smtpConnect",
        "RequestDone Rq = smtpQuit", "SMTP OnSessionClosed, 0"}},
      {"STARTTLS",
       starttls->Port(),
       false,
       {"SMTP OnSessionConnected, 0", "RequestDone Rq = smtpConnect",
        "RequestDone Rq = smtpStartTls", "SMTP OnSslHandshakeDone, 0", "RequestDone Rq = smtpEhlo",
        "SMTP OnSessionClosed, 0"}},
      {"connection refused",
       ClosedLoopbackPort(),
       true,
       {"SMTP OnSessionConnected, " + std::to_string(10000 + CURLE_COULDNT_CONNECT),
        "SMTP OnSessionClosed, " + std::to_string(10000 + CURLE_COULDNT_CONNECT)}},
      {"certificate not trusted",
       untrusted.Port(),
       true,
       {"SMTP OnSessionConnected, 0",
        "SMTP OnSslHandshakeDone, " + std::to_string(10000 + CURLE_PEER_FAILED_VERIFICATION),
        "SMTP OnSessionClosed, " + std::to_string(10000 + CURLE_PEER_FAILED_VERIFICATION)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    TSmtpMail mail = Mail(c.port, c.useSSL);
    mail.UserName.clear();
    Send(mail);
    const std::string socket = Reports(ptSocket);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search begins where the previous line was found, which enforces the order. This also
      // picks the right EHLO in the STARTTLS case: one before the handshake is passed over, and
      // one after it has to follow. The position is not moved past the match, so neighbouring
      // lines in a case have to differ.
      at = socket.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << " in order in\n" << socket;
    }
    // Looks for a second handshake behind the first. If there was none, as with a refused
    // connection, find gives npos, adding 1 wraps to 0, and the search from the start again finds
    // nothing, so the check holds for that case too.
    EXPECT_EQ(socket.find("OnSslHandshakeDone", socket.find("OnSslHandshakeDone") + 1),
              std::string::npos)
        << "one handshake";
  }
}

TEST_F(SmtpClient, AHandlerThatThrowsIsABackgroundExceptionAndTheNextMailStillGoes) {
  auto server = Server("implicit");
  std::vector<bool> accepted;
  TSmtpMail mail = Mail(server->Port());
  mail.UserName.clear();
  // The state handler throws at every step and the outcome handler throws at the end. Neither may
  // reach the event loop or stop the send: the mail is still accepted, and the exceptions appear
  // as reports. The result is noted before the throw, otherwise the wait for two entries would
  // never end.
  ASSERT_TRUE(manager_.ICSSendAnyMailEx(
      mail, [](void*, const std::string&, int) { throw std::runtime_error("state handler broke"); },
      {},
      [&](const TSmtpOutcome& o) {
        accepted.push_back(o.Accepted);
        throw std::runtime_error("done handler broke");
      }));
  // Handed in while the first mail is still running, so it starts only if the manager gets back to
  // idle after the exception of the outcome handler.
  ASSERT_TRUE(manager_.ICSSendAnyMailEx(
      mail, {}, {}, [&](const TSmtpOutcome& o) { accepted.push_back(o.Accepted); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.size() == 2; }, 30000));
  EXPECT_EQ(accepted, (std::vector<bool>{true, true}));
  EXPECT_NE(Reports(ptException).find("SMTP OnBgException state handler broke\n"),
            std::string::npos)
      << Reports(ptException);
  EXPECT_NE(Reports(ptException).find("SMTP OnBgException done handler broke\n"),
            std::string::npos);
  EXPECT_EQ(server->MessageCount(), 2);
  EXPECT_EQ(manager_.SmtpSSLGlobalResult(), SmtpGlobalResultQuit);
}

TEST(SmtpClientTexts, TheKeyPassPhraseIsASettingOfTheViewerIni) {
  TTestFolder folder("velmaris-ini");
  const std::string ini = folder.Path() + "/VelmarisMailServer.ini";
  EXPECT_EQ(ReadMailKeyPassPhrase(ini), "kelvonuq") << "no INI: the shipped default";
  std::ofstream(ini) << "[Mail]\nKeyPassPhrase=anders-7\n";
  EXPECT_EQ(ReadMailKeyPassPhrase(ini), "anders-7");
  EXPECT_EQ(TICSMailManager(folder.Path(), ReadMailKeyPassPhrase(ini)).KeyPassPhrase, "anders-7");

  // The online update's old key of the same key file: read once, kept under the one name.
  const struct {
    const char* Ini;
    const char* PassPhrase;
  } cases[] = {
      {"[OnlineUpdate]\nServerURL=https://127.0.0.1\nKeyPassPhrase=alt-1\n", "alt-1"},
      {"[Mail]\nKeyPassPhrase=neu-2\n[OnlineUpdate]\nKeyPassPhrase=alt-1\n", "neu-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ini);
    // The stream is a temporary and closes at the end of this statement, so the contents are on
    // disk before the next line reads the file.
    std::ofstream(ini, std::ios::trunc) << c.Ini;
    EXPECT_EQ(ReadMailKeyPassPhrase(ini), c.PassPhrase);
    // Opened after the call, so it shows what was written to disk and not what the function had in
    // memory.
    const TIniFile after(ini);
    EXPECT_FALSE(after.ValueExists("OnlineUpdate", "KeyPassPhrase"));
    EXPECT_EQ(after.ReadString("Mail", "KeyPassPhrase", ""), c.PassPhrase);
    EXPECT_EQ(ReadMailKeyPassPhrase(ini), c.PassPhrase) << "and so on the next start";
  }
  std::ofstream(ini, std::ios::trunc) << cases[0].Ini;
  ReadMailKeyPassPhrase(ini);
  EXPECT_EQ(TIniFile(ini).ReadString("OnlineUpdate", "ServerURL", ""), "https://127.0.0.1")
      << "the section's other keys stay";
}

TEST(SmtpClientTexts, MailDatesCarryTheirTimeZoneOffset) {
  const char* old = getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards old
  // serves only to tell whether the variable was set at all.
  const std::string saved = old ? old : "";
  const TDateTime winter = EncodeDateTime(2026, 1, 5, 9, 7, 3, 0);
  const TDateTime summer = EncodeDateTime(2026, 7, 4, 23, 59, 59, 0);
  struct TCase {
    const char* tz;
    std::string winter, summer;
  };
  // In a POSIX TZ text the offset counts westwards, so its sign is the opposite of the one in the
  // mail date: CET-1 gives +0100 and NST3:30 gives -0330. The CET rule runs summer time from the
  // last Sunday in March to the last Sunday in October, so the July date gets +0200 and the
  // January date +0100. The clock time stays as given, and just the offset changes.
  for (const TCase& c :
       {TCase{"UTC0", "Mon, 05 Jan 2026 09:07:03 +0000", "Sat, 04 Jul 2026 23:59:59 +0000"},
        TCase{"CET-1CEST,M3.5.0,M10.5.0/3", "Mon, 05 Jan 2026 09:07:03 +0100",
              "Sat, 04 Jul 2026 23:59:59 +0200"},
        TCase{"NST3:30", "Mon, 05 Jan 2026 09:07:03 -0330", "Sat, 04 Jul 2026 23:59:59 -0330"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(ConvertDateToMailDate(winter), c.winter) << c.tz;
    EXPECT_EQ(ConvertDateToMailDate(summer), c.summer) << c.tz;
  }
  // The zone belongs to the whole process, so it is put back for the tests that follow. A variable
  // that was not set is removed, because an empty TZ is not the same as none, and tzset makes the
  // C library take over the change.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(SmtpRequestName(smtpRcptTo), "smtpRcptTo");
  // A number outside the known requests gets a fixed text instead of an error, so it can go into a
  // report without being checked first.
  EXPECT_EQ(SmtpRequestName(17), "unknown smtpResult!");
}

}  // namespace
