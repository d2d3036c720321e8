/*
 * Runs HTTP requests through libcurl, blocking or driven by an asio event loop, and reads the
 * public IPv4 address from a web page with the blocking form. Both forms share SetUpRequest, which
 * fills a TRequest with options, headers and body, and FinishRequest, which stores the result in
 * the client and raises its event. In between, the blocking form calls curl_easy_perform, while
 * TAsyncRequest passes socket and timer wake-ups between libcurl and the loop. User events may
 * free the client, so code after them uses local copies or checks that the object still lives.
 */
#include "HTTPClientUtils.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "AsciiText.h"
#include "DebugerUtils.h"
#include "ProtocolUtils.h"

std::string PublicAddressURL = DefaultPublicAddressURL;

namespace {

// Diagnostic switches of the HTTP clients (200, 201, 205, 210); all off unless loaded.
bool DebugSwitch(int index) {
  return GlobalDebugManager != nullptr && GlobalDebugManager->DisplayMessage(index);
}

// Milliseconds of a clock that never jumps back; only the difference of two values means anything,
// not a time of day.
uint64_t TickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The client's constructor calls this, so the global set-up is done before any TRequest creates a
// curl handle; clients built at once on several threads wait for the one call.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Peer text in a log line: control characters shown as \xNN.
std::string Escaped(const char* data, size_t size) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r' || c == '\n') continue;
    // An ESC byte, 0x1B, becomes the four characters \x1B: 0x1B >> 4 is 1 and 0x1B & 15 is 11, the
    // hex digit B. Bytes from 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// curl's verbose channel reaches the log only as its informational lines and header lines,
// escaped, and never with credentials; bodies and TLS records are dropped.
int FilteredCurlDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  const std::string_view text(data, size);
  size_t start = 0;
  // One call may carry several header lines, so the block is cut at each line feed. A last line
  // without one ends at text.size(), and start then moves past the end and stops the loop.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !StartsWithTextAscii(line, "Authorization:") &&
        !StartsWithTextAscii(line, "Proxy-Authorization:")) {
      const std::string escaped = Escaped(line.data(), line.size());
      if (type == CURLINFO_HEADER_OUT) {
        SendProtocol(ptSocket, "OnCommand... " + escaped);
      } else if (type == CURLINFO_HEADER_IN) {
        SendProtocol(ptSocket, "hdr>" + escaped);
        SendProtocol(ptSocket, "OnHeaderData... " + escaped);
        // Takes the length of the header name with its colon, 9 for "Location:" and 11 for
        // "Set-Cookie:", and returns the escaped rest without leading blanks.
        const auto value = [&](size_t nameLength) {
          std::string_view v = line.substr(nameLength);
          while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
          return Escaped(v.data(), v.size());
        };
        if (StartsWithTextAscii(line, "Location:"))
          SendProtocol(ptSocket, "Location changed to \"" + value(9) + "\"");
        else if (StartsWithTextAscii(line, "Set-Cookie:"))
          SendProtocol(ptSocket, "Cookie: \"" + value(11) + "\"");
      } else {
        SendProtocol(ptSocket, escaped);
      }
    }
    start = end + 1;
  }
  return 0;
}

