// The online update against a real HTTPS update server on 127.0.0.1 with certificates and a
// publisher key made for the test: what each answer to the version request leads to, and
// that only an installer with a good signature is started.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HttpsTestServer.h"
#include "OnlineUpdateUtils.h"
#include "OptionsUtils.h"
#include "ProtocolCapture.h"
#include "QtWait.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

namespace fs = std::filesystem;

namespace {

// Drives the online update through whole checks against a local HTTPS server. The suite's set-up
// fills the server root with one folder per scenario, and a test picks a scenario by the path it
// passes to Settings. Make then builds the update with callbacks that record progress and quitting
// in the fixture. A check is started by hand or by the timer, and the test waits until its client
// is freed before it compares messages, protocol, requests and files. Servers, keys and
// certificates are shared by the suite, while options, timers and folders are new for each test.
// Two plain tests cover the version rule and the ini settings without a server.
constexpr char NoUpdates[] = "Es liegen keine neuen Updates vor";
// The texts ending in a line break are only the first line of a message; the tests append the
// reason or look for it in the rest.
constexpr char StartFailed[] = "Fehler beim Starten des Updates!\n";
constexpr char CheckFailed[] = "Die Suche nach Updates ist fehlgeschlagen.\n";
constexpr char DownloadFailed[] = "Das Update konnte nicht geladen werden.\n";

// The parent folder is created first because an output stream creates no folders. The temporary
// stream closes at the end of the statement, so openssl or a server started afterwards finds the
// whole file. Binary mode keeps the bytes exactly as they were signed.
void WriteFile(const std::string& name, const std::string& text) {
  fs::create_directories(fs::path(name).parent_path());
  std::ofstream(name, std::ios::binary) << text;
}

// A missing file gives an empty string, the same as an empty one. The waits for the installer's
// mark rely on this: they poll until the text is no longer empty.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Throws when openssl cannot be started, runs longer than 30 seconds or returns an error code, so
// that no test goes on with a missing key or signature.
void Openssl(const QStringList& arguments) {
  QProcess process;
  process.start("openssl", arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0)
    throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

// The installer leaves a mark in the folder it runs in (the downloads folder).
constexpr char InstallerScript[] = "#!/bin/sh\necho ran > velmarismailserverinstall.run.ran\n";

// The tests keep the update in a local variable, so it is destroyed before the timers, options and
// recording vectors of this fixture that it refers to.
class OnlineUpdate : public ::testing::Test {
 protected:
  // Runs once for the suite. The order matters: the folders come first, then the keys, then the
  // installers signed with them. The certificate for the other host must also exist before the
  // first SetUp, which reads its CA.
  static void SetUpTestSuite() {
    tls_ = new TlsTestFiles();
    keys_ = new TTestFolder("velmaris-update-keys");
    root_ = new TTestFolder("velmaris-update-root");
    const QString keys = QString::fromStdString(keys_->Path());
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
             keys + "/publisher.key"});
    Openssl({"pkey", "-in", keys + "/publisher.key", "-pubout", "-out", keys + "/publisher.pem"});
    // This key has two roles: it is the wrong key for "badsig", where publisher.pem is configured,
    // and the right one for "newer-ed", where the test configures other.pem.
    Openssl({"genpkey", "-algorithm", "ed25519", "-out", keys + "/other.key"});
    Openssl({"pkey", "-in", keys + "/other.key", "-pubout", "-out", keys + "/other.pem"});

    // The first three folders get no installer, because their version text must end the check
    // before any download.
    WriteVersion("older", "2.10");
    WriteVersion("same", "2.6");
    WriteVersion("garbage", "<html>3.0</html>");
    // The decimal comma and the line break are deliberate: the user must still be asked about
    // "Version 2.7".
    WriteVersion("newer", "2,7\n");
    WriteInstaller("newer", "publisher.key");
    WriteVersion("newer-ed", "2.7");
    WriteInstaller("newer-ed", "other.key");
    WriteVersion("badsig", "3.0");
    WriteInstaller("badsig", "other.key");
    WriteVersion("tampered", "3.0");
    WriteInstaller("tampered", "publisher.key");
    // Overwrites the installer after it was signed, so the signature is a real one by the
    // publisher but over other bytes. The longer script would still leave its mark if it ran, so a
    // missing mark proves that it was not started.
    WriteFile(*root_ / "tampered/downloads/velmarismailserverinstall.run",
              std::string(InstallerScript) + "# more\n");
    WriteVersion("nosig", "3.0");
    WriteFile(*root_ / "nosig/downloads/velmarismailserverinstall.run", InstallerScript);
    // Only the version file exists here, so the request for the installer is answered with 404.
    WriteVersion("noinstaller", "3.0");
    server_ = new THttpsTestServer(root_->Path(), *tls_);
    // A certificate of a trusted CA that names another host; a server whose CA is not trusted.
    otherHostCerts_ = new TTestFolder("velmaris-update-otherhost");
    QProcess certs;
    // SetUp puts the CA of this certificate into the trusted bundle. The host name is therefore
    // what is left to refuse when the server is reached as 127.0.0.1.
    certs.start(VELMARIS_SOURCE_DIR "/scripts/make-certs",
                {QString::fromStdString(otherHostCerts_->Path()), "--san",
                 "DNS:updates.velmaris.test", "--cn", "updates.velmaris.test"});
    if (!certs.waitForFinished(30000) || certs.exitCode() != 0)
      throw std::runtime_error("make-certs failed: " + certs.readAllStandardError().toStdString());
    otherHost_ = new THttpsTestServer(root_->Path(), *otherHostCerts_ / "01cert.pem",
                                      *otherHostCerts_ / "01key.pem", "", "127.0.0.1");
    // Brings a CA of its own that SetUp does not add to the bundle.
    untrustedCa_ = new TlsTestFiles();
    untrusted_ = new THttpsTestServer(root_->Path(), *untrustedCa_);
  }
  // Deletes in the reverse order of creation, so each server goes before the folders and
  // certificates it was given. If the set-up threw half way, the remaining pointers are still null
  // and delete does nothing.
  static void TearDownTestSuite() {
    delete untrusted_;
    delete untrustedCa_;
    delete otherHost_;
    delete otherHostCerts_;
    delete server_;
    delete root_;
    delete keys_;
    delete tls_;
  }
  static void WriteVersion(const std::string& folder, const std::string& version) {
    WriteFile(*root_ / (folder + "/downloads/velmarismailserverinstall.txt"), version);
  }
  // Writes the script and, beside it, its signature with ".sig" appended. The key's file name
  // selects the algorithm: "publisher.key" takes the ECDSA branch and every other name the Ed25519
  // one, so another EC key would need its own condition here.
  static void WriteInstaller(const std::string& folder, const std::string& key) {
    const std::string installer = *root_ / (folder + "/downloads/velmarismailserverinstall.run");
    WriteFile(installer, InstallerScript);
    const QString keyFile = QString::fromStdString(*keys_ / key);
    const QString in = QString::fromStdString(installer);
    const QString out = QString::fromStdString(installer + ".sig");
    // ECDSA over the SHA-256 digest; Ed25519 over the file itself.
    if (key == "publisher.key")
      Openssl({"dgst", "-sha256", "-sign", keyFile, "-out", out, in});
    else
      Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", keyFile, "-in", in, "-out", out});
  }

