#include "CurlTls.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "ProtocolUtils.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void AppendPem(std::string& pem, const std::string& text) {
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return;
  pem += text;
  if (pem.back() != '\n') pem += '\n';
}

}  // namespace

std::string TrustedCertificatesPem(const TMailTlsFiles& files) {
  std::string pem;
  if (!files.CaBundle.empty()) AppendPem(pem, ReadText(files.CaBundle));
  if (!files.CaFolder.empty()) {
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.CaFolder, error))
      if (entry.is_regular_file(error)) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) AppendPem(pem, ReadText(name));
  }
  return pem;
}

CURLcode ApplyCurlTls(CURL* easy, const TMailTlsFiles& files, const std::string& keyPassPhrase) {
  CURLcode result = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string pem = TrustedCertificatesPem(files);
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
