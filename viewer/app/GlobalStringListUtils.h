#pragma once
// The viewer's process-wide string list: made empty when the program starts and, when it
// ends, emptied by freeing the object of each line before the list itself goes. No part of
// the viewer fills it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TObjectStringList {
 public:
  TObjectStringList() = default;
  // Frees the object of every line in line order, then the lines. Freeing an object cannot
  // fail (destructors do not throw), so one object never keeps the others alive.
  ~TObjectStringList();
  TObjectStringList(const TObjectStringList&) = delete;
  TObjectStringList& operator=(const TObjectStringList&) = delete;

  // Adds a line; the list owns its object from now on.
  template <class T>
  void Add(std::string Text, std::unique_ptr<T> Object) {
    FEntries.push_back({std::move(Text), TOwned(Object.release(), TFree{&DeleteAs<T>})});
  }
  int Count() const { return static_cast<int>(FEntries.size()); }
  const std::string& operator[](int index) const { return FEntries.at(index).Text; }
  void* Objects(int index) const { return FEntries.at(index).Object.get(); }

 private:
  template <class T>
  static void DeleteAs(void* p) {
    delete static_cast<T*>(p);
  }
  struct TFree {
    void (*Delete)(void*) = nullptr;
    void operator()(void* p) const {
      if (Delete != nullptr) Delete(p);
    }
  };
  using TOwned = std::unique_ptr<void, TFree>;
  struct TEntry {
    std::string Text;
    TOwned Object;
  };
  std::vector<TEntry> FEntries;
};

extern TObjectStringList* GlobalStringList;
