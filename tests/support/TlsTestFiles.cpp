#include "TlsTestFiles.h"

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

#ifndef VELMARIS_MAKE_CERTS
#error "the test-support library defines VELMARIS_MAKE_CERTS"
#endif

TlsTestFiles::TlsTestFiles(const std::string& passPhrase) {
  // Started without a shell, so neither the folder nor the pass phrase is ever parsed as a
  // command; the script's messages go to the test's own output when it fails.
  std::vector<std::string> arguments = {VELMARIS_MAKE_CERTS, folder_, "--pass", passPhrase};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " VELMARIS_MAKE_CERTS);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(VELMARIS_MAKE_CERTS " failed for " + folder_);
  }
}
