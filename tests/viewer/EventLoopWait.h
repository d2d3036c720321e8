#pragma once
// Waiting in the viewer's tests: the event loop runs until a condition holds (WaitFor), and
// windows freed by closing are really gone.

#include <QCoreApplication>

#include "QtWait.h"

// Lets the deferred deletes of closed windows happen.
inline void FlushDeletes() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
