#pragma once
// The factories of the table views by the main bar's IDs: "Transaktionen", "Verbindungen"
// and "Sockets".

#include "ViewBase.h"

class TEventHubSignals;

// hubSignals: when given, each view also rebuilds on the hub's row changes and repaints on its
// repaint requests by itself; without it the main form drives UpdateView / UpdateListe and
// RepaintList as ViewBase.h says.
void AddTableViews(TViewFactories& factories, TEventHubSignals* hubSignals = nullptr);
