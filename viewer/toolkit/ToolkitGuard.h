#pragma once
// Every handler the toolkit installs on the Qt event loop runs its body through this guard:
// an exception is reported through the event protocol ("<where>... <message>") and stops
// there, because nothing may unwind through Qt's event dispatch.

#include <utility>

#include "ProtocolUtils.h"

template <class F>
bool Guarded(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    try {
      ReportCurrentException(where);
    } catch (...) {
    }
    return false;
  }
}
