/*
 * Checks when SendProtocol calls the function that builds a report text, by comparing that with
 * the answer of WouldReport and with the number of reports that arrive. One test walks a table of
 * routes and types on a single manager, resetting it before each row; the other adds an active
 * trace log to a manager that drops reports. Routes and logger are global state, so setup has to
 * precede each Report call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Folders.h"
#include "FoundationGlobals.h"
#include "ProtocolUtils.h"

namespace fs = std::filesystem;

namespace {

// The service reports several times per order; a text is built only when the report goes
// somewhere, and skipping it never changes what is logged, delivered or kept.
class ProtocolReportTextsTest : public testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so folder_ and globals_ are still valid. An
  // empty folder_ means ActivateLogger never ran, and the program folder is then left alone.
  void TearDown() override {
    ProtocolSendTypes = ProtocolSendTypesStart;
    if (!folder_.empty()) {
      platform::SetProgramFolder("");
      fs::remove_all(folder_);
    }
  }

  // Reports through the lazy overload; true when its text was built.
  bool Report(TProtocolType type) {
    // The flag is captured by reference and read right after the call, so this relies on the text
    // being built before SendProtocol returns.
    bool built = false;
    SendProtocol(type, [&] {
      built = true;
      return std::string("order report");
    });
    return built;
  }

  void ActivateLogger() {
    // The process ID keeps test processes running side by side out of each other's folder; the
    // removal below clears leftovers from an earlier process with the same ID.
    folder_ = fs::temp_directory_path() / ("report-texts-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    platform::SetProgramFolder(folder_.string());
    // The temporary stream creates an empty file and closes it at once, so the file exists before
    // CheckActive gets its path.
    std::ofstream(folder_ / "Test.log");
    GlobalLogger->SetWithProcessMemorySize(false);
    GlobalLogger->SetWithClassAllocatedCounter(false);
    GlobalLogger->CheckActive((folder_ / "Test.log").string(), (folder_ / "log.txt").string());
    // A failed assertion returns only from this helper, and the calling test carries on.
    ASSERT_TRUE(GlobalLogger->Active());
  }

  TFoundationGlobals globals_;
  fs::path folder_;
};

TEST_F(ProtocolReportTextsTest, TextIsBuiltExactlyWhenARouteTakesTheReport) {
  enum Route { Nobody, Receiver, Callback, Service, Dropped };
  struct Case {
    const char* name;
    Route route;
    TProtocolType type;
    bool taken;
  };
  // ProtocolSendTypesStart holds ptInfo but neither ptInfoDetail nor ptDebug.
  const std::vector<Case> cases = {
      {"kept in the list", Nobody, ptInfo, true},
      {"not a send type, not kept", Nobody, ptDebug, false},
      {"receiver takes a send type", Receiver, ptInfo, true},
      {"receiver filters the rest", Receiver, ptInfoDetail, false},
      {"callback takes a send type", Callback, ptError, true},
      {"service takes every type", Service, ptDebug, true},
      {"a program that drops reports", Dropped, ptInfo, false},
      {"dropped exceptions too", Dropped, ptException, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TProtocolManager& manager = *GlobalProtocolManager;
    // All rows share one manager, so items and routes of the previous row must go first or they
    // would be counted again here.
    manager.ProtocolItems().Clear();
    int received = 0;
    manager.SetOnServiceMessage(nullptr);
    manager.SetOnSendProtocol(nullptr);
    manager.SetReceiver(nullptr);
    switch (test.route) {
      case Receiver:
        manager.SetReceiver([&](std::unique_ptr<TProtocolClass>) { ++received; });
        break;
      case Callback:
        manager.SetOnSendProtocol(
            [&](TProtocolManager&, std::unique_ptr<TProtocolClass>) { ++received; });
        break;
      case Service:
        manager.SetOnServiceMessage([&](TProtocolManager& m) {
          // Taking the items out of the manager moves them into this count, so the sum below does
          // not see them a second time in the list.
          received += static_cast<int>(m.TakePostMessageItems().size());
        });
        break;
      case Dropped:
        manager.DropReports();
        break;
      case Nobody:
        break;
    }
    EXPECT_EQ(manager.WouldReport(test.type), test.taken);
    EXPECT_EQ(Report(test.type), test.taken);
    // Adds both places a report can end up: "kept in the list" gives 0 + 1, "receiver takes a send
    // type" gives 1 + 0.
    const int delivered = received + static_cast<int>(manager.ProtocolItems().Count());
    EXPECT_EQ(delivered, test.taken ? 1 : 0);
    // The eager form delivers exactly the same.
    SendProtocol(test.type, "order report");
    // Nothing is reset in between, so a taken report now counts 2 and a refused one stays at 0.
    EXPECT_EQ(received + static_cast<int>(manager.ProtocolItems().Count()), 2 * delivered);
  }
}

TEST_F(ProtocolReportTextsTest, ADroppedReportIsStillWrittenToAnActiveTraceLog) {
  GlobalProtocolManager->DropReports();
  // Dropping counts as having a receiver, although no text is built for it.
  EXPECT_TRUE(GlobalProtocolManager->HasReceiver());
  // Checked before the logger starts, so the same call succeeding afterwards can only be due to
  // the log.
  EXPECT_FALSE(Report(ptInfo));
  ActivateLogger();
  EXPECT_TRUE(Report(ptInfo));    // a log type
  EXPECT_FALSE(Report(ptDebug));  // neither a log type nor taken
  bool found = false;
  for (const std::string& row : GlobalLogger->Rows())
    found = found || row.find("order report") != std::string::npos;
  EXPECT_TRUE(found);
  // The log entry does not bring the report back into the manager's list.
  EXPECT_EQ(GlobalProtocolManager->ProtocolItems().Count(), 0u);
}

}  // namespace
