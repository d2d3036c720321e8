/*
 * Starts two asynchronous lookups of the machine's own name and cancels both, the first after its
 * result has been delivered and the second while it is still pending. Results reach the callbacks
 * through DeliverLookups, and failures arrive as texts that a receiver on the global protocol
 * manager collects in reports.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <sstream>

#include "GlobalObject.h"
#include "Machine.h"
#include "NetworkIsolation.h"
#include "ProtocolUtils.h"
#include "WSAManagerUtils.h"

namespace {

// The own name is looked up in /etc/hosts only, or where no lookup can leave the machine.
bool OwnNameStaysHere() {
  if (NetworkIsIsolated()) return true;
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Cuts off a trailing comment; without a '#', find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    words >> word;  // the address
    while (words >> word)
      if (word == platform::ComputerName()) return true;
  }
  return false;
}

TEST(WSAManagerLookup, OwnHostEntryArrivesAndCancelFailuresAreReported) {
  if (!OwnNameStaysHere()) GTEST_SKIP() << "the own name's lookup would leave the machine";
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
  GlobalProtocolManager->SetReceiver(
      [&](std::unique_ptr<TProtocolClass> r) { reports.push_back(r->Text); });
  TWSAManager manager;
  EXPECT_EQ(manager.DeliverLookups(), 0);

  bool done = false;
  const uint64_t handle =
      manager.WSAAsyncGetHostByName([&](uint64_t, const platform::THostEntry&) { done = true; });
  ASSERT_NE(handle, 0u);
  // At most 600 polls of up to 100 ms each, so a lookup that never finishes fails the test after
  // about a minute.
  for (int i = 0; i < 600 && !done; ++i) {
    pollfd p{manager.LookupDescriptor(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0) manager.DeliverLookups();
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(reports.empty());

  // Delivered already: nothing left to cancel.
  EXPECT_EQ(manager.WSACancelAsyncRequest(handle), -1);
  ASSERT_EQ(reports.size(), 1u);
  // rfind from position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(reports[0].rfind("Fehler bei WSACancelAsyncRequest! 22: ", 0), 0u) << reports[0];

  const uint64_t cancelled =
      manager.WSAAsyncGetHostByName([&](uint64_t, const platform::THostEntry&) { done = false; });
  EXPECT_EQ(manager.WSACancelAsyncRequest(cancelled), 0);
  // Still the one report from before: a cancel that succeeds adds none.
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
