#include "SharedText.h"

#include <functional>
#include <mutex>
#include <unordered_set>

// The pool: the entries by their text. A lookup takes the lock; so does the release that may
// drop the last holder, so a text found under the lock is never one being forgotten.
struct TSharedTextPool {
  using TEntry = TSharedText::TEntry;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
    size_t operator()(const TEntry* entry) const noexcept { return entry->Hash; }
  };
  struct Equal {
    using is_transparent = void;
    static std::string_view Text(std::string_view text) noexcept { return text; }
    static std::string_view Text(const TEntry* entry) noexcept { return entry->Text; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return Text(a) == Text(b);
    }
  };

  std::mutex Lock;
  std::unordered_set<TEntry*, Hash, Equal> Entries;

  static TSharedTextPool& Get() {
    // Never destroyed: rows of static tables may release their texts after main returns.
    static TSharedTextPool* pool = new TSharedTextPool;
    return *pool;
  }
};

TSharedText::TEntry* TSharedText::Intern(std::string_view text) {
  if (text.empty()) return nullptr;
  TSharedTextPool& pool = TSharedTextPool::Get();
  std::lock_guard<std::mutex> lock(pool.Lock);
  auto found = pool.Entries.find(text);
  if (found != pool.Entries.end()) {
    (*found)->Holders.fetch_add(1, std::memory_order_relaxed);
    return *found;
  }
  // A text new to the pool: the only case that hashes it twice.
  auto* entry = new TEntry{std::string(text), TSharedTextPool::Hash{}(text), {1}};
  try {
    pool.Entries.insert(entry);
  } catch (...) {
    delete entry;
    throw;
  }
  return entry;
}

void TSharedText::Release(TEntry* entry) noexcept {
  if (!entry) return;
  // Another holder stays: no lock needed.
  uint32_t holders = entry->Holders.load(std::memory_order_relaxed);
  while (holders > 1) {
    if (entry->Holders.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel))
      return;
  }
  TSharedTextPool& pool = TSharedTextPool::Get();
  std::lock_guard<std::mutex> lock(pool.Lock);
  // A lookup may have found it meanwhile; only the last release forgets it.
  if (entry->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pool.Entries.erase(entry);
  delete entry;
}

TSharedText& TSharedText::assign(std::string_view text) {
  if (*this == text) return *this;
  TEntry* replacement = Intern(text);
  Release(entry_);
  entry_ = replacement;
  return *this;
}

const std::string& TSharedText::Empty() noexcept {
  static const std::string empty;
  return empty;
}

size_t TSharedText::PoolSize() {
  TSharedTextPool& pool = TSharedTextPool::Get();
  std::lock_guard<std::mutex> lock(pool.Lock);
  return pool.Entries.size();
}
