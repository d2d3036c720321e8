#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AsioSupport.h"
#include "SSLManagerUtils.h"
#include "TlsServer.h"
#include "TlsTestFiles.h"

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A TLS client on the same io_context as the server, driven by RunUntil.
class TestClient {
 public:
  TestClient(asio::io_context& io, const std::string& caFile)
      : context_(asio::ssl::context::tls_client), pauseTimer_(io) {
    context_.load_verify_file(caFile);
    context_.set_verify_mode(asio::ssl::verify_peer);
    stream_ = std::make_unique<asio::ssl::stream<tcp::socket>>(io, context_);
  }

  // A client that does not read lets the server's writes back up.
  void Connect(uint16_t port, bool reads = true, const char* source = nullptr) {
    if (source != nullptr) {
      stream_->lowest_layer().open(tcp::v4());
      stream_->lowest_layer().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    stream_->lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_->async_handshake(asio::ssl::stream_base::client,
                             [this, reads](const asio::error_code& ec) {
                               handshakeError = ec;
                               handshakeDone = true;
                               if (!ec && reads) Read();
                             });
  }

  void Write(std::string bytes) {
    auto buffer = std::make_shared<std::string>(std::move(bytes));
    ++pendingWrites;
    asio::async_write(*stream_, asio::buffer(*buffer),
                      [this, buffer](const asio::error_code&, size_t) { --pendingWrites; });
  }

  // Closes the TCP connection without a TLS shutdown.
  void Drop() {
    asio::error_code ignored;
    stream_->lowest_layer().close(ignored);
  }

  // The payloads of the complete frames received so far, split off as the bytes arrive:
  // each byte is copied once, into its frame.
  const std::vector<std::string>& Frames() const { return frames_; }

  // Waits this long after each read of at most 16 KiB: a peer that reads slowly.
  void PaceReads(std::chrono::milliseconds pause) { pause_ = pause; }

  bool handshakeDone = false;
  asio::error_code handshakeError;
  bool closed = false;
  asio::error_code readError;
  int pendingWrites = 0;
  // Bytes received, of complete frames and of the one arriving.
  uint64_t receivedBytes = 0;

 private:
  void Read() {
    stream_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& ec, size_t n) {
      if (ec) {
        // Like a real peer, answer the end of the stream by going away.
        readError = ec;
        closed = true;
        Drop();
        return;
      }
      Take(buffer_.data(), n);
      if (pause_.count() == 0) {
        Read();
        return;
      }
      pauseTimer_.expires_after(pause_);
      pauseTimer_.async_wait([this](const asio::error_code& waitError) {
        if (!waitError) Read();
      });
    });
  }

  void Take(const char* data, size_t n) {
    receivedBytes += n;
    while (n > 0) {
      if (!inFrame_) {
        const char c = *data++;
        --n;
        if (c != ';') {
          length_ = length_ * 10 + static_cast<size_t>(c - '0');
          continue;
        }
        inFrame_ = true;
        frame_.clear();
        frame_.reserve(length_);
      }
      const size_t part = std::min(n, length_ - frame_.size());
      frame_.append(data, part);
      data += part;
      n -= part;
      if (frame_.size() == length_) {
        frames_.push_back(std::move(frame_));
        frame_ = {};
        inFrame_ = false;
        length_ = 0;
      }
    }
  }

  asio::ssl::context context_;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> stream_;
  std::array<char, 16384> buffer_;
  std::chrono::milliseconds pause_{0};
  asio::steady_timer pauseTimer_;
  // The frame arriving: its length as read so far, and its bytes once the length is known.
  bool inFrame_ = false;
  size_t length_ = 0;
  std::string frame_;
  std::vector<std::string> frames_;
};

struct ServerLog {
  std::vector<std::shared_ptr<TClientConnection>> connected;
  std::vector<std::string> payloads;
  std::vector<std::string> errors;
  int disconnects = 0;
  // Connections closed for a time limit of the server's.
  int timeouts = 0;
  std::string lastReason;
};

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.SetCertificateFolder(files_.Folder());
    ASSERT_TRUE(manager_.Initialisize()) << manager_.LastError();
  }

  void StartServer(TTlsServerSettings settings = {}) {
    TClientConnectionEvents events;
    events.OnConnected = [this](const std::shared_ptr<TClientConnection>& c) {
      log_.connected.push_back(c);
      if (onConnected) onConnected(*c);
    };
    events.OnPayloadReceived = [this](const std::shared_ptr<TClientConnection>& c,
                                      std::string payload) {
      log_.payloads.push_back(payload);
      if (onPayload) onPayload(*c, payload);
    };
    events.OnDisconnected = [this](const std::shared_ptr<TClientConnection>&,
                                   const std::string& reason) {
      ++log_.disconnects;
      log_.lastReason = reason;
    };
    events.OnError = [this](const std::shared_ptr<TClientConnection>&, const std::string& m) {
      log_.errors.push_back(m);
    };
    events.OnTimeout = [this](const std::shared_ptr<TClientConnection>&) { ++log_.timeouts; };
    server_ = std::make_unique<TlsServer>(io_, *manager_.SslContext(), events, settings);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, error)) << error;
  }

  std::unique_ptr<TestClient> ConnectedClient(bool reads = true) {
    auto client = Attempt(nullptr, reads);
    EXPECT_FALSE(client->handshakeError) << client->handshakeError.message();
    return client;
  }
  // A connection from Source whose TLS handshake has ended, well or not.
  std::unique_ptr<TestClient> Attempt(const char* Source, bool reads = true) {
    auto client = std::make_unique<TestClient>(io_, files_.CaFile());
    client->Connect(server_->LocalPort(), reads, Source);
    EXPECT_TRUE(RunUntil([&] { return client->handshakeDone; }));
    return client;
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io_.run_for(5ms);
      io_.restart();
    }
    return true;
  }

  TlsTestFiles files_;
  TSSLManager manager_;
  asio::io_context io_;
  std::unique_ptr<TlsServer> server_;
  ServerLog log_;
  std::function<void(TClientConnection&)> onConnected;
  std::function<void(TClientConnection&, const std::string&)> onPayload;
};

