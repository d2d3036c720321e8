/*
 * Checks the POP3 mail client in two steps: first the decoding of messages, dates and file names
 * without a network, then whole sessions against two servers on loopback, a scripted one and
 * Dovecot. The mails are string constants that are written to files, served over TLS, stored by
 * the client as .eml, .Pop3 and .Str, and read back for comparison. TPop3Fixture runs the client
 * and records its callbacks, while TReports collects the protocol lines. A session runs on the Qt
 * event loop, so a test starts it, waits until the manager is idle and only then looks at results.
 * A TReports must exist before the session whose lines it is to catch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "ICSHelpPop3.h"
#include "NetworkIsolation.h"
#include "ProtocolUtils.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"
#include "TestServerProcess.h"
#include "TlsTestFiles.h"

namespace {

namespace fs = std::filesystem;

// A missing file gives an empty string. This also holds for the server logs read through it, so a
// check that a text is absent means something only beside a check that the session ran.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps the "\r\n" line ends as they are. Parent folders are not created, so the
// folder must exist.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A mail with a UTF-8 text part, an HTML part, a PDF attachment and a signature.
const std::string MultipartMail =
    "From: =?UTF-8?B?SsO8cmdlbiBLcmF1cw==?= <juergen@example.org>\r\n"
    "To: Bob <bob@example.org>, carol@example.org\r\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus\r\n Berlin\r\n"
    "Date: Mon, 5 Jan 2026 10:11:12 +0100\r\n"
    "X-Ankunft: am 5.1. um 10:11:12\r\n"
    "X-Priority: 1 (Highest)\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "--XYZ\r\n"
    "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n"
    "\r\n"
    "--ALT\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n" +
    std::string(99, 'a') +
    "=C3=BCber=\r\nmehr\r\nZeile 2\r\n"
    "--ALT\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n"
    "<p>Hallo</p>\r\n"
    "--ALT--\r\n"
    "--XYZ\r\n"
    "Content-Type: application/pdf; name=\"Rechnung.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"Rechnung.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--XYZ\r\n"
    "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
    "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--XYZ--\r\n";

// A single-part mail in ISO-8859-1: no boundary, a date without a weekday, and a text that ends
// with a line break of its own.
const std::string PlainMail =
    "From: alice@example.org\r\n"
    "To: bob@example.org\r\n"
    "Subject: Hallo\r\n"
    "Date: 5 Jan 2026 10:11:12 +0100\r\n"
    "Content-Type: text/plain; charset=ISO-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=FC=DFe\r\nzweite Zeile\r\n";

// Loads the two mails from files and checks headers, parts and the derived values. Both are
// written to the same name one after the other, which works because the first object has already
// read its content.
TEST(ICSHelpPop3, DecodesMessages) {
  TTestFolder folder("velmaris-mime");
  const std::string file = folder.Path() + "/m.eml";

  Write(file, MultipartMail);
  TPop3Mail mail;
  ASSERT_TRUE(mail.LoadFromRawFile(file));
  // The words are decoded from ISO-8859-1 to UTF-8, and the folded line before "Berlin" is joined
  // with a single blank.
  EXPECT_EQ(mail.Subject(), "Grüße aus Berlin");
  EXPECT_EQ(mail.From(), "Jürgen Kraus <juergen@example.org>");
  EXPECT_EQ(mail.FromClean(), "juergen@example.org");
  EXPECT_EQ(mail.FromOhneDomain(), "juergen");
  EXPECT_EQ(mail.ContentType(), "multipart/mixed");
  // The encoded words of this mail name two charsets, UTF-8 in From and ISO-8859-1 in Subject. The
  // one from From is expected.
  EXPECT_EQ(mail.HeaderCharset(), "UTF-8");
  EXPECT_EQ(mail.RawText(), MultipartMail);
  // A header value keeps everything after the first colon, with its leading blank.
  EXPECT_EQ(mail.HeaderLines().FindValueFromKey("x-ankunft"), " am 5.1. um 10:11:12");
  // The stored header lines are unfolded but not decoded; decoding happens only for values such as
  // Subject(). The lookup of "x-ankunft" above shows that case does not matter in the key.
  EXPECT_EQ(mail.HeaderLines().FindValueFromKey("Subject"),
            " =?ISO-8859-1?Q?Gr=FC=DFe?= aus Berlin");

  const TPartInfos& parts = mail.PartInfos();
  // Only the leaves count: text, HTML, PDF and signature, numbered 0 to 3. The two multipart
  // containers are not parts of their own.
  ASSERT_EQ(parts.Count(), 4);
  // "=" at the end of a line is a soft break, so "über" and "mehr" join. The line break before a
  // boundary belongs to the boundary, which is why "Zeile 2" ends without one.
  EXPECT_EQ(parts.Items(0)->Bytes(), std::string(99, 'a') + "übermehr\r\nZeile 2");
  EXPECT_TRUE(parts.Items(0)->IsTextPart());
  // 65001 is the Windows code page number of UTF-8.
  EXPECT_EQ(parts.Items(0)->CodePage(), 65001u);
  // The result is the index of the HTML part, here the second one, and not a yes or no. An HTML
  // part at the front would give 0.
  EXPECT_EQ(parts.HasHTML(), 1);
  EXPECT_EQ(parts.Items(2)->ApplType(), "pdf");
  EXPECT_EQ(parts.Items(3)->Number, 3);
  EXPECT_TRUE(parts.Items(2)->IsAttachment());
  EXPECT_FALSE(parts.Items(3)->IsAttachment());  // a signature, though "attachment"
  EXPECT_EQ(parts.AttachmentCount(), 1);
  EXPECT_EQ(mail.AttachmentsNames(), "Rechnung.pdf");
  EXPECT_EQ(mail.FirstPDFToString(), "%PDF-1.4\n");
  // File names are compared without regard to case, and the result points to the part inside the
  // list.
  EXPECT_EQ(parts.PartInfoOfFileName("rechnung.PDF"), parts.Items(2));
  // The excerpt ends before the "ü" whose bytes straddle the hundredth.
  EXPECT_EQ(parts.ParseErsteTextZeile(), std::string(99, 'a'));

  TPop3Mail plain;
  Write(file, PlainMail);
  ASSERT_TRUE(plain.LoadFromRawFile(file));
  ASSERT_EQ(plain.PartInfos().Count(), 1);
  EXPECT_EQ(plain.Encoding(), "quoted-printable");
  // Bytes() undoes the transfer encoding only: the text stays in ISO-8859-1, with FC and DF for
  // "ü" and "ß". No boundary follows here, so the last line break stays. The literal is split
  // because the "e" would otherwise be read as part of the hex number.
  EXPECT_EQ(plain.PartInfos().Items(0)->Bytes(),
            "Gr\xFC\xDF"
            "e\r\nzweite Zeile\r\n");
  // The excerpt is converted to UTF-8, and each line break becomes a blank, including the one at
  // the end.
  EXPECT_EQ(plain.PartInfos().ParseErsteTextZeile(), "Grüße zweite Zeile ");
  EXPECT_EQ(plain.PartInfos().AttachmentCount(), 0);
  EXPECT_EQ(plain.AttachmentsNames(), "");
  EXPECT_EQ(plain.FirstPDFPartInfo(), nullptr);

  // A missing file is reported by the return value and not by an exception.
  EXPECT_FALSE(plain.LoadFromRawFile(folder.Path() + "/missing.eml"));
}

TEST(ICSHelpPop3, PriorityFromTheHeaders) {
  // Expected levels are 2 for high, -1 for low and 0 without a statement. In the first case
  // Priority says urgent and X-Priority says lowest, and Priority wins. Importance is a value of
  // its own: it becomes 1 in the third case and does not change the priority.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    int priority, importance;
  } cases[] = {
      {{{"Priority", " urgent"}, {"X-Priority", "5"}}, 2, 0},
      {{{"Priority", "Low"}}, -1, 0},
      {{{"X-MSMail-Priority", " High"}, {"Importance", "high"}}, 2, 1},
      {{{"X-Priority", "5 (Lowest)"}}, -1, 0},
      {{{"X-Priority", "1"}}, 2, 0},
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    TPop3Mail mail;
    for (const auto& [key, value] : c.headers) mail.HeaderLines().Add(key, value);
    // Called by hand because the headers were added directly and no file was loaded.
    mail.TakePriorityFromHeaders();
    EXPECT_EQ(mail.Priority(), c.priority) << mail.HeaderLines().Text();
    EXPECT_EQ(mail.Importance(), c.importance) << mail.HeaderLines().Text();
  }
}

// Writes the two stored forms of a mail: the .Pop3 record, which must load back to the same mail,
// and the .Str text, of which only selected passages are compared.
TEST(ICSHelpPop3, StoredRecordAndStructFile) {
  TTestFolder folder("velmaris-mime");
  Write(folder.Path() + "/m.eml", MultipartMail);
  TPop3Mail mail;
  ASSERT_TRUE(mail.LoadFromRawFile(folder.Path() + "/m.eml"));
  // The UIDL comes from the server and is not in the message text, so it has to be set before
  // saving to be in the record.
  mail.SetUidl("u1");
  ASSERT_TRUE(mail.SaveToFile(folder.Path() + "/m.Pop3"));
  TPop3Mail copy;
  ASSERT_TRUE(copy.LoadFromFile(folder.Path() + "/m.Pop3"));
  EXPECT_EQ(copy.Uidl(), "u1");
  EXPECT_EQ(copy.RawText(), MultipartMail);
  ASSERT_EQ(copy.PartInfos().Count(), 4);
  // The parts of the loaded copy carry decoded content, and the number of each part is kept as
  // well.
  EXPECT_EQ(copy.PartInfos().Items(2)->Bytes(), "%PDF-1.4\n");
  EXPECT_EQ(copy.PartInfos().Items(3)->Number, 3);

  ASSERT_TRUE(mail.SaveToStructFile(folder.Path() + "/m.Str"));
  const std::string text = Read(folder.Path() + "/m.Str");
  // rfind with position 0 can match only at the start, so this is a test for the beginning of the
  // text.
  EXPECT_EQ(text.rfind("Header\r\nFrom: =?UTF-8?B?", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\nFrom: Jürgen Kraus <juergen@example.org>\r\nDesk: Bob"),
            std::string::npos);
  EXPECT_NE(text.find("SkipBlankParts: Nein\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nParts\r\n\r\nPart: 0\r\nContentType: text/plain\r\n"),
            std::string::npos);
  // The bytes of the text part start on a new line, while those of the PDF follow on the same
  // line, as the next check shows.
  EXPECT_NE(text.find("IsTextPart: Ja\r\nBytes: \r\naaaa"), std::string::npos);
  EXPECT_NE(text.find("Bytes: %PDF-1.4\n\r\n"), std::string::npos);
}

// Sets the time zone of the whole process for one scope and puts the old one back. TZ is shared by
// all threads, so it belongs in code where no other thread works with local times.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The text is copied at once, because the pointer from getenv may become invalid when setenv
    // changes the variable. had_ tells a variable that was not set from one that was set but
    // empty.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    // The C library takes over a changed TZ for certain only after this call.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that did not exist before is removed again and not left behind as an empty one,
    // which would have a meaning of its own.
    had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ICSHelpPop3, MailDatesInLocalTime) {
  // The offset is subtracted to reach UTC: 10:11:12 +0545 gives 04:26:12 and 10:11:12 -0330 gives
  // 13:41:12. The zone's own offset is then added, so 10:00 UTC in July is 12:00 in Berlin. An
  // empty, blank or unreadable text gives 0.
  const struct {
    const char* zone;
    const char* text;
    TDateTime expected;
  } cases[] = {
      {"UTC", "5 Jan 2026 10:11:12 +0100", EncodeDateTime(2026, 1, 5, 9, 11, 12, 0)},
      {"UTC", "Mon, 05 Jan 2026 10:11:12 -0000", EncodeDateTime(2026, 1, 5, 10, 11, 12, 0)},
      {"UTC", " 5 Jan 2026 10:11:12 +0545", EncodeDateTime(2026, 1, 5, 4, 26, 12, 0)},
      {"UTC", "5 Jan 2026 10:11:12 -0330", EncodeDateTime(2026, 1, 5, 13, 41, 12, 0)},
      // The local offset in force at the instant: summer time in July, not in January.
      {"Europe/Berlin", "Wed, 1 Jul 2026 10:00:00 +0000", EncodeDateTime(2026, 7, 1, 12, 0, 0, 0)},
      {"Europe/Berlin", "Thu, 1 Jan 2026 10:00:00 +0000", EncodeDateTime(2026, 1, 1, 11, 0, 0, 0)},
      {"UTC", "", 0},
      {"UTC", "   ", 0},
      {"UTC", "kein Datum", 0},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    // The values are fractions of a day, where one second is about 1.2e-5. The tolerance of 1e-8
    // is just under a millisecond, enough for rounding and far too small to hide a wrong second.
    EXPECT_NEAR(ConvertMailDateToDate(c.text), c.expected, 1e-8) << c.zone << " " << c.text;
  }
}

TEST(ICSHelpPop3, UidlsBecomeSafeFileNames) {
  // Letters, digits, ".", "-" and "_" stay, and the other characters here become "%" with two hex
  // digits. "%" itself is encoded too, so the UIDLs "a/b" and "a%2Fb" do not end up under the same
  // name.
  const struct {
    const char* uidl;
    const char* name;
  } cases[] = {
      {"AbC-09_x.y", "AbC-09_x.y"},   {"a/b", "a%2Fb"},
      {"../../etc", "..%2F..%2Fetc"}, {"50%", "50%25"},
      {"a b\\c", "a%20b%5Cc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Pop3SafeFileName(c.uidl), c.name);
  EXPECT_EQ(Pop3RequestName(13), "pop3Uidl");
  // A number outside the known requests gives a fixed text and not an error.
  EXPECT_EQ(Pop3RequestName(23), "unknown Pop3Request!");
}

// The test POP3 server (tests/support/pop3_test_server.py) with a mailbox.
class TPop3TestServer {
 public:
  // Arguments runs while the members are being initialised and writes the messages into folder_,
  // so that member must be complete before process_ starts the script.
  TPop3TestServer(const TlsTestFiles& tls, const std::string& mode,
                  const std::vector<std::pair<std::string, std::string>>& messages)
      : process_("pop3_test_server.py", Arguments(tls, mode, messages)) {}
  int Port() const { return process_.Port(); }
  // Reads the log anew on each call, so it shows the commands of all sessions with this server up
  // to now.
  std::string Commands() const { return Read(folder_.Path() + "/commands.log"); }
  // Counts the log lines that begin with the command. Sessions add up: three RETR in a first
  // download and one in a second make 4.
  int CountOf(const std::string& command) const {
    std::istringstream lines(Commands());
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.rfind(command, 0) == 0;
    return count;
  }

 private:
  // Writes each message to a file of its own, in1.eml, in2.eml and so on, and passes it to the
  // script as UIDL, "=" and file name. The order of the list becomes the order of the messages in
  // the mailbox.
  std::vector<std::string> Arguments(
      const TlsTestFiles& tls, const std::string& mode,
      const std::vector<std::pair<std::string, std::string>>& messages) {
    std::vector<std::string> args{folder_.Path(), "--tls",        mode,
                                  "--cert",       tls.CertFile(), "--key",
                                  tls.KeyFile(),  "--pass",       "kelvonuq"};
    int n = 0;
    for (const auto& [uidl, text] : messages) {
      const std::string file = folder_.Path() + "/in" + std::to_string(++n) + ".eml";
      Write(file, text);
      args.push_back("--message");
      args.push_back(uidl + "=" + file);
    }
    return args;
  }

  // Must stay declared before process_: members are initialised in this order, and they are
  // destroyed in reverse, so the process object goes before its folder does.
  TTestFolder folder_{"velmaris-pop3"};
  TTestServerProcess process_;
};

// The event protocol's reports, one line each.
struct TReports {
  // The receiver holds the address of this object, so a TReports must stay where it was built.
  // Every record adds its text and a line end, which lets a check for a whole line include "\n".
  TReports() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { text += record->Text + "\n"; });
  }
  // Initialised before the constructor body runs, which already needs the manager behind
  // GlobalProtocolManager.
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::string text;
};

// One client with its callbacks counted and noted. The handlers hold the address of the fixture,
// so it must not be moved. Tests use a new one per session where the counts are to start at their
// initial values.
struct TPop3Fixture {
  explicit TPop3Fixture(const TlsTestFiles& tls)
      : manager(TMailTlsFiles{tls.CaFile()}, "kelvonuq") {
    // The two counters tell outcomes apart: ready goes up once when the session is over, also
    // after a failed login, while ended goes up only when the download stage came to its end.
    manager.OnReadyDownloadMails = [this] { ++ready; };
    manager.OnDownloadMailsEnd = [this](int) { ++ended; };
    manager.OnDownloadMail = [this](TPop3Mail& mail, const TPop3Cli& client) {
      downloaded.push_back(mail.Uidl());
      clients.push_back(client.UserName + "@" + client.Host + ":" + std::to_string(client.Port) +
                        (client.Tls ? " tls " : " plain ") + std::to_string(client.MsgNum) + "/" +
                        std::to_string(client.MsgCount));
    };
    manager.OnAfterDeletePop3 = [this](int count) { deleted = count; };
  }
  // A download over implicit TLS, to its end.
  bool Download(int port, const std::string& folder, const std::string& password = "secret") {
    // True means that the session was started and came to an end within the wait, not that any
    // mail arrived: a wrong password also gives true. Tests therefore check the counters and lists
    // afterwards.
    return manager.DownloadMailsSSL(user, password, "127.0.0.1", port, folder) && WaitIdle();
  }
  bool WaitIdle() {
    // Runs the Qt event loop while waiting, which the client needs to make progress, and gives up
    // after 30 seconds.
    return QTest::qWaitFor([this] { return !manager.Busy(); }, 30000);
  }
  TICSMailManagerPop3 manager;
  std::string user = "user";
  // deleted starts at -1, so a deletion of no message can be told from a callback that never came.
  int ready = 0, ended = 0, deleted = -1;
  std::vector<std::string> downloaded;
  std::vector<std::string> clients;  // the client each message came with
};

// Lines that start with a dot travel dot-stuffed and must arrive as written.
const std::string DottedMail = "Subject: Punkte\r\n\r\n.erste Zeile\r\n..zweite\r\n.\r\nEnde\r\n";

// Two of the UIDLs would be paths if used as file names unchanged. The three mails cover a single
// part, several parts, and lines that start with a dot.
const std::vector<std::pair<std::string, std::string>> Mailbox = {
    {"uid-1", PlainMail}, {"x/../y", MultipartMail}, {"..", DottedMail}};

TEST(ICSHelpPop3, DownloadsEachMessageOnceOverTls) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TlsTestFiles tls;
  TPop3TestServer server(tls, "implicit", Mailbox);
  ASSERT_GT(server.Port(), 0);
  TReports reports;
  TTestFolder folder("velmaris-pop3-box");
  // Not created here: the download has to make the folder itself.
  const std::string box = folder.Path() + "/Mails";

  TPop3Fixture first(tls);
  ASSERT_TRUE(first.Download(server.Port(), box));
  EXPECT_EQ(first.ready, 1) << reports.text << server.Commands();
  EXPECT_EQ(first.ended, 1);
  EXPECT_EQ(first.downloaded, (std::vector<std::string>{"uid-1", "x/../y", ".."}));
  const std::string client = "user@127.0.0.1:" + std::to_string(server.Port()) + " tls ";
  // Each message reports its number and the total, in the order of the mailbox.
  EXPECT_EQ(first.clients,
            (std::vector<std::string>{client + "1/3", client + "2/3", client + "3/3"}));
  EXPECT_EQ(Read(box + "/uid-1.eml"), PlainMail);
  // The UIDL "x/../y" becomes a plain name inside the folder. The UIDL ".." has only allowed
  // characters, and with the extension it gives the ordinary name "...eml".
  EXPECT_EQ(Read(box + "/x%2F..%2Fy.eml"), MultipartMail);
  EXPECT_EQ(Read(box + "/...eml"), DottedMail);
  EXPECT_TRUE(FileExists(box + "/x%2F..%2Fy.Pop3"));
  EXPECT_TRUE(FileExists(box + "/x%2F..%2Fy.Str"));
  // No part of the UIDL may act as a path and put a file outside the mail folder.
  EXPECT_FALSE(fs::exists(folder.Path() + "/y.eml"));
  TPop3Mail stored;
  ASSERT_TRUE(stored.LoadFromFile(box + "/x%2F..%2Fy.Pop3"));
  EXPECT_EQ(stored.Uidl(), "x/../y");
  // The mail says "X-Priority: 1 (Highest)", which becomes level 2 during the download.
  EXPECT_EQ(stored.Priority(), 2);
  EXPECT_EQ(stored.SizeTotal(), stored.Size());
  EXPECT_EQ(server.CountOf("USER"), 1);  // one login for the whole session
  EXPECT_EQ(server.CountOf("RETR"), 3);
  EXPECT_EQ(server.CountOf("QUIT"), 1);
  EXPECT_EQ(server.Commands().find("secret"), std::string::npos);
  EXPECT_NE(reports.text.find("Download 2 x/../y\n"), std::string::npos) << reports.text;
  EXPECT_NE(reports.text.find("Finished\n"), std::string::npos);
  EXPECT_EQ(reports.text.find("secret"), std::string::npos);

  // A message stored already is not fetched again; one new since is.
  fs::remove(box + "/uid-1.eml");
  TPop3Fixture second(tls);
  ASSERT_TRUE(second.Download(server.Port(), box));
  // Only the .eml was removed, while the .Pop3 and .Str files are still there, so it is the raw
  // file that decides whether a message counts as stored.
  EXPECT_EQ(second.downloaded, std::vector<std::string>{"uid-1"});
  EXPECT_EQ(second.ready, 1);
  // The log covers both sessions: three messages the first time and one now.
  EXPECT_EQ(server.CountOf("RETR"), 4);
  // The list holds all UIDLs the server offers, not only the one that was fetched.
  EXPECT_EQ(second.manager.IDList.size(), 3u);
}

// The session starts in plain text and must switch with STLS before any login data is sent.
TEST(ICSHelpPop3, PlainPortSwitchesToTlsBeforeTheLogin) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TlsTestFiles tls;
  TPop3TestServer server(tls, "starttls", {{"a", PlainMail}});
  TTestFolder folder("velmaris-pop3-box");
  TPop3Fixture fixture(tls);
  ASSERT_TRUE(
      fixture.manager.DownloadMails("user", "secret", "127.0.0.1", server.Port(), folder.Path()));
  ASSERT_TRUE(fixture.WaitIdle());
  EXPECT_EQ(fixture.downloaded, std::vector<std::string>{"a"});
  const std::string commands = server.Commands();
  // Without STLS in the log, find gives npos, the largest value, and the check fails. That USER is
  // there at all follows from the message downloaded above.
  EXPECT_LT(commands.find("STLS"), commands.find("USER"));
}

TEST(ICSHelpPop3, AHandlerThatThrowsEndsTheSessionWithItsReport) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TlsTestFiles tls;
  TPop3TestServer server(tls, "implicit", {{"a", PlainMail}});
  TTestFolder folder("velmaris-pop3-box");
  // The two handlers are called at different stages of the session, and the protocol reports the
  // exception differently for each. In both cases the session must end and not leave the manager
  // busy.
  struct TCase {
    const char* name;
    bool inDownload;
    std::string report;
  } cases[] = {
      {"login chain", false, "OnSSLPop3CliBgException... kaputt"},
      {"download stage", true, "Error: kaputt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TReports reports;
    TPop3Fixture fixture(tls);
    // Throws the same exception for both cases, so only the place it is thrown from differs.
    const auto fail = [] { throw std::runtime_error("kaputt"); };
    if (c.inDownload)
      fixture.manager.OnDownloadMailsNext = [&](int, int) { fail(); };
    else
      fixture.manager.OnDownloadMailsBegin = [&](int) { fail(); };
    // Both cases use the same folder and the same mail. That works because the exception comes
    // before anything is stored, so the second case still finds a message to fetch.
    ASSERT_TRUE(fixture.Download(server.Port(), folder.Path()));
    EXPECT_NE(reports.text.find(c.report + "\n"), std::string::npos) << reports.text;
    EXPECT_TRUE(fixture.downloaded.empty());
  }
}

TEST(ICSHelpPop3, FailuresEndTheSession) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TlsTestFiles tls;
  TlsTestFiles stranger;  // a CA the client does not trust
  TPop3TestServer server(tls, "implicit", {{"a", PlainMail}});
  TTestFolder folder("velmaris-pop3-box");

  TPop3Fixture wrongPassword(tls);
  // Download returns true here because the session did end; the failure shows in ended staying 0
  // and in the empty list.
  ASSERT_TRUE(wrongPassword.Download(server.Port(), folder.Path(), "wrong"));
  EXPECT_EQ(wrongPassword.ready, 1);
  EXPECT_EQ(wrongPassword.ended, 0);
  EXPECT_TRUE(wrongPassword.downloaded.empty());

  TPop3Fixture untrusted(stranger);
  // The client trusts only the stranger's CA, so the connection breaks off in the TLS handshake,
  // before a user name is sent.
  ASSERT_TRUE(untrusted.Download(server.Port(), folder.Path()));
  EXPECT_EQ(untrusted.ready, 1);
  EXPECT_EQ(server.CountOf("USER"), 1);  // only the wrong password's attempt
  EXPECT_FALSE(FileExists(folder.Path() + "/a.eml"));
}

// The connection tests come first because they must leave the mailbox as it is. The deletion then
// empties it, and the last download relies on that.
TEST(ICSHelpPop3, ConnectionTestAndDeletion) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TlsTestFiles tls;
  TPop3TestServer server(tls, "implicit", Mailbox);
  // Stands in for the message boxes and keeps their texts, so the results of the connection test
  // can be read without a user.
  TScriptedPrompt prompt;

  TPop3Fixture test(tls);
  test.manager.VerbindungstestPop3("user", "secret", "127.0.0.1", std::to_string(server.Port()),
                                   true);
  ASSERT_TRUE(test.WaitIdle());
  // Runs on the same manager as the successful test, which shows that one test does not disturb
  // the next.
  test.manager.VerbindungstestPop3("user", "wrong", "127.0.0.1", std::to_string(server.Port()),
                                   true);
  ASSERT_TRUE(test.WaitIdle());
  ASSERT_EQ(prompt.Asked.size(), 2u);
  EXPECT_EQ(prompt.Asked[0].Text, "Verbindungstest Pop3 ist erfolgreich");
  // Only the beginning is compared, since details of the failure follow after the line break.
  EXPECT_EQ(prompt.Asked[1].Text.rfind("Pop3-Verbindungstest ist fehlgeschlagen!\n", 0), 0u);
  // The flag marks a running connection test and must be cleared at the end, also after a failure.
  EXPECT_FALSE(test.manager.Pop3VerbindungsTest);
  EXPECT_EQ(server.CountOf("RETR"), 0);

  TPop3Fixture deletion(tls);
  ASSERT_TRUE(deletion.manager.DeletePop3EmailsSSL("user", "secret", "127.0.0.1", server.Port()));
  ASSERT_TRUE(deletion.WaitIdle());
  // The callback reports the number of deleted messages, and the server's log confirms one DELE
  // for each.
  EXPECT_EQ(deletion.deleted, 3);
  EXPECT_EQ(server.CountOf("DELE"), 3);

  // The mailbox is empty now: the download ends without a message.
  TTestFolder folder("velmaris-pop3-box");
  TPop3Fixture empty(tls);
  ASSERT_TRUE(empty.Download(server.Port(), folder.Path()));
  // An empty mailbox is a normal end: ready and ended are both 1, whereas a failed login leaves
  // ended at 0.
  EXPECT_EQ(empty.ready, 1);
  EXPECT_EQ(empty.ended, 1);
  EXPECT_TRUE(empty.downloaded.empty());
}

// Dovecot's POP3 server (tests/support/pop3_dovecot_server.py) with one mailbox, both ports
// on loopback. The n-th message's UIDL is n in ten digits, ".", and its name.
class TDovecotServer {
 public:
  // The script's line holds a tag and then the two ports, separated by blanks. If it is missing or
  // cannot be read, the ports are 0, which the tests check before they connect.
  TDovecotServer(const TlsTestFiles& tls,
                 const std::vector<std::pair<std::string, std::string>>& messages)
      : process_("pop3_dovecot_server.py", Arguments(tls, messages)) {
    std::istringstream words(process_.Line());
    std::string tag;
    words >> tag >> implicitPort_ >> stlsPort_;
  }
  int ImplicitPort() const { return implicitPort_; }
  int StlsPort() const { return stlsPort_; }
  std::string Log() const { return Read(folder_.Path() + "/dovecot.log"); }
  // Two programs are needed, the main server and its POP3 service, which can be missing although
  // the first is there.
  static bool Installed() {
    return access("/usr/sbin/dovecot", X_OK) == 0 && access("/usr/lib/dovecot/pop3", X_OK) == 0;
  }

 private:
  // Like its namesake for the scripted server, it writes the messages into folder_ and so depends
  // on that member being initialised first. The name given here becomes the last part of the UIDL,
  // such as "0000000001.mixed".
  std::vector<std::string> Arguments(
      const TlsTestFiles& tls, const std::vector<std::pair<std::string, std::string>>& messages) {
    std::vector<std::string> args{folder_.Path(),      "--cert",     tls.CertFile(), "--key",
                                  tls.KeyFile(),       "--pass",     "kelvonuq",     "--user",
                                  "pop@velmaris.test", "--password", "secret"};
    int n = 0;
    for (const auto& [name, text] : messages) {
      const std::string file = folder_.Path() + "/in" + std::to_string(++n) + ".eml";
      Write(file, text);
      args.push_back("--message");
      args.push_back(name + "=" + file);
    }
    return args;
  }

  // Must stay before process_, whose arguments name files in this folder.
  TTestFolder folder_{"velmaris-dovecot"};
  TTestServerProcess process_;
  int implicitPort_ = 0, stlsPort_ = 0;
};

// Where CI runs the tests, Dovecot must be there; elsewhere its absence only skips.
#define REQUIRE_DOVECOT()                                                             \
  if (!TDovecotServer::Installed()) {                                                 \
    const char* ci = std::getenv("CI");                                               \
    if (ci != nullptr && std::string(ci) == "true")                                   \
      FAIL() << "dovecot-pop3d is not installed (scripts/setup-deps installs it)";    \
    GTEST_SKIP() << "dovecot-pop3d is not installed: scripts/setup-deps installs it"; \
  }

// Breaks the encoded text into lines of 76 characters, the most MIME allows, which is 57 bytes
// each. 5000 bytes become 6668 characters, so 87 full lines and one of 56. Empty input gives no
// line at all.
std::string Base64Lines(const std::string& bytes) {
  const std::string text = QByteArray::fromStdString(bytes).toBase64().toStdString();
  std::string lines;
  for (size_t i = 0; i < text.size(); i += 76) lines += text.substr(i, 76) + "\r\n";
  return lines;
}

// Contains bytes above 127 and bare "\n" line ends, so a charset conversion or a change of line
// ends on the way would show.
const std::string PdfBytes =
    "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// A fixed pattern, the same on every call, so the mail and the check can each build it. Byte 1 is
// 37 and byte 7 is 259 & 255, which is 3. The first 251 bytes all differ, zero included, and the
// term i / 251 shifts the pattern after that so it does not simply repeat every 256 bytes.
std::string BinaryBytes() {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + i / 251) & 0xFF);
  return bytes;
}

// A text part, a PDF and a binary whose file name is RFC 2231-encoded.
const std::string MixedMail =
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@velmaris.test>\r\n"
    "To: pop@velmaris.test\r\n"
    "Subject: =?UTF-8?Q?Rechnung_M=C3=A4rz?= mit Anhang\r\n"
    "Date: Mon, 5 Jan 2026 10:11:12 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\r\n"
    "\r\n"
    "--mix\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Anbei die Rechnung f=C3=BCr M=C3=A4rz.\r\n"
    "--mix\r\n"
    "Content-Type: application/pdf; name=\"Rechnung.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"Rechnung.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines(PdfBytes) +
    "--mix\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename*=utf-8''%C3%9Cbersicht%20Gr%C3%B6%C3%9Fe.bin\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines(BinaryBytes()) + "--mix--\r\n";

// Quoted-printable Latin-1 with soft line breaks, "=3D" and lines that start with dots.
const std::string LatinMail =
    "From: anna@velmaris.test\r\n"
    "To: pop@velmaris.test\r\n"
    "Subject: =?ISO-8859-1?Q?=C4nderung_der_Gr=F6=DFe_-_Gr=FC=DFe_aus_K=F6ln?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=ISO-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Die Gr=F6=DFe =3D 3 m=B2, das ist eine sehr lange Zeile, die weich umbroch=\r\n"
    "en wird.\r\n"
    ".Diese Zeile beginnt mit einem Punkt\r\n"
    "..und diese mit zweien\r\n";
// What the part of LatinMail must decode to: "=3D" becomes "=", the soft break disappears, the
// leading dots stay, and the characters remain ISO-8859-1 bytes. The literal is split after DF
// because the following "e" would be taken as a hex digit.
const std::string LatinText =
    "Die Gr\xF6\xDF"
    "e = 3 m\xB2, das ist eine sehr lange Zeile, die weich umbrochen wird.\r\n"
    ".Diese Zeile beginnt mit einem Punkt\r\n"
    "..und diese mit zweien\r\n";

// The same content as plain text and as HTML, each with another transfer encoding, and with
// characters that exist in UTF-8 but not in ISO-8859-1.
const std::string AlternativeMail =
    "From: chris@velmaris.test\r\n"
    "To: pop@velmaris.test\r\n"
    "Cc: dora@velmaris.test\r\n"
    "Subject: =?UTF-8?B?RWlubGFkdW5nOiBTb21tZXJmZXN0IOKAkyAyMCDigqwgcHJvIFBlcnNvbg==?=\r\n"
    "X-Priority: 1 (Highest)\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Sommerfest =E2=80=93 20 =E2=82=AC\r\n"
    "--alt\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines("<p>Sommerfest &ndash; 20 \xE2\x82\xAC</p>") + "--alt--\r\n";

// The order gives the messages their numbers 1 to 3, which are also in the UIDLs the tests expect.
const std::vector<std::pair<std::string, std::string>> RealMailbox = {
    {"mixed", MixedMail}, {"latin", LatinMail}, {"alternative", AlternativeMail}};

TEST(ICSHelpPop3, DovecotServesMailsTheClientDecodesByteExact) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  REQUIRE_DOVECOT();
  TlsTestFiles tls;
  TDovecotServer server(tls, RealMailbox);
  ASSERT_GT(server.ImplicitPort(), 0) << server.Log();
  TReports reports;
  TTestFolder folder("velmaris-pop3-box");
  const std::string box = folder.Path() + "/Mails";
  const std::string victim = folder.Path() + "/victim.txt";
  // The folder is made beforehand only to place the link in it. The link's target does not exist,
  // so a write through the link would create it.
  fs::create_directories(box);
  // Left by someone else under the name the first message will take.
  fs::create_symlink(victim, box + "/0000000001.mixed.eml");

  // Under this mask a file created with default rights would be readable by everyone. Setting it
  // here keeps a stricter mask of the environment from hiding missing rights handling.
  const mode_t umask = ::umask(022);
  TPop3Fixture first(tls);
  first.user = "pop@velmaris.test";
  // The result is kept in a variable so that the mask is put back before an assertion can leave
  // the test.
  const bool downloaded = first.Download(server.ImplicitPort(), box);
  ::umask(umask);
  ASSERT_TRUE(downloaded);
  ASSERT_EQ(first.downloaded, (std::vector<std::string>{"0000000001.mixed", "0000000002.latin",
                                                        "0000000003.alternative"}))
      << reports.text << server.Log();
  EXPECT_EQ(first.ended, 1);
  EXPECT_EQ(Read(box + "/0000000001.mixed.eml"), MixedMail);
  EXPECT_EQ(Read(box + "/0000000002.latin.eml"), LatinMail);
  // Every file of a message is the user's only; nothing went through the link, which the
  // message replaced, and no scratch file is left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
  // symlink_status looks at the entry itself and does not follow it, so a link that was still
  // there would not pass as a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box + "/0000000001.mixed.eml")));
  for (const auto& entry : fs::directory_iterator(box)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(entry.path().string().find(".part-"), std::string::npos);
    // Compares all permission bits at once: exactly read and write for the owner, on the .eml,
    // .Pop3 and .Str files alike.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // The download stage needs a logged-in session of its kind: without one it asks the
  // server nothing.
  first.manager.ReCreateSSLPop3Client();
  first.manager.SSLPop3GetAll();
  first.manager.Pop3GetAll();
  EXPECT_FALSE(first.manager.Busy());
  // As stored beside the raw files.
  std::vector<std::unique_ptr<TPop3Mail>> mails;
  // These UIDLs consist of digits, letters and dots, which are kept unchanged in file names, so
  // they can be used directly to find the records.
  for (const std::string& uidl : first.downloaded) {
    mails.push_back(std::make_unique<TPop3Mail>());
    ASSERT_TRUE(mails.back()->LoadFromFile(box + "/" + uidl + ".Pop3")) << uidl;
  }

  const TPop3Mail& mixed = *mails[0];
  EXPECT_EQ(mixed.Subject(), "Rechnung März mit Anhang");
  EXPECT_EQ(mixed.From(), "Jürgen Müller <juergen@velmaris.test>");
  // The PDF must come back byte for byte, including the bytes above 127 and its bare line ends.
  EXPECT_EQ(mixed.FirstPDFToString(), PdfBytes);
  // The name stands in the mail as "filename*" with a charset and percent codes, and is found here
  // under its decoded UTF-8 form.
  const TPartInfo* binary = mixed.PartInfos().PartInfoOfFileName("Übersicht Größe.bin");
  ASSERT_NE(binary, nullptr) << mixed.AttachmentsNames();
  EXPECT_EQ(binary->Bytes(), BinaryBytes());
  EXPECT_EQ(mixed.PartInfos().AttachmentCount(), 2);
  EXPECT_EQ(mixed.PartInfos().ParseErsteTextZeile(), "Anbei die Rechnung für März.");

  const TPop3Mail& latin = *mails[1];
  EXPECT_EQ(latin.Subject(), "Änderung der Größe - Grüße aus Köln");
  ASSERT_EQ(latin.PartInfos().Count(), 1);
  // The lines that start with dots crossed a real server here, so the dots added for the transfer
  // must be gone and the mail's own must still be there.
  EXPECT_EQ(latin.PartInfos().Items(0)->Bytes(), LatinText);

  const TPop3Mail& alternative = *mails[2];
  EXPECT_EQ(alternative.Subject(), "Einladung: Sommerfest – 20 € pro Person");
  EXPECT_EQ(alternative.CC(), "dora@velmaris.test");
  EXPECT_EQ(alternative.Priority(), 2);
  // Negative would mean that there is no HTML part, so the index is checked before it is used.
  const int html = alternative.PartInfos().HasHTML();
  ASSERT_GE(html, 0);
  EXPECT_EQ(alternative.PartInfos().Items(html)->Bytes(),
            "<p>Sommerfest &ndash; 20 \xE2\x82\xAC</p>");
  // The excerpt comes from the plain text part and not from the HTML one.
  EXPECT_EQ(alternative.PartInfos().ParseErsteTextZeile(), "Sommerfest – 20 €");

  // The client's own log: the session, the lists, no password and no line of a message.
  for (const char* line :
       {"OnSSLPop3CliSessionConnected\n", "OnSslPop3CliHandshakeDone\n",
        "OnSSLPop3CliRequestDone pop3Pass\n", "Stat ok, 3 Messages ", "OnSSLPop3CliUidlBegin\n",
        "OnSSLPop3CliUidlEnd\n", "Download 2 0000000002.latin\n", "Finished\n"})
    EXPECT_NE(reports.text.find(line), std::string::npos) << line << "\n" << reports.text;
  // Besides the password, two words from message texts are looked for, since the protocol may name
  // messages but must not quote them.
  for (const char* secret : {"secret", "Diese Zeile", "Anbei"})
    EXPECT_EQ(reports.text.find(secret), std::string::npos) << secret;

  // Once stored, nothing is fetched again, also over the plain port with STLS.
  reports.text.clear();
  // A new client with the same folder knows nothing of the first session, so it must recognise the
  // stored messages by their files.
  TPop3Fixture again(tls);
  ASSERT_TRUE(again.manager.DownloadMails("pop@velmaris.test", "secret", "127.0.0.1",
                                          server.StlsPort(), box));
  ASSERT_TRUE(again.WaitIdle());
  EXPECT_TRUE(again.downloaded.empty());
  EXPECT_EQ(again.ready, 1);
  for (const char* line :
       {"OnPop3CliRequestDone pop3Stat, Error = 0\n", "OnPop3CliRequestDone Stat, 3 messages ",
        "OnPop3CliListBegin\n", "OnPop3CliListLine MsgNum = 1 MsgSize = ", "OnPop3CliListEnd\n",
        "OnPop3CliUidlLine MsgNum = 3 MsgUidl = 0000000003.alternative\n",
        "Message 3 already here\n", "OnPop3CliResponse... +OK"})
    EXPECT_NE(reports.text.find(line), std::string::npos) << line << "\n" << reports.text;
  EXPECT_EQ(reports.text.find("secret"), std::string::npos);
  // Both logins went over TLS, the second after STLS.
  std::istringstream log(server.Log());
  int logins = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("Login: user=<pop@velmaris.test>") != std::string::npos) {
      ++logins;
      // Dovecot adds ", TLS" to the login line of an encrypted connection, so every login found is
      // checked and not only the last.
      EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
    }
  // Guards the loop above: without any login line its check would never run. One login belongs to
  // each of the two downloads.
  EXPECT_EQ(logins, 2) << server.Log();
}

TEST(ICSHelpPop3, DovecotRefusesAWrongPasswordAndAStrangeCaAndDeletesAll) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  REQUIRE_DOVECOT();
  TlsTestFiles tls;
  TlsTestFiles stranger;  // a CA the client trusts but that did not sign the server
  TDovecotServer server(tls, RealMailbox);
  ASSERT_GT(server.ImplicitPort(), 0) << server.Log();
  TTestFolder folder("velmaris-pop3-box");
  // Collects the lines of all four sessions without being cleared, so each check looks for a text
  // that its own session produces.
  TReports reports;

  TPop3Fixture untrusted(stranger);
  untrusted.user = "pop@velmaris.test";
  ASSERT_TRUE(untrusted.Download(server.ImplicitPort(), folder.Path()));
  EXPECT_EQ(untrusted.ready, 1);
  EXPECT_TRUE(untrusted.downloaded.empty());
  EXPECT_NE(reports.text.find("OnSslPop3CliHandshakeDone Error = 60\n"), std::string::npos)
      << reports.text;
  // The server logs the user name with a login, so its absence shows that the handshake failed
  // before that. This must be checked before the next session logs in with the same name.
  EXPECT_EQ(server.Log().find("user=<pop@velmaris.test>"), std::string::npos)
      << "no login was tried";

  TPop3Fixture wrongPassword(tls);
  // Uses the manager directly; the result only says that the session started, and the refusal
  // shows later in the protocol and in the empty list.
  ASSERT_TRUE(wrongPassword.manager.DownloadMailsSSL("pop@velmaris.test", "falsch", "127.0.0.1",
                                                     server.ImplicitPort(), folder.Path()));
  ASSERT_TRUE(wrongPassword.WaitIdle());
  EXPECT_EQ(wrongPassword.ready, 1);
  EXPECT_TRUE(wrongPassword.downloaded.empty());
  EXPECT_NE(reports.text.find("OnSSLPop3CliRequestDone Error = 67 / "), std::string::npos)
      << reports.text;

  TPop3Fixture deletion(tls);
  // The two failed sessions above must have left the mailbox untouched, because all three messages
  // are still counted here.
  ASSERT_TRUE(deletion.manager.DeletePop3EmailsSSL("pop@velmaris.test", "secret", "127.0.0.1",
                                                   server.ImplicitPort()));
  ASSERT_TRUE(deletion.WaitIdle());
  EXPECT_EQ(deletion.deleted, 3);
  EXPECT_NE(reports.text.find("OnSSLPop3CliRequestDoneDelete pop3Dele\n"), std::string::npos);
  TPop3Fixture empty(tls);
  empty.user = "pop@velmaris.test";
  // A folder that holds no mails, so an empty result can come only from the mailbox and not from
  // messages that count as stored already.
  ASSERT_TRUE(empty.Download(server.ImplicitPort(), folder.Path() + "/empty"));
  EXPECT_EQ(empty.ended, 1);
  EXPECT_TRUE(empty.downloaded.empty());
  EXPECT_NE(reports.text.find("No message to download.\n"), std::string::npos);
}

}  // namespace
