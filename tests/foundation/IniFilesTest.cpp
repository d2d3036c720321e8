/*
 * Tests TIniFile on text set in memory and on files in a temporary folder. Edits stay in memory
 * until UpdateFile, so the tests compare either ToText or the bytes that File2Str reads back from
 * disk. The fixture collects the texts sent to the global protocol manager, which lets the failing
 * update be checked by its report as well as by its result. The expected texts fix the layout
 * exactly: line ends, blank lines, spelling and order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "IniFiles.h"
#include "ProtocolUtils.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Puts the text of every protocol record into reports. The receiver captures this, so it may
  // only be called while the fixture object lives.
  void SetUp() override {
    protocol.get()->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  // Must stay above dir, because members are initialised in the order of declaration and dir takes
  // its value from folder.Path().
  TTestFolder folder{"velmaris-ini"};
  const std::string dir = folder.Path();
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
};

// The service's INI as a person keeps it: a comment, a BOM, CR LF, odd spacing and case.
const char* const ServiceIni =
    "\xEF\xBB\xBF; Velmaris Mail-Server\r\n"
    "[ServiceSocket]\r\n"
    "IP = 192.168.1.5\r\n"
    "; the port of the viewers and participants\r\n"
    "Port=14092\r\n"
    "\r\n"
    "[Path]\r\n"
    "DataBase=\"/srv/velmaris/Database\"\r\n"
    "Empty=\r\n";

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsWrittenOnUpdate) {
  const std::string name = dir + "/VelmarisMailServerSrv_.ini";
  TIniFile ini(name);
  EXPECT_FALSE(ini.SectionExists("ServiceSocket"));
  EXPECT_EQ(ini.ReadString("ServiceSocket", "IP", "10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(ini.ReadInteger("ServiceSocket", "Port", 14091), 14091);
  EXPECT_TRUE(ini.ReadBool("System", "SaveToFile", true));
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_FALSE(fs::exists(name));  // nothing reaches the disk before UpdateFile

  // Neither section exists yet, so each write adds a new key and counts as one change, three in
  // all.
  ini.WriteString("ServiceSocket", "IP", "127.0.0.1");
  ini.WriteInteger("ServiceSocket", "Port", 14091);
  ini.WriteString("Path", "DataBase", "/data/Database");
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.ChangeCount(), 3);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_FALSE(ini.Modified());
  // A file built from nothing gets plain LF line ends, and a blank line goes between the two
  // sections but not after the last.
  EXPECT_EQ(File2Str(name),
            "[ServiceSocket]\nIP=127.0.0.1\nPort=14091\n\n[Path]\nDataBase=/data/Database\n");

  // A second object has to read from the disk, so this shows that the written file can be parsed
  // again and not just that the first object remembers its values.
  TIniFile again(name);
  EXPECT_EQ(again.ReadInteger("servicesocket", "port", 0), 14091);
}

TEST_F(IniFileTest, LookupIgnoresCaseAndReadsValuesAsWindowsDoes) {
  TIniFile ini(dir + "/x.ini");
  // SetText replaces the content without a file on disk. The BOM and the first comment must not
  // hide the section that follows them.
  ini.SetText(ServiceIni);
  EXPECT_EQ(ini.ReadString("servicesocket", "ip", ""), "192.168.1.5");
  EXPECT_EQ(ini.ReadInteger("SERVICESOCKET", "PORT", 0), 14092);
  EXPECT_EQ(ini.ReadString("Path", "DataBase", ""), "/srv/velmaris/Database");  // quotes go
  EXPECT_TRUE(ini.ValueExists("Path", "Empty"));
  // A key with nothing after the equals sign still exists, so the result is its empty text. The
  // default is for keys that are absent.
  EXPECT_EQ(ini.ReadString("Path", "Empty", "default"), "");
  EXPECT_FALSE(ini.ValueExists("Path", "IP"));
  EXPECT_FALSE(ini.ValueExists("Nowhere", "IP"));
  // Names come back as spelled in the text and in its order, although the lookups above ignore
  // case.
  EXPECT_EQ(ini.ReadSection("ServiceSocket"), (std::vector<std::string>{"IP", "Port"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"ServiceSocket", "Path"}));
  EXPECT_TRUE(ini.ReadSection("Nowhere").empty());
}

TEST_F(IniFileTest, EmptySectionExistsWithoutKeys) {
  TIniFile ini(dir + "/x.ini");
  ini.SetText("[Socket]\n[System]\nSaveToFile=0\n");
  EXPECT_TRUE(ini.SectionExists("socket"));
  EXPECT_TRUE(ini.ReadSection("Socket").empty());
  EXPECT_EQ(ini.ReadString("Socket", "SaveToFile", "x"), "x");  // not the next section's
  EXPECT_FALSE(ini.ReadBool("System", "SaveToFile", true));
  // The new key goes directly below its own header and ahead of [System]. No blank line is added,
  // since the section already existed.
  ini.WriteString("Socket", "ServiceIP", "1.2.3.4");
  EXPECT_EQ(ini.ToText(), "[Socket]\nServiceIP=1.2.3.4\n[System]\nSaveToFile=0\n");
}

TEST_F(IniFileTest, NumbersAndBooleans) {
  TIniFile ini(dir + "/x.ini");
  ini.SetText(
      "[V]\none=1\nzero=0\nyes=TRUE\nno=false\nseven=7\nword=ja\nhex=$1F\nhex2=0x10\n"
      "neg=-12\nbig=99999999999\nfloat=1,5\nfloat2=2.25\nblank=\nsigns=--5\nhexsign=0x-5\n"
      "fsigns=+-1\n");
  // Where a value can be read, the default is its opposite, so a read that merely returned the
  // default would fail. The key "word" is tried with both defaults to show that unreadable text
  // yields whichever was given. Any number other than 0, such as 7, counts as true.
  struct BoolCase {
    const char* key;
    bool defaultValue, expected;
  } bools[] = {{"one", false, true},   {"zero", true, false},  {"yes", false, true},
               {"no", true, false},    {"seven", false, true}, {"word", true, true},
               {"word", false, false}, {"blank", true, true},  {"missing", true, true}};
  for (const BoolCase& c : bools)
    EXPECT_EQ(ini.ReadBool("V", c.key, c.defaultValue), c.expected) << c.key;

  // Both hexadecimal prefixes are understood: $1F is 1 * 16 + 15 = 31, and 0x10 is 16.
  EXPECT_EQ(ini.ReadInteger("V", "hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("V", "hex2", 0), 16);
  EXPECT_EQ(ini.ReadInteger("V", "neg", 0), -12);
  EXPECT_EQ(ini.ReadInteger("V", "big", 5), 5);  // does not fit 32 bits
  EXPECT_EQ(ini.ReadInteger("V", "word", 5), 5);
  // A doubled sign, or a sign behind the hexadecimal prefix, makes the whole value unreadable. The
  // default comes back, not a number parsed from part of the text.
  EXPECT_EQ(ini.ReadInteger("V", "signs", 5), 5);
  EXPECT_EQ(ini.ReadInteger("V", "hexsign", 5), 5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "fsigns", 3.5), 3.5);
  // Comma and point are both accepted as the decimal separator when reading, while WriteFloat
  // below writes a comma.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "float", 0), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "float2", 0), 2.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "word", 3.5), 3.5);

  ini.WriteBool("V", "one", false);
  ini.WriteBool("V", "zero", true);
  ini.WriteFloat("V", "float", 0.1);
  EXPECT_EQ(ini.ReadString("V", "one", ""), "0");
  EXPECT_EQ(ini.ReadString("V", "zero", ""), "1");
  EXPECT_EQ(ini.ReadString("V", "float", ""), "0,1");
}

TEST_F(IniFileTest, WriteBackKeepsOrderSpellingAndComments) {
  const std::string name = dir + "/VelmarisMailServerSrv.ini";
  ASSERT_TRUE(Str2File(ServiceIni, name));
  TIniFile ini(name);
  ini.WriteString("servicesocket", "ip", "10.1.1.1");      // keeps "IP" as spelled
  ini.WriteInteger("ServiceSocket", "Port", 14092);        // unchanged value: no change
  ini.WriteString("ServiceSocket", "Timeout", "5");        // after the last key, before the blank
  // CR and LF each turn into a space, which is why two spaces stand on either side of [Other] in
  // the expected text. Without this a value could open a section of its own.
  ini.WriteString("Path", "Evil", "a\r\n[Other]\r\nx=1");  // stays on its line
  ini.DeleteKey("Path", "empty");
  ini.WriteBool("System", "SaveToFile", true);
  // The five changes are IP, Timeout, Evil, the deleted Empty and SaveToFile. Port was given the
  // value it already had and does not count.
  EXPECT_EQ(ini.ChangeCount(), 5);
  ASSERT_TRUE(ini.UpdateFile());
  // The file keeps its BOM and CR LF. The rewritten IP line loses the spaces around its equals
  // sign, while the untouched DataBase line keeps its quotes.
  EXPECT_EQ(File2Str(name),
            "\xEF\xBB\xBF; Velmaris Mail-Server\r\n"
            "[ServiceSocket]\r\n"
            "IP=10.1.1.1\r\n"
            "; the port of the viewers and participants\r\n"
            "Port=14092\r\n"
            "Timeout=5\r\n"
            "\r\n"
            "[Path]\r\n"
            "DataBase=\"/srv/velmaris/Database\"\r\n"
            "Evil=a  [Other]  x=1\r\n"
            "\r\n"
            "[System]\r\n"
            "SaveToFile=1\r\n");
  EXPECT_FALSE(TIniFile(name).SectionExists("Other"));

  ini.EraseSection("SERVICESOCKET");
  EXPECT_FALSE(ini.SectionExists("ServiceSocket"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Path", "System"}));
  // The 33 bytes are 3 for the BOM, 22 for the comment, 2 for CR LF and 6 for [Path]. The erased
  // section therefore took its inner comment and its trailing blank line along, but not the
  // comment above its header.
  EXPECT_EQ(ini.ToText().substr(0, 33), "\xEF\xBB\xBF; Velmaris Mail-Server\r\n[Path]");
}

TEST_F(IniFileTest, FailedUpdateIsReportedAndLeavesNoFile) {
  TIniFile ini(dir + "/missing-folder/x.ini");
  ini.WriteString("A", "b", "c");
  EXPECT_FALSE(ini.UpdateFile());
  // After a failed update the changes still count as pending, so a caller can try again.
  EXPECT_TRUE(ini.Modified());
  ASSERT_EQ(reports.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(reports[0].rfind("TIniFile.UpdateFile... ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir + "/missing-folder"));
}

}  // namespace
