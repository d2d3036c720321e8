#pragma once
// What the main form asks of the view it shows. The main form holds at most one view at a
// time, builds it when it is switched to and frees it when another is switched to (a kept
// view, below, is put aside instead); each view answers only the calls that make sense for
// it (the defaults do nothing).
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
  // The view the user sees: this one, or the kept view a stand-in shows (TKeptView).
  virtual TViewBase* Shown() { return this; }
  // A kept view leaves the screen at a switch, and comes back at a later one: it then
  // starts as a view built anew would (search, sort, selection), from the rows it kept.
  virtual void PutAside() {}
  virtual void ShowAgain() {}
};

// Holds one view across switches: the main form frees what a factory gave it, so the
// factory of a kept view hands out a stand-in that shows the kept view inside itself and
// gives it back when it is freed. While put aside the kept view has no parent and is hidden.
struct TKeptViewSlot {
  std::unique_ptr<TViewBase> View;
  bool Aside = false;
  // The kept view while it is off the screen, else nullptr.
  TViewBase* ViewAside() const { return Aside ? View.get() : nullptr; }
};

class TKeptView final : public TViewBase {
 public:
  TKeptView(QWidget* parent, std::shared_ptr<TKeptViewSlot> slot);
  ~TKeptView() override;

  TViewBase* Shown() override { return kept_; }
  void SetVisible(bool visible) override;
  void UpdateView() override { kept_->UpdateView(); }
  void UpdateListe() override { kept_->UpdateListe(); }
  void Refresh() override { kept_->Refresh(); }
  void RefreshView(void* sender) override { kept_->RefreshView(sender); }
  void HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) override {
    kept_->HandleKey(key, shift);
  }
  void OnResize() override { kept_->OnResize(); }
  void Drucken() override { kept_->Drucken(); }
  void RepaintList() override { kept_->RepaintList(); }
  bool ApplyRowChange(TTableKind table, std::string_view id, TRowChange change) override {
    return kept_->ApplyRowChange(table, id, change);
  }
  void AddItem(const TProtocolItem& item) override { kept_->AddItem(item); }
  bool HandleTab(bool backwards) override { return kept_->HandleTab(backwards); }

 private:
  std::shared_ptr<TKeptViewSlot> slot_;
  TViewBase* kept_;
};

// Builds one view into the main form's view area.
using TViewFactory = std::function<std::unique_ptr<TViewBase>(QWidget* parent)>;
// The views by the main bar's IDs ("Transaktionen", "Kontakte", "Verbindungen", "Sockets",
// "Einstellungen", "Dienst", "Protokoll").
using TViewFactories = std::map<std::string, TViewFactory>;

// A factory that builds the view once, with make, and keeps it for every later switch.
TViewFactory KeptViewFactory(TViewFactory make, std::shared_ptr<TKeptViewSlot> slot);
