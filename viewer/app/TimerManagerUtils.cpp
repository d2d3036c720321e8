/*
 * Runs one stored callback on a repeating QTimer: Execute swaps callback and interval together,
 * SetEnabled only stops or restarts what is stored.
 */
#include "TimerManagerUtils.h"

#include <QTimer>
#include <utility>

#include "ToolkitGuard.h"

TTimerManager* GlobalTimerManager = nullptr;

TTimerManager::TTimerManager(QObject*) : Timer_(std::make_unique<QTimer>()) {
  Timer_->setInterval(200);
  QObject::connect(Timer_.get(), &QTimer::timeout, [this] {
    // A copy: the method may call Execute again, which replaces the stored one.
    const TOnExecute call = OnExecute_;
    if (call) Guarded("TTimerManager.Timer", [&] { call(Timer_.get()); });
  });
}

TTimerManager::~TTimerManager() { Timer_->stop(); }

void TTimerManager::Execute(int Milisec, TOnExecute OnExecute) {
  Timer_->stop();
  OnExecute_ = std::move(OnExecute);
  Timer_->setInterval(Milisec);
  Timer_->start();
}

bool TTimerManager::Enabled() const { return Timer_->isActive(); }

// Enabling counts a full interval from now and repeats the last stored callback; before the first
// Execute a tick finds none and does nothing.
void TTimerManager::SetEnabled(bool value) {
  if (value)
    Timer_->start();
  else
    Timer_->stop();
}
