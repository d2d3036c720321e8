/*
 * Feeds a sortable, editable Qt grid from a protocol list that is shared under a lock, and lets
 * the user delete single entries. The table model owns its own copy of the rows and wraps each
 * change to them in the begin/end or changed signals Qt needs to keep the grid in step. The view
 * fills the model once while it is built, then appends entries as they arrive. Deletion goes by
 * entry number rather than row, because sorting, appending and removing all move rows. The
 * manager's lock is held just for the short list accesses, not while a question is open.
 */
#include "ViewProtokollUtils.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include "ColorConversion.h"
#include "DesignConstants.h"
#include "DialogUtils.h"
#include "FontsQt.h"
#include "HCControlsUtils.h"
#include "MenuManagerFMXUtils.h"
#include "PromptUtils.h"
#include "ProtocolUtils.h"

namespace {

constexpr char Font[] = "Verdana";
const char* const Headers[TProtocolEntries::ColumnCount] = {"Typ", "Datum", "Text"};
constexpr int ColumnWidths[2] = {120, 100};

// Closes every open popup when the grid is pressed.
class TClosePopupsOnPress : public QObject {
 public:
  using QObject::QObject;
  // Returning false passes the press on, so the grid still selects the row or starts an edit.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) CloseAllPopups(watched);
    return false;
  }
};

}  // namespace

void TProtocolTableModel::Load(const std::vector<TProtocolItem>& items) {
  beginResetModel();
  entries_.Load(items);
  endResetModel();
}

int TProtocolTableModel::Append(const TProtocolItem& item, size_t listIndex) {
  // A full view is emptied before the new entry goes in, so afterwards it shows that entry alone.
  // Just the model's rows are dropped here; the manager's list is not touched. The reset has to be
  // finished before the insert below starts, as Qt does not allow the two to be nested.
  if (entries_.Count() >= TProtocolEntries::MaxRows) {
    beginResetModel();
    entries_.Clear();
    endResetModel();
  }
  // The new row number is the count before the insert: with 3 rows present the entry becomes row
  // 3, and that is what the caller selects.
  const int row = static_cast<int>(entries_.Count());
  beginInsertRows({}, row, row);
  entries_.Add(item, listIndex);
  endInsertRows();
  return row;
}

bool TProtocolTableModel::RemoveNumber(uint64_t number) {
  // The row must be known before the removal, since beginRemoveRows has to be told it while the
  // entry is still there. An unknown number leaves the model unchanged and sends no signal.
  const long row = entries_.RowOfNumber(number);
  if (row < 0) return false;
  beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
  entries_.RemoveNumber(number);
  endRemoveRows();
  return true;
}

int TProtocolTableModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0; the same holds for the columns.
  return parent.isValid() ? 0 : static_cast<int>(entries_.Count());
}

int TProtocolTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TProtocolEntries::ColumnCount;
}

QVariant TProtocolTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= entries_.Count()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
      // The editor opens with the text shown, and the tooltip gives the whole text where the
      // column is too narrow for it.
      return QString::fromStdString(entries_.At(index.row()).Cells[index.column()]);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (index.column() == 1 ? Qt::AlignHCenter : Qt::AlignLeft));
    case Qt::ForegroundRole:
      return ToQColor(ColorGrey);
    case Qt::FontRole:
      return MakeQFont(Font, 14, 0);
    default:
      return {};
  }
}

bool TProtocolTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  entries_.SetCellText(index.row(), index.column(), value.toString().toStdString());
  emit dataChanged(index, index);
  return true;
}

QVariant TProtocolTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= TProtocolEntries::ColumnCount)
    return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(Headers[section]);
  if (role == Qt::FontRole) return MakeQFont(Font, 14, 0);
  return {};
}

Qt::ItemFlags TProtocolTableModel::flags(const QModelIndex& index) const {
  // Without this flag the edit triggers set on the grid would have no effect, as the base class
  // offers cells as read-only.
  return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void TProtocolTableModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  entries_.Sort(column, order == Qt::AscendingOrder);
  emit layoutChanged();
}

TViewProtokoll::TViewProtokoll(QWidget* parent, TProtocolManager& manager)
    : TViewBase(parent), manager_(manager) {
  setObjectName("ViewProtokoll");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Frame = new TRectangleControl(this);
  Frame->SetFillColor(ToQColor(ColorViewBackground));
  Frame->SetStrokeKind(TBrushKind::None);
  layout->addWidget(Frame);
  CreateView();
  if (Model->rowCount() > 0) SelectRow(Model->rowCount() - 1);
}

TViewProtokoll::~TViewProtokoll() = default;

