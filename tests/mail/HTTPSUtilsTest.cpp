// The HTTPS download against a real HTTPS server on 127.0.0.1 with certificates made for the
// test: events and file on success, the error page kept, and every failure (untrusted
// server, stalled server, refused connection, missing client certificate) ending in
// OnRequestDone without touching the target file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTcpServer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "HTTPSUtils.h"
#include "HttpsTestServer.h"
#include "ProtocolCapture.h"
#include "QtWait.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so checks that
// a file is absent go through fs::exists instead.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, so names such as "TrustedCaStore/ca.pem" work in a fresh folder.
// An existing file is replaced. The stream is a temporary and closes at the end of the statement,
// so the text is in the file when the call returns.
void WriteFile(const std::string& name, const std::string& text) {
  fs::create_directories(fs::path(name).parent_path());
  std::ofstream(name, std::ios::binary) << text;
}

// One recorded callback of the manager. RequestDone and Exception have no position or size and are
// stored with zeros.
struct TEvent {
  std::string Name;
  int64_t Position;
  int64_t Size;
};

// Certificates, the served folder and the two servers live for the whole suite. The program
// folder, target folder, protocol capture and event list are members, and gtest builds a new
// fixture object for each test, so these start fresh every time.
class HTTPSUtils : public ::testing::Test {
 protected:
  // The order matters: both servers are built from the certificates and the served folder, so
  // those two must exist first.
  static void SetUpTestSuite() {
    tls_ = new TlsTestFiles();
    root_ = new TTestFolder("velmaris-https-root");
    server_ = new THttpsTestServer(root_->Path(), *tls_);
    // Serves the same folder as server_, but with a CA file as third argument it demands a client
    // certificate from whoever connects.
    requiringServer_ = new THttpsTestServer(root_->Path(), *tls_, tls_->CaFile());
    std::string body;
    // The body is the text "0,1,2,..." so its content depends on the position, and a lost or
    // swapped block shows in the comparison. The loop stops after "18518," at 100004 bytes, and
    // the resize cuts the last four to give exactly 100000.
    for (int i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
    body.resize(100000);
    Body() = body;
    WriteFile(*root_ / "downloads/file.bin", body);
  }
  // Runs backwards through the set-up: the servers go before the folder they serve and the
  // certificates they were given.
  static void TearDownTestSuite() {
    delete requiringServer_;
    delete server_;
    delete root_;
    delete tls_;
  }
  // Returns a reference, so SetUpTestSuite can fill the string once and the tests compare against
  // the same one.
  static std::string& Body() {
    static std::string body;
    return body;
  }

  // The manager looks at the CA files when it is constructed, so they are put in place here,
  // before a test calls MakeManager. Other files a test wants in the program folder must also be
  // there before that call.
  void SetUp() override {
    // The program folder trusts the test CA only.
    fs::copy_file(tls_->CaFile(), programFolder_ / "TrustedCABundle.pem");
  }

  // A manager on the program folder with every event recorded.
  std::unique_ptr<THTTPSManager> MakeManager(THTTPSTimeouts timeouts = {}) {
    // The pass phrase is named only because the timeouts come after it in the parameter list. The
    // handlers set below hold the fixture's address, so the manager must not outlive the test.
    auto manager = std::make_unique<THTTPSManager>(nullptr, programFolder_.Path(),
                                                   THTTPSManager::DefaultKeyPassPhrase, timeouts);
    // Makes one handler per event name. The inner lambda copies the name pointer and the fixture
    // pointer, so it stays valid after this function has returned; the names are string literals.
    auto record = [this](const char* name) {
      return [this, name](THTTPSManager&, int64_t position, int64_t size) {
        Events.push_back({name, position, size});
      };
    };
    manager->OnBeginDoc = record("BeginDoc");
    manager->OnDocData = record("DocData");
    manager->OnEndDoc = record("EndDoc");
    manager->OnRequestDone = [this](THTTPSManager&) { Events.push_back({"RequestDone", 0, 0}); };
    manager->OnException = [this](THTTPSManager&, const std::string&) {
      Events.push_back({"Exception", 0, 0});
    };
    return manager;
  }

  // Looks at the last event only. A request ends in RequestDone, or in Exception when it is
  // refused before it starts, and both stop a wait.
  bool Ended() const {
    return !Events.empty() &&
           (Events.back().Name == "RequestDone" || Events.back().Name == "Exception");
  }

  static inline TlsTestFiles* tls_ = nullptr;
  static inline TTestFolder* root_ = nullptr;
  static inline THttpsTestServer* server_ = nullptr;
  static inline THttpsTestServer* requiringServer_ = nullptr;
  TProtocolCapture protocol_;
  TTestFolder programFolder_{"velmaris-https-program"};
  TTestFolder target_{"velmaris-https-target"};
  // Filled by the handlers of MakeManager in the order of the calls. Tests that run several cases
  // in one body clear it themselves.
  std::vector<TEvent> Events;
};

TEST_F(HTTPSUtils, DownloadReportsItsProgressAndWritesTheFilePrivately) {
  auto manager = MakeManager();
  const std::string file = target_ / "file.bin";
  const std::string url = server_->BaseURL() + "/downloads/file.bin";
  // The return value is false although the download starts and succeeds: the outcome comes later,
  // through the events and the manager's state, and needs the wait below.
  EXPECT_FALSE(manager->GetFile(url, file));
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));

  // The smallest complete sequence is BeginDoc, one DocData, EndDoc and RequestDone. How many
  // DocData events come depends on how the body arrives, so the checks count from both ends of the
  // list.
  ASSERT_GE(Events.size(), 4u);
  EXPECT_EQ(Events.front().Name, "BeginDoc");
  EXPECT_EQ(Events.front().Size, 100000);
  EXPECT_EQ(Events[Events.size() - 3].Name, "DocData");
  // The position is the running total and not the size of one block, so the last DocData must
  // stand at the full 100000 bytes.
  EXPECT_EQ(Events[Events.size() - 3].Position, 100000);
  EXPECT_EQ(Events[Events.size() - 2].Name, "EndDoc");
  EXPECT_EQ(Events.back().Name, "RequestDone");
  EXPECT_EQ(ReadFile(file), Body());
  // The data is collected under the name with ".part" added, and that name must be gone once the
  // document is complete.
  EXPECT_FALSE(fs::exists(file + ".part"));
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group and others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(manager->StatusCode(), 200);
  EXPECT_EQ(manager->ErrorCode(), 0);
  EXPECT_TRUE(manager->DocumentWritten());
  EXPECT_FALSE(manager->Busy());
  EXPECT_EQ(manager->URL(), url);
  EXPECT_EQ(manager->LocalFileName(), file);
  EXPECT_TRUE(manager->Get());
  EXPECT_EQ(manager->StateToStr(), "Ready");

  EXPECT_TRUE(protocol_.Reported("THTTPSManager.GetFile... " + url));
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnCommand GET /downloads/file.bin"));
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnSslHandshakeDone, error #0"));
  // 100000 / 1024 is 97.656..., and the protocol shows it with a decimal comma and cut after two
  // digits, not rounded to 97,66.
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnDocBegin 97,65 KB"));
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnDocEnd... "));
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnRequestDone Request = httpGET"));
  // This wording belongs to requests that fail, so a good download must not produce it.
  EXPECT_FALSE(protocol_.Reported("Request done, error #"));
}

