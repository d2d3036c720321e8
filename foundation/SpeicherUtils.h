#pragma once
// Program-wide counters of live foundation objects (printed in every trace-log line) and the
// application-error flag that makes every save of a stored object refuse.

#include <atomic>
#include <cstdint>
#include <functional>

class TSpeicherManager {
 public:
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
};

extern TSpeicherManager* GlobalSpeicherManager;

// Null-safe reads: 0 / false while GlobalSpeicherManager is nullptr.
int32_t CurrentGlobalAllocCounter();
bool ApplicationErrorIsSet();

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
  TSpeicherManager* countedBy_;
};
