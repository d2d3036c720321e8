#pragma once
// The service address and port the viewer connects to. They are the viewer's own: set from
// its INI file (or the start-up defaults) and changed only when the user edits them in the
// settings view. The options record the service sends carries the service's own bind
// address, which a viewer on another machine may not reach, so loading it leaves them alone.
// Main thread only; no Qt.

#include <cstdint>
#include <functional>
#include <string>

struct TConnectionTarget {
  std::string ServiceIP;
  int32_t ServicePort = 0;
  bool operator==(const TConnectionTarget&) const = default;
};

TConnectionTarget ViewerConnectionTarget();

// The settings view's edit of the service address or port while the viewer is not connected
// (the user points the viewer elsewhere). A changed target is handed to the handler (the main
// window drops a connection to the old one and reconnects). It ends a pending target.
void SetViewerConnectionTarget(const std::string& ServiceIP, int32_t ServicePort);

// Sent to the service while connected: the service takes a new address or port only when it
// restarts, so the viewer stays where it is and tries the pending target beside its own once
// the connection is gone; the first that logs in becomes the target. The viewer's own target
// again ends it.
void SetPendingConnectionTarget(const std::string& ServiceIP, int32_t ServicePort);
bool HasPendingConnectionTarget();
TConnectionTarget PendingConnectionTarget();
// Where the next connect attempt goes: the target, or by turns the target and the pending one.
TConnectionTarget NextConnectionAttempt();
// A login succeeded at this target: a pending one reached becomes the target (the handler is
// not called: the viewer is connected there already); reaching the target ends a pending one
// only when the caller says the service no longer moves (see the main window).
void ConnectionTargetReached(const TConnectionTarget& reached);

// Start-up's value, handed to nobody.
void InitViewerConnectionTarget(const TConnectionTarget& target);

using TOnConnectionTargetChanged = std::function<void(const TConnectionTarget& target)>;
// One handler; an empty one unbinds. Returns the previous one.
TOnConnectionTargetChanged SetConnectionTargetChangedHandler(TOnConnectionTargetChanged handler);
