/*
 * Runs the list that the connection and socket views share: client rows with a tool bar, a context
 * menu and commands to disconnect, delete and print. Tool button, menu entry and inline icon all
 * disconnect through Trennen, which asks the user and then calls the derived view's
 * RaiseDisconnect. ActiveID is the shared state: clicks, the menu and ShowRow set it,
 * EnableToolButtons corrects it, and the row is looked up again by ID because a push can replace
 * the table. CreateClientList must run first, as it makes the buttons that EnableToolButtons uses
 * unchecked.
 */
#include "ClientListView.h"

#include <QPainter>

#include "ColorConversion.h"
#include "DateHelpers.h"
#include "DesignConstants.h"
#include "HCControlsUtils.h"
#include "LangUtils.h"
#include "PropClass.h"
#include "ProtocolUtils.h"
#include "RowMouseMoveGuard.h"
#include "StringsAndCharsUtils.h"

namespace {

// Here mm is the month and nn the minutes.
constexpr char DateFormat[] = "ddd dd/mm/yyyy hh:nn";

}  // namespace

// The second text of an entry is the property name that CellText looks up. "Created" has to stay
// first: CreateList sorts column 0 descending, so the newest rows come first, and PaintRow indents
// column 0 for the bullet. With both options there are nine columns, with neither seven.
std::vector<TTableViewBase::TColumnDef> TClientListView::ClientColumns(bool withKontakt,
                                                                       bool withPort) {
  std::vector<TColumnDef> columns = {
      {"Datum", "Created", 160, TTextAlign::Leading, false},
      {"E-Mail-Adresse", "Emailadresse", 200, TTextAlign::Leading, true},
      {"Identity-ID", "IdentityID", 100, TTextAlign::Leading, false},
      {"Arbeitsplatz", "ArbeitsplatzName", 240, TTextAlign::Leading, false},
  };
  if (withKontakt) columns.push_back({"Kontakt", "ContactID", 280, TTextAlign::Leading, false});
  columns.push_back({"verbunden seit", "ConnectBegin", 160, TTextAlign::Leading, false});
  columns.push_back({"getrennt seit", "ConnectEnd", 160, TTextAlign::Leading, false});
  columns.push_back({"Remote-IP", "RemoteIP", 140, TTextAlign::Leading, false});
  if (withPort) columns.push_back({"Remote-Port", "RemotePort", 140, TTextAlign::Leading, false});
  return columns;
}

void TClientListView::CreateClientList(const std::vector<TColumnDef>& columns,
                                       bool translatedCaptions,
                                       const TSearchBoxBuilder& searchBox) {
  // Must come before the rest, since it makes MultiList and ToolBarEx. The columns start at 16 and
  // rows are 38 high. The 300 is the refill delay in milliseconds; each new start of the timer
  // begins it again, so fast typing ends in one rebuild.
  CreateList(columns, 16, 38, 300, 12, false, searchBox);
  auto caption = [translatedCaptions](const char* word, int constant) {
    return QString::fromStdString(translatedCaptions ? TranslateText(word) : CaptionText(constant));
  };
  ToolBarEx->RunX = 320;
  ButtonTrennen =
      ToolBarEx->Add(QString::fromStdString(CaptionText(34)), "pci_card_delete.png", false, {}, 0);
  ButtonLöschen = ToolBarEx->Add(caption("Löschen", 7), "DeleteMini.png", false, {}, 0);
  ButtonDrucken = ToolBarEx->Add(caption("Drucken", 9), "printer.png", true, {}, 0);
  // CreateList already ran this, but before the buttons existed; the second run lays out the tool
  // bar with them.
  OnResize();
  // Replaces the mouse handler that CreateList set, so it has to follow it. ClassTag is pure
  // virtual here, so this method must be called from the derived class, not from this class's
  // constructor.
  BindRowMouseMove(*MultiList, ClassTag() + ".ConnectionOnMouseMove",
                   [this](std::string_view id, Qt::KeyboardModifiers shift, QPointF pos) {
                     ConnectionOnMouseMove(id, shift, pos);
                   });
}

void TClientListView::ConnectionOnMouseMove(std::string_view rowID, Qt::KeyboardModifiers,
                                            QPointF) {
  if (MultiList)
    KeepDeleteIconOnLiveRow(*MultiList, rowID, [this](std::string_view id) { return RowOfID(id); });
}

