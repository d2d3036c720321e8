/*
 * Keeps two counts of live objects in the current GlobalSpeicherManager and tells its spy
 * callbacks about the objects of the first. CountAlloc and CountSpecialAlloc hand out the serial
 * of the manager that counted; the matching uncount function takes it back and does nothing unless
 * that manager is still the current one. Without a manager nothing is counted and the reads give 0
 * or false.
 */
#include "SpeicherUtils.h"

TSpeicherManager* GlobalSpeicherManager = nullptr;

namespace {
std::atomic<uint32_t> lastManagerSerial{0};
uint32_t NextManagerSerial() {
  uint32_t serial;
  // The counter wraps from 4294967295 to 0, and 0 means "not counted" to the uncount functions, so
  // it is passed over and the next serial is 1.
  do {
    serial = ++lastManagerSerial;
  } while (serial == 0);
  return serial;
}
}  // namespace

TSpeicherManager::TSpeicherManager() : Serial(NextManagerSerial()) {}

int TSpeicherManager::IncGlobalAllocCounter(const void* object) {
  // The count changes before the spy is told, so a callback that reads the counter finds this
  // object already included.
  GlobalAllocCounter.fetch_add(1);
  if (SpyPointer.load()) AllocClass(object);
  return 0;
}

int TSpeicherManager::DecGlobalAllocCounter(const void* object) {
  GlobalAllocCounter.fetch_sub(1);
  if (SpyPointer.load()) FreeClass(object);
  return 0;
}

int TSpeicherManager::IncGlobalSpecialAllocCounter(const void*) {
  GlobalSpecialAllocCounter.fetch_add(1);
  return 0;
}

int TSpeicherManager::DecGlobalSpecialAllocCounter(const void*) {
  GlobalSpecialAllocCounter.fetch_sub(1);
  return 0;
}

void TSpeicherManager::AllocClass(const void* object) {
  if (OnAllocClass) OnAllocClass(object);
}

void TSpeicherManager::FreeClass(const void* object) {
  if (OnFreeClass) OnFreeClass(object);
}

int32_t CurrentGlobalAllocCounter() {
  TSpeicherManager* manager = GlobalSpeicherManager;
  return manager ? manager->GlobalAllocCounter.load() : 0;
}

bool ApplicationErrorIsSet() {
  TSpeicherManager* manager = GlobalSpeicherManager;
  return manager != nullptr && manager->GlobalApplicationError.load();
}

uint32_t CountAlloc(const void* object) {
  TSpeicherManager* manager = GlobalSpeicherManager;
  if (!manager) return 0;
  manager->IncGlobalAllocCounter(object);
  return manager->Serial;
}

void UncountAlloc(const void* object, uint32_t countedBy) {
  // Only the manager that counted the object may uncount it; a newer one never saw it.
  TSpeicherManager* manager = GlobalSpeicherManager;
  if (countedBy != 0 && manager && manager->Serial == countedBy) {
    manager->DecGlobalAllocCounter(object);
  }
}

uint32_t CountSpecialAlloc(const void* object) {
  TSpeicherManager* manager = GlobalSpeicherManager;
  if (!manager) return 0;
  manager->IncGlobalSpecialAllocCounter(object);
  return manager->Serial;
}

void UncountSpecialAlloc(const void* object, uint32_t countedBy) {
  TSpeicherManager* manager = GlobalSpeicherManager;
  if (countedBy != 0 && manager && manager->Serial == countedBy) {
    manager->DecGlobalSpecialAllocCounter(object);
  }
}

int32_t CurrentGlobalSpecialAllocCounter() {
  TSpeicherManager* manager = GlobalSpeicherManager;
  return manager ? manager->GlobalSpecialAllocCounter.load() : 0;
}