TEST_F(TlsServerTest, FramesSplitAndJoinedAcrossReadsArriveWhole) {
  StartServer();
  onPayload = [](TClientConnection& c, const std::string& p) { c.SendPayload("echo:" + p); };
  auto client = ConnectedClient();
  ASSERT_EQ(log_.connected.size(), 1u);
  EXPECT_EQ(log_.connected[0]->PeerAddress(), "127.0.0.1");

  // One frame cut in two, the end of one frame joined to the next, and a length prefix
  // cut before its separator.
  for (const char* piece : {"5;AB", "CDE3;xyz", "1", "0;0123456789", "0;"}) {
    client->Write(piece);
    ASSERT_TRUE(RunUntil([&] { return client->pendingWrites == 0; }));
    io_.run_for(20ms);
    io_.restart();
  }
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 4; }));
  EXPECT_EQ(log_.payloads, (std::vector<std::string>{"ABCDE", "xyz", "0123456789", ""}));
  EXPECT_EQ(client->Frames(),
            (std::vector<std::string>{"echo:ABCDE", "echo:xyz", "echo:0123456789", "echo:"}));
  EXPECT_EQ(log_.connected[0]->InputBytes(), 18u);
  EXPECT_EQ(log_.connected[0]->OutputBytes(), client->receivedBytes);
  EXPECT_TRUE(log_.errors.empty());
}

TEST_F(TlsServerTest, OversizedOrMalformedFramesCloseTheConnection) {
  struct Case {
    const char* name;
    bool loggedIn;
    std::string input;
    bool closes;
  };
  const std::string big(70000, 'x');
  const std::vector<Case> cases = {
      {"65536 bytes before login pass", false, "65536;" + std::string(65536, 'a'), false},
      {"65537 bytes before login close", false, "65537;", true},
      {"70000 bytes after login pass", true, "70000;" + big, false},
      {"over MaxFrameBytes after login closes", true, "100001;", true},
      {"letters in the prefix", false, "x;abc", true},
      {"empty prefix", false, ";abc", true},
      {"endless digits", true, std::string(40, '9'), true},
  };
  TTlsServerSettings settings;
  settings.MaxFrameBytes = 100000;
  StartServer(settings);
  bool loggedIn = false;
  onConnected = [&](TClientConnection& c) { c.SetLoggedIn(loggedIn); };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    loggedIn = test.loggedIn;
    log_ = {};
    auto client = ConnectedClient();
    client->Write(test.input);
    if (test.closes) {
      ASSERT_TRUE(RunUntil([&] { return client->closed && log_.disconnects == 1; }));
      EXPECT_EQ(log_.errors.size(), 1u);
      EXPECT_TRUE(log_.payloads.empty());
      EXPECT_EQ(server_->ConnectionCount(), 0u);
    } else {
      ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
      EXPECT_FALSE(client->closed);
      EXPECT_TRUE(log_.errors.empty());
      client->Drop();
      ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
    }
  }
}

TEST_F(TlsServerTest, ClientLeavingMidFrameDisconnectsOnceWithoutPayload) {
  StartServer();
  auto client = ConnectedClient();
  client->Write("10;abc");
  ASSERT_TRUE(RunUntil([&] { return client->pendingWrites == 0; }));
  client->Drop();
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  io_.run_for(50ms);
  EXPECT_EQ(log_.disconnects, 1);
  EXPECT_TRUE(log_.payloads.empty());
  EXPECT_TRUE(log_.connected[0]->IsClosed());
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  // A send to a connection that is gone does nothing.
  log_.connected[0]->SendPayload("late");
  io_.run_for(10ms);
}

TEST_F(TlsServerTest, WritesLeaveInOrderAndAQueuedPushIsReplaced) {
  StartServer();
  const std::string large(2 * 1024 * 1024, 'L');
  onPayload = [&](TClientConnection& c, const std::string&) {
    c.SendPayload(large);  // on the wire at once: cannot be replaced any more
    c.SendPayload(std::make_shared<const std::string>("table v1"), "table");
    for (int i = 0; i < 100; ++i) c.SendPayload("row " + std::to_string(i));
    c.SendPayload(std::make_shared<const std::string>("table v2"), "table");
    c.SendPayload(std::make_shared<const std::string>("other v1"), "other");
  };
  auto client = ConnectedClient();
  client->Write("2;go");
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 103; }));
  const auto& frames = client->Frames();
  EXPECT_EQ(frames[0], large);
  EXPECT_EQ(frames[1], "table v2");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(frames[2 + i], "row " + std::to_string(i));
  EXPECT_EQ(frames[102], "other v1");
}

TEST_F(TlsServerTest, SharedPayloadGoesToEveryConnection) {
  StartServer();
  auto first = ConnectedClient();
  auto second = ConnectedClient();
  auto push = std::make_shared<const std::string>("whole table");
  for (auto& connection : server_->Connections()) connection->SendPayload(push, "table");
  ASSERT_TRUE(
      RunUntil([&] { return first->Frames().size() == 1 && second->Frames().size() == 1; }));
  EXPECT_EQ(first->Frames()[0], "whole table");
  EXPECT_EQ(second->Frames()[0], "whole table");
}

