// The hub's notifications as Qt signals: any number of receivers, and nothing left bound
// on the hub once the relay is gone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventHubSignals.h"
#include "MyEventHandlerUtils.h"

namespace {

TEST(EventHubSignals, EachHubNotificationReachesEveryReceiverOfItsSignal) {
  using TSignal = void (TEventHubSignals::*)();
  struct Case {
    const char* name;
    std::function<void(TMyEventHandler&)> fire;
    TSignal signal;
  };
  const std::vector<Case> cases = {
      {"TablesAreLoaded", [](TMyEventHandler& h) { h.TablesAreLoaded(nullptr); },
       &TEventHubSignals::tablesReplaced},
      {"UpdateMainView", [](TMyEventHandler& h) { h.UpdateMainView(nullptr); },
       &TEventHubSignals::rowsChanged},
      {"RepaintMainView", [](TMyEventHandler& h) { h.RepaintMainView(nullptr); },
       &TEventHubSignals::repaintRequested},
      {"UpdateServiceConnectionState",
       [](TMyEventHandler& h) { h.UpdateServiceConnectionState(nullptr); },
       &TEventHubSignals::serviceStateChanged},
      {"ResetView", [](TMyEventHandler& h) { h.ResetView(nullptr); },
       &TEventHubSignals::viewReset},
      {"ServiceOptionsIsLoaded", [](TMyEventHandler& h) { h.ServiceOptionsIsLoaded(nullptr); },
       &TEventHubSignals::serviceOptionsLoaded},
      {"ServiceValuesIsLoaded", [](TMyEventHandler& h) { h.ServiceValuesIsLoaded(nullptr); },
       &TEventHubSignals::serviceValuesLoaded},
      {"TagesProtokollIsLoaded", [](TMyEventHandler& h) { h.TagesProtokollIsLoaded(nullptr); },
       &TEventHubSignals::tagesProtokollLoaded},
  };
  TMyEventHandler hub;
  std::vector<std::string> seen;
  {
    TEventHubSignals relay(hub);
    for (const Case& c : cases) {
      for (const char* receiver : {"view 1", "view 2"}) {
        QObject::connect(&relay, c.signal, [&seen, &c, receiver] {
          seen.push_back(std::string(c.name) + " " + receiver);
        });
      }
    }
    for (const Case& c : cases) {
      seen.clear();
      c.fire(hub);
      EXPECT_EQ(seen, (std::vector<std::string>{std::string(c.name) + " view 1",
                                                std::string(c.name) + " view 2"}));
    }
  }
  seen.clear();
  for (const Case& c : cases) c.fire(hub);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(hub.OnUpdateMainView);
}

}  // namespace
