#pragma once
// The transactions view, the viewer's home: every order that passed the service, searched,
// narrowed to a period, sorted by any column; opened, coloured, blocked, deleted and
// printed from its tool bar, its context menu and its keys. Every change goes to the
// service at once through the event hub.

#include <functional>

#include "DateTimeCore.h"
#include "TableViewBase.h"

class TComboPanel;
class TTransaction;

class TViewTransaktionen : public TTableViewBase {
  Q_OBJECT

 public:
  // today: the clock of the period filter (the local date by default).
  explicit TViewTransaktionen(QWidget* parent, std::function<TDateTime()> today = {});
  ~TViewTransaktionen() override;

  void UpdateView() override { Rebuild(); }
  void Refresh() override { Rebuild(); }
  void RefreshLater();
  void DeleteRowsAsked(const std::vector<std::string>& ids) override;
  // Toggles the block of the selected transactions.
  void BlockedAllSelectedTransactions() { BlockTransactions(SelectedIDs()); }
  void BlockTransactions(const std::vector<std::string>& ids);
  // The colour picker's callback: the selected transactions take the colour (0: none).
  void ColorPickerOnClickColor(uint32_t aColor) { ColorTransactions(SelectedIDs(), aColor); }
  // The same for the rows the picker was opened for.
  void ColorTransactions(const std::vector<std::string>& ids, uint32_t aColor);
  void SaveMultiColumns();
  std::vector<TMenuEntry> MenuEntries(const std::string& rowID) override;
  void MenuClick(const std::string& menuID, const std::string& rowID) override;
  // A period entry was chosen.
  void ZeitraumChosen(const std::string& id);
  void InlineIconClick(const std::string& rowID) override;
  // Put aside at a switch: the column set is written as when a view is freed.
  void PutAside() override;
  // A mouse move over a row: the inline delete icon stays only on a row whose transaction
  // is still in the table. A failure is reported to the event protocol and ends there.
  void TransactionOnMouseMove(std::string_view rowID, QPointF local);

  QPointer<TComboPanel> ComboPanelZeitraum;
  TButtonControl* ButtonÖffnen = nullptr;
  TButtonControl* ButtonLöschen = nullptr;
  TButtonControl* ButtonDrucken = nullptr;
  QTimer* TimerUpdateViewLater = nullptr;

 protected:
  TTableKind ShownTable() const override { return TTableKind::Transactions; }
  void CollectRows(const TSearchRule& rule) override;
  bool Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) override;
  bool GroupsRows() const override;
  int64_t GroupOf(const TVisibleCollectionItem& item) const override;
  bool SeparatesRows(const TVisibleCollectionItem& upper,
                     const TVisibleCollectionItem& lower) const override;
  TVisibleCollectionItem* RowOfID(std::string_view id) const override;
  TVisibleCollectionItem* RowAtPlace(std::string_view id, uint32_t place) const override;
  bool CollectsInSlices() const override { return true; }
  size_t CollectSome(const TSearchRule& rule, size_t from, int64_t untilNs) override;
  size_t TableCount() const override;
  std::string TableIDAt(size_t place) const override;
  int TablePlaceOfID(std::string_view id) const override;
  bool DecoratesByLook() const override { return true; }
  TRowLook LookOf(const TVisibleCollectionItem& item) const override;
  void RowMouseMoved(std::string_view rowID, QPointF local) override {
    TransactionOnMouseMove(rowID, local);
  }
  void PaintRow(QPainter& p, const QRectF& rect, const TMultiRow& row,
                const TVisibleCollectionItem& item) override;
  void DecorateRow(int index, TMultiRow& row, const TVisibleCollectionItem& item) override;
  void EnableToolButtons() override;
  void ToolClick(TButtonControl* button) override;
  void ShowItem(std::string_view rowID) override;
  void PrintRows(const std::string& searchText) override;
  bool FillOnlyAfterSort() const override { return true; }
  // The stored period choice, or today's date, differ from the last rebuild's.
  bool FiltersChangedAside() override;

 private:
  TTransaction* TransactionOfID(std::string_view id) const;
  void DeleteRows(const std::vector<std::string>& ids);
  // The period the drop-down's entry stands for today.
  TPeriodBounds Period() const;
  std::function<TDateTime()> today_;
  // The period the rows were last collected for.
  TPeriodBounds collected_;
  // How far the rows moved up in the table since their entries noted their places (rows
  // taken out before them), as last seen.
  mutable int64_t placeShift_ = 0;
};
