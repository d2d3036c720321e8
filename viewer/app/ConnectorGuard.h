#pragma once
// The one error guard of the service connector's parts: whatever a public operation throws
// is reported as "TServiceConnector.<Operation>... <message>" and its neutral result
// returned, so no exception reaches the Qt event loop.

#include <string>
#include <string_view>
#include <type_traits>

#include "ProtocolUtils.h"

template <class Operation, class Result = std::invoke_result_t<Operation&>>
Result ConnectorGuard(std::string_view operation, Operation&& run,
                      std::type_identity_t<Result> neutral) {
  try {
    return run();
  } catch (...) {
    ReportCurrentException("TServiceConnector." + std::string(operation));
  }
  return neutral;
}

// The same for operations without a result.
template <class Operation>
requires std::is_void_v<std::invoke_result_t<Operation&>>
void ConnectorGuard(std::string_view operation, Operation&& run) {
  try {
    run();
  } catch (...) {
    ReportCurrentException("TServiceConnector." + std::string(operation));
  }
}