struct Transfer {
  THTTPClient* client;
  // Collected here and moved to ResponseStr only after success, so a broken transfer never shows a
  // partial body to the client's user.
  std::string body;
  bool begun = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The count and the clock restart with the first piece of the body, so the logged rate leaves
  // out connecting and waiting for the server. An answer without a body keeps the values from
  // SetUpRequest.
  if (!transfer->begun) {
    transfer->begun = true;
    transfer->client->ByteCount = 0;
    transfer->client->StartTime = TickCount();
    if (DebugSwitch(210)) SendProtocol(ptSocket, "OnDocBegin...");
  }
  transfer->body.append(data, bytes);
  transfer->client->ByteCount += static_cast<int64_t>(bytes);
  // libcurl takes any other number than the one it passed in as a write error and aborts the
  // transfer.
  return bytes;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

// Everything one transfer needs, kept together so that an asynchronous request owns it
// for as long as libcurl works on it.
struct THTTPClient::TRequest {
  explicit TRequest(THTTPClient* client) : transfer{client, {}, false} {}
  // May be null when libcurl cannot create a handle; SetUpRequest tests it before the first option
  // is set.
  CurlHandle curl{curl_easy_init(), &curl_easy_cleanup};
  CurlList headers{nullptr, &curl_slist_free_all};
  Transfer transfer;
  std::string sendBody;
  char errorText[CURL_ERROR_SIZE] = {};
};

THTTPClient::THTTPClient(const std::string& aURLString) : URLString(aURLString) { InitCurlOnce(); }

void THTTPClient::PrepareConnection() { Prepared_ = true; }

// Applies all settings of one request to its fresh handle. libcurl keeps only pointers to the
// header list, the send body, the error buffer and the transfer, so Request must stay in place
// until the transfer has ended.
void THTTPClient::SetUpRequest(TRequest& Request, TMethod Method) {
  // Tested first, so that a refused call changes nothing in the client while its asynchronous
  // request is running.
  if (Busy()) throw std::runtime_error("a request is running already");
  if (!Prepared_) PrepareConnection();
  if (!Request.curl) throw std::runtime_error("curl_easy_init failed");
  auto addHeader = [&Request](const std::string& line) {
    curl_slist* next = curl_slist_append(Request.headers.get(), line.c_str());
    if (next == nullptr) throw std::runtime_error("out of memory");
    // The append returns the head of the same list, so the old pointer must be given up before
    // reset; otherwise reset would free the list just extended. When the append fails, the old
    // list is still owned and is freed with the request.
    Request.headers.release();
    Request.headers.reset(next);
  };
  addHeader("Accept-Language: en, fr");
  addHeader("Connection: Keep-Alive");
  for (const auto& line : HeaderList) addHeader(line);

  CURL* handle = Request.curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, URLString.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, Request.headers.get());
  // The asterisk matches every host, so proxies set in the environment are ignored too.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  // Limits the whole transfer, including connecting and redirects; 0 would mean no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // The plain client speaks only http, even after a redirect. ApplyTlsSettings runs later and
  // replaces both protocol lists for the TLS client, so that call has to stay below these lines.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &Request.transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, Request.errorText);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  if (DebugSwitch(210)) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &FilteredCurlDebug);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }
  if (Method != TMethod::Get) {
    // A copy, so that the stream may change while the request runs.
    if (SendStream) Request.sendBody = SendStream->Bytes();
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Not copied by libcurl, so sendBody must not change from here on. For an empty body the
    // pointer is still not null, which makes libcurl send zero bytes instead of asking a read
    // callback for data.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, Request.sendBody.data());
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // text up to the first one.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(Request.sendBody.size()));
    // Changes only the verb in the request line; the body still travels the way set up for POST.
    if (Method == TMethod::Put) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  ApplyTlsSettings(handle);

  // Cleared after everything that can throw, so a failed set-up keeps the previous response, while
  // a transport failure later leaves an empty one.
  ResponseStr.clear();
  ByteCount = 0;
  StartTime = TickCount();
}

// Common end of blocking and asynchronous requests. A transport failure raises only the error
// event and returns; any HTTP answer raises the data event, and a status of 400 or more throws
// after it.
void THTTPClient::FinishRequest(TRequest& Request, int Code) {
  CURL* handle = Request.curl.get();
  // Stays 0 when no response arrived, for example when the connection was refused.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  StatusCode = static_cast<int>(status);
  ErrorCode = Code;
  if (Code != CURLE_OK) {
    SendProtocol(
        ptError,
        "Request done, error #" + std::to_string(ErrorCode) + " (" +
            (Request.errorText[0] ? Request.errorText : curl_easy_strerror(CURLcode(Code))) + ")");
    // A copy: the event may free this client.
    if (auto event = OnGetResponseError) event(this, Code);
    return;
  }
  if (DebugSwitch(210)) SendProtocol(ptSocket, "OnDocEnd...");
  ResponseStr = std::move(Request.transfer.body);
  LogTransferRate();
  if (DebugSwitch(210)) {
    SendProtocol(ptSocket, "Request done, StatusCode #" + std::to_string(StatusCode));
  }
  // Nothing of this client is read after the event, which may free it.
  const bool failed = StatusCode >= 400;
  const std::string failure =
      failed ? "HTTP status " + std::to_string(StatusCode) + " from " + URLString : "";
  // Data refers to ResponseStr itself, so a handler that frees this client or starts its next
  // request must first copy whatever it still needs.
  if (auto event = OnGetResponseData) event(this, ResponseStr);
  // From Get() this reaches the caller; in an asynchronous request Complete catches and reports
  // it.
  if (failed) throw std::runtime_error(failure);
}

void THTTPClient::Get() {
  TRequest request(this);
  SetUpRequest(request, TMethod::Get);
  const CURLcode code = curl_easy_perform(request.curl.get());
  FinishRequest(request, code);
}

// One request driven by libcurl's multi interface from the loop: libcurl says which
// sockets to watch and when to wake it, the loop's descriptors and timer do the waiting.
// Handlers hold only a weak reference, so a request stopped by its client's destruction
// leaves behind nothing they could touch.
struct THTTPClient::TAsyncRequest : std::enable_shared_from_this<TAsyncRequest> {
  // One socket that libcurl wants watched. Wait handlers share ownership, so the flags they write
  // still exist after the socket has left the map.
  struct Watch {
    Watch(const asio::any_io_executor& loop, curl_socket_t fd) : descriptor(loop, fd), fd(fd) {}
    asio::posix::stream_descriptor descriptor;  // lent by libcurl, never closed by us
    curl_socket_t fd;
    int interest = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool readArmed = false;
    bool writeArmed = false;
    bool active = true;
  };

