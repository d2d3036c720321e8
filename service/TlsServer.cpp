#include "TlsServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "AsioSupport.h"
#include "ICSUtils.h"
#include "ProtocolUtils.h"
#include "Threads.h"

namespace {

// The framing limit is 32-bit; a larger setting means "as large as the framing allows".
uint32_t FrameLimitOf(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, INT32_MAX));
}

const char* FrameErrorText(TFrameError error) {
  switch (error) {
    case TFrameError::BadLengthPrefix:
      return "malformed length prefix";
    case TFrameError::FrameTooLarge:
      return "frame exceeds the connection's limit";
    case TFrameError::ReadFailed:
      return "frame could not be read";
    default:
      return "framing error";
  }
}

uint64_t NextConnectionId() {
  static uint64_t next = 0;
  return ++next;
}

// Descriptors this process has open, or 0 when they cannot be counted.
uint64_t OpenDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count > 0 ? count - 1 : 0;  // not the folder's own
}

// Read buffer of a connection before and after its login: one that has not logged in
// keeps as little as it can, since anyone may open thousands of them.
constexpr size_t PendingReadBufferBytes = 4 * 1024;
constexpr size_t LoggedInReadBufferBytes = 64 * 1024;

int64_t SteadyTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

// Threads that encrypt and write the large frames (whole tables for the viewers), so that
// their records and socket writes take no turns of the loop from the other connections. A
// thread is started when a frame finds none free, up to MaxThreads; the others wait in turn.
class TlsServer::FrameSenders {
 public:
  static constexpr size_t MaxThreads = 8;

  ~FrameSenders() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (platform::TNamedThread& thread : threads_) thread.Join();
    // Frames no thread took are dropped here, on the loop's thread.
    jobs_.clear();
  }

  // Throws when the frame cannot be taken (no thread at all could be started): the caller
  // then writes it itself.
  void Submit(std::function<void()> Job) {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_ == 0 && threads_.size() < MaxThreads) {
      try {
        threads_.emplace_back("frame-sender", platform::TThreadPriority::Same(), [this] { Run(); });
      } catch (const std::system_error&) {
        // The threads there are take it in turn.
        if (threads_.empty()) throw;
      }
    }
    jobs_.push_back(std::move(Job));
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (stop_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<platform::TNamedThread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

// One thread with an io_context of its own that runs the TLS handshakes of new connections:
// the key exchange and signature of a handshake cost about a millisecond of CPU, and a flood
// of connections that never log in must not take that from the loop that serves the
// logged-in ones. While a handshake runs here, the session's engine reads and writes the
// socket directly (a socket BIO in place of the stream's own), and the loop touches neither
// the engine nor the socket until the result is posted back.
class TlsServer::HandshakeThread {
 public:
  HandshakeThread()
      : work_(asio::make_work_guard(context_)),
        thread_("tls-handshakes", platform::TThreadPriority::Same(), [this] {
          // The engine writes the socket with plain write(): a peer gone meanwhile must give
          // EPIPE here, not a SIGPIPE that ends the process.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          context_.run();
        }) {}
  ~HandshakeThread() {
    work_.reset();
    context_.stop();
    thread_.Join();
    // Handshakes still running are dropped here, on the loop's thread: each gives its
    // engine back its own BIOs.
  }
  HandshakeThread(const HandshakeThread&) = delete;
  HandshakeThread& operator=(const HandshakeThread&) = delete;

  asio::io_context& Context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  platform::TNamedThread thread_;
};

namespace {

// One handshake on the handshake thread. The session's engine reads and writes the socket
// through a socket BIO for its length; the stream's own BIO is kept and put back before the
// result goes to the loop (or when the thread is stopped with the handshake unfinished).
template <class TSession>
class OffLoopHandshake : public std::enable_shared_from_this<OffLoopHandshake<TSession>> {
 public:
  using TDone = std::function<void(std::shared_ptr<TSession>, asio::error_code)>;

  OffLoopHandshake(asio::io_context& Context, std::shared_ptr<TSession> Session, SSL* Ssl, int Fd,
                   const std::atomic<bool>& Abort, TDone Done)
      : waiter_(Context),
        session_(std::move(Session)),
        ssl_(Ssl),
        fd_(Fd),
        abort_(Abort),
        done_(std::move(Done)) {}

  ~OffLoopHandshake() { GiveBackEngine(); }

  // On the handshake thread.
  void Begin() {
    const int waitFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    asio::error_code ec;
    if (waitFd < 0) {
      Finish(asio::error_code(errno, asio::error::get_system_category()));
      return;
    }
    waiter_.assign(waitFd, ec);
    if (ec) {
      ::close(waitFd);
      Finish(ec);
      return;
    }
    // Shared with the loop's socket, which is non-blocking for its own reads anyway.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
      Finish(asio::error_code(errno, asio::error::get_system_category()));
      return;
    }
    BIO* socketBio = BIO_new_socket(fd_, BIO_NOCLOSE);
    if (socketBio == nullptr) {
      Finish(asio::error::no_memory);
      return;
    }
    // SSL_set0_rbio and SSL_set0_wbio each take one reference of the new BIO and free one of
    // the old: the stream's BIO is kept by the two taken here.
    streamBio_ = SSL_get_rbio(ssl_);
    BIO_up_ref(streamBio_);
    BIO_up_ref(streamBio_);
    BIO_up_ref(socketBio);
    SSL_set0_rbio(ssl_, socketBio);
    SSL_set0_wbio(ssl_, socketBio);
    SSL_set_accept_state(ssl_);
    Step();
  }

 private:
  void Step() {
    if (abort_.load()) {
      Finish(asio::error::operation_aborted);
      return;
    }
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
      Finish({});
      return;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      auto self = this->shared_from_this();
      waiter_.async_wait(error == SSL_ERROR_WANT_READ ? asio::posix::descriptor_base::wait_read
                                                      : asio::posix::descriptor_base::wait_write,
                         [self](const asio::error_code& ec) {
                           if (ec) {
                             self->Finish(ec);
                           } else {
                             self->Step();
                           }
                         });
      return;
    }
    Finish(ErrorOf(error));
  }

  // The error as the stream's own handshake would give it.
  static asio::error_code ErrorOf(int error) {
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    if (error == SSL_ERROR_SSL && queued != 0)
      return asio::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
    if (error == SSL_ERROR_SYSCALL && queued == 0 && errno != 0 && errno != EAGAIN)
      return asio::error_code(errno, asio::error::get_system_category());
    if (error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    return asio::ssl::error::stream_truncated;
  }

  void GiveBackEngine() {
    if (streamBio_ == nullptr) return;
    SSL_set0_rbio(ssl_, streamBio_);
    SSL_set0_wbio(ssl_, streamBio_);
    streamBio_ = nullptr;
  }

  void Finish(asio::error_code ec) {
    GiveBackEngine();
    asio::error_code ignored;
    waiter_.close(ignored);
    if (session_ && done_) done_(std::move(session_), ec);
  }

  asio::posix::stream_descriptor waiter_;
  std::shared_ptr<TSession> session_;
  SSL* const ssl_;
  const int fd_;
  const std::atomic<bool>& abort_;
  TDone done_;
  BIO* streamBio_ = nullptr;
};

}  // namespace

namespace {

// One large frame (a whole table for a viewer) on its way out: the frame's prefix, a head of
// this connection's own (none, or the record up to a table it shares with others), the
// payload all its receivers share, and this connection's own counter inside it. The frame is
// written a step (about a megabyte) at a time: each step is encrypted into a buffer of
// records with the session's TLS engine and goes out in one socket write, either from the
// loop (one step per turn) or, on a sender thread, step after step with plain socket calls.
class LargeFrameWriter {
 public:
  static constexpr size_t StepBytes = 1024 * 1024;
  using TStep = std::array<asio::const_buffer, 5>;

  LargeFrameWriter(std::atomic<int64_t>& LastProgress, std::atomic<uint64_t>& Handed)
      : lastProgress_(LastProgress), handed_(Handed) {}
  ~LargeFrameWriter() { BIO_free(encrypted_); }
  LargeFrameWriter(const LargeFrameWriter&) = delete;
  LargeFrameWriter& operator=(const LargeFrameWriter&) = delete;

  // The write holds its own reference of the payload, since a close may empty the queue
  // under it; CounterAt at the payload's end means it has no counter. The frame takes the
  // payload's bytes from From on, behind Head.
  void Begin(const std::string& Prefix, const std::string& Head,
             TClientConnection::TPayload Payload, size_t From, const std::array<char, 4>& Counter,
             size_t CounterAt) {
    prefix_ = Prefix;
    head_ = Head;
    payload_ = std::move(Payload);
    from_ = std::min(From, payload_->size());
    counter_ = Counter;
    counterAt_ = CounterAt;
    written_ = 0;
    abort_ = false;
  }
  void End() {
    payload_.reset();
    FreeEncrypted();
  }