// While the server holds writes (a journal batch being applied), replies wait; they leave,
// in order, once the last hold ends, and a connection closed meanwhile is left alone.
TEST_F(TlsServerTest, HeldWritesWaitUntilTheLastHoldEndsThenLeaveInOrder) {
  StartServer();
  auto first = ConnectedClient();
  auto second = ConnectedClient();
  auto third = ConnectedClient();
  ASSERT_TRUE(RunUntil([&] { return server_->Connections().size() == 3; }));
  const auto connections = server_->Connections();
  server_->HoldWrites();
  server_->HoldWrites();
  for (int i = 0; i < 3; ++i)
    for (const auto& c : connections) c->SendPayload("reply " + std::to_string(i));
  connections[2]->Close();
  server_->ReleaseWrites();
  RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(first->receivedBytes, 0u);
  EXPECT_EQ(second->receivedBytes, 0u);

  server_->ReleaseWrites();
  server_->ReleaseWrites();  // one release too many changes nothing
  ASSERT_TRUE(
      RunUntil([&] { return first->Frames().size() == 3 && second->Frames().size() == 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first->Frames()[i], "reply " + std::to_string(i));
    EXPECT_EQ(second->Frames()[i], "reply " + std::to_string(i));
  }
  EXPECT_TRUE(third->Frames().empty());
  // Without a hold a reply leaves at once.
  connections[0]->SendPayload("later");
  ASSERT_TRUE(RunUntil([&] { return first->Frames().size() == 4; }));
}

TEST_F(TlsServerTest, GracefulCloseDrainsTheQueueThenCloses) {
  StartServer();
  onPayload = [&](TClientConnection& c, const std::string&) {
    for (int i = 0; i < 50; ++i) c.SendPayload(std::string(10000, static_cast<char>('a' + i % 26)));
    c.CloseGraceful();
    c.SendPayload("after close");  // dropped
  };
  auto client = ConnectedClient();
  client->Write("2;go");
  ASSERT_TRUE(RunUntil([&] { return client->closed && log_.disconnects == 1; }));
  const auto& frames = client->Frames();
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_EQ(frames[49], std::string(10000, static_cast<char>('a' + 49 % 26)));
  // The service said goodbye with a TLS close_notify, not just a dropped socket.
  EXPECT_EQ(client->readError, asio::error::eof) << client->readError.message();
}

TEST_F(TlsServerTest, GracefulCloseIsBoundedWhenThePeerDoesNotRead) {
  TTlsServerSettings settings;
  settings.GracefulCloseMilliseconds = 200;
  StartServer(settings);
  auto client = ConnectedClient(false);
  // The client is done with its handshake before the server is: wait for a frame, which
  // only an open session delivers.
  client->Write("5;ready");
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
  // Far more than the socket buffers hold, so the writes cannot finish while nobody reads.
  auto& connection = *log_.connected[0];
  auto block = std::make_shared<const std::string>(8 * 1024 * 1024, 'z');
  connection.SendPayload(block);
  connection.SendPayload(block);
  connection.CloseGraceful();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }, 3000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(log_.lastReason, "graceful close timed out");
  EXPECT_EQ(log_.timeouts, 1);
}

TEST_F(TlsServerTest, CloseInsideTheHandlerIsDeferredAndDropsTheRestOfTheRead) {
  StartServer();
  bool insideHandler = false;
  int disconnectsSeenInside = -1;
  onPayload = [&](TClientConnection& c, const std::string&) {
    insideHandler = true;
    c.Close();
    disconnectsSeenInside = log_.disconnects;
    insideHandler = false;
  };
  auto client = ConnectedClient();
  client->Write("3;abc3;def3;ghi");
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  EXPECT_EQ(disconnectsSeenInside, 0);
  EXPECT_EQ(log_.payloads, std::vector<std::string>{"abc"});
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
}

TEST_F(TlsServerTest, APeerThatWritesButNeverReadsIsThrottledThenClosed) {
  TTlsServerSettings settings;
  settings.PauseReadBytes = 128 * 1024;
  // Long enough that the normal peer, whose reader may be starved on a loaded machine,
  // never looks stalled; the hostile one never reads at all.
  settings.StalledWriteMilliseconds = 2000;
  StartServer(settings);
  // Every request is answered with far more than it carries, like a burst of msHello.
  auto reply = std::make_shared<const std::string>(64 * 1024, 'r');
  std::map<uint64_t, int> requests;
  onPayload = [&](TClientConnection& c, const std::string&) {
    ++requests[c.ConnectionId()];
    c.SendPayload(reply);
  };
  std::string burst;
  const int frames = 400;
  for (int i = 0; i < frames; ++i) burst += "8192;" + std::string(8192, 'q');

  auto hostile = ConnectedClient(false);
  auto normal = ConnectedClient();
  const uint64_t hostileId = log_.connected[0]->ConnectionId();
  const uint64_t normalId = log_.connected[1]->ConnectionId();
  hostile->Write(burst);
  normal->Write(burst);
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }, 20000ms));
  EXPECT_EQ(log_.lastReason, "peer does not read");
  EXPECT_TRUE(log_.connected[0]->IsClosed());
  // Reading paused long before all requests were taken: the socket buffers hold only a few
  // of the replies.
  EXPECT_LT(requests[hostileId], frames * 3 / 4);

  ASSERT_TRUE(
      RunUntil([&] { return normal->Frames().size() == static_cast<size_t>(frames); }, 20000ms));
  EXPECT_EQ(requests[normalId], frames);
  EXPECT_FALSE(normal->closed);
  EXPECT_FALSE(log_.connected[1]->IsClosed());
  EXPECT_EQ(log_.disconnects, 1);
}

