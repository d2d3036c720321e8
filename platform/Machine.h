#pragma once
// What the programs need to know of the machine and the process they run on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

std::string ComputerName();      // gethostname
std::string UserName();          // getpwuid(geteuid), else $USER
uint64_t WorkingSetBytes();      // resident set of this process (/proc/self/statm)
uint64_t PeakWorkingSetBytes();  // VmHWM of /proc/self/status
// The network interfaces and addresses: Network.h.

struct DiskSpace {
  uint64_t total = 0;
  uint64_t free = 0;
};
std::optional<DiskSpace> DiskSpaceOf(const std::string& path);  // statvfs

// Random bytes from OpenSSL's generator; false only when the generator fails.
bool SecureRandomBytes(void* buffer, size_t count);
// Uniform value in [0, bound) from SecureRandomBytes (0 for a bound of 0 or 1); throws
// std::runtime_error when the generator fails, as no guessable value may stand in.
uint32_t SecureRandomBelow(uint32_t bound);

}  // namespace platform
