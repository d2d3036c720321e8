#pragma once
// The protocol view: the viewer's event protocol in a grid of type, time and text, with
// every entry the protocol holds when the view is built and each new one as it arrives.

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <cstdint>

#include "BaseControls.h"
#include "ProtocolEntries.h"
#include "ViewBase.h"

class QMenu;
class TProtocolManager;

// The grid's rows over the view's entries; editing a cell changes only the grid.
class TProtocolTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TProtocolTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  TProtocolEntries& Entries() { return entries_; }
  void Load(const std::vector<TProtocolItem>& items);
  // Returns the new row.
  int Append(const TProtocolItem& item, size_t listIndex);
  bool RemoveNumber(uint64_t number);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  TProtocolEntries entries_;
};

class TViewProtokoll : public TViewBase {
  Q_OBJECT

 public:
  TViewProtokoll(QWidget* parent, TProtocolManager& manager);
  ~TViewProtokoll() override;

  // One new entry, after the protocol's list took it; selects it and scrolls to it.
  void AddItem(const TProtocolItem& item) override;
  void Refresh() override {}
  void Drucken() override {}

  // Empties the menu and, when it was opened on this view's grid over a row with an entry,
  // adds "Eintrag löschen" for the focused row's entry (through the menu manager).
  void OnPopUp(QMenu& menu, QObject* popupComponent);
  // The entry number of the focused row, 0 for none.
  uint64_t FocusedEntryNumber() const;
  // Asks "Eintrag wirklich löschen?"; on yes removes the entry's row and deletes the entry
  // from the protocol's list while the list still holds it. True when the list's entry was
  // deleted.
  bool DeleteEntry(uint64_t number);

  TRectangleControl* Frame = nullptr;
  QTableView* Grid = nullptr;
  TProtocolTableModel* Model = nullptr;

 private:
  void CreateView();
  void SelectRow(int row);

  TProtocolManager& manager_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};
