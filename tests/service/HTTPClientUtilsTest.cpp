/*
 * Tests an HTTP client and the public-address lookup built on it against small servers on the
 * loopback interface. Blocking calls work because LocalHttpServer answers on its own thread;
 * asynchronous calls need the test to turn an io_context itself, which RunUntil() does until a
 * condition holds. Servers bind port 0, and the port the system picked goes into the URL. In the
 * asynchronous tests the io_context is declared before the client, so that it outlives it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AsioSupport.h"
#include "DebugerUtils.h"
#include "GlobalObject.h"
#include "HTTPClientUtils.h"
#include "ProtocolUtils.h"
#include "TlsTestFiles.h"

namespace {

using asio::ip::tcp;

TEST(HTTPClientUtils, ExtractIPAddressFindsTheFirstValidAddress) {
  struct Case {
    const char* text;
    bool found;
    const char* ip;
  };
  const Case cases[] = {
      {"<body>Current IP: 203.0.113.7</body>", true, "203.0.113.7"},
      {"999.1.1.1 10.0.0.1 and more", true, "10.0.0.1"},
      {"only 1.2.3 here", false, ""},
      {"999.1.1.1", false, ""},
      {"", false, ""},
      {"198.51.100.23", true, "198.51.100.23"},                   // the address ends the text
      {"Your address is 198.51.100.23.", true, "198.51.100.23"},  // a full stop ends it
      {"1.2.3.4.5 then 5.6.7.8", true, "5.6.7.8"},                // a fifth group spoils the run
      {"010.001.000.255\n", true, "10.1.0.255"},
      {"v1.2.3.4x", true, "1.2.3.4"},
      {"1..2.3.4 x", false, ""},
      {"12345.1.1.1 1.1.1.256", false, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    // A failed search must empty the result and not leave the old text in it.
    std::string ip = "stale";
    EXPECT_EQ(ExtractIPAddress(test.text, ip), test.found);
    EXPECT_EQ(ip, test.ip);
  }
}

TEST(HTTPClientUtils, IsValidIPAddressNormalisesOrRefuses) {
  struct Case {
    const char* text;
    bool valid;
    const char* normalized;
  };
  // "010" is read as decimal 10, not as octal 8. A refused text comes back unchanged. Five groups
  // pass here with the first four kept, whereas ExtractIPAddress() rejects such a run.
  const Case cases[] = {
      {"010.001.000.255", true, "10.1.0.255"}, {"10.1.0", false, "10.1.0"},
      {"a.b.c.d", false, "a.b.c.d"},           {"1.2.3.256", false, "1.2.3.256"},
      {"1.2.3.4.5", true, "1.2.3.4"},          {"0.0.0.0", true, "0.0.0.0"},
      {"-1.2.3.4", false, "-1.2.3.4"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    std::string normalized;
    EXPECT_EQ(IsValidIPAddress(test.text, normalized), test.valid);
    EXPECT_EQ(normalized, test.normalized);
  }
}

TEST(HTTPClientUtils, TheURLChoosesTheClient) {
  // Only the scheme decides: "https" further on in the URL has no effect, and capitals make no
  // difference.
  EXPECT_TRUE(TAnyHTTPClient("http://127.0.0.1/?scheme=https").IsSSL);
  EXPECT_TRUE(TAnyHTTPClient("HTTPS://example.test/").IsSSL);
  EXPECT_FALSE(TAnyHTTPClient("http://127.0.0.1/ip").IsSSL);
}

TEST(HTTPClientUtils, ClientsCountThemselvesWhileTheyLive) {
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  // The test compares with this starting value, so objects already counted do not disturb it.
  const int32_t before = CurrentGlobalAllocCounter();
  {
    TAnyHTTPClient client("https://example.test/");
    EXPECT_EQ(CurrentGlobalAllocCounter(), before + 2);  // the chooser and its inner client
  }
  EXPECT_EQ(CurrentGlobalAllocCounter(), before);
}

// Answers each connection with one canned response and keeps the last request it read.
class LocalHttpServer {
 public:
  // The acceptor listens before the thread starts, so a client may connect as soon as the
  // constructor returns. The TLS context is only pointed to and has to outlive the server; null
  // means plain HTTP.
  explicit LocalHttpServer(std::string response, asio::ssl::context* tls = nullptr)
      : response_(std::move(response)),
        tls_(tls),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread may be blocked in accept(), which a flag alone does not wake, so a connection to
  // the server's own port does. The flag must be set first, or Serve() would treat that connection
  // as a client. The join comes before the members the thread uses are destroyed.
  ~LocalHttpServer() {
    stop_ = true;
    asio::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string Request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Takes one connection at a time. A failed handshake only skips the exchange, so the server is
  // still there for the next client. Each socket closes at the end of its turn.
  void Serve() {
    while (!stop_) {
      asio::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // The connection made by the destructor ends here.
      if (ec || stop_) return;
      if (tls_) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) Exchange(stream);
      } else {
        Exchange(socket);
      }
    }
  }
  template <typename Stream>
  void Exchange(Stream& stream) {
    asio::error_code ec;
    std::string request;
    // read_until returns the length up to and including the blank line, but the buffer may already
    // hold part of the body. With a header of 100 bytes, a length of 22 and 110 bytes read, 12 are
    // still to come. On an error it returns 0, so the length is 0 as well.
    const size_t headerEnd =
        asio::read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    const size_t length = ContentLength(request.substr(0, headerEnd));
    if (!ec && request.size() < headerEnd + length) {
      asio::read(stream, asio::dynamic_buffer(request),
                 asio::transfer_exactly(headerEnd + length - request.size()), ec);
    }
    {
      // Stored before the answer is written: a client that has its response will find its own
      // request in Request().
      std::lock_guard lock(mutex_);
      request_ = request;
    }
    if (!ec) asio::write(stream, asio::buffer(response_), ec);
  }

  // Works on a copy in lower case, since header names may be written in any case. The text
  // searched for has 17 characters with its line break; stoul skips the blank after it and stops
  // at the line end. Without the header the body counts as empty.
  static size_t ContentLength(std::string header) {
    for (auto& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = header.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(header.substr(at + 17));
  }

  std::string response_;
  asio::ssl::context* tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::string request_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The body's length is counted here, so a caller may pass any text: a body of "gone" gives
// Content-Length 4.
std::string Response(const std::string& status, const std::string& body) {
  return "HTTP/1.0 " + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(HTTPClientUtils, GetSendsTheRequestHeadersAndReturnsTheDocument) {
  LocalHttpServer server(Response("200 OK", "<html>Your IP 192.0.2.44</html>"));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/ip";
  TAnyHTTPClient client(url);
  client.Client().HeaderList = {"X-Test: yes"};
  std::string data;
  client.OnGetResponseData = [&](void*, const std::string& d) { data = d; };
  client.PrepareConnection();
  // Blocks until the exchange is over; the data event has been raised by the time it returns.
  client.Get();
  EXPECT_FALSE(client.WaitForResponse);
  EXPECT_EQ(client.LastResponseError, 0);
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(data, "<html>Your IP 192.0.2.44</html>");
  EXPECT_EQ(client.ResponseStr(), data);
  // Fetched before the lookup below, which sends a second request to the same server and so
  // replaces the kept one.
  const std::string request = server.Request();
  // With start position 0, rfind can match only at the beginning, so this is a test for a prefix.
  EXPECT_EQ(request.rfind("GET /ip HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Accept-Language: en, fr\r\n"), std::string::npos);
  EXPECT_NE(request.find("Connection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_NE(request.find("X-Test: yes\r\n"), std::string::npos);

  std::string ip;
  // The lookup fetches the page with a client of its own and takes the address out of the text
  // around it.
  EXPECT_TRUE(GetInternetIP(url, ip));
  EXPECT_EQ(ip, "192.0.2.44");
}

// Diagnostic switch 210: the exchange in the log as the clients have always shown it, and
// never an Authorization line.
TEST(HTTPClientUtils, SwitchTwoHundredTenTracesTheExchange) {
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TDebugManager> debug{GlobalDebugManager};
  std::vector<std::string> lines;
  GlobalProtocolManager->SetReceiver(
      [&](std::unique_ptr<TProtocolClass> record) { lines.push_back(record->Text); });
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The status is 200 despite the Location header, so the test sees the header reported without a
  // redirect being asked for.
  const std::string response =
      "HTTP/1.0 200 OK\r\nSet-Cookie: session=4711; Path=/\r\nLocation: /elsewhere\r\n"
      "Content-Length: 2\r\n\r\nok";
  // The same exchange runs with the switch off and on, and each line must appear in the second
  // round only.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    lines.clear();
    GlobalDebugManager->LoadIDs(on ? "210" : "");
    LocalHttpServer server(response);
    TAnyHTTPClient client("http://127.0.0.1:" + std::to_string(server.Port()) + "/ip");
    client.Client().HeaderList = {"Authorization: Basic c2VjcmV0"};
    client.PrepareConnection();
    client.Get();
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(has("OnCommand... GET /ip HTTP/1.0"), on);
    EXPECT_EQ(has("OnHeaderData... HTTP/1.0 200 OK"), on);
    EXPECT_EQ(has("hdr>Location: /elsewhere"), on);
    EXPECT_EQ(has("Location changed to \"/elsewhere\""), on);
    EXPECT_EQ(has("Cookie: \"session=4711; Path=/\""), on);
    // Looks for the credential's own text, not just for the header line, and in both rounds.
    for (const std::string& line : lines) EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos);
  }
}

TEST(HTTPClientUtils, FailedLookupsGiveNoAddress) {
  // Connection refused: a port that was just free.
  uint16_t freePort = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor closes at the end of the block, after which nobody listens on this port.
    freePort = probe.local_endpoint().port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(freePort) + "/";
  TAnyHTTPClient client(refused);
  int error = 0;
  client.OnGetResponseError = [&](void*, int code) { error = code; };
  // A blocking call reports failure through the event and LastResponseError, and does not throw.
  client.Get();
  EXPECT_NE(error, 0);
  EXPECT_EQ(client.LastResponseError, error);
  EXPECT_FALSE(client.WaitForResponse);
  // A failed lookup clears the old text too.
  std::string ip = "stale";
  EXPECT_FALSE(GetInternetIP(refused, ip));
  EXPECT_EQ(ip, "");
  EXPECT_EQ(GetInternetIPString(refused), "");

  // An error page is not read for an address.
  LocalHttpServer notFound(Response("404 Not Found", "no 1.2.3.4 here"));
  // The body does hold a valid address; the status alone keeps it from being used.
  EXPECT_EQ(GetInternetIPString("http://127.0.0.1:" + std::to_string(notFound.Port()) + "/"), "");

  // No URL configured: no lookup at all.
  const std::string saved = PublicAddressURL;
  PublicAddressURL.clear();
  EXPECT_FALSE(GetInternetIP("", ip));
  PublicAddressURL = saved;
}

TEST(HTTPClientUtils, HttpsVerifiesTheServerCertificate) {
  TlsTestFiles files;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  // The callback has to be in place before the key file is loaded, because loading is when the
  // password is asked for.
  tls.set_password_callback(
      [](size_t, asio::ssl::context::password_purpose) { return "kelvonuq"; });
  tls.use_certificate_chain_file(files.CertFile());
  tls.use_private_key_file(files.KeyFile(), asio::ssl::context::pem);
  LocalHttpServer server(Response("200 OK", "198.51.100.9"), &tls);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";

  TAnyHTTPClient trusting(url);
  ASSERT_TRUE(trusting.IsSSL);
  // The cast is valid only for an https URL, which the assertion before it has made sure of.
  static_cast<TSslHTTPClient&>(trusting.Client()).CAFile = files.CaFile();
  trusting.Get();
  EXPECT_EQ(trusting.LastResponseError, 0);
  EXPECT_EQ(trusting.ResponseStr(), "198.51.100.9");

  // The test CA is in no trusted store: the same server is refused.
  TAnyHTTPClient strict(url);
  // This client differs from the first only in having no CA file. The server survives the failed
  // handshake, and no body reaches the client.
  strict.Get();
  EXPECT_NE(strict.LastResponseError, 0);
  EXPECT_EQ(strict.ResponseStr(), "");
}

// Runs the loop on this thread until done() holds or a generous bound passes.
bool RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  // A steady clock keeps the bound right even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // An io_context that runs out of work stops, and then runs nothing more until it is restarted.
    if (io.stopped()) io.restart();
    // Short slices let done() be asked again even when no handler becomes ready; SilentServer
    // depends on being polled this way.
    io.run_one_for(std::chrono::milliseconds(20));
  }
  // Asked once more, so a condition met in the last slice counts. done() is called many times and
  // must tolerate that.
  return done();
}

// What a client's events reported, and on which thread.
struct EventLog {
  // The handlers keep the log's address, so the log must stay where it is for as long as events
  // can come.
  explicit EventLog(TAnyHTTPClient& client) {
    client.OnGetResponseData = [this](void*, const std::string& d) {
      ++dataEvents;
      data = d;
      thread = std::this_thread::get_id();
    };
    client.OnGetResponseError = [this](void*, int code) {
      ++errorEvents;
      error = code;
      thread = std::this_thread::get_id();
    };
  }
  int Events() const { return dataEvents + errorEvents; }
  int dataEvents = 0;
  int errorEvents = 0;
  std::string data;
  int error = 0;
  // The initial value matches no running thread, so a missing event also fails the comparison.
  std::thread::id thread;
};

std::string LocalURL(uint16_t port, const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Nothing listens on the port once the function returns, so connecting to it is refused.
uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

TEST(HTTPClientUtils, AsyncGetDeliversTheDocumentOnTheLoopThread) {
  asio::io_context io;
  LocalHttpServer server(Response("200 OK", "<p>Your IP 192.0.2.45</p>"));
  TAnyHTTPClient client(LocalURL(server.Port(), "/ip"));
  EventLog events(client);
  // The loop has to be set before the request starts; without one the request fails, as a later
  // test shows.
  client.SetIoContext(&io);
  client.SetHeaderList({"X-Test: async"});
  client.GetASync();
  // The call only starts the request; the events come from the loop.
  EXPECT_TRUE(client.WaitForResponse);
  // No event can have come from the loop yet, as nothing has turned it so far.
  EXPECT_EQ(events.Events(), 0);
  ASSERT_TRUE(RunUntil(io, [&] { return !client.WaitForResponse; }));
  EXPECT_EQ(events.dataEvents, 1);
  EXPECT_EQ(events.data, "<p>Your IP 192.0.2.45</p>");
  EXPECT_EQ(events.thread, std::this_thread::get_id());
  EXPECT_EQ(client.ResponseStr(), events.data);
  EXPECT_EQ(client.LastResponseError, 0);
  EXPECT_EQ(client.StatusCode(), 200);
  const std::string request = server.Request();
  EXPECT_EQ(request.rfind("GET /ip HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("X-Test: async\r\n"), std::string::npos);

  // The client takes a second request once the first is done; an error status does not
  // escape the loop.
  LocalHttpServer notFound(Response("404 Not Found", "gone"));
  client.SetURL(LocalURL(notFound.Port()));
  client.GetASync();
  ASSERT_TRUE(RunUntil(io, [&] { return !client.WaitForResponse; }));
  // An answer with an error status still counts as data: the second event is a data event, and the
  // code is found in StatusCode().
  EXPECT_EQ(events.dataEvents, 2);
  EXPECT_EQ(client.StatusCode(), 404);
}

TEST(HTTPClientUtils, PostAndPutSendTheSendBody) {
  struct Case {
    // A pointer to the method lets one test body serve both POST and PUT.
    void (TAnyHTTPClient::*start)();
    const char* requestLine;
  };
  const Case cases[] = {{&TAnyHTTPClient::PostASync, "POST /form HTTP/1.0\r\n"},
                        {&TAnyHTTPClient::PutASync, "PUT /form HTTP/1.0\r\n"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.requestLine);
    asio::io_context io;
    LocalHttpServer server(Response("200 OK", "stored"));
    TAnyHTTPClient client(LocalURL(server.Port(), "/form"));
    EventLog events(client);
    client.SetIoContext(&io);
    // Longer than its replacement, so a remainder of it would show in the length and in the body.
    client.SetSendBody("a longer text that is replaced");
    client.SetSendBody("name=V%C3%A4lmaris&n=1");
    (client.*test.start)();
    ASSERT_TRUE(RunUntil(io, [&] { return !client.WaitForResponse; }));
    EXPECT_EQ(events.data, "stored");
    const std::string request = server.Request();
    EXPECT_EQ(request.rfind(test.requestLine, 0), 0u) << request;
    // The body's 22 bytes are counted as they stand, with each percent escape as three.
    EXPECT_NE(request.find("Content-Length: 22\r\n"), std::string::npos) << request;
    // Skips the four characters of the blank line, which leaves exactly the body.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "name=V%C3%A4lmaris&n=1");
  }
}

TEST(HTTPClientUtils, SendBodyIsTheWholeSendStream) {
  TAnyHTTPClient client("http://127.0.0.1/");
  // There is no stream until a body is first set.
  EXPECT_EQ(client.SendStream(), nullptr);
  EXPECT_EQ(client.SendBody(), "");
  client.SetSendBody("first, longer value");
  ASSERT_NE(client.SendStream(), nullptr);
  // The shorter text must cut the stream. Written over the old one without that, it would read
  // "second longer value".
  client.SetSendBody("second");
  // The position is back at the start after writing, ready for the stream to be sent.
  EXPECT_EQ(client.SendStream()->Position(), 0u);
  client.SendStream()->SetPosition(3);  // reading does not depend on the position
  EXPECT_EQ(client.SendBody(), "second");
}

TEST(HTTPClientUtils, AsyncFailuresReachTheErrorEvent) {
  asio::io_context io;
  struct Case {
    const char* name;
    asio::io_context* loop;
  };
  const Case cases[] = {{"connection refused", &io}, {"no event loop", nullptr}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TAnyHTTPClient client(LocalURL(FreePort()));
    EventLog events(client);
    client.SetIoContext(test.loop);
    client.GetASync();
    // RunUntil() asks its condition before it turns the loop, so a failure already reported inside
    // GetASync() passes as well.
    ASSERT_TRUE(RunUntil(io, [&] { return !client.WaitForResponse; }));
    // A failure raises one error event and no data event, and all three places that hold the code
    // agree.
    EXPECT_EQ(events.errorEvents, 1);
    EXPECT_EQ(events.dataEvents, 0);
    EXPECT_NE(events.error, 0);
    EXPECT_EQ(client.LastResponseError, events.error);
    EXPECT_EQ(client.ErrorCode(), events.error);
    EXPECT_EQ(events.thread, std::this_thread::get_id());
  }
}

// Accepts connections and reads the requests, but never answers.
class SilentServer {
 public:
  // Needs no thread: it shares the test's loop and uses only calls that return at once.
  explicit SilentServer(asio::io_context& io)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), socket_(io) {
    acceptor_.non_blocking(true);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Polled from the loop; true once a whole request header has arrived.
  bool HasRequest() {
    asio::error_code ec;
    // The first successful poll accepts the connection; later ones go straight on to reading from
    // it.
    if (!socket_.is_open()) {
      acceptor_.accept(socket_, ec);
      // Usually this only means that no client has connected yet, so the caller polls again.
      if (ec) return false;
      socket_.non_blocking(true);
    }
    char buffer[4096];
    const size_t n = socket_.read_some(asio::buffer(buffer), ec);
    // The header may arrive over several polls, so the pieces are collected; when nothing was
    // there to read, nothing is added.
    if (!ec) received_.append(buffer, n);
    return received_.find("\r\n\r\n") != std::string::npos;
  }

 private:
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  std::string received_;
};

TEST(HTTPClientUtils, DestroyingAClientStopsItsRequestSilently) {
  // In the first round the loop has not run at all when the client is destroyed; in the second its
  // request has arrived and it is waiting for an answer.
  for (const bool waitForServer : {false, true}) {
    SCOPED_TRACE(waitForServer ? "request at the server" : "request not yet sent");
    asio::io_context io;
    SilentServer server(io);
    int events = 0;
    {
      TAnyHTTPClient client(LocalURL(server.Port()));
      client.OnGetResponseData = [&](void*, const std::string&) { ++events; };
      client.OnGetResponseError = [&](void*, int) { ++events; };
      client.SetIoContext(&io);
      client.GetASync();
      // The refused second call must leave the first request running, as the second round still
      // needs that to reach the server.
      EXPECT_THROW(client.GetASync(), std::runtime_error);  // one request at a time
      if (waitForServer) ASSERT_TRUE(RunUntil(io, [&] { return server.HasRequest(); }));
    }
    // Whatever the loop still holds for the freed client must come to nothing.
    if (io.stopped()) io.restart();
    // Gives cancelled operations time to call their handlers; one that still reached the client's
    // events would be counted.
    io.run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events, 0);
  }
}

TEST(HTTPClientUtils, AClientMayBeFreedByItsOwnEvent) {
  asio::io_context io;
  LocalHttpServer server(Response("200 OK", "done"));
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {{"data event", LocalURL(server.Port())},
                        {"error event", LocalURL(FreePort())}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto client = std::make_unique<TAnyHTTPClient>(test.url);
    int events = 0;
    client->OnGetResponseData = [&](void*, const std::string&) {
      // Counted before the reset, since destroying the client may destroy this lambda and its
      // captures with it.
      ++events;
      client.reset();
    };
    client->OnGetResponseError = [&](void*, int) {
      ++events;
      client.reset();
    };
    client->SetIoContext(&io);
    client->GetASync();
    // Waits for the pointer to become null; asking the client itself would touch freed memory.
    ASSERT_TRUE(RunUntil(io, [&] { return client == nullptr; }));
    // After its first event a freed client must not raise another one.
    EXPECT_EQ(events, 1);
  }
}

}  // namespace
