#pragma once
// The sockets view: the TCP connections the service has seen; searched, sorted, closed by
// the service on request and deleted.

#include "ClientListView.h"

class TSocket;

class TViewSockets : public TClientListView {
  Q_OBJECT

 public:
  explicit TViewSockets(QWidget* parent);

  // The socket "Trennen" acts on, while it is still in the sockets table.
  TSocket* ActiveSocket() const;

 protected:
  TTableKind ShownTable() const override { return TTableKind::Sockets; }
  void CollectRows(const TSearchRule& rule) override;
  bool Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) override;
  TVisibleCollectionItem* RowOfID(std::string_view id) const override;
  bool IsOpen(const TVisibleCollectionItem& row) const override;
  void RaiseDisconnect(TVisibleCollectionItem& row) override;
  void RaiseDelete(TVisibleCollectionItem& row) override;
  void DeleteFromTable(const std::string& id) override;
  void ShowItem(std::string_view rowID) override;
  void AfterDelete() override { ActiveID.clear(); }
  void PrintRows(const std::string& searchText) override;
  std::string ClassTag() const override { return "TViewSockets"; }
};
