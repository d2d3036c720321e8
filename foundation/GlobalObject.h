#pragma once
// The programs' global objects are owned by one place per program (main, or a test
// fixture) and published through a plain pointer that other code only looks at.
// TGlobal creates the object, publishes it, and clears the pointer before destroying it.

#include <memory>
#include <utility>

template <typename T>
class TGlobal {
 public:
  template <typename... Args>
  explicit TGlobal(T*& slot, Args&&... args)
      : slot_(slot), object_(std::make_unique<T>(std::forward<Args>(args)...)) {
    slot_ = object_.get();
  }
  ~TGlobal() {
    if (slot_ == object_.get()) slot_ = nullptr;
  }
  TGlobal(const TGlobal&) = delete;
  TGlobal& operator=(const TGlobal&) = delete;
  T* get() const { return object_.get(); }

 private:
  T*& slot_;
  std::unique_ptr<T> object_;
};
