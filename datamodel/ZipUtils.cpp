/*
 * Unpacks zip and gzip files, converts memory streams to and from the zlib format, and creates zip
 * archives. Whole archives go to zip_archive or TShellZip, while gzip and zlib data share one
 * inflate loop working on data held in memory. Errors inside are raised as exceptions; each public
 * method catches them at its own boundary, reports them and turns them into false or a partial or
 * empty stream.
 */
#include "ZipUtils.h"

#include <zlib.h>

#include <exception>
#include <stdexcept>

#include "FilesAndFoldersUtils.h"
#include "ProtocolUtils.h"
#include "ShellZipTool.h"
#include "TextEncoding.h"

TZipManager* GlobalZipManager = nullptr;

namespace {

// Gives "data" for "data/a.zip", "." for "a.zip" and "/" for "/a.zip"; the root case is separate
// because cutting at position 0 would leave an empty path.
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : fileName.substr(0, slash);
}

// Inflates input into output; windowBits selects zlib (15) or gzip (15 + 16). A gzip file
// may hold several members one after the other. Throws when the data ends early or is
// damaged; output keeps what was inflated until then.
void Inflate(std::string_view input, std::string& output, int windowBits, bool members) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) throw std::runtime_error("inflateInit2");
  // Releases zlib's state on the normal return and on every throw below. It is set up only after
  // inflateInit2 has succeeded.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  char buffer[1 << 15];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Appended before the return code is examined, so bytes produced by the failing step also
    // reach the caller. The count is the buffer size less the space left: 32768 - 32000 = 768
    // bytes.
    output.append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) {
      // Without members, decoding ends at the first stream and bytes after it are ignored. With
      // members, inflateReset keeps the input position, so the next round starts at the following
      // gzip header.
      if (!members || z.avail_in == 0) return;
      if (inflateReset(&z) != Z_OK) throw std::runtime_error("inflateReset");
      continue;
    }
    // No progress with no input left means the data was cut short; empty input ends here too. With
    // input remaining, Z_BUF_ERROR is not fatal and the loop goes on with an emptied buffer.
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
      throw std::runtime_error("Daten enden vor dem Ende des komprimierten Stroms");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw std::runtime_error(z.msg ? z.msg : "inflate " + std::to_string(rc));
  }
}

}  // namespace

bool TZipManager::UnZip(const std::string& ZipFileName) {
  try {
    if (!FileExists(ZipFileName)) return false;
    zip_archive::ExtractAll(ZipFileName, FolderOf(ZipFileName));
    return true;
  } catch (...) {
    ReportCurrentException("TZipManager.UnZip");
    return false;
  }
}

bool TZipManager::UnGZip(const std::string& ZipFile, const std::string& UnZipFile) {
  try {
    if (!FileExists(ZipFile)) return false;
    const std::string packed = File2Str(ZipFile);
    if (packed.empty()) throw std::runtime_error("Datei ist leer oder nicht lesbar: " + ZipFile);
    std::string plain;
    // Everything is inflated in memory before the target is touched, so a damaged or truncated
    // file leaves an existing UnZipFile unchanged.
    Inflate(packed, plain, 15 + 16, true);
    std::string error;
    if (!ReplaceFileAtomic(UnZipFile, plain, &error)) throw std::runtime_error(error);
    return true;
  } catch (...) {
    ReportCurrentException("TZipManager.UnGZip");
    return false;
  }
}

std::unique_ptr<TMemoryStream> TZipManager::ZipStream(const TMemoryStream& aStream) {
  // Created outside the try block, so a failed compression returns an empty stream rather than a
  // null pointer.
  auto result = std::make_unique<TMemoryStream>();
  try {
    const std::string& input = aStream.Bytes();
    // The upper bound lets compress2 finish in one call. size goes in as the capacity and comes
    // back as the length actually used, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    std::string packed(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                             reinterpret_cast<const Bytef*>(input.data()),
                             static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("compress2 " + std::to_string(rc));
    packed.resize(size);
    *result = TMemoryStream(std::move(packed));
    result->SetPosition(result->Size());
  } catch (...) {
    ReportCurrentException("TZipManager.ZipStream");
  }
  return result;
}

std::unique_ptr<TMemoryStream> TZipManager::UnZipStream(const TMemoryStream& aStream) {
  // Declared outside the try block so that the part inflated before an error survives the catch
  // and still goes into the result.
  std::string plain;
  try {
    Inflate(aStream.Bytes(), plain, 15, false);
  } catch (...) {
    ReportCurrentException("TZipManager.UnZipStream");
  }
  auto result = std::make_unique<TMemoryStream>(std::move(plain));
  result->SetPosition(result->Size());
  return result;
}

bool TZipManager::CreateZipFileShell(const std::string& FileName, const std::string& Folder) {
  try {
    TShellZip shell;
    shell.Zipfile = FileName;
    shell.ZipFolder(Folder);
    // Success means only that nothing threw; no result of ZipFolder is examined.
    return true;
  } catch (...) {
    ReportCurrentException("TZipManager.CreateZipFileShell");
    return false;
  }
}

bool TZipManager::CreateZipFileLibrary(const std::string& FileName, const std::string& Folder) {
  try {
    zip_archive::TAddOptions options;
    options.Truncate = true;
    zip_archive::AddFolder(FileName, Folder, options);
    return true;
  } catch (...) {
    ReportCurrentException("TZipManager.CreateZipFileLibrary");
    return false;
  }
}

bool TZipManager::CreateZipFileForge(const std::string& FileName, const std::string& Folder,
                                     const std::string& Password) {
  try {
    zip_archive::TAddOptions options;
    options.Truncate = true;
    // Subfolders are left out here, unlike in CreateZipFileLibrary, which keeps the default for
    // this option.
    options.Recursive = false;
    options.Password = Utf8ToAnsi(Password);
    zip_archive::AddFolder(FileName, Folder, options);
    return true;
  } catch (...) {
    ReportCurrentException("TZipManager.CreateZipFileForge");
    return false;
  }
}