  uint64_t Bytes() const {
    return prefix_.size() + head_.size() + (payload_ ? payload_->size() - from_ : 0);
  }
  uint64_t Written() const { return written_; }
  bool Done() const { return written_ >= Bytes(); }
  void Advance(size_t Bytes) { written_ += Bytes; }

  // The next StepBytes of the frame: its prefix, its head, the shared payload up to this
  // connection's counter, the counter, and the rest of the payload.
  TStep NextStep() const {
    const std::string& payload = *payload_;
    const size_t at = std::max(counterAt_, from_);
    const size_t after = std::min(payload.size(), at + 4);
    const TStep whole{asio::buffer(prefix_), asio::buffer(head_),
                      asio::buffer(payload.data() + from_, at - from_),
                      asio::buffer(counter_.data(), after - at),
                      asio::buffer(payload.data() + after, payload.size() - after)};
    TStep step{};
    size_t skip = written_;
    size_t room = StepBytes;
    for (size_t i = 0; i < whole.size(); ++i) {
      asio::const_buffer part = whole[i];
      const size_t skipped = std::min(skip, part.size());
      skip -= skipped;
      part += skipped;
      step[i] = asio::buffer(part, room);
      room -= step[i].size();
    }
    return step;
  }

  // Encrypts the plaintext into the writer's buffer, in records of the size the stream
  // makes, by pointing the engine's output at that buffer for the length of the call.
  bool Encrypt(SSL* Ssl, const TStep& Plain) {
    if (encrypted_ == nullptr) encrypted_ = BIO_new(BIO_s_mem());
    if (encrypted_ == nullptr) return false;
    BIO* engineOutput = SSL_get_wbio(Ssl);
    // SSL_set0_wbio takes one reference of the new BIO and frees one of the old.
    BIO_up_ref(engineOutput);
    BIO_up_ref(encrypted_);
    SSL_set0_wbio(Ssl, encrypted_);
    bool ok = true;
    for (const asio::const_buffer& part : Plain) {
      const auto* data = static_cast<const char*>(part.data());
      for (size_t done = 0; ok && done < part.size();) {
        const int n = SSL_write(Ssl, data + done,
                                static_cast<int>(std::min<size_t>(part.size() - done, INT_MAX)));
        if (n <= 0) {
          ERR_clear_error();
          ok = false;
        } else {
          done += static_cast<size_t>(n);
        }
      }
    }
    SSL_set0_wbio(Ssl, engineOutput);
    return ok;
  }
  // The records of the last Encrypt, until ClearEncrypted.
  asio::const_buffer Encrypted() const {
    char* data = nullptr;
    const long size = encrypted_ == nullptr ? 0 : BIO_get_mem_data(encrypted_, &data);
    return asio::buffer(data, static_cast<size_t>(size));
  }
  void ClearEncrypted() {
    if (encrypted_ != nullptr) (void)BIO_reset(encrypted_);
  }
  // The buffer of records goes back with the frame.
  void FreeEncrypted() {
    BIO_free(encrypted_);
    encrypted_ = nullptr;
  }

  // On a sender thread, which has the engine and the socket's writes to itself: the rest of
  // the frame, step after step. EncryptFailed says the engine could not encrypt a step.
  asio::error_code WriteRestOnThisThread(SSL* Ssl, int Fd, bool& EncryptFailed) {
    fd_ = Fd;
    asio::error_code ec;
    EncryptFailed = false;
    while (!ec && !Done()) {
      const TStep step = NextStep();
      if (abort_.load()) {
        ec = asio::error::operation_aborted;
      } else if (!Encrypt(Ssl, step)) {
        EncryptFailed = true;
        ec = asio::error::operation_aborted;
      } else {
        const asio::const_buffer records = Encrypted();
        ec = SendAll(static_cast<const char*>(records.data()), records.size());
        ClearEncrypted();
        if (!ec) Advance(asio::buffer_size(step));
      }
    }
    FreeEncrypted();
    return ec;
  }

  // Stops WriteRestOnThisThread: its writes fail at once.
  void Abort(int Fd) {
    abort_ = true;
    ::shutdown(Fd, SHUT_RDWR);
  }

 private:
  // Writes all of Bytes on the socket, waiting for room as it goes; ends early on an abort.
  asio::error_code SendAll(const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
      if (abort_.load()) return asio::error::operation_aborted;
      const ssize_t n = ::send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        handed_ += static_cast<uint64_t>(n);
        lastProgress_ = SteadyTicks();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Bounded, so that an abort is seen even when the peer stopped reading.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 100) < 0 && errno != EINTR)
          return asio::error_code(errno, asio::error::get_system_category());
        continue;
      }
      return n < 0 ? asio::error_code(errno, asio::error::get_system_category())
                   : asio::error_code(asio::error::connection_reset);
    }
    return {};
  }

  std::string prefix_;
  std::string head_;
  TClientConnection::TPayload payload_;
  size_t from_ = 0;
  std::array<char, 4> counter_{};
  size_t counterAt_ = 0;
  uint64_t written_ = 0;
  BIO* encrypted_ = nullptr;
  std::atomic<bool> abort_{false};
  int fd_ = -1;
  // When a write last made progress (the session's, steady clock ticks), and the bytes
  // handed to the socket (the session's).
  std::atomic<int64_t>& lastProgress_;
  std::atomic<uint64_t>& handed_;
};

}  // namespace

