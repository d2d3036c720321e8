#pragma once
// Asynchronous host-name lookups (glibc's getaddrinfo_a). A lookup's result is handed to its
// callback by Deliver, on the thread that calls Deliver: the owner's event loop watches
// Descriptor() and calls Deliver when it becomes readable. A cancelled lookup never calls
// back, whether or not the resolver could still stop it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct THostEntry {
  std::string Name;                    // the canonical name, or the name asked for
  std::vector<std::string> Addresses;  // dotted IPv4 addresses, in the resolver's order
  int Error = 0;                       // 0, or a getaddrinfo error code (EAI_...)
  std::string ErrorText;               // gai_strerror of Error
};

class THostLookups {
 public:
  using TOnDone = std::function<void(uint64_t handle, const THostEntry& entry)>;

  THostLookups();
  ~THostLookups();  // cancels every lookup; none calls back afterwards
  THostLookups(const THostLookups&) = delete;
  THostLookups& operator=(const THostLookups&) = delete;

  // Starts the lookup of name's IPv4 addresses (an empty name: this computer's own name).
  // The handle (never 0), or 0 when the resolver refused the request: error then holds the
  // getaddrinfo code.
  uint64_t Start(const std::string& name, TOnDone onDone, int& error);
  // 0 when the lookup will not call back; an errno value when no such lookup is running
  // (unknown, finished or cancelled before).
  int Cancel(uint64_t handle);
  // Readable while finished lookups wait for Deliver; -1 when none could be made.
  int Descriptor() const;
  // Calls back every finished lookup that was not cancelled; the number called back.
  int Deliver();
  size_t Running() const { return lookups_.size(); }

  struct TShared;
  struct TLookup;

 private:
  std::shared_ptr<TShared> shared_;
  std::map<uint64_t, std::shared_ptr<TLookup>> lookups_;
  uint64_t next_ = 1;
};

}  // namespace platform
