#pragma once
// Zips a folder into a zip file and unzips one (built on libzip), plus the archive
// helpers the zip manager shares. Extraction refuses entries with an absolute path, a ".."
// segment or a link, and never writes through a link it finds in the target.

#include <stdexcept>
#include <string>
#include <string_view>

// The platform's invalid-operation error.
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TShellZip {
 public:
  std::string Zipfile;  // the zip file's path
  std::string Filter;   // optional wildcard for the items to copy; empty: all

  // Copies the items of SourceFolder (files and sub-folders, recursively) into Zipfile,
  // replacing entries of the same name. A missing Zipfile is first written as the
  // 24-byte empty zip. Raises EInvalidOperation "<path> invalid source" or
  // "<path> invalid zipfile".
  void ZipFolder(const std::string& SourceFolder);
  // Copies the items of Zipfile into TargetFolder, overwriting what is there. Raises
  // EInvalidOperation "<path> invalid zipfile", "<path> invalid target folder" or
  // "<entry> invalid entry" (nothing is extracted then).
  void Unzip(const std::string& TargetFolder);
};

namespace zip_archive {

// End-of-central-directory signature followed by 20 zero bytes.
std::string_view EmptyZipBytes();

// Writes every entry of zipFile whose top-level name matches filter (empty: all) below
// targetFolder. Throws EInvalidOperation for an unreadable archive or a refused entry,
// std::runtime_error for a failed write; nothing is written unless every entry passed.
void ExtractAll(const std::string& zipFile, const std::string& targetFolder,
                std::string_view filter = {});

struct TAddOptions {
  bool Recursive = true;  // sub-folders become entries with their relative paths
  bool Truncate = false;  // start a new archive instead of adding to an existing one
  std::string Password;   // 8-bit; empty: no encipherment
  std::string Filter;     // top-level names; empty: all
};
// Adds the folder's contents to zipFile (deflate). The archive is written to a temporary
// file and renamed, so a failure leaves the previous zip file as it was.
void AddFolder(const std::string& zipFile, const std::string& folder, const TAddOptions& options);

}  // namespace zip_archive
