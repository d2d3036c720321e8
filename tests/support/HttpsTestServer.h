/*
 * Starts a Python server in the constructor, waits until its port is known, and stops it in the
 * destructor. Parent and child meet in one temporary folder: the port, the request log and the
 * child's output are files there, fetched by name through Read. Port and BaseURL are therefore
 * usable as soon as construction succeeds, while RequestedPaths reads the log afresh on each call.
 */
#pragma once
// The HTTPS test server (tests/support/https_test_server.py) as a child process on
// 127.0.0.1 (or another loopback address): serves a folder with the certificate of a TlsTestFiles,
// optionally requires a client certificate, and keeps a list of the paths asked for. Header-only:
// it needs the test program's VELMARIS_SOURCE_DIR.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "TlsTestFiles.h"

class THttpsTestServer {
 public:
  THttpsTestServer(const std::string& root, const TlsTestFiles& tls,
                   const std::string& clientCa = "", const std::string& host = "127.0.0.1")
      : THttpsTestServer(root, tls.CertFile(), tls.KeyFile(), clientCa, host) {}
  // With a certificate and key of the test's own (the key's pass phrase "kelvonuq").
  THttpsTestServer(const std::string& root, const std::string& certFile, const std::string& keyFile,
                   const std::string& clientCa, const std::string& host)
      : host_(host) {
    std::vector<std::string> arguments = {
        "python3", Script(), "--root",      root,           "--cert", certFile,
        "--key",   keyFile,  "--port-file", temp_ / "port", "--log",  temp_ / "requests"};
    arguments.insert(arguments.end(), {"--host", host});
    if (!clientCa.empty()) arguments.insert(arguments.end(), {"--client-ca", clientCa});
    std::vector<char*> argv;
    // argv, like envp below, points into the strings of its source vector. That vector must be
    // complete before the pointers are taken and stay unchanged until the spawn, since growing it
    // could move the strings.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"VELMARIS_KEY_PASS=kelvonuq"};
    // The child gets exactly the environment passed to it, so the parent's entries are copied to
    // keep settings such as PATH.
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string output = temp_ / "output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the open above: descriptor 1 is the output file by now, so standard error lands
    // there too and a failed start can quote it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int started = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start the HTTPS test server");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A port file that is missing or still empty reads as "", which atoi turns into 0, so 0 means
    // not ready yet.
    while ((port_ = std::atoi(Read("port").c_str())) == 0) {
      // waitpid with WNOHANG returns 0 while the child runs; anything else means it has ended, and
      // waiting out the 20 seconds would be pointless.
      if (std::chrono::steady_clock::now() > end || waitpid(pid_, nullptr, WNOHANG) != 0)
        throw std::runtime_error("the HTTPS test server did not start: " + Read("output"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~THttpsTestServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 200 rounds of 10 ms give the child about two seconds to end after SIGTERM.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    // If the loop has already collected the child, this call returns -1 rather than 0, so SIGKILL
    // goes only to a child that still exists.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  THttpsTestServer(const THttpsTestServer&) = delete;
  THttpsTestServer& operator=(const THttpsTestServer&) = delete;

  int Port() const { return port_; }
  std::string BaseURL() const { return "https://" + host_ + ":" + std::to_string(port_); }

  // The request paths in the order they came, one per request.
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    std::istringstream lines(Read("requests"));
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    return paths;
  }

 private:
  static std::string Script() { return VELMARIS_SOURCE_DIR "/tests/support/https_test_server.py"; }

  // A file that cannot be opened gives an empty string, not an error; the startup loop and an
  // empty request list rely on that.
  std::string Read(const std::string& name) const {
    std::ifstream in(temp_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string host_;
  // Members are destroyed after the destructor's body, so the folder stays until the child has
  // been waited for.
  TTestFolder temp_{"velmaris-https-server"};
  pid_t pid_ = -1;
  int port_ = 0;
};
