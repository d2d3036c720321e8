#pragma once
// A fresh, private temporary folder for one test, removed with everything in it when the
// test ends. Names come from mkdtemp, so tests running side by side never share a folder.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TTestFolder {
 public:
  explicit TTestFolder(const std::string& prefix = "velmaris-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
