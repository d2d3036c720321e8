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

// A member that counts its owner in GlobalAllocCounter for as long as it lives (copies count
// too). An object made while no manager exists is not counted and is not uncounted later.
class TAllocCount {
 public:
  explicit TAllocCount(const void* owner = nullptr);
  TAllocCount(const TAllocCount& other);
  TAllocCount& operator=(const TAllocCount&) { return *this; }
  ~TAllocCount();

 private:
  const void* owner_;
  uint32_t countedBy_;
};

// The same for the trace log's and the event protocol's own objects, counted apart in
// GlobalSpecialAllocCounter so that the printed count stays that of the stored objects.
uint32_t CountSpecialAlloc(const void* object);
void UncountSpecialAlloc(const void* object, uint32_t countedBy);

class TSpecialAllocCount {
 public:
  explicit TSpecialAllocCount(const void* owner = nullptr);
  TSpecialAllocCount(const TSpecialAllocCount& other);
  TSpecialAllocCount& operator=(const TSpecialAllocCount&) { return *this; }
  ~TSpecialAllocCount();

 private:
  const void* owner_;
  uint32_t countedBy_;
};

// Null-safe read: 0 while GlobalSpeicherManager is nullptr.
int32_t CurrentGlobalSpecialAllocCounter();
