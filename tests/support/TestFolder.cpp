/*
 * Creates a uniquely named folder below the system's temporary directory and deletes it again.
 */
#include "TestFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TTestFolder::TTestFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in pattern itself, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TTestFolder::~TTestFolder() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