TEST_F(TlsServerTest, QueuedBytesOverTheLimitCloseButAReplacedPushCountsOnce) {
  TTlsServerSettings settings;
  settings.CloseQueuedBytes = 1024 * 1024;
  settings.StalledWriteMilliseconds = 60000;
  StartServer(settings);
  auto client = ConnectedClient(false);
  client->Write("2;hi");  // once it arrives, the server's side of the handshake is done
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
  auto& connection = *log_.connected[0];
  connection.SendPayload(std::make_shared<const std::string>(8 * 1024 * 1024, 'a'));
  // A whole-table push larger than the limit, replaced while it waits, is held once.
  connection.SendPayload(std::make_shared<const std::string>(4 * 1024 * 1024, 'b'), "table");
  connection.SendPayload(std::make_shared<const std::string>(4 * 1024 * 1024, 'c'), "table");
  io_.run_for(100ms);
  io_.restart();
  EXPECT_EQ(log_.disconnects, 0);
  EXPECT_FALSE(connection.IsClosed());

  auto row = std::make_shared<const std::string>(100 * 1024, 'd');
  for (int i = 0; i < 20; ++i) connection.SendPayload(row);
  EXPECT_TRUE(connection.IsClosed());
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  EXPECT_EQ(log_.lastReason, "peer does not read");
  ASSERT_EQ(log_.errors.size(), 1u);
  EXPECT_NE(log_.errors[0].find("peer does not read"), std::string::npos);
}

TEST_F(TlsServerTest, DeadlinesFireUnlessCancelledOrClosed) {
  StartServer();
  std::vector<std::string> fired;
  uint64_t cancelled = 0;
  // Armed once the session is open: the handshake runs beside the loop and may outlast them.
  onPayload = [&](TClientConnection& c, const std::string&) {
    c.ArmDeadline(30, [&] { fired.push_back("self-description"); });
    cancelled = c.ArmDeadline(30, [&] { fired.push_back("cancelled"); });
    c.ArmDeadline(60, [&c, &fired] {
      fired.push_back("login");
      c.Close();
    });
    c.ArmDeadline(5000, [&] { fired.push_back("after close"); });
    c.CancelDeadline(cancelled);
  };
  auto client = ConnectedClient();
  client->Write("5;ready");
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  io_.run_for(50ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"self-description", "login"}));
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

TEST_F(TlsServerTest, EachConnectionHasItsOwnId) {
  StartServer();
  auto first = ConnectedClient();
  auto second = ConnectedClient();
  ASSERT_EQ(log_.connected.size(), 2u);
  EXPECT_NE(log_.connected[0]->ConnectionId(), log_.connected[1]->ConnectionId());
  EXPECT_NE(log_.connected[0]->PeerPort(), log_.connected[1]->PeerPort());
  server_->Close();
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 2; }));
  EXPECT_FALSE(server_->IsListening());
}

TEST_F(TlsServerTest, AFailingAcceptIsRetriedAfterAPauseNotInALoop) {
  StartServer();
  auto first = ConnectedClient();  // the accept path has run once
  // No descriptor is left for the accepted socket; the client's own exists already.
  tcp::socket raw(io_);
  raw.open(tcp::v4());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // the free numbers below the limit
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->LocalPort()));
  const size_t handlers = io_.run_for(350ms);
  io_.restart();
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // A spinning accept would run thousands of handlers in that time.
  EXPECT_LT(handlers, 20u);
  EXPECT_EQ(log_.connected.size(), 1u);
  // Once descriptors are there again, the waiting connection is taken.
  EXPECT_TRUE(RunUntil([&] { return log_.connected.size() == 2; }));
}

TEST(TlsServerListen, AnAddressInUseIsReported) {
  TlsTestFiles files;
  TSSLManager manager;
  manager.SetCertificateFolder(files.Folder());
  ASSERT_TRUE(manager.Initialisize());
  asio::io_context io;
  TlsServer first(io, *manager.SslContext(), {});
  TlsServer second(io, *manager.SslContext(), {});
  std::string error;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0, error));
  EXPECT_FALSE(second.Listen("127.0.0.1", first.LocalPort(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(second.Listen("not an address", 0, error));
}

// A counted payload goes out with the connection's own number in place, from bytes that many
// connections share; a replacement keeps the number of the entry it replaces.
TEST_F(TlsServerTest, CountedPayloadsCarryTheConnectionsOwnNumber) {
  StartServer();
  constexpr size_t At = 8;
  auto counterOf = [](const std::string& frame) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(frame[At + i]);
    return static_cast<int32_t>(value);
  };
  const auto large = std::make_shared<const std::string>(std::string(300 * 1024, 'L'));
  const auto shared = std::make_shared<const std::string>(std::string(64, 'S'));
  std::vector<bool> results;
  onPayload = [&](TClientConnection& c, const std::string&) {
    results.push_back(c.SendCountedPayload(large, At, 1));  // written at once, from `large`
    results.push_back(c.SendCountedPayload(
        std::make_shared<const std::string>(std::string(64, '1')), At, 2, "table"));
    results.push_back(c.SendCountedPayload(shared, At, 3));
    results.push_back(c.SendCountedPayload(shared, At, 4));
    results.push_back(c.SendCountedPayload(
        std::make_shared<const std::string>(std::string(64, '2')), At, 5, "table"));
  };
  auto client = ConnectedClient();
  client->Write("2;go");
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 4; }));
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, false}));
  const auto& frames = client->Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].size(), large->size());
  EXPECT_EQ(frames[1][0], '2');  // the newer table, in the older one's place and number
  for (int i = 0; i < 4; ++i) EXPECT_EQ(counterOf(frames[i]), i + 1) << i;
  // Around the counter the bytes are the payload's; the shared bytes themselves are unchanged.
  EXPECT_EQ(frames[0].substr(0, At) + frames[0].substr(At + 4),
            large->substr(0, At) + large->substr(At + 4));
  EXPECT_EQ(*large, std::string(300 * 1024, 'L'));
  EXPECT_EQ(*shared, std::string(64, 'S'));
}