  void SetUp() override {
    // The test CA and the CA of the certificate for another host are trusted.
    WriteFile(programFolder_ / "TrustedCABundle.pem",
              ReadFile(tls_->CaFile()) + ReadFile(*otherHostCerts_ / "cacert.pem"));
    // The timers only get short intervals here. A test that wants the automatic check starts
    // onlineUpdatesTimer_ itself.
    freeTimer_.setInterval(50);
    onlineUpdatesTimer_.setInterval(10);
  }

  TOnlineUpdateSettings Settings(const std::string& serverPath,
                                 const THttpsTestServer* server = nullptr) const {
    TOnlineUpdateSettings settings;
    // The scenario becomes part of the server address: with "/newer" the version file is requested
    // below BaseURL() + "/newer", in its downloads folder. A null server means the shared test
    // server.
    settings.ServerURL = (server != nullptr ? server : server_)->BaseURL() + serverPath;
    settings.PublicKeyFile = *keys_ / "publisher.pem";
    settings.ProgramFolder = programFolder_.Path();
    settings.DownloadsFolder = downloads_.Path();
    // The version the scenarios are compared with: "2.7" and "3.0" are newer, "2.6" is equal and
    // "2.10" is older.
    settings.ProgramVersion = "2.6";
    settings.Timeouts = {2000, 1000, 700};
    settings.SettleDelayMs = 10;
    return settings;
  }

