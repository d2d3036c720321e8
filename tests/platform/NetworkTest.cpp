/*
 * Checks the conversion of address texts to raw bytes and the queries about the machine's own
 * interfaces. The byte form has 4 or 16 bytes and is empty for anything that is not an address,
 * and the loopback and own-address checks take it as input.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "Network.h"

namespace {

// Takes ints because values such as 192 would be a narrowing error in a list of signed chars.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

TEST(NetworkTest, AddressTextsInBinaryForm) {
  const std::string v6Loopback = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // Host names are not resolved, and short, out-of-range or padded forms are refused rather than
  // repaired.
  struct Case {
    const char* text;
    std::string binary;
  } cases[] = {
      {"127.0.0.1", Bytes({127, 0, 0, 1})},
      {"192.168.1.20", Bytes({192, 168, 1, 20})},
      {"::ffff:10.0.0.7", Bytes({10, 0, 0, 7})},  // v4-mapped is the IPv4 address
      {"::1", v6Loopback},
      {"::1%lo", v6Loopback},  // the zone names the interface, not the address
      {"", ""},
      {"localhost", ""},
      {"1.2.3", ""},
      {"256.1.1.1", ""},
      {" 1.2.3.4", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::BinaryAddress(c.text), c.binary) << c.text;

  EXPECT_TRUE(platform::IsLoopbackAddress(Bytes({127, 9, 9, 9})));
  EXPECT_TRUE(platform::IsLoopbackAddress(v6Loopback));
  EXPECT_FALSE(platform::IsLoopbackAddress(Bytes({10, 0, 0, 1})));
  EXPECT_FALSE(platform::IsLoopbackAddress(""));
}

TEST(NetworkTest, StrictIPv4Parsing) {
  const auto parsed = platform::ParseIPv4("10.1.2.3");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->s_addr, htonl(0x0A010203));
  EXPECT_FALSE(platform::ParseIPv4("::1").has_value());
  EXPECT_FALSE(platform::ParseIPv4("10.1.2.3%eth0").has_value());
}

TEST(NetworkTest, OwnAddressesAgreeWithEachOther) {
  const auto own = platform::OwnIPv4Addresses();
  ASSERT_TRUE(own.has_value());
  const std::string first = platform::FirstIPv4Address();
  // A machine without an address of its own is a valid case: the first address then falls back to
  // loopback and there is no MAC address.
  if (own->empty()) {
    EXPECT_EQ(first, "127.0.0.1");
    EXPECT_EQ(platform::AdapterMacAddress(), "");
  } else {
    EXPECT_EQ(first, own->front());
    for (const std::string& address : *own)
      EXPECT_TRUE(platform::IsOwnInterfaceAddress(platform::BinaryAddress(address))) << address;
  }
  EXPECT_TRUE(platform::ParseIPv4(first).has_value()) << first;
  EXPECT_FALSE(platform::IsOwnInterfaceAddress(platform::BinaryAddress("192.0.2.254")));

  const std::string mac = platform::AdapterMacAddress();
  if (!mac.empty()) {  // an interface without a link-layer address (tunnel) has none
    // Six bytes as upper-case hex digits without separators.
    ASSERT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
  }
  EXPECT_EQ(platform::AdapterMacAddress(), mac);
}

}  // namespace
