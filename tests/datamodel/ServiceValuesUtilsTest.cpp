/*
 * Checks the record of service figures by its exact bytes, by saving and loading it, and by what
 * UpdateValues gathers from the options, the folder variables and the machine. The record is a
 * snapshot: it takes over outside values when UpdateValues is called and holds them until the next
 * call. The fixture redirects the two global folder variables for each test and restores them
 * afterwards, so that other tests in the process see the original paths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ApplicationUtils.h"
#include "FolderDefs.h"
#include "GlobalObject.h"
#include "Machine.h"
#include "OptionsUtils.h"
#include "RecordBytes.h"
#include "ServiceValuesUtils.h"
#include "TextEncoding.h"

namespace {

// The values differ from one another and from zero, so a skipped or swapped field shows in the
// bytes.
void FillSample(TServiceValues& v) {
  v.SetServerIP("10.0.0.1");
  v.SetServerPort(14091);
  v.SetServerPasswort("90DAD17FCFF9DC007EECF3757E79146E");
  v.SetMaxConnections(50);
  v.SetInternetIP("203.0.113.7");
  v.SetExePath("/opt/velmaris");
  v.SetDatabasePath("/var/lib/Velmaris/Database");
  v.SetDiskSize(5000000000LL);  // above 4 GB
  v.SetMemorySize(123456789);
  v.SetClientsConnected(3);
}

TEST(ServiceValuesTest, GoldenLayout) {
  TServiceValues v;
  FillSample(v);
  RecordBytes r;
  // Holds the place of the end position, which is known only after the last field and is copied in
  // below.
  r.Int(0);
  r.Int(0);  // Integer1
  r.Ansi("10.0.0.1");
  r.Int(14091);
  r.Ansi("90DAD17FCFF9DC007EECF3757E79146E");
  r.Int(50);
  r.Ansi("203.0.113.7");
  r.Unicode("/opt/velmaris");
  r.Unicode("/var/lib/Velmaris/Database");
  const size_t diskOffset = r.bytes.size();
  r.Int64(5000000000LL);
  r.Int(123456789);
  r.Int(3);
  const int32_t end = static_cast<int32_t>(r.bytes.size());
  std::memcpy(r.bytes.data(), &end, 4);

  EXPECT_EQ(diskOffset, 4u + 4 + 12 + 4 + 36 + 4 + 15 + 30 + 56);
  EXPECT_EQ(r.bytes.size(), diskOffset + 16);
  EXPECT_EQ(v.SaveToString(), r.bytes);
  // The seven words are the port, the connection limit and the bare lengths of five empty texts;
  // the whole empty record has 52 bytes.
  EXPECT_EQ(TServiceValues().SaveToString().size(), 4u + 4 + 4 * 7 + 8 + 4 + 4);
}

TEST(ServiceValuesTest, RecordRoundTripsAndValuesNotifyNobody) {
  TServiceValues v;
  FillSample(v);
  TServiceValues w;
  ASSERT_TRUE(w.LoadFromString(v.SaveToString()));
  EXPECT_EQ(w.SaveToString(), v.SaveToString());
  // Cut to 32 bits this would come back as 705032704.
  EXPECT_EQ(w.DiskSize(), 5000000000LL);
  EXPECT_EQ(w.DatabasePath(), "/var/lib/Velmaris/Database");
  EXPECT_FALSE(w.Changed());

  TServiceValues fresh;
  // Neither loading nor a setter marks this record as changed.
  fresh.SetClientsConnected(9);
  EXPECT_FALSE(fresh.Changed());
}

class UpdateValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDatabaseFolder_ = DatabaseFolder;
    savedDataFolder_ = DataFolder;
    DatabaseFolder = "/tmp/Velmaris Test/Database";
    DataFolder = "/tmp";
  }
  void TearDown() override {
    DatabaseFolder = savedDatabaseFolder_;
    DataFolder = savedDataFolder_;
  }
  std::string savedDatabaseFolder_;
  std::string savedDataFolder_;
};

TEST_F(UpdateValuesTest, CopiesOptionsPathsAndMachineFacts) {
  // Lives only as long as this test; another test requires the pointer to be null.
  TGlobal<TOptions> options(GlobalOptions);
  GlobalOptions->SetServiceIP("192.168.0.10");
  GlobalOptions->SetServicePort(0);  // copied as it is, not as the port it stands for
  GlobalOptions->SetMaxConnections(12);
  GlobalOptions->SetInternetIP("198.51.100.4");

  TServiceValues v;
  v.UpdateValues(3);
  EXPECT_EQ(v.ClientsConnected(), 3);
  EXPECT_EQ(v.ServerIP(), "192.168.0.10");
  EXPECT_EQ(v.ServerPort(), 0);
  EXPECT_EQ(v.ServerPasswort(), GlobalOptions->ServicePasswort());
  EXPECT_EQ(v.MaxConnections(), 12);
  EXPECT_EQ(v.InternetIP(), "198.51.100.4");
  EXPECT_EQ(v.ExePath(), GetApplicationFolder());
  EXPECT_EQ(v.DatabasePath(), "/tmp/Velmaris Test/Database");
  EXPECT_GT(v.DiskSize(), 0);
  // The field takes four bytes in the record, and the check also accepts a negative value.
  EXPECT_NE(v.MemorySize(), 0);

  // Later option changes reach the record only with the next update.
  GlobalOptions->SetServiceIP("192.168.0.11");
  EXPECT_EQ(v.ServerIP(), "192.168.0.10");
}

TEST_F(UpdateValuesTest, WithoutOptionsKeepsTheOptionValues) {
  // Precondition: with an options object in place, UpdateValues would overwrite the address set
  // below.
  ASSERT_EQ(GlobalOptions, nullptr);
  TServiceValues v;
  v.SetServerIP("alt");
  v.UpdateValues(0);
  EXPECT_EQ(v.ServerIP(), "alt");
  EXPECT_EQ(v.DatabasePath(), "/tmp/Velmaris Test/Database");
}

// The free bytes are those of the data folder's file system, not of the working folder's.
TEST_F(UpdateValuesTest, DiskSizeIsThatOfTheDataFolder) {
  TServiceValues v;
  DataFolder = "/nonexistent-velmaris-data-folder";
  v.UpdateValues(0);
  EXPECT_EQ(v.DiskSize(), -1);  // the working folder exists; the data folder does not

  // /dev/shm is a file system of its own wherever it exists.
  if (platform::DiskSpaceOf("/dev/shm")) {
    DataFolder = "/dev/shm";
    v.UpdateValues(0);
    // Read again after the update, so that the two figures lie close together in time.
    const auto space = platform::DiskSpaceOf("/dev/shm");
    ASSERT_TRUE(space.has_value());
    const int64_t slack = 64 * 1024 * 1024;  // other processes may write meanwhile
    // The comparison works on doubles, which hold byte counts exactly up to 2^53.
    EXPECT_NEAR(static_cast<double>(v.DiskSize()), static_cast<double>(space->free),
                static_cast<double>(slack));
  }
}

}  // namespace