  // The check with the main window's parts recorded; questions and messages go to the prompt.
  std::unique_ptr<TOnlineUpdate> Make(
      TOnlineUpdateSettings settings,
      const std::function<void(TOnlineUpdateCallbacks&)>& adjust = {}) {
    TOnlineUpdateCallbacks callbacks;
    callbacks.ReadBytesStart = [this](int64_t size) {
      Progress.push_back("start " + std::to_string(size));
    };
    callbacks.ReadBytesEnd = [this] { Progress.push_back("end"); };
    // Quitting is only recorded, as the test program must go on. The order of the two entries is
    // checked later.
    callbacks.PrepareQuit = [this] { Quit.push_back("prepare"); };
    callbacks.QuitForUpdate = [this] { Quit.push_back("quit"); };
    // Runs after the recording callbacks are set and before they are moved into the update, so a
    // test can replace one of them or add another.
    if (adjust) adjust(callbacks);
    auto update =
        std::make_unique<TOnlineUpdate>(options_, std::move(settings), std::move(callbacks));
    update->BindTimers(&onlineUpdatesTimer_, &freeTimer_);
    return update;
  }

  // The check is over once its client has been freed.
  static bool Freed(const TOnlineUpdate& update) { return update.HTTPSManager() == nullptr; }

  // Keeps the order in which the prompts came. Asked grows until a test clears it, so loops over
  // several cases clear it first or count on from the earlier entries.
  std::vector<std::string> Texts(TPromptKind kind) const {
    std::vector<std::string> texts;
    for (const TPromptRequest& request : prompt_.Asked)
      if (request.Kind == kind) texts.push_back(request.Text);
    return texts;
  }

  // Counts by prefix, so a path ending in ".run" also counts the request for ".run.sig". Only the
  // shared server is looked at, and its list covers the whole suite; callers compare with an
  // earlier count or use a path no other test requests.
  size_t Requests(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& path : server_->RequestedPaths()) count += path.rfind(prefix, 0) == 0;
    return count;
  }

  // Static because GoogleTest creates a new fixture object for each test, while these are built
  // once.
  static inline TlsTestFiles* tls_ = nullptr;
  static inline TTestFolder* keys_ = nullptr;
  static inline TTestFolder* root_ = nullptr;
  static inline THttpsTestServer* server_ = nullptr;
  static inline TTestFolder* otherHostCerts_ = nullptr;
  static inline THttpsTestServer* otherHost_ = nullptr;
  static inline TlsTestFiles* untrustedCa_ = nullptr;
  static inline THttpsTestServer* untrusted_ = nullptr;
  TProtocolCapture protocol_;
  TScriptedPrompt prompt_;
  TOptions options_;
  TTestFolder programFolder_{"velmaris-update-program"};
  TTestFolder downloads_{"velmaris-update-downloads"};
  QTimer freeTimer_;
  QTimer onlineUpdatesTimer_;
  // One "start" entry with the size in bytes and one "end" entry for each download that moved the
  // progress bar.
  std::vector<std::string> Progress;
  std::vector<std::string> Quit;
};

