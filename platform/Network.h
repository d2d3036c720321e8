#pragma once
// The machine's network interfaces and the parsing of address texts: the one place that
// reads the interface list (getifaddrs) and turns "1.2.3.4" or "::1" into an address.

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// IPv4 addresses of the non-loopback interfaces that are up, dotted, in the kernel's order;
// nullopt (errno set) when the interface list cannot be read.
std::optional<std::vector<std::string>> OwnIPv4Addresses();
// First of OwnIPv4Addresses, else "127.0.0.1".
std::string FirstIPv4Address();
// MAC of the interface that carries FirstIPv4Address, as 12 upper-case hex digits;
// empty when none can be read.
std::string AdapterMacAddress();
// Whether an interface of this machine carries the address (BinaryAddress form).
bool IsOwnInterfaceAddress(const std::string& binary);

// Strict dotted IPv4 text ("1.2.3.4"); nullopt for anything else.
std::optional<in_addr> ParseIPv4(std::string_view text);
// An address in binary form: 4 bytes for IPv4 (also when written v4-mapped), 16 for IPv6;
// a zone index ("%eth0") is ignored. Empty for text that is no address.
std::string BinaryAddress(std::string_view text);
// 127.0.0.0/8 or ::1, in BinaryAddress form.
bool IsLoopbackAddress(const std::string& binary);

}  // namespace platform