std::string TClientListView::CellText(const TVisibleCollectionItem& row,
                                      const std::string& property) const {
  // A property that is missing or not a text reads as empty, so a row type without it still
  // paints.
  auto text = [&](const char* name) -> std::string {
    const TPropInfo* p = row.Props().Find(name, false);
    return p && p->IsText() ? p->Text(row) : std::string();
  };
  if (SameAnsiText(property, "Emailadresse")) {
    const std::string name = text("EmailName"), address = text("EmailAdresse");
    // Without a name the address stands alone, without angle brackets.
    return name.empty() ? address : name + " <" + address + ">";
  }
  if (SameAnsiText(property, "ArbeitsplatzName"))
    return text("ArbeitsplatzName") + " / " + text("ComputerName");
  const TPropInfo* prop = row.Props().Find(property, false);
  if (!prop) return {};
  // Float properties are taken as date values. A column holding a plain decimal number would need
  // its own case before this one.
  if (prop->Kind == TPropKind::Float) return FormatDateTimeOrEmpty(DateFormat, prop->GetFloat(row));
  if (prop->IsText()) return prop->Text(row);
  if (prop->IsOrdinal()) return std::to_string(prop->GetInt(row));
  return {};
}

void TClientListView::PaintRow(QPainter& p, const QRectF&, const TMultiRow&,
                               const TVisibleCollectionItem& item) {
  // Runs inside Qt's paint event, which exceptions must not leave, so a failure is reported and
  // the rest of the row stays unpainted.
  try {
    const TMultiColumns& columns = MultiList->MultiColumns();
    QFont font(QStringLiteral("Calibri"));
    font.setPixelSize(16);
    p.setFont(font);
    // With StartX 16 the cells begin at 12: the first text starts at 28, after the 16 for the
    // bullet, and the second column at 172 (12 + 160).
    float x = columns.StartX - 4;
    for (int c = 0; c < columns.Count(); ++c) {
      const TMultiColumn* column = columns.Items(c);
      const std::string& property = column->PropertyName();
      if (SameAnsiText(property, "Created")) PaintMark(p, x, item);
      const float indent = c == 0 ? 16 : 0;  // room for the bullet
      const QRectF box(x + indent, 3, column->Width() - 10, 16);
      p.setPen(ToQColor(0xFF000000));
      // A column of width 10 or less has no room for text, but x still moves on, so later cells
      // keep their places.
      if (box.width() > 0)
        p.drawText(box, CellAlignmentOf(column->TextAlign()),
                   p.fontMetrics().elidedText(QString::fromStdString(CellText(item, property)),
                                              Qt::ElideRight, static_cast<int>(box.width())));
      x += column->Width();
    }
  } catch (...) {
    ReportCurrentException(ClassTag() + ".MultiItemRectangleOnPaint");
  }
}

void TClientListView::EnableToolButtons() {
  // "Trennen" acts on the row the list draws as chosen: the one last clicked while it is
  // selected, else the focused selected row, else the only selected one; none otherwise.
  if (MultiList) ActiveID = ActiveRowOf(MultiList->Model(), ActiveID);
  const TVisibleCollectionItem* active = ActiveID.empty() ? nullptr : RowOfID(ActiveID);
  if (!active) ActiveID.clear();  // a row deleted here stays, empty, until the refresh
  ButtonTrennen->SetEnabled(active && IsOpen(*active));
  // Deleting and printing do not depend on ActiveID, so these two stay enabled without an active
  // row.
  ButtonLöschen->SetEnabled(true);
  ButtonDrucken->SetEnabled(true);
}

void TClientListView::ShowRow(std::string_view rowID) {
  CloseAllPopups(this);
  // The row shown becomes the chosen one, also in the list's drawing.
  if (MultiList && RowOfID(rowID)) {
    const TMultiListModel& model = MultiList->Model();
    const int index = model.IndexOfID(rowID);
    // A row that is already selected keeps the whole selection; an unselected one replaces it.
    if (index >= 0 && !model.Row(index).Selected) SelectOnly(rowID);
  }
  ActiveID = RowOfID(rowID) ? std::string(rowID) : std::string();
  EnableToolButtons();
}

