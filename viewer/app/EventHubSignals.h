#pragma once
// The event hub's notifications as Qt signals, so that any number of views can follow them:
// bound to the hub once, it owns the hub slots it relays and unbinds them when it goes.
// The hub's std::function slots stay at the data model's boundary.

#include <QObject>
#include <string>

#include "MyEventHandlerUtils.h"

class TEventHubSignals : public QObject {
  Q_OBJECT
 public:
  explicit TEventHubSignals(TMyEventHandler& hub, QObject* parent = nullptr);
  ~TEventHubSignals() override;

 signals:
  // The table chain after a login has replaced every table and the options.
  void tablesReplaced();
  // Rows were merged, deleted or a whole table replaced: views rebuild their row lists.
  void rowsChanged();
  // One pushed row of that table changed, was added or deleted (by ID): views follow that
  // row alone. An empty ID: that whole table was replaced; only views that list it
  // refresh. Not followed by rowsChanged.
  void rowChanged(TTableKind table, const std::string& id, TRowChange change);
  // Rows changed in place: views repaint what they show.
  void repaintRequested();
  // The connector's RealConnected may have changed.
  void serviceStateChanged();
  // A new login: the main form returns to its first view.
  void viewReset();
  void serviceOptionsLoaded();
  void serviceValuesLoaded();
  void tagesProtokollLoaded();

 private:
  TMyEventHandler& hub_;
};
