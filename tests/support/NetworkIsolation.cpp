/*
 * Walks the addresses of the machine's interfaces and stops at the first that is not loopback.
 */
#include "NetworkIsolation.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

bool NetworkIsIsolated() {
  ifaddrs* list = nullptr;
  // Without a list nothing is proven, so the answer is the cautious one.
  if (getifaddrs(&list) != 0) return false;
  bool isolated = true;
  for (ifaddrs* entry = list; entry != nullptr && isolated; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) isolated = false;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (std::memcmp(&in6->sin6_addr, &in6addr_loopback, sizeof(in6_addr)) != 0) isolated = false;
    }
  }
  freeifaddrs(list);
  return isolated;
}
