#pragma once
// The factories of the table views by the main bar's IDs: "Transaktionen", "Verbindungen"
// and "Sockets".

#include "ViewBase.h"

class TEventHubSignals;

// hubSignals: when given, each view also follows the hub by itself (rebuilds on whole tables,
// follows single pushed rows, repaints on request); without it the main form drives
// UpdateView / UpdateListe, the single rows and RepaintList, so that no push reaches a view
// twice.
void AddTableViews(TViewFactories& factories, TEventHubSignals* hubSignals = nullptr);
