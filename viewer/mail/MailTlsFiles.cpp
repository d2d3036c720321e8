#include "MailTlsFiles.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string IfFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) ? path.string() : std::string();
}

// The folder when it holds at least one regular file.
std::string IfHoldsFiles(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) return folder.string();
  return {};
}

}  // namespace

TMailTlsFiles FindMailTlsFiles(const std::string& programFolder) {
  const fs::path folder(programFolder);
  TMailTlsFiles files;
  files.CaBundle = IfFile(folder / "TrustedCABundle.pem");
  // A read-only program folder keeps its files as they are; nothing else depends on the folder.
  std::error_code error;
  if (!programFolder.empty()) fs::create_directories(folder / "TrustedCaStore", error);
  files.CaFolder = IfHoldsFiles(folder / "TrustedCaStore");
  files.ClientCert = IfFile(folder / "01cert.pem");
  files.ClientKey = IfFile(folder / "01key.pem");
  if (files.ClientCert.empty() || files.ClientKey.empty())
    files.ClientCert.clear(), files.ClientKey.clear();
  return files;
}
