#include "ViewConnectionsUtils.h"

#include <QPainter>
#include <QRadialGradient>

#include "ConnectionsTblUtils.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "StringsAndCharsUtils.h"

TViewConnections::TViewConnections(QWidget* parent) : TClientListView(parent) {
  CreateClientList(ClientColumns(true, false));
  MultiList->KeyEvents.ShowObject = nullptr;  // nothing opens here, Enter does nothing
  Rebuild();
}

void TViewConnections::ShowItem(std::string_view rowID) {
  ActiveID = RowOfID(rowID) ? std::string(rowID) : std::string();
}

TVisibleCollectionItem* TViewConnections::RowOfID(std::string_view id) const {
  return GlobalConnections ? GlobalConnections->ConnectionOfID(id) : nullptr;
}

void TViewConnections::CollectRows(const TSearchRule& rule) {
  if (!GlobalConnections) return;
  for (const auto& row : *GlobalConnections)
    if (auto* item = static_cast<TConnection*>(row.get()); Keeps(rule, *item))
      FilterRecords.AddObject(item);
}

bool TViewConnections::Keeps(const TSearchRule& rule, const TVisibleCollectionItem& item) {
  const auto& c = static_cast<const TConnection&>(item);
  return rule.Passes({c.DisplayString(), c.EmailAdresse()});
}

bool TViewConnections::IsOpen(const TVisibleCollectionItem& row) const {
  return static_cast<const TConnection&>(row).Connected();
}

void TViewConnections::RaiseDisconnect(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->ConnectionDisconnect(this, static_cast<TConnection*>(&row));
}

void TViewConnections::RaiseDelete(TVisibleCollectionItem& row) {
  if (GlobalEventHub) GlobalEventHub->UpdateConnection(this, static_cast<TConnection*>(&row), true);
}

void TViewConnections::DeleteFromTable(const std::string& id) { GlobalConnections->DeleteItem(id); }

std::string TViewConnections::CellText(const TVisibleCollectionItem& row,
                                       const std::string& property) const {
  const auto& c = static_cast<const TConnection&>(row);
  if (SameAnsiText(property, "ContactID"))
    return GlobalKontakte ? GlobalKontakte->DisplayKontaktOfID(c.ContactID()) : c.ContactID();
  return TClientListView::CellText(row, property);
}

// The bullet of a connected participant, left of its date.
void TViewConnections::PaintMark(QPainter& p, float x, const TVisibleCollectionItem& row) {
  if (!IsOpen(row)) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(x - 8 + 3, 12 + 3, 10, 10);
  QRadialGradient shine(box.center() - QPointF(1.5, 1.5), 6);
  shine.setColorAt(0, QColor(0xA8, 0xF0, 0x8C));
  shine.setColorAt(1, QColor(0x22, 0x9A, 0x2E));
  p.setPen(QPen(QColor(0x1A, 0x6E, 0x22), 0.8));
  p.setBrush(shine);
  p.drawEllipse(box);
  p.restore();
}

void TViewConnections::PrintRows(const std::string& searchText) {
  if (GlobalPrintManager) GlobalPrintManager->PrintConnections(FilterRecords, searchText);
}
