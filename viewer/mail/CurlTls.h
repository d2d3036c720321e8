#pragma once
// The TLS rules of the viewer's outgoing mail and download connections, applied to one curl
// easy handle: TLS 1.2 at least, the peer's certificate and host name verified, trust from the
// program folder's CA bundle and CA folder where they hold certificates (else the system's
// store), and a client certificate presented only when one is configured.

#include <curl/curl.h>

#include <string>

#include "MailTlsFiles.h"

// The pass phrase of "01key.pem" unless the viewer's settings name another.
inline constexpr const char* DefaultMailKeyPassPhrase = "kelvonuq";

// The PEM text of every certificate the files trust: the CA bundle, then each regular file of
// the CA folder in name order (so a folder of plain .pem files works without hash links).
// Empty when there is none, which leaves the system's store in charge.
std::string TrustedCertificatesPem(const TMailTlsFiles& files);

// CURLE_OK, or the code of the first setting curl refused (reported as ptError).
CURLcode ApplyCurlTls(CURL* easy, const TMailTlsFiles& files, const std::string& keyPassPhrase);
