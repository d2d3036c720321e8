/*
 * Exercises TZipManager on in-memory streams, gzip files and zip archives, inside a temporary
 * folder for each test. Failures show in two ways: the return value or a shortened result, and an
 * exception entry in the global protocol, which the tests count by its text prefix. Archives are
 * also built or opened directly with zlib and libzip, so the manager is not checked only against
 * itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "TestFolder.h"
#include "ZipUtils.h"

namespace {

class ZipManagerTest : public ::testing::Test {
 protected:
  // Declared before zip_, so the protocol exists before the manager and outlives it.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TZipManager zip_;
  TTestFolder folder_{"zipman"};
  std::string dir_ = folder_.Path();

  // Counts over the whole protocol of the running test, so a later call includes the reports of
  // earlier steps.
  size_t Reports(const std::string& prefix) {
    size_t n = 0;
    for (const auto& item : GlobalProtocolManager->ProtocolItems().Items())
      if (item.ProtocolType == ptException && item.Text.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::string GZip(const std::string& plain) {
    const std::string file = dir_ + "/tmp.gz";
    gzFile gz = gzopen(file.c_str(), "wb");
    gzwrite(gz, plain.data(), static_cast<unsigned>(plain.size()));
    // Closing flushes the remaining data and writes the gzip trailer, so the file may be read only
    // afterwards.
    gzclose(gz);
    return File2Str(file);
  }
};

TEST_F(ZipManagerTest, MissingFilesGiveFalseWithoutReport) {
  EXPECT_FALSE(zip_.UnZip(dir_ + "/none.zip"));
  EXPECT_FALSE(zip_.UnGZip(dir_ + "/none.gz", dir_ + "/out"));
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 0u);
}

TEST_F(ZipManagerTest, StreamRoundTrip) {
  for (const std::string& bytes :
       {std::string(), std::string("abc"), std::string(100000, '\xFE')}) {
    TMemoryStream in(bytes);
    auto packed = zip_.ZipStream(in);
    EXPECT_EQ(packed->Position(), packed->Size());
    // The packed stream is passed on while it stands at its end, so unpacking must not rely on the
    // caller to rewind it.
    auto unpacked = zip_.UnZipStream(*packed);
    EXPECT_EQ(unpacked->Bytes(), bytes);
    EXPECT_EQ(unpacked->Position(), unpacked->Size());
  }
}

TEST_F(ZipManagerTest, TruncatedStreamKeepsWhatInflatedAndReports) {
  std::string plain;
  // Gives varied digits (0, 7919, 5831, ...) rather than one repeated run, so half of the packed
  // bytes still inflates to a real part of the text.
  for (int i = 0; i < 20000; ++i) plain += std::to_string(i * 7919 % 10007);
  TMemoryStream in(plain);
  auto packed = zip_.ZipStream(in);
  TMemoryStream cut(packed->Bytes().substr(0, packed->Size() / 2));
  auto unpacked = zip_.UnZipStream(cut);
  EXPECT_GT(unpacked->Size(), 0u);
  EXPECT_LT(unpacked->Size(), plain.size());
  // What came out must be an exact prefix of the original, not merely shorter.
  EXPECT_EQ(plain.compare(0, unpacked->Size(), unpacked->Bytes()), 0);
  EXPECT_EQ(Reports("TZipManager.UnZipStream... "), 1u);
}

TEST_F(ZipManagerTest, UnGZipWritesTheBytesUnchanged) {
  // The length is explicit because the text holds a zero byte; 24 is the 23 characters written
  // plus the literal's own terminator.
  const std::string plain = std::string("line 1\r\nline 2\nno end\0\xFF", 24);
  ASSERT_TRUE(Str2File(GZip(plain), dir_ + "/a.gz"));
  ASSERT_TRUE(zip_.UnGZip(dir_ + "/a.gz", dir_ + "/a.txt"));
  EXPECT_EQ(File2Str(dir_ + "/a.txt"), plain);

  // Damaged, truncated or not gzip at all: false, reported, no output.
  const std::string gz = GZip(plain);
  // A gzip file ends in an 8-byte trailer of checksum and length. Cutting 6 bytes leaves the
  // compressed data complete but the trailer not, so success may not be reported merely because
  // all data inflated.
  for (const std::string& bad : {gz.substr(0, gz.size() - 6), std::string("plain text")}) {
    ASSERT_TRUE(Str2File(bad, dir_ + "/b.gz"));
    EXPECT_FALSE(zip_.UnGZip(dir_ + "/b.gz", dir_ + "/b.txt"));
    EXPECT_FALSE(FileExists(dir_ + "/b.txt"));
  }
  EXPECT_EQ(Reports("TZipManager.UnGZip... "), 2u);
}

TEST_F(ZipManagerTest, LibraryZipRoundTripThroughUnZip) {
  ASSERT_TRUE(ForceFolder(dir_ + "/src/deep"));
  ASSERT_TRUE(Str2File("one", dir_ + "/src/one.txt"));
  ASSERT_TRUE(Str2File("two", dir_ + "/src/deep/two.txt"));
  ASSERT_TRUE(ForceFolder(dir_ + "/out"));
  const std::string file = dir_ + "/out/pack.zip";
  // The target already exists and is no archive, so creation has to replace it instead of opening
  // it.
  ASSERT_TRUE(Str2File("old content that is no zip", file));
  ASSERT_TRUE(zip_.CreateZipFileLibrary(file, dir_ + "/src"));
  // Only the archive is named; its entries are unpacked into the folder it lies in, here out.
  ASSERT_TRUE(zip_.UnZip(file));
  EXPECT_EQ(File2Str(dir_ + "/out/one.txt"), "one");
  EXPECT_EQ(File2Str(dir_ + "/out/deep/two.txt"), "two");

  EXPECT_FALSE(zip_.CreateZipFileLibrary(file, dir_ + "/missing"));
  EXPECT_FALSE(zip_.CreateZipFileShell(dir_ + "/s.zip", dir_ + "/missing"));
  // The prefix stops before Library or Shell and so catches the report of each of the two failed
  // calls.
  EXPECT_EQ(Reports("TZipManager.CreateZipFile"), 2u);
  ASSERT_TRUE(zip_.CreateZipFileShell(dir_ + "/s.zip", dir_ + "/src"));
}

TEST_F(ZipManagerTest, NewArchivesAreOwnerOnlyWhateverTheUmask) {
  ASSERT_TRUE(ForceFolder(dir_ + "/src"));
  ASSERT_TRUE(Str2File("one", dir_ + "/src/one.txt"));
  // Under 022 a file created with the usual 0666 would get 0644, readable by others. The mask
  // belongs to the whole process, so both results are stored and the old mask restored before an
  // assertion can leave the test.
  const mode_t previous = ::umask(022);
  const bool library = zip_.CreateZipFileLibrary(dir_ + "/library.zip", dir_ + "/src");
  const bool shell = zip_.CreateZipFileShell(dir_ + "/shell.zip", dir_ + "/src");
  ::umask(previous);
  ASSERT_TRUE(library && shell);
  for (const char* name : {"/library.zip", "/shell.zip"}) {
    const auto perms = std::filesystem::status(dir_ + name).permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  ASSERT_TRUE(zip_.UnZip(dir_ + "/library.zip"));
  EXPECT_EQ(File2Str(dir_ + "/one.txt"), "one");
}

TEST_F(ZipManagerTest, UnZipRefusesUnsafeArchive) {
  const std::string file = dir_ + "/evil.zip";
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE, &err);
  ASSERT_NE(za, nullptr);
  // The entry name climbs one level, so unpacking it as written would put evil.txt beside the test
  // folder. The final 0 keeps libzip from freeing the literal, whose bytes are read when zip_close
  // writes the archive.
  zip_file_add(za, "../evil.txt", zip_source_buffer(za, "x", 1, 0), 0);
  ASSERT_EQ(zip_close(za), 0);
  EXPECT_FALSE(zip_.UnZip(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "evil.txt"));
  EXPECT_EQ(Reports("TZipManager.UnZip... "), 1u);
}

TEST_F(ZipManagerTest, ForgeZipIsFlatAndEnciphered) {
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip without AES";
  ASSERT_TRUE(ForceFolder(dir_ + "/src/sub"));
  ASSERT_TRUE(Str2File("secret", dir_ + "/src/a.txt"));
  ASSERT_TRUE(Str2File("nested", dir_ + "/src/sub/b.txt"));
  const std::string file = dir_ + "/f.zip";
  // The password is given here as UTF-8 text, while the archive is opened below with ä as the
  // single byte E4, its Latin-1 form.
  ASSERT_TRUE(zip_.CreateZipFileForge(file, dir_ + "/src", "Pässwort"));

  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  // Only a.txt is packed; sub/b.txt is left out, as subfolders are not entered.
  ASSERT_EQ(zip_get_num_entries(za, 0), 1);
  EXPECT_STREQ(zip_get_name(za, 0, 0), "a.txt");
  zip_stat_t st;
  zip_stat_index(za, 0, 0, &st);
  EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256);
  EXPECT_EQ(zip_fopen_index(za, 0, 0), nullptr);  // no password, no content
  zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, "P\xE4sswort");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  // Six bytes are read into a zeroed buffer of 16, so the text is terminated for the comparison
  // that follows.
  EXPECT_EQ(zip_fread(f, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "secret");
  zip_fclose(f);
  zip_discard(za);
  // The file bytes never hold the content in the clear.
  EXPECT_EQ(File2Str(file).find("secret"), std::string::npos);
}

}  // namespace
