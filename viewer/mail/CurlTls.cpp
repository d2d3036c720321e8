/*
 * Gathers the CA certificates an installation offers and puts them, with the TLS rules and the
 * client certificate, on a curl easy handle. Bundle and folder both pass through AppendPem, which
 * yields PEM text; TrustedCertificatesPem joins the sources, while UnusableCaSource tests each by
 * itself. ApplyCurlTls needs both answers and has to run before the transfer starts. No state is
 * kept, so the files are read again at each call.
 */
#include "CurlTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "ProtocolUtils.h"

namespace {

// A file that cannot be opened gives an empty text, which then counts like a file without
// certificates.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each certificate of text that OpenSSL reads, written out again; keys and damaged blocks drop.
void AppendPem(std::string& pem, const std::string& text) {
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return;
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BIO* out = BIO_new(BIO_s_mem());
  if (in != nullptr && out != nullptr) {
    // PEM_read_bio_X509 passes over blocks of other types, so a private key in the same file is
    // not copied. Each certificate returned is owned here and freed.
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      PEM_write_bio_X509(out, certificate);
      X509_free(certificate);
    }
    char* data = nullptr;
    // data points into memory owned by out, so the text is copied before out is freed.
    const long size = BIO_get_mem_data(out, &data);
    if (size > 0) pem.append(data, static_cast<size_t>(size));
  }
  // The end of the text reads as an error; it must not linger for the next TLS call.
  ERR_clear_error();
  BIO_free(out);
  BIO_free(in);
}

}  // namespace

namespace {

std::vector<std::filesystem::path> FolderFiles(const std::string& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> names;
  // With the error code, a missing or unreadable folder gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) names.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of the certificates stable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string TrustedCertificatesPem(const TMailTlsFiles& files) {
  std::string pem;
  if (!files.CaBundle.empty()) AppendPem(pem, ReadText(files.CaBundle));
  if (!files.CaFolder.empty())
    for (const auto& name : FolderFiles(files.CaFolder)) AppendPem(pem, ReadText(name));
  return pem;
}

std::string UnusableCaSource(const TMailTlsFiles& files) {
  std::string pem;
  if (!files.CaBundle.empty()) {
    AppendPem(pem, ReadText(files.CaBundle));
    if (pem.empty()) return files.CaBundle;
  }
  if (!files.CaFolder.empty()) {
    // The bundle's certificates must not count for the folder: a good bundle beside a folder of
    // plain text files still returns the folder.
    pem.clear();
    for (const auto& name : FolderFiles(files.CaFolder)) AppendPem(pem, ReadText(name));
    if (pem.empty()) return files.CaFolder;
  }
  return {};
}

std::string UnusableCaText(const std::string& source) {
  return "keine lesbaren CA-Zertifikate in " + source + "; es wird keine Verbindung aufgebaut";
}

bool CurlTcpConnected(CURL* easy, CURLcode result) {
  switch (result) {
    // These results come from the TLS layer, so they count as connected without a look at the
    // connect time.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      break;
  }
  curl_off_t connectTime = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
         connectTime > 0;
}

CURLcode ApplyCurlTls(CURL* easy, const TMailTlsFiles& files, const std::string& keyPassPhrase) {
  CURLcode result = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    // After the first refusal the later settings are skipped, so result keeps the code of that
    // first one.
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // This text alone cannot judge the sources: an unreadable bundle beside a good folder still
  // gives certificates here.
  const std::string pem = TrustedCertificatesPem(files);
  // CA files that are there but hold no certificate fail closed (the HTTPS client keeps the
  // same rule): no fallback to the other source nor to the system's store.
  if (const std::string unusable = UnusableCaSource(files); !unusable.empty()) {
    SendProtocol(ptError, "ApplyCurlTls... " + UnusableCaText(unusable));
    return CURLE_SSL_CACERT_BADFILE;
  }
  // curl copies the blob, so pem may end with this function.
  if (!pem.empty()) {
    // The program folder's trust replaces the system's: neither default file nor folder is read.
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!files.ClientCert.empty() && !files.ClientKey.empty()) {
    set(CURLOPT_SSLCERT, files.ClientCert.c_str());
    set(CURLOPT_SSLKEY, files.ClientKey.c_str());
    set(CURLOPT_KEYPASSWD, keyPassPhrase.c_str());
  }
  if (result != CURLE_OK)
    SendProtocol(ptError, std::string("ApplyCurlTls... ") + curl_easy_strerror(result));
  return result;
}
