#include "TransactionsTablePush.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Pages.h"
#include "ProtocolUtils.h"
#include "SocketMessagesUtils.h"
#include "StreamUtils.h"
#include "TCPClientItemExUtils.h"
#include "Threads.h"

namespace {

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// Connections may drop a push on any thread: the spares have a lock of their own.
struct TTransactionsTablePush::TSpareBuffers {
  std::mutex lock;
  std::vector<std::string> buffers;
  // Off while no viewer is logged in: what comes back then is freed.
  bool keep = false;

  void Give(std::string Bytes) {
    // What a push made in place left behind: nothing to keep.
    if (Bytes.capacity() <= std::string().capacity()) return;
    std::lock_guard<std::mutex> guard(lock);
    if (!keep) return;
    if (buffers.size() < Spares) {
      buffers.push_back(std::move(Bytes));
      return;
    }
    // The largest are kept: the table only grows while orders arrive.
    auto smallest =
        std::min_element(buffers.begin(), buffers.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < Bytes.capacity()) *smallest = std::move(Bytes);
  }

  std::string Take() {
    std::lock_guard<std::mutex> guard(lock);
    keep = true;
    if (buffers.empty()) return {};
    auto largest =
        std::max_element(buffers.begin(), buffers.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    std::string bytes = std::move(*largest);
    buffers.erase(largest);
    return bytes;
  }

  void Clear() {
    std::vector<std::string> freed;
    std::lock_guard<std::mutex> guard(lock);
    keep = false;
    freed.swap(buffers);
  }
};

TTransactionsTablePush::TTransactionsTablePush(TViewers& Viewers) : viewers_(Viewers) {}

TTransactionsTablePush::~TTransactionsTablePush() {
  *self_ = nullptr;
  if (timer_) timer_->cancel();
}

namespace {

std::unique_ptr<TSocketMessage> PushMessage() {
  auto message = NewSocketMessage(MessageTypeCommand, msUpdateTransactions, {}, {}, {}, {}, {});
  message->SetOriginalMessageCommand(msNone);
  return message;
}

// The fields behind a push's Data: every image ends with them.
const std::string& PushTail() {
  static const std::string tail = [] {
    auto message = PushMessage();
    const size_t at = SocketMessageDataAt(*message);
    const std::string record = message->SaveToString();
    return at == std::string::npos || at > record.size() ? std::string() : record.substr(at);
  }();
  return tail;
}

}  // namespace

TTransactionsTablePush::TSent TTransactionsTablePush::SendNow(bool LeaveOutBusy) {
  TSent push;
  try {
    if (GlobalTransactions == nullptr) return push;
    std::vector<TTCPClientItemEx*> viewers = viewers_.LoggedIn(true);
    if (viewers.empty()) {
      Release();
      return push;
    }
    // A viewer whose last push holds every change needs none; one still taking a whole table
    // would only have it followed by this one, written for nothing while the older one is on
    // the wire: a viewer has at most one whole table on its way.
    if (LeaveOutBusy) {
      const auto current = std::remove_if(viewers.begin(), viewers.end(), [&](TTCPClientItemEx* v) {
        return v->TransactionsPushed == changes_;
      });
      viewers.erase(current, viewers.end());
      const auto busy = std::remove_if(viewers.begin(), viewers.end(),
                                       [this](TTCPClientItemEx* v) { return TakesWholeTable(*v); });
      push.LeftOut = static_cast<size_t>(viewers.end() - busy);
      viewers.erase(busy, viewers.end());
    }
    if (viewers.empty() && asks_.empty()) return push;
    if (!ImageReady()) {
      // They get the image once it is made; the asking ones are counted among those waiting.
      push.LeftOut += viewers.size() + asks_.size();
      return push;
    }
    AnswerAsks();
    if (viewers.empty()) return push;
    auto message = PushMessage();
    const std::string head = HeadFor(*message);
    if (head.empty()) return push;
    viewers_.Queue(viewers, head, last_, static_cast<uint64_t>(message->Size()) + lastTableBytes_);
    push.Sent = viewers.size();
    for (TTCPClientItemEx* viewer : viewers) viewer->TransactionsPushed = changes_;
  } catch (...) {
    viewers_.ReportException("TMessageHandler.SendTransactionsToViewer... " +
                             CurrentExceptionText());
  }
  return push;
}

void TTransactionsTablePush::SendTable(TTCPClientItemEx& Viewer,
                                       std::unique_ptr<TSocketMessage> Reply) {
  if (!Reply) return;
  if (!Viewer.Connection) return;
  asks_.push_back({Viewer.Connection->ConnectionId(), std::move(Reply)});
  // On a loop the requests of one turn share the image made at the next; without one it is
  // made at once.
  if (timer_) {
    Arm(std::chrono::steady_clock::now());
    return;
  }
  try {
    if (ImageReady()) AnswerAsks();
  } catch (...) {
    viewers_.ReportException("TMessageHandler.GetTableData... " + CurrentExceptionText());
  }
}

bool TTransactionsTablePush::TakesWholeTable(const TTCPClientItemEx& Viewer) const {
  if (!Viewer.Connection) return false;
  if (Viewer.Connection->HasQueued(ReplaceKey)) return true;
  const uint64_t id = Viewer.Connection->ConnectionId();
  for (const TAsk& ask : asks_)
    if (ask.connection == id) return true;
  const auto it = tableReplies_.find(id);
  return it != tableReplies_.end() && !it->second.expired();
}

bool TTransactionsTablePush::ImageReady() {
  if (building_) return false;
  // With a loop, an image still held by a viewer (or by the page maker) is copied at most
  // once: a viewer that takes its table slowly keeps nobody else from the table as it stands,
  // and at most two images are alive. A third waits until one of the two is let go, and the
  // next one is made in the bytes of an image nobody holds, so the loop's time for it does
  // not grow with the viewers.
  if (timer_ && last_ && last_.use_count() > 1) {
    // The page maker's job holds it for a moment: it is waited for, not copied.
    if (pagePreparer_ && !pagePreparer_->Idle()) return false;
    if (!older_.expired()) return false;
    older_ = last_;
  }
  if (timer_ && !last_ && !slicesFailed_ &&
      static_cast<size_t>(GlobalTransactions->Count()) > sliceRows_) {
    StartSlices();
    return false;
  }
  Make();
  return true;
}

void TTransactionsTablePush::AnswerAsks() {
  if (asks_.empty()) return;
  std::vector<TAsk> asks;
  asks.swap(asks_);
  const std::vector<TTCPClientItemEx*> viewers = viewers_.LoggedIn(false);
  for (auto it = tableReplies_.begin(); it != tableReplies_.end();)
    it = it->second.expired() ? tableReplies_.erase(it) : std::next(it);
  for (TAsk& ask : asks) {
    const auto viewer = std::find_if(viewers.begin(), viewers.end(), [&](TTCPClientItemEx* v) {
      return v->Connection && v->Connection->ConnectionId() == ask.connection;
    });
    if (viewer == viewers.end()) continue;  // gone meanwhile
    const uint64_t size = static_cast<uint64_t>(ask.reply->Size()) + lastTableBytes_;
    std::string head = HeadFor(*ask.reply);
    // Each connection holds the image by a reference of its own, by which it is seen to let go.
    std::shared_ptr<const std::string> held;
    if (!head.empty()) {
      held = std::shared_ptr<const std::string>(
          last_.get(), [image = last_](const std::string*) mutable { image.reset(); });
    } else {
      // A reply whose fields behind its Data are not a push's: its own record, copied.
      ask.reply->SetData(last_->substr(0, lastTableBytes_));
      held = std::make_shared<const std::string>(ask.reply->SaveToString());
      ask.reply->SetData({});
    }
    tableReplies_[ask.connection] = held;
    if (head.empty()) {
      (*viewer)->SendShared(std::move(held), size);
    } else {
      (*viewer)->SendBehind(std::move(head), std::move(held), 0, size);
    }
    (*viewer)->TransactionsPushed = changes_;
  }
}

std::string TTransactionsTablePush::HeadFor(TSocketMessage& Message) const {
  if (!last_ || lastTableBytes_ > last_->size()) return {};
  const std::string_view tail = std::string_view(*last_).substr(lastTableBytes_);
  const std::string record = Message.SaveToString();
  const size_t at = SocketMessageDataAt(Message);
  if (at == std::string::npos || at < 4 || at > record.size() ||
      std::string_view(record).substr(at) != tail)
    return {};
  const size_t total = at + lastTableBytes_ + tail.size();
  if (total > static_cast<size_t>(INT32_MAX)) return {};
  std::string head = record.substr(0, at);
  SetRecordWordAt(head, at - 4, static_cast<uint32_t>(lastTableBytes_));
  SetRecordWordAt(head, 0, static_cast<uint32_t>(total));
  return head;
}

void TTransactionsTablePush::Make() {
  const size_t rows = static_cast<size_t>(GlobalTransactions->Count());
  const std::string& tail = PushTail();
  size_t tableBytes = 0;
  TTransactionsImage::TReuse reuse;
  std::shared_ptr<std::string> payload;
  // Nobody holds the last image any more: the new one is made in its bytes, where the rows
  // that have not changed stand already; only the rows behind them are written.
  // The viewers' connections let go of an image on the loop thread; the thread that makes
  // pages ready holds it until its job is over.
  if (last_ && last_.use_count() == 1 && (!pagePreparer_ || pagePreparer_->Idle()) &&
      (lastGrowth_ < PreparePagesFromGrowth ||
       last_->capacity() - last_->size() >= RoomForPushes * lastGrowth_)) {
    size_t bytes = lastTableBytes_;
    const auto made = image_.SaveInPlace(*GlobalTransactions, *last_, 0, bytes, scratch_, &reuse);
    if (made != TTransactionsImage::TInPlace::NotApplicable) {
      std::string record = std::move(*last_);
      last_.reset();
      if (made == TTransactionsImage::TInPlace::Done) {
        tableBytes = bytes;
        record.append(tail);
        payload = Shared(std::move(record));
      } else {
        // Its bytes are cut: the table is written anew below, from none.
        reuse = {};
      }
    }
  }
  if (!payload) {
    // An image no viewer holds any more takes the next one: its pages are in use already.
    std::string buffer = TakeSpareBuffer();
    buffer.clear();
    // The rows that have not changed since the last image are copied from it.
    std::string_view previous;
    if (last_ && lastTableBytes_ <= last_->size())
      previous = std::string_view(*last_).substr(0, lastTableBytes_);
    // The table is written into a buffer sized after the last image's bytes per row for
    // twice the rows there are now (a buffer that has to grow while the table is written
    // copies it and takes fresh pages; what is reserved and never written takes no memory).
    // Without a last image the first one is reserved generously, and not from the table's
    // own estimate, which visits every row's every field.
    const size_t expected = lastRows_ > 0        ? lastBytes_ / lastRows_ * rows
                            : last_ || rows == 0 ? lastBytes_
                                                 : rows * FirstPushBytesPerRow;
    // A buffer kept from an earlier push is taken as it is when it holds this one with room
    // to spare: growing it would move it into fresh pages.
    size_t reserve = std::max(expected, lastBytes_) + expected + 4096;
    if (buffer.capacity() >= expected + expected / 4 + 4096) reserve = buffer.capacity();
    TMemoryStream stream(std::move(buffer));
    stream.Reserve(reserve);
    bool saved = false;
    try {
      saved = !ApplicationErrorIsSet() &&
              image_.SaveToStreamReusing(*GlobalTransactions, stream, previous, &reuse);
    } catch (...) {
      saved = false;
    }
    // A table that could not be written leaves the Data empty, as a failed save would.
    std::string record = stream.TakeBytes();
    tableBytes = saved && record.size() <= static_cast<size_t>(INT32_MAX) ? record.size() : 0;
    record.resize(tableBytes);
    record.append(tail);
    payload = Shared(std::move(record));
  }
  // A first image after none is no growth: pages for a next one as large would double what
  // the images hold.
  lastGrowth_ = lastBytes_ > 0 && payload->size() > lastBytes_ ? payload->size() - lastBytes_ : 0;
  PreparePagesForNextPush(payload);
  lastBytes_ = payload->size();
  lastRows_ = rows;
  lastReuse_ = reuse;
  last_ = std::move(payload);
  lastTableBytes_ = tableBytes;
}

void TTransactionsTablePush::StartSlices() {
  building_ = true;
  std::string buffer = TakeSpareBuffer();
  const size_t rows = static_cast<size_t>(GlobalTransactions->Count());
  // Room for the table to grow in: the images after it are made in these bytes, and one
  // that no longer fits is copied into a buffer of its own, a second table beside the first.
  const size_t reserve = std::max(buffer.capacity(), rows * SliceReserveBytesPerRow);
  slices_ = TMemoryStream(std::move(buffer));
  image_.BeginSlices(*GlobalTransactions, slices_);
  slices_.Reserve(reserve);
  sliceRow_ = 0;
  // The slices write into fresh memory: the page maker faults its pages in ahead of them (it
  // only maps them, their bytes stay the loop's), which on the loop cost about as much as
  // writing the rows.
  if (!pagePreparer_)
    pagePreparer_ = std::make_unique<platform::TJobQueue>(
        "push-pages", platform::TThreadPriority::Same(), platform::TJobQueue::TKeep::NewestOnly);
  char* pages = slices_.Data();
  // Not more than the rows will take: pages faulted in and never written would count too.
  const size_t expected = std::min(reserve, rows * SliceBytesPerRowAhead);
  pagePreparer_->Post([pages, expected] { platform::PrepareWritablePages(pages, expected); });
  asio::post(*loop_, [self = std::weak_ptr<TTransactionsTablePush*>(self_)] {
    if (auto alive = self.lock(); alive && *alive != nullptr) (*alive)->OnSlice();
  });
}

// One slice of the first image after none; the loop's other handlers run between two.
void TTransactionsTablePush::OnSlice() {
  TTransactionsImage::TSlice slice = TTransactionsImage::TSlice::Failed;
  try {
    if (GlobalTransactions != nullptr && !viewers_.LoggedIn(false).empty()) {
      slice = image_.WriteSlice(
          *GlobalTransactions, slices_, sliceRow_, sliceRows_,
          std::chrono::steady_clock::now() + std::chrono::milliseconds(SliceMilliseconds));
    } else {
      // Nobody left to take it.
      building_ = false;
      slices_ = TMemoryStream();
      asks_.clear();
      Release();
      return;
    }
  } catch (...) {
    slice = TTransactionsImage::TSlice::Failed;
  }
  if (slice == TTransactionsImage::TSlice::More) {
    asio::post(*loop_, [self = std::weak_ptr<TTransactionsTablePush*>(self_)] {
      if (auto alive = self.lock(); alive && *alive != nullptr) (*alive)->OnSlice();
    });
    return;
  }
  building_ = false;
  std::string record = slices_.TakeBytes();
  slices_ = TMemoryStream();
  if (slice == TTransactionsImage::TSlice::Done) {
    // The bytes become the last image; the next one, made in them at once below, sets the
    // count and writes anew what changed meanwhile.
    image_.EndSlices(*GlobalTransactions, record.size());
    lastTableBytes_ = record.size();
    lastBytes_ = record.size();
    lastRows_ = static_cast<size_t>(sliceRow_);
    lastGrowth_ = 0;
    last_ = Shared(std::move(record));
  } else {
    // Written in one go instead.
    slicesFailed_ = true;
  }
  // The requests and pushes that waited for it.
  Arm(std::chrono::steady_clock::now());
}

void TTransactionsTablePush::PreparePagesForNextPush(const std::shared_ptr<std::string>& Push) {
  const size_t growth = lastGrowth_;
  if (growth < PreparePagesFromGrowth) return;
  if (!pagePreparer_)
    pagePreparer_ = std::make_unique<platform::TJobQueue>(
        "push-pages", platform::TThreadPriority::Same(), platform::TJobQueue::TKeep::NewestOnly);
  // The pages of the next two pushes that grow as much as this one did.
  const size_t ahead = 2 * growth;
  if (Push->capacity() - Push->size() >= RoomForPushes * growth) {
    // The job holds the push: no push is made in its bytes before the pages are ready.
    pagePreparer_->Post(
        [Push, ahead] { platform::PrepareWritablePages(Push->data() + Push->size(), ahead); });
    return;
  }
  // Too little room behind the table to make the next push in place: a buffer with room for
  // a table of twice the size waits among the spares, its first pages ready.
  std::weak_ptr<TSpareBuffers> spares = spares_;
  const size_t size = Push->size();
  pagePreparer_->Post([spares, size, ahead] {
    std::string buffer;
    buffer.reserve(2 * size + ahead);
    platform::PrepareWritablePages(buffer.data(), size + ahead);
    if (auto alive = spares.lock()) alive->Give(std::move(buffer));
  });
}

std::string TTransactionsTablePush::TakeSpareBuffer() {
  if (!spares_) spares_ = std::make_shared<TSpareBuffers>();
  return spares_->Take();
}

std::shared_ptr<std::string> TTransactionsTablePush::Shared(std::string Bytes) {
  std::weak_ptr<TSpareBuffers> spares = spares_;
  return std::shared_ptr<std::string>(new std::string(std::move(Bytes)),
                                      [spares](std::string* bytes) {
                                        if (auto alive = spares.lock())
                                          alive->Give(std::move(*bytes));
                                        delete bytes;
                                      });
}

void TTransactionsTablePush::Release() {
  asks_.clear();
  slicesFailed_ = false;
  if (last_) image_.DropWrittenAhead();
  last_.reset();
  std::string().swap(scratch_);
  if (spares_) spares_->Clear();
}

void TTransactionsTablePush::BindIoContext(asio::io_context& IoContext) {
  if (timer_) timer_->cancel();
  timer_ = std::make_unique<asio::steady_timer>(IoContext);
  loop_ = &IoContext;
  pending_ = false;
}

// Serialising the whole table after every imported message costs O(rows) per order; under
// load the imports of one interval share one push, and a push still waiting in a viewer's
// queue is replaced by the newer one (the replace key).
void TTransactionsTablePush::Request() {
  ++changes_;
  // The rows just added are written for the next push now, a few with each import, rather
  // than all of them inside the push, where the loop would hold the orders up for them.
  if (last_ && GlobalTransactions != nullptr) image_.WriteAhead(*GlobalTransactions);
  if (!timer_) {
    SendNow();
    return;
  }
  Schedule();
}

void TTransactionsTablePush::Schedule() {
  if (pending_) return;
  if (viewers_.LoggedIn(false).empty()) {
    Release();
    return;
  }
  Arm(lastPush_ + Pause(lastDuration_, lastViewers_, loopBusyShare_));
}

// A large table takes long to write, and then to encrypt and send to every viewer (each of
// them about half of writing it): the pause after a push grows with both. What a
// push takes from the orders is the loop's time, so the pause shrinks with the share of its
// time the loop had work before it.
std::chrono::steady_clock::duration TTransactionsTablePush::Pause(
    std::chrono::steady_clock::duration Push, size_t Viewers, double LoopBusyShare) {
  const double share = std::clamp(LoopBusyShare, 0.0, 1.0);
  const double factor = PauseFactor + PausePerViewer * static_cast<double>(Viewers);
  const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::chrono::steady_clock::period>(
          static_cast<double>(Push.count()) * factor * share));
  // However long the push, a viewer's table is not to grow older than about the longest
  // pause and the push's own writing and sending.
  return std::clamp<std::chrono::steady_clock::duration>(
      scaled, std::chrono::milliseconds(PauseMilliseconds),
      std::chrono::milliseconds(LongestPauseMilliseconds));
}

void TTransactionsTablePush::Arm(std::chrono::steady_clock::time_point Due) {
  pending_ = true;
  timer_->expires_at(std::max(Due, std::chrono::steady_clock::now()));
  timer_->async_wait(
      [self = std::weak_ptr<TTransactionsTablePush*>(self_)](const asio::error_code& ec) {
        auto alive = self.lock();
        if (ec || !alive || *alive == nullptr) return;
        (*alive)->OnDue();
      });
}

void TTransactionsTablePush::OnDue() {
  pending_ = false;
  const auto start = std::chrono::steady_clock::now();
  const auto startCpu = ThreadCpuTime();
  const TSent push = SendNow(true);
  if (push.Sent > 0) {
    if (lastPush_ != std::chrono::steady_clock::time_point{}) {
      const auto wall = start - lastPush_;
      const auto busy = startCpu - lastLoopCpu_;
      loopBusyShare_ = wall.count() > 0 ? std::chrono::duration<double>(busy) /
                                              std::chrono::duration<double>(wall)
                                        : 1.0;
    }
    lastPush_ = std::chrono::steady_clock::now();
    lastLoopCpu_ = ThreadCpuTime();
    lastDuration_ = lastPush_ - start;
    lastViewers_ = push.Sent;
  }
  // Those left out get the table as it stands once they have taken the last one.
  if (push.LeftOut == 0) return;
  if (push.Sent > 0) {
    Schedule();
  } else {
    Arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(PauseMilliseconds));
  }
}
