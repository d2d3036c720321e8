/*
 * Tests file and folder helpers against real files in a temporary folder of their own. The fixture
 * routes the messages that failing helpers send to the protocol manager into a list, so a test can
 * check the return value, the state on disk and the number and text of the reports together. Files
 * are created through Str2File, so nearly all of these tests lean on its write-then-rename path.
 * One test ends a forked child in the middle of that path, and another changes the disk from
 * inside a report.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder, a report list and an optional callback that runs while the
// helper under test is still at work.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is stored before the callback runs, so the count passed to onReport already
    // includes the current report.
    protocol.get()->SetReceiver([this](std::unique_ptr<TProtocolClass> record) {
      reports.push_back(record->Text);
      if (onReport) onReport(reports.size());
    });
  }
  void TearDown() override {
    // An empty hook is set even if a test stopped early at a failed assertion, so that it cannot
    // act on a later test's writes.
    SetReplaceFileBeforeRenameHookForTesting({});
    std::error_code ignored;
    // A test may have taken the folder's rights; the folder's removal needs them back.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    // A failed ASSERT leaves only this helper; the calling test goes on and records the failure.
    ASSERT_TRUE(Str2File(bytes, Path(name)));
  }

  // The folder must stay declared above dir: members are initialised in this order, and dir takes
  // its value from folder.Path().
  TTestFolder folder{"velmaris-files"};
  const std::string dir = folder.Path();
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
  std::function<void(size_t)> onReport;
};

TEST(FormatTextTest, DecimalAndFileSizeTexts) {
  EXPECT_EQ(FormatDecimalText(2, 1.05), "1,05");
  EXPECT_EQ(FormatDecimalText(2, 2.0), "2");
  EXPECT_EQ(FormatDecimalText(2, 1.5), "1,50");
  EXPECT_EQ(FormatDecimalText(2, 1.999), "1,99");  // truncated, not rounded
  EXPECT_EQ(FormatDecimalText(0, 7.9), "7");
  // The value does not fit an int64_t, so the whole part cannot go through one.
  EXPECT_EQ(FormatDecimalText(2, -1e20), "-100000000000000000000");  // beyond 64 bits

  // Styles 0 and 1 divide by 1024 and differ in the unit names, style 2 divides by 1000, and an
  // unknown style leaves the unit empty. The next unit starts at nine tenths: 921 / 1024 is 0.899
  // and stays in bytes, while 922 / 1024 is 0.9004 and becomes 0,90 KB. Zero and negative sizes
  // get no unit.
  struct Case {
    bool longNames;
    int style;
    int64_t size;
    const char* text;
  } cases[] = {
      {false, 0, 921, "921 B"},
      {false, 0, 922, "0,90 KB"},
      {false, 0, 1023, "0,99 KB"},
      {false, 0, 1536, "1,50 KB"},
      {false, 0, 1024, "1 KB"},
      {false, 0, 0, "0"},
      {false, 0, -5, "-5"},
      {false, 2, 950, "0,95 KB"},
      {false, 2, 1000, "1 KB"},
      {true, 0, 1024 * 1024, "1 Megabyte"},
      {false, 1, 1024 * 1024, "1 MiB"},
      {true, 1, 3LL << 30, "3 Gibibyte"},
      {false, 0, 4LL << 30, "4 GB"},
      {false, 0, INT64_MAX, "8 EB"},
      {false, 7, 2048, "2 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFileSizeText(c.longNames, c.style, c.size), c.text)
        << c.size << " style " << c.style;
}

TEST(FileNameTest, NameParts) {
  EXPECT_EQ(GetLastPathSegment("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(GetLastPathSegment("c.txt"), "c.txt");
  EXPECT_EQ(GetLastPathSegment(""), "");
  EXPECT_EQ(GetLastPathSegment("/a/b/"), "");
  // The name ends at its first dot, while the extension starts after the last one, so the middle
  // part b is in neither. The dot in the folder name x.y must not count for either.
  EXPECT_EQ(ExtractFileNameWithoutExt("/x.y/a.b.txt"), "a");
  EXPECT_EQ(GetFileExtWithoutDot("/x.y/a.b.txt"), "txt");
  EXPECT_EQ(GetFileExtWithoutDot("/x.y/README"), "");
  EXPECT_TRUE(HasFileExtension("report.PDF", "pdf"));
  EXPECT_FALSE(HasFileExtension("report.pdf.bak", "pdf"));
}

TEST_F(FilesTest, ListingsFilterMaskFoldersAndOptions) {
  Write("a.txt", "aa");
  Write("B.TXT", "bbb");
  Write("archive.tar.gz", "z");
  Write("README", "r");
  Write(".hidden", "h");
  ASSERT_TRUE(ForceFolder(Path("sub")));
  ASSERT_TRUE(ForceFolder(Path(".git")));

  std::vector<TFileListEntry> list;
  // Both folders are left out but the hidden file counts. Names are cut at the first dot, so
  // .hidden becomes an empty text and archive.tar.gz becomes archive. The order is by bytes,
  // capitals before small letters.
  EXPECT_EQ(GetFileList(list, dir, "", false, false, false, true, true, true), 5);
  std::vector<std::string> names;
  for (auto& entry : list) names.push_back(entry.Text);
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "README", "a", "archive"}));

  // The mask ignores case, so *.txt also finds B.TXT. Sorting follows the names on disk, where B
  // comes before a, although the second text is shown as A.TXT.
  EXPECT_EQ(GetFileList(list, dir, "*.txt", true, true, true, true, false, false), 2);
  EXPECT_EQ(list[0].Text, Path("B.TXT"));
  EXPECT_EQ(list[1].Text, Path("A.TXT"));  // the name is upper-cased, the folder kept
  EXPECT_EQ(list[1].Size, 2);
  // Without clearing, a second listing appends.
  EXPECT_EQ(GetFileList(list, dir, "README", false, true, false, false, false, false), 3);
  // The result is the length of the whole list, not the number of new entries: 2 plus README is 3,
  // and an empty folder name adds nothing.
  EXPECT_EQ(GetFileList(list, "", "*.*", false, true, false, false, false, false), 3);

  // The old entry shows that this listing clears its target first. The folder .git is skipped
  // because of its leading dot.
  std::vector<std::string> folders{"old"};
  EXPECT_EQ(GetSubFolderList(folders, dir, false, false), 1);
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
  // A trailing slash on the folder must not lead to a double slash in the full paths.
  EXPECT_EQ(GetSubFolderList(folders, dir + "/", false, true), 1);
  EXPECT_EQ(folders[0], Path("sub"));

  std::unique_ptr<TFilenameItems> items;
  // The mask *.* also matches README, which has no dot, so it stands for all files.
  ASSERT_EQ(GetFilenameItems(items, dir, "*.*", false), 5);
  EXPECT_EQ(GetFilenameItems(items, "", "*.*", false), 0);
  ASSERT_EQ(GetFilenameItems(items, dir, "?.txt", false), 2);
  // The short-name lookup takes the bare name and the other one the full path, both ignoring case.
  // A bare name given to IndexOfName therefore finds nothing.
  EXPECT_EQ(items->IndexOfShortName("b.txt"), 0);
  EXPECT_EQ(items->IndexOfName(Path("A.TXT")), 1);
  EXPECT_EQ(items->IndexOfName("a.txt"), -1);
  EXPECT_EQ(items->GetItem(0).Parent, items.get());
  EXPECT_EQ(items->GetItem(0).Path, dir + "/");
  EXPECT_EQ(items->GetItem(0).Attr & (faArchive | faDirectory), faArchive);
  // Only name and size are compared, since what follows depends on the moment the file was
  // written.
  EXPECT_EQ(items->GetItem(0).DisplayValues().substr(0, 8), "B.TXT|3|");
}

TEST_F(FilesTest, SortExchangesValuesAndIgnoresCase) {
  Write("b", "1");
  Write("C", "333");
  Write("a", "22");
  std::unique_ptr<TFilenameItems> items;
  ASSERT_EQ(GetFilenameItems(items, dir, "", true), 3);
  // The address is kept to show that sorting swaps the contents of the items and leaves the
  // objects in place, so a reference to a position stays valid but then shows another file.
  TFilenameItem* first = &items->GetItem(0);
  items->Sort(fisiSize);
  EXPECT_EQ(&items->GetItem(0), first);
  EXPECT_EQ(items->GetItem(0).Name, "b");
  EXPECT_EQ(items->GetItem(2).Name, "C");
  items->Sort(fisiName);
  EXPECT_EQ(items->GetItem(0).Name, "a");
  // Byte order would put C before a and b; the name sort has to ignore case.
  EXPECT_EQ(items->GetItem(1).Name, "b");
  EXPECT_EQ(items->GetItem(2).Name, "C");
  // The size must travel with the name when items are exchanged.
  EXPECT_EQ(items->GetItem(2).Size, 3);
}

TEST_F(FilesTest, LargeSparseFileKeepsItsWholeSize) {
  // One byte more than 2^32: a size squeezed into 32 bits would come out as 1.
  const int64_t size = (4LL << 30) + 1;
  int fd = ::open(Path("big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file sets its length without writing 4 GB of data.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);

  EXPECT_EQ(GetFileSize(Path("big.bin")), size);
  std::unique_ptr<TFilenameItems> items;
  ASSERT_EQ(GetFilenameItems(items, dir, "*.bin", true), 1);
  EXPECT_EQ(items->GetItem(0).Size, size);
  std::vector<TFileListEntry> list;
  ASSERT_EQ(GetFileList(list, dir, "*.bin", false, true, false, true, true, false), 1);
  EXPECT_EQ(list[0].Size, size);
  EXPECT_EQ(FormatFileSizeText(false, 0, items->GetItem(0).Size), "4 GB");
}

TEST_F(FilesTest, WholeFileReadsAndWrites) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The line break must also come back unchanged.
  const std::string bytes("a\0b\xff\r\n", 6);
  ASSERT_TRUE(Str2File(bytes, Path("bin")));
  EXPECT_EQ(File2Str(Path("bin")), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(Path("bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // new files hold data that may be private

  ASSERT_EQ(::chmod(Path("bin").c_str(), 0644), 0);
  ASSERT_TRUE(Str2File("new", Path("bin")));
  ASSERT_EQ(::stat(Path("bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a wider mode of the older copy is not kept
  EXPECT_FALSE(fs::exists(Path("bin.tmp")));

  EXPECT_EQ(File2Str(Path("missing")), "");
  EXPECT_FALSE(Str2File("x", Path("no/such/folder/file")));
  ASSERT_EQ(reports.size(), 2u);
  // rfind with position 0 tests for a prefix, so the system's own error text after it may vary.
  EXPECT_EQ(reports[0].rfind("File2Str... ", 0), 0u);
  EXPECT_EQ(reports[1].rfind("Str2File... ", 0), 0u);
}

TEST_F(FilesTest, CrashBeforeRenameLeavesTheOldFile) {
  Write("Options.bin", "old content");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook runs once the temporary file is written and before it replaces the target, and
    // _exit stops the child there without running destructors, which would otherwise remove the
    // folder the parent still uses.
    SetReplaceFileBeforeRenameHookForTesting([](const std::string&) { _exit(7); });
    Str2File("new content", Path("Options.bin"));
    // Reached only if the hook did not stop the child, so exit code 7 proves that the write got to
    // the rename.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(File2Str(Path("Options.bin")), "old content");
  // The temporary file already holds the complete new content, while readers of the real name
  // still see the old one.
  EXPECT_EQ(File2Str(Path("Options.bin.tmp")), "new content");
  // The next write clears the leftover.
  ASSERT_TRUE(Str2File("newer", Path("Options.bin")));
  EXPECT_EQ(File2Str(Path("Options.bin")), "newer");
  EXPECT_FALSE(fs::exists(Path("Options.bin.tmp")));
}

TEST_F(FilesTest, CopyKeepsDateAndMoveReplaces) {
  Write("src", "source bytes");
  // The second entry is the modification time. Its half second checks that the copy keeps more
  // than whole seconds.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("src").c_str(), times, 0), 0);
  // Written after the source was dated back to 2001, so equal dates later can only come from the
  // copy.
  Write("dst", "older target");

  ASSERT_TRUE(CopyFileWithDate(Path("src"), Path("dst")));
  EXPECT_EQ(File2Str(Path("dst")), "source bytes");
  EXPECT_DOUBLE_EQ(GetFileModifiedTime(Path("dst")), GetFileModifiedTime(Path("src")));
  // A missing file gives 0, so this rules out that the equality above compared two failures.
  EXPECT_NE(GetFileModifiedTime(Path("src")), 0);
  EXPECT_EQ(GetFileModifiedTime(Path("missing")), 0);
  EXPECT_FALSE(CopyFileWithDate(Path("missing"), Path("dst")));
  EXPECT_FALSE(CopyFileWithDate(Path("src"), ""));
  EXPECT_FALSE(CopyFileWithDate(Path("src"), Path("no/folder/dst")));
  // Of the three failed copies only the last is reported; a missing source and an empty target
  // return false silently.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind(
                "CopyFile... " + Path("src") + " to " + Path("no/folder/dst") + "... Error: ", 0),
            0u);

  Write("move", "moved");
  ASSERT_TRUE(MoveFileReplacing(Path("move"), Path("dst")));
  EXPECT_EQ(File2Str(Path("dst")), "moved");
  EXPECT_FALSE(fs::exists(Path("move")));
  EXPECT_FALSE(MoveFileReplacing(Path("move"), Path("dst")));

  Write("move", "again");
  // A rename depends on the rights of the folder, not of the file it replaces, so the refusal for
  // a read-only target must come from MoveFileReplacing itself. Both files have to keep their
  // content.
  ASSERT_EQ(::chmod(Path("dst").c_str(), 0444), 0);
  EXPECT_FALSE(MoveFileReplacing(Path("move"), Path("dst")));
  EXPECT_EQ(File2Str(Path("dst")), "moved");
  EXPECT_EQ(File2Str(Path("move")), "again");
}

TEST_F(FilesTest, TryDeleteFileRetriesBoundedAndReports) {
  EXPECT_FALSE(TryDeleteFile(""));
  Write("plain", "x");
  EXPECT_TRUE(TryDeleteFile(Path("plain")));
  EXPECT_FALSE(fs::exists(Path("plain")));
  EXPECT_TRUE(reports.empty());

  // A folder in the file's place cannot be deleted as a file, whoever runs the test.
  const std::string locked = Path("locked");
  ASSERT_TRUE(ForceFolder(locked));
  EXPECT_FALSE(TryDeleteFile(locked));
  // Ten attempts with one report each, then the final message.
  ASSERT_EQ(reports.size(), 11u);
  for (int n = 1; n <= 10; ++n)
    EXPECT_EQ(reports[n - 1], "TryDeleteFile... Datei " + locked +
                                  " lässt sich z. Z. nicht löschen! (" + std::to_string(n) + ")");
  EXPECT_EQ(reports[10], "TryDeleteFile... Datei " + locked + " kann nicht gelöscht werden!");

  // Unlocked after the second failure: the third attempt succeeds.
  reports.clear();
  // The callback runs inside the second report, between two attempts, and puts a deletable file
  // where the folder was.
  onReport = [&](size_t count) {
    if (count == 2) {
      fs::remove(locked);
      Write("locked", "now a file");
    }
  };
  EXPECT_TRUE(TryDeleteFile(locked));
  // The successful third attempt adds no report.
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_FALSE(fs::exists(locked));
}

TEST_F(FilesTest, FoldersAreCreatedPrivateWithTheirParents) {
  const std::string nested = Path("a/b/c");
  EXPECT_FALSE(FolderExists(nested));
  ASSERT_TRUE(ForceFolder(nested));
  EXPECT_TRUE(FolderExists(nested));
  EXPECT_TRUE(ForceFolder(nested));
  EXPECT_TRUE(EnsureFolderExists(nested + "/d/"));
  struct stat st {};
  // The topmost created parent is checked, because private rights on the last folder alone would
  // not show how the parents were made.
  ASSERT_EQ(::stat(Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Write("file", "x");
  // A plain file in the middle of the path cannot become a folder. Each of the two functions
  // reports this once.
  EXPECT_FALSE(ForceFolder(Path("file/sub")));
  EXPECT_FALSE(EnsureFolderExists(Path("file/sub")));
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_FALSE(FolderExists(Path("file")));
  EXPECT_TRUE(FileExists(Path("file")));
}

TEST_F(FilesTest, FileToBase64LinesOf76) {
  Write("man", "Man");
  EXPECT_EQ(FileToBase64(Path("man")), "TWFu");
  Write("two", "Ma");
  EXPECT_EQ(FileToBase64(Path("two")), "TWE=");
  Write("long", std::string(100, 'x'));
  const std::string encoded = FileToBase64(Path("long"));
  // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 is 136 characters: a line
  // of 76, a break and a line of 60.
  ASSERT_EQ(encoded.size(), 136u + 2);  // 136 characters, one line break
  EXPECT_EQ(encoded.substr(76, 2), "\r\n");
  // The last line has no break after it.
  EXPECT_EQ(encoded.find("\r\n", 78), std::string::npos);

  EXPECT_EQ(FileToBase64(Path("none.png")), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "FileToBase64: Datei " + Path("none.png") + " existiert nicht!");
}

}  // namespace