// One table for many receivers, each message with a head of its own: the frame is the head,
// with the connection's number in it, and the shared bytes from a place on, small or large
// (written in steps); a replacement keeps the number of the entry it replaces, in its head.
TEST_F(TlsServerTest, APayloadSentBehindAHeadOfItsOwnArrivesAsHeadAndTheSharedBytes) {
  StartServer();
  constexpr size_t At = 4;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 1000);
  const auto large = std::make_shared<const std::string>(bytes);
  const auto small = std::make_shared<const std::string>("0123456789");
  const std::string head = "HEAD....head";
  std::vector<bool> results;
  onPayload = [&](TClientConnection& c, const std::string&) {
    results.push_back(c.SendCountedBehind(head, large, 1000, At, 1));
    results.push_back(c.SendCountedBehind(head, small, 3, At, 2, "table"));
    results.push_back(c.SendCountedBehind("h", small, 0, std::string::npos, 0));
    results.push_back(c.SendCountedBehind(head, large, 0, At, 3, "table"));
  };
  auto client = ConnectedClient();
  client->Write("2;go");
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 3; }, 20000ms));
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, false}));
  const auto& frames = client->Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[0] == std::string("HEAD\x01\x00\x00\x00head", 12) + bytes.substr(1000));
  // The newer entry in the older one's place, with the older one's number in its head.
  EXPECT_TRUE(frames[1] == std::string("HEAD\x02\x00\x00\x00head", 12) + bytes);
  EXPECT_EQ(frames[2], "h0123456789");
  EXPECT_TRUE(*large == bytes);
}

// A frame of many megabytes leaves in steps of its own encrypted records: every byte arrives
// in order, the connection's number in place even where it falls across two steps, and what
// was queued behind it follows.
TEST_F(TlsServerTest, FramesOfManyMegabytesArriveWholeWithTheirNumber) {
  StartServer();
  std::string bytes(5 * 1024 * 1024 + 333, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const auto table = std::make_shared<const std::string>(bytes);
  // Frame prefix "5243213;" plus the bytes before the counter end 2 bytes short of 1 MiB.
  const size_t At = 1024 * 1024 - 8 - 2;
  onPayload = [&](TClientConnection& c, const std::string&) {
    c.SendCountedPayload(table, At, 0x01020304);
    c.SendCountedPayload(table, 3 * 1024 * 1024, 0x0A0B0C0D);
    c.SendPayload("after");
  };
  auto client = ConnectedClient();
  client->Write("2;go");
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 3; }, 20000ms));
  const auto& frames = client->Frames();
  auto expected = [&](size_t at, const char* counter) {
    std::string frame = bytes;
    frame.replace(at, 4, counter, 4);
    return frame;
  };
  EXPECT_TRUE(frames[0] == expected(At, "\x04\x03\x02\x01"));
  EXPECT_TRUE(frames[1] == expected(3 * 1024 * 1024, "\x0D\x0C\x0B\x0A"));
  EXPECT_EQ(frames[2], "after");
  EXPECT_EQ(*table, bytes);
  EXPECT_EQ(log_.connected[0]->OutputBytes(), client->receivedBytes);
  EXPECT_TRUE(log_.errors.empty());
}

// A large frame that ends early, because the peer goes away, the service closes the
// connection or the server itself goes, ends the connection like any other and lets go of
// the frame's bytes by the time the disconnect is raised.
TEST_F(TlsServerTest, ALargeFrameEndedEarlyClosesTheConnectionAndLetsGoOfItsBytes) {
  enum class End { PeerLeaves, ServiceCloses, ServerGoes };
  for (const End end : {End::PeerLeaves, End::ServiceCloses, End::ServerGoes}) {
    SCOPED_TRACE(static_cast<int>(end));
    log_ = {};
    StartServer();
    auto table = std::make_shared<const std::string>(std::string(32 * 1024 * 1024, 'T'));
    onPayload = [&](TClientConnection& c, const std::string&) { c.SendPayload(table); };
    auto client = ConnectedClient(false);
    client->Write("2;go");
    ASSERT_TRUE(RunUntil([&] { return !log_.payloads.empty(); }));
    io_.run_for(50ms);
    io_.restart();
    const auto connection = log_.connected[0];
    ASSERT_LT(connection->OutputBytes(), table->size());
    if (end == End::ServerGoes) {
      server_.reset();
      log_.connected.clear();
      io_.run_for(20ms);
      io_.restart();
    } else {
      if (end == End::PeerLeaves) client->Drop();
      if (end == End::ServiceCloses) connection->Close();
      ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
      EXPECT_EQ(server_->ConnectionCount(), 0u);
      EXPECT_LT(connection->OutputBytes(), table->size());
    }
    // Held by the test alone: neither the connection nor a thread writing it keeps a share.
    EXPECT_EQ(table.use_count(), 1);
    client.reset();
    log_.connected.clear();
    server_.reset();
    io_.run_for(10ms);
    io_.restart();
  }
}

// Frames queued outside a read (a push, while the connection waits for its peer) leave in
// the order queued, small ones behind large ones included, each large one whole with its own
// number; what the peer sends meanwhile is read once the large frame is out.
TEST_F(TlsServerTest, FramesQueuedAroundLargeOnesLeaveInOrderWhileThePeerIsRead) {
  StartServer();
  std::string bytes(3 * 1024 * 1024 + 77, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 1000);
  const auto table = std::make_shared<const std::string>(bytes);
  auto client = ConnectedClient();
  client->Write("5;hello");
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
  TClientConnection& connection = *log_.connected[0];
  connection.SendPayload("first");
  connection.SendCountedPayload(table, 100, 7);
  connection.SendPayload("between");
  connection.SendCountedPayload(table, 2 * 1024 * 1024, 8);
  connection.SendPayload("last");
  client->Write("6;during");
  ASSERT_TRUE(RunUntil([&] { return client->Frames().size() == 5; }, 20000ms));
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 2; }));
  EXPECT_EQ(log_.payloads[1], "during");
  const auto& frames = client->Frames();
  auto numbered = [&](size_t at, const char* counter) {
    std::string frame = bytes;
    frame.replace(at, 4, counter, 4);
    return frame;
  };
  EXPECT_EQ(frames[0], "first");
  EXPECT_TRUE(frames[1] == numbered(100, "\x07\0\0\0"));
  EXPECT_EQ(frames[2], "between");
  EXPECT_TRUE(frames[3] == numbered(2 * 1024 * 1024, "\x08\0\0\0"));
  EXPECT_EQ(frames[4], "last");
  // Reading goes on after the frames: a request still gets through.
  client->Write("5;later");
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 3; }));
  EXPECT_EQ(log_.payloads[2], "later");
  EXPECT_EQ(connection.OutputBytes(), client->receivedBytes);
  EXPECT_TRUE(log_.errors.empty());
}

}  // namespace

