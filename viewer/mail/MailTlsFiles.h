#pragma once
// Where the viewer's outgoing TLS connections (mail server, update server) find what they
// trust and what they present. Every file is optional: a missing CA bundle or folder leaves
// the system's trust store in charge, a missing client certificate means none is presented.

#include <string>

struct TMailTlsFiles {
  std::string CaBundle;     // "<program folder>/TrustedCABundle.pem", empty when missing
  std::string CaFolder;     // "<program folder>/TrustedCaStore", empty when missing
  std::string ClientCert;   // "<program folder>/01cert.pem", empty when it or the key is missing
  std::string ClientKey;    // "<program folder>/01key.pem"
};

// The files of the program folder, as they are on disk now.
TMailTlsFiles FindMailTlsFiles(const std::string& programFolder);
