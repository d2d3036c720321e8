/*
 * Drives a mailer that takes card files from a folder and sends them one at a time, oldest first,
 * over a real TLS connection to a local SMTP test server. The fixture wires options, contacts,
 * event hub, SMTP client and mailer together and records reports and callbacks in vectors the
 * tests read. A test usually starts a server, writes backdated cards, ticks by hand, then compares
 * the server's record with the files left in the folder. File ages use the file system clock,
 * while retry waits use a counter the tests advance themselves, so the two never mix.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationUtils.h"
#include "GlobalObject.h"
#include "ICSHelp.h"
#include "KontakteTblUtils.h"
#include "MailManagerUtils.h"
#include "MailServerTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SmtpTestServer.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

namespace {

namespace fs = std::filesystem;

class Mailer : public testing::Test {
 protected:
  void SetUp() override {
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports_.push_back({r->ProtocolType, r->Text});
        });
    // smtp_ was built with this folder's path before SetUp runs, so the CA file has to be here
    // before the first tick opens a TLS connection.
    fs::copy_file(tls_.CaFile(), program_ / "TrustedCABundle.pem");
    fs::create_directories(folder_);
    options_.SetMailUserName("velmaris");
    options_.SetMailPassword("Geheim-7531");
    options_.SetMailSMTPServer("127.0.0.1");
    options_.SetMailMailAdresse("server@velmaris.test");
    options_.SetVisitenkartentext("Hallo,\nanbei die Visitenkarte.");
    // The two callbacks differ in sender and reach: the hub reports a changed contact on behalf of
    // mailer_, while OnReadySMTP names smtp_ and also fires with a null contact when the address
    // belongs to nobody.
    hub_.OnUpdateKontakt = [this](void* sender, TKontakt* k, bool remove) {
      EXPECT_EQ(sender, &mailer_);
      EXPECT_FALSE(remove);
      updated_.push_back(k);
    };
    mailer_.OnReadySMTP = [this](void* sender, TKontakt* k) {
      EXPECT_EQ(sender, &smtp_);
      ready_.push_back(k);
    };
    // Milliseconds. Tests move time by changing now_, so hours of waiting cost nothing.
    mailer_.Clock = [this] { return now_; };
    // Start sets the folder and starts the timer; Stop ends only the timer, so SendNextMail still
    // works on this folder afterwards.
    mailer_.Start(folder_);
    mailer_.Stop();  // the tests tick by hand
  }

  // Also points options_ at the new server's port, so call it before the first tick that should
  // connect. Extra options are appended to the defaults. The caller owns the server and must keep
  // it alive while mail is sent.
  std::unique_ptr<TSmtpTestServer> Server(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"--tls",  "implicit",     "--cert",     tls_.CertFile(),
                                     "--key",  tls_.KeyFile(), "--pass",     "kelvonuq",
                                     "--user", "velmaris",     "--password", "Geheim-7531"};
    args.insert(args.end(), options.begin(), options.end());
    auto server = std::make_unique<TSmtpTestServer>(args);
    EXPECT_GT(server->Port(), 0);
    options_.SetMailSMTPPort(server->Port());
    return server;
  }

  // A card as the contacts view writes it, dated age seconds back.
  std::string Card(const std::string& address, int age, const std::string& name = "Velmaris") {
    TMailServerVisitenKarte card;
    card.SetMailServerName(name);
    card.SetMailServerIP("192.0.2.7");
    card.SetMailServerPort(14091);
    card.SetMailServerPassword("0123456789ABCDEF0123456789ABCDEF");
    card.SetToEmailAddress(address);
    EXPECT_TRUE(card.SaveToFolder(folder_));
    const std::string path = folder_ + "/" + address;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return TSmtpTestServer::Read(path);
  }

  // One tick, waited for until the SMTP client is idle again.
  bool Tick() {
    const bool sent = mailer_.SendNextMail();
    EXPECT_TRUE(QTest::qWaitFor([&] { return smtp_.Idle(); }, 30000));
    QTest::qWait(10);
    return sent;
  }

  int CountReports(TProtocolType type, const std::string& part) const {
    int n = 0;
    for (const auto& [t, text] : reports_) n += t == type && text.find(part) != std::string::npos;
    return n;
  }

  // Declaration order matters here: folder_ needs data_, smtp_ needs program_, and mailer_ holds
  // on to the four objects before it, so it has to be built after them and destroyed before them.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  std::vector<std::pair<TProtocolType, std::string>> reports_;
  TlsTestFiles tls_;
  TTestFolder program_{"velmaris-program"};
  TTestFolder data_{"velmaris-data"};
  const std::string folder_ = data_ / "Visitenkarten";
  TOptions options_;
  TKontakte kontakte_;
  TMyEventHandler hub_;
  TICSMailManager smtp_{program_.Path()};
  TMailManager mailer_{smtp_, options_, kontakte_, hub_};
  std::vector<TKontakt*> updated_;
  std::vector<TKontakt*> ready_;
  int64_t now_ = 1000000;
};

// Finds the part by its file name, skips the blank line that ends the part's headers (4
// characters) and decodes up to the next boundary. Line breaks inside the Base64 text are ignored
// by the decoder. An absent attachment gives an empty string, which no written card equals.
std::string AttachmentOf(const std::string& message, const std::string& fileName) {
  const size_t named = message.find("filename=\"" + fileName + "\"");
  if (named == std::string::npos) return {};
  const size_t body = message.find("\r\n\r\n", named) + 4;
  return QByteArray::fromBase64(
             QByteArray::fromStdString(message.substr(body, message.find("\r\n--", body) - body)))
      .toStdString();
}

TEST_F(Mailer, CardsGoOutOldestFirstAndOnlyTheMailedSnapshotIsDeleted) {
  auto server = Server();
  TKontakt* bob = kontakte_.Add();
  bob->SetEmailAdresse("Bob@Example.test");
  // Copied now because Clear() below empties the table; only the ID links the old row to the new
  // one.
  const std::string bobID = bob->ID();
  const std::string bobCard = Card("bob@example.test", 60);
  const std::string carolCard = Card("carol@example.test", 30);

  ASSERT_TRUE(mailer_.SendNextMail());
  EXPECT_FALSE(mailer_.SendNextMail()) << "one card in flight at a time";
  // A table push replaces the row while the mail is on its way.
  kontakte_.Clear();
  TKontakt* pushed = kontakte_.Add();
  pushed->SetID(bobID);
  pushed->SetEmailAdresse("bob@example.test");
  // Waits directly instead of through Tick(), because the table had to change between the start of
  // the mail and its completion.
  ASSERT_TRUE(QTest::qWaitFor([&] { return smtp_.Idle(); }, 30000));

  ASSERT_EQ(server->MessageCount(), 1);
  EXPECT_EQ(server->Envelope(1), "server@velmaris.test\nbob@example.test\n");
  const std::string message = server->Message(1);
  EXPECT_EQ(AttachmentOf(message, "bob@example.test"), bobCard);
  EXPECT_NE(message.find("\r\nSubject: Velmaris Mail-Server Visitenkarte\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\nFrom: <server@velmaris.test>\r\n"), std::string::npos);
  EXPECT_NE(message.find("Hallo,\r\nanbei die Visitenkarte."), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ + "/bob@example.test"));
  EXPECT_TRUE(fs::exists(folder_ + "/carol@example.test"));
  EXPECT_EQ(updated_, std::vector<TKontakt*>{pushed}) << "the row of the ID, not the old one";
  EXPECT_EQ(ready_, std::vector<TKontakt*>{pushed});
  EXPECT_GT(pushed->VisitenkarteSended(), 1.0);

  // Carol has no contact; her card is written anew while its mail is on its way.
  ASSERT_TRUE(mailer_.SendNextMail());
  // The mail already carries the old bytes. The file must survive completion because its content
  // is no longer what was sent; deleting it would lose the new card.
  const std::string rewritten = Card("carol@example.test", 0, "Velmaris neu");
  ASSERT_TRUE(QTest::qWaitFor([&] { return smtp_.Idle(); }, 30000));
  ASSERT_EQ(server->MessageCount(), 2);
  EXPECT_EQ(AttachmentOf(server->Message(2), "carol@example.test"), carolCard);
  EXPECT_EQ(ready_.size(), 2u);
  EXPECT_EQ(ready_.back(), nullptr);
  // Without a contact there is no row to update, so the hub stays silent although the mail is
  // reported as ready.
  EXPECT_EQ(updated_.size(), 1u);
  EXPECT_EQ(TSmtpTestServer::Read(folder_ + "/carol@example.test"), rewritten);

  EXPECT_TRUE(Tick());
  EXPECT_EQ(AttachmentOf(server->Message(3), "carol@example.test"), rewritten);
  EXPECT_FALSE(fs::exists(folder_ + "/carol@example.test"));
  reports_.clear();
  EXPECT_FALSE(Tick());
  EXPECT_TRUE(reports_.empty()) << "an empty folder sends and reports nothing";
}

TEST_F(Mailer, NothingIsSentWithoutFolderSettingsOrWhileShuttingDown) {
  auto server = Server();
  Card("bob@example.test", 10);
  // Each case breaks one condition and restores it afterwards, so the next starts from a working
  // setup. Only the missing folder counts as an error; the others hold the mail back without one.
  struct TCase {
    const char* name;
    std::function<void()> change, undo;
    int errors;
  };
  const std::string folder = folder_;
  TGlobal<TApplicationManager> application{GlobalApplicationManager};
  const std::vector<TCase> cases = {
      {"port 0", [&] { options_.SetMailSMTPPort(0); },
       [&] { options_.SetMailSMTPPort(server->Port()); }, 0},
      {"no sender", [&] { options_.SetMailMailAdresse(""); },
       [&] { options_.SetMailMailAdresse("server@velmaris.test"); }, 0},
      {"no user", [&] { options_.SetMailUserName(""); },
       [&] { options_.SetMailUserName("velmaris"); }, 0},
      {"shutting down", [&] { GlobalApplicationManager->IncludeApplicationState(asClosing); },
       [&] { GlobalApplicationManager->ExcludeApplicationState(asClosing); }, 0},
      {"folder missing", [&] { mailer_.Start(folder + "-missing"), mailer_.Stop(); },
       [&] { mailer_.Start(folder), mailer_.Stop(); }, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    c.change();
    EXPECT_FALSE(Tick());
    EXPECT_EQ(CountReports(ptError, "Verzeichnis nicht erreichbar!"), c.errors);
    if (c.errors)
      EXPECT_EQ(reports_.front().second,
                "Poll Visitenkarten " + folder + "-missing... Verzeichnis nicht erreichbar!");
    c.undo();
  }
  // Covers all the cases at once: not even an EHLO arrived, so the checks come before any
  // connection.
  EXPECT_EQ(server->Commands(), "");
  // A zero-byte file is removed at the tick that finds it oldest; the card goes at the next.
  std::ofstream(folder_ + "/empty@example.test").close();
  // One hour old against the 10 seconds of bob's card, which makes the empty file the first
  // candidate.
  fs::last_write_time(folder_ + "/empty@example.test",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_FALSE(Tick());
  EXPECT_FALSE(fs::exists(folder_ + "/empty@example.test"));
  EXPECT_TRUE(Tick());
  EXPECT_EQ(server->MessageCount(), 1);
}

TEST_F(Mailer, ACardRefusedForGoodMovesAsideOnceAndTheNextGoesOn) {
  auto server = Server({"--reject-rcpt", "550"});
  Card("gone@example.test", 60);
  fs::copy_file(folder_ + "/gone@example.test", folder_ + "/two,in@one.test");
  fs::last_write_time(folder_ + "/two,in@one.test",
                      fs::file_time_type::clock::now() - std::chrono::seconds(90));
  Card("next@example.test", 30);

  EXPECT_TRUE(Tick()) << "the bad name moves aside and the tick goes on to the next card";
  const std::string failed = folder_ + "/" + TMailManager::FailedFolderName;
  EXPECT_TRUE(fs::exists(failed + "/two,in@one.test"));
  EXPECT_TRUE(fs::exists(failed + "/gone@example.test"));
  EXPECT_FALSE(fs::exists(folder_ + "/gone@example.test"));
  EXPECT_EQ(CountReports(ptError, "Visitenkarte two,in@one.test ist keine einzelne"), 1);
  EXPECT_EQ(CountReports(ptError, "Visitenkarte gone@example.test vom Server abgelehnt: 550 "), 1);
  // A single RCPT shows that the badly named card was sorted out locally and never offered to the
  // server.
  EXPECT_EQ(server->Commands(), "EHLO\nAUTH\nMAIL\nRCPT\nQUIT\n");

  // True although the server refuses this recipient too, since a mail was started.
  EXPECT_TRUE(Tick());
  EXPECT_TRUE(fs::exists(failed + "/next@example.test"));
  EXPECT_FALSE(Tick()) << "nothing left; the failed cards are not retried";
  EXPECT_EQ(CountReports(ptError, "Visitenkarte gone@example.test"), 1) << "reported once";
  EXPECT_TRUE(ready_.empty());
}

TEST_F(Mailer, ARefusedLoginHoldsAllCardsUntilTheMailSettingsChange) {
  auto server = Server();
  Card("bob@example.test", 20);
  options_.SetMailPassword("falsch");
  int refusals = 0;
  QObject::connect(&mailer_, &TMailManager::LoginRefused, [&] { ++refusals; });
  EXPECT_EQ(mailer_.LoginRefusalText(), "");
  EXPECT_TRUE(Tick());
  EXPECT_TRUE(mailer_.Paused());
  EXPECT_EQ(CountReports(ptError, "SMTP-Anmeldung abgelehnt (535 "), 1);
  // Told where the mail settings are, with the server's reply.
  EXPECT_EQ(refusals, 1);
  EXPECT_TRUE(
      mailer_.LoginRefusalText().starts_with("Der Mailserver hat die Anmeldung abgelehnt (535 "))
      << mailer_.LoginRefusalText();
  for (int i = 0; i < 3; ++i) {
    // One hour per pass. A retry delay would have run out by then, so the hold depends on the
    // settings and not on time.
    now_ += 3600000;
    EXPECT_FALSE(Tick());
  }
  EXPECT_EQ(server->Commands(), "EHLO\nAUTH\nQUIT\n") << "no second login with the same settings";
  EXPECT_EQ(CountReports(ptError, "SMTP-Anmeldung abgelehnt"), 1);

  options_.SetMailPassword("Geheim-7531");
  // Checked before any tick: changing the password is enough to lift the pause and clear the text,
  // with no restart.
  EXPECT_FALSE(mailer_.Paused());
  EXPECT_EQ(mailer_.LoginRefusalText(), "");
  EXPECT_TRUE(Tick());
  EXPECT_EQ(server->MessageCount(), 1);
  EXPECT_FALSE(fs::exists(folder_ + "/bob@example.test"));
}

TEST_F(Mailer, AFailingCardWaitsTwiceAsLongAfterEachTryWhileOthersGoAhead) {
  // Nothing listens on this port, so each try fails at connecting, which is a temporary failure:
  // the card stays and is retried.
  options_.SetMailSMTPPort(ClosedLoopbackPort());
  mailer_.FirstRetryDelay = std::chrono::seconds(60);
  mailer_.MaxRetryDelay = std::chrono::seconds(200);
  Card("first@example.test", 60);
  Card("second@example.test", 30);
  const int64_t start = now_;
  EXPECT_TRUE(Tick());   // first fails
  EXPECT_TRUE(Tick());   // second is not held behind it, and fails too
  EXPECT_FALSE(Tick());  // both wait
  // With the second card gone, the result of each step below depends on the first card's wait
  // alone.
  fs::remove(folder_ + "/second@example.test");

  // The first card's tries, in seconds after the start: 0, 60, 180, 380 (the cap), 580.
  struct TStep {
    int64_t atSeconds;
    bool sends;
  };
  const TStep steps[] = {{59, false},  {60, true},  {179, false}, {180, true},
                         {379, false}, {380, true}, {579, false}, {580, true}};
  for (const TStep& step : steps) {
    // Steps that must not send are placed 1 ms before the wait ends: 59 s becomes 59999 ms after
    // the start, while the sending step is at exactly 60000 ms.
    now_ = start + step.atSeconds * 1000 + (step.sends ? 0 : 999);
    EXPECT_EQ(Tick(), step.sends) << step.atSeconds << " s";
  }
  EXPECT_TRUE(fs::exists(folder_ + "/first@example.test")) << "a failed card stays";
  // The waits are 60, 120, then 240 cut to 200. The tries at 180, 380 and 580 s each announce 200
  // s, hence three reports.
  EXPECT_EQ(CountReports(ptInfo, "first@example.test: nächster Versuch in 200 s"), 3);
}

TEST_F(Mailer, TheTimerTicksEveryTwentySecondsOnceStarted) {
  auto server = Server();
  EXPECT_FALSE(mailer_.TimerCheckSMTP->isActive());
  mailer_.Start(folder_);
  EXPECT_TRUE(mailer_.TimerCheckSMTP->isActive());
  EXPECT_EQ(mailer_.TimerCheckSMTP->interval(), 20000);
  // Shortened only after the real interval was checked, so two cards do not take 40 seconds. The
  // timer fires only while the event loop runs, so both cards are written before its first tick.
  mailer_.TimerCheckSMTP->setInterval(20);
  mailer_.TimerCheckSMTP->start();
  Card("bob@example.test", 5);
  Card("carol@example.test", 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->MessageCount() == 2; }, 30000));
  // A second wait is needed because the server counts a message before the mailer has removed its
  // card.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::is_empty(folder_); }, 10000));
  mailer_.Stop();
  EXPECT_FALSE(mailer_.TimerCheckSMTP->isActive());
}

}  // namespace
