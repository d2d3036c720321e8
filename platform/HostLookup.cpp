/*
 * Hands name lookups to the resolver's own threads and brings the results back to the owner's
 * thread. Start keeps each lookup in a map and gives the resolver a heap-held notice. When the
 * resolver is done, Notify queues the handle under the mutex and signals the eventfd, and Deliver
 * then drains the queue and calls back. The map is touched only by the owner's calls and has no
 * lock, so Start, Cancel and Deliver belong on one thread.
 */
#include "HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Machine.h"

namespace platform {
namespace {
struct TNotice;
}

struct THostLookups::TShared {
  int EventFd = -1;
  std::mutex Mutex;
  std::vector<uint64_t> Done;  // handles whose resolver has finished
  ~TShared() {
    if (EventFd >= 0) close(EventFd);
  }
};

// The resolver keeps raw pointers to Name, Hints, Request and Event, so a lookup must neither move
// nor change its name once started.
struct THostLookups::TLookup {
  uint64_t Handle = 0;
  std::string Name;
  addrinfo Hints{};
  gaicb Request{};
  gaicb* List[1] = {&Request};
  sigevent Event{};
  TOnDone OnDone;
  std::shared_ptr<TShared> Shared;
  // What the resolver's notification gets; deleted by it, or by a cancel that stopped the
  // lookup before it ran (then no notification comes).
  TNotice* Notice = nullptr;
  ~TLookup() {
    if (Request.ar_result) freeaddrinfo(Request.ar_result);
  }
};

namespace {

// Keeps the lookup (the resolver writes into its request) and the queue alive until the
// resolver's notification has run, whatever happened to the owner meanwhile.
struct TNotice {
  std::shared_ptr<THostLookups::TLookup> Lookup;
};

void Notify(sigval value) {
  // Owning the notice from here on frees it on return, and with it perhaps the last reference to
  // the lookup and the queue.
  std::unique_ptr<TNotice> notice(static_cast<TNotice*>(value.sival_ptr));
  const std::shared_ptr<THostLookups::TShared>& shared = notice->Lookup->Shared;
  {
    std::lock_guard<std::mutex> lock(shared->Mutex);
    shared->Done.push_back(notice->Lookup->Handle);
  }
  const uint64_t one = 1;
  // Signalled after the push, so that whoever wakes finds the handle already queued.
  if (shared->EventFd >= 0) (void)!write(shared->EventFd, &one, sizeof(one));
}

THostEntry EntryOf(const THostLookups::TLookup& lookup) {
  THostEntry entry;
  entry.Name = lookup.Name;
  entry.Error = gai_error(const_cast<gaicb*>(&lookup.Request));
  if (entry.Error != 0) {
    entry.ErrorText = gai_strerror(entry.Error);
    return entry;
  }
  for (const addrinfo* a = lookup.Request.ar_result; a != nullptr; a = a->ai_next) {
    // The resolver sets the canonical name on the first result only.
    if (a == lookup.Request.ar_result && a->ai_canonname) entry.Name = a->ai_canonname;
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                  sizeof(text)))
      entry.Addresses.push_back(text);
  }
  return entry;
}

}  // namespace

THostLookups::THostLookups() : shared_(std::make_shared<TShared>()) {
  shared_->EventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

THostLookups::~THostLookups() {
  while (!lookups_.empty()) Cancel(lookups_.begin()->first);
}

uint64_t THostLookups::Start(const std::string& name, TOnDone onDone, int& error) {
  error = 0;
  auto lookup = std::make_shared<TLookup>();
  lookup->Handle = next_++;
  lookup->Name = name.empty() ? ComputerName() : name;
  lookup->OnDone = std::move(onDone);
  lookup->Shared = shared_;
  lookup->Hints.ai_family = AF_INET;
  lookup->Hints.ai_socktype = SOCK_STREAM;
  lookup->Hints.ai_flags = AI_CANONNAME;
  lookup->Request.ar_name = lookup->Name.c_str();
  lookup->Request.ar_request = &lookup->Hints;
  // The notice holds a counted reference while the lookup points back with a plain pointer, so the
  // two form no ownership cycle.
  auto* notice = new TNotice{lookup};
  lookup->Notice = notice;
  lookup->Event.sigev_notify = SIGEV_THREAD;
  lookup->Event.sigev_notify_function = Notify;
  lookup->Event.sigev_value.sival_ptr = notice;
  const int r = getaddrinfo_a(GAI_NOWAIT, lookup->List, 1, &lookup->Event);
  if (r != 0) {
    lookup->Notice = nullptr;
    delete notice;
    error = r;
    return 0;
  }
  // The resolver may finish before this insertion; its handle then just waits in the queue for
  // Deliver.
  lookups_.emplace(lookup->Handle, lookup);
  return lookup->Handle;
}

int THostLookups::Cancel(uint64_t handle) {
  auto it = lookups_.find(handle);
  if (it == lookups_.end()) return EINVAL;
  // Keeps the request alive for gai_cancel after the map entry is gone.
  std::shared_ptr<TLookup> lookup = it->second;
  lookups_.erase(it);
  // Stopped before it ran: no notification will come. Running or done: the notification
  // still comes, and Deliver no longer knows the handle.
  if (gai_cancel(&lookup->Request) == EAI_CANCELED) delete lookup->Notice;
  return 0;
}

int THostLookups::Descriptor() const { return shared_->EventFd; }

int THostLookups::Deliver() {
  uint64_t count = 0;
  // The counter is reset before the queue is taken. The other way round, a lookup finishing in
  // between would lose its wake-up; now it costs at most one Deliver that finds nothing.
  if (shared_->EventFd >= 0) (void)!read(shared_->EventFd, &count, sizeof(count));
  std::vector<uint64_t> done;
  {
    std::lock_guard<std::mutex> lock(shared_->Mutex);
    done.swap(shared_->Done);
  }
  int delivered = 0;
  for (uint64_t handle : done) {
    auto it = lookups_.find(handle);
    if (it == lookups_.end()) continue;  // cancelled
    std::shared_ptr<TLookup> lookup = it->second;
    // Removed before the callback, which may therefore start or cancel lookups; cancelling one
    // later in this batch makes the loop skip it.
    lookups_.erase(it);
    const THostEntry entry = EntryOf(*lookup);
    ++delivered;
    if (lookup->OnDone) lookup->OnDone(handle, entry);
  }
  return delivered;
}

}  // namespace platform