class TlsSession : public TClientConnection, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(std::shared_ptr<TlsServer*> Server, asio::ip::tcp::socket Socket,
             asio::ssl::context& SslContext)
      : server_(std::move(Server)),
        stream_(std::move(Socket), SslContext),
        graceTimer_(stream_.get_executor()),
        stallTimer_(stream_.get_executor()),
        progressTimer_(stream_.get_executor()),
        id_(NextConnectionId()),
        socketRW_(FrameLimitOf(LimitFromServer(false)), this),
        readBuffer_(PendingReadBufferBytes) {
    // A large frame after the login takes a share of the server's budget while it is read,
    // in steps as its bytes arrive.
    socketRW_.OnReadBytesStart = [this](TSocketRW&, uint32_t& bytes) {
      const auto* settings = ServerSettings();
      TlsServer* server = this->Server();
      if (!loggedIn_ || settings == nullptr || server == nullptr ||
          bytes <= settings->LoginFrameBytes)
        return;
      frameBytes_ = bytes;
      frame_ = server->BeginFrame(*this);
      AskForBudget();
      if (bytes >= settings->FrameProgressBytes) WatchFrameProgress();
    };
    socketRW_.OnReadBytesRead = [this](TSocketRW&, uint32_t& position) {
      // The next step is asked for while one read's worth of the current one is left.
      if (frameBytes_ == 0 || waitingFrame_ > 0 || reservedFrame_ >= frameBytes_ ||
          position + LoggedInReadBufferBytes <= reservedFrame_)
        return;
      AskForBudget();
    };
    socketRW_.OnReadSocketReady = [this](TSocketRW& sender, std::string& payload) {
      ReleaseFrameBudget();
      if (IsClosed()) {
        sender.StopReading();
        return;
      }
      inputBytes_ += payload.size();
      if (auto* events = Events(); events && events->OnPayloadReceived) {
        events->OnPayloadReceived(shared_from_this(), std::move(payload));
      }
      if (IsClosed()) sender.StopReading();
    };
    // OpenSSL frees a connection's record buffers whenever they run empty until the login;
    // after it they are kept (see SetLoggedIn).
    SSL_set_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    asio::error_code ec;
    const auto peer = stream_.lowest_layer().remote_endpoint(ec);
    if (!ec) {
      peerAddress_ = peer.address().to_string();
      peerPort_ = peer.port();
    }
  }

  // Raised at the accept; the handshake starts in its turn (Start).
  void Announce() {
    if (auto* events = Events(); events && events->OnConnected)
      events->OnConnected(shared_from_this());
  }

  // The handshake runs on the server's handshake thread (or here, when that cannot start).
  void Start() {
    auto self = shared_from_this();
    if (CloseRequested()) return;
    TlsServer* server = Server();
    if (server == nullptr) return;
    try {
      if (!server->Handshakes_)
        server->Handshakes_ = std::make_unique<TlsServer::HandshakeThread>();
    } catch (const std::system_error&) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self](const asio::error_code& ec) { self->OnHandshake(ec); });
      return;
    }
    handshaking_ = true;
    auto loop = stream_.get_executor();
    auto handshake = std::make_shared<OffLoopHandshake<TlsSession>>(
        server->Handshakes_->Context(), std::move(self), stream_.native_handle(),
        stream_.lowest_layer().native_handle(), abortHandshake_,
        [loop](std::shared_ptr<TlsSession> session, asio::error_code ec) {
          asio::post(loop, [session = std::move(session), ec] { session->OnHandshakeBack(ec); });
        });
    asio::post(server->Handshakes_->Context(), [handshake] { handshake->Begin(); });
  }

  uint64_t ConnectionId() const override { return id_; }
  const std::string& PeerAddress() const override { return peerAddress_; }
  uint16_t PeerPort() const override { return peerPort_; }
  bool IsClosed() const override { return life_ >= TLifeState::Draining; }
  uint64_t InputBytes() const override { return inputBytes_; }
  uint64_t OutputBytes() const override { return outputBytes_; }
  // Takes effect from the next frame on.
  void SetLoggedIn(bool LoggedIn) override {
    socketRW_.SetMaxPayloadBytes(FrameLimitOf(LimitFromServer(LoggedIn)));
    if (!LoggedIn || loggedIn_) return;
    loggedIn_ = true;
    Uncount();
    // Freeing the record buffers whenever they run empty would cost a peer that sends a
    // message and waits for its answer two 17 KB allocations per message, and page faults
    // whenever the heap gave the memory back in between: a logged-in connection keeps them
    // (about 34 KB), and a larger read buffer (taken before the next read).
    SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }
  bool LoggedIn() const { return loggedIn_; }
  // Counted among the connections not logged in; leaves that count once.
  bool Pending() const { return counted_; }
  void Uncount() {
    if (!counted_) return;
    counted_ = false;
    if (TlsServer* server = Server()) server->CountPending(peerAddress_, -1);
  }
  std::chrono::steady_clock::time_point AcceptedAt() const { return acceptedAt_; }

  // The budget of the server may take the next step of the frame this connection reads.
  bool WaitsForBudget() const { return waitingFrame_ > 0 && !CloseRequested(); }
  uint64_t WaitingFrameBytes() const { return waitingFrame_; }
  uint64_t Frame() const { return frame_; }
  void TakeBudget() {
    reservedFrame_ += waitingFrame_;
    waitingFrame_ = 0;
    if (readState_ == TReadState::Idle &&
        (life_ == TLifeState::Open || life_ == TLifeState::Draining))
      Read();
  }
  // What the connection holds of the budget goes back (its frame was read, or it closes).
  void ReleaseFrameBudget() {
    if (frame_ == 0) return;
    waitingFrame_ = 0;
    frameBytes_ = 0;
    const uint64_t frame = frame_, bytes = reservedFrame_;
    frame_ = 0;
    reservedFrame_ = 0;
    if (TlsServer* server = Server()) server->EndFrame(frame, bytes);
  }

  void SendPayload(TPayload Payload, std::string_view ReplaceKey) override {
    Queue(std::move(Payload), ReplaceKey, std::string::npos, 0);
  }

  bool SendCountedPayload(TPayload Payload, size_t CounterOffset, int32_t Counter,
                          std::string_view ReplaceKey) override {
    if (Payload && Payload->size() < CounterOffset + 4) CounterOffset = std::string::npos;
    return Queue(std::move(Payload), ReplaceKey, CounterOffset, Counter);
  }

  // The counter lives in the head, which is this connection's own: it is written there.
  bool SendCountedBehind(std::string Head, TPayload Payload, size_t From, size_t CounterOffset,
                         int32_t Counter, std::string_view ReplaceKey) override {
    if (!Payload || From > Payload->size()) return true;
    if (Head.size() < CounterOffset + 4) CounterOffset = std::string::npos;
    return Queue(std::move(Payload), ReplaceKey, CounterOffset, Counter, std::move(Head), From);
  }

  // False when the payload replaced a waiting entry whose number it took over. With a Head,
  // the frame is Head and Payload's bytes from From on, and CounterAt counts in Head.
  bool Queue(TPayload Payload, std::string_view ReplaceKey, size_t CounterAt, int32_t Counter,
             std::string Head = {}, size_t From = 0) {
    if (IsClosed() || !Payload) return true;
    Entry entry;
    entry.payload = std::move(Payload);
    entry.key = std::string(ReplaceKey);
    entry.head = std::move(Head);
    entry.from = From;
    entry.prefix = std::to_string(entry.Length()) + ";";
    entry.counterAt = CounterAt;
    if (CounterAt != std::string::npos) WriteCounter(entry.counter.data(), Counter);
    entry.WriteCounterInHead();
    if (!entry.key.empty()) {
      // Entries of the running write are on the wire already; only later ones are replaced.
      for (size_t i = onWire_; i < queue_.size(); ++i) {
        if (queue_[i].key == entry.key) {
          const bool keepsNumber =
              entry.counterAt != std::string::npos && queue_[i].counterAt != std::string::npos;
          if (keepsNumber) {
            entry.counter = queue_[i].counter;
            entry.WriteCounterInHead();
          }
          Unqueued(queue_[i].Bytes());
          Queued(entry.Bytes());
          queue_[i] = std::move(entry);
          CheckQueue();
          return !keepsNumber;
        }
      }
    }
    Queued(entry.Bytes());
    queue_.push_back(std::move(entry));
    CheckQueue();
    if (CloseRequested()) return true;
    // Replies caused by the frames of one read leave together once the read is handled.
    if (life_ == TLifeState::Open && writeState_ == TWriteState::Idle &&
        readState_ != TReadState::Handling) {
      if (TlsServer* server = Server(); server != nullptr && server->HeldWrites_ > 0) {
        writeState_ = TWriteState::Deferred;
        server->DeferredWrites_.push_back(weak_from_this());
      } else {
        WriteNext();
      }
    }
    return true;
  }

  bool HasQueued(std::string_view ReplaceKey) const override {
    for (const Entry& entry : queue_)
      if (entry.key == ReplaceKey) return true;
    return false;
  }

  // The server's hold on writes ended.
  void WriteDeferred() {
    if (writeState_ == TWriteState::Deferred) writeState_ = TWriteState::Idle;
    if (Live() && !Writing() && readState_ != TReadState::Handling && !queue_.empty()) WriteNext();
  }

  void Close() override { RequestClose("closed by the service"); }
  void Evict() { RequestClose("made room for a newer connection before its login"); }

  void CloseGraceful() override {
    if (IsClosed()) return;
    if (life_ == TLifeState::Handshaking) {
      RequestClose("closed by the service");
      return;
    }
    life_ = TLifeState::Draining;
    auto self = shared_from_this();
    graceTimer_.expires_after(std::chrono::milliseconds(GracefulMilliseconds()));
    graceTimer_.async_wait([self](const asio::error_code& ec) {
      if (ec) return;
      self->TimedOut();
      self->RequestClose("graceful close timed out");
    });
    // A reply queued just before (a refusal) is still held back by the running read.
    if (Writing()) return;
    if (!queue_.empty()) {
      WriteNext();
    } else {
      StartShutdown();
    }
  }

  uint64_t ArmDeadline(uint32_t Milliseconds, TDeadlineCallback Callback) override {
    if (CloseRequested()) return 0;
    const uint64_t deadlineId = ++nextDeadlineId_;
    auto timer = std::make_unique<asio::steady_timer>(stream_.get_executor());
    timer->expires_after(std::chrono::milliseconds(Milliseconds));
    auto self = shared_from_this();
    timer->async_wait(
        [self, deadlineId, callback = std::move(Callback)](const asio::error_code& ec) {
          if (ec || self->CloseRequested()) return;
          if (self->deadlines_.erase(deadlineId) == 0) return;
          if (callback) callback();
        });
    deadlines_.emplace(deadlineId, std::move(timer));
    return deadlineId;
  }

  void CancelDeadline(uint64_t DeadlineId) override {
    auto it = deadlines_.find(DeadlineId);
    if (it == deadlines_.end()) return;
    it->second->cancel();
    deadlines_.erase(it);
  }

  // The server is going away: close without raising events.
  void Abandon() {
    server_.reset();
    if (!CloseRequested()) life_ = TLifeState::Closing;
    CloseSocket();
  }

 private:
  // The life of the connection: its TLS handshake waiting for its turn or running; open;
  // closing gracefully, which writes what is queued, then ends the pending read, then runs
  // the TLS shutdown; a close requested (it runs as a handler of its own), which may wait
  // for the handshake or a sender thread to let go of the engine and the socket; closed.
  // The states follow each other in this order only.
  enum class TLifeState {
    Handshaking,
    Open,
    Draining,
    EndingRead,
    ShuttingDown,
    Closing,
    WaitingForThread,
    Closed
  };
  bool CloseRequested() const { return life_ >= TLifeState::Closing; }
  // Open, a graceful close included: the loop reads and writes the stream.
  bool Live() const { return life_ >= TLifeState::Open && life_ < TLifeState::Closing; }
  // The read side: no read pending (between reads, or waiting for the budget: see
  // waitingFrame_), a read pending, its bytes being handled (replies queued meanwhile wait
  // for the end of it), paused while the peer does not take what is queued for it, or owed
  // once the large frame being written is done (the read was stopped for it).
  enum class TReadState { Idle, Reading, Handling, Paused, AfterLargeFrame };
  // The write side: nothing being written, waiting for the server's hold on writes to end,
  // coalesced small frames, a large frame on the loop a step per turn, a large frame waiting
  // for the pending read to stop before a sender thread takes it, or on a sender thread
  // (which then has the engine and the socket's writes).
  enum class TWriteState { Idle, Deferred, Small, Large, StoppingRead, OnSender };
  bool Writing() const {
    return writeState_ != TWriteState::Idle && writeState_ != TWriteState::Deferred;
  }

  struct Entry {
    std::string prefix;
    TPayload payload;
    std::string key;
    // Where the payload's counter is to be overwritten with counter (npos: nowhere); in head
    // when there is one, which then holds it already.
    size_t counterAt = std::string::npos;
    std::array<char, 4> counter{};
    // This connection's own bytes in front of the payload's from `from` on.
    std::string head;
    size_t from = 0;
    uint64_t Length() const { return head.size() + payload->size() - from; }
    uint64_t Bytes() const { return prefix.size() + Length(); }
    // Where the payload's own bytes are to carry the counter (its size: nowhere).
    size_t PayloadCounterAt() const {
      return head.empty() && counterAt != std::string::npos ? counterAt : payload->size();
    }
    void WriteCounterInHead() {
      if (!head.empty() && counterAt != std::string::npos)
        std::memcpy(head.data() + counterAt, counter.data(), 4);
    }
  };

  TlsServer* Server() const { return server_ ? *server_ : nullptr; }
  TClientConnectionEvents* Events() const {
    return server_ && *server_ ? &(*server_)->Events_ : nullptr;
  }
  uint64_t LimitFromServer(bool loggedIn) const {
    if (!server_ || !*server_) return 0;
    const auto& settings = (*server_)->Settings_;
    return loggedIn ? settings.MaxFrameBytes : settings.LoginFrameBytes;
  }
  const TTlsServerSettings* ServerSettings() const {
    return server_ && *server_ ? &(*server_)->Settings_ : nullptr;
  }
  bool OverPauseLimit() const {
    const auto* settings = ServerSettings();
    return settings != nullptr && queuedBytes_ > settings->PauseReadBytes;
  }

  // Bytes queued here, counted at the server too.
  void Queued(uint64_t bytes) {
    queuedBytes_ += bytes;
    if (TlsServer* server = Server()) server->QueuedBytesTotal_ += bytes;
  }
  void Unqueued(uint64_t bytes) {
    bytes = std::min(bytes, queuedBytes_);
    queuedBytes_ -= bytes;
    if (TlsServer* server = Server())
      server->QueuedBytesTotal_ -= std::min(bytes, server->QueuedBytesTotal_);
  }

  std::chrono::steady_clock::duration SinceWriteProgress() const {
    return std::chrono::steady_clock::now() -
           std::chrono::steady_clock::time_point(
               std::chrono::steady_clock::duration(lastWriteProgress_.load()));
  }

  // How long this connection may take too little before it is closed; zero while it holds
  // too little for that to matter.
  std::chrono::milliseconds StallLimit() const {
    const auto* settings = ServerSettings();
    if (settings == nullptr) return std::chrono::milliseconds(0);
    if (queuedBytes_ > settings->StalledQueueBytes)
      return std::chrono::milliseconds(
          std::min(settings->StalledQueueMilliseconds, settings->StalledWriteMilliseconds));
    if (queuedBytes_ > settings->PauseReadBytes)
      return std::chrono::milliseconds(settings->StalledWriteMilliseconds);
    return std::chrono::milliseconds(0);
  }

  // Bounds what is held for a peer that does not read (see TTlsServerSettings).
  void CheckQueue() {
    const auto* settings = ServerSettings();
    if (CloseRequested() || settings == nullptr) return;
    const uint64_t waiting = queuedBytes_ - onWireBytes_;
    if (waiting > settings->CloseQueuedBytes) {
      uint64_t largest = 0;
      for (size_t i = onWire_; i < queue_.size(); ++i)
        largest = std::max<uint64_t>(largest, queue_[i].Bytes());
      if (waiting - largest > settings->CloseQueuedBytes) {
        ReportError("peer does not read: " + std::to_string(queuedBytes_) + " bytes queued");
        RequestClose("peer does not read");
        return;
      }
    }
    if (queuedBytes_ > settings->StalledQueueBytes && Writing()) {
      TlsServer* server = Server();
      uint64_t taken = 0;
      bool unsent = true;
      if (server != nullptr && server->QueuedBytesTotal_ > settings->TotalQueuedBytes &&
          SinceWriteProgress() >= std::chrono::seconds(1) &&
          (!PeerTaken(taken, unsent) || unsent)) {
        ReportError("peer does not read: " + std::to_string(queuedBytes_) +
                    " bytes queued, all connections together over " +
                    std::to_string(settings->TotalQueuedBytes));
        RequestClose("peer does not read");
        return;
      }
    }
    const auto limit = StallLimit();
    if (limit.count() == 0) return;
    // The period in which the peer is to take its share begins when the queue grows over the
    // bound; a check armed for longer than the limit now is armed again, sooner.
    if (stallArmedFor_.count() == 0) {
      MarkStallPeriod();
      ArmStallCheck(limit);
    } else if (limit < stallArmedFor_) {
      ArmStallCheck(limit);
    }
  }

  // The bytes the peer has taken off the socket: those handed to it less those it still
  // holds unacknowledged. Small writes are counted as plaintext, which leaves out the few
  // bytes of their records' framing. Unsent says whether the socket holds bytes the peer has
  // not taken; false when the socket cannot tell.
  bool PeerTaken(uint64_t& taken, bool& unsent) {
    int held = 0;
    if (::ioctl(stream_.lowest_layer().native_handle(), SIOCOUTQ, &held) != 0) return false;
    const uint64_t handed = handedBytes_.load();
    const uint64_t holds = held > 0 ? static_cast<uint64_t>(held) : 0;
    taken = handed > holds ? handed - holds : 0;
    unsent = holds > 0;
    return true;
  }

  void MarkStallPeriod() {
    stallPeriodFrom_ = std::chrono::steady_clock::now();
    bool unsent = false;
    if (!PeerTaken(stallPeriodTaken_, unsent)) stallPeriodTaken_ = 0;
  }

  // Runs at the end of the period that began at the last mark.
  void ArmStallCheck(std::chrono::milliseconds limit) {
    stallArmedFor_ = limit;
    const uint64_t generation = ++stallGeneration_;
    stallTimer_.expires_at(stallPeriodFrom_ + limit);
    auto self = shared_from_this();
    stallTimer_.async_wait([self, generation](const asio::error_code& ec) {
      // A timer armed again (sooner) in the meantime has taken over.
      if (generation != self->stallGeneration_) return;
      self->stallArmedFor_ = std::chrono::milliseconds(0);
      if (ec || self->CloseRequested()) return;
      self->CheckStall();
    });
  }

  // A peer that took at least its share of what is queued in the period, or that has taken
  // everything the service has written so far, is reading; one that took less is closed.
  void CheckStall() {
    const auto limit = StallLimit();
    const auto* settings = ServerSettings();
    if (limit.count() == 0 || settings == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < stallPeriodFrom_ + limit) {
      // The limit grew since the timer was armed.
      ArmStallCheck(limit);
      return;
    }
    uint64_t taken = 0;
    bool unsent = true;
    const bool known = PeerTaken(taken, unsent);
    const uint64_t took = known && taken > stallPeriodTaken_ ? taken - stallPeriodTaken_ : 0;
    const uint64_t share =
        std::min<uint64_t>(std::max<uint64_t>(settings->StalledProgressBytes, 1), queuedBytes_);
    if (known && (took >= share || !unsent)) {
      MarkStallPeriod();
      ArmStallCheck(limit);
      return;
    }
    const auto period =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - stallPeriodFrom_);
    ReportError("peer does not read: " + std::to_string(took) + " bytes taken in " +
                std::to_string(period.count()) + " ms, " + std::to_string(queuedBytes_) +
                " bytes queued");
    TimedOut();
    RequestClose("peer does not read");
  }

  uint32_t GracefulMilliseconds() const {
    return server_ && *server_ ? (*server_)->Settings_.GracefulCloseMilliseconds : 0;
  }

  // The next step of the frame being read: taken from the budget, or waited for.
  void AskForBudget() {
    const auto* settings = ServerSettings();
    TlsServer* server = Server();
    if (settings == nullptr || server == nullptr) return;
    const uint64_t step = std::min<uint64_t>(frameBytes_ - reservedFrame_,
                                             std::max<uint64_t>(settings->FrameBudgetStepBytes, 1));
    if (step == 0) return;
    if (server->ReserveFrame(*this, step)) {
      reservedFrame_ += step;
    } else {
      waitingFrame_ = step;
    }
  }

  void WatchFrameProgress() {
    progressFrame_ = frame_;
    progressMark_ = 0;
    if (!progressArmed_) ArmProgressCheck();
  }

  void ArmProgressCheck() {
    const auto* settings = ServerSettings();
    if (settings == nullptr) return;
    progressArmed_ = true;
    progressTimer_.expires_after(std::chrono::milliseconds(settings->FrameProgressMilliseconds));
    auto self = shared_from_this();
    progressTimer_.async_wait([self](const asio::error_code& ec) {
      self->progressArmed_ = false;
      if (!ec && !self->CloseRequested()) self->CheckFrameProgress();
    });
  }

  // A frame that brings too little in one period closes its connection; time in which the
  // service itself did not read (the budget, the peer's own queue, a large write) does not count.
  void CheckFrameProgress() {
    const auto* settings = ServerSettings();
    if (settings == nullptr || frame_ == 0 || frameBytes_ < settings->FrameProgressBytes) return;
    const uint64_t now = socketRW_.ReadBytes();
    if (progressFrame_ != frame_ || waitingFrame_ > 0 || readState_ == TReadState::Paused ||
        writeState_ == TWriteState::OnSender || writeState_ == TWriteState::StoppingRead) {
      progressFrame_ = frame_;
      progressMark_ = now;
      ArmProgressCheck();
      return;
    }
    const uint64_t wanted =
        std::min<uint64_t>(settings->FrameProgressBytes, frameBytes_ - progressMark_);
    if (now - progressMark_ < wanted) {
      ReportError("frame makes too little progress: " + std::to_string(now - progressMark_) +
                  " bytes in " + std::to_string(settings->FrameProgressMilliseconds) + " ms, " +
                  std::to_string(now) + " of " + std::to_string(frameBytes_) + " read");
      TimedOut();
      RequestClose("frame makes too little progress");
      return;
    }
    progressMark_ = now;
    ArmProgressCheck();
  }

  void ReportError(const std::string& message) {
    if (auto* events = Events(); events && events->OnError)
      events->OnError(shared_from_this(), message);
  }

  void TimedOut() {
    if (auto* events = Events(); events && events->OnTimeout) events->OnTimeout(shared_from_this());
  }

  void HandshakeDone(const std::string& result) {
    if (auto* events = Events(); events && events->OnHandshakeDone)
      events->OnHandshakeDone(shared_from_this(), result);
  }

  // The handshake thread let go of the engine and the socket.
  void OnHandshakeBack(const asio::error_code& ec) {
    handshaking_ = false;
    if (life_ == TLifeState::WaitingForThread) {
      FinishClose(closeReason_);
      return;
    }
    OnHandshake(ec);
  }

  void OnHandshake(const asio::error_code& ec) {
    if (CloseRequested()) return;
    if (ec) {
      HandshakeDone("Handshake failed, " + ec.message());
      ReportError("TLS handshake failed: " + ec.message());
      RequestClose("TLS handshake failed");
      return;
    }
    life_ = TLifeState::Open;
    SSL* ssl = stream_.native_handle();
    HandshakeDone(std::string("Handshake OK, ") + SSL_get_version(ssl) + ", " +
                  SSL_get_cipher_name(ssl));
    if (CloseRequested()) return;
    if (life_ >= TLifeState::Draining) {
      StartShutdown();
      return;
    }
    Read();
    if (!queue_.empty() && !Writing()) WriteNext();
  }

  void Read() {
    // The sender thread has the engine, or is about to: the read starts after the frame.
    if (writeState_ == TWriteState::StoppingRead) {
      readState_ = TReadState::AfterLargeFrame;
      GiveLargeFrameToSender();
      return;
    }
    if (writeState_ == TWriteState::OnSender) {
      readState_ = TReadState::AfterLargeFrame;
      return;
    }
    GrowReadBuffer();
    auto self = shared_from_this();
    readState_ = TReadState::Reading;
    stream_.async_read_some(
        asio::buffer(readBuffer_),
        [self](const asio::error_code& ec, size_t n) { self->OnClientDataAvailable(ec, n); });
  }

  // What arrived on the socket goes to the framing object (TSocketRW::ReadString).
  void OnClientDataAvailable(const asio::error_code& ec, size_t n) {
    // A read stopped for a large frame is owed once the frame is written.
    const bool stopped = writeState_ == TWriteState::StoppingRead;
    readState_ = stopped ? TReadState::AfterLargeFrame : TReadState::Idle;
    if (CloseRequested()) return;
    if (life_ >= TLifeState::EndingRead) {
      TlsShutdown();
      return;
    }
    // The read was stopped for a large frame to be written off the loop.
    if (ec == asio::error::operation_aborted && stopped) {
      GiveLargeFrameToSender();
      return;
    }
    if (ec) {
      const bool byPeer = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                          ec == asio::error::connection_reset;
      if (!byPeer) ReportError("read failed: " + ec.message());
      RequestClose(byPeer ? "closed by the peer" : ec.message());
      return;
    }
    auto self = shared_from_this();  // the events may drop the last other owner
    readState_ = TReadState::Handling;
    bool framesOk = socketRW_.ReadString(std::string_view(readBuffer_.data(), n));
    // A read returns one TLS record; the records the engine holds already are handled in
    // the same turn, so that their replies share one TLS write and one send.
    for (size_t drained = n; framesOk && !IsClosed() && drained < DrainBytes && !OverPauseLimit() &&
                             waitingFrame_ == 0;) {
      const size_t more = ReadBuffered();
      if (more == 0) break;
      drained += more;
      framesOk = socketRW_.ReadString(std::string_view(readBuffer_.data(), more));
    }
    readState_ = stopped ? TReadState::AfterLargeFrame : TReadState::Idle;
    if (!framesOk) {
      const std::string error = FrameErrorText(socketRW_.FrameError());
      ReportError(error);
      RequestClose(error);
      return;
    }
    if (writeState_ == TWriteState::StoppingRead && !CloseRequested()) {
      readState_ = TReadState::AfterLargeFrame;
      GiveLargeFrameToSender();
      return;
    }
    if (Live() && !Writing() && !queue_.empty()) WriteNext();
    if (CloseRequested()) return;
    if (life_ >= TLifeState::EndingRead) {
      TlsShutdown();
      return;
    }
    // The peer's own requests cannot grow its queue further until it reads.
    if (OverPauseLimit()) {
      readState_ = TReadState::Paused;
    } else if (waitingFrame_ == 0) {
      Read();
    }
  }

  // Plaintext of a record the TLS engine has received already, without touching the socket:
  // 0 when it needs more input (or failed; the next asynchronous read then reports it).
  size_t ReadBuffered() {
    GrowReadBuffer();
    SSL* ssl = stream_.native_handle();
    // The result is all that is looked at (never SSL_get_error), so an older entry of the
    // error queue cannot mislead it; what a failed read leaves there is cleared.
    const int got = SSL_read(ssl, readBuffer_.data(), static_cast<int>(readBuffer_.size()));
    if (got > 0) return static_cast<size_t>(got);
    ERR_clear_error();
    return 0;
  }

  // Everything queued goes out as one TLS write (up to a bound): a participant's many small
  // acknowledgements would otherwise cost a record and a send call each.
  void WriteNext() {
    writeState_ = TWriteState::Small;
    writeBuffer_.clear();
    onWire_ = 0;
    // A large frame (a whole table for the viewers) is written from the one payload all
    // its receivers share, not copied once per connection.
    if (const Entry& first = queue_.front(); first.Length() > CoalesceBytes) {
      large_.Begin(first.prefix, first.head, first.payload, first.from, first.counter,
                   first.PayloadCounterAt());
      onWire_ = 1;
      onWireBytes_ = first.Bytes();
      WriteLargeFrame();
      return;
    }
    while (onWire_ < queue_.size()) {
      const Entry& entry = queue_[onWire_];
      if (onWire_ > 0 && writeBuffer_.size() + entry.Length() > CoalesceBytes) break;
      writeBuffer_ += entry.prefix;
      writeBuffer_ += entry.head;
      const size_t start = writeBuffer_.size();
      writeBuffer_.append(*entry.payload, entry.from, std::string::npos);
      if (const size_t at = entry.PayloadCounterAt(); at < entry.payload->size())
        std::memcpy(writeBuffer_.data() + start + at, entry.counter.data(), 4);
      ++onWire_;
    }
    onWireBytes_ = writeBuffer_.size();
    StartWrite(asio::buffer(writeBuffer_));
  }

  template <class TBuffers>
  void StartWrite(const TBuffers& buffers) {
    auto self = shared_from_this();
    StartWrite(stream_, buffers,
               [self](const asio::error_code& ec, size_t n) { self->OnWritten(ec, n); });
  }

  template <class TStream, class TBuffers, class THandler>
  void StartWrite(TStream& stream, const TBuffers& buffers, THandler&& handler) {
    lastWriteProgress_ = SteadyTicks();
    auto self = shared_from_this();
    const uint64_t before = handedBytes_.load();
    asio::async_write(
        stream, buffers,
        [self, before](const asio::error_code& ec, size_t n) {
          self->lastWriteProgress_ = SteadyTicks();
          self->handedBytes_ = before + n;
          return asio::transfer_all()(ec, n);
        },
        std::forward<THandler>(handler));
  }

  // A large frame is written by a sender thread, which then has the TLS engine and the
  // socket's writes to itself: a read the loop has pending is stopped first (its handler
  // gives the frame to the sender), and the loop touches neither until the frame's end
  // comes back.
  void WriteLargeFrame() {
    if (Server() == nullptr || !EngineIdle()) {
      writeState_ = TWriteState::Large;
      WriteLargeStep();
      return;
    }
    if (readState_ != TReadState::Reading) {
      GiveLargeFrameToSender();
      return;
    }
    writeState_ = TWriteState::StoppingRead;
    asio::error_code ignored;
    stream_.lowest_layer().cancel(ignored);
  }

  void GiveLargeFrameToSender() {
    TlsServer* server = Server();
    if (server == nullptr || !EngineIdle()) {
      // What the read brought made the engine answer.
      WriteLargeOnLoop();
      return;
    }
    writeState_ = TWriteState::OnSender;
    try {
      if (!server->Senders_) server->Senders_ = std::make_unique<TlsServer::FrameSenders>();
      server->Senders_->Submit([self = shared_from_this()]() mutable {
        TlsSession& session = *self;
        session.SendOnSenderThread(std::move(self));
      });
    } catch (const std::exception&) {
      WriteLargeOnLoop();
    }
  }

  // The frame goes through the stream after all, beside the read as any write does.
  void WriteLargeOnLoop() {
    writeState_ = TWriteState::Large;
    if (readState_ == TReadState::AfterLargeFrame) {
      readState_ = TReadState::Idle;
      Read();
    }
    WriteLargeStep();
  }

  // One turn of a large frame's write on the loop. A record per turn of the loop would queue
  // each 16 KB behind every other connection's handlers (a whole table then takes seconds to
  // leave): a step is encrypted at once into the writer's own buffer and goes out in one
  // socket write, and the other connections are served before the next one.
  void WriteLargeStep() {
    const auto step = large_.NextStep();
    const size_t bytes = asio::buffer_size(step);
    auto self = shared_from_this();
    auto done = [self, bytes](const asio::error_code& ec, size_t) {
      self->OnLargeStepWritten(ec, ec ? 0 : bytes);
    };
    if (!EngineIdle()) {
      // Output of the engine's own (a reply to the peer's handshake message) is still on its
      // way: the step goes through the stream, behind it, a record per write.
      StartWrite(stream_, step, std::move(done));
      return;
    }
    if (!large_.Encrypt(stream_.native_handle(), step)) {
      ReportError("write failed: the TLS engine could not encrypt the frame");
      RequestClose("TLS write failed");
      return;
    }
    StartWrite(stream_.next_layer(), large_.Encrypted(), std::move(done));
  }

  void OnLargeStepWritten(const asio::error_code& ec, size_t n) {
    large_.ClearEncrypted();
    large_.Advance(n);
    if (ec || CloseRequested() || large_.Done()) {
      large_.FreeEncrypted();
      OnWritten(ec, large_.Written());
      return;
    }
    WriteLargeStep();
  }

  // On a sender thread: self comes back to the loop with the result, so the session is let
  // go there.
  void SendOnSenderThread(std::shared_ptr<TlsSession> self) {
    bool encryptFailed = false;
    const asio::error_code ec = large_.WriteRestOnThisThread(
        stream_.native_handle(), stream_.lowest_layer().native_handle(), encryptFailed);
    auto executor = stream_.get_executor();
    asio::post(executor, [self = std::move(self), ec, encryptFailed] {
      self->OnLargeFrameSent(ec, encryptFailed);
    });
  }

  void OnLargeFrameSent(const asio::error_code& ec, bool encryptFailed) {
    // The loop has the engine and the socket again.
    writeState_ = TWriteState::Large;
    if (life_ == TLifeState::WaitingForThread) {
      large_.End();
      FinishClose(closeReason_);
      return;
    }
    if (encryptFailed && !CloseRequested()) {
      ReportError("write failed: the TLS engine could not encrypt the frame");
      RequestClose("TLS write failed");
    }
    // The read stopped for the frame is owed; it starts as a paused one does.
    if (readState_ == TReadState::AfterLargeFrame) readState_ = TReadState::Paused;
    OnWritten(ec, large_.Written());
  }

  // Stops a sender thread's frame: its writes fail at once, and the socket is closed once
  // the thread has let go.
  void AbortSender() { large_.Abort(stream_.lowest_layer().native_handle()); }

  // Ends the handshake on the handshake thread: its next wait ends at once.
  void AbortHandshake() {
    abortHandshake_ = true;
    ::shutdown(stream_.lowest_layer().native_handle(), SHUT_RDWR);
  }

  // The engine holds no output of its own and its handshake is over: records may be made
  // outside the stream.
  bool EngineIdle() {
    SSL* ssl = stream_.native_handle();
    return SSL_is_init_finished(ssl) && BIO_wpending(SSL_get_wbio(ssl)) == 0;
  }

  void OnWritten(const asio::error_code& ec, size_t n) {
    writeState_ = TWriteState::Idle;
    large_.End();
    outputBytes_ += n;
    // A close may have emptied the queue under the running write.
    const size_t done = std::min(onWire_, queue_.size());
    for (size_t i = 0; i < done; ++i) Unqueued(queue_[i].Bytes());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    onWire_ = 0;
    onWireBytes_ = 0;
    if (CloseRequested()) return;
    if (ec) {
      ReportError("write failed: " + ec.message());
      RequestClose(ec.message());
      return;
    }
    if (readState_ == TReadState::Paused && !OverPauseLimit() && !IsClosed() &&
        waitingFrame_ == 0) {
      readState_ = TReadState::Idle;
      Read();
    }
    if (!queue_.empty()) {
      WriteNext();
    } else if (life_ >= TLifeState::Draining) {
      StartShutdown();
    }
  }

  // Everything is written; a read may still be waiting, and a TLS shutdown must not run
  // beside it, so the read is cancelled first and the shutdown follows from its handler.
  void StartShutdown() {
    if (life_ >= TLifeState::EndingRead) return;
    life_ = TLifeState::EndingRead;
    if (readState_ == TReadState::Reading) {
      asio::error_code ignored;
      stream_.lowest_layer().cancel(ignored);
      return;
    }
    TlsShutdown();
  }

  void TlsShutdown() {
    if (life_ >= TLifeState::ShuttingDown) return;
    life_ = TLifeState::ShuttingDown;
    auto self = shared_from_this();
    stream_.async_shutdown(
        [self](const asio::error_code&) { self->RequestClose("closed by the service"); });
  }

  // Never closes inside the handler that asked: the close runs as a handler of its own.
  void RequestClose(const std::string& reason) {
    if (CloseRequested()) return;
    life_ = TLifeState::Closing;
    auto self = shared_from_this();
    asio::post(stream_.get_executor(), [self, reason] { self->FinishClose(reason); });
  }

  void CloseSocket() {
    for (auto& [deadlineId, timer] : deadlines_) timer->cancel();
    deadlines_.clear();
    graceTimer_.cancel();
    stallTimer_.cancel();
    progressTimer_.cancel();
    if (writeState_ == TWriteState::OnSender) {
      AbortSender();
      return;
    }
    if (handshaking_) {
      AbortHandshake();
      return;
    }
    asio::error_code ignored;
    stream_.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
  }

  // A logged-in connection reads into a larger buffer. Called between two reads only: the
  // buffer is not in use then.
  void GrowReadBuffer() {
    if (loggedIn_ && readBuffer_.size() < LoggedInReadBufferBytes)
      readBuffer_.resize(LoggedInReadBufferBytes);
  }

  void FinishClose(const std::string& reason) {
    if (writeState_ == TWriteState::OnSender) {
      // Raised once the sender thread has let go of the engine, the socket and the frame.
      life_ = TLifeState::WaitingForThread;
      closeReason_ = reason;
      AbortSender();
      return;
    }
    if (handshaking_) {
      // Raised once the handshake thread has let go of the engine and the socket.
      life_ = TLifeState::WaitingForThread;
      closeReason_ = reason;
      AbortHandshake();
      return;
    }
    life_ = TLifeState::Closed;
    ReleaseFrameBudget();
    CloseSocket();
    queue_.clear();
    onWire_ = 0;
    onWireBytes_ = 0;
    Unqueued(queuedBytes_);
    if (!server_ || !*server_) return;
    auto self = shared_from_this();
    TlsServer* server = *server_;
    // Every session is announced in the handler of its accept, before anything can close it.
    if (server->Events_.OnDisconnected) server->Events_.OnDisconnected(self, reason);
    if (server_ && *server_) server->Forget(id_);
  }

  std::shared_ptr<TlsServer*> server_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::steady_timer graceTimer_;
  asio::steady_timer stallTimer_;
  asio::steady_timer progressTimer_;
  const uint64_t id_;
  TSocketRW socketRW_;
  std::string peerAddress_;
  uint16_t peerPort_ = 0;
  std::vector<char> readBuffer_;
  bool loggedIn_ = false;
  bool counted_ = true;
  const std::chrono::steady_clock::time_point acceptedAt_ = std::chrono::steady_clock::now();
  // Of the frame being read that takes part in the budget: its number at the server (0: none),
  // its announced length, the bytes it holds of the budget and those of the step it waits for.
  uint64_t frame_ = 0;
  uint64_t frameBytes_ = 0;
  uint64_t reservedFrame_ = 0;
  uint64_t waitingFrame_ = 0;
  // Of its progress check: the frame it watches and how far that had come at the last check.
  bool progressArmed_ = false;
  uint64_t progressFrame_ = 0;
  uint64_t progressMark_ = 0;
  std::deque<Entry> queue_;
  std::map<uint64_t, std::unique_ptr<asio::steady_timer>> deadlines_;
  uint64_t nextDeadlineId_ = 0;
  uint64_t inputBytes_ = 0;
  uint64_t outputBytes_ = 0;
  TLifeState life_ = TLifeState::Handshaking;
  TReadState readState_ = TReadState::Idle;
  TWriteState writeState_ = TWriteState::Idle;
  // The stall check's timer is armed for this long (0: not armed), for the period that began
  // then with the peer having taken so many bytes.
  std::chrono::milliseconds stallArmedFor_{0};
  uint64_t stallGeneration_ = 0;
  std::chrono::steady_clock::time_point stallPeriodFrom_{};
  uint64_t stallPeriodTaken_ = 0;
  // Frame bytes in queue_, and those of them the running write carries.
  uint64_t queuedBytes_ = 0;
  uint64_t onWireBytes_ = 0;
  // When a write last made progress (steady clock ticks), and the bytes handed to the socket;
  // a sender thread sets both too.
  std::atomic<int64_t> lastWriteProgress_{0};
  std::atomic<uint64_t> handedBytes_{0};
  static constexpr size_t DrainBytes = 256 * 1024;
  // Queue entries that the running write carries, and its bytes.
  size_t onWire_ = 0;
  std::string writeBuffer_;
  // The large frame being written (see WriteLargeFrame); a sender thread uses it while the
  // write side is OnSender.
  LargeFrameWriter large_{lastWriteProgress_, handedBytes_};
  // The reason of a close that waits for the sender or the handshake thread to let go.
  std::string closeReason_;
  static constexpr size_t CoalesceBytes = 256 * 1024;
  // The handshake thread has the engine and the socket (see Start).
  bool handshaking_ = false;
  std::atomic<bool> abortHandshake_{false};
};

