#pragma once
// Unzip, gunzip, zlib stream compression and zip creation from a folder. Every operation
// catches its own errors, reports them as "TZipManager.<Method>... <message>" and answers
// with its real result.

#include <memory>
#include <string>

#include "StreamUtils.h"

class TZipManager {
 public:
  // Extracts the whole archive into the zip file's folder; false when the file does not
  // exist (unreported) or extraction failed.
  bool UnZip(const std::string& ZipFileName);
  // Inflates a gzip file into UnZipFile byte for byte; false when ZipFile does not exist
  // (unreported) or is not a complete gzip stream.
  bool UnGZip(const std::string& ZipFile, const std::string& UnZipFile);
  // The whole of aStream in the zlib format at the default level, positioned at its end.
  std::unique_ptr<TMemoryStream> ZipStream(const TMemoryStream& aStream);
  // aStream from its start inflated from the zlib format, positioned at its end; after a
  // failure it holds what was inflated before.
  std::unique_ptr<TMemoryStream> UnZipStream(const TMemoryStream& aStream);
  // Adds Folder's items to FileName as TShellZip does.
  bool CreateZipFileShell(const std::string& FileName, const std::string& Folder);
  // A new archive FileName with Folder's contents (relative paths, deflate).
  bool CreateZipFileLibrary(const std::string& FileName, const std::string& Folder);
  // A new archive FileName with the files directly in Folder, without folder paths,
  // enciphered with AES-256 and Password (as 8-bit text) when Password is not empty.
  bool CreateZipFileForge(const std::string& FileName, const std::string& Folder,
                          const std::string& Password);
};

extern TZipManager* GlobalZipManager;
