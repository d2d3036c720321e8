#include "MailTlsFiles.h"

#include <filesystem>
#include <system_error>

namespace {

std::string IfExists(const std::filesystem::path& path, bool folder) {
  std::error_code error;
  const bool exists =
      folder ? std::filesystem::is_directory(path, error) : std::filesystem::is_regular_file(path, error);
  return exists ? path.string() : std::string();
}

}  // namespace

TMailTlsFiles FindMailTlsFiles(const std::string& programFolder) {
  const std::filesystem::path folder(programFolder);
  TMailTlsFiles files;
  files.CaBundle = IfExists(folder / "TrustedCABundle.pem", false);
  files.CaFolder = IfExists(folder / "TrustedCaStore", true);
  files.ClientCert = IfExists(folder / "01cert.pem", false);
  files.ClientKey = IfExists(folder / "01key.pem", false);
  if (files.ClientCert.empty() || files.ClientKey.empty()) files.ClientCert.clear(), files.ClientKey.clear();
  return files;
}