TEST(OnlineUpdateVersion, OnlyAPlainNumberInASuccessfulAnswerIsAVersion) {
  struct Case {
    int Status;
    const char* Body;
    bool Valid;
    bool Newer;
    const char* Version;
  };
  // The row with status 500 and body "99" shows that the status counts too: the body alone would
  // be a valid, newer version. Surrounding white space is dropped and a comma is read as a decimal
  // point, but a sign, an exponent or a second point makes the text invalid.
  const Case cases[] = {
      {200, "2.10", true, false, "2.10"},  // numeric, not by groups: older than 2.6
      {200, "2.6", true, false, "2.6"},
      {200, "2,7", true, true, "2.7"},
      {200, " 3\r\n", true, true, "3"},
      {200, "2.6.1", false, false, ""},
      {200, "-3", false, false, ""},
      {200, "1e5", false, false, ""},
      {200, "", false, false, ""},
      {200, "Version 9", false, false, ""},
      {404, "404 Not Found", false, false, ""},
      {500, "99", false, false, ""},
      {0, "", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Status) + " " + c.Body);
    const TVersionAnswer answer = JudgeVersionAnswer(c.Status, c.Body, "2.6");
    EXPECT_EQ(answer.Valid, c.Valid);
    EXPECT_EQ(answer.Newer, c.Newer);
    if (c.Valid) EXPECT_EQ(answer.Version, c.Version);
  }
  // A program version that is not a number counts as 0.
  EXPECT_TRUE(JudgeVersionAnswer(200, "0.1", "2.6.1").Newer);
}

// Only a newer version asks; "no updates" is said only when the server named no newer one.
// A check that failed is no "no updates": the user who asked is told why, except where no
// answer came at all (a refused certificate, a stalled server), which only the event protocol
// records; the automatic check shows nothing.
TEST_F(OnlineUpdate, EachAnswerToTheVersionRequestLeadsToItsOutcome) {
  struct Case {
    const char* Path;
    bool Manual;
    bool Question;     // the user is asked (and says no)
    std::string Info;  // the message shown, empty: none
    const char* Report;
    const THttpsTestServer* Server = nullptr;  // nullptr: the test server
  };
  const std::string notFound =
      std::string(CheckFailed) + "Der Update-Server antwortet mit HTTP-Status 404.";
  const std::string notANumber =
      std::string(CheckFailed) + "Der Update-Server nennt keine gültige Versionsnummer.";
  // Where a path appears with both true and false, the protocol text is the same and only the
  // message differs. The last two rows ask for the good "/newer" scenario, so the refused
  // connection alone explains why no question comes.
  const Case cases[] = {
      {"/older", true, false, NoUpdates, "Keine neuen Updates vorhanden..."},
      {"/same", true, false, NoUpdates, "Keine neuen Updates vorhanden..."},
      {"/older", false, false, "", "Keine neuen Updates vorhanden..."},
      {"/newer", true, true, "", "SslHttpClientOnRequestDone Request = httpGET"},
      {"/newer", false, true, "", "SslHttpClientOnRequestDone Request = httpGET"},
      {"/missing", true, false, notFound, "(HTTP-Status 404)"},
      {"/missing", false, false, "", "(HTTP-Status 404)"},
      {"/status-500/newer", true, false,
       std::string(CheckFailed) + "Der Update-Server antwortet mit HTTP-Status 500.",
       "(HTTP-Status 500)"},
      {"/garbage", true, false, notANumber, "keine gültige Versionsangabe"},
      {"/garbage", false, false, "", "keine gültige Versionsangabe"},
      {"/stall", true, false, "", "weniger als"},
      {"/newer", true, false, "", "(HTTP-Status 0)", untrusted_},
      {"/newer", true, false, "", "(HTTP-Status 0)", otherHost_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + (c.Manual ? " manual" : " automatic") +
                 (c.Server == untrusted_   ? " untrusted"
                  : c.Server == otherHost_ ? " other host"
                                           : ""));
    prompt_.Asked.clear();
    protocol_.Texts.clear();
    options_.SetOnlineUpdateActive(true);
    // Set back to 0 so that the end of the loop can tell whether this check stored a time: the
    // automatic one does, the manual one does not.
    options_.SetOnlineUpdateLastRequest(0);
    if (c.Question) prompt_.Answer(mrNo);
    auto update = Make(Settings(c.Path, c.Server));
    // Taken before the check, because earlier tests and rows may have loaded the same installer
    // from the shared server.
    const size_t installerRequests =
        Requests(std::string(c.Path) + "/downloads/velmarismailserverinstall.run");
    if (c.Manual) {
      update->OnCheckOnlineUpdate();
      EXPECT_TRUE(update->CheckOnlineUpdateManuell());
    } else {
      onlineUpdatesTimer_.start();
    }
    // The client is also null before a check has begun. On the automatic path, waiting for Freed
    // alone would succeed at once, before the timer had fired.
    ASSERT_TRUE(WaitFor([&] { return update->HTTPSManager() != nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return Freed(*update); }));

    const std::vector<std::string> questions = Texts(TPromptKind::Question);
    ASSERT_EQ(questions.size(), c.Question ? 1u : 0u);
    if (c.Question) EXPECT_TRUE(questions[0].ends_with("\nVersion 2.7")) << questions[0];
    EXPECT_EQ(Texts(TPromptKind::Information),
              c.Info.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Info});
    EXPECT_TRUE(Texts(TPromptKind::Error).empty());
    EXPECT_TRUE(protocol_.Reported(c.Report));
    // An unchanged count means that neither the installer nor its signature was requested, also
    // after the user answered no.
    EXPECT_EQ(Requests(std::string(c.Path) + "/downloads/velmarismailserverinstall.run"),
              installerRequests);
    EXPECT_EQ(options_.OnlineUpdateLastRequest() != 0, !c.Manual);
    EXPECT_FALSE(onlineUpdatesTimer_.isActive());
  }
  EXPECT_TRUE(Quit.empty());
}

