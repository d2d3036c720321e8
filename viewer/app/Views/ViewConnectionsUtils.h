#pragma once
// The connections view: the participants the service knows, a green bullet on those
// connected now; searched, sorted, disconnected and deleted.

#include <QPointer>

#include "ClientListView.h"

class TConnection;
class TImageEx;

class TViewConnections : public TClientListView {
  Q_OBJECT

 public:
  explicit TViewConnections(QWidget* parent);

  // The connection "Trennen" acts on, while it is still in the connections table.
  TConnection* ActiveConnection() const;

  // The green bullet the painter draws (hidden), and the search box's clear icon.
  QPointer<TImageEx> ConnectImage;
  QPointer<TImageEx> ClearSearchImage;

 protected:
  TTableKind ShownTable() const override { return TTableKind::Connections; }
  void CollectRows(const TSearchRule& rule) override;
  bool Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) override;
  TVisibleCollectionItem* RowOfID(std::string_view id) const override;
  bool IsOpen(const TVisibleCollectionItem& row) const override;
  void RaiseDisconnect(TVisibleCollectionItem& row) override;
  void RaiseDelete(TVisibleCollectionItem& row) override;
  void DeleteFromTable(const std::string& id) override;
  std::string CellText(const TVisibleCollectionItem& row,
                       const std::string& property) const override;
  void PaintMark(QPainter& p, float x, const TVisibleCollectionItem& row) override;
  void ShowItem(std::string_view rowID) override;
  void PrintRows(const std::string& searchText) override;
  std::string ClassTag() const override { return "TViewConnections"; }

 private:
  TEditEx* CreateSearchBox();
};