TEST_F(HTTPSUtils, AHandlerThatThrowsIsABackgroundExceptionAndTheDownloadGoesOn) {
  auto manager = MakeManager();
  // Takes the place of the recording handler, so no BeginDoc appears in Events in this test.
  // RequestDone is still recorded and ends the wait.
  manager->OnBeginDoc = [](THTTPSManager&, int64_t, int64_t) {
    throw std::length_error("zu lang");
  };
  const std::string file = target_ / "file.bin";
  manager->GetFile(server_->BaseURL() + "/downloads/file.bin", file);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(Events.back().Name, "RequestDone");
  EXPECT_EQ(ReadFile(file), Body());
  // The protocol line carries both the type of the exception and its text.
  EXPECT_TRUE(
      protocol_.Reported("SslHTTPClientOnBackgroundException... std::length_error: zu lang"));
}

// A 404 is a completed request: the server's page goes into the target file and ErrorCode stays 0.
// A caller that wants the real document must look at StatusCode as well.
TEST_F(HTTPSUtils, AnErrorPageIsWrittenAndItsStatusReported) {
  auto manager = MakeManager();
  const std::string file = target_ / "missing.txt";
  manager->GetFile(server_->BaseURL() + "/downloads/missing.txt", file);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(Events.back().Name, "RequestDone");
  EXPECT_NE(ReadFile(file).find("404 Not Found"), std::string::npos);
  EXPECT_EQ(manager->StatusCode(), 404);
  EXPECT_EQ(manager->ErrorCode(), 0);
  EXPECT_TRUE(protocol_.Reported("SslHttpClientOnRequestDone Request done, HTTP-Status 404"));
}