TEST_F(OnlineUpdate, NoRequestWithoutTheOptionOrAServerAndOneCheckAtATime) {
  // Longer than the 50 ms of SetUp, to leave time for a request between the message of the first
  // check and the freeing of its client.
  freeTimer_.setInterval(300);
  const size_t before = server_->RequestedPaths().size();
  options_.SetOnlineUpdateActive(false);
  auto update = Make(Settings("/same"));
  // Calls the timer's handler directly, so the checks below need no waiting to see that no client
  // was created.
  update->TimerOnlineUpdatesTimer();
  options_.SetOnlineUpdateActive(true);
  TOnlineUpdateSettings noServer = Settings("/same");
  noServer.ServerURL.clear();
  auto unset = Make(noServer);
  unset->TimerOnlineUpdatesTimer();
  EXPECT_EQ(update->HTTPSManager(), nullptr);
  EXPECT_EQ(unset->HTTPSManager(), nullptr);
  EXPECT_EQ(options_.OnlineUpdateLastRequest(), 0);
  EXPECT_EQ(server_->RequestedPaths().size(), before);
  unset->OnCheckOnlineUpdate();  // the user is told why nothing happens
  EXPECT_EQ(Texts(TPromptKind::Information),
            std::vector<std::string>{"Es ist kein Update-Server eingestellt."});
  EXPECT_EQ(unset->HTTPSManager(), nullptr);
  prompt_.Asked.clear();

  // A second request while the first runs, or before its client is freed, is ignored.
  update->OnCheckOnlineUpdate();
  update->OnCheckOnlineUpdate();
  ASSERT_TRUE(WaitFor([&] { return Texts(TPromptKind::Information).size() == 1; }));
  update->OnCheckOnlineUpdate();
  ASSERT_TRUE(WaitFor([&] { return Freed(*update); }));
  // Three calls have led to one request: the second came while the first was running, the third
  // after its message but before the client was freed.
  EXPECT_EQ(server_->RequestedPaths().size(), before + 1);
  update->OnCheckOnlineUpdate();
  ASSERT_TRUE(
      WaitFor([&] { return Freed(*update) && Texts(TPromptKind::Information).size() == 2; }));
  // Once the client is freed, a new check goes through, which makes two requests in all. The
  // message count above also reaches 2, because Asked was not cleared in between.
  EXPECT_EQ(server_->RequestedPaths().size(), before + 2);
}

