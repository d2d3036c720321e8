/*
 * Answers questions about IPv4 addresses and host names through the system resolver and the
 * platform helpers, and passes asynchronous lookups to one THostLookups object. The start flag,
 * set by the constructor, gates only the two local-address queries; name lookups work without it.
 * Forward lookups share one helper that takes the first IPv4 result. The last-error methods read
 * errno, while resolver failures have their own codes and texts.
 */
#include "WSAManagerUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Network.h"
#include "ProtocolUtils.h"

TWSAManager* GlobalWSAManager = nullptr;

const std::array<const char*, 12> TcpStateNames = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",   "delete TCB"};

namespace {

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof(text)) ? std::string(text) : std::string();
}

bool ResolveFirstIPv4(const std::string& name, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return false;
  // Frees the whole result list on either return below; the address is copied out by value first,
  // so nothing points into the list afterwards.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(result, &freeaddrinfo);
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
      return true;
    }
  }
  return false;
}

}  // namespace

TWSAManager::TWSAManager() { InitialisizeWSA(); }

bool TWSAManager::InitialisizeWSA() {
  if (FIsInitialisize) return false;
  FIsInitialisize = true;
  return true;
}

bool TWSAManager::UnInitialisizeWSA() {
  if (!FIsInitialisize) return false;
  FIsInitialisize = false;
  return true;
}

std::string TWSAManager::GetLocalIp() {
  if (!FIsInitialisize) return std::string();
  // This call only tests whether the interfaces can be read; the answer itself comes from the
  // separate query below.
  if (!platform::OwnIPv4Addresses()) {
    SendProtocol(ptError, "TWSAManager.GetLocalIp... " + WSAGetLastErrorText());
    return std::string();
  }
  return platform::FirstIPv4Address();
}

std::string TWSAManager::GetLocalIps() {
  if (!FIsInitialisize) throw std::runtime_error("WSA not initialisize!");
  const auto addresses = platform::OwnIPv4Addresses();
  if (!addresses) {
    SendProtocol(ptError, "TWSAManager.GetLocalIps... " + WSAGetLastErrorText());
    return std::string();
  }
  std::string result = "127.0.0.1;";
  for (const std::string& address : *addresses) result += address + ";";
  return result;
}

std::string TWSAManager::GetRemoteIp(const std::string& Name) {
  in_addr address{};
  return ResolveFirstIPv4(Name, address) ? Dotted(address) : std::string();
}

int32_t TWSAManager::MakeIpToInAddr(const std::string& Ip, sockaddr_in& InAddr) {
  in_addr address{};
  address.s_addr = INADDR_NONE;
  if (const std::optional<in_addr> parsed = platform::ParseIPv4(Ip)) address = *parsed;
  InAddr.sin_addr = address;
  return static_cast<int32_t>(address.s_addr);
}

int32_t TWSAManager::MakeNameToIp(const std::string& Name, in_addr& InAddr) {
  std::memset(&InAddr, 0, sizeof(InAddr));
  in_addr address{};
  if (!ResolveFirstIPv4(Name, address)) return -1;
  InAddr = address;
  return 0;
}

std::string TWSAManager::MakeIpToName(const std::string& Ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (MakeIpToInAddr(Ip, address) == -1) return std::string();
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD turns a missing name into an error; without it the call would succeed with the
  // numeric address as text.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), host, sizeof(host),
                  nullptr, 0, NI_NAMEREQD) != 0)
    return std::string();
  return host;
}

// Creates the lookup object on first use. DeliverLookups tests the pointer itself instead, so
// polling before any lookup returns 0 and creates nothing.
platform::THostLookups& TWSAManager::Lookups() {
  if (!lookups_) lookups_ = std::make_unique<platform::THostLookups>();
  return *lookups_;
}

uint64_t TWSAManager::WSAAsyncGetHostByName(TOnHostEntry OnDone) {
  int error = 0;
  const uint64_t handle = Lookups().Start({}, std::move(OnDone), error);
  if (handle == 0)
    SendProtocol(ptError, "TWSAManager.WSAAsyncGetHostByName... " + std::to_string(error) + ": " +
                              gai_strerror(error));
  return handle;
}

int TWSAManager::WSACancelAsyncRequest(uint64_t aAsynchronHandle) {
  const int error = Lookups().Cancel(aAsynchronHandle);
  if (error == 0) return 0;
  // Cancel returns its error as a value; storing it in errno lets the report below and a later
  // WSAGetLastError see it.
  errno = error;
  SendProtocol(ptError, "Fehler bei WSACancelAsyncRequest! " + WSAGetLastErrorText());
  return -1;
}

int TWSAManager::LookupDescriptor() { return Lookups().Descriptor(); }

int TWSAManager::DeliverLookups() { return lookups_ ? lookups_->Deliver() : 0; }

int TWSAManager::WSAGetLastError() const { return errno; }

std::string TWSAManager::WSAGetLastErrorText() const {
  // Copied first, because building the text may itself change errno.
  const int code = errno;
  return std::to_string(code) + ": " + std::strerror(code);
}
