#pragma once
// The TLS rules of the viewer's outgoing mail and download connections, applied to one curl
// easy handle: TLS 1.2 at least, the peer's certificate and host name verified, and a client
// certificate presented only when one is configured.
//
// Trust: when the program folder offers CA files ("TrustedCABundle.pem", or any file in
// "TrustedCaStore"), the certificates in them are the only roots trusted, and the system's store
// is not consulted. When the bundle, or the folder, is offered but not one certificate in it can
// be read, no connection is made at all (it fails closed rather than falling back to the other
// source or to the system's store).
// Only a program folder without any CA file leaves the system's store in charge.

#include <curl/curl.h>

#include <string>

#include "MailTlsFiles.h"

// The pass phrase of "01key.pem" unless the viewer's settings name another.
inline constexpr const char* DefaultMailKeyPassPhrase = "kelvonuq";

// The PEM text of every certificate the files trust that OpenSSL can read: the CA bundle, then
// each regular file of the CA folder in name order (so a folder of plain .pem files works
// without hash links). Empty when there is none.
std::string TrustedCertificatesPem(const TMailTlsFiles& files);

// Whether a transfer that ended with result had its TCP connection: curl's connect time, or a
// failure that only a TLS handshake gives.
bool CurlTcpConnected(CURL* easy, CURLcode result);

// The CA source offered that holds not one certificate OpenSSL can read: the bundle when it is
// there, else the folder when it holds files; empty when every source offered is usable (or
// none is offered). Such a source fails the connection closed, for mail and downloads alike.
std::string UnusableCaSource(const TMailTlsFiles& files);
// The reason given for it in the protocol.
std::string UnusableCaText(const std::string& source);

// CURLE_OK, or the code of the first setting curl refused, or CURLE_SSL_CACERT_BADFILE when
// CA files are offered but hold no certificate (each reported as ptError).
CURLcode ApplyCurlTls(CURL* easy, const TMailTlsFiles& files, const std::string& keyPassPhrase);
