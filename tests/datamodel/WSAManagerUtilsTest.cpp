/*
 * Runs TWSAManager through its start flag, its address conversions and its name lookups. A manager
 * is started when constructed, and the flag decides whether the local address queries answer. The
 * conversions work on numeric text, so they need no network; the one lookup of an unknown name
 * runs only under isolation.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Network.h"
#include "NetworkIsolation.h"
#include "WSAManagerUtils.h"

namespace {

TEST(WSAManagerUtils, StartFlagGatesTheLocalAddress) {
  TWSAManager manager;  // started by its construction
  EXPECT_TRUE(manager.IsInitialisize());
  EXPECT_FALSE(manager.InitialisizeWSA());
  const std::string ip = manager.GetLocalIp();
  EXPECT_EQ(ip, platform::FirstIPv4Address());
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  const std::string all = manager.GetLocalIps();
  EXPECT_EQ(all.rfind("127.0.0.1;", 0), 0u);
  EXPECT_EQ(all.back(), ';');
  // The list has just been shown to begin with loopback, so only another address needs searching
  // for, with its closing semicolon.
  if (ip != "127.0.0.1") EXPECT_NE(all.find(ip + ";"), std::string::npos);

  EXPECT_TRUE(manager.UnInitialisizeWSA());
  EXPECT_FALSE(manager.UnInitialisizeWSA());
  EXPECT_EQ(manager.GetLocalIp(), "");
  // With the flag down the two queries differ: GetLocalIp gives an empty string, GetLocalIps
  // throws.
  EXPECT_THROW(manager.GetLocalIps(), std::runtime_error);
  EXPECT_TRUE(manager.InitialisizeWSA());
}

TEST(WSAManagerUtils, ConversionsAndLookups) {
  TWSAManager manager;
  sockaddr_in address{};
  // The result is the address in network byte order, read as a signed number.
  EXPECT_EQ(manager.MakeIpToInAddr("127.0.0.1", address), static_cast<int32_t>(htonl(0x7F000001)));
  EXPECT_EQ(manager.MakeIpToInAddr("not.an.ip", address), -1);
  EXPECT_EQ(address.sin_addr.s_addr, INADDR_NONE);
  EXPECT_EQ(manager.MakeIpToName("not.an.ip"), "");
  in_addr resolved{};
  EXPECT_EQ(manager.MakeNameToIp("127.0.0.1", resolved), 0);
  EXPECT_EQ(resolved.s_addr, htonl(0x7F000001));
  EXPECT_EQ(manager.MakeNameToIp("", resolved), -1);
  EXPECT_EQ(resolved.s_addr, 0u);
  EXPECT_EQ(manager.GetRemoteIp("127.0.0.1"), "127.0.0.1");
  // The text is built from errno, so setting it fixes the number in front; the wording after it is
  // not compared.
  errno = 110;
  EXPECT_EQ(manager.WSAGetLastErrorText().rfind("110: ", 0), 0u);
  EXPECT_STREQ(TcpStateNames[4], "ESTABLISHED");
  EXPECT_STREQ(TcpStateNames[11], "delete TCB");
}

// A name that does not resolve gives no address. Only where the resolver cannot leave the
// machine, so the failing lookup sends nothing out.
TEST(WSAManagerUtils, AnUnknownNameResolvesToNothing) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  TWSAManager manager;
  EXPECT_EQ(manager.GetRemoteIp("no-such-host.invalid"), "");
}

}  // namespace
