#pragma once
// Program-wide counters of live foundation objects (printed in every trace-log line) and the
// application-error flag that makes every save of a stored object refuse.

#include <atomic>
#include <cstdint>
#include <functional>

class TSpeicherManager {
 public:
  TSpeicherManager();

  using TOnClass = std::function<void(const void* object)>;

  // When set, every counted construction / destruction also raises OnAllocClass / OnFreeClass.
  std::atomic<bool> SpyPointer{false};
  TOnClass OnAllocClass;
  TOnClass OnFreeClass;

  std::atomic<int32_t> GlobalAllocCounter{0};
  std::atomic<int32_t> GlobalSpecialAllocCounter{0};  // the log's and protocol's own objects
  std::atomic<bool> GlobalApplicationError{false};

  int IncGlobalAllocCounter(const void* object);
  int DecGlobalAllocCounter(const void* object);
  int IncGlobalSpecialAllocCounter(const void* object);
  int DecGlobalSpecialAllocCounter(const void* object);
  void AllocClass(const void* object);
  void FreeClass(const void* object);

  // Tells managers apart even where a new one takes a freed one's address; never 0.
  const uint32_t Serial;
};

extern TSpeicherManager* GlobalSpeicherManager;

// Null-safe reads: 0 / false while GlobalSpeicherManager is nullptr.
int32_t CurrentGlobalAllocCounter();
bool ApplicationErrorIsSet();

// Counting without a member: CountAlloc counts the object in the current manager and
// gives that manager's serial (0 when there is none), which the object keeps and hands to
// UncountAlloc on destruction; only that same manager is uncounted. The stored objects
// keep the serial in four bytes of their own, since a table holds them by the 100,000.
uint32_t CountAlloc(const void* object);
void UncountAlloc(const void* object, uint32_t countedBy);

// The same for the trace log's and the event protocol's own objects, counted apart in
// GlobalSpecialAllocCounter so that the printed count stays that of the stored objects.
uint32_t CountSpecialAlloc(const void* object);
void UncountSpecialAlloc(const void* object, uint32_t countedBy);

// A member that counts its owner with Count for as long as it lives and hands the serial
// Count gave back to Uncount at its end. An object made while no manager exists is not
// counted and is not uncounted later. A copy counts the owner it is a member of, which
// stands as far before it as the original's owner stands before the original.
template <uint32_t (*Count)(const void*), void (*Uncount)(const void*, uint32_t)>
class TCountingMember {
 public:
  explicit TCountingMember(const void* owner = nullptr)
      : ownerOffset_(owner ? reinterpret_cast<uintptr_t>(this) - reinterpret_cast<uintptr_t>(owner)
                           : NoOwner),
        countedBy_(Count(Owner())) {}
  TCountingMember(const TCountingMember& other)
      : ownerOffset_(other.ownerOffset_), countedBy_(Count(Owner())) {}
  TCountingMember& operator=(const TCountingMember&) { return *this; }
  ~TCountingMember() { Uncount(Owner(), countedBy_); }

 private:
  static constexpr uintptr_t NoOwner = ~uintptr_t{0};
  const void* Owner() const {
    return ownerOffset_ == NoOwner
               ? nullptr
               : reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(this) - ownerOffset_);
  }
  uintptr_t ownerOffset_;
  uint32_t countedBy_;
};

// Counts its owner in GlobalAllocCounter (and tells the spy, see SpyPointer).
using TAllocCount = TCountingMember<CountAlloc, UncountAlloc>;
// Counts its owner in GlobalSpecialAllocCounter.
using TSpecialAllocCount = TCountingMember<CountSpecialAlloc, UncountSpecialAlloc>;

// Null-safe read: 0 while GlobalSpeicherManager is nullptr.
int32_t CurrentGlobalSpecialAllocCounter();