// A message box opened from the client's own event runs the event loop: the free timer fires
// inside it and must wait for a later tick.
TEST_F(OnlineUpdate, TheClientIsNotFreedWhileAMessageFromItsEventIsOpen) {
  // The callbacks are built before the update exists, so they reach it through this pointer, which
  // must be set before the check starts.
  TOnlineUpdate* running = nullptr;
  bool keptDuringTheBox = false;
  auto update = Make(Settings("/same"), [&](TOnlineUpdateCallbacks& callbacks) {
    callbacks.ShowInfo = [&](const std::string&) {
      WaitFor([] { return false; }, 300);  // the user reads for a while; 50 ms ticks pass
      // Read at the end of the wait, when about six ticks of the 50 ms timer have passed. A client
      // freed by one of them would be seen as null here.
      keptDuringTheBox = running->HTTPSManager() != nullptr;
    };
  });
  running = update.get();
  update->OnCheckOnlineUpdate();
  ASSERT_TRUE(WaitFor([&] { return Freed(*update); }));
  EXPECT_TRUE(keptDuringTheBox);
}

// An error inside the decision is reported and still frees the client for a later check.
TEST_F(OnlineUpdate, AFailedDecisionIsReportedAndFreesTheClient) {
  auto update = Make(Settings("/newer"), [](TOnlineUpdateCallbacks& callbacks) {
    callbacks.CanInstallUpdate = [](const std::string&) -> bool {
      throw std::runtime_error("kaputt");
    };
  });
  // The callback throws while the finished version request is being handled. The protocol must
  // then hold the handler's name followed by the exception's text.
  update->OnCheckOnlineUpdate();
  ASSERT_TRUE(
      WaitFor([&] { return protocol_.Reported("TfrmMain.HTTPSManagerOnRequestDone... kaputt"); }));
  EXPECT_TRUE(WaitFor([&] { return Freed(*update); }));
}

TEST_F(OnlineUpdate, AnInstallerWithAGoodSignatureIsStartedAndTheViewerEnds) {
  // ECDSA with SHA-256, and Ed25519.
  for (const auto& [path, key] :
       {std::pair{"/newer", "publisher.pem"}, std::pair{"/newer-ed", "other.pem"}}) {
    SCOPED_TRACE(path);
    Quit.clear();
    Progress.clear();
    protocol_.Texts.clear();
    prompt_.Answer(mrYes);
    TOnlineUpdateSettings settings = Settings(path);
    settings.PublicKeyFile = *keys_ / key;
    auto update = Make(settings);
    update->OnCheckOnlineUpdate();
    // The script writes its mark under a relative name. Finding it beside the installer also shows
    // that the script ran in the downloads folder.
    const std::string mark = update->InstallerFile() + ".ran";
    // The shell creates the file before it writes to it.
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(mark).empty(); }));
    EXPECT_EQ(ReadFile(mark), "ran\n");
    ASSERT_TRUE(WaitFor([&] { return Quit.size() == 2; }));
    EXPECT_EQ(Quit, (std::vector<std::string>{"prepare", "quit"}));
    EXPECT_TRUE(protocol_.Reported("Update V2.7 wird geladen..."));
    EXPECT_TRUE(Texts(TPromptKind::Error).empty());
    // The version file, the installer and the signature each moved the progress bar.
    EXPECT_EQ(std::count(Progress.begin(), Progress.end(), "end"), 3);
    // The size announced for the installer is its length without the terminating zero: the array
    // has 56 bytes, so the entry is "start 55".
    EXPECT_NE(std::find(Progress.begin(), Progress.end(),
                        "start " + std::to_string(sizeof InstallerScript - 1)),
              Progress.end());
    // Both passes use the same downloads folder, so a mark left behind would satisfy the second
    // wait before its installer had run.
    fs::remove(mark);
  }
}

