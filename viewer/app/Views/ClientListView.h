#pragma once
// What the connections and sockets views share: rows of a client table searched by
// address, a "Trennen" that asks the service to close the client the user last picked,
// deleting rows, and a painter that writes each column's text.

#include "TableViewBase.h"

class TClientListView : public TTableViewBase {
  Q_OBJECT

 public:
  void UpdateListe() override { Rebuild(); }
  void DeleteRowsAsked(const std::vector<std::string>& ids) override;
  std::vector<TMenuEntry> MenuEntries(const std::string& rowID) override;
  void MenuClick(const std::string& menuID, const std::string& rowID) override;
  // Asks, then has the service close that client.
  void Trennen(const std::string& rowID);
  // The inline icon disconnects; it does not delete.
  void InlineIconClick(const std::string& rowID) override { Trennen(rowID); }

  // The row "Trennen" acts on: its ID, used only while the row is still in its table.
  std::string ActiveID;
  TButtonControl* ButtonTrennen = nullptr;
  TButtonControl* ButtonLöschen = nullptr;
  TButtonControl* ButtonDrucken = nullptr;

 protected:
  explicit TClientListView(QWidget* parent) : TTableViewBase(parent) {}
  // "Trennen" is always the fixed caption; "Löschen" and "Drucken" are translated in the
  // connections view and the fixed captions in the sockets view.
  void CreateClientList(const std::vector<TColumnDef>& columns, bool translatedCaptions,
                        const TSearchBoxBuilder& searchBox = {});
  // Date, address, identity, workstation, [contact,] begin, end, address[, port].
  static std::vector<TColumnDef> ClientColumns(bool withKontakt, bool withPort);

  // True when the client is connected now (Trennen makes sense).
  virtual bool IsOpen(const TVisibleCollectionItem& row) const = 0;
  virtual void RaiseDisconnect(TVisibleCollectionItem& row) = 0;
  virtual void RaiseDelete(TVisibleCollectionItem& row) = 0;
  virtual void DeleteFromTable(const std::string& id) = 0;
  virtual std::string CellText(const TVisibleCollectionItem& row,
                               const std::string& property) const;
  // Draws into the first cell before its text (the connections' bullet).
  virtual void PaintMark(QPainter& p, float x, const TVisibleCollectionItem& row) {}
  virtual void AfterDelete() {}
  // The class name the painter's failure reports carry.
  virtual std::string ClassTag() const = 0;

  void PaintRow(QPainter& p, const QRectF& rect, const TMultiRow& row,
                const TVisibleCollectionItem& item) override;
  void EnableToolButtons() override;
  void ToolClick(TButtonControl* button) override;
  void RowClicked(std::string_view rowID) override;
  // The mouse over a row; failures are reported as "<ClassTag>.ConnectionOnMouseMove".
  virtual void ConnectionOnMouseMove(std::string_view rowID, Qt::KeyboardModifiers shift,
                                     QPointF pos);
  // Double click (and Enter in the sockets view): that row becomes the active one.
  void ShowRow(std::string_view rowID);
};