  // Needs a client whose IoContext is set, because the timer is built on it; StartAsync checks
  // this beforehand.
  TAsyncRequest(THTTPClient* client, TMethod method, std::string where)
      : client(client),
        method(method),
        where(std::move(where)),
        request(client),
        timer(*client->IoContext) {}

  ~TAsyncRequest() {
    Stop();
    // Runs after Stop has removed the easy handle and before the members are destroyed, so
    // callbacks raised while connections close still find a valid object, and Track ignores them
    // because stopped is set.
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Must run on an object already owned by a shared_ptr, since the handlers take weak_from_this.
  // Adding the handle sends nothing yet: libcurl asks for a timeout through OnTimer, and when that
  // timer fires on the loop, Act begins the transfer.
  void Start() {
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    if (curl_multi_add_handle(multi, request.curl.get()) != CURLM_OK) {
      throw std::runtime_error("curl_multi_add_handle failed");
    }
    added = true;
  }

  // Detaches the transfer from the loop; its connection is closed with the multi handle.
  // The loop lets go of the sockets before libcurl may close them.
  void Stop() {
    // Complete, the client's destructor and this object's destructor may all get here; only the
    // first call has work to do.
    if (stopped) return;
    // Set before the handle is removed, because that removal can call back into Track and Wake.
    stopped = true;
    for (auto& [fd, watch] : sockets) Forget(*watch);
    sockets.clear();
    timer.cancel();
    if (added) curl_multi_remove_handle(multi, request.curl.get());
  }

  static void Forget(Watch& watch) {
    // A wait that had already finished may have its handler queued, and that one is not told of
    // the cancellation; this flag turns it away.
    watch.active = false;
    watch.descriptor.release();  // cancels its waits; the socket stays libcurl's
  }

  static int OnSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    try {
      static_cast<TAsyncRequest*>(self)->Track(fd, what);
      return 0;
    } catch (...) {
      return -1;  // libcurl fails the transfer; no exception may cross its C frames
    }
  }

  static int OnTimer(CURLM*, long timeoutMs, void* self) {
    static_cast<TAsyncRequest*>(self)->Wake(timeoutMs);
    return 0;
  }

