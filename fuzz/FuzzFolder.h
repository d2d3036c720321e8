#pragma once
// A folder of the fuzz process's own, removed when the process ends: in memory (/dev/shm)
// where there is one, as the code under test syncs what it writes.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

inline const std::string& ScratchFolder() {
  // Never destroyed, so that the exit handler still finds the name.
  static const std::string* folder = [] {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string name = base / "velmaris-fuzz.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return new std::string(name);
  }();
  return *folder;
}

// Empties the folder.
inline void ClearScratchFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), error))
    std::filesystem::remove_all(entry.path(), error);
}

// The input as a file of the folder, written plainly (no sync); its path.
inline std::string WriteScratchFile(const char* name, std::string_view bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0)
    std::abort();
  return path;
}

}  // namespace fuzz
