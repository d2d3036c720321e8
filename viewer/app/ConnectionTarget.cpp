#include "ConnectionTarget.h"

#include <utility>

namespace {

TConnectionTarget Target;
TOnConnectionTargetChanged OnChanged;

}  // namespace

TConnectionTarget ViewerConnectionTarget() { return Target; }

void SetViewerConnectionTarget(const std::string& ServiceIP, int32_t ServicePort) {
  const TConnectionTarget next{ServiceIP, ServicePort};
  if (next == Target) return;
  Target = next;
  // A copy: the handler may rebind itself.
  const TOnConnectionTargetChanged handler = OnChanged;
  if (handler) handler(Target);
}

void InitViewerConnectionTarget(const TConnectionTarget& target) { Target = target; }

TOnConnectionTargetChanged SetConnectionTargetChangedHandler(TOnConnectionTargetChanged handler) {
  return std::exchange(OnChanged, std::move(handler));
}
