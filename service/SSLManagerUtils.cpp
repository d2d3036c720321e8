#include "SSLManagerUtils.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Folders.h"
#include "ProtocolUtils.h"

TSSLManager* GlobalSSLManager = nullptr;

namespace {

// TLS 1.2 suites with forward secrecy and AEAD or CBC-SHA2; TLS 1.3 keeps OpenSSL's own.
constexpr const char* CipherList =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:ECDHE+AES256:ECDHE+AES128:"
    "!aNULL:!eNULL:!RC4:!MD5:!3DES:!DES:!SSLv2:!PSK:!SRP:!CAMELLIA:!ARIA";

std::string OpenSslErrorText() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("unknown TLS error") : text;
}

// A clear message for the common case before OpenSSL's codes: which file, and where the
// service takes it from.
void RequireReadable(const std::string& path, const char* role) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(std::string("the ") + role + " " + path +
                             " cannot be read: " + std::strerror(errno) +
                             " (the TLS files are taken from the program folder, --program-dir)");
}

// Why the key did not load. OpenSSL reports a wrong pass phrase as a failed decryption
// ("bad decrypt", from the provider, EVP or PEM layer) or, for an empty one, as a failed
// pass phrase read; the operator is pointed at the setting then.
std::string KeyFailure(const std::string& keyFile) {
  std::string text;
  bool wrongPassPhrase = false;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr &&
        (std::strcmp(reason, "bad decrypt") == 0 || std::strcmp(reason, "bad password read") == 0))
      wrongPassPhrase = true;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  if (wrongPassPhrase)
    return "the pass phrase of the key " + keyFile +
           " is wrong (setting KeyPassPhrase, section [ServiceSocket])";
  return "the key " + keyFile + " cannot be used: " + text;
}

void Check(int result, const std::string& what) {
  if (result != 1) throw std::runtime_error(what + ": " + OpenSslErrorText());
}

}  // namespace

TSSLManager::TSSLManager() = default;
TSSLManager::~TSSLManager() = default;

std::string TSSLManager::FileInFolder(const char* Name) const {
  const std::string folder =
      CertificateFolder_.empty() ? platform::ProgramFolder() : CertificateFolder_;
  return folder + "/" + Name;
}

bool TSSLManager::Initialisize() {
  if (SslContext_) return true;
  SendProtocol(ptSocket, "Initialisize SslContext");
  try {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    ERR_clear_error();
    Check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), "TLS minimum version");
    SSL_CTX_set_options(
        ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);

    const std::string caFile = FileInFolder("cacert.pem");
    const std::string certFile = FileInFolder("01cert.pem");
    const std::string keyFile = FileInFolder("01key.pem");
    RequireReadable(caFile, "CA file");
    Check(SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr), "the CA file " + caFile);
    RequireReadable(certFile, "certificate");
    Check(SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()), "the certificate " + certFile);
    Check(SSL_CTX_set_cipher_list(ctx, CipherList), "cipher list");
    Check(SSL_CTX_set_session_id_context(ctx,
                                         reinterpret_cast<const unsigned char*>(SessionIdContext),
                                         static_cast<unsigned int>(std::strlen(SessionIdContext))),
          "session id context");
    const std::string passPhrase = KeyPassPhrase_;
    context->set_password_callback(
        [passPhrase](std::size_t, asio::ssl::context::password_purpose) { return passPhrase; });
    RequireReadable(keyFile, "key");
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error(KeyFailure(keyFile));
    Check(SSL_CTX_check_private_key(ctx), keyFile);
    // Clients bring no certificates; they prove themselves in the login handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);

    SslContext_ = std::move(context);
    LastError_.clear();
    return true;
  } catch (...) {
    ERR_clear_error();
    LastError_ = CurrentExceptionText();
    ReportCurrentException("TSSLManager.Initialisize");
    return false;
  }
}