namespace {

// Connections that have not logged in are capped in total and per peer address at the
// accept, before any TLS work; a login or a close frees the place.
TEST_F(TlsServerTest, ConnectionsBeforeLoginAreCappedPerAddress) {
  TTlsServerSettings settings;
  settings.MaxPendingConnections = 3;
  settings.MaxPendingPerAddress = 2;
  StartServer(settings);
  struct TStep {
    const char* Source;
    bool Taken;
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  const auto attempt = [&](const TStep& step) {
    const size_t before = log_.connected.size();
    clients.push_back(Attempt(step.Source));
    EXPECT_EQ(!clients.back()->handshakeError, step.Taken) << step.Source;
    EXPECT_EQ(log_.connected.size(), before + (step.Taken ? 1 : 0)) << step.Source;
  };
  for (const TStep& step : {TStep{"127.0.0.1", true}, TStep{"127.0.0.1", true},
                            TStep{"127.0.0.1", false}, TStep{"127.0.0.2", true}})
    attempt(step);
  EXPECT_EQ(server_->PendingCount(), 3u);
  EXPECT_EQ(server_->PendingCountOf("127.0.0.1"), 2u);
  EXPECT_EQ(log_.disconnects, 0);

  log_.connected[0]->SetLoggedIn(true);  // logged in: no longer counted
  EXPECT_EQ(server_->PendingCountOf("127.0.0.1"), 1u);
  attempt({"127.0.0.1", true});
  attempt({"127.0.0.1", false});  // the address has two waiting again
  EXPECT_EQ(server_->PendingCount(), 3u);
  EXPECT_EQ(log_.disconnects, 0);
}

// With every place taken, a new connection takes the place of the oldest one, however young:
// connections held open, or replaced before they grow old, cannot keep a participant out.
TEST_F(TlsServerTest, TheOldestWaitingConnectionGivesWayToANewOneWhateverItsAge) {
  TTlsServerSettings settings;
  settings.MaxPendingConnections = 2;
  StartServer(settings);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    clients.push_back(Attempt(source));
    EXPECT_FALSE(clients.back()->handshakeError) << source;
  }
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 2; }));
  EXPECT_EQ(log_.lastReason, "made room for a newer connection before its login");
  EXPECT_TRUE(log_.connected[0]->IsClosed());
  EXPECT_TRUE(log_.connected[1]->IsClosed());
  EXPECT_FALSE(log_.connected[2]->IsClosed());
  EXPECT_FALSE(log_.connected[3]->IsClosed());
  EXPECT_EQ(server_->PendingCount(), 2u);
}

// The place given up is taken from the address that holds the most: a flood from one
// address makes room from itself, not from a connection of another waiting beside it.
TEST_F(TlsServerTest, TheAddressHoldingTheMostPlacesGivesWayFirst) {
  TTlsServerSettings settings;
  settings.MaxPendingConnections = 3;
  StartServer(settings);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const char* source : {"127.0.0.9", "127.0.0.2", "127.0.0.2", "127.0.0.4"}) {
    clients.push_back(Attempt(source));
    EXPECT_FALSE(clients.back()->handshakeError) << source;
  }
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  EXPECT_FALSE(log_.connected[0]->IsClosed());  // the oldest, alone at its address
  EXPECT_TRUE(log_.connected[1]->IsClosed());
  EXPECT_FALSE(log_.connected[2]->IsClosed());
  EXPECT_FALSE(log_.connected[3]->IsClosed());
}

// Refusals at accept come in floods: stderr gets one line a second at most, which counts
// the refusals it stands for.
TEST_F(TlsServerTest, RefusalLinesAreLimitedByTimeAndCountWhatTheyStandFor) {
  TTlsServerSettings settings;
  settings.MaxPendingPerAddress = 1;
  StartServer(settings);
  auto held = Attempt("127.0.0.6");
  ASSERT_FALSE(held->handshakeError);
  const auto lines = [](const std::string& text) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find("refusing connections at accept", at)) != std::string::npos) {
      const size_t end = text.find('\n', at);
      found.push_back(text.substr(at, end - at));
      at = end;
    }
    return found;
  };
  std::vector<std::unique_ptr<TestClient>> refused;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) refused.push_back(Attempt("127.0.0.6"));
  const auto start = std::chrono::steady_clock::now();
  RunUntil([&] { return std::chrono::steady_clock::now() - start > 1100ms; }, 3000ms);
  refused.push_back(Attempt("127.0.0.6"));
  const std::vector<std::string> said = lines(testing::internal::GetCapturedStderr());
  for (const auto& client : refused) EXPECT_TRUE(static_cast<bool>(client->handshakeError));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("; 1 refused since the last such line"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("; 5 refused since the last such line"), std::string::npos) << said[1];
}

// Handshakes start at a bounded rate; those beyond it wait their turn and then go through.
// However slow the machine, the rate is never passed.
TEST_F(TlsServerTest, HandshakesBeyondTheRateWaitTheirTurn) {
  TTlsServerSettings settings;
  settings.HandshakesPerSecond = 4;  // one at once, then one every 250 ms
  StartServer(settings);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<TestClient>(io_, files_.CaFile()));
    clients.back()->Connect(server_->LocalPort());
  }
  ASSERT_TRUE(RunUntil(
      [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->handshakeDone; });
      },
      20000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
  for (const auto& c : clients) EXPECT_FALSE(c->handshakeError);
  EXPECT_EQ(log_.connected.size(), 10u);
  EXPECT_EQ(log_.disconnects, 0);
}

