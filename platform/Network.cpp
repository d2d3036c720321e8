/*
 * Reads the interface list afresh for each question and converts addresses between text and
 * network-order bytes. The interface functions walk a getifaddrs list owned by a smart pointer;
 * the entries they pass around point into it and are valid only while it lives. BinaryAddress
 * gives the canonical form that IsOwnInterfaceAddress and IsLoopbackAddress compare, where the
 * length, 4 or 16, tells the family.
 */
#include "Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "HexText.h"

namespace platform {

namespace {

// Frees the whole list through its head; single entries must not be freed.
struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

// nullptr with errno set when the list cannot be read.
IfAddrsList ReadInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return IfAddrsList();
  return IfAddrsList(list);
}

// An interface without an address is listed with a null ifa_addr, so that is checked before the
// family.
bool IsUsableIPv4(const ifaddrs* entry) {
  return entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
         (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0;
}

// The first entry that carries a usable IPv4 address, in the order the kernel lists them.
const ifaddrs* FirstUsableIPv4(const ifaddrs* list) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (IsUsableIPv4(entry)) return entry;
  }
  return nullptr;
}

// The entry must already be known to hold an IPv4 address, as IsUsableIPv4 ensures; the cast
// relies on it.
std::string Dotted(const ifaddrs* entry) {
  const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) ? std::string(text)
                                                                    : std::string();
}

// An interface appears once per address, and its hardware address sits in a separate AF_PACKET
// entry, so the two are matched by name. Hardware addresses that are not 6 bytes long are passed
// over.
std::string MacOfInterface(const ifaddrs* list, const char* name) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_name == nullptr || std::strcmp(entry->ifa_name, name) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    return HexUpper(link->sll_addr, 6);
  }
  return std::string();
}

// The IPv6 scope is not compared, in line with BinaryAddress dropping the zone index.
bool CarriesAddress(const ifaddrs* entry, const std::string& binary) {
  if (entry->ifa_addr == nullptr) return false;
  if (entry->ifa_addr->sa_family == AF_INET && binary.size() == 4) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    return std::memcmp(&a->sin_addr, binary.data(), 4) == 0;
  }
  if (entry->ifa_addr->sa_family == AF_INET6 && binary.size() == 16) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    return std::memcmp(a->sin6_addr.s6_addr, binary.data(), 16) == 0;
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> OwnIPv4Addresses() {
  IfAddrsList list = ReadInterfaces();
  if (!list) return std::nullopt;
  std::vector<std::string> addresses;
  // An interface with several IPv4 addresses contributes each of them. An empty result means none
  // is usable, unlike nullopt.
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (IsUsableIPv4(entry)) addresses.push_back(Dotted(entry));
  }
  return addresses;
}

std::string FirstIPv4Address() {
  IfAddrsList list = ReadInterfaces();
  // An unreadable list gives a null head, which finds no carrier and leads to the loopback
  // fallback.
  const ifaddrs* carrier = FirstUsableIPv4(list.get());
  if (carrier != nullptr) {
    std::string text = Dotted(carrier);
    if (!text.empty()) return text;
  }
  return "127.0.0.1";
}

std::string AdapterMacAddress() {
  IfAddrsList list = ReadInterfaces();
  const ifaddrs* carrier = FirstUsableIPv4(list.get());
  if (carrier == nullptr || carrier->ifa_name == nullptr) return std::string();
  // Searches the same list the carrier came from, so both answers describe one moment.
  return MacOfInterface(list.get(), carrier->ifa_name);
}

// Interfaces that are down and loopback count here too, unlike in OwnIPv4Addresses. An unreadable
// list answers false.
bool IsOwnInterfaceAddress(const std::string& binary) {
  IfAddrsList list = ReadInterfaces();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (CarriesAddress(entry, binary)) return true;
  }
  return false;
}

std::optional<in_addr> ParseIPv4(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  in_addr address{};
  if (inet_pton(AF_INET, s.c_str(), &address) != 1) return std::nullopt;
  return address;
}

std::string BinaryAddress(std::string_view text) {
  const size_t percent = text.find('%');  // a zone index names the interface, not the address
  if (percent != std::string_view::npos) text = text.substr(0, percent);
  if (const std::optional<in_addr> v4 = ParseIPv4(text))
    return std::string(reinterpret_cast<const char*>(&*v4), 4);
  const std::string s(text);
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, mapped, 12) == 0)
      return std::string(reinterpret_cast<const char*>(v6.s6_addr) + 12, 4);
    return std::string(reinterpret_cast<const char*>(v6.s6_addr), 16);
  }
  return {};
}

bool IsLoopbackAddress(const std::string& binary) {
  // A v4-mapped loopback address also arrives here, as BinaryAddress has cut it to 4 bytes.
  if (binary.size() == 4) return static_cast<unsigned char>(binary[0]) == 127;
  if (binary.size() == 16) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(binary.data(), one, 16) == 0;
  }
  return false;
}

}  // namespace platform
