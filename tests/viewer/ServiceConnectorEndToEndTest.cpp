// The service connector against the real service binary on 127.0.0.1, with a temporary data
// folder, certificates made for the test and real TLS.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "FormatUtils.h"
#include "ICSUtils.h"
#include "MyEventHandlerUtils.h"
#include "NetworkIsolation.h"
#include "ProtocolUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceProcess.h"
#include "SocketMessagesUtils.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"
#include "ViewerCoreGlobals.h"

namespace {

using e2e::FreePort;
using e2e::ServiceBinary;
using e2e::WaitFor;
constexpr const char* ServicePassword = "e2e-geheim";

using e2e::ReadFile;

// The service as its own process with this suite's password, stopped with SIGTERM.
class ServiceProcess : public e2e::TServiceProcess {
 public:
  ServiceProcess(const std::string& programFolder, int port)
      : TServiceProcess(programFolder, port, ServicePassword) {}
};

struct TReceived {
  TMessageCommand Command;
  std::string Parameter1;
  std::string Data;
  TUpdateAction Action;
};

class ServiceConnectorEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_.Start(ServicePassword); }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    if (!std::filesystem::exists(ServiceBinary)) {
      GTEST_SKIP() << "the service binary " << ServiceBinary << " has not been built";
    }
    ASSERT_TRUE(suite_.listening) << suite_.service->Output();
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports.push_back(r->Text);
          if (r->Text.rfind("TServiceConnector.DoSendString... ", 0) == 0) {
            sentCommands.push_back(r->Text.substr(34));
          }
        });
    GlobalOptions->SetIdentityID("1000000001");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(ServicePassword));
    GlobalOptions->SetServerName("Viewer E2E");
    hub.OnTablesAreLoaded = [this](void*) { ++tablesLoaded; };
    hub.OnServiceOptionsIsLoaded = [this](void*) { ++optionsLoaded; };
    hub.OnUpdateMainView = [this](void*) { ++mainViewUpdates; };
    MessageBeepHandler = [this] { ++beeps; };
    connector.SetCaFile(suite_.tls->CaFile());
    connector.OnDatasAvailable = [this](TServiceConnector&, TSocketMessage& m) {
      received.push_back({m.Command(), m.Parameter1(), m.Data(), m.UpdateAction()});
    };
  }
  void TearDown() override {
    Logout(connector);
    MessageBeepHandler = nullptr;
  }

  // Closes and waits until the socket is closed, so that what was sent has gone out.
  static void Logout(TServiceConnector& c) {
    c.DoDisconnect();
    WaitFor(
        [&] {
          return c.ConnectionState() != ConnectionStateConnected &&
                 c.ConnectionState() != ConnectionStateConnecting;
        },
        5000);
  }
  // Connects and waits for the end of the table chain.
  void Login(TServiceConnector& c) {
    const int before = tablesLoaded;
    c.DoConnect("127.0.0.1", suite_.port);
    ASSERT_TRUE(WaitFor([&] { return tablesLoaded > before; })) << Reports();
  }
  bool HasReceived(TMessageCommand command) const {
    return std::any_of(received.begin(), received.end(),
                       [&](const auto& r) { return r.Command == command; });
  }
  std::string Reports() const {
    std::string all;
    for (const auto& r : reports) all += r + "\n";
    return all;
  }

  TViewerCoreGlobals globals_;
  TMyEventHandler& hub = *GlobalEventHub;
  TServiceConnector connector;

  std::vector<std::string> reports;
  std::vector<std::string> sentCommands;
  std::vector<TReceived> received;
  int tablesLoaded = 0;
  int optionsLoaded = 0;
  int mainViewUpdates = 0;
  int beeps = 0;

  static inline e2e::TSuiteService suite_;
};

