/*
 * Fills the factory map with three table views; a factory builds its view under the given parent.
 */
#include "TableViews.h"

#include "ViewConnectionsUtils.h"
#include "ViewSocketsUtils.h"
#include "ViewTransaktionenUtils.h"

namespace {

template <class TView>
TViewFactory FactoryOf(TEventHubSignals* hubSignals) {
  // The pointer is captured as it is, so the hub must outlive the factories.
  return [hubSignals](QWidget* parent) -> std::unique_ptr<TViewBase> {
    auto view = std::make_unique<TView>(parent);
    view->Follow(hubSignals);
    return view;
  };
}

}  // namespace

void AddTableViews(TViewFactories& factories, TEventHubSignals* hubSignals) {
  factories["Transaktionen"] = FactoryOf<TViewTransaktionen>(hubSignals);
  factories["Verbindungen"] = FactoryOf<TViewConnections>(hubSignals);
  factories["Sockets"] = FactoryOf<TViewSockets>(hubSignals);
}
