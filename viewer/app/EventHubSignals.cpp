/*
 * Turns the event hub's single callback slots into Qt signals that several receivers can connect
 * to. The constructor fills the slots listed in Relayed and, separately, the row slot that carries
 * arguments; the destructor empties the same ones. Whatever a slot held before is replaced.
 */
#include "EventHubSignals.h"

#include <array>
#include <utility>

#include "MyEventHandlerUtils.h"

namespace {

using TSlot = TMyEventHandler::TNotifyEvent TMyEventHandlerSlots::*;
using TSignal = void (TEventHubSignals::*)();

// Each relayed hub event beside the signal it becomes.
const std::array<std::pair<TSlot, TSignal>, 8> Relayed = {{
    {&TMyEventHandlerSlots::OnTablesAreLoaded, &TEventHubSignals::tablesReplaced},
    {&TMyEventHandlerSlots::OnUpdateMainView, &TEventHubSignals::rowsChanged},
    {&TMyEventHandlerSlots::OnRepaintMainView, &TEventHubSignals::repaintRequested},
    {&TMyEventHandlerSlots::OnUpdateServiceConnectionState, &TEventHubSignals::serviceStateChanged},
    {&TMyEventHandlerSlots::OnResetView, &TEventHubSignals::viewReset},
    {&TMyEventHandlerSlots::OnServiceOptionsIsLoaded, &TEventHubSignals::serviceOptionsLoaded},
    {&TMyEventHandlerSlots::OnServiceValuesIsLoaded, &TEventHubSignals::serviceValuesLoaded},
    {&TMyEventHandlerSlots::OnTagesProtokollIsLoaded, &TEventHubSignals::tagesProtokollLoaded},
}};

}  // namespace

// What a receiver throws reaches the hub's fire method, which reports it.
TEventHubSignals::TEventHubSignals(TMyEventHandler& hub, QObject* parent)
    : QObject(parent), hub_(hub) {
  for (const auto& [slot, signal] : Relayed) {
    // The member pointer is copied into the callback, which outlives the loop; the slot's sender
    // argument is not passed on.
    hub_.*slot = [this, signal = signal](void*) { emit(this->*signal)(); };
  }
  hub_.OnUpdateTableRow = [this](void*, TTableKind table, const std::string& id,
                                 TRowChange change) { emit rowChanged(table, id, change); };
}

TEventHubSignals::~TEventHubSignals() {
  // The callbacks hold this object's address, so they must be gone before it is.
  for (const auto& [slot, signal] : Relayed) hub_.*slot = nullptr;
  hub_.OnUpdateTableRow = nullptr;
}
