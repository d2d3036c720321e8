/*
 * Runs curl transfers on the Qt event loop without a thread of their own. Curl says through
 * OnSocket and OnTimer what it waits for; notifiers and one timer do the waiting and call
 * SocketAction, which lets curl work and then hands finished transfers to their callbacks. The
 * easy handles stay the caller's: they are taken out of the multi handle here but not freed.
 */
#include "CurlMultiDriver.h"

#include <QSocketNotifier>
#include <QTimer>
#include <mutex>
#include <utility>
#include <vector>

#include "ErrorGuard.h"

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A notifier may be the one whose signal is being handled, so it is switched off now and
// deleted once the event loop has left it.
void Retire(QSocketNotifier*& notifier) {
  if (notifier == nullptr) return;
  notifier->setEnabled(false);
  notifier->disconnect();
  notifier->deleteLater();
  notifier = nullptr;
}

}  // namespace

TCurlMultiDriver::TCurlMultiDriver(QObject* parent) : QObject(parent) {
  InitCurlOnce();
  multi_ = curl_multi_init();
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { SocketAction(CURL_SOCKET_TIMEOUT, 0); });
  // The driver stays usable as an object, but Add then refuses every transfer.
  if (multi_ == nullptr) {
    SendProtocol(ptError, "TCurlMultiDriver.Create... curl_multi_init failed");
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TCurlMultiDriver::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TCurlMultiDriver::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

TCurlMultiDriver::~TCurlMultiDriver() {
  *alive_ = false;
  timer_->stop();
  if (multi_ != nullptr) {
    // Transfers still running end without their callback. Curl may call OnSocket during these
    // steps, so the watches are retired only afterwards.
    for (auto& [easy, onDone] : transfers_) curl_multi_remove_handle(multi_, easy);
    transfers_.clear();
    curl_multi_cleanup(multi_);
  }
  for (auto& [fd, watch] : watches_) Retire(watch.Read), Retire(watch.Write);
}

bool TCurlMultiDriver::Add(CURL* easy, TOnDone onDone) {
  if (multi_ == nullptr || easy == nullptr || IsRunning(easy)) return false;
  const CURLMcode code = curl_multi_add_handle(multi_, easy);
  if (code != CURLM_OK) {
    SendProtocol(ptError, std::string("TCurlMultiDriver.Add... ") + curl_multi_strerror(code));
    return false;
  }
  // Storing the callback after the add is early enough: curl only arms the timer there, and the
  // transfer is driven from the event loop.
  transfers_[easy] = std::move(onDone);
  return true;
}

// The callback is dropped without a call. A handle that is unknown or already finished is ignored.
void TCurlMultiDriver::Remove(CURL* easy) {
  auto found = transfers_.find(easy);
  if (found == transfers_.end()) return;
  transfers_.erase(found);
  curl_multi_remove_handle(multi_, easy);
}

int TCurlMultiDriver::OnSocket(CURL*, curl_socket_t fd, int what, void* driver, void*) {
  auto* self = static_cast<TCurlMultiDriver*>(driver);
  if (what == CURL_POLL_REMOVE)
    self->Unwatch(fd);
  else
    self->Watch(fd, what);
  return 0;
}

// curl must not be called from inside its timer callback, so the timer only arms Qt's.
int TCurlMultiDriver::OnTimer(CURLM*, long timeoutMs, void* driver) {
  auto* self = static_cast<TCurlMultiDriver*>(driver);
  if (timeoutMs < 0)
    self->timer_->stop();
  else
    self->timer_->start(static_cast<int>(timeoutMs));
  return 0;
}

void TCurlMultiDriver::Watch(curl_socket_t fd, int what) {
  // Curl calls again when its needs change: going from in and out to in alone retires the write
  // notifier and keeps the read one.
  TWatch& watch = watches_[fd];
  auto ensure = [&](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool wanted,
                    int event) {
    if (!wanted) return Retire(notifier);
    if (notifier != nullptr) return;
    notifier = new QSocketNotifier(fd, type, this);
    connect(notifier, &QSocketNotifier::activated, this,
            [this, fd, event] { SocketAction(fd, event); });
  };
  ensure(watch.Read, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, CURL_CSELECT_IN);
  ensure(watch.Write, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, CURL_CSELECT_OUT);
}

void TCurlMultiDriver::Unwatch(curl_socket_t fd) {
  auto found = watches_.find(fd);
  if (found == watches_.end()) return;
  Retire(found->second.Read);
  Retire(found->second.Write);
  watches_.erase(found);
}

void TCurlMultiDriver::SocketAction(curl_socket_t fd, int events) {
  if (multi_ == nullptr) return;
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multi_, fd, events, &running);
  if (code != CURLM_OK)
    SendProtocol(ptError,
                 std::string("TCurlMultiDriver.SocketAction... ") + curl_multi_strerror(code));
  // Must stay the last step, since a callback run in it may delete the driver.
  CollectDone();
}

void TCurlMultiDriver::CollectDone() {
  // This copy keeps the flag readable after a callback has deleted the driver; the destructor sets
  // it to false, and the loop then ends before touching a member.
  const std::shared_ptr<bool> alive = alive_;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Handle and result are copied out first, because the message is no longer valid once the
    // handle is removed.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) continue;
    // The entry is gone before the callback runs, so the callback may add the same handle again.
    TOnDone onDone = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    if (onDone) Guarded("TCurlMultiDriver.OnDone", [&] { onDone(result); });
    if (!*alive) return;
  }
}
