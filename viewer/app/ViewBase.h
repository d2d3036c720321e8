#pragma once
// What the main form asks of the view it shows. The main form holds at most one view at a
// time, builds it when it is switched to and frees it when another is switched to; each view
// answers only the calls that make sense for it (the defaults do nothing).
//
// A view never keeps a table row beyond the handler that found it: a whole-table push from
// the service replaces every row at any time, so views keep row IDs and look them up again
// (and skip a row that is gone) whenever they act on one.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "MyEventHandlerUtils.h"

struct TProtocolItem;

class TViewBase : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  ~TViewBase() override = default;

  // The main form's show and hide of the view.
  virtual void SetVisible(bool visible) { setVisible(visible); }
  // Refreshes: transactions, settings and service views rebuild from UpdateView, the list
  // views from UpdateListe, the service and protocol views from Refresh.
  virtual void UpdateView() {}
  virtual void UpdateListe() {}
  virtual void Refresh() {}
  // The contacts view's refresh after a business card was mailed (sender: the mailer).
  virtual void RefreshView(void* sender) { (void)sender; }
  // A key the main form passes on (virtual-key code, Qt keyboard modifiers); set key to 0
  // when handled.
  virtual void HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) {
    (void)key;
    (void)shift;
  }
  // The main form was resized.
  virtual void OnResize() {}
  // The main menu's "Drucken".
  virtual void Drucken() {}
  // Repaints the list area (rows changed in place).
  virtual void RepaintList() {}
  // A pushed row of a table changed, came or went (an empty ID: the whole table was
  // replaced). A view that follows its table by row answers true; false leaves the main
  // form's refresh.
  virtual bool ApplyRowChange(TTableKind table, std::string_view id, TRowChange change) {
    (void)table;
    (void)id;
    (void)change;
    return false;
  }
  // One new event-protocol entry (protocol view).
  virtual void AddItem(const TProtocolItem& item) { (void)item; }
  // Tab (Shift+Tab backwards) while the focus is in the view: a view with fields of its own
  // moves the focus and answers true; false leaves the main form's walk.
  virtual bool HandleTab(bool backwards) {
    (void)backwards;
    return false;
  }
};

// Builds one view into the main form's view area.
using TViewFactory = std::function<std::unique_ptr<TViewBase>(QWidget* parent)>;
// The views by the main bar's IDs ("Transaktionen", "Kontakte", "Verbindungen", "Sockets",
// "Einstellungen", "Dienst", "Protokoll").
using TViewFactories = std::map<std::string, TViewFactory>;
