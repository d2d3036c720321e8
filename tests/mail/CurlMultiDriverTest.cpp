/*
 * Runs real HTTP transfers through the curl multi driver against a small server in the same
 * process and checks when and how often the callbacks come. Server, driver and test share one
 * thread and one Qt event loop, so nothing moves unless the test waits through QTest. A transfer
 * starts with Add and ends in its callback, unless it is removed or the driver is destroyed first.
 * The tests cover parallel transfers, a refused connection, cancelled transfers and callbacks that
 * change the driver they are called from.
 */
#include "CurlMultiDriver.h"

#include <gtest/gtest.h>

#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An HTTP server on 127.0.0.1 that answers each request with its path as the body, after
// delayMs, or never when delayMs is negative. Plain sockets on the test's event loop.
class THttpEcho {
 public:
  // The address keeps port 0, so the system picks a free port on bind, and getsockname reads it
  // back for Url. This lets several servers run at once without agreeing on a number.
  explicit THttpEcho(int delayMs = 0) : delayMs_(delayMs) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    accept_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] { Accept(); });
  }
  // Drops the clients and the accept notifier before the listening socket closes, so that no
  // notifier is left watching a closed descriptor.
  ~THttpEcho() {
    clients_.clear();
    accept_.reset();
    close(listener_);
  }
  // Gives a port that was free a moment ago: the probe server binds it, its number is copied for
  // the return, and the probe then closes it. A connection to it is refused.
  static int ClosedPort() {
    THttpEcho probe;
    return probe.port_;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // One accepted connection, kept until the server is destroyed, even after its reply has gone
  // out.
  struct TClient {
    int fd;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer timer;
    ~TClient() {
      // The notifier has to go before its descriptor is closed.
      notifier.reset();
      close(fd);
    }
  };

  void Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto client = std::make_unique<TClient>();
    client->fd = fd;
    client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The handlers keep this raw pointer. It stays valid when clients_ grows, because the vector
    // moves the unique_ptr and not the client, and both handlers hang on objects that the client
    // owns.
    TClient* c = client.get();
    QObject::connect(c->notifier.get(), &QSocketNotifier::activated, [this, c] {
      char buffer[4096];
      const ssize_t n = read(c->fd, buffer, sizeof buffer);
      // One read per connection is enough for these short requests. Left enabled, the notifier
      // would fire again when the peer closes its end.
      c->notifier->setEnabled(false);
      // With a negative delay the request is read and the connection stays open without a reply,
      // so the transfer keeps running on the client's side.
      if (n <= 0 || delayMs_ < 0) return;
      const std::string request(buffer, size_t(n));
      // Takes the text between the first two spaces: in "GET /a HTTP/1.1" the path starts at 4 and
      // the next space is at 6, which leaves "/a".
      const size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      c->timer.setSingleShot(true);
      QObject::connect(&c->timer, &QTimer::timeout, [c, path] {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                  std::to_string(path.size()) +
                                  "\r\nConnection: close\r\n\r\n" + path;
        [[maybe_unused]] ssize_t written = write(c->fd, reply.data(), reply.size());
        shutdown(c->fd, SHUT_RDWR);
      });
      c->timer.start(delayMs_);
    });
    clients_.push_back(std::move(client));
  }

  int delayMs_;
  int listener_ = -1;
  int port_ = 0;
  std::unique_ptr<QSocketNotifier> accept_;
  std::vector<std::unique_ptr<TClient>> clients_;
};

// libcurl takes a return value other than the number of bytes offered as a write error and aborts
// the transfer.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Owns one easy handle and collects its reply. The handle keeps the address of body, so the object
// must stay where it was built; the tests hold it as a local or behind a unique_ptr.
struct TEasy {
  explicit TEasy(const std::string& url) : easy(curl_easy_init()) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  }
  ~TEasy() { curl_easy_cleanup(easy); }
  CURL* easy;
  std::string body;
};