  // Follows libcurl's wishes for one socket: creates, updates or drops its watch. If the interest
  // changes from in (1) to out (2), a pending read wait is not cancelled; it may fire once more,
  // and Arm then does not renew it.
  void Track(curl_socket_t fd, int what) {
    if (stopped) return;
    auto found = sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found != sockets.end()) {
        Forget(*found->second);
        sockets.erase(found);
      }
      return;
    }
    if (found == sockets.end()) {
      found = sockets.emplace(fd, std::make_shared<Watch>(timer.get_executor(), fd)).first;
    }
    found->second->interest = what;
    Arm(found->second);
  }

  // Starts the waits that are wanted and not yet pending. Each wait reports once, so this is
  // called again after every event; the armed flags prevent two waits for the same direction.
  void Arm(const std::shared_ptr<Watch>& watch) {
    if ((watch->interest & CURL_POLL_IN) && !watch->readArmed) {
      watch->readArmed = true;
      WaitOn(watch, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    }
    if ((watch->interest & CURL_POLL_OUT) && !watch->writeArmed) {
      watch->writeArmed = true;
      WaitOn(watch, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
    }
  }

  void WaitOn(const std::shared_ptr<Watch>& watch, asio::posix::descriptor_base::wait_type type,
              int event) {
    watch->descriptor.async_wait(
        type, [weak = weak_from_this(), watch, event](const asio::error_code& ec) {
          (event == CURL_CSELECT_IN ? watch->readArmed : watch->writeArmed) = false;
          if (ec == asio::error::operation_aborted) return;
          auto self = weak.lock();
          if (!self || !watch->active || self->stopped) return;
          self->Act(watch->fd, ec ? CURL_CSELECT_ERR : event);
          // Tested again because Act may have completed the request or dropped this socket.
          if (!ec && watch->active && !self->stopped) self->Arm(watch);
        });
  }

  void Wake(long timeoutMs) {
    if (stopped) return;
    // -1 is libcurl's way of saying that it needs no timer now.
    if (timeoutMs < 0) {
      timer.cancel();
      return;
    }
    // Setting a new expiry cancels the earlier wait, so a single timer is enough. Even a timeout
    // of 0 goes through the loop, because libcurl must not be entered again from inside its own
    // callback.
    timer.expires_after(std::chrono::milliseconds(timeoutMs));
    timer.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      auto self = weak.lock();
      if (self && !self->stopped) self->Act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Tells libcurl what happened and then looks for the end of the transfer. Must be called from
  // loop handlers only, never from a libcurl callback.
  void Act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        Complete(message->data.result);
        // The multi handle holds just this one transfer, and Complete has removed it, so no
        // further message may be read.
        return;
      }
    }
  }

  // Ends the request before its events fire, so that they may start the next request or
  // free the client; afterwards nothing here reads the client again.
  void Complete(CURLcode code) {
    // The client's Async_ may be the last owner, and it is reset below while this method still
    // uses its members.
    auto keep = shared_from_this();
    Stop();
    THTTPClient* owner = client;
    client = nullptr;
    // Makes Busy() false before the events, so that a handler can start the next request on the
    // same client.
    owner->Async_.reset();
    try {
      owner->FinishRequest(request, code);
    } catch (...) {
      // Stops exceptions of the user's handler and the throw for HTTP status 400 and above from
      // escaping into the event loop.
      ReportCurrentException(where);
    }
  }

  THTTPClient* client;
  TMethod method;
  std::string where;  // "<Class>.<Method>" for reports
  TRequest request;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  bool added = false;
  bool stopped = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> sockets;
};

THTTPClient::~THTTPClient() {
  if (Async_) {
    // Resetting the pointer alone might not end the request, since a handler further up the stack
    // can hold it as well; Stop makes sure that no event follows.
    Async_->Stop();
    Async_->client = nullptr;
  }
}

void THTTPClient::StartAsync(TMethod Method) {
  // Indexed by the value of TMethod, so the order must match the enum: Get 0, Post 1, Put 2.
  static const char* names[] = {"GetASync", "PostASync", "PutASync"};
  const std::string where = std::string(ClassName()) + "." + names[static_cast<int>(Method)];
  if (IoContext == nullptr) {
    // Uses the normal error path with a request that was never sent, so the caller gets
    // OnGetResponseError before this call returns. That event may free the client, hence the
    // immediate return.
    TRequest failed(this);
    std::snprintf(failed.errorText, sizeof failed.errorText, "%s without an event loop",
                  where.c_str());
    FinishRequest(failed, CURLE_FAILED_INIT);
    return;
  }
  auto async = std::make_shared<TAsyncRequest>(this, Method, where);
  SetUpRequest(async->request, Method);
  async->Start();
  // Stored only once the start has succeeded; if anything above throws, the local pointer cleans
  // up and the client is not left busy.
  Async_ = std::move(async);
}

