#pragma once
// Where the viewer's outgoing TLS connections (mail server, update server) find what they
// trust and what they present. Every file is optional: when the program folder offers no CA
// file at all, the system's trust store is in charge; a missing client certificate means
// none is presented.

#include <string>

struct TMailTlsFiles {
  std::string CaBundle;    // "<program folder>/TrustedCABundle.pem", empty when missing
  std::string CaFolder;    // "<program folder>/TrustedCaStore", empty when it holds no file
  std::string ClientCert;  // "<program folder>/01cert.pem", empty when it or the key is missing
  std::string ClientKey;   // "<program folder>/01key.pem"
};

// The files of the program folder, as they are on disk now. "TrustedCaStore" is created
// when it is missing (where the program folder can be written), so that there is a place to
// drop a CA into.
TMailTlsFiles FindMailTlsFiles(const std::string& programFolder);
