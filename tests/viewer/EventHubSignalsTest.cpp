// The hub's notifications as Qt signals: any number of receivers, and nothing left bound
// on the hub once the relay is gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventHubSignals.h"
#include "MyEventHandlerUtils.h"

namespace {

// Each case pairs a hub method with the signal it must raise. All receivers are connected before
// the first notification fires, so one that raised a second signal of the table would leave
// foreign entries in `seen`.
TEST(EventHubSignals, EachHubNotificationReachesEveryReceiverOfItsSignal) {
  using TSignal = void (TEventHubSignals::*)();
  struct Case {
    const char* name;
    void (TMyEventHandler::*fire)(void*);
    TSignal signal;
  };
  const std::vector<Case> cases = {
      {"TablesAreLoaded", &TMyEventHandler::TablesAreLoaded, &TEventHubSignals::tablesReplaced},
      {"UpdateMainView", &TMyEventHandler::UpdateMainView, &TEventHubSignals::rowsChanged},
      {"RepaintMainView", &TMyEventHandler::RepaintMainView, &TEventHubSignals::repaintRequested},
      {"UpdateServiceConnectionState", &TMyEventHandler::UpdateServiceConnectionState,
       &TEventHubSignals::serviceStateChanged},
      {"ResetView", &TMyEventHandler::ResetView, &TEventHubSignals::viewReset},
      {"ServiceOptionsIsLoaded", &TMyEventHandler::ServiceOptionsIsLoaded,
       &TEventHubSignals::serviceOptionsLoaded},
      {"ServiceValuesIsLoaded", &TMyEventHandler::ServiceValuesIsLoaded,
       &TEventHubSignals::serviceValuesLoaded},
      {"TagesProtokollIsLoaded", &TMyEventHandler::TagesProtokollIsLoaded,
       &TEventHubSignals::tagesProtokollLoaded},
  };
  TMyEventHandler hub;
  std::vector<std::string> seen;
  {
    TEventHubSignals relay(hub);
    for (const Case& c : cases) {
      for (const char* receiver : {"view 1", "view 2"}) {
        // Connected without a context object, so the connection lasts as long as the relay. `c` is
        // captured by reference, which holds because `cases` outlives the relay.
        QObject::connect(&relay, c.signal, [&seen, &c, receiver] {
          seen.push_back(std::string(c.name) + " " + receiver);
        });
      }
    }
    for (const Case& c : cases) {
      seen.clear();
      (hub.*c.fire)(nullptr);
      // The order is fixed too: Qt calls the receivers of a signal in the order they were
      // connected.
      EXPECT_EQ(seen, (std::vector<std::string>{std::string(c.name) + " view 1",
                                                std::string(c.name) + " view 2"}));
    }
  }
  seen.clear();
  // The hub outlives the relay, so each notification now has to pass without reaching a receiver.
  for (const Case& c : cases) (hub.*c.fire)(nullptr);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(hub.OnUpdateMainView);
}

// One pushed row reaches the views with its table, ID and change, and only as that; a hub
// that nobody follows row by row refreshes as for any changed rows.
TEST(EventHubSignals, ARowChangeArrivesAsItselfAndFallsBackToARefreshWhenUnfollowed) {
  TMyEventHandler hub;
  int refreshes = 0;
  // Bound straight on the hub with no row handler beside it, so the row change below has to take
  // the fallback and count one refresh.
  hub.OnUpdateMainView = [&](void*) { ++refreshes; };
  hub.UpdateTableRow(nullptr, TTableKind::Sockets, "S1", TRowChange::Deleted);
  EXPECT_EQ(refreshes, 1);
  std::vector<std::string> seen;
  {
    TEventHubSignals relay(hub);
    // Listens for the general signal as well: a row change that also raised it would add "rows" to
    // `seen`.
    QObject::connect(&relay, &TEventHubSignals::rowsChanged, [&] { seen.push_back("rows"); });
    QObject::connect(&relay, &TEventHubSignals::rowChanged,
                     [&](TTableKind table, const std::string& id, TRowChange change) {
                       seen.push_back(std::string(TableName(table)) + " " + id + " " +
                                      std::to_string(static_cast<int>(change)));
                     });
    hub.UpdateTableRow(nullptr, TTableKind::Transactions, "T1", TRowChange::Added);
    // The final 1 is the number behind TRowChange::Added, so reordering that enum changes this
    // text.
    EXPECT_EQ(seen, std::vector<std::string>{"Transactions T1 1"});
  }
  // The relay's end must clear the row handler; one left behind would lead to a dead object and
  // keep the fallback from working.
  EXPECT_FALSE(hub.OnUpdateTableRow);
}

}  // namespace
