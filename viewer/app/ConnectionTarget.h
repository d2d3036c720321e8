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

// The settings view's edit of the service address or port. A changed target is handed to
// the handler (the main window drops a connection to the old one and reconnects).
void SetViewerConnectionTarget(const std::string& ServiceIP, int32_t ServicePort);

// Start-up's value, handed to nobody.
void InitViewerConnectionTarget(const TConnectionTarget& target);

using TOnConnectionTargetChanged = std::function<void(const TConnectionTarget& target)>;
// One handler; an empty one unbinds. Returns the previous one.
TOnConnectionTargetChanged SetConnectionTargetChangedHandler(TOnConnectionTargetChanged handler);
