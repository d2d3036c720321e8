#pragma once
// Runs the Qt event loop until a condition holds, for tests of code that works on the loop
// (network replies, timers). Header-only: the test-support library itself has no Qt.

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>

// True once done() holds; false when it still does not after the given time.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}
