#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "AsioSupport.h"
#include "GlobalObject.h"
#include "HTTPClientUtils.h"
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
  EXPECT_TRUE(TAnyHTTPClient("http://127.0.0.1/?scheme=https").IsSSL);
  EXPECT_TRUE(TAnyHTTPClient("HTTPS://example.test/").IsSSL);
  EXPECT_FALSE(TAnyHTTPClient("http://127.0.0.1/ip").IsSSL);
}

TEST(HTTPClientUtils, ClientsCountThemselvesWhileTheyLive) {
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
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
  explicit LocalHttpServer(std::string response, asio::ssl::context* tls = nullptr)
      : response_(std::move(response)),
        tls_(tls),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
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
  void Serve() {
    while (!stop_) {
      asio::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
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
    asio::read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    {
      std::lock_guard lock(mutex_);
      request_ = request;
    }
    if (!ec) asio::write(stream, asio::buffer(response_), ec);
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
  client.Get();
  EXPECT_FALSE(client.WaitForResponse);
  EXPECT_EQ(client.LastResponseError, 0);
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(data, "<html>Your IP 192.0.2.44</html>");
  EXPECT_EQ(client.ResponseStr(), data);
  const std::string request = server.Request();
  EXPECT_EQ(request.rfind("GET /ip HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Accept-Language: en, fr\r\n"), std::string::npos);
  EXPECT_NE(request.find("Connection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_NE(request.find("X-Test: yes\r\n"), std::string::npos);

  std::string ip;
  EXPECT_TRUE(GetInternetIP(url, ip));
  EXPECT_EQ(ip, "192.0.2.44");
}

TEST(HTTPClientUtils, FailedLookupsGiveNoAddress) {
  // Connection refused: a port that was just free.
  uint16_t freePort = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    freePort = probe.local_endpoint().port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(freePort) + "/";
  TAnyHTTPClient client(refused);
  int error = 0;
  client.OnGetResponseError = [&](void*, int code) { error = code; };
  client.Get();
  EXPECT_NE(error, 0);
  EXPECT_EQ(client.LastResponseError, error);
  EXPECT_FALSE(client.WaitForResponse);
  std::string ip = "stale";
  EXPECT_FALSE(GetInternetIP(refused, ip));
  EXPECT_EQ(ip, "");
  EXPECT_EQ(GetInternetIPString(refused), "");

  // An error page is not read for an address.
  LocalHttpServer notFound(Response("404 Not Found", "no 1.2.3.4 here"));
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
  tls.set_password_callback(
      [](size_t, asio::ssl::context::password_purpose) { return "kelvonuq"; });
  tls.use_certificate_chain_file(files.CertFile());
  tls.use_private_key_file(files.KeyFile(), asio::ssl::context::pem);
  LocalHttpServer server(Response("200 OK", "198.51.100.9"), &tls);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";

  TAnyHTTPClient trusting(url);
  ASSERT_TRUE(trusting.IsSSL);
  static_cast<TSslHTTPClient&>(trusting.Client()).CAFile = files.CaFile();
  trusting.Get();
  EXPECT_EQ(trusting.LastResponseError, 0);
  EXPECT_EQ(trusting.ResponseStr(), "198.51.100.9");

  // The test CA is in no trusted store: the same server is refused.
  TAnyHTTPClient strict(url);
  strict.Get();
  EXPECT_NE(strict.LastResponseError, 0);
  EXPECT_EQ(strict.ResponseStr(), "");
}

}  // namespace
