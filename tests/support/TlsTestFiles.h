#pragma once
// Test certificates made at test time by scripts/make-certs: a CA ("cacert.pem"), a server
// certificate for 127.0.0.1 and localhost ("01cert.pem") and its key ("01key.pem",
// encrypted with the default pass phrase), in a fresh temporary folder removed afterwards.

#include <string>

#include "TestFolder.h"

class TlsTestFiles {
 public:
  explicit TlsTestFiles(const std::string& passPhrase = "kelvonuq");
  const std::string& Folder() const { return folder_; }
  std::string CaFile() const { return folder_ + "/cacert.pem"; }
  std::string CertFile() const { return folder_ + "/01cert.pem"; }
  std::string KeyFile() const { return folder_ + "/01key.pem"; }

 private:
  TTestFolder temp_{"velmaris-tls"};
  const std::string& folder_ = temp_.Path();
};
