#pragma once
// The one guard of a public operation: whatever the body throws, of any type, is reported
// in the system's form ("<Class>.<Method>... <message>" as ptException through the event
// protocol) and the caller gets the neutral result instead. Nothing escapes it.

#include <string_view>
#include <utility>

#include "ProtocolUtils.h"

namespace error_guard_detail {
// Inside a catch block. A report that fails itself (no memory) is dropped: the guard's
// promise is that nothing escapes.
inline void ReportCaught(std::string_view where) noexcept {
  try {
    ReportCurrentException(where);
  } catch (...) {
  }
}
}  // namespace error_guard_detail

// where is "TClass.Method"; body returns what the operation returns, neutral stands in
// for it when body throws.
template <class TResult, class TBody>
TResult Guarded(std::string_view where, TResult neutral, TBody&& body) noexcept {
  try {
    return std::forward<TBody>(body)();
  } catch (...) {
    error_guard_detail::ReportCaught(where);
    return neutral;
  }
}

// For an operation without a result.
template <class TBody>
void Guarded(std::string_view where, TBody&& body) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (...) {
    error_guard_detail::ReportCaught(where);
  }
}