TlsServer::TlsServer(asio::io_context& IoContext, asio::ssl::context& SslContext,
                     TClientConnectionEvents Events, TTlsServerSettings Settings)
    : IoContext_(IoContext),
      SslContext_(SslContext),
      Events_(std::move(Events)),
      Settings_(Settings),
      Acceptor_(IoContext),
      AcceptRetry_(IoContext),
      HandshakeTimer_(IoContext),
      HandshakeTokens_(std::max(1.0, Settings_.HandshakesPerSecond / 4.0)),
      HandshakeTokensAt_(std::chrono::steady_clock::now()),
      Self_(std::make_shared<TlsServer*>(this)) {}

TlsServer::~TlsServer() {
  *Self_ = nullptr;
  asio::error_code ignored;
  Acceptor_.close(ignored);
  for (auto& [id, session] : Sessions_) session->Abandon();
  Sessions_.clear();
  // Frames still being written end at once (their sockets were shut down above), and so do
  // the handshakes still running.
  Senders_.reset();
  Handshakes_.reset();
}

bool TlsServer::Listen(const std::string& Address, uint16_t Port, std::string& Error) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(Address, ec);
  if (ec) {
    Error = "invalid address \"" + Address + "\": " + ec.message();
    return false;
  }
  const asio::ip::tcp::endpoint endpoint(address, Port);
  Acceptor_.open(endpoint.protocol(), ec);
  if (!ec) Acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) Acceptor_.bind(endpoint, ec);
  if (!ec) Acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Error = Address + ":" + std::to_string(Port) + ": " + ec.message();
    asio::error_code ignored;
    Acceptor_.close(ignored);
    return false;
  }
  rlimit limit{};
  DescriptorLimit_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<uint64_t>(limit.rlim_cur)
                         : 0;
  const uint64_t open = OpenDescriptorCount();
  OtherDescriptors_ = open > Sessions_.size() ? open - Sessions_.size() : 0;
  Accept();
  return true;
}

