#include "SpeicherUtils.h"

TSpeicherManager* GlobalSpeicherManager = nullptr;

int TSpeicherManager::IncGlobalAllocCounter(const void* object) {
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

TAllocCount::TAllocCount(const void* owner) : owner_(owner), countedBy_(GlobalSpeicherManager) {
  if (countedBy_) countedBy_->IncGlobalAllocCounter(owner_);
}

TAllocCount::TAllocCount(const TAllocCount& other) : TAllocCount(other.owner_) {}

TAllocCount::~TAllocCount() {
  // Only the manager that counted us may uncount us; a newer one never saw this object.
  if (countedBy_ && countedBy_ == GlobalSpeicherManager) countedBy_->DecGlobalAllocCounter(owner_);
}