// Handshakes run on a thread of their own: peers that connect and never finish theirs hold
// neither the loop nor each other, a close during a handshake waits until that thread has
// let go of the connection, and a server destroyed with handshakes running frees them.
TEST_F(TlsServerTest, HandshakesRunOffTheLoopAndACloseWaitsForThem) {
  StartServer();
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<tcp::socket>(io_));
    silent.back()->connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->LocalPort()));
  }
  ASSERT_TRUE(RunUntil([&] { return log_.connected.size() == 3; }));
  // A peer that does finish its handshake is served beside them, its first frame included.
  auto client = ConnectedClient();
  client->Write("5;hello");
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
  EXPECT_EQ(log_.payloads[0], "hello");

  log_.connected[0]->Close();
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }));
  EXPECT_EQ(log_.lastReason, "closed by the service");
  asio::error_code ec;
  std::array<char, 16> buffer;
  silent[0]->read_some(asio::buffer(buffer), ec);  // the peer sees the end
  EXPECT_TRUE(ec);
  // The others are still in their handshakes when the server goes.
  server_.reset();
  io_.run_for(20ms);
  EXPECT_EQ(log_.disconnects, 1);
}

// A connection that would leave fewer than the reserve of descriptors is closed at once, so
// that the service's own files (a table save) always find one.
TEST_F(TlsServerTest, DescriptorsAreKeptInReserve) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open = 0;
  for (int fd = 0; fd < 65536; ++fd) open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  TTlsServerSettings settings;
  settings.ReserveDescriptors = 16;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(open + 16 + 12);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  StartServer(settings);
  std::vector<std::unique_ptr<TestClient>> clients;
  bool refused = false;
  for (int i = 0; i < 20 && !refused; ++i) {
    clients.push_back(Attempt(nullptr));
    refused = static_cast<bool>(clients.back()->handshakeError);
  }
  EXPECT_TRUE(refused);
  EXPECT_GE(clients.size(), 2u);
  std::vector<int> files;
  for (int i = 0; i < 12; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) files.push_back(fd);
  }
  EXPECT_EQ(files.size(), 12u);
  for (int fd : files) close(fd);
  clients.clear();
  server_.reset();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// Large frames of logged-in connections share one budget: a frame that does not fit waits,
// unread, until the one before it has been read; then both arrive whole.
TEST_F(TlsServerTest, LargeFramesAfterLoginWaitForTheirShareOfTheBudget) {
  TTlsServerSettings settings;
  settings.MaxFrameBytes = 1024 * 1024;
  settings.FrameBudgetBytes = 200 * 1024;
  onConnected = [](TClientConnection& c) { c.SetLoggedIn(true); };
  StartServer(settings);
  auto a = ConnectedClient();
  auto b = ConnectedClient();
  const std::string bodyA(150000, 'a'), bodyB(150000, 'b');
  a->Write("150000;" + bodyA.substr(0, 100000));
  ASSERT_TRUE(RunUntil([&] { return server_->FrameBytesReading() == 150000; }));
  b->Write("150000;" + bodyB);
  io_.run_for(200ms);
  io_.restart();
  EXPECT_TRUE(log_.payloads.empty());
  EXPECT_EQ(server_->FrameBytesReading(), 150000u);
  a->Write(bodyA.substr(100000));
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 2; }));
  EXPECT_EQ(log_.payloads[0], bodyA);
  EXPECT_EQ(log_.payloads[1], bodyB);
  EXPECT_EQ(server_->FrameBytesReading(), 0u);
  // Small frames need no share.
  a->Write("5;small");
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 3; }));
  EXPECT_TRUE(log_.errors.empty());
}

// Two logged-in connections that announce huge frames and dribble them hold only what they
// have brought and one step of the budget: a third connection's large frames go through.
TEST_F(TlsServerTest, SlowLargeFramesDoNotHoldTheBudgetFromOthers) {
  TTlsServerSettings settings;
  settings.FrameBudgetBytes = 4 * 1024 * 1024;
  settings.FrameProgressMilliseconds = 60000;
  onConnected = [](TClientConnection& c) { c.SetLoggedIn(true); };
  StartServer(settings);
  auto slow1 = ConnectedClient();
  auto slow2 = ConnectedClient();
  auto third = ConnectedClient();
  slow1->Write("268435000;x");
  slow2->Write("268435000;y");
  ASSERT_TRUE(RunUntil([&] { return server_->FrameBytesReading() == 2u * 1024 * 1024; }));
  const std::string order(1500 * 1000, 'o');
  std::string orders;
  for (int i = 0; i < 4; ++i) orders += std::to_string(order.size()) + ";" + order;
  third->Write(orders);
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 4; }, 20000ms));
  for (const auto& payload : log_.payloads) EXPECT_EQ(payload, order);
  EXPECT_EQ(server_->FrameBytesReading(), 2u * 1024 * 1024);
  EXPECT_EQ(log_.disconnects, 0);
  EXPECT_TRUE(log_.errors.empty());
}