// Another process that replaces or rewrites the downloaded installer once it has been
// verified does not get its own program started.
TEST_F(OnlineUpdate, TheInstallerThatRunsIsTheOneThatWasVerified) {
  // Writes another word into the same mark file, so the content of the mark tells which script
  // ran.
  const std::string swapped = "#!/bin/sh\necho swapped > velmarismailserverinstall.run.ran\n";
  // The two ways differ for a descriptor opened earlier: after a rename it still refers to the old
  // file, but truncating and rewriting changes the very file it refers to. Holding the file open
  // would therefore be enough for the first case only.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> swaps = {
      {"replaced by another file",
       [&](const std::string& installer) {
         WriteFile(installer + ".new", swapped);
         // Made executable so that the swapped script would really run if it were started by its
         // path; otherwise the test could pass for the wrong reason.
         fs::permissions(installer + ".new", fs::perms::owner_all);
         fs::rename(installer + ".new", installer);
       }},
      {"rewritten in place",
       [&](const std::string& installer) {
         std::ofstream(installer, std::ios::binary | std::ios::trunc) << swapped;
         fs::permissions(installer, fs::perms::owner_all);
       }},
  };
  for (const auto& [name, swap] : swaps) {
    SCOPED_TRACE(name);
    Quit.clear();
    prompt_.Answer(mrYes);
    TOnlineUpdate* running = nullptr;
    auto update = Make(Settings("/newer"), [&](TOnlineUpdateCallbacks& callbacks) {
      // Swaps the file at the last moment, after the update has decided to start it, and then
      // calls the real start function with the descriptor it was handed.
      callbacks.StartInstaller = [&](int installer) {
        swap(running->InstallerFile());
        return StartVerifiedInstaller(installer, running->InstallerFile(), downloads_.Path());
      };
    });
    running = update.get();
    update->OnCheckOnlineUpdate();
    const std::string mark = update->InstallerFile() + ".ran";
    ASSERT_TRUE(WaitFor([&] { return Quit.size() == 2 && fs::exists(mark); }));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(mark).empty(); }));
    EXPECT_EQ(ReadFile(mark), "ran\n");
    fs::remove(mark);
  }
}