TEST_F(ServiceConnectorEndToEnd, HandshakeAndTableChainInTheirFixedOrder) {
  Login(connector);
  EXPECT_TRUE(connector.RealConnected());
  EXPECT_EQ(connector.ConnectionState(), ConnectionStateConnected);
  const std::vector<std::string> expectedSent = {"Hello",        "MyProperties", "Login",
                                                 "Ok",           "GetTableData", "GetTableData",
                                                 "GetTableData", "GetTableData", "GetTableData"};
  EXPECT_EQ(sentCommands, expectedSent);
  std::vector<TMessageCommand> commands;
  std::vector<std::string> tables;
  for (const auto& r : received) {
    commands.push_back(r.Command);
    if (r.Command == msTakeTableData) tables.push_back(r.Parameter1);
  }
  // The service may push this connection's own socket row in between.
  commands.erase(std::remove(commands.begin(), commands.end(), msUpdateSocket), commands.end());
  EXPECT_EQ(commands, (std::vector<TMessageCommand>{
                          msAckHello, msAckMyProperties, msAckLogin, msTakeTableData,
                          msTakeTableData, msTakeTableData, msTakeTableData, msTakeTableData}));
  EXPECT_EQ(tables, (std::vector<std::string>{"Transactions", "Connections", "Sockets", "Contacts",
                                              "Options"}));
  std::vector<std::string> imports;
  for (const auto& r : reports)
    if (r.rfind("Importiere Tabelle ", 0) == 0) imports.push_back(r.substr(19));
  EXPECT_EQ(imports, tables);
  // The service's sockets table holds at least this connection.
  EXPECT_GE(GlobalSockets->Count(), 1);
  // The hello went out only after the TLS handshake.
  const auto tlsDone =
      std::find(reports.begin(), reports.end(), "TServiceConnector.OnWSocketSslHandshakeDone");
  const auto hello =
      std::find(reports.begin(), reports.end(), "TServiceConnector.DoSendString... Hello");
  EXPECT_LT(tlsDone, hello);
}

// A table of some 450 000 transactions reaches the viewer as one frame of about 300 MB.
TEST_F(ServiceConnectorEndToEnd, AfterTheLoginAWholeTableOfHundredsOfMegabytesIsTaken) {
  EXPECT_EQ(connector.PayloadLimit(), FramePayloadLimitBeforeLogin);
  Login(connector);
  EXPECT_GE(connector.PayloadLimit(), 315168910u);
  EXPECT_TRUE(connector.Connected());
}

TEST_F(ServiceConnectorEndToEnd, AWrongPasswordIsRefusedDisconnectedAndRetriedQuietly) {
  GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash("falsch"));
  GlobalOptions->SetServiceIP("127.0.0.1");
  GlobalOptions->SetServicePort(suite_.port);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const size_t before = received.size();
    const size_t hellos = std::count(sentCommands.begin(), sentCommands.end(), "Hello");
    connector.TimerConnectToService();  // what the connect timer does every 10 s
    ASSERT_TRUE(WaitFor([&] {
      return std::count(sentCommands.begin(), sentCommands.end(), "Login") == attempt &&
             connector.ConnectionState() == ConnectionStateDisconnect;
    })) << Reports();
    EXPECT_EQ(std::count(sentCommands.begin(), sentCommands.end(), "Hello"), hellos + 1);
    EXPECT_TRUE(std::any_of(received.begin() + before, received.end(), [](const auto& r) {
      return r.Command == msBadPassword;
    })) << "the service closed the connection before its msBadPassword reached the viewer";
    EXPECT_FALSE(connector.RealConnected());
  }
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "Das Service-Passwort ist falsch!"), 1);
  EXPECT_EQ(tablesLoaded, 0);
  EXPECT_FALSE(HasReceived(msAckLogin));
}

TEST_F(ServiceConnectorEndToEnd, AnUnverifiableCertificateSendsNoFrame) {
  TlsTestFiles otherCa;
  connector.SetCaFile(otherCa.CaFile());
  connector.DoConnect("127.0.0.1", suite_.port);
  ASSERT_TRUE(WaitFor([&] {
    return std::any_of(reports.begin(), reports.end(), [](const std::string& r) {
      return r.rfind("TServiceConnector.OnWSocketSslHandshakeDone Error = ", 0) == 0;
    });
  })) << Reports();
  ASSERT_TRUE(WaitFor([&] { return !connector.Connected(); }));
  EXPECT_TRUE(sentCommands.empty());
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(connector.RealConnected());
}

