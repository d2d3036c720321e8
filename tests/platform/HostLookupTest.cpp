/*
 * Checks host lookups that run in the background but hand over their results only when the owner
 * asks. Start returns a handle, the descriptor becomes readable when something is waiting, and
 * Deliver then runs the callbacks on the calling thread. Cancel takes a handle out before that,
 * and destroying the object drops whatever is still running.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "HostLookup.h"
#include "NetworkIsolation.h"

namespace {

using platform::THostEntry;
using platform::THostLookups;

// Runs the owner's loop: waits for the descriptor and delivers, until done() or 60 s.
template <class F>
bool RunUntil(THostLookups& lookups, F done) {
  // Each wait is cut off after 100 ms, so done() is looked at again even when the descriptor stays
  // quiet.
  for (int i = 0; i < 600 && !done(); ++i) {
    pollfd p{lookups.Descriptor(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0) lookups.Deliver();
  }
  return done();
}

TEST(HostLookupTest, ResultsArriveOnlyThroughDeliverOnTheCallersThread) {
  THostLookups lookups;
  ASSERT_GE(lookups.Descriptor(), 0);
  std::vector<THostEntry> entries;
  std::vector<std::thread::id> threads;
  // Starts at -1 so that the 0 expected below proves Start has written it.
  int error = -1;
  const uint64_t a = lookups.Start(
      "localhost",
      [&](uint64_t handle, const THostEntry& e) {
        EXPECT_NE(handle, 0u);
        entries.push_back(e);
        threads.push_back(std::this_thread::get_id());
      },
      error);
  // Zero is never a valid handle, so it can mean that the lookup didn't start.
  ASSERT_NE(a, 0u);
  EXPECT_EQ(error, 0);
  const uint64_t b = lookups.Start(
      "127.0.0.1",
      [&](uint64_t, const THostEntry& e) {
        entries.push_back(e);
        threads.push_back(std::this_thread::get_id());
      },
      error);
  EXPECT_NE(b, a);
  EXPECT_TRUE(entries.empty());  // nothing before the owner delivers
  ASSERT_TRUE(RunUntil(lookups, [&] { return entries.size() == 2; }));
  for (const THostEntry& e : entries) {
    EXPECT_EQ(e.Error, 0) << e.ErrorText;
    ASSERT_FALSE(e.Addresses.empty()) << e.Name;
    EXPECT_EQ(e.Addresses.front(), "127.0.0.1");
  }
  for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(lookups.Running(), 0u);
  // A delivered lookup is no longer there to cancel.
  EXPECT_EQ(lookups.Cancel(a), EINVAL);
}

TEST(HostLookupTest, ACancelledLookupNeverCallsBack) {
  THostLookups lookups;
  int called = 0, error = 0;
  std::vector<uint64_t> cancelled;
  for (int i = 0; i < 8; ++i) {
    // Each lookup is cancelled right after its start, whether or not its result is already there.
    // Cancel has to succeed in both cases, because nothing has been delivered yet.
    cancelled.push_back(lookups.Start(
        "localhost", [&](uint64_t, const THostEntry&) { ++called; }, error));
    EXPECT_EQ(lookups.Cancel(cancelled.back()), 0);
  }
  // One lookup that is left alone gives the loop something to wait for. Its arrival shows that
  // delivery works while the eight cancelled ones stay silent.
  bool other = false;
  lookups.Start(
      "localhost", [&](uint64_t, const THostEntry&) { other = true; }, error);
  ASSERT_TRUE(RunUntil(lookups, [&] { return other; }));
  EXPECT_EQ(called, 0);
  // A second cancel of the same handle fails like one for a handle that was never given out.
  for (uint64_t handle : cancelled) EXPECT_EQ(lookups.Cancel(handle), EINVAL);
  EXPECT_EQ(lookups.Cancel(0), EINVAL);
  EXPECT_EQ(lookups.Cancel(999), EINVAL);

  // Dropped with lookups still running: nothing calls back into the gone owner.
  auto gone = std::make_unique<THostLookups>();
  for (int i = 0; i < 4; ++i)
    gone->Start(
        "localhost", [&](uint64_t, const THostEntry&) { ++called; }, error);
  gone.reset();
  EXPECT_EQ(called, 0);
}

// Only where the resolver cannot leave the machine.
TEST(HostLookupTest, AnUnknownNameGivesTheResolversError) {
  SKIP_UNLESS_NETWORK_ISOLATED();
  THostLookups lookups;
  std::optional<THostEntry> entry;
  int error = 0;
  // The .invalid domain is reserved and never resolves. A failed lookup still calls back, with an
  // error and its text but no addresses.
  lookups.Start(
      "no-such-host.invalid", [&](uint64_t, const THostEntry& e) { entry = e; }, error);
  ASSERT_TRUE(RunUntil(lookups, [&] { return entry.has_value(); }));
  EXPECT_NE(entry->Error, 0);
  EXPECT_FALSE(entry->ErrorText.empty());
  EXPECT_TRUE(entry->Addresses.empty());
}

}  // namespace
