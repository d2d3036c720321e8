#pragma once
// libcurl's multi interface driven by the Qt event loop: curl names the sockets to watch and
// when it wants to be woken, socket notifiers and one timer do the watching, and every finished
// transfer is handed to its callback from the event loop. No thread, no waiting loop: the mail
// and download clients all share the GUI thread with everything else.

#include <curl/curl.h>

#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

class TCurlMultiDriver : public QObject {
  Q_OBJECT
 public:
  // The transfer's result; called once, after the easy handle has left the multi handle, so
  // the callback may clean it up, add it (or another one) again, or destroy the driver.
  using TOnDone = std::function<void(CURLcode result)>;

  explicit TCurlMultiDriver(QObject* parent = nullptr);
  // Transfers still running end without their callbacks; their easy handles stay the callers'.
  ~TCurlMultiDriver() override;
  TCurlMultiDriver(const TCurlMultiDriver&) = delete;
  TCurlMultiDriver& operator=(const TCurlMultiDriver&) = delete;

  // Starts a transfer of easy, which stays the caller's and must live until onDone ran or
  // Remove took it back. False (and no callback) when curl refuses the handle or it runs here
  // already.
  bool Add(CURL* easy, TOnDone onDone);
  // Ends a running transfer without its callback; does nothing for a handle not running here.
  void Remove(CURL* easy);
  bool IsRunning(CURL* easy) const { return transfers_.count(easy) != 0; }
  size_t RunningCount() const { return transfers_.size(); }

 private:
  struct TWatch {
    QSocketNotifier* Read = nullptr;
    QSocketNotifier* Write = nullptr;
  };

  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* driver, void* socketp);
  static int OnTimer(CURLM* multi, long timeoutMs, void* driver);
  void Watch(curl_socket_t fd, int what);
  void Unwatch(curl_socket_t fd);
  void SocketAction(curl_socket_t fd, int events);
  void CollectDone();

  CURLM* multi_ = nullptr;
  QTimer* timer_ = nullptr;  // child of this object
  std::map<curl_socket_t, TWatch> watches_;
  std::map<CURL*, TOnDone> transfers_;
  // Cleared by the destructor: a callback that destroyed the driver stops the loop that called it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