TEST_F(OnlineUpdate, AnInstallerWithoutAGoodSignatureIsNotStarted) {
  struct Case {
    const char* Path;
    bool WithKey;
    const char* Reason;
  };
  // The last row has a good installer and signature and lacks only the configured key: without a
  // key nothing is started.
  const Case cases[] = {
      {"/badsig", true, "Die Signatur des Updates ist ungültig."},
      {"/tampered", true, "Die Signatur des Updates ist ungültig."},
      {"/nosig", true, "Die Signatur des Updates fehlt."},
      {"/newer", false, "Es ist kein öffentlicher Schlüssel für Updates eingestellt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    prompt_.Asked.clear();
    prompt_.Answer(mrYes);
    TOnlineUpdateSettings settings = Settings(c.Path);
    if (!c.WithKey) settings.PublicKeyFile.clear();
    auto update = Make(settings);
    update->OnCheckOnlineUpdate();
    ASSERT_TRUE(WaitFor([&] { return !Texts(TPromptKind::Error).empty(); }));
    const std::string error = Texts(TPromptKind::Error).front();
    EXPECT_TRUE(error.starts_with(StartFailed)) << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    ASSERT_TRUE(WaitFor([&] { return Freed(*update); }));
    // The installer was loaded but left no mark, so it was the start that was refused and not the
    // download. No row may leave a mark, which is why the loop removes none.
    EXPECT_FALSE(fs::exists(update->InstallerFile() + ".ran"));
    EXPECT_TRUE(fs::exists(update->InstallerFile()));  // left until the next check
    EXPECT_TRUE(Quit.empty());
  }
}

// After the user said yes, an installer that does not come whole is a failed download, on
// the automatic path too: he is told why, nothing runs, and the progress bar is back at 0.
TEST_F(OnlineUpdate, AnInstallerThatDoesNotComeWholeIsReportedAsAFailedDownload) {
  struct Case {
    const char* Path;
    std::string Error;
  };
  // The first row fails before any installer data comes, the second after the transfer has begun.
  // The second error text is only a beginning, since the reason after the colon is not fixed here.
  const Case cases[] = {
      {"/noinstaller",
       std::string(DownloadFailed) + "Der Update-Server antwortet mit HTTP-Status 404."},
      {"/cut-run/newer", std::string(DownloadFailed) + "Die Übertragung ist abgebrochen: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    prompt_.Asked.clear();
    Progress.clear();
    prompt_.Answer(mrYes);
    options_.SetOnlineUpdateActive(true);
    auto update = Make(Settings(c.Path));
    onlineUpdatesTimer_.start();
    ASSERT_TRUE(WaitFor([&] { return update->HTTPSManager() != nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return Freed(*update); }));
    EXPECT_TRUE(Texts(TPromptKind::Information).empty());
    const std::vector<std::string> errors = Texts(TPromptKind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.Error)) << errors[0];
    // The signature is requested only after a complete installer. Zero can be expected outright,
    // as no other test uses these two paths.
    EXPECT_EQ(Requests(std::string(c.Path) + "/downloads/velmarismailserverinstall.run.sig"), 0u);
    EXPECT_FALSE(fs::exists(update->InstallerFile() + ".ran"));
    // Every download that moved the bar put it back; the cut one had begun.
    const auto starts = std::count_if(Progress.begin(), Progress.end(),
                                      [](const std::string& p) { return p.starts_with("start"); });
    EXPECT_EQ(starts, std::count(Progress.begin(), Progress.end(), "end"));
    // The version file and the installer that broke off each moved the bar, which gives two starts
    // and, by the comparison above, two ends.
    if (std::string(c.Path).starts_with("/cut-run")) EXPECT_EQ(starts, 2);
    EXPECT_TRUE(Quit.empty());
  }
}

TEST(OnlineUpdateSettings, ReadFromTheViewerIni) {
  TTestFolder folder("velmaris-update-ini");
  TGlobal<TProtocolManager> protocol(GlobalProtocolManager);
  struct Case {
    const char* Ini;
    const char* ServerURL;
    const char* PublicKey;
    const char* PassPhrase;
  };
  const std::string program = folder.Path();
  // The first row loses the slash at the end of its address, so that appended paths do not get
  // two. In the second row an address without TLS is dropped and counts as no server, while the
  // absolute key path stays as it is. Without a KeyPassPhrase entry the default is used.
  const Case cases[] = {
      {"[OnlineUpdate]\nServerURL=https://127.0.0.1:8443/velmaris/\nPublicKey=keys/"
       "publisher.pem\n"
       "KeyPassPhrase=anders\n",
       "https://127.0.0.1:8443/velmaris", "/keys/publisher.pem", "anders"},
      {"[OnlineUpdate]\nServerURL=http://127.0.0.1:8080\nPublicKey=/etc/velmaris/"
       "publisher.pem\n",
       "", "/etc/velmaris/publisher.pem", "kelvonuq"},
      {"[Socket]\nServiceIP=127.0.0.1\n", "", "", "kelvonuq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    WriteFile(folder / "VelmarisMailServer.ini", c.Ini);
    const TOnlineUpdateSettings settings =
        ReadOnlineUpdateSettings(folder / "VelmarisMailServer.ini", program, folder / "Downloads");
    EXPECT_EQ(settings.ServerURL, c.ServerURL);
    const std::string key = c.PublicKey;
    // The program folder is known only at run time, so an expected path starting with "/keys"
    // stands for one below it: "/keys/publisher.pem" is compared as program +
    // "/keys/publisher.pem". Other paths, and the empty one, are compared unchanged.
    EXPECT_EQ(settings.PublicKeyFile, key.rfind("/keys", 0) == 0 ? program + key : key);
    EXPECT_EQ(settings.KeyPassPhrase, c.PassPhrase);
    EXPECT_EQ(settings.DownloadsFolder, folder / "Downloads");
  }
}

}  // namespace
