#pragma once
// The one server-side TLS context, built from the program folder's "cacert.pem",
// "01cert.pem" and "01key.pem". Building it checks the files, so a missing or unreadable
// file or a wrong pass phrase is known at start, not at the first handshake.

#include <memory>
#include <string>
#include <vector>

#include "AsioSupport.h"

class TSSLManager {
 public:
  // The pass phrase the installation's key is protected with unless the service INI says
  // otherwise.
  static constexpr const char* DefaultKeyPassPhrase = "kelvonuq";
  static constexpr const char* SessionIdContext = "dfhgdfg";

  TSSLManager();
  ~TSSLManager();
  TSSLManager(const TSSLManager&) = delete;
  TSSLManager& operator=(const TSSLManager&) = delete;

  // Builds the context once; true when it exists afterwards. A failure is reported and
  // leaves the context absent, so a later call tries again.
  bool Initialisize();
  // The context, or nullptr until Initialisize succeeded.
  asio::ssl::context* SslContext() const { return SslContext_.get(); }
  // Why the last Initialisize failed; empty after a success.
  const std::string& LastError() const { return LastError_; }

  const std::string& KeyPassPhrase() const { return KeyPassPhrase_; }
  void SetKeyPassPhrase(const std::string& Value) { KeyPassPhrase_ = Value; }
  // Folder of the three files; empty means the program folder.
  const std::string& CertificateFolder() const { return CertificateFolder_; }
  void SetCertificateFolder(const std::string& Value) { CertificateFolder_ = Value; }

  // Kept for the shape of the record; the service neither fills nor reads them.
  std::vector<std::string> TrustedList;
  std::string NotTrusted;

 private:
  std::string FileInFolder(const char* Name) const;

  std::unique_ptr<asio::ssl::context> SslContext_;
  std::string KeyPassPhrase_ = DefaultKeyPassPhrase;
  std::string CertificateFolder_;
  std::string LastError_;
};

extern TSSLManager* GlobalSSLManager;
