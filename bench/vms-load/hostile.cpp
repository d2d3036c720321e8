// vms-hostile: many connections that never log in, opened as fast as the service takes
// them, against a running service on loopback. Each one makes its TLS handshake and, with
// --describe, says hello and describes itself as a participant of its own identity, then
// holds the connection without a word more until --hold seconds have passed. The
// connections come from --sources loopback addresses in turn (127.0.1.1, 127.0.1.2, ...),
// so a legitimate participant from 127.0.0.1 runs beside them.
//
//   vms-hostile --port P --ca CAFILE [--connections N] [--sources K] [--threads T]
//               [--describe] [--hold SECONDS]
//
// Prints how many were taken (their TLS handshake completed) and how many were refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "LoadClient.h"
#include "MessagesUtils.h"
#include "SocketMessagesUtils.h"

namespace {

struct THostileSettings {
  uint16_t Port = 14091;
  std::string CaFile;
  int Connections = 8000;
  int Sources = 32;
  int Threads = 16;
  bool Describe = false;
  double HoldSeconds = 35;
};

struct THeld {
  int Fd = -1;
  SSL* Ssl = nullptr;
};

std::string Frame(const TSocketMessage& Message) {
  const std::string payload = Message.SaveToString();
  return std::to_string(payload.size()) + ";" + payload;
}

bool WriteAll(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Hello and a participant's self-description, sent without waiting for the answers.
bool Describe(SSL* ssl, int Number) {
  TSocketMessage hello;
  hello.SetMessageType(MessageTypeHandshake);
  hello.SetCommand(msHello);
  TPartnerMessage partner;
  const std::string identity = std::to_string(3500000000LL + Number);
  partner.SetIdentityID(identity);
  partner.SetEmailAddress("h" + identity + "@hostile.velmaris.test");
  partner.SetEmailName("Hostile " + identity);
  partner.SetArbeitsplatzName("hostile-" + std::to_string(Number));
  partner.SetIsService(true);
  TSocketMessage properties;
  properties.SetMessageType(MessageTypeHandshake);
  properties.SetCommand(msMyProperties);
  properties.SetIdentityID(identity);
  properties.SetIsService(true);
  properties.SetData(partner.SaveToString());
  return WriteAll(ssl, Frame(hello) + Frame(properties));
}

// One connection from Source; false when the service refused or closed it.
bool Open(SSL_CTX* Context, const std::string& Source, uint16_t Port, bool DescribeIt, int Number,
          THeld& Held) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, Source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(Port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return false;
  }
  SSL* ssl = SSL_new(Context);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1 || (DescribeIt && !Describe(ssl, Number))) {
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return false;
  }
  Held = {fd, ssl};
  return true;
}

int Run(const THostileSettings& S) {
  std::string error;
  SSL_CTX* context = CreateClientContext(S.CaFile, error);
  if (context == nullptr) {
    std::fprintf(stderr, "vms-hostile: %s\n", error.c_str());
    return 2;
  }
  std::atomic<int> next{0}, taken{0}, refused{0};
  std::mutex heldLock;
  std::vector<THeld> held;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < S.Threads; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < S.Connections;) {
        const std::string source = "127.0.1." + std::to_string(1 + i % S.Sources);
        THeld one;
        if (Open(context, source, S.Port, S.Describe, i, one)) {
          ++taken;
          std::lock_guard<std::mutex> guard(heldLock);
          held.push_back(one);
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The service closes those it gives up for newer ones: what it holds now.
  int open = 0;
  for (const THeld& one : held) {
    pollfd probe{one.Fd, POLLRDHUP, 0};
    open += ::poll(&probe, 1, 0) == 0 ? 1 : 0;
  }
  std::printf("vms-hostile: %d connections in %.2f s: %d taken, %d refused, %d open\n",
              S.Connections, seconds, taken.load(), refused.load(), open);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(S.HoldSeconds));
  for (const THeld& one : held) {
    SSL_free(one.Ssl);
    ::close(one.Fd);
  }
  SSL_CTX_free(context);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  THostileSettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (name == "--port") {
      settings.Port = static_cast<uint16_t>(std::atoi(value));
      ++i;
    } else if (name == "--ca") {
      settings.CaFile = value;
      ++i;
    } else if (name == "--connections") {
      settings.Connections = std::atoi(value);
      ++i;
    } else if (name == "--sources") {
      settings.Sources = std::max(1, std::min(250, std::atoi(value)));
      ++i;
    } else if (name == "--threads") {
      settings.Threads = std::max(1, std::atoi(value));
      ++i;
    } else if (name == "--hold") {
      settings.HoldSeconds = std::atof(value);
      ++i;
    } else if (name == "--describe") {
      settings.Describe = true;
    } else {
      std::fprintf(stderr,
                   "usage: vms-hostile --port P --ca CAFILE [--connections N] [--sources K] "
                   "[--threads T] [--describe] [--hold SECONDS]\n");
      return 2;
    }
  }
  // One descriptor per held connection.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // A connection the service closed must not end the program at the next write.
  std::signal(SIGPIPE, SIG_IGN);
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  return Run(settings);
}
