#pragma once
// The programs' global objects are owned by one place per program (main, or a test
// fixture) and published through a plain pointer that other code only looks at.
// TGlobal creates the object, publishes it, and clears the pointer before destroying it.
// A slot holds one object: a second one for an occupied slot is a start-up error, so that
// two sets of globals never silently replace each other's objects.

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

template <typename T>
class TGlobal {
 public:
  template <typename... Args>
  explicit TGlobal(T*& slot, Args&&... args)
      : slot_(FreeSlot(slot)), object_(std::make_unique<T>(std::forward<Args>(args)...)) {
    slot_ = object_.get();
  }
  ~TGlobal() {
    if (slot_ == object_.get()) slot_ = nullptr;
  }
  TGlobal(const TGlobal&) = delete;
  TGlobal& operator=(const TGlobal&) = delete;
  T* get() const { return object_.get(); }

 private:
  static T*& FreeSlot(T*& slot) {
    if (slot != nullptr)
      throw std::logic_error(std::string("TGlobal... second global object of ") + typeid(T).name());
    return slot;
  }

  T*& slot_;
  std::unique_ptr<T> object_;
};
