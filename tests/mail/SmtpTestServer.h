#pragma once
// The test SMTP server (tests/support/smtp_test_server.py) as a child process on 127.0.0.1:
// started with the options given, its port read from its first line, its received messages,
// envelopes and command verbs read back from its mail folder. Ends with the object.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "TestServerProcess.h"

// A TCP socket listening on 127.0.0.1 at a free port, closed with the object: a peer that
// takes connections and never answers, or, once gone, a port that refuses them.
class TLoopbackListener {
 public:
  TLoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~TLoopbackListener() { close(fd_); }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;
  int Fd() const { return fd_; }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

inline int ClosedLoopbackPort() { return TLoopbackListener().Port(); }

class TSmtpTestServer {
 public:
  explicit TSmtpTestServer(const std::vector<std::string>& options)
      : process_("smtp_test_server.py", Arguments(options)) {}

  void Stop() { process_.Stop(); }
  int Port() const { return process_.Port(); }
  bool Running() const { return process_.Running(); }
  std::string MailFolder() const { return folder_ / "mail"; }

  // The n-th accepted message (1-based) as the server received it, empty when there is none.
  std::string Message(int n) const { return Read(MailFolder() + "/" + std::to_string(n) + ".eml"); }
  std::string Envelope(int n) const {
    return Read(MailFolder() + "/" + std::to_string(n) + ".env");
  }
  int MessageCount() const {
    int n = 0;
    while (std::filesystem::exists(MailFolder() + "/" + std::to_string(n + 1) + ".eml")) ++n;
    return n;
  }
  // The command verbs received, one per line.
  std::string Commands() const { return Read(MailFolder() + "/commands.log"); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::vector<std::string> Arguments(const std::vector<std::string>& options) const {
    std::vector<std::string> args{MailFolder()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  // The folder comes first: the server writes into it.
  TTestFolder folder_{"velmaris-smtp"};
  TTestServerProcess process_;
};
