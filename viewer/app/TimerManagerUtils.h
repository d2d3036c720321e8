#pragma once
// A small process-wide service of the viewer's windows: TTimerManager runs a method after a
// delay on one shared timer (a new request replaces the pending one).

#include <QObject>
#include <functional>
#include <memory>

class QTimer;

class TTimerManager {
 public:
  using TOnExecute = std::function<void(QObject* Sender)>;

  explicit TTimerManager(QObject* AOwner = nullptr);
  ~TTimerManager();
  TTimerManager(const TTimerManager&) = delete;
  TTimerManager& operator=(const TTimerManager&) = delete;

  // Calls OnExecute with the timer as Sender every Milisec ms until Enabled is set false;
  // a method that wants one run switches it off when called. A new Execute before the call
  // replaces the pending one.
  void Execute(int Milisec, TOnExecute OnExecute);
  bool Enabled() const;
  void SetEnabled(bool value);
  QTimer* Timer() const { return Timer_.get(); }

 private:
  std::unique_ptr<QTimer> Timer_;
  TOnExecute OnExecute_;
};

extern TTimerManager* GlobalTimerManager;
