// The business-card files: their record bytes, their mode, and the addresses that may not
// name one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "MailServerTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "TestFolder.h"
#include "VisitenkartenFiles.h"

namespace {

// A file that can't be opened reads as an empty string, so a missing card shows up as a byte
// mismatch in the comparison rather than as an error here.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits, so a regular file's 0100600 comes back as 0600. A failed stat
// gives 0, which can't equal the 0600 the tests expect.
mode_t ModeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Gives each test an empty card folder, a full set of server options and a list of the protocol
// texts raised meanwhile. The protocol handler writes into the fixture's own vector, so reports
// belong to one test only.
class VisitenkartenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports.push_back(r->Text);
        });
    options.SetServerName("Zentrale Müller");
    options.SetServiceIP("192.0.2.7");
    options.SetServicePort(14091);
    options.SetServicePasswort("0123456789ABCDEF0123456789ABCDEF");
    options.SetServerKey("SCHLUESSEL-42");
    options.SetServerID("SERVER-ID-1");
    options.SetMacAddress("AABBCCDDEEFF");
    options.SetIdentityID("1000000001");
  }

  // Declared ahead of the other members, so it is constructed before them and destroyed after
  // them. SetUp already goes through GlobalProtocolManager.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TTestFolder folder{"velmaris-cards"};
  TOptions options;
  std::vector<std::string> reports;
};

TEST_F(VisitenkartenFilesTest, CardRecordBytesAndOwnerOnlyFile) {
  // Half days are exact in a double, so this stamp and the one seven days later, 46007.5, can be
  // compared byte for byte.
  const TDateTime now = 46000.5;
  TMailServerVisitenKarte card;
  FillVisitenkarte(card, options, "neu@example.org", now);
  ASSERT_TRUE(WriteVisitenkarte(card, folder.Path()));

  // The expected record is built by hand, field by field in stored order, so a reordered, added or
  // dropped field in the card breaks the comparison even if loading and saving still agree with
  // each other.
  RecordBytes expected;
  const size_t end = expected.Begin();
  expected.Int(0);  // Integer1 of the stored base
  expected.Ansi("Zentrale Müller");
  expected.Ansi("192.0.2.7");
  expected.Int(14091);
  expected.Ansi("0123456789ABCDEF0123456789ABCDEF");
  expected.Ansi("SCHLUESSEL-42");
  expected.Ansi("SERVER-ID-1");
  expected.Ansi("AABBCCDDEEFF");
  expected.Ansi("1000000001");
  expected.Ansi("");  // ToIdentityID
  expected.Ansi("");  // FromEmailAddress
  expected.Ansi("neu@example.org");
  // The later stamp is stored first: 46007.5, then 46000.5.
  expected.Double(now + 7);
  expected.Double(now);
  expected.End(end);

  const std::string file = folder / "neu@example.org";
  EXPECT_EQ(ReadAll(file), expected.bytes);
  EXPECT_EQ(ModeOf(file), 0600u);
  // Nothing of the card's content reaches the protocol.
  for (const std::string& r : reports) {
    // Searching for the first half of the password and the start of the key also catches a report
    // that quotes them cut short.
    EXPECT_EQ(r.find("0123456789ABCDEF"), std::string::npos) << r;
    EXPECT_EQ(r.find("SCHLUESSEL"), std::string::npos) << r;
  }

  // A second card for the address replaces the first, and a file someone widened is
  // narrowed again.
  ::chmod(file.c_str(), 0644);
  options.SetServerName("Zweite");
  FillVisitenkarte(card, options, "neu@example.org", now + 1);
  ASSERT_TRUE(WriteVisitenkarte(card, folder.Path()));
  // Reading the card back through its own loader shows that the second write left a complete
  // record, not just a changed name in old bytes.
  TMailServerVisitenKarte back;
  ASSERT_TRUE(back.LoadFromFile(file));
  EXPECT_EQ(back.MailServerName(), "Zweite");
  EXPECT_EQ(ModeOf(file), 0600u);
  // One directory entry means that neither the replaced card nor a helper file stays beside the
  // new one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(VisitenkartenFilesTest, AddressesThatMayNotNameACardFile) {
  struct Case {
    const char* rule;
    std::string address;
  };
  // One address per rule, so a failure names the rule that broke. The NUL case passes its length
  // of 15 because a plain literal would end after the "a". The C1 case is U+0085 in its two UTF-8
  // bytes, and the over-long one has 244 + 12 = 256 bytes.
  const std::vector<Case> refused = {
      {"empty", ""},
      {"no @", "ohne-at.example.org"},
      {"slash", "a/b@example.org"},
      {"backslash", "a\\b@example.org"},
      {"NUL", std::string("a\0b@example.org", 15)},
      {"leading dot", ".versteckt@example.org"},
      {"dot-dot", "../a@example.org"},
      {"control character", "a\tb@example.org"},
      {"C1 control", "a\xC2\x85@example.org"},
      {"over-long", std::string(244, 'a') + "@example.org"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.rule);
    EXPECT_FALSE(IsVisitenkartenFileName(c.address));
    // A refused address gives an empty path, so callers must test for that before they open
    // anything.
    EXPECT_EQ(VisitenkartenFileOf(folder.Path(), c.address), "");
    TMailServerVisitenKarte card;
    FillVisitenkarte(card, options, c.address, 46000);
    EXPECT_FALSE(WriteVisitenkarte(card, folder.Path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  // Ten addresses leave ten reports in total, although each one goes through the name check, the
  // path and the write.
  EXPECT_EQ(reports.size(), refused.size());

  // 243 + 12 = 255 bytes, the largest size accepted and one below the refused case above. The
  // limit counts bytes, not characters.
  const std::string longest = std::string(243, 'a') + "@example.org";
  ASSERT_EQ(longest.size(), MaxVisitenkartenFileNameLength);
  for (const std::string& accepted :
       {longest, std::string("Jörg.Müller@example.org"), std::string("a:b@example.org")}) {
    EXPECT_TRUE(IsVisitenkartenFileName(accepted)) << accepted;
    EXPECT_EQ(VisitenkartenFileOf("/data/Visitenkarten", accepted),
              "/data/Visitenkarten/" + accepted);
  }
}

}  // namespace
