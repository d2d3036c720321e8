/*
 * Holds the viewer's current target and an optional second one in file-level variables shared by
 * the functions here. Connect attempts choose between the two through NextConnectionAttempt, and a
 * login reported to ConnectionTargetReached promotes the pending one. The change handler runs only
 * from SetViewerConnectionTarget, after the new value is stored.
 */
#include "ConnectionTarget.h"

#include <optional>
#include <utility>

namespace {

TConnectionTarget Target;
TOnConnectionTargetChanged OnChanged;
std::optional<TConnectionTarget> Pending;
bool PendingTurn = false;

}  // namespace

TConnectionTarget ViewerConnectionTarget() { return Target; }

void SetViewerConnectionTarget(const std::string& ServiceIP, int32_t ServicePort) {
  const TConnectionTarget next{ServiceIP, ServicePort};
  Pending.reset();
  if (next == Target) return;
  Target = next;
  // A copy: the handler may rebind itself.
  const TOnConnectionTargetChanged handler = OnChanged;
  if (handler) handler(Target);
}

void SetPendingConnectionTarget(const std::string& ServiceIP, int32_t ServicePort) {
  const TConnectionTarget next{ServiceIP, ServicePort};
  if (next == Target)
    Pending.reset();
  else
    Pending = next;
  PendingTurn = false;
}

bool HasPendingConnectionTarget() { return Pending.has_value(); }

TConnectionTarget PendingConnectionTarget() { return Pending.value_or(TConnectionTarget{}); }

TConnectionTarget NextConnectionAttempt() {
  if (!Pending) return Target;
  // The flag starts false for a new pending target, so the first call answers the pending one, the
  // second the target, the third the pending one again.
  PendingTurn = !PendingTurn;
  // The pending target first: after a restart the service is there.
  return PendingTurn ? *Pending : Target;
}

void ConnectionTargetReached(const TConnectionTarget& reached) {
  if (Pending && reached == *Pending) {
    Target = reached;
    Pending.reset();
  }
}

void InitViewerConnectionTarget(const TConnectionTarget& target) {
  Target = target;
  Pending.reset();
  PendingTurn = false;
}

TOnConnectionTargetChanged SetConnectionTargetChangedHandler(TOnConnectionTargetChanged handler) {
  return std::exchange(OnChanged, std::move(handler));
}