// A new client's socket row is pushed and merged; the viewer's delete of it is applied by the
// service, as the next load shows.
TEST_F(ServiceConnectorEndToEnd, PushedRowIsMergedAndDeletingItReachesTheService) {
  Login(connector);
  const int rowsBefore = GlobalSockets->Count();
  const size_t before = received.size();
  QTcpSocket stranger;
  stranger.connectToHost("127.0.0.1", suite_.port);
  ASSERT_TRUE(WaitFor([&] {
    return std::any_of(received.begin() + before, received.end(),
                       [](const auto& r) { return r.Command == msUpdateSocket; });
  })) << Reports();
  std::string rowID;
  for (auto it = received.begin() + before; it != received.end(); ++it)
    if (it->Command == msUpdateSocket) rowID = it->Parameter1;
  TSocket* row = GlobalSockets->ItemOfID(rowID);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(GlobalSockets->Count(), rowsBefore + 1);
  EXPECT_EQ(row->RemoteIP(), "127.0.0.1");

  connector.UpdateSocket(nullptr, row, true);
  Logout(connector);
  Login(connector);
  EXPECT_EQ(GlobalSockets->ItemOfID(rowID), nullptr);
}

// The connection's descriptors of this process whose peer is the service's port.
std::vector<int> SocketsTo(int port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      found.push_back(fd);
  }
  return found;
}

