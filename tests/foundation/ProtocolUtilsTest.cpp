/*
 * Sends reports through the process-wide protocol manager and checks where each one ends up: the
 * trace log, the in-memory list, a receiver or callback, the message queue, or a file on disk. The
 * fixture builds the foundation globals and a temporary folder, makes that the program folder and
 * opens the log inside it, so a test can read back what it caused. Send types, data folder and
 * program folder are process-wide and are reset in TearDown. Tests that change the application
 * state, the umask or the manager pointer put those back themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "FolderDefs.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "ProtocolUtils.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that line ends and single-byte characters compare exactly. A file that
// cannot be opened reads as empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetProgramFolder(folder_.string());
    // The trace log in list mode, so the test can read what the protocol wrote.
    std::ofstream(folder_ / "Test.log");
    // Fixed settings keep the form of the rows the same in each test, which LogTexts relies on
    // when it skips a set number of fields.
    GlobalLogger->SetWithProcessMemorySize(false);
    GlobalLogger->SetWithClassAllocatedCounter(false);
    GlobalLogger->CheckActive((folder_ / "Test.log").string(), (folder_ / "log.txt").string());
  }
  void TearDown() override {
    ProtocolSendTypes = ProtocolSendTypesStart;
    DataFolder = std::string(FolderNotSet);
    platform::SetProgramFolder("");
  }

  // Returns just the message part of each log row, so that expectations need not know the varying
  // fields in front of it.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& row : GlobalLogger->Rows()) {
      size_t pos = 0;
      // Each step moves behind the next semicolon: for "a;b;c;d;e;text" pos goes 2, 4, 6, 8, 10.
      // Later semicolons stay part of the text. A row must have at least five of them.
      for (int i = 0; i < 5; ++i) pos = row.find(';', pos) + 1;
      texts.push_back(row.substr(pos));
    }
    return texts;
  }

  TProtocolManager& Manager() { return *GlobalProtocolManager; }

  // Members are built in this order and destroyed in reverse, so the globals outlive the temporary
  // folder object, and temp_ must stand before folder_, which is initialised from it.
  TFoundationGlobals globals_;
  TTestFolder temp_{"velmaris-protocol"};
  fs::path folder_ = temp_.Path();
};

TEST_F(ProtocolTest, TypeTexts) {
  EXPECT_EQ(ProtocolTypToString(ptException), "Ausnahmefehler");
  EXPECT_EQ(ProtocolTypToHint(ptEmptyParam), "Schnittstelle erwatet einen Parameter");
  // The casts make values without a text of their own; both lookups must answer with the fallback
  // text.
  EXPECT_EQ(ProtocolTypToString(static_cast<TProtocolType>(42)), "unknown ProtocolType!");
  EXPECT_EQ(ProtocolTypToHint(static_cast<TProtocolType>(10)), "unknown ProtocolType!");
  // Names are found whatever their case, and a text that names no type gives ptUnknown.
  EXPECT_EQ(ProtocolStringToTyp("information"), ptInfo);
  EXPECT_EQ(ProtocolStringToTyp("DEBUG-INFORMATIONEN"), ptDebug);
  EXPECT_EQ(ProtocolStringToTyp(""), ptUnknown);
  EXPECT_EQ(GetImageIndexFromTyp(ptFirewall), -1);
  // The mask has bits 0 to 15 set, so type 16 lies just past it and is no member even of a full
  // set.
  EXPECT_FALSE(ProtocolTypeIn(0xFFFF, static_cast<TProtocolType>(16)));
}

// The log's and the protocol's own objects count apart from the printed counter, and a
// queued delivery counts only while it is queued.
TEST_F(ProtocolTest, TheLogAndProtocolObjectsCountInTheSpecialCounterOnly) {
  // The globals already hold counted objects, so the checks below compare with these starting
  // values and not with zero.
  const int32_t special = CurrentGlobalSpecialAllocCounter();
  const int32_t printed = CurrentGlobalAllocCounter();
  EXPECT_GE(special, 3) << "the logger and the protocol manager's two lists";
  {
    TLogger logger;
    TProtocolItems items;
    items.AddItem(ptInfo, 0, "a");
    items.AddItem(ptInfo, 0, "b");
    // One each for the logger and the list, and one for each of the two items.
    EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special + 4);
    EXPECT_EQ(CurrentGlobalAllocCounter(), printed);
  }
  EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special);

  // This callback takes nothing from the queue, so both messages below stay there and stay
  // counted.
  Manager().SetOnServiceMessage([](TProtocolManager&) {});
  Manager().SendToMainThread(ptInfo, "queued");
  Manager().PostMessageToMainThread(4711, 1, 2);
  EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special + 2);
  {
    // Taking the items empties the queue but hands their ownership to this vector, so the count
    // falls only when the inner scope ends. They come in posting order, which puts 4711 at index
    // 1.
    std::vector<TPostMessageItem> taken = Manager().TakePostMessageItems();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].WM_Message, 4711u);
    EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special + 2);
  }
  EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special);

  // An open block: this thread's stack and its entry, while it is open.
  const int block = GlobalLogger->EnterMethode("TFoo.Bar");
  EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special + 2);
  GlobalLogger->LeaveMethode(block);
  EXPECT_EQ(CurrentGlobalSpecialAllocCounter(), special);
  Manager().SetOnServiceMessage({});
}

TEST_F(ProtocolTest, LoggedTypesAndTheirForm) {
  // An exception gets the word "Exception " in front of its text in the log; the other logged
  // types appear as they were sent.
  Manager().SendToMainThread(ptException, "TFoo.Bar... kaputt");
  Manager().SendToMainThread(ptInfo, "info");
  Manager().SendToMainThread(ptDebug, "debug");      // not a logged type
  Manager().SendToMainThread(ptUnknown, "unknown");  // not a logged type
  Manager().SendToMainThread(ptInfoDetail, "detail");
  // After the text come the force flag, ID, owner, database-error flag, time stamp and log flag.
  // With the last one false the warning must leave no row.
  Manager().SendToMainThread(ptWarning, "quiet", false, 0, nullptr, false, 0, false);
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"Exception TFoo.Bar... kaputt", "info", "detail"}));
}

TEST_F(ProtocolTest, WithoutReceiverSendTypesAccumulateInTheList) {
  // With the send types in force at the start, socket, info and error reach the list, while
  // detail, debug and unknown are dropped.
  for (TProtocolType type : {ptSocket, ptInfo, ptInfoDetail, ptDebug, ptError, ptUnknown})
    Manager().SendToMainThread(type, ProtocolTypToString(type), false, 7);
  const TProtocolItems& items = Manager().ProtocolItems();
  ASSERT_EQ(items.Count(), 3u);
  EXPECT_EQ(items.GetItem(0).ProtocolType, ptSocket);
  EXPECT_EQ(items.GetItem(1).Text, "Information");
  EXPECT_EQ(items.GetItem(2).ProtocolType, ptError);

  auto record = std::make_unique<TProtocolClass>();
  Manager().BeginUpdate();
  // AddItem takes the pointer by reference and empties it in either case; -1 says that the record
  // did not go into the list.
  EXPECT_EQ(Manager().AddItem(record), -1);
  EXPECT_EQ(record, nullptr) << "the record is taken even while updating";
  Manager().EndUpdate();
  // If this extra call took the counter below zero, the next BeginUpdate would only bring it back
  // to zero and updating would not be seen.
  Manager().EndUpdate();  // never below 0
  EXPECT_FALSE(Manager().Updated());
  record = std::make_unique<TProtocolClass>();
  // The three reports hold indexes 0 to 2, and the record handed over during the update was not
  // kept, so this one gets 3.
  EXPECT_EQ(Manager().AddItem(record), 3);
  std::unique_ptr<TProtocolClass> none;
  EXPECT_EQ(Manager().AddItem(none), -1);
}

// The service callback goes before the receiver, and the receiver before the send callback. Each
// route is added while the weaker one is still set, so a report that took the wrong way would show
// up under the wrong prefix.
TEST_F(ProtocolTest, RoutesAreTriedInOrderAndFiltered) {
  std::vector<std::string> seen;
  auto receiver = [&](std::unique_ptr<TProtocolClass> r) { seen.push_back("receiver " + r->Text); };
  auto callback = [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
    seen.push_back("callback " + r->Text);
  };
  auto service = [&](TProtocolManager& m) {
    // Taking the items is what empties the queue; the manager only signals that something is
    // waiting.
    for (TPostMessageItem& item : m.TakePostMessageItems())
      seen.push_back("service " + item.Record->Text);
  };

  Manager().SetOnSendProtocol(callback);
  Manager().SendToMainThread(ptInfo, "a");
  Manager().SendToMainThread(ptInfoDetail, "b");  // filtered
  Manager().SetReceiver(receiver);
  Manager().SendToMainThread(ptInfo, "c");
  Manager().SendToMainThread(ptInfoDetail, "d");  // filtered
  // The wider set lets detail and debug through to the receiver, but still not ptUnknown.
  ProtocolSendTypes = ProtocolSendTypesService;
  Manager().SendToMainThread(ptInfoDetail, "e");
  Manager().SendToMainThread(ptDebug, "f");
  Manager().SendToMainThread(ptUnknown, "g");  // filtered
  Manager().SetOnServiceMessage(service);
  Manager().SendToMainThread(ptUnknown, "h");  // the service callback takes every type
  EXPECT_EQ(seen, (std::vector<std::string>{"callback a", "receiver c", "receiver e", "receiver f",
                                            "service h"}));
  EXPECT_EQ(Manager().PostMessageCount(), 0u) << "the queue holds only what is in flight";
  // Neither delivered nor filtered reports fall back to the list once a route is set.
  EXPECT_EQ(Manager().ProtocolItems().Count(), 0u);
}

TEST_F(ProtocolTest, RecordCarriesTheReport) {
  std::unique_ptr<TProtocolClass> got;
  Manager().SetReceiver([&](std::unique_ptr<TProtocolClass> r) { got = std::move(r); });
  int owner = 0;
  Manager().SendToMainThread(ptWarning, "w", false, 1, &owner, false, 0.11);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, 1);
  EXPECT_EQ(got->aOwner, &owner);
  // 0.11 is kept as given, whereas 0.1 below is a marker that gets replaced by the current time.
  EXPECT_EQ(got->TimeStamp, 0.11);
  const TDateTime before = Now();
  Manager().SendToMainThread(ptWarning, "w", false, 0, nullptr, false, 0.1);
  // TDateTime counts in days, so the tolerance is one millisecond, enough for a stamp rounded down
  // to whole milliseconds. A stored 0.1 would lie far below today's day number.
  EXPECT_GE(got->TimeStamp, before - 1.0 / MSecsPerDay) << "0.1 means now";
}

// The manager must hold no lock while it calls the receiver. Otherwise the nested report or the
// one from the second thread would block, and the bounded waits would fail.
TEST_F(ProtocolTest, ReceiverMayReportAgainFromAnyThread) {
  std::vector<std::string> seen;
  std::atomic<bool> done{false};
  Manager().SetReceiver([&](std::unique_ptr<TProtocolClass> r) {
    // The vector needs no lock of its own: the outer call waits for the other thread, so the
    // appends come one after another.
    seen.push_back(r->Text);
    if (r->Text == "first") {
      Manager().SendToMainThread(ptInfo, "nested");  // same thread
      // Another thread reporting while this receiver runs must not wait for us.
      auto other = std::async(std::launch::async, [&] { SendProtocol(ptInfo, "other"); });
      EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
  });
  auto sender = std::async(std::launch::async, [&] {
    Manager().SendToMainThread(ptInfo, "first");
    done = true;
  });
  ASSERT_EQ(sender.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "nested", "other"}));
}

// SendToMainThread catches what a receiver throws, so reporting an error can't raise a new one in
// the code that reports it.
TEST_F(ProtocolTest, FailingReceiverDoesNotReachTheCaller) {
  Manager().SetReceiver([](std::unique_ptr<TProtocolClass>) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(Manager().SendToMainThread(ptError, "e"));
}

TEST_F(ProtocolTest, ShutDownDropsAllButForcedReports) {
  GlobalApplicationManager->IncludeApplicationState(asRestart);
  // The database-error flag is set here, yet the shutdown check comes first: no list entry, no log
  // row and no file.
  Manager().SendToMainThread(ptError, "dropped", false, 0, nullptr, true);
  EXPECT_EQ(Manager().ProtocolItems().Count(), 0u);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_FALSE(fs::exists(folder_ / "Protocol")) << "not even a database-error file";

  // The third argument forces the report through, and it then reaches both the log and the list.
  Manager().SendToMainThread(ptError, "forced", true);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"forced"});
  EXPECT_EQ(Manager().ProtocolItems().Count(), 1u);
  GlobalApplicationManager->ExcludeApplicationState(asRestart);
}

TEST_F(ProtocolTest, DatabaseErrorFileHoldsTheMessage) {
  Manager().SendToMainThread(ptError, "DB kaputt", false, 0, nullptr, true);
  const fs::path dbError = folder_ / "Protocol" / "DBError";
  std::vector<fs::path> files(fs::directory_iterator(dbError), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  // The name is date, dash, time and milliseconds, such as 2024_05_01-13_07_09_045.txt.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(\d{4}_\d\d_\d\d-\d\d_\d\d_\d\d_\d{3}\.txt)")));
  // The file holds the bare message, without a time stamp or a line end.
  EXPECT_EQ(ReadFile(files[0]), "DB kaputt");
}

TEST_F(ProtocolTest, DebugDumpsOnlyWithMarkerAndStayInTheirFolder) {
  DataFolder = (folder_ / "data").string();
  Manager().SaveDebugFile("dump", "first");
  // Without the marker file in the program folder the call does not even create the Debug folder.
  EXPECT_FALSE(fs::exists(folder_ / "data" / "Debug"));

  std::ofstream(folder_ / "Debug.txt");
  // Slashes in the name become underscores, giving "-.._.._escape.txt" after the time stamp, so
  // the name cannot lead out of the Text folder.
  Manager().SaveDebugFile("dump", "../../escape");
  Manager().SaveXMLDebugFile("<a/>", "x");
  std::vector<fs::path> texts(fs::directory_iterator(folder_ / "data" / "Debug" / "Text"),
                              fs::directory_iterator{});
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(texts[0].filename().string(),
                       std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_\d{3}-\.\._\.\._escape\.txt)")))
      << texts[0];
  EXPECT_EQ(ReadFile(texts[0]), "dump");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "data" / "Debug" / "Xml"),
                          fs::directory_iterator{}),
            1);
}

TEST_F(ProtocolTest, ErrorConventionAndNullSafety) {
  ReportException("TFoo.Bar", std::runtime_error("boom"));
  try {
    // An int is no std::exception and has no message, so the report falls back to "unknown
    // exception".
    throw 42;
  } catch (...) {
    ReportCurrentException("TFoo.Baz");
  }
  // The missing parent folder is not created. The call returns false and files its own report, the
  // third in the list.
  EXPECT_FALSE(Manager().StringToFile("x", (folder_ / "missing" / "f.txt").string()));
  const TProtocolItems& items = Manager().ProtocolItems();
  ASSERT_EQ(items.Count(), 3u);
  EXPECT_EQ(items.GetItem(0).ProtocolType, ptException);
  EXPECT_EQ(items.GetItem(0).Text, "TFoo.Bar... boom");
  EXPECT_EQ(items.GetItem(1).Text, "TFoo.Baz... unknown exception");
  EXPECT_TRUE(items.GetItem(2).Text.starts_with("TProtocolManager.StringToFile... "));

  TProtocolManager* saved = GlobalProtocolManager;
  // Code may report before the manager exists or after it has gone; both free functions must then
  // do nothing.
  GlobalProtocolManager = nullptr;
  EXPECT_NO_THROW(ReportException("TFoo.Bar", "no manager"));
  EXPECT_NO_THROW(SendProtocol(ptError, "no manager"));
  GlobalProtocolManager = saved;
}

TEST_F(ProtocolTest, SaveProtocolWritesOneLinePerItem) {
  Manager().ProtocolItems().AddItem(ptWarning, EncodeDateTime(2024, 5, 1, 13, 7, 9, 45), "Grüße");
  Manager().SaveProtocol((folder_ / "p.txt").string());
  // Minutes are the finest unit written, so 9 seconds and 45 milliseconds vanish. The umlaut and
  // sharp s are written as single bytes. The literal is split because "\xDFe" would be read as one
  // longer hex escape.
  EXPECT_EQ(ReadFile(folder_ / "p.txt"),
            "Warnung;01.05.2024 13:07;Gr\xFC\xDF"
            "e\r\n");
}

TEST_F(ProtocolTest, FilesOfTheProtocolAreOwnerOnlyWhateverTheUmask) {
  // With this mask a plainly created file would get mode 0644, so a result of 0600 shows that the
  // code sets the mode itself. The mask belongs to the whole process, so results are kept and
  // checked only after it is restored.
  const mode_t previous = ::umask(022);
  Manager().ProtocolItems().AddItem(ptWarning, Now(), "x");
  Manager().SaveProtocol((folder_ / "items.txt").string());
  const bool saved = Manager().ProtocolItems().SaveToFile((folder_ / "items.bin").string());
  Manager().SendToMainThread(ptError, "DB kaputt", false, 0, nullptr, true);
  ::umask(previous);
  EXPECT_TRUE(saved);
  std::vector<fs::path> files = {folder_ / "items.txt", folder_ / "items.bin"};
  for (const auto& entry : fs::directory_iterator(folder_ / "Protocol" / "DBError"))
    files.push_back(entry.path());
  // The text file, the binary file and one database-error file; a lower count would mean that a
  // mode went unchecked.
  ASSERT_EQ(files.size(), 3u);
  for (const fs::path& file : files)
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
}

}  // namespace
