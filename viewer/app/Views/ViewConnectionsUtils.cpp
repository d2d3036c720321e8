/*
 * Feeds the shared client list with the connections table: rows are filtered, drawn and found
 * again by ID, and disconnect and delete requests are handed to the event hub. The search box
 * restarts a timer, and the rebuild that follows asks CollectRows for the matching rows. The
 * global tables are checked for null before they are read, so a view without them shows an empty
 * list or raw IDs.
 */
#include "ViewConnectionsUtils.h"

#include <QPainter>

#include "ConnectionsTblUtils.h"
#include "DesignConstants.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "StringsAndCharsUtils.h"
#include "ToolBarUtils.h"

TViewConnections::TViewConnections(QWidget* parent) : TClientListView(parent) {
  CreateClientList(ClientColumns(true, false), true, [this] { return CreateSearchBox(); });
  MultiList->KeyEvents.ShowObject = nullptr;  // nothing opens here, Enter does nothing
  // Held hidden, only as the painter's picture of the bullet.
  ConnectImage = CreateImageEx(this, this, ToolIconFile("bullet_ball_green.png"), 0, 0, 16, 16, 1);
  ConnectImage->hide();
  Rebuild();
}

// The view's own search box: "Suchen" over a white rounded edit without a border line, a
// silver cross inside its right end that empties it.
TEditEx* TViewConnections::CreateSearchBox() {
  CreateLabel(this, this, QString::fromStdString(TranslateText("Suchen")), 103, 4, 180, {}, 16,
              0xFF808080, 0, TTextAlign::Leading, false, 0, 0);
  // Starting a running QTimer begins its interval again, so quick typing leads to one refresh
  // after the last key. The handler reads TimerUpdateView when it runs, not when it is made.
  const TControlEvent changed = [this](QObject*) { TimerUpdateView->start(); };
  TEditEx* edit =
      CreateFramedEdit(this, this, {}, 100, 24, 180, 26, {}, 16, 0xFF000000, 0, TTextAlign::Leading,
                       changed, changed, true, nullptr, nullptr, nullptr, false, false, true, 0);
  // Inside the edit's frame, 18 from its right end and 3 from its top.
  ClearSearchImage = CreateImageButton(
      this, edit->ParentRectangle, ToolIconFile("DeleteSilver.png"), 180 - 18, 3, 16, 16, nullptr,
      [this](QObject*) {
        // The refresh is started here as well and so does not depend on the edit reporting the
        // emptied text.
        if (EditSuchen) EditSuchen->setText({});
        TimerUpdateView->start();
      },
      false, {}, 1);
  // The icon covers the last 18 pixels of the edit; the right margin of 20 keeps typed text from
  // running under it.
  edit->setTextMargins(0, 0, 20, 0);
  return edit;
}

void TViewConnections::ShowItem(std::string_view rowID) { ShowRow(rowID); }

// Looked up anew at every call, so callers must expect null once the row has left the table.
TConnection* TViewConnections::ActiveConnection() const {
  return ActiveID.empty() || !GlobalConnections ? nullptr
                                                : GlobalConnections->ConnectionOfID(ActiveID);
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

// CollectRows and the test of a single changed row share this rule, so both must keep the same
// rows. The cast relies on the item being a connection.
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
  // The deletion travels as an update event whose last argument is true.
  if (GlobalEventHub) GlobalEventHub->UpdateConnection(this, static_cast<TConnection*>(&row), true);
}

void TViewConnections::DeleteFromTable(const std::string& id) { GlobalConnections->DeleteItem(id); }

std::string TViewConnections::CellText(const TVisibleCollectionItem& row,
                                       const std::string& property) const {
  const auto& c = static_cast<const TConnection&>(row);
  // The cell shows the contact's display text instead of the ID the row holds; without the
  // contacts table the ID itself is shown.
  if (SameAnsiText(property, "ContactID"))
    return GlobalKontakte ? GlobalKontakte->DisplayKontaktOfID(c.ContactID()) : c.ContactID();
  return TClientListView::CellText(row, property);
}

// The bullet of a connected participant, left of its date: the 16 x 16 picture.
void TViewConnections::PaintMark(QPainter& p, float x, const TVisibleCollectionItem& row) {
  if (!IsOpen(row) || !ConnectImage || ConnectImage->Image().isNull()) return;
  // The picture is centred on x: with x = 20 it spans 12 to 28.
  p.drawImage(QRectF(x - 8, 12, 16, 16), ConnectImage->Image());
}

void TViewConnections::PrintRows(const std::string& searchText) {
  if (GlobalPrintManager) GlobalPrintManager->PrintConnections(FilterRecords, searchText);
}
