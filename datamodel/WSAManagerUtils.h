#pragma once
// The machine's own addresses and simple name lookups for both programs' start-up. On
// Linux there is no socket library to start; the start flag is kept because callers
// rely on GetLocalIp answering empty until the helper is started.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "HostLookup.h"

// Display names of the TCP connection states 1 to 12; kept, read by nobody.
extern const std::array<const char*, 12> TcpStateNames;

class TWSAManager {
 public:
  TWSAManager();  // starts at once, like the global always was
  ~TWSAManager() = default;

  bool IsInitialisize() const { return FIsInitialisize; }
  // True only when this call started the helper.
  bool InitialisizeWSA();
  // True only when the helper was started and is now stopped.
  bool UnInitialisizeWSA();

  // First IPv4 address of a non-loopback interface that is up, else "127.0.0.1"; empty
  // when not started, or with a reported error when the interfaces cannot be read.
  std::string GetLocalIp();
  // "127.0.0.1;" and every such address with its ";". Throws when not started.
  std::string GetLocalIps();
  // First IPv4 address of host Name; empty when it does not resolve.
  std::string GetRemoteIp(const std::string& Name);
  // Network-order address of the dotted text, stored in InAddr too; -1 for invalid text.
  int32_t MakeIpToInAddr(const std::string& Ip, sockaddr_in& InAddr);
  // 0 and the first address of Name, or -1 with InAddr zero.
  int32_t MakeNameToIp(const std::string& Name, in_addr& InAddr);
  // Host name of the address by reverse lookup; empty when none or the text is invalid.
  std::string MakeIpToName(const std::string& Ip);
  // The asynchronous lookup of this computer's own host entry. OnDone runs from
  // DeliverLookups, on the thread that calls it: the owner's loop calls it when
  // LookupDescriptor() is readable. The task handle, or 0 when the resolver refused the
  // request (reported). A cancelled lookup never calls back.
  using TOnHostEntry = platform::THostLookups::TOnDone;
  uint64_t WSAAsyncGetHostByName(TOnHostEntry OnDone);
  // 0, or -1 and a report when no such lookup is running (unknown, delivered or cancelled).
  int WSACancelAsyncRequest(uint64_t aAsynchronHandle);
  int LookupDescriptor();
  int DeliverLookups();

  int WSAGetLastError() const;
  // "<code>: <system message>".
  std::string WSAGetLastErrorText() const;

 private:
  platform::THostLookups& Lookups();

  bool FIsInitialisize = false;
  std::unique_ptr<platform::THostLookups> lookups_;  // made by the first lookup
};

extern TWSAManager* GlobalWSAManager;