bool TlsServer::IsListening() const { return Acceptor_.is_open(); }

uint16_t TlsServer::LocalPort() const {
  asio::error_code ec;
  const auto endpoint = Acceptor_.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void TlsServer::StopListening() {
  asio::error_code ignored;
  Acceptor_.close(ignored);
}

void TlsServer::Close() {
  StopListening();
  for (auto& [id, session] : Sessions_) session->Close();
}

void TlsServer::CloseAllGraceful() {
  StopListening();
  for (auto& [id, session] : Sessions_) session->CloseGraceful();
}

std::vector<std::shared_ptr<TClientConnection>> TlsServer::Connections() const {
  std::vector<std::shared_ptr<TClientConnection>> result;
  result.reserve(Sessions_.size());
  for (const auto& [id, session] : Sessions_) {
    if (!session->IsClosed()) result.push_back(session);
  }
  return result;
}

void TlsServer::Accept() {
  Acceptor_.async_accept(
      [this, self = Self_](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!*self) return;
        if (ec == asio::error::operation_aborted || !Acceptor_.is_open()) return;
        if (ec) {
          // strerror, not ec.message(): nothing here may need a descriptor of its own.
          if (!AcceptFailing_) {
            SendProtocol(ptError, std::string("TlsServer.Accept... ") + std::strerror(ec.value()));
            std::fprintf(stderr,
                         "VelmarisMailServerSrv: cannot accept connections: %s (retrying every "
                         "%d ms; said once until it works again)\n",
                         std::strerror(ec.value()), AcceptRetryMilliseconds);
          }
          AcceptFailing_ = true;
          AcceptRetry_.expires_after(std::chrono::milliseconds(AcceptRetryMilliseconds));
          AcceptRetry_.async_wait([this, self](const asio::error_code& waitError) {
            if (!*self || waitError || !Acceptor_.is_open()) return;
            Accept();
          });
          return;
        }
        if (AcceptFailing_) {
          SendProtocol(ptInfo, "TlsServer.Accept... Verbindungen werden wieder angenommen");
          std::fprintf(stderr, "VelmarisMailServerSrv: accepting connections again\n");
        }
        AcceptFailing_ = false;
        asio::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        const std::string address = ignored ? std::string() : peer.address().to_string();
        if (const std::string refusal = RefusalAtAccept(address); !refusal.empty()) {
          // Closed before its TLS handshake: it costs nothing but the accept.
          socket.close(ignored);
          ReportRefusal(address, refusal);
          Accept();
          return;
        }
        {
          // Replies are small and answer a waiting peer: Nagle would hold each one back
          // until the peer's delayed acknowledgement (tens of milliseconds).
          socket.set_option(asio::ip::tcp::no_delay(true), ignored);
          auto session = std::make_shared<TlsSession>(Self_, std::move(socket), SslContext_);
          Sessions_.emplace(session->ConnectionId(), session);
          CountPending(session->PeerAddress(), +1);
          auto& order = PendingOrder_[session->PeerAddress()];
          // Those before it have mostly logged in or gone.
          while (!order.empty()) {
            const auto front = order.front().lock();
            if (front && front->Pending()) break;
            order.pop_front();
          }
          order.push_back(session);
          AdmitHandshake(session);
        }
        Accept();
      });
}