void THTTPClient::GetASync() { StartAsync(TMethod::Get); }
void THTTPClient::PostASync() { StartAsync(TMethod::Post); }
void THTTPClient::PutASync() { StartAsync(TMethod::Put); }

void THTTPClient::LogTransferRate() const {
  if (!DebugSwitch(210)) return;
  const uint64_t elapsed = TickCount() - StartTime;
  std::string text = std::to_string(ByteCount) + " bytes document received/sent in ";
  if (elapsed >= 5000) {
    // Small counts are multiplied first to keep precision: 20000 bytes in 6000 ms give 20000000 /
    // 6000 = 3333. From 32768 bytes on the division comes first and rounds down to whole
    // thousands: 60000 bytes in 8000 ms give 7 * 1000 = 7000.
    const uint64_t rate = ByteCount < 32768 ? static_cast<uint64_t>(ByteCount) * 1000 / elapsed
                                            : static_cast<uint64_t>(ByteCount) / elapsed * 1000;
    text += std::to_string(elapsed / 1000) + " seconds (" + std::to_string(rate) + " Bytes/sec)";
  } else {
    text += std::to_string(elapsed) + " milliseconds";
  }
  SendProtocol(ptSocket, "! " + text);
}

void TSslHTTPClient::PrepareConnection() { THTTPClient::PrepareConnection(); }

void TSslHTTPClient::ApplyTlsSettings(void* Curl) {
  CURL* handle = static_cast<CURL*>(Curl);
  // Plain http stays allowed for the first request, because the wrapper also picks this client for
  // an http URL that merely contains "https" in its query. Redirects may lead to https only.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(
      handle, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate be issued for the host name in the URL; the line above checks
  // the chain up to a trusted root.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, CAFile.c_str());
  if (CacheSession) {
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 1L);
  }
}

TAnyHTTPClient::TAnyHTTPClient(const std::string& aURLString, bool ShowProtocol) {
  const std::string upper = UpperAsciiText(aURLString);
  IsSSL = upper.find("HTTPS") != std::string::npos;
  if (IsSSL) {
    Inner_ = std::make_unique<TSslHTTPClient>(aURLString);
  } else {
    Inner_ = std::make_unique<THTTPClient>(aURLString);
  }
  // The user's event may free this client (the natural end of an asynchronous request),
  // so the state after it is set only while the client lives.
  Inner_->OnGetResponseData = [this](void* Sender, const std::string& Data) {
    // Taken before the event, since Alive_ itself is gone if the handler frees this object.
    const std::weak_ptr<bool> alive = Alive_;
    if (auto event = OnGetResponseData) event(Sender, Data);
    if (alive.expired()) return;
    WaitForResponse = false;
  };
  Inner_->OnGetResponseError = [this](void* Sender, int Code) {
    const std::weak_ptr<bool> alive = Alive_;
    if (auto event = OnGetResponseError) event(Sender, Code);
    if (alive.expired()) return;
    WaitForResponse = false;
    // A transport failure does not throw, so GetInternetIP learns of it from this field after
    // Get() returns.
    LastResponseError = Code;
  };
  Inner_->HeaderList.clear();
}

TAnyHTTPClient::~TAnyHTTPClient() = default;

void TAnyHTTPClient::Get() {
  WaitForResponse = true;
  LastResponseError = 0;
  Inner_->Get();
}

// The flags are set before the start because a missing event loop raises the error event inside
// that call, and setting them afterwards would wipe out its result. Nothing is touched after the
// call, as that event may free this object.
void TAnyHTTPClient::StartAsync(void (THTTPClient::*Start)()) {
  WaitForResponse = true;
  LastResponseError = 0;
  (Inner_.get()->*Start)();
}

void TAnyHTTPClient::GetASync() { StartAsync(&THTTPClient::GetASync); }
void TAnyHTTPClient::PostASync() { StartAsync(&THTTPClient::PostASync); }
void TAnyHTTPClient::PutASync() { StartAsync(&THTTPClient::PutASync); }

std::string TAnyHTTPClient::SendBody() const {
  return Inner_->SendStream ? Inner_->SendStream->Bytes() : std::string();
}