// Rows deleted one after another go out at once: a small frame behind another must not wait
// for the service's delayed acknowledgement.
TEST_F(ServiceConnectorEndToEnd, EveryFrameLeavesWithoutWaitingForTheLastOnesAck) {
  Login(connector);
  const std::vector<int> sockets = SocketsTo(suite_.port);
  ASSERT_EQ(sockets.size(), 1u);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(sockets[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
}

// Each sender's command, and what the service makes of it.
TEST_F(ServiceConnectorEndToEnd, SendersReachTheService) {
  Login(connector);

  // Options: sent, then asked for again.
  GlobalOptions->SetServerName("Umbenannt");
  connector.SendOptionsToService(nullptr);
  GlobalOptions->SetServerName("lokal verändert");
  const int optionsBefore = optionsLoaded;
  connector.GetOptions();
  ASSERT_TRUE(WaitFor([&] { return optionsLoaded > optionsBefore; })) << Reports();
  EXPECT_EQ(GlobalOptions->ServerName(), "Umbenannt");

  connector.GetServiceValues();
  connector.GetTagesProtokoll();
  connector.GetClientList();
  ASSERT_TRUE(WaitFor([&] {
    return HasReceived(msTakeServiceValues) && HasReceived(msTakeTagesProtokoll) &&
           HasReceived(msTakeClientList);
  })) << Reports();

  // Rows sent by the viewer are in the service's tables at the next load.
  TKontakte kontakte;
  TKontakt* kontakt = kontakte.Add();
  kontakt->SetEmailAdresse("neu@example.org");
  connector.UpdateKontakt(nullptr, kontakt, false);
  TTransactions transactions;
  TTransaction* transaction = transactions.Add();
  transaction->SetFromEmailAddress("auftrag@example.org");
  connector.UpdateTransaction(nullptr, transaction, false);
  TConnections connections;
  TConnection* connection = connections.Add();
  connection->SetEmailAdresse("partner@example.org");
  connector.UpdateConnection(nullptr, connection, false);

  // Disconnects: a socket row's client and an identity's clients are closed.
  QTcpSocket stranger;
  const size_t before = received.size();
  stranger.connectToHost("127.0.0.1", suite_.port);
  ASSERT_TRUE(WaitFor([&] {
    return std::any_of(received.begin() + before, received.end(),
                       [](const auto& r) { return r.Command == msUpdateSocket; });
  }));
  std::string strangerRow;
  for (auto it = received.begin() + before; it != received.end(); ++it)
    if (it->Command == msUpdateSocket) strangerRow = it->Parameter1;
  ASSERT_NE(GlobalSockets->ItemOfID(strangerRow), nullptr);
  connector.SocketDisconnect(nullptr, GlobalSockets->ItemOfID(strangerRow));
  EXPECT_TRUE(WaitFor([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 1500))
      << "the flood check would only close it after 1 s";

  TServiceConnector second;
  second.SetCaFile(suite_.tls->CaFile());
  GlobalOptions->SetIdentityID("1000000002");
  Login(second);
  GlobalOptions->SetIdentityID("1000000001");
  TConnection target;
  target.SetIdentityID("1000000002");
  connector.ConnectionDisconnect(nullptr, &target);
  EXPECT_TRUE(WaitFor([&] { return !second.Connected(); })) << Reports();
  EXPECT_TRUE(connector.Connected());

  Logout(connector);
  Login(connector);
  EXPECT_NE(GlobalKontakte->ItemOfID(kontakt->ID()), nullptr);
  EXPECT_NE(GlobalTransactions->ItemOfID(transaction->ID()), nullptr);
  EXPECT_NE(GlobalConnections->ItemOfID(connection->ID()), nullptr);
}

// The restart request makes the service run the program folder's restart script (a service
// of its own here, as the restart closes its server).
TEST_F(ServiceConnectorEndToEnd, RestartRequestRunsTheRestartScript) {
  TlsTestFiles files;
  const std::string marker = files.Folder() + "/restarted.txt";
  std::ofstream(files.Folder() + "/Restart.sh") << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
  std::filesystem::permissions(files.Folder() + "/Restart.sh", std::filesystem::perms::owner_all);
  const int port = FreePort();
  ServiceProcess service(files.Folder(), port);
  ASSERT_TRUE(service.WaitListening()) << service.Output();
  connector.SetCaFile(files.CaFile());
  const int before = tablesLoaded;
  connector.DoConnect("127.0.0.1", port);
  ASSERT_TRUE(WaitFor([&] { return tablesLoaded > before; })) << Reports();
  connector.RestartService();
  EXPECT_TRUE(WaitFor([&] { return !ReadFile(marker).empty(); })) << service.Output();
}

// A new user's set-up: neither program has an INI. The service listens on the default port
// and hands out options that name it, so after the service stops and starts again (as at
// its daily restart) the viewer's next connect, made with the options it took over, reaches
// it and logs in again.
TEST_F(ServiceConnectorEndToEnd, WithoutIniTheViewerReconnectsAfterTheServiceRestarts) {
  SKIP_UNLESS_NETWORK_ISOLATED();  // a service without an INI looks up an outside page
  {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, DefaultServicePort))
      GTEST_SKIP() << "the default port " << DefaultServicePort
                   << " is taken here: " << probe.errorString().toStdString();
  }
  const TTestFolder folder("velmaris-viewer-noini");
  const std::string data = folder.Path();
  pid_t pid = -1;
  int starts = 0;
  std::string output;
  auto start = [&] {
    output = data + "/stdout-" + std::to_string(++starts) + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {ServiceBinary, "--data-dir", data, "--program-dir",
                                     suite_.tls->Folder()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"VELMARIS_TIMER_SCALE=0.5", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VELMARIS_", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid, ServiceBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid > 0 &&
           WaitFor([&] { return ReadFile(output).find("listens on") != std::string::npos; }, 30000);
  };
  auto stop = [&] {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    pid = -1;
  };
  struct TCleanUp {
    std::function<void()> Run;
    ~TCleanUp() { Run(); }
  } cleanUp{[&] {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }};

  ASSERT_TRUE(start()) << ReadFile(output);
  ASSERT_FALSE(std::filesystem::exists(data + "/Registry/VelmarisMailServerSrv.ini"));
  // The viewer's own defaults without an INI: this machine, the default port and password.
  GlobalOptions->SetServiceIP("127.0.0.1");
  GlobalOptions->SetServicePort(DefaultServicePort);
  GlobalOptions->SetServicePasswort(DefaultServicePasswordHash());
  // What the viewer's connect timer does: connect with the options as they are.
  auto connectAsTheTimerDoes = [&] {
    const int before = tablesLoaded;
    for (int attempt = 0; attempt < 50 && tablesLoaded == before; ++attempt) {
      if (!connector.Connected())
        connector.DoConnect(GlobalOptions->ServiceIP(), GlobalOptions->ServicePort());
      WaitFor([&] { return tablesLoaded > before; }, 300);
    }
    return tablesLoaded > before;
  };
  ASSERT_TRUE(connectAsTheTimerDoes()) << Reports();
  // The options taken over from the service name the port it listens on.
  EXPECT_EQ(GlobalOptions->ServicePort(), DefaultServicePort);

  stop();
  ASSERT_TRUE(WaitFor([&] { return !connector.Connected() && !connector.RealConnected(); }))
      << Reports();
  ASSERT_TRUE(start()) << ReadFile(output);
  const size_t logins = std::count(sentCommands.begin(), sentCommands.end(), "Login");
  ASSERT_TRUE(connectAsTheTimerDoes()) << Reports();
  EXPECT_TRUE(connector.RealConnected());
  EXPECT_EQ(std::count(sentCommands.begin(), sentCommands.end(), "Login"), logins + 1);
  EXPECT_EQ(std::count(reports.begin(), reports.end(),
                       "TServiceConnector.DoConnect... Der Port 0 der Zieladresse ist ungültig!"),
            0);
  Logout(connector);
  stop();
}

// A peer with the service's certificate that sends what a test scripts, on 127.0.0.1.
class TScriptedPeer : public QTcpServer {
 public:
  explicit TScriptedPeer(const TlsTestFiles& files) {
    QFile key(QString::fromStdString(files.KeyFile()));
    key.open(QIODevice::ReadOnly);
    key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey, "kelvonuq");
    certificate_ = QSslCertificate::fromPath(QString::fromStdString(files.CertFile())).value(0);
    listen(QHostAddress::LocalHost, 0);
  }
  // Written as one piece once the TLS handshake is done.
  std::string Script;
  QSslSocket* Peer = nullptr;

 protected:
  void incomingConnection(qintptr descriptor) override {
    Peer = new QSslSocket(this);
    Peer->setSocketDescriptor(descriptor);
    Peer->setLocalCertificate(certificate_);
    Peer->setPrivateKey(key_);
    connect(Peer, &QSslSocket::encrypted, this,
            [this] { Peer->write(Script.data(), static_cast<qint64>(Script.size())); });
    Peer->startServerEncryption();
  }

 private:
  QSslKey key_;
  QSslCertificate certificate_;
};

std::string Frame(TMessageType type, TMessageCommand command, std::string data = {}) {
  return AddLengthOfString(
      NewSocketMessage(type, command, {}, {}, {}, {}, std::move(data))->SaveToString());
}

std::string TransactionsTable(int rows) {
  TTransactions table;
  for (int i = 0; i < rows; ++i) {
    TTransaction* row = table.Add();
    row->SetFromEmailAddress("teilnehmer" + std::to_string(i) + "@example.org");
    row->SetMessageID(std::string(200, 'm'));
  }
  return table.SaveToString();
}

// The connection reads on a thread of its own; what it hands over keeps the order of the
// stream, the reply to the login lifts the small limit before the frame right behind it is
// read, and nothing that arrives after a disconnect is handled.
TEST(ServiceConnectorScriptedPeer,
     AWholeTableRightBehindTheLoginIsTakenAndNothingAfterADisconnect) {
  TViewerCoreGlobals globals;
  std::vector<std::string> errors;
  GlobalProtocolManager->SetOnSendProtocol(
      [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
        if (r->ProtocolType == ptError || r->ProtocolType == ptException) errors.push_back(r->Text);
      });
  TlsTestFiles files;
  TScriptedPeer peer(files);
  ASSERT_TRUE(peer.isListening());
  const std::string table = TransactionsTable(500);
  ASSERT_GT(table.size(), FramePayloadLimitBeforeLogin);
  peer.Script = Frame(MessageTypeHandshake, msAckHello) + Frame(MessageTypeHandshake, msAckLogin) +
                Frame(MessageTypeCommand, msUpdateTransactions, table);
  TServiceConnector connector;
  std::vector<TMessageCommand> handled;
  connector.OnDatasAvailable = [&](TServiceConnector&, TSocketMessage& m) {
    handled.push_back(m.Command());
  };
  connector.SetCaFile(files.CaFile());
  connector.DoConnect("127.0.0.1", peer.serverPort());
  ASSERT_TRUE(WaitFor([&] { return handled.size() >= 3 && connector.Idle(); }))
      << handled.size() << " messages handled";
  EXPECT_EQ(handled, (std::vector<TMessageCommand>{msAckHello, msAckLogin, msUpdateTransactions}));
  EXPECT_EQ(GlobalTransactions->Count(), 500);
  EXPECT_TRUE(connector.Connected());
  EXPECT_TRUE(connector.RealConnected());
  EXPECT_TRUE(errors.empty()) << errors.front();

  connector.DoDisconnect();
  ASSERT_NE(peer.Peer, nullptr);
  const std::string late = Frame(MessageTypeCommand, msUpdateTransactions, TransactionsTable(3));
  peer.Peer->write(late.data(), static_cast<qint64>(late.size()));
  EXPECT_TRUE(WaitFor([&] { return !connector.Connected(); }));
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(handled.size(), 3u);
  EXPECT_EQ(GlobalTransactions->Count(), 500);
}

// A whole table decoded as it arrives that breaks off (the service goes half-way through it)
// changes nothing: the rows shown stay, nothing waits, nothing is held; and the viewer that
// goes while the table arrives does not wait for its end.
TEST(ServiceConnectorScriptedPeer, AWholeTableThatBreaksOffHalfWayChangesNothing) {
  for (const bool connectorGoes : {false, true}) {
    SCOPED_TRACE(connectorGoes ? "the viewer goes" : "the service goes");
    TViewerCoreGlobals globals;
    TlsTestFiles files;
    TScriptedPeer peer(files);
    ASSERT_TRUE(peer.isListening());
    const std::string shown = TransactionsTable(1000);
    const std::string next =
        Frame(MessageTypeCommand, msUpdateTransactions, TransactionsTable(1500));
    peer.Script =
        Frame(MessageTypeHandshake, msAckHello) + Frame(MessageTypeHandshake, msAckLogin) +
        Frame(MessageTypeCommand, msUpdateTransactions, shown) + next.substr(0, next.size() / 2);
    auto connector = std::make_unique<TServiceConnector>();
    std::vector<TMessageCommand> handled;
    connector->OnDatasAvailable = [&](TServiceConnector&, TSocketMessage& m) {
      handled.push_back(m.Command());
    };
    connector->SetCaFile(files.CaFile());
    connector->DoConnect("127.0.0.1", peer.serverPort());
    ASSERT_TRUE(WaitFor([&] { return handled.size() == 3 && connector->LargePayloadsHeld() == 1; }))
        << handled.size() << " messages handled";
    EXPECT_EQ(GlobalTransactions->SaveToString(), shown);
    if (connectorGoes) {
      connector.reset();
      EXPECT_EQ(GlobalTransactions->SaveToString(), shown);
      continue;
    }
    ASSERT_NE(peer.Peer, nullptr);
    peer.Peer->abort();
    ASSERT_TRUE(WaitFor([&] {
      return !connector->Connected() && connector->Idle() && connector->LargePayloadsHeld() == 0;
    }));
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(GlobalTransactions->SaveToString(), shown);
  }
}

// While the viewer holds one whole table (queued for decoding or being decoded), the next is
// read in small steps (handed on as it arrives, so held as well); once the first is done
// with (applied, or dropped because it could not be decoded) the next is read at full
// speed, and the viewer ends holding it, row for row.
TEST(ServiceConnectorScriptedPeer, ATableBehindAHeldOneIsReadInStepsAndEndsApplied) {
  struct TCase {
    const char* Name;
    bool FirstFails;     // the first table cannot be decoded (no memory for its rows)
    uint32_t StepBytes;  // what the reader takes of the second at a step
    size_t Handled;      // messages handled: the login's two and each table's
    int Decodes;         // tables the worker began to decode
  } cases[] = {{"the first applied, then the second", false, 1024, 4, 2},
               {"the first dropped, the second applied", true, 1024, 3, 2},
               // A step that brings the second whole: both were handed on as they came.
               {"the second whole in one step, both applied", false, 1 << 20, 4, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewerCoreGlobals globals;
    TlsTestFiles files;
    TScriptedPeer peer(files);
    ASSERT_TRUE(peer.isListening());
    TTransactions service;
    for (int i = 0; i < 1500; ++i) {
      TTransaction* row = service.Add();
      row->SetFromEmailAddress("teilnehmer" + std::to_string(i) + "@example.org");
      row->SetMessageID(std::string(200, 'm'));
    }
    const std::string first = service.SaveToString();
    service.Items(7)->SetFromEmailAddress("geaendert@example.org");
    service.Add()->SetMessageID("neu");
    const std::string second = service.SaveToString();
    ASSERT_GT(first.size(), TServiceConnection::LargePayloadBytes);
    peer.Script = Frame(MessageTypeHandshake, msAckHello) +
                  Frame(MessageTypeHandshake, msAckLogin) +
                  Frame(MessageTypeCommand, msUpdateTransactions, first) +
                  Frame(MessageTypeCommand, msUpdateTransactions, second);
    TServiceConnector connector;
    std::vector<TMessageCommand> handled;
    connector.OnDatasAvailable = [&](TServiceConnector&, TSocketMessage& m) {
      handled.push_back(m.Command());
    };
    int decodes = 0;
    connector.SetBeforeTableDecode([&decodes, fails = c.FirstFails] {
      if (decodes++ == 0 && fails) throw std::bad_alloc();
    });
    connector.SetHeldBackStepBytes(c.StepBytes);
    connector.HoldDecoding(true);
    connector.SetCaFile(files.CaFile());
    connector.DoConnect("127.0.0.1", peer.serverPort());
    ASSERT_TRUE(WaitFor([&] { return connector.LargePayloadsHeld() == 1; }));
    // The second table has come from the peer meanwhile, handed on as its head came.
    EXPECT_TRUE(WaitFor([&] { return connector.LargePayloadsHeld() == 2; }));
    EXPECT_EQ(handled.size(), 2u);

    connector.HoldDecoding(false);
    // A table that could not be decoded is reported, not handled.
    ASSERT_TRUE(WaitFor([&] {
      return handled.size() == c.Handled && connector.Idle() && connector.LargePayloadsHeld() == 0;
    })) << handled.size()
        << " messages handled";
    EXPECT_EQ(decodes, c.Decodes);
    EXPECT_EQ(GlobalTransactions->SaveToString(), second);
    connector.SetBeforeTableDecode({});
    connector.DoDisconnect();
    WaitFor([&] { return !connector.Connected(); });
  }
}

// A connect through a proxy that refuses, and one to a peer that accepts and then says
// nothing, end as the socket's proxy error and its time-out: reported with their own texts,
// the connection state an error.
TEST(ServiceConnectorScriptedPeer, AProxyErrorAndAConnectTimeOutAreReportedAsSuch) {
  QTcpServer closedPort;
  ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
  const quint16 refusing = closedPort.serverPort();
  closedPort.close();
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  struct TCase {
    const char* Name;
    QNetworkProxy Proxy;  // the application's proxy, which the socket takes
    std::string Host;     // the proxy is never asked for loopback addresses
    quint16 Port;
    std::string Report;  // the start of the report looked for
  } cases[] = {
      {"a SOCKS proxy that refuses",
       QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", refusing), "192.0.2.1",
       silent.serverPort(),
       "TServiceConnector.OnWSocketSocksError " +
           std::to_string(QAbstractSocket::ProxyConnectionRefusedError) + " "},
      {"a peer that never answers the TLS handshake", QNetworkProxy(QNetworkProxy::NoProxy),
       "127.0.0.1", silent.serverPort(), "TServiceConnector.OnWSocketTimeout"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewerCoreGlobals globals;
    std::vector<std::string> reports;
    GlobalProtocolManager->SetOnSendProtocol(
        [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          if (r->ProtocolType == ptSocket) reports.push_back(r->Text);
        });
    const auto reported = [&] {
      return std::any_of(reports.begin(), reports.end(),
                         [&](const std::string& r) { return r.rfind(c.Report, 0) == 0; });
    };
    QNetworkProxy::setApplicationProxy(c.Proxy);
    TlsTestFiles files;
    TServiceConnector connector;
    connector.SetConnectTimeoutMilliseconds(300);
    connector.SetCaFile(files.CaFile());
    connector.DoConnect(c.Host, c.Port);
    EXPECT_TRUE(WaitFor(reported)) << [&] {
      std::string all;
      for (auto& r : reports) all += r + "\n";
      return all;
    }();
    // The attempt is over, for the connect timer to try again.
    EXPECT_TRUE(WaitFor([&] { return connector.ConnectionState() != ConnectionStateConnecting; }));
    EXPECT_FALSE(connector.Connected());
    EXPECT_FALSE(connector.RealConnected());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    GlobalProtocolManager->SetOnSendProtocol({});
  }
}

}  // namespace
