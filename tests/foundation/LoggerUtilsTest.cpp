/*
 * Tests TLogger in its two modes: rows held in a list, and a dated file in a protocol folder.
 * CheckActive turns logging on if a marker file exists, and the marker's INI text can switch the
 * text lines off, so a test must write the marker first. Options such as the file mode are
 * likewise set before CheckActive. The tests then read the rows or the file bytes back and compare
 * them with exact texts or with patterns where time and memory vary.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "FoundationGlobals.h"
#include "LoggerUtils.h"
#include "MachineUtils.h"
#include "TestFolder.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that CR LF and the Windows-1252 bytes arrive unchanged on any platform.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the lines without their CR LF. After the loop, start stands behind the last CR LF, so it
// equals the size only if no unfinished line remains. An empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

class LoggerTest : public testing::Test {
 protected:
  // Sets the paths but creates nothing, so a test that writes no marker sees an inactive logger.
  void SetUp() override {
    marker_ = folder_ / "Prog.exe.log";
    protocol_ = folder_ / "Protocol";
  }
  // File mode, as both programs use it; returns the one log file written.
  fs::path ActivateFileMode(TLogger& logger, std::string_view markerText = "") {
    WriteFile(marker_, markerText);
    logger.SetLogFileMode(LogFileModeFile);
    logger.CheckActive(marker_.string(), (protocol_ / "Prog.exe.log.txt").string());
    return logger.FileName();
  }

  TFoundationGlobals globals_;
  TTestFolder temp_{"velmaris-logger"};
  // Depends on temp_ being declared above it, because folder_ is initialised from temp_.Path().
  // The other two paths are filled in SetUp.
  fs::path folder_ = temp_.Path(), marker_, protocol_;
};

TEST_F(LoggerTest, WithoutMarkerNothingIsWritten) {
  TLogger logger;
  logger.SetLogFileMode(LogFileModeFile);
  logger.CheckActive(marker_.string(), (protocol_ / "Prog.exe.log.txt").string());
  EXPECT_FALSE(logger.Active());
  // An inactive logger gives -1 instead of an entry index. The calls below must do nothing either,
  // not even create the protocol folder.
  EXPECT_EQ(logger.EnterMethode("TFoo.Bar"), -1);
  logger.Write("text");
  logger.WriteEmptyRow();
  logger.Done();
  EXPECT_FALSE(fs::exists(protocol_));
}

TEST_F(LoggerTest, LineFormatAndFileName) {
  TLogger logger;
  // The colon does not reach the log: the host field is expected as "myhost" below.
  logger.SetApplicationName("my:host");
  const fs::path file = ActivateFileMode(logger);
  ASSERT_TRUE(logger.Active());
  EXPECT_EQ(file.parent_path(), protocol_);
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d_Prog\.exe\.log\.txt)")))
      << file;
  EXPECT_EQ(logger.Path(), protocol_.string() + "/");
  EXPECT_EQ(logger.ShortFileName(), "Prog.exe.log.txt");
  EXPECT_EQ(file.filename().string(), logger.DatePartFileName() + "_Prog.exe.log.txt");

  logger.Write("Grüße");
  logger.WriteException("boom");
  // With both switches off, the memory and counter part becomes an empty field, so "bare" is
  // expected behind "0;;".
  logger.SetWithProcessMemorySize(false);
  logger.SetWithClassAllocatedCounter(false);
  logger.Write("bare");
  logger.Done();

  const std::string bytes = ReadFile(file);
  EXPECT_NE(bytes.find(Utf8ToAnsi("Grüße")), std::string::npos) << "written in Windows-1252";
  const auto lines = SplitCrLf(AnsiToUtf8(bytes));
  // Three lines come from the calls above, and the fourth is the closing line that Done writes
  // before it deactivates the logger.
  ASSERT_EQ(lines.size(), 4u);
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d-\d{3})";
  const std::string who = ";myhost;" + GetWindowsUserName() + ";";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("    0; {0,7}\\d+ Kb,  {0,4}\\d+ classes;" + stamp + who + "Grüße")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(who + "Exception boom$"))) << lines[1];
  // The third line still has the number 0, padded to five places. In file mode the number does not
  // grow, unlike in list mode, where rows are counted.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("    0;;" + stamp + who + "bare"))) << lines[2];
  EXPECT_TRUE(std::regex_search(lines[3], std::regex(who + "TLogger\\.Done\\.\\.\\.$")));
  EXPECT_FALSE(logger.Active());
}

TEST_F(LoggerTest, MarkerSwitchesTextLines) {
  // Pairs the marker's content with whether text lines are expected. Just a value of 0 under
  // SaveToFile in the [System] section, in any case, spacing or quotes, switches them off. An
  // empty marker, another number, a word or a 0 elsewhere leaves them on.
  struct Case {
    std::string marker;
    bool withText;
  } cases[] = {
      {"", true},
      {"[System]\nSaveToFile=0\n", false},
      {"[system]\r\n savetofile = 0 \r\n", false},
      {"[System]\nSaveToFile=2\n", true},
      {"[System]\nSaveToFile=nein\n", true},
      {"[Other]\nSaveToFile=0\n[System]\nFoo=0\n", true},
      {"[System]\nSaveToFile=4294967296\n", true},  // not a 32-bit number: the default
      {"[System]\nSaveToFile=\"0\"\n", false},      // quotes go, as in every INI file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    // Clears the folder left by the previous case so that its log file cannot influence this one.
    fs::remove_all(protocol_);
    TLogger logger;
    const fs::path file = ActivateFileMode(logger, c.marker);
    EXPECT_EQ(logger.WithWriteToFile(), c.withText);
    logger.Write("line");
    logger.WriteEmptyRow();
    logger.SaveToFile();
    const std::string text = ReadFile(file);
    // With text on, the row and the empty row give two lines. With text off, Write leaves nothing
    // behind, but WriteEmptyRow still puts its CR LF into the file.
    if (c.withText)
      EXPECT_EQ(SplitCrLf(text).size(), 2u);
    else
      EXPECT_EQ(text, "\r\n");
  }
}

TEST_F(LoggerTest, ListModeTrimsTo4000AfterPassing5000) {
  WriteFile(marker_, "");
  // No mode is set here, so the logger keeps its rows in the list.
  TLogger logger;
  logger.SetWithProcessMemorySize(false);
  logger.CheckActive(marker_.string(), (folder_ / "list.txt").string());
  // Writes rows 0 to 5000. The limit is tested before a row is added, so the last of them finds
  // 5000 rows, which is not yet too many, and 5001 remain.
  for (int i = 0; i < 5001; ++i) logger.Write("row " + std::to_string(i));
  EXPECT_EQ(logger.RowCount(), 5001u);
  logger.Write("next");
  // This write finds 5001 rows, cuts the list to the newest 4000 and then adds its own. Of the
  // rows 0 to 5000, the rows 1001 to 5000 are left.
  ASSERT_EQ(logger.RowCount(), 4001u);
  const auto rows = logger.Rows();
  EXPECT_TRUE(rows.front().ends_with(";row 1001"));
  EXPECT_TRUE(rows.back().ends_with(";next"));
  EXPECT_TRUE(rows.back().starts_with(" 5001;")) << "numbered before the trim";

  logger.SaveToFile();
  EXPECT_EQ(SplitCrLf(ReadFile(folder_ / "list.txt")).size(), 4001u);
}

TEST_F(LoggerTest, EnterLeaveBlocksNestAndArePerThread) {
  WriteFile(marker_, "");
  TLogger logger;
  logger.SetWithProcessMemorySize(false);
  logger.SetWithClassAllocatedCounter(false);
  logger.CheckActive(marker_.string(), (folder_ / "list.txt").string());

  const int outer = logger.EnterMethode("TA.Outer");
  const int inner = logger.EnterMethode("TA.Inner");
  EXPECT_EQ(logger.EnterLeaveLevel(), 2);
  // The thread is joined before the test goes on, so the order of the rows is fixed. Its first
  // entry gets index 0 although two blocks are open in the main thread.
  std::thread([&] {
    EXPECT_EQ(logger.EnterLeaveLevel(), 0) << "another thread has its own stack";
    const int other = logger.EnterMethode("TB.Other");
    EXPECT_EQ(other, 0);
    logger.LeaveMethode(other);
  }).join();
  logger.WriteWithLevel("inside");
  // Returns the elapsed seconds as text with a comma and two decimals. The same text ends the row
  // it logs, so that row can be compared exactly.
  const std::string seconds = logger.LeaveMethodeEx(inner);
  EXPECT_TRUE(std::regex_match(seconds, std::regex(R"(\d+,\d\d)"))) << seconds;
  logger.LeaveMethode(outer);
  logger.LeaveMethode(42);  // names no entry: only lowers the level (not below 0)
  EXPECT_EQ(logger.EnterLeaveLevel(), 0);

  // Without memory and counter the fields are: number;;time;host;user;text.
  std::vector<std::string> texts;
  for (const std::string& row : logger.Rows()) {
    size_t pos = 0;
    // Steps over the five semicolons before the text. The second closes the empty memory and
    // counter field.
    for (int i = 0; i < 5 && pos != std::string::npos; ++i) pos = row.find(';', pos) + 1;
    texts.push_back(row.empty() ? "" : row.substr(pos));
  }
  // Enter and leave rows are indented by the number of blocks around them, "inside" by the two
  // that are open. A leave that ends at level 0 is followed by an empty row, and so is the call
  // with 42. A final * stands for a duration not known beforehand.
  const std::vector<std::string> expected = {"TA.Outer enter;",
                                             " TA.Inner enter;",
                                             "TB.Other enter;",
                                             "TB.Other leave;*",
                                             "",
                                             "  inside",
                                             " TA.Inner leave;" + seconds,
                                             "TA.Outer leave;*",
                                             "",
                                             ""};
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (expected[i].ends_with('*'))
      EXPECT_TRUE(std::regex_match(
          texts[i], std::regex(expected[i].substr(0, expected[i].size() - 1) + R"(\d+,\d\d)")))
          << texts[i];
    else
      EXPECT_EQ(texts[i], expected[i]) << i;
  }
}

TEST_F(LoggerTest, OldDatedFilesBeyondThirtyAreRemoved) {
  fs::create_directories(protocol_);
  std::vector<std::string> old;
  // Days 32 to 35 are no calendar dates but are treated as dated files all the same, so the shape
  // of the name is what counts.
  for (int day = 1; day <= 35; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "2020-01-%02d-10-00-00_Prog.exe.log.txt", day);
    old.push_back(name);
    WriteFile(protocol_ / name, "x");
  }
  WriteFile(protocol_ / "2020-01-01_Other.log.txt", "keep");
  WriteFile(protocol_ / "notes_Prog.exe.log.txt", "keep");

  TLogger logger;
  const fs::path file = ActivateFileMode(logger);
  logger.Write("x");
  size_t dated = 0;
  for (const auto& entry : fs::directory_iterator(protocol_))
    if (entry.path().filename().string().ends_with("_Prog.exe.log.txt")) ++dated;
  // With the new log there are 36 dated files, and 30 may stay. The six oldest go, days 1 to 6,
  // which are old[0] to old[5]. The notes file has the same ending but no date, so it is counted
  // here and never removed.
  EXPECT_EQ(dated, 31u) << "30 dated files plus the undated notes file";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(protocol_ / old[5]));
  EXPECT_TRUE(fs::exists(protocol_ / old[6]));
  EXPECT_TRUE(fs::exists(protocol_ / "2020-01-01_Other.log.txt"));
  EXPECT_TRUE(fs::exists(protocol_ / "notes_Prog.exe.log.txt"));
}

TEST_F(LoggerTest, TextHandsOutAtMostTheLastMebibyte) {
  const std::string big(100 * 1024, 'a');
  for (TLogFileMode mode : {LogFileModeStringList, LogFileModeFile}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::remove_all(protocol_);
    WriteFile(marker_, "");
    TLogger logger;
    logger.SetLogFileMode(mode);
    logger.CheckActive(marker_.string(), (protocol_ / "Prog.exe.log.txt").string());
    // Twelve rows of a good 100 KiB each exceed the limit, so Text has to cut in both modes.
    for (int i = 0; i < 12; ++i) logger.Write(big + std::to_string(i));
    const std::string text = logger.Text();
    EXPECT_LE(text.size(), TLogger::MaxTextBytes);
    // Cutting moves on to the next line start and loses less than one row, so the result stays
    // within two rows of the limit.
    EXPECT_GT(text.size(), TLogger::MaxTextBytes - 2 * big.size());
    EXPECT_TRUE(text.ends_with(big + "11\r\n"));
    // The first semicolon ends the short number field. A cut in the middle of a row would begin
    // with a long run of "a" instead.
    EXPECT_TRUE(text.find(";") < 20) << "starts at a line start";
    logger.Write("after");  // the file is usable again after Text
    EXPECT_TRUE(logger.Text().ends_with(";after\r\n"));
  }
}

TEST_F(LoggerTest, EscapeControlCharsKeepsLinesWhole) {
  // A control character becomes \x and two hexadecimal digits, DEL (7F) included. The bytes of
  // UTF-8 letters lie above that and stay as they are.
  EXPECT_EQ(EscapeControlChars("a\r\nb\x7f\tc"), "a\\x0D\\x0Ab\\x7F\\x09c");
  EXPECT_EQ(EscapeControlChars("Grüße"), "Grüße");
}

}  // namespace