std::string TlsServer::RefusalAtAccept(const std::string& Address) {
  if (Settings_.MaxPendingPerAddress > 0) {
    const size_t ofAddress = PendingCountOf(Address);
    if (ofAddress >= Settings_.MaxPendingPerAddress)
      return "schon " + std::to_string(ofAddress) +
             " nicht angemeldete Verbindungen dieser Adresse (MaxPendingPerAddress)";
  }
  if (Settings_.MaxPendingConnections > 0 && Pending_ >= Settings_.MaxPendingConnections &&
      !EvictOldestPending())
    return "schon " + std::to_string(Pending_) +
           " nicht angemeldete Verbindungen (MaxPendingConnections)";
  if (DescriptorLimit_ > 0) {
    // The new socket is open already; the others are counted again only near the limit
    // (within a second reserve of it), so that files opened since are seen there.
    const auto wanted = [&] {
      return Sessions_.size() + 1 + OtherDescriptors_ + Settings_.ReserveDescriptors;
    };
    if (wanted() + Settings_.ReserveDescriptors > DescriptorLimit_) {
      const uint64_t open = OpenDescriptorCount();
      if (open > 0)
        OtherDescriptors_ = open > Sessions_.size() + 1 ? open - Sessions_.size() - 1 : 0;
      if (wanted() > DescriptorLimit_)
        return "nur noch " + std::to_string(DescriptorLimit_ > open ? DescriptorLimit_ - open : 0) +
               " Dateideskriptoren frei, " + std::to_string(Settings_.ReserveDescriptors) +
               " bleiben dem Dienst vorbehalten";
    }
  }
  return {};
}