TEST(CurlMultiDriver, RunsTransfersSideBySideWhileTheEventLoopKeepsTurning) {
  THttpEcho server(300);
  TCurlMultiDriver driver;
  std::vector<std::unique_ptr<TEasy>> easies;
  // Keeps a list of results per path rather than one, so that a second callback for the same
  // transfer would be noticed.
  std::map<std::string, std::vector<CURLcode>> results;
  for (const char* path : {"/a", "/b", "/c"}) {
    easies.push_back(std::make_unique<TEasy>(server.Url(path)));
    ASSERT_TRUE(driver.Add(easies.back()->easy, [&results, path](CURLcode r) {
      results[path].push_back(r);
    }));
  }
  EXPECT_FALSE(driver.Add(easies.front()->easy, {}));  // already running
  EXPECT_EQ(driver.RunningCount(), 3u);

  // The ticker shares the event loop with the driver. A driver that blocked during the 300 ms wait
  // would starve it, and 5 ticks of 20 ms are a low bar that a slow machine can still reach.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 3; }, 10000));
  QTest::qWait(50);  // a second callback would come now

  for (size_t i = 0; i < easies.size(); ++i) {
    const std::string path = std::string("/") + char('a' + i);
    EXPECT_EQ(results[path], std::vector<CURLcode>{CURLE_OK}) << path;
    EXPECT_EQ(easies[i]->body, path);
  }
  EXPECT_GE(ticks, 5) << "the three 300 ms waits ran side by side with the loop turning";
  EXPECT_EQ(driver.RunningCount(), 0u);
}

TEST(CurlMultiDriver, AFailedConnectIsReportedThroughTheCallback) {
  const int port = THttpEcho::ClosedPort();
  TCurlMultiDriver driver;
  TEasy easy("http://127.0.0.1:" + std::to_string(port) + "/");
  std::vector<CURLcode> results;
  ASSERT_TRUE(driver.Add(easy.easy, [&](CURLcode r) { results.push_back(r); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, 10000));
  // A refused connection must arrive as one callback with curl's own error code.
  EXPECT_EQ(results, std::vector<CURLcode>{CURLE_COULDNT_CONNECT});
}

TEST(CurlMultiDriver, RemovedOrAbandonedTransfersNeverCallBack) {
  THttpEcho silent(-1);
  int calls = 0;
  TEasy removed(silent.Url("/removed"));
  TEasy abandoned(silent.Url("/abandoned"));
  {
    // The inner block destroys the driver while one transfer is still running, and the easy
    // handles outlive it.
    TCurlMultiDriver driver;
    ASSERT_TRUE(driver.Add(removed.easy, [&](CURLcode) { ++calls; }));
    ASSERT_TRUE(driver.Add(abandoned.easy, [&](CURLcode) { ++calls; }));
    // Gives both transfers time to get under way, so the removal meets running ones.
    QTest::qWait(100);
    driver.Remove(removed.easy);
    driver.Remove(removed.easy);  // a second time does nothing
    EXPECT_FALSE(driver.IsRunning(removed.easy));
    EXPECT_TRUE(driver.IsRunning(abandoned.easy));
  }
  // Keeps the loop turning after the driver is gone, so a late callback would be counted.
  QTest::qWait(100);
  EXPECT_EQ(calls, 0);
}

TEST(CurlMultiDriver, ACallbackMayStartTheNextTransferOrDestroyTheDriver) {
  THttpEcho server;
  // Held by pointer so that a callback can destroy it.
  auto driver = std::make_unique<TCurlMultiDriver>();
  TEasy first(server.Url("/first"));
  TEasy second(server.Url("/second"));
  std::vector<std::string> order;
  ASSERT_TRUE(driver->Add(first.easy, [&](CURLcode) {
    order.push_back("first");
    // The same handle again, and a second one, from inside the callback.
    curl_easy_setopt(first.easy, CURLOPT_URL, server.Url("/again").c_str());
    first.body.clear();
    // The finished handle is added again from its own callback, which works only if the driver has
    // let go of it before calling.
    EXPECT_TRUE(driver->Add(first.easy, [&](CURLcode) { order.push_back("again"); }));
    EXPECT_TRUE(driver->Add(second.easy, [&](CURLcode) {
      order.push_back("second");
      // Destroys the driver inside a callback it is still running, so it must not touch its own
      // members after the call returns.
      driver.reset();
    }));
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return driver == nullptr; }, 10000));
  QTest::qWait(100);
  // "/again" and "/second" race. If the second finishes first, the driver is gone and "again"
  // never comes, so the list has two or three entries, with "second" last either way.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), "first");
  EXPECT_EQ(order.back(), "second") << "nothing runs after the driver is gone";
}

}  // namespace
