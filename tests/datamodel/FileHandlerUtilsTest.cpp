/*
 * Saves and loads the record files in a temporary data folder and checks what becomes of good,
 * damaged, older and half-written ones. A typical test fills the published global objects, lets
 * the file handler save them, calls Restart to get fresh objects and loads again, so the data can
 * only have come from disk. GlobalServiceMode decides which files are written: tables and options
 * for the service, colours for the viewer. The same fixture also serves the daily backup and the
 * narrowing of file modes in the data folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ApplicationFoldersUtils.h"
#include "ApplicationUtils.h"
#include "ColorUtilsFMX.h"
#include "ConnectionsTblUtils.h"
#include "DailyRestarterUtils.h"
#include "FileHandlerUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "RecordFileCheck.h"
#include "SocketsTblUtils.h"
#include "TestFolder.h"
#include "TransactionsTblUtils.h"

namespace fs = std::filesystem;

namespace {

// The record objects of both programs, created afresh for each "program start".
struct Objects {
  TGlobal<TTransactions> transactions{GlobalTransactions};
  TGlobal<TConnections> connections{GlobalConnections};
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  TGlobal<TDailyRestarter> restarter{GlobalDailyRestarter};
  TGlobal<TOptions> options{GlobalOptions};
  TGlobal<TColorItems> colorItems{GlobalColorItemsFMX};
  TGlobal<TColorRows> colorRows{GlobalColorRows};
};

class FileHandlerTest : public ::testing::Test {
 protected:
  // First member, so destroyed last: the folder is still there while the objects below are taken
  // down, and dir_ can take its path from it.
  TTestFolder folder_{"filehandler"};
  std::string dir_ = folder_.Path();
  // Restart does not replace the protocol manager or the file handler, so reports and the
  // handler's own state carry over from one "program start" to the next within a test.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TGlobal<TFileHandler> handler_{GlobalFileHandler};
  std::unique_ptr<Objects> objects_ = std::make_unique<Objects>();

  void SetUp() override {
    // The data folder has to be set before CheckFolder, which prepares the folders beneath it that
    // the tests write to.
    platform::SetDataFolder(dir_ + "/data");
    TMyApplicationManager().CheckFolder();
    GlobalServiceMode = true;
  }
  void TearDown() override {
    // Mode and data folder are shared by the whole process and would otherwise leak into the next
    // test.
    GlobalServiceMode = false;
    platform::SetDataFolder("");
  }
  void Restart() {
    // The old set must be gone before the new one is built. A plain assignment would construct the
    // new objects while the slots are still occupied, and TGlobal throws std::logic_error for
    // that.
    objects_.reset();
    objects_ = std::make_unique<Objects>();
  }
  std::string Db(const char* name) const { return DatabaseFolder + "/" + name; }
  // Lists the set-aside copies of one file by the start of their name, whatever follows
  // "damaged-". The directory iterator throws if the database folder does not exist.
  std::vector<std::string> Damaged(const std::string& base) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(DatabaseFolder))
      if (e.path().filename().string().rfind(base + ".damaged-", 0) == 0)
        found.push_back(e.path().string());
    return found;
  }
  // Counts over the whole test, not since the last Restart, which is why some callers compare with
  // "at least".
  size_t Reports(TProtocolType type, const std::string& part) const {
    size_t n = 0;
    for (const auto& item : GlobalProtocolManager->ProtocolItems().Items())
      if (item.ProtocolType == type && item.Text.find(part) != std::string::npos) ++n;
    return n;
  }
  // Numbering starts at K0 on each call, so a second call in one test repeats IDs. Up to ten
  // contacts have IDs and texts of equal length, which the calculation of a row's size relies on.
  void AddContacts(int count) {
    for (int i = 0; i < count; ++i) {
      TKontakt* k = GlobalKontakte->Add();
      k->SetID("K" + std::to_string(i));
      k->SetVersion("row number " + std::to_string(i) + " with some text to give it length");
    }
  }
};

TEST_F(FileHandlerTest, NamesLieInTheDatabaseFolder) {
  const TFileHandler& h = *GlobalFileHandler;
  EXPECT_EQ(h.GetTransactionsBinFile(), Db("Transactions.bin"));
  EXPECT_EQ(h.GetConnectionsBinFile(), Db("Connections.bin"));
  EXPECT_EQ(h.GetSocketsBinFile(), Db("Sockets.bin"));
  EXPECT_EQ(h.GetKontakteBinFile(), Db("Contacts.bin"));
  EXPECT_EQ(h.GetDailyRestarterBinFile(), Db("DailyRestarter.bin"));
  EXPECT_EQ(h.GetOptionsBinFile(), Db("Options.bin"));
  EXPECT_EQ(h.GetColorItemsMainBinFile(), Db("ColorItemsMain.bin"));
  EXPECT_EQ(h.GetColorItemsBinFile(), Db("ColorItems.bin"));
}

TEST_F(FileHandlerTest, ServiceRecordFilesRoundTrip) {
  GlobalTransactions->Add()->SetID("T1");
  TConnection* c = GlobalConnections->Add();
  c->SetID("C1");
  c->SetConnected(true);
  GlobalSockets->Add()->SetID("S1");
  AddContacts(2);
  GlobalDailyRestarter->SetLastRestart(EncodeDateTime(2024, 3, 9, 4, 20, 2, 0));
  GlobalOptions->SetServerName("Zentrale Süd");
  ASSERT_TRUE(GlobalFileHandler->IsClassesChanged());
  GlobalFileHandler->SaveClasses();
  EXPECT_FALSE(GlobalFileHandler->IsClassesChanged());
  // Taken before Restart, which destroys the objects these strings are compared with.
  const std::string saved[] = {
      GlobalTransactions->SaveToString(),   GlobalConnections->SaveToString(),
      GlobalSockets->SaveToString(),        GlobalKontakte->SaveToString(),
      GlobalDailyRestarter->SaveToString(), GlobalOptions->SaveToString()};
  for (const char* name : {"Transactions.bin", "Connections.bin", "Sockets.bin", "Contacts.bin",
                           "DailyRestarter.bin", "Options.bin"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat(Db(name).c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The service leaves the colour files to the viewer.
  EXPECT_FALSE(FileExists(Db("ColorItems.bin")));

  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalTransactions->SaveToString(), saved[0]);
  // Loaded connections are never connected, which marks the table for the next save.
  EXPECT_EQ(GlobalConnections->Count(), 1);
  EXPECT_FALSE(GlobalConnections->Items(0)->Connected());
  EXPECT_TRUE(GlobalConnections->Changed());
  EXPECT_EQ(GlobalSockets->SaveToString(), saved[2]);
  EXPECT_EQ(GlobalKontakte->SaveToString(), saved[3]);
  EXPECT_EQ(GlobalDailyRestarter->SaveToString(), saved[4]);
  EXPECT_EQ(GlobalOptions->SaveToString(), saved[5]);
  EXPECT_EQ(GlobalOptions->ServerName(), "Zentrale Süd");
  EXPECT_TRUE(Damaged("Connections.bin").empty());
}

TEST_F(FileHandlerTest, ViewerRecordFilesRoundTripAndNeverSaveTables) {
  GlobalServiceMode = false;
  GlobalColorItemsFMX->AddColorItem(0xFF123456);
  GlobalColorRows->Initialisize();
  // Changes one colour of the default palette; otherwise a load that merely filled in the defaults
  // would pass as a round trip.
  GlobalColorRows->Items(1)->ColorItems()->Items(0)->SetColor(0xFFABCDEF);
  AddContacts(1);
  GlobalOptions->SetServerName("changed in the viewer");
  GlobalFileHandler->SaveClasses();
  EXPECT_EQ(SplitRecordFileTrailer(File2Str(Db("ColorItemsMain.bin"))).Check,
            TRecordFileCheck::Good);
  EXPECT_EQ(SplitRecordFileTrailer(File2Str(Db("ColorItems.bin"))).Check, TRecordFileCheck::Good);
  // Contacts and options were changed above, yet the viewer must not write them.
  EXPECT_FALSE(FileExists(Db("Contacts.bin")));
  EXPECT_FALSE(FileExists(Db("Options.bin")));
  const std::string items = GlobalColorItemsFMX->SaveToString();
  const std::string rows = GlobalColorRows->SaveToString();

  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalColorItemsFMX->SaveToString(), items);
  EXPECT_EQ(GlobalColorRows->SaveToString(), rows);
  EXPECT_EQ(GlobalKontakte->Count(), 0);
}

TEST_F(FileHandlerTest, EmptyPaletteFileIsRefilledWithTheDefault) {
  GlobalServiceMode = false;
  TColorRows empty;
  ASSERT_TRUE(empty.SaveToFile(Db("ColorItems.bin")));
  // With the rows cleared first, the eight rows found after loading can only come from the refill,
  // not from the object's construction.
  GlobalColorRows->Clear();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalColorRows->Count(), 8);
}

TEST_F(FileHandlerTest, MissingFilesLeaveDefaults) {
  GlobalOptions->SetChanged(false);
  const std::string defaults = GlobalOptions->SaveToString();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalKontakte->Count(), 0);
  EXPECT_EQ(GlobalOptions->SaveToString(), defaults);
  // A missing file is a normal first start and is not reported, whereas a file that exists with no
  // bytes in it counts as damaged.
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 0u);
}

TEST_F(FileHandlerTest, OnlyChangedObjectsAreSaved) {
  AddContacts(1);
  GlobalTransactions->Add()->SetID("T1");
  GlobalFileHandler->SaveClasses();
  // Removing the file makes a needless write visible: the transactions have not changed since the
  // first save, so the second must not bring it back.
  fs::remove(Db("Transactions.bin"));
  GlobalKontakte->Items(0)->SetVersion("new");
  GlobalFileHandler->SaveClasses();
  EXPECT_FALSE(FileExists(Db("Transactions.bin")));
  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalKontakte->Items(0)->Version(), "new");
}

TEST_F(FileHandlerTest, DamagedTableIsSetAsideAndReadableRowsSurvive) {
  AddContacts(3);
  ASSERT_TRUE(GlobalKontakte->SaveToFile(Db("Contacts.bin")));
  const std::string whole = File2Str(Db("Contacts.bin"));
  // SaveToFile writes four bytes and then the rows, without a check at the end. K0 to K2 give rows
  // of equal length, so a third of the remainder is one row.
  const size_t rowSize = (whole.size() - 4) / 3;
  struct Case {
    const char* name;
    std::string bytes;
    int rows;
  };
  // The cuts follow from that size: 4 bytes plus two and a half rows leave two readable rows, 4
  // bytes plus one row and 10 bytes leave one.
  const Case cases[] = {
      {"cut inside the third row", whole.substr(0, 4 + 2 * rowSize + rowSize / 2), 2},
      {"cut inside the second row", whole.substr(0, 4 + rowSize + 10), 1},
      {"garbage", std::string("\xFF\xFF\xFF\x7Fgarbage, no record at all"), 0},
      {"empty file", std::string(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies from the case before would spoil the count of exactly one below.
    for (const std::string& old : Damaged("Contacts.bin")) fs::remove(old);
    ASSERT_TRUE(Str2File(c.bytes, Db("Contacts.bin")));
    Restart();
    GlobalFileHandler->LoadClasses();
    ASSERT_EQ(GlobalKontakte->Count(), c.rows);
    for (int i = 0; i < c.rows; ++i)
      EXPECT_EQ(GlobalKontakte->Items(i)->ID(), "K" + std::to_string(i));
    const std::vector<std::string> aside = Damaged("Contacts.bin");
    ASSERT_EQ(aside.size(), 1u);
    // The copy holds the damaged bytes unchanged and the original name is free again, so the next
    // save cannot destroy what might still be recovered by hand.
    EXPECT_EQ(File2Str(aside[0]), c.bytes);
    EXPECT_FALSE(FileExists(Db("Contacts.bin")));
    // The next save writes what was read to a fresh file; the damaged copy stays.
    GlobalFileHandler->SaveClasses();
    Restart();
    GlobalFileHandler->LoadClasses();
    EXPECT_EQ(GlobalKontakte->Count(), c.rows);
    EXPECT_EQ(Damaged("Contacts.bin").size(), 1u);
  }
  // One report for each of the four cases at least, collected across all the restarts.
  EXPECT_GE(Reports(ptError, "Contacts.bin ist beschädigt"), 4u);
}

TEST_F(FileHandlerTest, DamagedOptionsStayInPlaceNeverSavedOverAndOnlyTheServiceCopiesThem) {
  // The length is given because the bytes contain zeros, and a string built from the pointer alone
  // would end at the first one.
  const std::string damaged("\x40\x00\x00\x00\x01", 5);
  ASSERT_TRUE(Str2File(damaged, Db("Options.bin")));
  GlobalServiceMode = false;
  // The viewer neither flags the damage nor makes a copy; both are left to the service.
  GlobalFileHandler->LoadClasses();
  EXPECT_FALSE(GlobalFileHandler->OptionsDamaged());
  EXPECT_TRUE(Damaged("Options.bin").empty());
  GlobalServiceMode = true;
  GlobalFileHandler->LoadClasses();
  // Saved over, the file would hand the service a new server key.
  EXPECT_TRUE(GlobalFileHandler->OptionsDamaged());
  ASSERT_EQ(Damaged("Options.bin").size(), 1u);
  EXPECT_EQ(GlobalFileHandler->DamagedOptionsCopy(), Damaged("Options.bin")[0]);
  EXPECT_EQ(File2Str(Damaged("Options.bin")[0]), damaged);
  // Marked as changed, the options would normally be written by the next save. The damage found
  // while loading must hold that save back, and the file keeps its bytes.
  GlobalOptions->SetChanged(true);
  GlobalFileHandler->SaveClasses();
  EXPECT_EQ(File2Str(Db("Options.bin")), damaged);
}

TEST_F(FileHandlerTest, AFailingSaveIsReportedOnceWithItsReasonAndRetried) {
  AddContacts(1);
  // A folder in the way of the temporary file fails every save, also for root.
  fs::create_directory(Db("Contacts.bin.tmp"));
  // Three saves fail but just the first is reported, so a lasting fault does not flood the
  // protocol.
  for (int i = 0; i < 3; ++i) GlobalFileHandler->SaveClasses();
  EXPECT_EQ(Reports(ptError, "Contacts.bin konnte nicht gespeichert werden: " +
                                 Db("Contacts.bin.tmp") + ": "),
            1u);
  EXPECT_FALSE(GlobalFileHandler->SavesSucceed());
  // A failed save must leave the table marked as changed, or the next round would skip it and the
  // data would never reach the disk.
  EXPECT_TRUE(GlobalKontakte->Changed());
  fs::remove(Db("Contacts.bin.tmp"));
  GlobalFileHandler->SaveClasses();
  // The first save that works again is reported as well, which closes the earlier error in the
  // protocol.
  EXPECT_EQ(Reports(ptError, "Contacts.bin wieder gespeichert"), 1u);
  EXPECT_TRUE(GlobalFileHandler->SavesSucceed());
  EXPECT_FALSE(GlobalKontakte->Changed());
}

TEST_F(FileHandlerTest, TheServiceRemovesStaleTemporariesAndWritesOwnerOnly) {
  AddContacts(1);
  GlobalServiceMode = true;
  GlobalFileHandler->SaveClasses();
  // Gives the file a wider mode on purpose: the next save has to end at 0600 and not carry over
  // what it found.
  ASSERT_EQ(::chmod(Db("Contacts.bin").c_str(), 0644), 0);
  ASSERT_TRUE(Str2File("half a save", Db("Contacts.bin.tmp")));
  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_FALSE(FileExists(Db("Contacts.bin.tmp")));
  EXPECT_EQ(GlobalKontakte->Count(), 1);
  // Loading a good file leaves the table unchanged, so without new rows the save below would write
  // nothing and the mode would stay as it was.
  AddContacts(2);
  GlobalFileHandler->SaveClasses();
  struct stat st {};
  ASSERT_EQ(::stat(Db("Contacts.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileHandlerTest, SaveInterruptedBeforeRenameLeavesTheOldFileLoadable) {
  AddContacts(2);
  GlobalFileHandler->SaveClasses();
  const std::string good = File2Str(Db("Contacts.bin"));
  // A crash between writing the temporary file and the rename leaves this behind.
  ASSERT_TRUE(Str2File(good.substr(0, good.size() / 3), Db("Contacts.bin.tmp")));
  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalKontakte->Count(), 2);
  // The temporary file is never taken for the real one: its broken content neither replaces the
  // two contacts nor counts as damage to Contacts.bin.
  EXPECT_TRUE(Damaged("Contacts.bin").empty());
  GlobalKontakte->Items(0)->SetVersion("after the crash");
  GlobalFileHandler->SaveClasses();
  EXPECT_FALSE(FileExists(Db("Contacts.bin.tmp")));
  Restart();
  GlobalFileHandler->LoadClasses();
  EXPECT_EQ(GlobalKontakte->Items(0)->Version(), "after the crash");
}

// Flips one byte of the first occurrence of text in the file.
void FlipByteOf(const std::string& file, const std::string& text) {
  std::string bytes = File2Str(file);
  const size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  bytes[at + text.size() / 2] ^= 0x20;
  ASSERT_TRUE(Str2File(bytes, file));
}

// A byte changed inside a text parses as well as the right one: only the check tells.
TEST_F(FileHandlerTest, AFileWhoseCheckFailsIsDamageAndOptionsStopTheService) {
  TTransaction* t = GlobalTransactions->Add();
  t->SetID("T1");
  t->SetToEmailName("Empfaenger Nord");
  AddContacts(3);
  GlobalKontakte->Items(1)->SetVersion("Kontakt Mitte");
  GlobalOptions->SetServerName("Zentrale");
  // Kept in a variable because the objects made by Restart have a key of their own.
  const std::string key = GlobalOptions->ServerKey();
  GlobalFileHandler->SaveClasses();
  // The whole files are kept so that each case starts from a good one and exactly one file is
  // damaged at a time.
  const std::string saved[] = {File2Str(Db("Transactions.bin")), File2Str(Db("Contacts.bin")),
                               File2Str(Db("Options.bin"))};
  struct Case {
    const char* file;
    std::string text;
    int rows;  // of the table, -1 for the options
  };
  const Case cases[] = {{"Transactions.bin", "Empfaenger Nord", 1},
                        {"Contacts.bin", "Kontakt Mitte", 3},
                        {"Options.bin", key, -1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(Str2File(saved[i], Db(c.file)));
    FlipByteOf(Db(c.file), c.text);
    const std::string flipped = File2Str(Db(c.file));
    Restart();
    ::testing::internal::CaptureStderr();
    GlobalFileHandler->LoadClasses();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The damage is announced on stderr too, not just in the protocol, and the message names the
    // failed check as the reason.
    EXPECT_NE(said.find(std::string(c.file) + " ist beschädigt (Prüfsumme stimmt nicht)"),
              std::string::npos)
        << said;
    EXPECT_GE(Reports(ptError, std::string(c.file) + " ist beschädigt (Prüfsumme"), 1u);
    const std::vector<std::string> aside = Damaged(c.file);
    ASSERT_EQ(aside.size(), 1u);
    // For a table this is the file moved aside; for the options it is a copy, with the original
    // left in place.
    EXPECT_EQ(File2Str(aside[0]), flipped);
    if (c.rows < 0) {
      // Not started on a key no participant has, nor on a fresh one.
      EXPECT_TRUE(GlobalFileHandler->OptionsDamaged());
      EXPECT_NE(GlobalOptions->ServerKey(), key);
      EXPECT_EQ(File2Str(Db(c.file)), flipped);
      // Forces the save to consider the options, which shows that it is the damage that stops it
      // and not a missing change.
      GlobalOptions->SetChanged(true);
      GlobalFileHandler->SaveClasses();
      EXPECT_EQ(File2Str(Db(c.file)), flipped);
      fs::remove(aside[0]);
      continue;
    }
    EXPECT_FALSE(GlobalFileHandler->OptionsDamaged());
    EXPECT_FALSE(FileExists(Db(c.file)));
    // The rows that parse are taken and written afresh, with a check that holds.
    const TStreamableCollection& table =
        c.rows == 1 ? static_cast<TStreamableCollection&>(*GlobalTransactions) : *GlobalKontakte;
    // The flipped byte lies inside a text, so the row still parses and no row is lost: one
    // transaction, three contacts.
    EXPECT_EQ(table.Count(), c.rows);
    GlobalFileHandler->SaveClasses();
    EXPECT_EQ(SplitRecordFileTrailer(File2Str(Db(c.file))).Check, TRecordFileCheck::Good);
    Restart();
    GlobalFileHandler->LoadClasses();
    // Still one copy: the file just written passed its check, so this load set nothing aside.
    EXPECT_EQ(Damaged(c.file).size(), 1u);
    fs::remove(aside[0]);
    // Puts the good table back, so that the next case finds no damage but its own.
    ASSERT_TRUE(Str2File(saved[i], Db(c.file)));
  }
}

// Files written before they carried a check, and Options.bin with the mail password in
// clear, load once as they are and are written in the new form at the next save.
TEST_F(FileHandlerTest, AnOlderFileLoadsAndIsWrittenWithItsCheckAndTheMailPasswordHidden) {
  const std::string password = "Geheimes Postfach 42";
  AddContacts(2);
  GlobalOptions->SetMailPassword(password);
  GlobalOptions->SetServerName("Alt");
  // SaveToFile writes the bare record, which is how the older form is produced here. The assertion
  // on the password makes sure that the test really starts with it in clear.
  ASSERT_TRUE(GlobalKontakte->SaveToFile(Db("Contacts.bin")));
  ASSERT_TRUE(GlobalOptions->SaveToFile(Db("Options.bin")));
  ASSERT_NE(File2Str(Db("Options.bin")).find(password), std::string::npos);
  Restart();
  ::testing::internal::CaptureStderr();
  GlobalFileHandler->LoadClasses();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Contacts.bin ohne Prüfsumme geladen"), std::string::npos) << said;
  EXPECT_NE(said.find("Options.bin ohne Prüfsumme geladen"), std::string::npos) << said;
  EXPECT_EQ(GlobalKontakte->Count(), 2);
  EXPECT_EQ(GlobalOptions->MailPassword(), password);
  EXPECT_TRUE(Damaged("Contacts.bin").empty());
  // Loading a file without a check marks its object as changed, and that alone brings about the
  // rewrite; nothing is edited in between.
  EXPECT_TRUE(GlobalFileHandler->IsClassesChanged());
  GlobalFileHandler->SaveClasses();
  const std::string options = File2Str(Db("Options.bin"));
  EXPECT_EQ(SplitRecordFileTrailer(options).Check, TRecordFileCheck::Good);
  EXPECT_EQ(SplitRecordFileTrailer(File2Str(Db("Contacts.bin"))).Check, TRecordFileCheck::Good);
  EXPECT_EQ(options.find(password), std::string::npos);
  // A single word is searched for as well, since the full text could be missing while parts of it
  // remain readable.
  EXPECT_EQ(options.find("Postfach"), std::string::npos);

  Restart();
  ::testing::internal::CaptureStderr();
  GlobalFileHandler->LoadClasses();
  // The second start is silent and leaves nothing to save, so the conversion happens once and not
  // at every start.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(GlobalOptions->MailPassword(), password);
  EXPECT_EQ(GlobalOptions->ServerName(), "Alt");
  EXPECT_FALSE(GlobalFileHandler->IsClassesChanged());
  // What goes to a viewer holds the password as it was typed.
  TOptions sent;
  ASSERT_TRUE(sent.LoadFromString(GlobalOptions->SaveToString()));
  EXPECT_EQ(sent.MailPassword(), password);
}

// Readers that know nothing of the check (and the bench's tools) still read the files.
TEST_F(FileHandlerTest, ACheckedFileStillLoadsThroughThePlainReader) {
  TTransaction* t = GlobalTransactions->Add();
  t->SetID("T1");
  t->SetToEmailName("Empfänger");
  GlobalOptions->SetServerName("Zentrale");
  GlobalFileHandler->SaveClasses();
  TTransactions transactions;
  // The plain reader takes the record from the front and is not disturbed by the check that
  // follows it.
  ASSERT_TRUE(transactions.LoadFromFile(Db("Transactions.bin")));
  EXPECT_EQ(transactions.SaveToString(), GlobalTransactions->SaveToString());
  TOptions options;
  ASSERT_TRUE(options.LoadFromFile(Db("Options.bin")));
  EXPECT_EQ(options.ServerName(), "Zentrale");
  EXPECT_EQ(options.ServerKey(), GlobalOptions->ServerKey());
}

class BackupTest : public FileHandlerTest {
 protected:
  // One manager serves the whole test, so what it remembers about a finished or failed day matters
  // to the second call.
  TBackupManager backup_;
  const TDateTime day_ = EncodeDateTime(2024, 3, 10, 8, 0, 0, 0);
  std::string Target() const { return dir_ + "/backup/2024-03-10"; }
  void SetUp() override {
    // The base has to run first: it sets up the database folder that Db uses for the files written
    // below.
    FileHandlerTest::SetUp();
    GlobalOptions->SetUseDatensicherung(true);
    // Ends in a slash on purpose. Target has a single slash at that place, and the reported path
    // must match it exactly.
    GlobalOptions->SetDatensicherungFolder(dir_ + "/backup/");
    ASSERT_TRUE(Str2File("contacts", Db("Contacts.bin")));
    ASSERT_TRUE(Str2File("options", Db("Options.bin")));
    // An empty file is skipped by the backup; the other two hold plain words, as the backup copies
    // bytes without reading records.
    ASSERT_TRUE(Str2File("", Db("Empty.bin")));
  }
};

TEST_F(BackupTest, CopiesNonEmptyFilesOncePerDay) {
  backup_.CheckDailyBackup(day_);
  EXPECT_EQ(File2Str(Target() + "/Contacts.bin"), "contacts");
  EXPECT_EQ(File2Str(Target() + "/Options.bin"), "options");
  EXPECT_FALSE(FileExists(Target() + "/Empty.bin"));
  // The copies are gathered in a ".partial" folder that is gone when the backup is complete, so
  // the dated name stands for a full set.
  EXPECT_FALSE(fs::exists(Target() + ".partial"));
  EXPECT_EQ(Reports(ptInfo, "Datei " + Db("Contacts.bin") + " wird nach " + Target() +
                                "/Contacts.bin kopiert..."),
            1u);
  ASSERT_TRUE(Str2File("changed", Db("Contacts.bin")));
  // Half a day later is 20:00 on the same date. The backup of that day exists, so the changed file
  // is not copied over it.
  backup_.CheckDailyBackup(day_ + 0.5);
  EXPECT_EQ(File2Str(Target() + "/Contacts.bin"), "contacts");
}

TEST_F(BackupTest, FailedBackupIsRetried) {
  // A folder where a copy must go makes that copy fail.
  ASSERT_TRUE(ForceFolder(Target() + ".partial/Options.bin"));
  backup_.CheckDailyBackup(day_);
  // Without the dated folder the day does not count as done, which is what lets the second call
  // try again.
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_EQ(Reports(ptException, "TBackupManager.CheckDailyBackup... "), 1u);
  fs::remove(Target() + ".partial/Options.bin");
  backup_.CheckDailyBackup(day_);
  EXPECT_EQ(File2Str(Target() + "/Options.bin"), "options");
  EXPECT_EQ(File2Str(Target() + "/Contacts.bin"), "contacts");
}

TEST_F(BackupTest, NothingWithoutOptionOrFolder) {
  // First the option is on but no folder is named, then a folder is named but the option is off;
  // either one alone must prevent the backup.
  GlobalOptions->SetDatensicherungFolder("");
  backup_.CheckDailyBackup(day_);
  GlobalOptions->SetDatensicherungFolder(dir_ + "/backup");
  GlobalOptions->SetUseDatensicherung(false);
  backup_.CheckDailyBackup(day_);
  EXPECT_FALSE(fs::exists(dir_ + "/backup"));
}

TEST_F(BackupTest, CopyFolderAndFilesSkipsExistingCopies) {
  ASSERT_TRUE(ForceFolder(dir_ + "/src/a"));
  ASSERT_TRUE(Str2File("new", dir_ + "/src/a/x.txt"));
  ASSERT_TRUE(Str2File("y", dir_ + "/src/a/y.txt"));
  ASSERT_TRUE(ForceFolder(dir_ + "/dst/a"));
  ASSERT_TRUE(Str2File("old", dir_ + "/dst/a/x.txt"));
  backup_.CopyFolderAndFiles(dir_ + "/src", dir_ + "/dst");
  // The existing copy wins even though the source differs; the missing neighbour in the same
  // subfolder is still added.
  EXPECT_EQ(File2Str(dir_ + "/dst/a/x.txt"), "old");
  EXPECT_EQ(File2Str(dir_ + "/dst/a/y.txt"), "y");
}

}  // namespace

namespace {

// Looks at the entry itself and does not follow a link. It uses EXPECT because ASSERT needs a
// function returning void; on failure the zeroed structure yields mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Files the service reads but never writes (Options.bin with the password digest and the
// server key, an INI) and the folders kept the mode an older copy or the operator gave them.
TEST_F(FileHandlerTest, TheDataFolderIsMadeOwnerOnlyWithoutFollowingLinksOutOfIt) {
  const std::string data = DataFolder;
  const std::string outside = dir_ + "/outside";
  fs::create_directories(outside + "/folder");
  Str2File("x", outside + "/secret.txt");
  Str2File("x", data + "/Database/Options.bin");
  Str2File("x", data + "/Registry/VelmarisMailServerSrv.ini");
  fs::create_directories(data + "/Protocol/DBError");
  Str2File("x", data + "/Protocol/DBError/old.txt");
  // Both links lie inside the data folder and point outside it. Following them would change modes
  // of things that do not belong to the program.
  fs::create_symlink(outside + "/secret.txt", data + "/Database/link.bin");
  fs::create_symlink(outside + "/folder", data + "/Temp/folder");
  // The modes are set explicitly, so the result does not depend on how the entries were created.
  // Protocol is already at 0700 and must not be counted, and the read-only old.txt gains write
  // permission for its owner.
  struct Entry {
    std::string path;
    mode_t before, after;
  } entries[] = {{data, 0755, 0700},
                 {data + "/Database", 0755, 0700},
                 {data + "/Database/Options.bin", 0644, 0600},
                 {data + "/Registry/VelmarisMailServerSrv.ini", 0666, 0600},
                 {data + "/Protocol", 0700, 0700},
                 {data + "/Protocol/DBError", 0750, 0700},
                 {data + "/Protocol/DBError/old.txt", 0400, 0600},
                 {outside + "/secret.txt", 0644, 0644},
                 {outside + "/folder", 0755, 0755}};
  int changing = 0;
  for (const Entry& e : entries) {
    ASSERT_EQ(::chmod(e.path.c_str(), e.before), 0) << e.path;
    // Adds one for each entry whose mode has to change, which makes six here.
    changing += e.before != e.after;
  }
  ::testing::internal::CaptureStderr();
  // The exact number also covers what the table does not list: a folder such as Temp or Registry
  // that still needed a change would raise it.
  EXPECT_EQ(MakeDataFolderPrivate(data), changing);
  const std::string said = ::testing::internal::GetCapturedStderr();
  for (const Entry& e : entries) EXPECT_EQ(ModeOf(e.path), e.after) << e.path;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(std::to_string(changing) + " Dateien und Ordner"), std::string::npos) << said;

  // Said only when it changed something.
  ::testing::internal::CaptureStderr();
  // A second run finds all modes in place, so it changes nothing and stays silent.
  EXPECT_EQ(MakeDataFolderPrivate(data), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