bool TlsServer::EvictOldestPending() {
  while (!PendingByAddress_.empty()) {
    // Of the addresses holding the most places, the one whose first connection came first.
    const auto acceptedAt = [this](const std::string& address) {
      const auto found = PendingOrder_.find(address);
      if (found == PendingOrder_.end() || found->second.empty())
        return std::chrono::steady_clock::time_point::max();
      const auto front = found->second.front().lock();
      return front ? front->AcceptedAt() : std::chrono::steady_clock::time_point::min();
    };
    auto most = PendingByAddress_.begin();
    for (auto it = std::next(most); it != PendingByAddress_.end(); ++it) {
      if (it->second > most->second ||
          (it->second == most->second && acceptedAt(it->first) < acceptedAt(most->first)))
        most = it;
    }
    auto order = PendingOrder_.find(most->first);
    std::shared_ptr<TlsSession> oldest;
    while (order != PendingOrder_.end() && !order->second.empty() && !oldest) {
      oldest = order->second.front().lock();
      order->second.pop_front();
      if (oldest && !oldest->Pending()) oldest.reset();
    }
    if (order != PendingOrder_.end() && order->second.empty()) PendingOrder_.erase(order);
    if (!oldest) {
      // Counted but not found (cannot happen): the count goes, not the loop.
      Pending_ -= std::min(Pending_, most->second);
      PendingByAddress_.erase(most);
      continue;
    }
    oldest->Uncount();
    oldest->Evict();
    return true;
  }
  return false;
}