void TClientListView::RowClicked(std::string_view rowID) {
  // Set before the base call, which runs EnableToolButtons and there keeps this ID if its row is
  // selected.
  ActiveID = RowOfID(rowID) ? std::string(rowID) : std::string();
  TTableViewBase::RowClicked(rowID);
}

void TClientListView::ToolClick(TButtonControl* button) {
  if (button == ButtonTrennen) {
    if (!ActiveID.empty()) Trennen(ActiveID);
  } else if (button == ButtonLöschen) {
    DeleteAllSelectedItems();
  } else if (button == ButtonDrucken) {
    Drucken();
  }
}

// Only an open client can be disconnected, whichever way the command came.
void TClientListView::Trennen(const std::string& rowID) {
  // Tested before the question too, so the user is not asked about a client that has already gone.
  if (const TVisibleCollectionItem* row = RowOfID(rowID); !row || !IsOpen(*row)) return;
  if (!Ask(TranslateText("Verbindung wirklich trennen?"))) return;
  // Found again after the question: a push may have replaced the table meanwhile.
  TVisibleCollectionItem* row = RowOfID(rowID);
  if (!row || !IsOpen(*row)) return;
  RaiseDisconnect(*row);
  // This drops just the remembered choice; EnableToolButtons may pick the row again if it is still
  // focused and selected.
  ActiveID.clear();
  EnableToolButtons();
}

void TClientListView::DeleteRowsAsked(const std::vector<std::string>& ids) {
  if (MultiList) MultiList->NilDeleteImageParent();
  if (ids.empty()) return;
  if (!AskDelete(static_cast<int>(ids.size()), "Verbindung", "Verbindungen")) return;
  for (const std::string& id : ids) {
    // Looked up after the question, since rows may have left the table meanwhile. With three
    // chosen and one gone, two deletes are raised.
    TVisibleCollectionItem* row = RowOfID(id);
    if (!row) continue;
    RaiseDelete(*row);
    // RaiseDelete may have removed the row itself, so the table is asked again by ID, and the row
    // pointer is not used after that call.
    if (RowOfID(id)) DeleteFromTable(id);
  }
  // The list rows stay, empty, until the refresh that follows.
  FilterRecords.DeleteIDs(ids);
  AfterDelete();
  if (!ActiveID.empty() && !RowOfID(ActiveID)) ActiveID.clear();
  EnableToolButtons();
  RepaintList();
  // Until this timer rebuilds the list, it has more rows than there are entries, and
  // ApplyRowChange answers such a mismatch with a full rebuild.
  TimerUpdateView->start();
}

std::vector<TTableViewBase::TMenuEntry> TClientListView::MenuEntries(const std::string& rowID) {
  // With several rows selected the active row is left alone, and the menu offers no disconnect.
  if (MultiList && MultiList->SelectedCount() <= 1) {
    ActiveID = RowOfID(rowID) ? rowID : std::string();
    EnableToolButtons();
  }
  std::vector<TMenuEntry> entries;
  if (MultiList && MultiList->SelectedCount() == 1) {
    const TVisibleCollectionItem* row = RowOfID(rowID);
    entries.push_back({CaptionText(34), "pci_card_delete.png", row && IsOpen(*row)});
    entries.push_back({"-", {}});
  }
  entries.push_back({CaptionText(7), "DeleteMini.png"});
  entries.push_back({CaptionText(9), "printer.png"});
  return entries;
}

void TClientListView::MenuClick(const std::string& menuID, const std::string& rowID) {
  // Entries are recognised by their caption, so these numbers must match those in MenuEntries,
  // even in a view whose tool buttons carry translated captions.
  auto is = [&](int caption) { return SameAnsiText(menuID, CaptionText(caption)); };
  if (is(34)) {
    // The menu's own row: the entry is offered only for the one row it was opened on.
    ActiveID = rowID;
    Trennen(rowID);
  } else if (is(7)) {
    // The rows chosen when the menu opened, whatever a push did to the selection since.
    DeleteRowsAsked(MenuRows().empty() ? SelectedIDs() : MenuRows());
  } else if (is(9)) {
    Drucken();
  }
}
