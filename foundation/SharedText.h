#pragma once
// A text field for texts that repeat across many rows (a participant's address and name,
// the partner of an event, a version): every distinct text is kept once, in a pool, and a
// field holds one pointer to it. A table of 100,000s of orders from a few dozen
// participants then keeps each address a few dozen times instead of once per row.
//
// Reads give the std::string itself, so accessors stay `const std::string&`. The pool
// counts its holders and forgets a text with its last holder; it is safe to use from
// several threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TSharedText {
 public:
  TSharedText() noexcept = default;
  explicit TSharedText(std::string_view text) : entry_(Intern(text)) {}
  TSharedText(const TSharedText& other) noexcept : entry_(other.entry_) { Retain(entry_); }
  TSharedText(TSharedText&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  ~TSharedText() { Release(entry_); }

  TSharedText& operator=(const TSharedText& other) noexcept {
    Retain(other.entry_);
    Release(entry_);
    entry_ = other.entry_;
    return *this;
  }
  TSharedText& operator=(TSharedText&& other) noexcept {
    if (this != &other) {
      Release(entry_);
      entry_ = other.entry_;
      other.entry_ = nullptr;
    }
    return *this;
  }
  TSharedText& operator=(std::string_view text) { return assign(text); }
  TSharedText& assign(std::string_view text);

  const std::string& str() const noexcept { return entry_ ? entry_->Text : Empty(); }
  operator const std::string&() const noexcept { return str(); }
  bool empty() const noexcept { return entry_ == nullptr; }
  size_t size() const noexcept { return str().size(); }

  friend bool operator==(const TSharedText& a, const TSharedText& b) noexcept {
    return a.entry_ == b.entry_;
  }
  friend bool operator==(const TSharedText& a, std::string_view b) noexcept {
    return std::string_view(a.str()) == b;
  }

  // Distinct texts the pool keeps now (for tests and measurements).
  static size_t PoolSize();

 private:
  struct TEntry {
    std::string Text;
    size_t Hash;
    std::atomic<uint32_t> Holders;
  };
  friend struct TSharedTextPool;

  static TEntry* Intern(std::string_view text);
  static void Retain(TEntry* entry) noexcept {
    if (entry) entry->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TEntry* entry) noexcept;
  static const std::string& Empty() noexcept;

  TEntry* entry_ = nullptr;  // nullptr: the empty text, which the pool never keeps
};
