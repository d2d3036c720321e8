#pragma once
// Test certificates made at test time with the openssl command: a CA ("cacert.pem"), a
// server certificate for 127.0.0.1 and localhost ("01cert.pem") and its key ("01key.pem",
// encrypted with the default pass phrase), in a fresh temporary folder removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TestFolder.h"

class TlsTestFiles {
 public:
  explicit TlsTestFiles(const std::string& passPhrase = "kelvonuq") {
    std::ofstream(folder_ + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        << "basicConstraints=CA:FALSE\n";
    const std::string f = "'" + folder_ + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + ec + " -keyout " + f + "ca.key' -out " + f +
        "cacert.pem' -days 2 -subj '/CN=Velmaris Test CA'");
    Run("openssl req" + ec + " -keyout " + f + "server.key' -out " + f +
        "server.csr' -subj '/CN=127.0.0.1'");
    Run("openssl x509 -req -in " + f + "server.csr' -CA " + f + "cacert.pem' -CAkey " + f +
        "ca.key' -CAcreateserial -out " + f + "01cert.pem' -days 2 -extfile " + f + "ext.cnf'");
    Run("openssl pkey -in " + f + "server.key' -aes256 -passout 'pass:" + passPhrase + "' -out " +
        f + "01key.pem'");
    std::filesystem::permissions(folder_ + "/01key.pem", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  }
  const std::string& Folder() const { return folder_; }
  std::string CaFile() const { return folder_ + "/cacert.pem"; }
  std::string CertFile() const { return folder_ + "/01cert.pem"; }
  std::string KeyFile() const { return folder_ + "/01key.pem"; }

 private:
  static void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
  TTestFolder temp_{"velmaris-tls"};
  const std::string& folder_ = temp_.Path();
};
