/*
 * Answers questions about the host, the user, memory and disk from system calls and /proc, and
 * draws random numbers from OpenSSL. Each function stands alone and keeps no state between calls.
 * Failures come back as an empty string, 0, nullopt or false, except in SecureRandomBelow, which
 * throws.
 */
#include "Machine.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// Reads the "<key>:   <n> kB" line of /proc/self/status.
uint64_t StatusKiloBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t keyLength = std::strlen(key);
  while (std::getline(in, line)) {
    // The colon check keeps a key from matching a longer one that starts with it. "VmHWM:   2048
    // kB" gives 2048 * 1024 = 2097152.
    if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':') {
      return std::strtoull(line.c_str() + keyLength + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::string ComputerName() {
  // A truncated host name may come without a terminator; the zeroed last byte, withheld from
  // gethostname, supplies it.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for no fixed limit. The entry's strings lie in this buffer, so the name
  // is copied out before returning.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return std::string(found->pw_name);
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? std::string(user) : std::string();
}

uint64_t WorkingSetBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &pages, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  const long pageSize = sysconf(_SC_PAGESIZE);
  // statm counts pages: 1000 resident pages of 4096 bytes give 4096000.
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

uint64_t PeakWorkingSetBytes() {
  const uint64_t peak = StatusKiloBytes("VmHWM");
  // Some kernels (or containers) leave VmHWM out; the current set is then the best floor.
  return peak != 0 ? peak : WorkingSetBytes();
}

std::optional<DiskSpace> DiskSpaceOf(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  DiskSpace space;
  space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  // f_bavail leaves out the blocks reserved for root, so free is what an ordinary user can still
  // fill.
  space.free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return space;
}

// RAND_bytes takes an int length, hence the chunks. After a failure the buffer may be partly
// filled; a count of 0 succeeds.
bool SecureRandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const int chunk = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(bytes, chunk) != 1) return false;
    bytes += chunk;
    count -= static_cast<size_t>(chunk);
  }
  return true;
}

uint32_t SecureRandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Values at or above the largest multiple of bound would favour the low results.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    uint32_t value = 0;
    if (!SecureRandomBytes(&value, sizeof(value))) {
      throw std::runtime_error("the random generator failed");
    }
    // For a bound of 10 the limit is 4294967290, so the top six values are drawn again and each
    // remainder stays equally likely. Less than half the range is ever rejected, so few draws are
    // needed.
    if (value < limit) return value % bound;
  }
}

}  // namespace platform