// Each failure ends the request with an error code and leaves the target file as it was.
TEST_F(HTTPSUtils, FailuresEndInRequestDoneAndLeaveTheTargetAlone) {
  // Listening on port 0 takes a free port from the system. Closing the listener again leaves a
  // port number where nothing answers, which gives the refused connection.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int closedPort = closed.serverPort();
  closed.close();
  // A second, unrelated CA. It serves as the wrong trust anchor in one case and as the issuer of
  // the untrusted redirect target in another.
  const TlsTestFiles otherCa;
  // Its certificate names 127.0.0.1 and localhost only.
  const THttpsTestServer otherHost(root_->Path(), *tls_, "", "127.0.0.2");

  // One way to fail. Url is a function evaluated when its case runs, and Reason is a text the
  // protocol must contain. Timeouts has a default, so only the case that needs other limits names
  // them.
  struct Case {
    const char* Name;
    std::function<std::string()> Url;
    bool TrustOtherCa;
    bool ClientCertificate;
    const char* Reason;
    THTTPSTimeouts Timeouts = {2000, 1000, 700};
  };
  const THttpsTestServer untrusted(root_->Path(), otherCa);
  // Takes the connection but never speaks TLS.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  // Several lambdas hold references to the local servers and ports above, so the table may be used
  // only inside this test.
  const std::vector<Case> cases = {
      {"untrusted server", [] { return server_->BaseURL() + "/downloads/file.bin"; }, true, false,
       ""},
      {"host name not in the certificate",
       [&] { return otherHost.BaseURL() + "/downloads/file.bin"; }, false, false, ""},
      {"no answer", [] { return server_->BaseURL() + "/stall/file.bin"; }, false, false,
       "weniger als"},
      {"stalled body", [] { return server_->BaseURL() + "/stall-body/downloads/file.bin"; }, false,
       false, "weniger als"},
      {"TLS never starts",
       [&] { return "https://127.0.0.1:" + std::to_string(silent.serverPort()) + "/x"; },
       false,
       false,
       "keine Verbindung innerhalb von 300 ms",
       {300, 1, 5000}},
      {"refused", [&] { return "https://127.0.0.1:" + std::to_string(closedPort) + "/x"; }, false,
       false, ""},
      {"client certificate required, none presented",
       [] { return requiringServer_->BaseURL() + "/downloads/file.bin"; }, false, false, ""},
      // A redirect does not lead around the checks: never to plain http, and its target's
      // certificate must be trusted as the first server's.
      {"redirect to plain http",
       [] {
         // The test server takes what follows "/redirect/" as the address to send the client to.
         // Here that is the same port with plain http, so only the scheme can be the reason for
         // the refusal.
         return server_->BaseURL() +
                "/redirect/http://127.0.0.1:" + std::to_string(server_->Port()) +
                "/downloads/file.bin";
       },
       false, false, ""},
      {"redirect to an untrusted server",
       [&] {
         // The first server is trusted and answers with a redirect. The second has its certificate
         // from otherCa, which is not in this case's bundle.
         return server_->BaseURL() + "/redirect/" + untrusted.BaseURL() + "/downloads/file.bin";
       },
       false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Events.clear();
    // Without this a message from an earlier case could satisfy the checks at the end of the loop.
    protocol_.Texts.clear();
    // Each case gets its own program folder, because the trusted CA differs and is read when the
    // manager is constructed.
    TTestFolder program("velmaris-https-case");
    fs::copy_file(c.TrustOtherCa ? otherCa.CaFile() : tls_->CaFile(),
                  program / "TrustedCABundle.pem");
    THTTPSManager manager(nullptr, program.Path(), THTTPSManager::DefaultKeyPassPhrase, c.Timeouts);
    bool done = false;
    manager.OnRequestDone = [&](THTTPSManager&) { done = true; };
    // Fires a test failure if a failed request reports a finished document, also when part of the
    // body had already come, as in the stalled body case.
    manager.OnEndDoc = [&](THTTPSManager&, int64_t, int64_t) { ADD_FAILURE() << "document ended"; };
    const std::string file = target_ / "kept.txt";
    // The old text shows that the target is neither emptied at the start nor replaced by a partial
    // body.
    WriteFile(file, "old");
    manager.GetFile(c.Url(), file);
    // Ten seconds is longer than any limit in the table, so the manager's own timeout ends the
    // request and not this wait.
    ASSERT_TRUE(WaitFor([&] { return done; }, 10000));
    EXPECT_NE(manager.ErrorCode(), 0);
    EXPECT_FALSE(manager.DocumentWritten());
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_FALSE(fs::exists(file + ".part"));
    EXPECT_TRUE(protocol_.Reported("SslHttpClientOnRequestDone Request done, error #"));
    EXPECT_TRUE(protocol_.Reported(c.Reason));
  }
}

TEST_F(HTTPSUtils, ARedirectToATrustedServerIsFollowedToItsDocument) {
  auto manager = MakeManager();
  const std::string file = target_ / "file.bin";
  manager->GetFile(server_->BaseURL() + "/redirect/" + server_->BaseURL() + "/downloads/file.bin",
                   file);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(manager->ErrorCode(), 0) << manager->ErrorText();
  // The status is that of the final document, not of the redirect answer before it.
  EXPECT_EQ(manager->StatusCode(), 200);
  EXPECT_EQ(ReadFile(file), Body());
  // The redirect's own answer must not be announced as a document; only the one at the end of the
  // chain counts.
  EXPECT_EQ(std::count_if(Events.begin(), Events.end(),
                          [](const TEvent& e) { return e.Name == "BeginDoc"; }),
            1);
}

// The trust rule the mail client keeps too: a CA bundle, or a CA folder holding files, that
// gives no certificate is no reason to trust the other source or the system's roots in its
// place: no request goes out at all.
TEST_F(HTTPSUtils, CaFilesWithoutACertificateFailClosed) {
  const std::string ca = ReadFile(tls_->CaFile());
  // The same CA certificate in binary form. One case stores it in the CA folder to show that only
  // the PEM text form counts as readable there.
  const QByteArray der =
      QSslCertificate::fromPath(QString::fromStdString(tls_->CaFile())).first().toDer();
  // The first five cases name the source that must block the request; the last two must download
  // normally. A good bundle does not make up for a CA folder that holds only a README.
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;  // name in the program folder, text
    const char* Unusable;  // the source named in the protocol; nullptr: the request is made
  } cases[] = {
      {"empty bundle",
       {{"TrustedCABundle.pem", ""}, {"TrustedCaStore/ca.pem", ca}},
       "TrustedCABundle.pem"},
      {"bundle without a certificate",
       {{"TrustedCABundle.pem", "kein Zertifikat\n"}, {"TrustedCaStore/ca.pem", ca}},
       "TrustedCABundle.pem"},
      {"folder of a README", {{"TrustedCaStore/README", "CA hier ablegen\n"}}, "TrustedCaStore"},
      {"folder of a DER certificate",
       {{"TrustedCaStore/ca.crt", der.toStdString()}},
       "TrustedCaStore"},
      {"good bundle, folder without a certificate",
       {{"TrustedCABundle.pem", ca}, {"TrustedCaStore/README", "x\n"}},
       "TrustedCaStore"},
      {"folder of the CA", {{"TrustedCaStore/ca.pem", ca}}, nullptr},
      {"bundle of the CA, empty folder", {{"TrustedCABundle.pem", ca}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Events.clear();
    protocol_.Texts.clear();
    TTestFolder program("velmaris-https-trust");
    // The folder exists in every case, also where no file is put into it. That is how the last
    // case shows that an empty folder, unlike one with unusable files, does not block the bundle.
    fs::create_directories(program / "TrustedCaStore");
    for (const auto& [name, text] : c.Files) WriteFile(program / name, text);
    THTTPSManager manager(nullptr, program.Path());
    bool done = false;
    manager.OnRequestDone = [&](THTTPSManager&) {
      done = true;
      Events.push_back({"RequestDone", 0, 0});
    };
    manager.OnException = [this](THTTPSManager&, const std::string&) {
      Events.push_back({"Exception", 0, 0});
    };
    // The server is shared by the whole suite, so the number of requests so far is the baseline
    // for this case.
    const size_t asked = server_->RequestedPaths().size();
    // An earlier good case may have left this file behind. Removing it makes the later checks
    // speak for this case only; a missing file is no error here.
    fs::remove(target_ / "file.bin");
    manager.GetFile(server_->BaseURL() + "/downloads/file.bin", target_ / "file.bin");
    if (c.Unusable == nullptr) {
      ASSERT_TRUE(WaitFor([&] { return done; }));
      EXPECT_EQ(manager.ErrorCode(), 0) << manager.ErrorText();
      EXPECT_EQ(ReadFile(target_ / "file.bin"), Body());
      continue;
    }
    // No event loop has run since GetFile, so the refusal must come from inside that call: one
    // Exception, no RequestDone, and the manager idle again.
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Name, "Exception");
    EXPECT_FALSE(manager.Busy());
    const std::string reason = "keine lesbaren CA-Zertifikate in " + (program / c.Unusable);
    // The constructor only reports the unusable source and still yields an object. It is GetFile
    // that refuses, with the same reason.
    EXPECT_TRUE(protocol_.Reported("THTTPSManager.Create... " + reason));
    EXPECT_TRUE(protocol_.Reported("THTTPSManager.GetFile... " + reason));
    // Lets pending Qt events run, so that a request queued by GetFile would get its turn before
    // the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(server_->RequestedPaths().size(), asked);
    EXPECT_FALSE(fs::exists(target_ / "file.bin"));
  }
}

TEST_F(HTTPSUtils, PresentsTheClientCertificateWithTheKeysPassPhrase) {
  // The manager finds its certificate and key under these fixed names in the program folder. The
  // same address without them is one of the failing cases above.
  fs::copy_file(tls_->CertFile(), programFolder_ / "01cert.pem");
  fs::copy_file(tls_->KeyFile(), programFolder_ / "01key.pem");
  auto manager = MakeManager();
  const std::string file = target_ / "file.bin";
  manager->GetFile(requiringServer_->BaseURL() + "/downloads/file.bin", file);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(manager->ErrorCode(), 0) << manager->ErrorText();
  EXPECT_EQ(ReadFile(file), Body());
}

TEST_F(HTTPSUtils, OnlyHttpsAddressesAreFetchedAndPutFileSendsNothing) {
  auto manager = MakeManager();
  // The address is refused for its scheme inside the call, so the single event is there without
  // any waiting.
  manager->GetFile("http://127.0.0.1:" + std::to_string(server_->Port()) + "/downloads/file.bin",
                   target_ / "file.bin");
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Name, "Exception");
  EXPECT_TRUE(protocol_.Reported("THTTPSManager.GetFile... keine HTTPS-Adresse"));
  EXPECT_FALSE(manager->Busy());

  const size_t asked = server_->RequestedPaths().size();
  // PutFile takes over the address, the local name and the direction, and returns false like
  // GetFile, but the count below shows that no request reaches the server.
  EXPECT_FALSE(manager->PutFile(server_->BaseURL() + "/up", target_ / "file.bin"));
  EXPECT_EQ(manager->URL(), server_->BaseURL() + "/up");
  EXPECT_TRUE(manager->Put());
  EXPECT_EQ(manager->LocalFileName(), target_ / "file.bin");
  QCoreApplication::processEvents();
  EXPECT_EQ(server_->RequestedPaths().size(), asked);
  EXPECT_EQ(THTTPSManager::RequestToStr(httpTRACE), "httpTRACE");
  // A number without a request name gives an empty string and not an error.
  EXPECT_EQ(THTTPSManager::RequestToStr(10), "");
}

}  // namespace