// A request already running is not affected, because SetUpRequest gave it its own copy of the
// body.
void TAnyHTTPClient::SetSendBody(const std::string& Value) {
  if (!Inner_->SendStream) Inner_->SendStream = std::make_unique<TMemoryStream>();
  TMemoryStream& stream = *Inner_->SendStream;
  stream.Clear();
  stream.Write(Value.data(), Value.size());
  stream.SetPosition(0);
}

// Returns false with an empty IP when no URL is set, the transfer fails, the status is 400 or
// above, or the page holds no valid address. Exceptions are reported here and do not reach the
// caller.
bool GetInternetIP(const std::string& URL, std::string& IP, bool ShowProtocol) {
  IP.clear();
  if (DebugSwitch(205)) SendProtocol(ptDebug, "GetInternetIP...");
  const std::string url = URL.empty() ? PublicAddressURL : URL;
  if (url.empty()) return false;
  try {
    TAnyHTTPClient client(url, ShowProtocol);
    client.PrepareConnection();
    client.Get();
    if (client.LastResponseError != 0) return false;
    const bool found = ExtractIPAddress(client.ResponseStr(), IP);
    if (found && DebugSwitch(200)) {
      SendProtocol(ptInfoDetail, "IP-Adresse im Internet ist " + IP);
    } else if (!found && DebugSwitch(201)) {
      SendProtocol(ptError, "IP-Adresse konnte nicht ermittelt werden!");
    }
    return found;
  } catch (...) {
    IP.clear();
    ReportCurrentException("GetInternetIP");
    return false;
  }
}

std::string GetInternetIPString(const std::string& URL, bool ShowProtocol) {
  std::string ip;
  return GetInternetIP(URL, ip, ShowProtocol) ? ip : std::string();
}

bool ExtractIPAddress(const std::string& Text, std::string& IP) {
  IP.clear();
  std::string groups[4];
  int group = -1;        // -1: not inside a run
  bool tooMany = false;  // the run reached a fifth group
  bool dotAfterFourth = false;
  // One position past the end stands for the character that ends a run at the very end.
  for (size_t i = 0; i <= Text.size(); ++i) {
    const char c = i < Text.size() ? Text[i] : '\0';
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      if (group < 0) {
        for (auto& g : groups) g.clear();
        group = 0;
        tooMany = false;
        dotAfterFourth = false;
      }
      // A digit after a dot that followed the fourth group: the run is not an address.
      if (dotAfterFourth) tooMany = true;
      if (!tooMany) groups[group] += c;
    } else if (c == '.' && group >= 0) {
      if (group == 3) {
        dotAfterFourth = true;
      } else if (!tooMany) {
        ++group;
      }
    } else if (group >= 0) {
      // The test for empty groups rejects runs such as 1..2.3, where the second dot moved on
      // without a digit in between.
      const bool fourGroups = !tooMany && group == 3 &&
                              std::none_of(std::begin(groups), std::end(groups),
                                           [](const std::string& g) { return g.empty(); });
      group = -1;
      if (fourGroups) {
        std::string normalized;
        if (IsValidIPAddress(groups[0] + "." + groups[1] + "." + groups[2] + "." + groups[3],
                             normalized)) {
          IP = normalized;
          return true;
        }
      }
    }
  }
  return false;
}

bool IsValidIPAddress(const std::string& S, std::string& Normalized) {
  // On failure the caller gets the input back unchanged.
  Normalized = S;
  std::string result;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // For 1.2.3 the third part ends at position 5, so start becomes 6, past the size of 5, and the
    // fourth part is missing.
    if (start > S.size()) return false;
    size_t end = S.find('.', start);
    if (end == std::string::npos) end = S.size();
    const std::string_view text(S.data() + start, end - start);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // Leading zeros are allowed in any number; only the value counts.
    const size_t firstNonZero = std::min(text.find_first_not_of('0'), text.size() - 1);
    const std::string_view digits = text.substr(firstNonZero);
    // At most three digits remain, so the value cannot exceed 999 and the conversion cannot
    // overflow; 256 to 999 are turned away below.
    if (digits.size() > 3) return false;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return false;
    if (part > 0) result += '.';
    result += std::to_string(value);
    start = end + 1;
  }
  Normalized = result;
  return true;
}