void TViewProtokoll::CreateView() {
  Model = new TProtocolTableModel(this);
  Grid = new QTableView(Frame);
  Grid->setObjectName("ProtocolGrid");
  Grid->setModel(Model);
  SetAlign(Grid, TAlignLayout::Client);
  SetMargins(Grid, QMarginsF(100, 70, 100, 50));
  Grid->setFrameShape(QFrame::NoFrame);
  Grid->setWordWrap(true);
  Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Double click and the edit key open the cell editor; a single click just moves the focus that
  // the popup menu relies on.
  Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  Grid->setGridStyle(Qt::SolidLine);
  Grid->setStyleSheet(
      QStringLiteral("QTableView { background: white; gridline-color: #D4D4D4; }"
                     "QTableView::item { padding-left: 4px; padding-right: 4px; }"
                     "QTableView::item:selected { background: #DCE6F2; color: #404040; }"
                     "QHeaderView::section { background: #1F497D; color: white; border: none;"
                     " border-right: 1px solid #5C7FA8; padding: 4px; }"));
  QHeaderView* rows = Grid->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(30);
  QHeaderView* header = Grid->horizontalHeader();
  header->setFixedHeight(30);
  header->setDefaultAlignment(Qt::AlignCenter);
  header->setSectionResizeMode(QHeaderView::Fixed);
  // Only the first two columns have fixed widths, 120 and 100; the text column takes whatever is
  // left.
  header->setStretchLastSection(true);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  for (int c = 0; c < 2; ++c) header->resizeSection(c, ColumnWidths[c]);
  // Each click on a header sorts by that column, the second one the other way round.
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    // Clicking column 1 three times gives ascending, descending, ascending; a click on another
    // column starts at ascending again. The comparison needs the old sortColumn_, so that field is
    // updated afterwards.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                           : Qt::AscendingOrder;
    sortColumn_ = column;
    Grid->horizontalHeader()->setSortIndicatorShown(true);
    Grid->horizontalHeader()->setSortIndicator(column, sortOrder_);
    Model->sort(column, sortOrder_);
  });
  // Mouse presses reach the viewport, not the table widget itself, so the filter sits there. The
  // grid owns the filter and deletes it.
  Grid->viewport()->installEventFilter(new TClosePopupsOnPress(Grid));
  {
    // The lock covers the whole copy, so the list cannot change under the lock while it is read.
    auto lock = manager_.Lock();
    Model->Load(manager_.ProtocolItems().Items());
  }
  Grid->show();
}

void TViewProtokoll::SelectRow(int row) {
  if (row < 0 || row >= Model->rowCount()) return;
  const QModelIndex index = Model->index(row, 0);
  // The current index is what FocusedEntryNumber reads later, so selecting a row also decides
  // which entry the popup menu offers.
  Grid->setCurrentIndex(index);
  Grid->selectRow(row);
  Grid->scrollTo(index);
}

void TViewProtokoll::AddItem(const TProtocolItem& item) {
  if (Grid == nullptr) return;
  size_t listIndex = 0;
  {
    auto lock = manager_.Lock();
    const size_t count = manager_.ProtocolItems().Count();
    // The item is taken to be the last one in the list: with 5 items its index is 4. The index is
    // kept with the row and handed to DeleteProtocolItem when the entry is deleted.
    listIndex = count > 0 ? count - 1 : 0;
  }
  SelectRow(Model->Append(item, listIndex));
}

uint64_t TViewProtokoll::FocusedEntryNumber() const {
  const QModelIndex index = Grid->currentIndex();
  if (!index.isValid() || static_cast<size_t>(index.row()) >= Model->Entries().Count()) return 0;
  return Model->Entries().At(index.row()).Number;
}

void TViewProtokoll::OnPopUp(QMenu& menu, QObject* popupComponent) {
  MenuManagerFMXUtils::TMenuManager fallback;
  MenuManagerFMXUtils::TMenuManager& manager =
      GlobalFMXMenuManager != nullptr ? *GlobalFMXMenuManager : fallback;
  // Clearing comes before the checks, so a menu opened elsewhere or over no entry does not keep
  // items from an earlier opening.
  manager.ClearPopupMenuItems(this, &menu, false);
  // Only a menu opened on this view's grid, over a row that shows an entry.
  if (popupComponent == nullptr || (popupComponent != Grid && popupComponent != Grid->viewport()))
    return;
  const uint64_t number = FocusedEntryNumber();
  if (number == 0) return;
  // The view may be gone when the item is clicked, hence the guarded pointer. The number is
  // captured instead of the row, which may have moved by then.
  QPointer<TViewProtokoll> self(this);
  manager.CreateDefaultPopupMenuItem(
      nullptr, &menu, nullptr, "Eintrag löschen",
      [self, number](MenuManagerFMXUtils::TMenuItemEx*) {
        if (self) self->DeleteEntry(number);
      },
      0, true, false, nullptr, 0);
}

bool TViewProtokoll::DeleteEntry(uint64_t number) {
  if (Model->Entries().RowOfNumber(number) < 0) return false;
  TDialogManager fallback;
  TDialogManager& dialogs = GlobalDialogManager != nullptr ? *GlobalDialogManager : fallback;
  if (dialogs.JaNeinBox("Eintrag wirklich löschen?", TMsgDlgType::mtWarning) != mrYes) return false;
  // The rows may have changed while the question was open: look the entry up again.
  const long row = Model->Entries().RowOfNumber(number);
  if (row < 0) return false;
  // A copy, because the row is removed from the model below.
  const TProtocolEntry entry = Model->Entries().At(row);
  bool deleted = false;
  {
    auto lock = manager_.Lock();
    deleted = DeleteProtocolItem(manager_.ProtocolItems(), entry.Item, entry.ListIndex);
  }
  // The row goes even when the list no longer held the entry; the result speaks for the list
  // alone.
  Model->RemoveNumber(number);
  return deleted;
}
