#pragma once
// A fresh, private temporary folder for one test, removed with everything in it when the
// test ends. Names come from mkdtemp, so tests running side by side never share a folder.

#include <string>

class TTestFolder {
 public:
  explicit TTestFolder(const std::string& prefix = "velmaris-test");
  ~TTestFolder();
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