// A frame that brings too little in a period closes its connection; one that waits for the
// budget in the meantime is not blamed for that and is read once the budget frees.
TEST_F(TlsServerTest, AFrameThatStallsIsClosedAndTheOneWaitingBehindItGoesOn) {
  TTlsServerSettings settings;
  settings.FrameBudgetBytes = 1024 * 1024;
  settings.FrameProgressBytes = 256 * 1024;
  settings.FrameProgressMilliseconds = 400;
  onConnected = [](TClientConnection& c) { c.SetLoggedIn(true); };
  StartServer(settings);
  auto stalling = ConnectedClient();
  auto waiting = ConnectedClient();
  stalling->Write("3000000;" + std::string(100000, 's'));
  ASSERT_TRUE(RunUntil([&] { return server_->FrameBytesReading() > 0; }));
  const std::string body(2 * 1024 * 1024, 'w');
  waiting->Write(std::to_string(body.size()) + ";" + body);
  ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }, 10000ms));
  EXPECT_EQ(log_.lastReason, "frame makes too little progress");
  EXPECT_EQ(log_.timeouts, 1);
  EXPECT_TRUE(log_.connected[0]->IsClosed());
  ASSERT_EQ(log_.errors.size(), 1u);
  EXPECT_NE(log_.errors[0].find("frame makes too little progress"), std::string::npos);
  ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }, 10000ms));
  EXPECT_EQ(log_.payloads[0], body);
  EXPECT_FALSE(log_.connected[1]->IsClosed());
  EXPECT_EQ(server_->FrameBytesReading(), 0u);
}

// A peer that holds a large queue and reads nothing is closed well before the general stall
// limit, or at once when all queues together are over their bound; what it held is let go.
TEST_F(TlsServerTest, APeerHoldingALargeQueueWithoutReadingIsClosedSooner) {
  struct TCase {
    const char* Name;
    uint32_t StalledQueueMilliseconds;
    uint64_t TotalQueuedBytes;
  };
  for (const TCase& c :
       {TCase{"own bound", 300, 1ull << 40}, TCase{"bound of all", 600000, 4 * 1024 * 1024}}) {
    SCOPED_TRACE(c.Name);
    log_ = {};
    TTlsServerSettings settings;
    settings.StalledWriteMilliseconds = 600000;
    settings.StalledQueueBytes = 1024 * 1024;
    settings.StalledQueueMilliseconds = c.StalledQueueMilliseconds;
    settings.TotalQueuedBytes = c.TotalQueuedBytes;
    settings.CloseQueuedBytes = 1ull << 40;
    StartServer(settings);
    auto stalled = ConnectedClient(false);
    stalled->Write("2;hi");
    ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
    auto& connection = *log_.connected[0];
    connection.SendPayload(std::make_shared<const std::string>(64 * 1024 * 1024, 't'), "table");
    EXPECT_GE(server_->QueuedBytes(), 64u * 1024 * 1024);
    if (c.StalledQueueMilliseconds > 1000) {
      // Nothing moves for over a second; the next payload queued finds the total over.
      const auto start = std::chrono::steady_clock::now();
      RunUntil([&] { return std::chrono::steady_clock::now() - start > 2500ms; }, 4000ms);
      EXPECT_FALSE(connection.IsClosed());
      connection.SendPayload(std::make_shared<const std::string>(100, 'r'));
      EXPECT_TRUE(connection.IsClosed());
    }
    ASSERT_TRUE(RunUntil([&] { return log_.disconnects == 1; }, 10000ms));
    EXPECT_EQ(log_.lastReason, "peer does not read");
    EXPECT_EQ(server_->QueuedBytes(), 0u);
    server_.reset();
  }
}

// What a peer takes is counted in bytes: one that keeps taking a large queue is reading
// however much of it is left, one that takes only a trickle is closed like one that takes
// nothing, and a wait that is the service's own (its writes held) is not held against the peer.
TEST_F(TlsServerTest, AStallIsCountedInTheBytesThePeerTakes) {
  struct TCase {
    const char* Name;
    std::chrono::milliseconds Pause;  // after each read of at most 16 KiB
    bool HoldWrites;
    bool Closed;
  };
  std::vector<std::unique_ptr<TestClient>> done;
  for (const TCase& c :
       {TCase{"takes steadily", 2ms, false, false}, TCase{"trickles", 400ms, false, true},
        TCase{"the service holds its writes", 0ms, true, false}}) {
    SCOPED_TRACE(c.Name);
    log_ = {};
    TTlsServerSettings settings;
    settings.StalledWriteMilliseconds = 600000;
    settings.StalledQueueBytes = 1024 * 1024;
    settings.StalledQueueMilliseconds = 500;
    settings.StalledProgressBytes = 128 * 1024;
    settings.CloseQueuedBytes = 1ull << 40;
    StartServer(settings);
    auto client = ConnectedClient();
    client->PaceReads(c.Pause);
    client->Write("2;hi");
    ASSERT_TRUE(RunUntil([&] { return log_.payloads.size() == 1; }));
    auto& connection = *log_.connected[0];
    const size_t bytes = 8 * 1024 * 1024;
    if (c.HoldWrites) server_->HoldWrites();
    connection.SendPayload(std::make_shared<const std::string>(bytes, 't'), "table");
    if (c.HoldWrites) {
      // Held over several periods, while the peer has taken all there is.
      const auto start = std::chrono::steady_clock::now();
      RunUntil([&] { return std::chrono::steady_clock::now() - start > 1000ms; }, 2000ms);
      EXPECT_FALSE(connection.IsClosed());
      server_->ReleaseWrites();
    }
    ASSERT_TRUE(
        RunUntil([&] { return log_.disconnects == 1 || client->Frames().size() == 1; }, 60000ms));
    if (c.Closed) {
      EXPECT_EQ(log_.lastReason, "peer does not read");
      EXPECT_EQ(log_.timeouts, 1);
    } else {
      ASSERT_EQ(client->Frames().size(), 1u) << log_.lastReason;
      EXPECT_EQ(client->Frames()[0].size(), bytes);
      EXPECT_EQ(log_.disconnects, 0);
      EXPECT_TRUE(log_.errors.empty());
    }
    client->Drop();
    log_.connected.clear();
    server_.reset();
    io_.run_for(10ms);
    io_.restart();
    // Kept until its handlers have run.
    done.push_back(std::move(client));
  }
}

}  // namespace