void TlsServer::ReportRefusal(const std::string& Address, const std::string& Refusal) {
  ++Refused_;
  const auto now = std::chrono::steady_clock::now();
  if (LastRefusalReport_ != std::chrono::steady_clock::time_point{} &&
      now - LastRefusalReport_ < std::chrono::seconds(1))
    return;
  const std::string count = std::to_string(Refused_);
  SendProtocol(ptWarning, "TlsServer.Accept... Verbindung von " + Address +
                              " abgewiesen: " + Refusal + " (" + count +
                              " Abweisungen seit der letzten Meldung, höchstens eine Meldung "
                              "pro Sekunde)");
  std::fprintf(stderr,
               "VelmarisMailServerSrv: refusing connections at accept (%s, from %s); %s refused "
               "since the last such line (at most one a second)\n",
               Refusal.c_str(), Address.c_str(), count.c_str());
  Refused_ = 0;
  LastRefusalReport_ = now;
}

void TlsServer::AdmitHandshake(const std::shared_ptr<TlsSession>& Session) {
  Session->Announce();
  if (Session->IsClosed()) return;
  if (HandshakeTurns_.empty() && TakeHandshakeToken()) {
    Session->Start();
    return;
  }
  auto& waiting = HandshakesWaiting_[Session->PeerAddress()];
  if (waiting.empty()) HandshakeTurns_.push_back(Session->PeerAddress());
  waiting.push_back(Session);
  StartWaitingHandshakes();
}

bool TlsServer::TakeHandshakeToken() {
  const double rate = Settings_.HandshakesPerSecond;
  if (rate <= 0) return true;
  const auto now = std::chrono::steady_clock::now();
  const double burst = std::max(1.0, rate / 4);
  HandshakeTokens_ =
      std::min(burst, HandshakeTokens_ +
                          std::chrono::duration<double>(now - HandshakeTokensAt_).count() * rate);
  HandshakeTokensAt_ = now;
  if (HandshakeTokens_ < 1) return false;
  HandshakeTokens_ -= 1;
  return true;
}

void TlsServer::StartWaitingHandshakes() {
  while (!HandshakeTurns_.empty()) {
    const auto found = HandshakesWaiting_.find(HandshakeTurns_.front());
    if (found == HandshakesWaiting_.end()) {
      HandshakeTurns_.pop_front();
      continue;
    }
    auto& waiting = found->second;
    std::shared_ptr<TlsSession> session;
    while (!waiting.empty() && !session) {
      session = waiting.front().lock();
      if (!session || session->IsClosed()) {
        session.reset();
        waiting.pop_front();
      }
    }
    if (!session) {
      HandshakesWaiting_.erase(found);
      HandshakeTurns_.pop_front();
      continue;
    }
    if (!TakeHandshakeToken()) break;
    waiting.pop_front();
    // The next connection of this address comes after one of every other.
    std::string address = std::move(HandshakeTurns_.front());
    HandshakeTurns_.pop_front();
    if (waiting.empty()) {
      HandshakesWaiting_.erase(found);
    } else {
      HandshakeTurns_.push_back(std::move(address));
    }
    session->Start();
  }
  if (HandshakeTurns_.empty() || HandshakeTimerArmed_) return;
  const double rate = std::max<double>(Settings_.HandshakesPerSecond, 1);
  const auto wait = std::chrono::duration<double>((1 - HandshakeTokens_) / rate);
  HandshakeTimerArmed_ = true;
  HandshakeTimer_.expires_after(std::max<std::chrono::steady_clock::duration>(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait),
      std::chrono::milliseconds(1)));
  HandshakeTimer_.async_wait([this, self = Self_](const asio::error_code& ec) {
    if (ec || !*self) return;
    HandshakeTimerArmed_ = false;
    StartWaitingHandshakes();
  });
}

size_t TlsServer::PendingCountOf(const std::string& Address) const {
  const auto it = PendingByAddress_.find(Address);
  return it == PendingByAddress_.end() ? 0 : it->second;
}

void TlsServer::CountPending(const std::string& Address, int Change) {
  if (Change > 0) {
    ++Pending_;
    ++PendingByAddress_[Address];
    return;
  }
  if (Pending_ > 0) --Pending_;
  auto it = PendingByAddress_.find(Address);
  if (it == PendingByAddress_.end()) return;
  if (--it->second > 0) return;
  PendingByAddress_.erase(it);
  PendingOrder_.erase(Address);
}

void TlsServer::Forget(uint64_t ConnectionId) {
  auto it = Sessions_.find(ConnectionId);
  if (it == Sessions_.end()) return;
  it->second->Uncount();
  Sessions_.erase(it);
}

uint64_t TlsServer::BeginFrame(TlsSession& Session) {
  const uint64_t frame = ++LastFrame_;
  ActiveFrames_.emplace(frame, Session.weak_from_this());
  return frame;
}

void TlsServer::EndFrame(uint64_t Frame, uint64_t Bytes) {
  ActiveFrames_.erase(Frame);
  FrameBytesReading_ = Bytes > FrameBytesReading_ ? 0 : FrameBytesReading_ - Bytes;
  ResumeWaiting();
}

bool TlsServer::ReserveFrame(TlsSession& Session, uint64_t Bytes) {
  // The frame that began first always goes on, however large: frames that each hold a part
  // of the budget then cannot all wait for more.
  const bool first = !ActiveFrames_.empty() && ActiveFrames_.begin()->first == Session.Frame();
  // The others in turn: a step does not pass those that wait before it.
  bool waiting = false;
  for (const auto& weak : WaitingForBudget_) {
    if (auto other = weak.lock(); other && other->WaitsForBudget()) waiting = true;
  }
  if (first || (!waiting && FrameBytesReading_ + Bytes <= Settings_.FrameBudgetBytes)) {
    FrameBytesReading_ += Bytes;
    return true;
  }
  WaitingForBudget_.push_back(Session.weak_from_this());
  return false;
}

void TlsServer::ResumeWaiting() {
  while (!ActiveFrames_.empty()) {
    auto first = ActiveFrames_.begin()->second.lock();
    if (!first) {
      ActiveFrames_.erase(ActiveFrames_.begin());
      continue;
    }
    if (first->WaitsForBudget()) {
      FrameBytesReading_ += first->WaitingFrameBytes();
      first->TakeBudget();
    }
    break;
  }
  size_t next = 0;
  for (; next < WaitingForBudget_.size(); ++next) {
    auto session = WaitingForBudget_[next].lock();
    if (!session || !session->WaitsForBudget()) continue;
    const uint64_t bytes = session->WaitingFrameBytes();
    if (FrameBytesReading_ + bytes > Settings_.FrameBudgetBytes) break;
    FrameBytesReading_ += bytes;
    session->TakeBudget();
  }
  WaitingForBudget_.erase(WaitingForBudget_.begin(),
                          WaitingForBudget_.begin() + static_cast<std::ptrdiff_t>(next));
}

void TlsServer::ReleaseWrites() {
  if (HeldWrites_ == 0 || --HeldWrites_ > 0) return;
  std::vector<std::weak_ptr<TlsSession>> deferred;
  deferred.swap(DeferredWrites_);
  for (const auto& weak : deferred) {
    if (auto session = weak.lock()) session->WriteDeferred();
  }
}
