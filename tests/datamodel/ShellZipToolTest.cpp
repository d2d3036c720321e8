/*
 * Packs and unpacks real archives in a test folder and checks both the resulting trees and the
 * refusals. ZipFolder creates a missing zip file before it looks at the source, whereas Unzip
 * needs an existing archive and an existing target folder. Entry names are judged as a whole
 * before the first file is written, so a refused archive leaves the target as it was. MakeZip goes
 * straight to libzip to get entry names and link entries that a plain folder tree does not give.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>

#include "FilesAndFoldersUtils.h"
#include "ShellZipTool.h"
#include "TestFolder.h"

namespace {

class ShellZipTest : public ::testing::Test {
 protected:
  // Must stay above dir_, which is initialised from it.
  TTestFolder folder_{"shellzip"};
  std::string dir_ = folder_.Path();
  // The path is relative to the test folder, and missing parent folders are created. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void Write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    ASSERT_TRUE(Str2File(bytes, dir_ + "/" + rel));
  }
  // An archive made directly with libzip, entries as given (name, content).
  void MakeZip(const std::string& file,
               std::initializer_list<std::pair<std::string, std::string>> entries,
               bool linkLast = false) {
    int err = 0;
    // ZIP_TRUNCATE drops the entries of an earlier archive of the same name, so a loop can reuse
    // one file.
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    zip_int64_t last = -1;
    for (const auto& [name, content] : entries) {
      // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
      // content must live until then; the list passed in does.
      zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
      last = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(last, 0);
    }
    // The Unix file mode sits in the upper 16 bits of the external attributes. With S_IFLNK there
    // the last entry counts as a symbolic link and its content as the link's target.
    if (linkLast)
      zip_file_set_external_attributes(za, last, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    ASSERT_EQ(zip_close(za), 0);
  }
};

TEST_F(ShellZipTest, ZipFolderIntoNewFileThenUnzipGivesTheTree) {
  Write("src/a.txt", "alpha");
  // The length is given because the first byte is zero; without it the string would be empty.
  Write("src/sub/b.bin", std::string("\0\x01\x02", 3));
  TShellZip zip;
  zip.Zipfile = dir_ + "/out.zip";
  zip.ZipFolder(dir_ + "/src");
  std::filesystem::create_directory(dir_ + "/dst");
  zip.Unzip(dir_ + "/dst");
  EXPECT_EQ(File2Str(dir_ + "/dst/a.txt"), "alpha");
  EXPECT_EQ(File2Str(dir_ + "/dst/sub/b.bin"), std::string("\0\x01\x02", 3));
}

TEST_F(ShellZipTest, MissingZipFileStartsAsTheEmptyZip) {
  TShellZip zip;
  zip.Zipfile = dir_ + "/empty.zip";
  std::filesystem::create_directory(dir_ + "/none");
  zip.ZipFolder(dir_ + "/none");
  const std::string bytes = File2Str(zip.Zipfile);
  // The 4-byte signature and 20 zero bytes; the empty source folder adds nothing to them.
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x05\x06");
  EXPECT_EQ(bytes.substr(4), std::string(20, '\0'));
  // An invalid source still leaves the empty zip behind, as the zip is made first.
  TShellZip other;
  other.Zipfile = dir_ + "/other.zip";
  // The inner handler compares the text and throws again, so that the outer check still sees the
  // exception type.
  EXPECT_THROW(
      {
        try {
          other.ZipFolder(dir_ + "/missing");
        } catch (const EInvalidOperation& e) {
          EXPECT_STREQ(e.what(), ("<" + dir_ + "/missing> invalid source").c_str());
          throw;
        }
      },
      EInvalidOperation);
  EXPECT_EQ(GetFileSize(other.Zipfile), 24);
}

TEST_F(ShellZipTest, FilterSelectsTopLevelItems) {
  Write("src/keep.txt", "k");
  Write("src/drop.log", "d");
  TShellZip zip;
  zip.Zipfile = dir_ + "/f.zip";
  zip.Filter = "*.txt";
  zip.ZipFolder(dir_ + "/src");
  // The same object unzips next; with the filter cleared, a missing drop.log can only come from
  // the zip step.
  zip.Filter.clear();
  std::filesystem::create_directory(dir_ + "/dst");
  zip.Unzip(dir_ + "/dst");
  EXPECT_TRUE(FileExists(dir_ + "/dst/keep.txt"));
  EXPECT_FALSE(FileExists(dir_ + "/dst/drop.log"));
}

TEST_F(ShellZipTest, InvalidPathsRaiseTheirTexts) {
  TShellZip zip;
  zip.Zipfile = dir_ + "/nothere.zip";
  // Unlike ZipFolder, Unzip does not create a missing zip file.
  EXPECT_THROW(zip.Unzip(dir_), EInvalidOperation);
  Write("garbage.zip", "not a zip at all, just text");
  zip.Zipfile = dir_ + "/garbage.zip";
  try {
    zip.Unzip(dir_);
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(std::string(e.what()), "<" + zip.Zipfile + "> invalid zipfile");
  }
  // With a valid archive in place the error can only be about the target folder.
  MakeZip(dir_ + "/ok.zip", {{"a", "b"}});
  zip.Zipfile = dir_ + "/ok.zip";
  try {
    zip.Unzip(dir_ + "/nofolder");
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(std::string(e.what()), "<" + dir_ + "/nofolder> invalid target folder");
  }
}

TEST_F(ShellZipTest, RefusedEntriesExtractNothing) {
  struct Bad {
    const char* name;
    bool link;
  };
  // Names that climb out directly, climb out after first going down, start at the root or use a
  // backslash as separator, and last an entry that is itself a link.
  const Bad cases[] = {{"../escape.txt", false},
                       {"sub/../../escape.txt", false},
                       {"/tmp/absolute.txt", false},
                       {"..\\escape.txt", false},
                       {"link", true}};
  std::filesystem::create_directory(dir_ + "/dst");
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/bad.zip";
    // The harmless entry comes first: if names were checked one by one during extraction,
    // first.txt would already be on disk when the bad entry is met.
    MakeZip(file, {{"first.txt", "1"}, {c.name, "/etc/passwd"}}, c.link);
    TShellZip zip;
    zip.Zipfile = file;
    EXPECT_THROW(zip.Unzip(dir_ + "/dst"), EInvalidOperation);
    EXPECT_FALSE(FileExists(dir_ + "/dst/first.txt"));
    // This is the parent of the target, where a single step upwards from dst would land.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.txt"));
  }
}

TEST_F(ShellZipTest, ExtractionDoesNotWriteThroughLinksInTheTarget) {
  std::filesystem::create_directory(dir_ + "/dst");
  std::filesystem::create_directory(dir_ + "/elsewhere");
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/dst/sub").c_str()), 0);
  Write("victim.txt", "original");
  ASSERT_EQ(symlink((dir_ + "/victim.txt").c_str(), (dir_ + "/dst/file.txt").c_str()), 0);

  MakeZip(dir_ + "/a.zip", {{"sub/x.txt", "x"}});
  TShellZip zip;
  zip.Zipfile = dir_ + "/a.zip";
  // "sub" in the target is a link to another folder, so writing sub/x.txt would put the file
  // there; extraction stops instead.
  EXPECT_THROW(zip.Unzip(dir_ + "/dst"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere/x.txt"));

  MakeZip(dir_ + "/b.zip", {{"file.txt", "new"}});
  zip.Zipfile = dir_ + "/b.zip";
  // A link in the place of the file itself is no error: it is replaced by a regular file, and the
  // file it pointed to keeps its content.
  zip.Unzip(dir_ + "/dst");
  EXPECT_EQ(File2Str(dir_ + "/victim.txt"), "original");
  EXPECT_EQ(File2Str(dir_ + "/dst/file.txt"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/dst/file.txt"));
}

}  // namespace
