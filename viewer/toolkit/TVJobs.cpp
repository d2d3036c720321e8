/*
 * Builds a sortable, editable tree grid on QTreeView, with keyboard commands and a header menu.
 * The nodes live in a model owned by the tree, and cells, columns and sort state are addressed by
 * logical column, whatever order the header shows. Header clicks change the tree's sort state
 * first; SortTree then reorders the nodes inside the model and refreshes the glyphs. Key presses
 * go through the command functions before Qt sees them, and the flags in Wants decide which events
 * take such a path. One column menu is shared by the trees: Execute binds it to a tree and builds
 * its entries, and MenuClick acts on that same tree later.
 */
#include "TVJobs.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <functional>

#include "ActionUtils.h"
#include "Animations.h"
#include "ClipboardUtils.h"
#include "EventHandlerUtils.h"
#include "KeyStateQt.h"
#include "LanguageClas.h"
#include "LanguageManagerClass.h"
#include "MachineUtils.h"
#include "MenuManagerUtils.h"

// While this is null, a header click does nothing and a right click on the header only emits
// HeaderRightClicked.
TTVGlobalEventHandler* GlobalTVGlobalEventHandler = nullptr;

namespace {

// Texts are fetched by slot number on every call; nothing is cached here.
QString Word(int number) {
  return QString::fromStdString(LanguageSlotText(GlobalLanguages2, number));
}

// The leading space lets the word be appended straight to a caption.
QString DirectionWord(TTreeSortDirection direction) {
  return " " + Word(direction == sdAscending ? 501 : 502);
}

TTreeSortDirection Reversed(TTreeSortDirection direction) {
  return direction == sdDescending ? sdAscending : sdDescending;
}

// Shows the hourglass for the length of a sort.
struct THourGlass {
  // The cursor is restored by the destructor, so it also comes back on an early return or an
  // exception. Declare it before the slow work, in the same scope.
  THourGlass() { SetHourGlassCursor(); }
  ~THourGlass() { SetDefaultCursor(); }
};

// The order is Shift, Ctrl, Alt, the same as in the triples HandleTreeKeyDown compares with. Other
// modifiers, such as the keypad flag, are dropped, so they cannot spoil an exact match.
TShiftState ShiftOf(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier),
          m.testFlag(Qt::AltModifier)};
}

}  // namespace

// ---- Sort state ----

THeaderClickResult PlainSortClick(TTreeSortState& state, int32_t column, int32_t columnCount) {
  // A new column keeps the current direction and only a second click on the same column reverses
  // it. From column 2 ascending, a click on 2 gives 2 descending, and a click on 4 then gives 4
  // descending.
  if (column != state.SortColumn)
    state.SortColumn = column;
  else
    state.SortDirection = Reversed(state.SortDirection);
  // The state has already taken the column, even one out of range; the result only tells the
  // caller whether there is something to sort by.
  return column >= 0 && column < columnCount ? THeaderClickResult::Sort
                                             : THeaderClickResult::Nothing;
}

// Decides by the modifiers what a click means and edits only the parts of the state that belong to
// it. For PlainSort the main column and direction are left untouched, because PlainSortClick needs
// the old column to tell a repeated click from a new one.
THeaderClickResult HeaderClickSortState(TTreeSortState& state, int32_t column, TShiftState shift) {
  TSubSortColumns& list = state.SubSortColumns;
  // True only when a main sort column exists and the click is on a different one; further sort
  // columns make sense only then.
  const bool mainSet = state.SortColumn >= 0 && column != state.SortColumn;
  auto inList = std::find_if(list.begin(), list.end(),
                             [&](const TSubSortColumn& c) { return c.ColumnIndex == column; });
  // A click without modifiers starts a new sort, so the further columns are dropped.
  if (!shift.Shift && !shift.Ctrl && !shift.Alt) {
    list.clear();
    return THeaderClickResult::PlainSort;
  }
  // Must be tested before the single modifiers, since the Shift branch below would also match. The
  // main column becomes -1, which makes SortTree leave the order alone.
  if (shift.Shift && shift.Ctrl) {
    state.SortColumn = -1;
    return THeaderClickResult::FillTv;
  }
  if (shift.Shift) {
    if (!mainSet) return THeaderClickResult::PlainSort;
    if (inList != list.end()) {
      // A second Shift-click on a further column reverses that column and keeps its rank in the
      // list.
      inList->SortDirection = Reversed(inList->SortDirection);
    } else {
      // The new column starts with the main column's direction and goes last, so it only decides
      // ties the earlier ones leave. With main column 0 ascending, a Shift-click on 3 adds 3
      // ascending with main column 0.
      list.push_back({column, state.SortDirection, state.SortColumn, state.SortDirection});
      // The first entry is the one SortSubsetString and ApplySubset read the main sort from. A
      // Shift-click on the main column can reverse it without clearing the list, so the direction
      // is brought up to date here.
      list.front().MainColumnSortDirection = state.SortDirection;
    }
    return THeaderClickResult::Sort;
  }
  if (shift.Ctrl) {
    if (!mainSet) return THeaderClickResult::PlainSort;
    // Ctrl only takes a further column out of the sort; on a column that is not in the list it
    // changes nothing.
    if (inList == list.end()) return THeaderClickResult::Nothing;
    list.erase(inList);
    return THeaderClickResult::Sort;
  }
  // Reached with Alt alone.
  return THeaderClickResult::Nothing;
}

// Describes a sort as readable text, main column first, then the further ones in rank order, such
// as "Name" and "City" each followed by its direction word and parted by a comma. The main column
// comes from the list's first entry, so an empty list gives an empty text.
QString SortSubsetString(const TSubSortColumns& list,
                         const std::function<QString(int32_t)>& caption) {
  if (list.empty()) return {};
  QStringList parts{caption(list.front().MainColumn) +
                    DirectionWord(list.front().MainColumnSortDirection)};
  for (const TSubSortColumn& c : list)
    parts << caption(c.ColumnIndex) + DirectionWord(c.SortDirection);
  QString text = parts.join(", ");
  // An empty direction word would leave the last part ending in a space.
  if (text.endsWith(' ')) text.chop(1);
  if (text.endsWith(',')) text.chop(1);
  return text;
}

// Stores a copy of the current list unless an equal one is there. Equal means the same number of
// entries and the same text ignoring case, so the comparison goes by captions and not by column
// numbers. Returns false for a duplicate and leaves the registry as it was.
bool SaveCurrentSubset(TTreeSortState& state, const std::function<QString(int32_t)>& caption) {
  const QString text = SortSubsetString(state.SubSortColumns, caption);
  for (const TSubSortColumns& saved : state.SubSortColumnsRegistry)
    if (saved.size() == state.SubSortColumns.size() &&
        SortSubsetString(saved, caption).compare(text, Qt::CaseInsensitive) == 0)
      return false;
  state.SubSortColumnsRegistry.push_back(state.SubSortColumns);
  return true;
}

// Makes a saved subset the current sort state but does not sort; the caller runs SortTree
// afterwards. An index outside the registry changes nothing and gives false.
bool ApplySubset(TTreeSortState& state, int index) {
  if (index < 0 || index >= static_cast<int>(state.SubSortColumnsRegistry.size())) return false;
  // A copy: later Shift-clicks on the current list must not edit the saved subset.
  state.SubSortColumns = state.SubSortColumnsRegistry[index];
  // The main column is not stored apart from the list, so it is taken from the first entry; an
  // empty subset keeps the main column in force.
  if (!state.SubSortColumns.empty()) {
    state.SortColumn = state.SubSortColumns.front().MainColumn;
    state.SortDirection = state.SubSortColumns.front().MainColumnSortDirection;
  }
  state.LastSubSortColumnsIndex = index;
  return true;
}

// The subsets behind the deleted one move down by one, so an index taken earlier may name another
// subset. The menu gets its indexes afresh each time it is built. The sort in force is not
// touched.
bool DeleteSubset(TTreeSortState& state, int index) {
  auto& registry = state.SubSortColumnsRegistry;
  if (index < 0 || index >= static_cast<int>(registry.size())) return false;
  registry.erase(registry.begin() + index);
  return true;
}

// ---- The model ----

class TVirtualTreeModel : public QAbstractItemModel {
 public:
  // Runs while the tree itself is still being constructed, so it may only store the reference and
  // must not call into the tree.
  explicit TVirtualTreeModel(TVirtualStringTree& tree) : tree_(tree) {}

  // Indexed by logical column, like the cells of a node. Dragging a header section changes only
  // the visual order held by the header.
  std::vector<TVirtualTreeColumn> Columns;
  // Owner of the top-level nodes. It is never shown as a row and stands for Qt's invalid index.
  TVirtualNode Root;

  // The index carries the node's address as its internal pointer, set in index() and IndexOf; an
  // invalid index gives null.
  TVirtualNode* NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TVirtualNode*>(index.internalPointer()) : nullptr;
  }
  // A linear search through the siblings, so its cost grows with their number. The node must have
  // a parent; IndexOf therefore turns the root away first.
  static int RowOf(const TVirtualNode* node) {
    const auto& siblings = node->Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i].get() == node) return static_cast<int>(i);
    return -1;
  }
  // Null and the root both give the invalid index, which Qt reads as the parent of the top level.
  // BeginInsert and parent() rely on this.
  QModelIndex IndexOf(const TVirtualNode* node, int column) const {
    if (node == nullptr || node == &Root) return {};
    return createIndex(RowOf(node), column, const_cast<TVirtualNode*>(node));
  }
  const TVirtualNode& Of(const QModelIndex& parent) const {
    return parent.isValid() ? *NodeOf(parent) : Root;
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    const TVirtualNode& p = Of(parent);
    // Qt may ask for positions that do not exist; these must give an invalid index and not reach
    // into Children.
    if (row < 0 || row >= static_cast<int>(p.Children.size()) || column < 0 ||
        column >= columnCount({}))
      return {};
    return createIndex(row, column, p.Children[row].get());
  }
  // Parents are always given in column 0, matching rowCount, which reports children only there.
  QModelIndex parent(const QModelIndex& child) const override {
    const TVirtualNode* node = NodeOf(child);
    return node == nullptr ? QModelIndex() : IndexOf(node->Parent, 0);
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(Of(parent).Children.size());
  }
  int columnCount(const QModelIndex&) const override { return static_cast<int>(Columns.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    const TVirtualNode* node = NodeOf(index);
    if (node == nullptr) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        // Display and edit share the text, so an editor opens with what the cell shows.
        return Cell(*node, index.column());
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Columns[index.column()].Alignment);
      case Qt::SizeHintRole:
        // A width of -1 means no hint. The height comes from the tree, which knows both the node's
        // own height and the default.
        return QSize(-1, tree_.NodeHeight(node));
      default:
        return {};
    }
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    TVirtualNode* node = NodeOf(index);
    if (node == nullptr || role != Qt::EditRole) return false;
    // A node may hold fewer cells than there are columns; the row is extended up to the edited
    // column. With 2 cells and column 4 it grows to 5, the ones between being empty.
    if (static_cast<int>(node->Cells.size()) <= index.column())
      node->Cells.resize(index.column() + 1);
    node->Cells[index.column()] = value.toString();
    emit dataChanged(index, index);
    return true;
  }
  // All cells are selectable and editable by flag, but without coEnabled in its column's options a
  // cell is not enabled, and Qt neither focuses nor edits it.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEditable;
    if (Columns[index.column()].Options & coEnabled) f |= Qt::ItemIsEnabled;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount({})) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Columns[section].Alignment);
    if (role != Qt::DisplayRole) return {};
    // The caption is put together from the live sort state on each query, so a change in the
    // further sort columns needs HeaderChanged to become visible.
    QString text = Columns[section].Text;
    // The header shows one sort glyph; the further sort columns carry theirs in the caption.
    if (tree_.Wants.HeaderDrawQueryElements)
      for (const TSubSortColumn& c : tree_.SortState().SubSortColumns)
        if (c.ColumnIndex == section)
          text += c.SortDirection == sdAscending ? QString(" \u25B2") : QString(" \u25BC");
    return text;
  }

  // Cells a node does not have read as empty, which lets columns be added without touching
  // existing nodes.
  static QString Cell(const TVirtualNode& node, int column) {
    return column >= 0 && column < static_cast<int>(node.Cells.size()) ? node.Cells[column]
                                                                       : QString();
  }

  // Reorders the nodes in place: every persistent index (focus, selection, expanded nodes)
  // follows its node to its new row.
  template <class F>
  void Relayout(F&& reorder) {
    // Announced before the list is read, because views and selection models may create persistent
    // indexes in response to this signal and those must be carried over too.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // Rows are about to change, so the nodes themselves are remembered. The reorder step must
    // therefore neither add nor free nodes.
    std::vector<std::pair<TVirtualNode*, int>> nodes;
    for (const QModelIndex& index : before) nodes.emplace_back(NodeOf(index), index.column());
    reorder();
    QModelIndexList after;
    // The new list must match the old one entry by entry, in the same order, since the change is
    // applied pairwise.
    for (const auto& [node, column] : nodes) after << IndexOf(node, column);
    changePersistentIndexList(before, after);
    emit layoutChanged();
  }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  // The row is where the child is going to stand. The child must be put there between BeginInsert
  // and EndInsert, or the view and the nodes disagree.
  void BeginInsert(TVirtualNode* parent, int row) { beginInsertRows(IndexOf(parent, 0), row, row); }
  void EndInsert() { endInsertRows(); }
  void HeaderChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }
  void BeginColumn(int column) { beginInsertColumns({}, column, column); }
  void EndColumn() { endInsertColumns(); }

 private:
  TVirtualStringTree& tree_;
};

namespace {

// Sorts the children of one node and then descends, so nodes change places only among their
// siblings. Cells are compared as text ignoring case: "10" comes before "9" when ascending, and
// empty cells come first.
void SortChildren(TVirtualNode& node, const TTreeSortState& state) {
  const auto compare = [&](const std::unique_ptr<TVirtualNode>& a,
                           const std::unique_ptr<TVirtualNode>& b) {
    const auto by = [&](int column, TTreeSortDirection direction) {
      const int c = TVirtualTreeModel::Cell(*a, column)
                        .compare(TVirtualTreeModel::Cell(*b, column), Qt::CaseInsensitive);
      // Negating the result reverses one column while the others keep their own direction.
      return direction == sdAscending ? c : -c;
    };
    if (int c = by(state.SortColumn, state.SortDirection); c != 0) return c < 0;
    // The further columns are asked in list order, and only when everything before them was equal.
    for (const TSubSortColumn& sub : state.SubSortColumns)
      if (int c = by(sub.ColumnIndex, sub.SortDirection); c != 0) return c < 0;
    return false;
  };
  // A stable sort keeps rows that are equal in all the sort columns in their previous order.
  std::stable_sort(node.Children.begin(), node.Children.end(), compare);
  for (auto& child : node.Children) SortChildren(*child, state);
}

// Visits a parent before its children, at all depths and whether expanded or not; the start node
// itself is not passed. AbsoluteIndex and NodeOfRowIndex share this order. The callback must not
// add or remove nodes, as the walk iterates over the live lists.
template <class F>
void ForEachNode(TVirtualNode& node, F&& f) {
  for (auto& child : node.Children) {
    f(child.get());
    ForEachNode(*child, f);
  }
}

}  // namespace

// ---- The tree ----

TTreeFontChooser TreeFontChooser = [](QFont& font, QWidget* parent) {
  // The argument is both the starting font and the result. It is changed only when the dialog is
  // confirmed, and the return value tells the caller whether to apply it.
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, parent);
  if (ok) font = chosen;
  return ok;
};

TVirtualStringTree::TVirtualStringTree(QWidget* parent)
    : QTreeView(parent), model_(std::make_unique<TVirtualTreeModel>(*this)) {
  setModel(model_.get());
  // Nodes can have their own heights, so the view must ask for the height of each row.
  setUniformRowHeights(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setIndentation(18);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(true);
  // The indicator stays hidden until UpdateSortGlyph finds a valid sort column.
  header()->setSortIndicatorShown(false);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  SetHeaderHeight(headerHeight_);
  // The cached row numbers are keyed by node address. They are dropped on reorder, reset and
  // insertion; a new operation that moves or frees nodes has to emit one of these signals too, or
  // stale numbers remain.
  const auto renumber = [this] { absoluteIndex_.clear(); };
  connect(model_.get(), &QAbstractItemModel::layoutChanged, this, renumber);
  connect(model_.get(), &QAbstractItemModel::modelReset, this, renumber);
  connect(model_.get(), &QAbstractItemModel::rowsInserted, this, renumber);
  // Writes a width the user drags back into the column, so that ColumnWidth and a later hide and
  // show use it.
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    // Hiding a section resizes it to 0 first; that is no width of the column.
    if (column < ColumnCount() && size > 0 && !header()->isSectionHidden(column))
      Column(column).Width = size;
  });
  // The signal carries no modifiers, so they are read from the application at the moment of the
  // click.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (Wants.HeaderClick && GlobalTVGlobalEventHandler != nullptr)
      GlobalTVGlobalEventHandler->DoTvHeaderClickEx(this, column,
                                                    ShiftOf(QApplication::keyboardModifiers()));
  });
  connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    emit HeaderRightClicked(pos);
    if (!Wants.HeaderMouseDown || GlobalTVGlobalEventHandler == nullptr) return;
    TTVGlobalEventHandler* h = GlobalTVGlobalEventHandler;
    // The x position picks the column in the header's own coordinates. The empty arguments switch
    // off the matching callbacks, while the two small lambdas allow the columns entry and the sort
    // subsets. The handler pointer kept in the click callback is why the handler's destructor
    // frees the menu.
    ColumnsMenu().Execute(
        this, {}, [](QObject*, TVirtualStringTree*, int, bool& can) { can = true; }, {},
        [h](QObject* s, TVirtualStringTree* tv, int c) { h->OnGroupColumnClick(s, tv, c); }, {},
        [](QObject*, TVirtualStringTree*, bool& can) { can = true; }, pos.x(), pos.y());
  });
}

// The model is a member and is destroyed before the QTreeView base, so the view has to let go of
// it first.
TVirtualStringTree::~TVirtualStringTree() { setModel(nullptr); }

int TVirtualStringTree::ColumnCount() const { return static_cast<int>(model_->Columns.size()); }

// The column is always added last and its number returned. The width can be set only after
// EndColumn, because the header has no section for it before.
int TVirtualStringTree::AddColumn(const QString& caption, int width, Qt::Alignment alignment) {
  const int index = ColumnCount();
  model_->BeginColumn(index);
  model_->Columns.push_back({caption, width, alignment, DefaultColumnOptions});
  model_->EndColumn();
  SetColumnWidth(index, width);
  return index;
}

// Throws std::out_of_range for an unknown column. Writing through the reference does not reach the
// header; call ColumnChanged afterwards.
TVirtualTreeColumn& TVirtualStringTree::Column(int index) { return model_->Columns.at(index); }
const TVirtualTreeColumn& TVirtualStringTree::Column(int index) const {
  return model_->Columns.at(index);
}

// Brings the header in line with the column's stored options, width and caption. A hidden section
// is not resized; its stored width is applied when it is shown again.
void TVirtualStringTree::ColumnChanged(int index) {
  if (index < 0 || index >= ColumnCount()) return;
  const bool visible = Column(index).Options & coVisible;
  header()->setSectionHidden(index, !visible);
  if (visible) header()->resizeSection(index, Column(index).Width);
  model_->HeaderChanged(index, index);
}

// The stored width, which a hidden column keeps, not the section's current size.
int TVirtualStringTree::ColumnWidth(int index) const {
  return index >= 0 && index < ColumnCount() ? Column(index).Width : 0;
}
// The rows give their height only, so the widest text is measured here: every row that is
// shown (its parents expanded), with the indent of its level in the first visible column.
int TVirtualStringTree::ColumnContentWidth(int index) const {
  if (index < 0 || index >= ColumnCount()) return 0;
  const QFontMetrics metrics(font());
  // The style's text margin plus one pixel on both sides: a style margin of 2 gives 6.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  const bool indented = header()->visualIndex(index) == 0;
  int widest = 0;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int level) {
    for (int row = 0; row < model()->rowCount(parent); ++row) {
      const QModelIndex cell = model()->index(row, index, parent);
      // With an indentation of 18 and a decorated root, a node at level 2 is indented by 18 * 3 =
      // 54 pixels.
      const int indent = indented ? indentation() * (level + (rootIsDecorated() ? 1 : 0)) : 0;
      widest =
          std::max(widest, indent + margin +
                               metrics.horizontalAdvance(cell.data(Qt::DisplayRole).toString()));
      // Children and the expanded state hang on column 0, whatever column is being measured.
      const QModelIndex first = model()->index(row, 0, parent);
      if (isExpanded(first)) walk(first, level + 1);
    }
  };
  walk(QModelIndex(), 0);
  // The caption counts towards the width only while the header is shown.
  const int caption = header()->isHidden() ? 0 : header()->sectionSizeHint(index);
  return std::max(widest, caption);
}

// Negative widths become 0. For a hidden column only the stored width changes, as resizing its
// section would work against the hiding.
void TVirtualStringTree::SetColumnWidth(int index, int width) {
  if (index < 0 || index >= ColumnCount()) return;
  Column(index).Width = std::max(width, 0);
  if (!header()->isSectionHidden(index)) header()->resizeSection(index, Column(index).Width);
}
int TVirtualStringTree::ColumnPosition(int index) const { return header()->visualIndex(index); }
// Moves a column on screen only; its logical index, its cells and any sort state naming it stay
// valid. The position is clamped, so 99 in a tree of 5 columns means the last place, 4.
void TVirtualStringTree::SetColumnPosition(int index, int position) {
  if (index < 0 || index >= ColumnCount()) return;
  position = std::clamp(position, 0, ColumnCount() - 1);
  header()->moveSection(header()->visualIndex(index), position);
}
bool TVirtualStringTree::ColumnVisible(int index) const {
  return index >= 0 && index < ColumnCount() && (Column(index).Options & coVisible);
}
void TVirtualStringTree::SetColumnVisible(int index, bool visible) {
  if (index < 0 || index >= ColumnCount()) return;
  uint32_t& options = Column(index).Options;
  options = visible ? (options | coVisible) : (options & ~coVisible);
  ColumnChanged(index);
}
// The x is relative to the header's viewport; the result is -1 where there is no section.
int TVirtualStringTree::ColumnAt(int x) const { return header()->logicalIndexAt(x); }

// Appends a row under the given node, or at the top level for null, without applying the current
// sort. The tree owns the node; the returned pointer stays valid until Clear or the end of the
// tree.
TVirtualNode* TVirtualStringTree::AddChild(TVirtualNode* parent, std::vector<QString> cells) {
  TVirtualNode* p = parent == nullptr ? &model_->Root : parent;
  const int row = static_cast<int>(p->Children.size());
  model_->BeginInsert(p, row);
  auto node = std::make_unique<TVirtualNode>();
  node->Parent = p;
  node->Cells = std::move(cells);
  TVirtualNode* added = node.get();
  p->Children.push_back(std::move(node));
  model_->EndInsert();
  return added;
}

// Frees all nodes, so node pointers held elsewhere become invalid. Columns and sort state stay.
// The reset also drops the cached row numbers and the view's focus and selection.
void TVirtualStringTree::Clear() {
  model_->BeginReset();
  model_->Root.Children.clear();
  model_->EndReset();
}

// Counts nodes at all levels, collapsed ones included, by walking the whole tree.
int TVirtualStringTree::NodeCount() const {
  int count = 0;
  ForEachNode(model_->Root, [&](TVirtualNode*) { ++count; });
  return count;
}

TVirtualNode* TVirtualStringTree::RootNode() const { return &model_->Root; }
TVirtualNode* TVirtualStringTree::NodeOf(const QModelIndex& index) const {
  return model_->NodeOf(index);
}
QModelIndex TVirtualStringTree::IndexOf(const TVirtualNode* node, int column) const {
  return model_->IndexOf(node, column);
}
TVirtualNode* TVirtualStringTree::FocusedNode() const { return NodeOf(currentIndex()); }
// Keeps the focused column, or takes column 0 when nothing was focused. A null node clears the
// focus.
void TVirtualStringTree::SetFocusedNode(TVirtualNode* node) {
  const int column = FocusedColumn();
  setCurrentIndex(IndexOf(node, column < 0 ? 0 : column));
}
int TVirtualStringTree::FocusedColumn() const {
  return currentIndex().isValid() ? currentIndex().column() : -1;
}
// NoUpdate moves only the focus, so the selected rows stay as they are.
void TVirtualStringTree::SetFocusedColumn(int column) {
  if (FocusedNode() != nullptr && column >= 0 && column < ColumnCount())
    selectionModel()->setCurrentIndex(IndexOf(FocusedNode(), column),
                                      QItemSelectionModel::NoUpdate);
}

// Numbers start at 0 and run through collapsed children too: with A holding A1 and A2, followed by
// B, they are A 0, A1 1, A2 2, B 3. A node that is not in this tree gives -1.
int TVirtualStringTree::AbsoluteIndex(const TVirtualNode* node) const {
  // Painting asks for every row in sight; one pass numbers them all until the nodes change.
  if (absoluteIndex_.empty()) {
    int index = 0;
    ForEachNode(model_->Root, [&](TVirtualNode* n) { absoluteIndex_.emplace(n, index++); });
  }
  const auto it = absoluteIndex_.find(node);
  return it == absoluteIndex_.end() ? -1 : it->second;
}
int TVirtualStringTree::FocusedRowIndex() const {
  return FocusedNode() == nullptr ? -1 : AbsoluteIndex(FocusedNode());
}
// The reverse of AbsoluteIndex; null when no node has that number. It walks the whole tree each
// time, so avoid it in loops over rows.
TVirtualNode* TVirtualStringTree::NodeOfRowIndex(int row) const {
  int index = 0;
  TVirtualNode* found = nullptr;
  ForEachNode(model_->Root, [&](TVirtualNode* n) {
    if (index++ == row) found = n;
  });
  return found;
}

QString TVirtualStringTree::CellText(const TVirtualNode* node, int column) const {
  return node == nullptr ? QString() : TVirtualTreeModel::Cell(*node, column);
}
// A null node or a negative column gives an invalid index, and setData then changes nothing.
void TVirtualStringTree::SetCellText(TVirtualNode* node, int column, const QString& text) {
  model_->setData(IndexOf(node, column), text, Qt::EditRole);
}

// A node height of 0 or less means the node has none of its own and follows the default.
int TVirtualStringTree::NodeHeight(const TVirtualNode* node) const {
  return node != nullptr && node->NodeHeight > 0 ? node->NodeHeight : defaultNodeHeight_;
}
void TVirtualStringTree::SetNodeHeight(TVirtualNode* node, int height) {
  if (node == nullptr) return;
  node->NodeHeight = height;
  // The view keeps row heights it has already laid out. Scheduling the layout lets a loop over
  // many nodes end in a single new layout.
  scheduleDelayedItemsLayout();
}
void TVirtualStringTree::SetDefaultNodeHeight(int32_t height) {
  defaultNodeHeight_ = std::max(height, 1);
  scheduleDelayedItemsLayout();
}

// selectedRows lists a row once, and only if it is selected in full, so a node is not repeated.
// The order need not be that of the tree.
std::vector<TVirtualNode*> TVirtualStringTree::SelectedNodes() const {
  std::vector<TVirtualNode*> nodes;
  for (const QModelIndex& index : selectionModel()->selectedRows()) nodes.push_back(NodeOf(index));
  return nodes;
}

int32_t TVirtualStringTree::HeaderHeight() const { return headerHeight_; }
void TVirtualStringTree::SetHeaderHeight(int32_t height) {
  headerHeight_ = std::max(height, 1);
  header()->setFixedHeight(headerHeight_);
}
QFont TVirtualStringTree::HeaderFont() const { return header()->font(); }
void TVirtualStringTree::SetHeaderFont(const QFont& font) { header()->setFont(font); }

// A main column out of range hides the indicator. The header texts are refreshed in both cases,
// because the glyphs of the further sort columns are part of the captions.
void TVirtualStringTree::UpdateSortGlyph() {
  const bool sorted = sortState_.SortColumn >= 0 && sortState_.SortColumn < ColumnCount();
  header()->setSortIndicatorShown(sorted);
  if (sorted)
    header()->setSortIndicator(sortState_.SortColumn, sortState_.SortDirection == sdAscending
                                                          ? Qt::AscendingOrder
                                                          : Qt::DescendingOrder);
  model_->HeaderChanged(0, std::max(ColumnCount() - 1, 0));
}

// Without a main column the nodes keep their order, but the glyphs are still updated.
void TVirtualStringTree::SortTree() {
  if (sortState_.SortColumn >= 0)
    model_->Relayout([this] { SortChildren(model_->Root, sortState_); });
  UpdateSortGlyph();
}

void TVirtualStringTree::DoSetActions() const {
  if (OnSetActions) OnSetActions();
}

void TVirtualStringTree::DoactEdit() {
  if (OnactEdit) OnactEdit(this);
}

namespace {

// Accepts exactly one character: a digit, a basic Latin letter, backspace, or one of the listed
// signs and umlauts. Keys that produce no text, such as the arrows, are refused.
bool StartsCellEdit(const QString& text) {
  if (text.size() != 1) return false;
  const QChar c = text.front();
  static const QString extra = QStringLiteral("*+,-./\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC");
  return c == '\b' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         extra.contains(c);
}

}  // namespace

// While incremental search is on, typed characters are left to it. Otherwise a matching character
// counts as used even in column 1 or without a current cell, where no edit is tried, so Qt does
// not get the key.
bool TVirtualStringTree::StartEditWithKey(QKeyEvent* event) {
  if (IncrementalSearch != TIncrementalSearch::isNone || !StartsCellEdit(event->text()))
    return false;
  if (FocusedColumn() != 1 && currentIndex().isValid())
    edit(currentIndex(), QAbstractItemView::AnyKeyPressed, event);
  return true;
}

void TVirtualStringTree::keyPressEvent(QKeyEvent* event) {
  if (Wants.KeyDown) {
    int key = VirtualKeyOf(*event);
    // The tree's own commands come first; a key they report as used reaches neither the edit step
    // nor Qt. A false result may still mean that something was done, as with copy and paste.
    if (HandleTreeKeyDown(this, key, ShiftOf(event->modifiers()), OnDragUpDownNode, {})) {
      event->accept();
      if (Wants.KeyAction) DoSetActions();
      return;
    }
  }
  if (Wants.KeyPress) {
    // Enter is tested before the typed characters and goes to the owner's edit callback instead of
    // Qt's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      DoactEdit();
      return;
    }
    if (StartEditWithKey(event)) {
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
  // Called after the base class, so the owner's actions see the new focus and selection.
  if (Wants.KeyAction) DoSetActions();
}

void TVirtualStringTree::keyReleaseEvent(QKeyEvent* event) {
  QTreeView::keyReleaseEvent(event);
  if (Wants.KeyUp) DoSetActions();
}
void TVirtualStringTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeView::mouseReleaseEvent(event);
  if (Wants.MouseUp) DoSetActions();
}
// With the flag set, the owner's edit callback replaces Qt's double click, including its expanding
// and collapsing of nodes.
void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* event) {
  if (Wants.DblClick)
    DoactEdit();
  else
    QTreeView::mouseDoubleClickEvent(event);
}
void TVirtualStringTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base class has to run first: it updates the view for the new current cell.
  QTreeView::currentChanged(current, previous);
  if (Wants.FocusChanged) DoSetActions();
}

void TVirtualStringTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  if (Wants.BeforeItemErase) {
    // The stripe is painted before the row, or it would cover the text. An invalid colour means no
    // stripe.
    const QColor colour = EraseTreeRowAlternating(this, NodeOf(index));
    if (colour.isValid()) painter->fillRect(option.rect, colour);
  }
  QTreeView::drawRow(painter, option, index);
}

// Replaces Qt's own search. It takes the first match from the top of the tree, not from the
// focused row, and the focus moves only after the walk, since the comparison reads the focused
// column.
void TVirtualStringTree::keyboardSearch(const QString& search) {
  if (IncrementalSearch == TIncrementalSearch::isNone) return;
  TVirtualNode* match = nullptr;
  ForEachNode(model_->Root, [&](TVirtualNode* n) {
    if (match == nullptr && CompareTreeIncrementalSearch(this, n, search) == 0) match = n;
  });
  if (match != nullptr) {
    SetFocusedNode(match);
    scrollTo(currentIndex());
  }
}

// ---- Tree operations ----

void SetTreeFixedColumn(bool Fixed, TVirtualStringTree* Tv) {
  if (Tv == nullptr) return;
  Tv->FixedColumn = Fixed;
  bool pinned = false;
  // Goes by visual position, so the pinned column is the leftmost visible one and not necessarily
  // column 0. Unpinning clears the flag on all columns.
  for (int visual = 0; visual < Tv->ColumnCount(); ++visual) {
    const int column = Tv->header()->logicalIndex(visual);
    uint32_t& options = Tv->Column(column).Options;
    if (Fixed && !pinned && (options & coVisible)) {
      options |= coFixed;
      pinned = true;
    } else if (!Fixed) {
      options &= ~coFixed;
    }
  }
  // The pinned column stays the first one: it cannot be dragged away.
  Tv->header()->setFirstSectionMovable(!Fixed);
  Tv->viewport()->update();
}

// Returns 0 for a match and -1 otherwise; the result gives no order and is not fit for sorting.
// The focused column is compared, or column 0 when nothing is focused.
int CompareTreeIncrementalSearch(const TVirtualStringTree* Tv, const TVirtualNode* Node,
                                 const QString& SearchText) {
  if (Tv == nullptr || Node == nullptr) return -1;
  const int column = std::max(Tv->FocusedColumn(), 0);
  const QString cell = Tv->CellText(Node, column);
  if (cell.isEmpty()) return -1;
  // In this mode only top-level nodes can match.
  if (Tv->IncrementalSearch == TIncrementalSearch::isVisibleOnly && Node->Parent != Tv->RootNode())
    return -1;
  // Only the shorter length is compared, so "an" matches the cell "Anna", and "Anna" also matches
  // a cell that holds just "An". An empty search matches any cell with text.
  const int n = std::min(cell.size(), SearchText.size());
  return SearchText.left(n).toUpper().compare(cell.left(n), Qt::CaseInsensitive) == 0 ? 0 : -1;
}

QColor EraseTreeRowAlternating(const TVirtualStringTree* Tv, const TVirtualNode* Node) {
  // The stripes are switched on by a DefaultText that begins with '1'.
  if (Tv == nullptr || Node == nullptr || !Tv->DefaultText.startsWith('1')) return {};
  // The colour goes by the node's number in the whole tree, collapsed children counted, so
  // expanding a node does not recolour the rows below it.
  return Tv->AbsoluteIndex(Node) % 2 == 1 ? QColor(0xFF, 0xFF, 0xF0) : QColor(0xEB, 0xFC, 0xFB);
}

namespace {

// The width of one column as an animatable property; one per column, kept by the tree.
class TColumnWidth : public QObject {
  Q_OBJECT
  Q_PROPERTY(int width READ Width WRITE SetWidth)

 public:
  // The tree is the parent and frees the object. Because the Q_OBJECT class is defined in this
  // source file, TVJobs.moc has to be included at the end.
  TColumnWidth(TVirtualStringTree* tree, int column)
      : QObject(tree), tree_(tree), column_(column) {}
  int Width() const { return tree_->ColumnWidth(column_); }
  void SetWidth(int width) { tree_->SetColumnWidth(column_, width); }

 private:
  TVirtualStringTree* tree_;
  int column_;
};

// Grows or shrinks the column to its widest text, caption included, in a short animation.
void AnimateColumnToContents(TVirtualStringTree* Tv, int column) {
  const QString name = QStringLiteral("columnWidth%1").arg(column);
  // The object name holds the column number, so a second fit of the same column finds the existing
  // object again and no new one piles up.
  auto* width = Tv->findChild<TColumnWidth*>(name, Qt::FindDirectChildrenOnly);
  if (width == nullptr) {
    width = new TColumnWidth(Tv, column);
    width->setObjectName(name);
  }
  AnimateProperty(width, "width", Tv->ColumnContentWidth(column), ColumnFitMs);
}

}  // namespace

// Fits the column whose right edge was clicked, or all columns while Ctrl is held, hidden ones
// included.
void AutoFitTreeColumn(TVirtualStringTree* Tv, int Column, int ClickX) {
  if (Tv == nullptr || Column < 0 || Column >= Tv->ColumnCount()) return;
  QHeaderView* header = Tv->header();
  if (IsKeyDown(VK_CONTROL)) {
    for (int c = 0; c < Tv->ColumnCount(); ++c) AnimateColumnToContents(Tv, c);
    return;
  }
  const int rightEdge = header->sectionViewportPosition(Column) + header->sectionSize(Column);
  // A click away from the right edge is taken as one on the left edge, which belongs to the column
  // before. For a section from 100 to 180, x = 175 fits this column and x = 103 the one to its
  // left.
  if (ClickX < rightEdge - 10) {
    // Hidden columns on the left are skipped; if no visible one is found, the clicked column
    // itself is fitted.
    for (int visual = header->visualIndex(Column) - 1; visual >= 0; --visual) {
      const int before = header->logicalIndex(visual);
      if (!header->isSectionHidden(before)) {
        Column = before;
        break;
      }
    }
  }
  AnimateColumnToContents(Tv, Column);
}

namespace {

void ChangeRowHeights(TVirtualStringTree* Tv, const std::vector<TVirtualNode*>& nodes, int delta,
                      const TOnPerNode& OnPerNode) {
  for (TVirtualNode* node : nodes) {
    const int height = Tv->NodeHeight(node);
    // Starts from the height in effect, so a node on the default gets its own height here.
    // Stepping stops at 2 and at 1000, but the callback below runs for unchanged nodes too.
    if ((delta < 0 && height > 2) || (delta > 0 && height < 1000))
      Tv->SetNodeHeight(node, height + delta);
    if (OnPerNode) OnPerNode(Tv, node);
  }
}

// Nodes without their own height follow the new default by themselves; the others are shifted by
// the same amount, so the differences remain.
void ChangeDefaultHeight(TVirtualStringTree* Tv, int delta, const TOnPerNode& OnPerNode) {
  Tv->SetDefaultNodeHeight(Tv->DefaultNodeHeight() + delta);
  ForEachNode(*Tv->RootNode(), [&](TVirtualNode* node) {
    // Shrinking stops at 2, which also keeps the height above 0, where it would mean "use the
    // default".
    if (node->NodeHeight > 0 && (delta > 0 || node->NodeHeight > 2))
      Tv->SetNodeHeight(node, node->NodeHeight + delta);
    if (OnPerNode) OnPerNode(Tv, node);
  });
  // The header follows the row height up to 26: a default of 20 gives 20, one of 30 gives 26.
  Tv->SetHeaderHeight(std::min(Tv->DefaultNodeHeight(), 26));
}

void PasteIntoFocusedCell(TVirtualStringTree* Tv) {
  TVirtualNode* node = Tv->FocusedNode();
  if (node == nullptr || Tv->FocusedColumn() < 0) return;
  // An editor starts with its whole text selected, so a paste into it replaces the cell.
  Tv->SetCellText(node, Tv->FocusedColumn(), QGuiApplication::clipboard()->text());
  Tv->setFocus();
}

// The change is made to the tree's font, and the header then takes over either the style or the
// point size, never the family, so a separately chosen header font survives.
void ChangeFont(TVirtualStringTree* Tv, const std::function<void(QFont&)>& change,
                bool headerTakesStyleOnly) {
  QFont font = Tv->font();
  change(font);
  Tv->setFont(font);
  QFont headerFont = Tv->HeaderFont();
  if (headerTakesStyleOnly) {
    headerFont.setBold(font.bold());
    headerFont.setItalic(font.italic());
    headerFont.setUnderline(font.underline());
    headerFont.setStrikeOut(font.strikeOut());
  } else {
    headerFont.setPointSize(font.pointSize());
  }
  Tv->SetHeaderFont(headerFont);
}

// Needs a focused column even when all are widened. Without one it returns false and the key goes
// on to Qt.
bool WidenColumns(TVirtualStringTree* Tv, int delta, bool all) {
  const int focused = Tv->FocusedColumn();
  if (focused < 0) return false;
  for (int c = 0; c < Tv->ColumnCount(); ++c)
    if (all || c == focused) Tv->SetColumnWidth(c, Tv->ColumnWidth(c) + delta);
  return true;
}

// Handles keys pressed with Alt alone; true means the key is used up.
bool AltKeys(TVirtualStringTree* Tv, int Key) {
  switch (Key) {
    case VK_MULTIPLY:
    case VK_OEM_PLUS: {
      THourGlass busy;
      Tv->expandAll();
      return true;
    }
    case VK_DIVIDE:
    case VK_0 + 7:
      Tv->collapseAll();
      return true;
    case VK_LEFT:
    case VK_RIGHT: {
      TVirtualNode* node = Tv->FocusedNode();
      // A top-level node has no parent row to go to; the key is still used up.
      if (node == nullptr || node->Parent == Tv->RootNode()) return true;
      TVirtualNode* target = node->Parent;
      if (Key == VK_RIGHT) {
        // Alt+Right goes to the row after the parent: from A2 under A, followed by B, it leads to
        // B. The parent is focused first, so when it has no next sibling the focus rests there
        // with nothing selected.
        Tv->SetFocusedNode(target);
        Tv->clearSelection();
        const auto& siblings = target->Parent->Children;
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& s) { return s.get() == target; });
        if (it == siblings.end() || ++it == siblings.end()) return true;
        target = it->get();
      }
      Tv->SetFocusedNode(target);
      Tv->clearSelection();
      // Selects the whole row, which SelectedNodes needs to report the node.
      Tv->selectionModel()->select(Tv->IndexOf(target, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
      return true;
    }
    default:
      return false;
  }
}

bool CtrlKeys(TVirtualStringTree* Tv, int Key, const TOnPerNode& OnPerNode) {
  switch (Key) {
    case VK_RIGHT:
    case VK_LEFT:
      return WidenColumns(Tv, Key == VK_RIGHT ? 2 : -2, false);
    case VK_UP:
      // Stepping stops at 10, so the rows cannot be shrunk further by key.
      if (Tv->DefaultNodeHeight() > 10) ChangeDefaultHeight(Tv, -1, OnPerNode);
      return true;
    case VK_DOWN:
      ChangeDefaultHeight(Tv, 1, OnPerNode);
      return true;
    case VK_INSERT:
    case VK_A + 2:  // C
      SetClipboardText(Tv->CellText(Tv->FocusedNode(), Tv->FocusedColumn()).toStdString());
      // False passes the key on to the rest of the key handling, although the copy has been made;
      // paste below does the same.
      return false;
    case VK_A + 21:  // V
      PasteIntoFocusedCell(Tv);
      return false;
    default:
      return false;
  }
}

bool ShiftCtrlKeys(TVirtualStringTree* Tv, int Key, const TOnPerNode& OnPerNode) {
  switch (Key) {
    case VK_RIGHT:
    case VK_LEFT:
      return WidenColumns(Tv, Key == VK_RIGHT ? 2 : -2, true);
    case VK_UP:
    case VK_DOWN: {
      std::vector<TVirtualNode*> nodes = Tv->SelectedNodes();
      // With no more than one selected row the focused node is taken. It can be null, hence the
      // test before the heights are changed.
      if (nodes.size() <= 1) nodes = {Tv->FocusedNode()};
      if (nodes.front() != nullptr) ChangeRowHeights(Tv, nodes, Key == VK_UP ? -1 : 1, OnPerNode);
      return true;
    }
    default:
      return false;
  }
}

bool ShiftAltCtrlKeys(TVirtualStringTree* Tv, int Key) {
  switch (Key) {
    case VK_ADD:
    case VK_SUBTRACT: {
      const int delta = Key == VK_ADD ? 1 : -1;
      // Changes the point size by one, never below 1, and gives the header the same size.
      ChangeFont(
          Tv, [&](QFont& f) { f.setPointSize(std::max(f.pointSize() + delta, 1)); }, false);
      return true;
    }
    case VK_A + 5:  // F
      ChangeFont(
          Tv, [](QFont& f) { f.setBold(!f.bold()); }, true);
      return true;
    case VK_A + 18: {  // S
      QFont font = Tv->font();
      // The chosen font applies to the rows only; the header has its own key.
      if (TreeFontChooser && TreeFontChooser(font, Tv)) Tv->setFont(font);
      return true;
    }
    case VK_A + 7: {  // H
      QFont font = Tv->HeaderFont();
      if (TreeFontChooser && TreeFontChooser(font, Tv)) Tv->SetHeaderFont(font);
      return true;
    }
    case VK_RIGHT:
    case VK_LEFT:
      Tv->SetIndent(Tv->Indent() + (Key == VK_RIGHT ? 1 : -1));
      return true;
    default:
      return false;
  }
}

}  // namespace

// Picks the command group by the exact set of modifiers, so Ctrl+Up and Shift+Ctrl+Up never reach
// the same code. Returns true when the key is used up and must not go on to Qt.
bool HandleTreeKeyDown(TVirtualStringTree* Tv, int& Key, TShiftState Shift,
                       const TOnDragUpDownNode& OnDragUpDownNode, const TOnPerNode& OnPerNode) {
  if (Tv == nullptr) return false;
  if (Shift == TShiftState{false, false, true}) return AltKeys(Tv, Key);
  if (Shift == TShiftState{false, true, true}) {
    if (Key != VK_UP && Key != VK_DOWN) return false;
    // Ctrl+Alt with Up or Down is used up even if there is no focused node or no callback, so Qt
    // does not move the focus instead.
    if (Tv->FocusedNode() != nullptr && OnDragUpDownNode)
      OnDragUpDownNode(Tv, Tv->FocusedNode(), Key == VK_UP);
    return true;
  }
  if (Shift == TShiftState{false, true, false}) return CtrlKeys(Tv, Key, OnPerNode);
  if (Shift == TShiftState{true, false, false}) {
    // Pastes and still reports the key as not used.
    if (Key == VK_INSERT) PasteIntoFocusedCell(Tv);
    return false;
  }
  if (Shift == TShiftState{true, true, false}) return ShiftCtrlKeys(Tv, Key, OnPerNode);
  if (Shift == TShiftState{true, true, true}) return ShiftAltCtrlKeys(Tv, Key);
  return false;
}

// ---- The handler ----

TTVGlobalEventHandler::~TTVGlobalEventHandler() { FreeColumnsMenu(); }

// Sets all callbacks and flags of a tree in one go; a second call replaces them, including those
// passed empty.
void TTVGlobalEventHandler::SetDefaultEvents(
    TVirtualStringTree* Tv, std::function<void()> OnSetActions,
    std::function<void(TVirtualStringTree*)> OnactEdit, bool WantOnAdvancedHeaderDraw,
    bool WantOnBeforeItemErase, bool WantOnDblClick, bool WantOnFocusChanged,
    bool WantOnHeaderClick, bool WantOnHeaderDrawQueryElements, bool WantOnHeaderMouseDown,
    bool WantOnIncrementalSearch, bool WantOnKeyAction, bool WantOnKeyDown, bool WantOnKeyPress,
    bool WantOnKeyUp, bool WantOnMouseUp, TOnDragUpDownNode OnDragUpDownNode) {
  if (Tv == nullptr) return;
  Tv->OnSetActions = std::move(OnSetActions);
  Tv->OnactEdit = std::move(OnactEdit);
  Tv->OnDragUpDownNode = std::move(OnDragUpDownNode);
  // Both drawing wishes are needed; SortTreeByHeaderColumn chooses its path by this.
  Tv->HasHeaderDrawEvents = WantOnAdvancedHeaderDraw && WantOnHeaderDrawQueryElements;
  // Filled by position: the order has to match the field order of Wants, and as all values are
  // bool the compiler does not notice a swap.
  Tv->Wants = {WantOnBeforeItemErase,
               WantOnDblClick,
               WantOnFocusChanged,
               WantOnHeaderClick,
               WantOnHeaderDrawQueryElements,
               WantOnHeaderMouseDown,
               WantOnKeyAction,
               WantOnKeyDown,
               WantOnKeyPress,
               WantOnKeyUp,
               WantOnMouseUp};
  Tv->IncrementalSearch =
      WantOnIncrementalSearch ? TIncrementalSearch::isAll : TIncrementalSearch::isNone;
}

// Sorts by a clicked column, reversing on a repeated click. In a tree without the header draw
// events, nothing happens while Shift or Ctrl is held, as plain sorting is then not meant.
void TTVGlobalEventHandler::SortTreeByHeaderColumn(TVirtualStringTree* Tv, int Column) {
  if (Tv == nullptr) return;
  if (Tv->HasHeaderDrawEvents) {
    if (GlobalLanguageManager != nullptr)
      GlobalLanguageManager->WantVisibleMessageEXEX(GlobalLanguages2, 492, {});
  } else if (IsKeyDown(VK_SHIFT) || IsKeyDown(VK_CONTROL)) {
    return;
  }
  if (PlainSortClick(Tv->SortState(), Column, Tv->ColumnCount()) == THeaderClickResult::Sort) {
    THourGlass busy;
    Tv->SortTree();
  } else {
    // Nothing can be sorted by this column, but the state has changed, so the glyph has to follow.
    Tv->UpdateSortGlyph();
  }
}

// HeaderClickSortState updates the state and names the next step, which is carried out here.
void TTVGlobalEventHandler::DoTvHeaderClickEx(TVirtualStringTree* Tv, int Column,
                                              TShiftState Shift) {
  if (Tv == nullptr) return;
  switch (HeaderClickSortState(Tv->SortState(), Column, Shift)) {
    case THeaderClickResult::PlainSort:
      SortTreeByHeaderColumn(Tv, Column);
      break;
    case THeaderClickResult::Sort: {
      THourGlass busy;
      Tv->SortTree();
      break;
    }
    case THeaderClickResult::FillTv:
      Tv->UpdateSortGlyph();
      // Sorting reorders the nodes themselves and no earlier order is kept, so the owner is asked
      // to fill the tree again; -1 stands for no column.
      if (Tv->OnFillTv) Tv->OnFillTv(Tv, -1);
      break;
    case THeaderClickResult::Nothing:
      break;
  }
}

void TTVGlobalEventHandler::OnGroupColumnClick(QObject*, TVirtualStringTree* Tv, int Column) {
  if (Tv == nullptr) return;
  // A second click on the grouped column ends the grouping. The field is set before the callback,
  // which gets the clicked column either way: with 2 active, a click on 2 sets -1 and still passes
  // 2, so the callback must read ActiveGroupColumn to tell the cases apart.
  Tv->ActiveGroupColumn = Tv->ActiveGroupColumn == Column ? -1 : Column;
  if (Tv->OnFillTv) Tv->OnFillTv(Tv, Column);
}

// ---- The column menu ----

namespace {
// Made on first use, because a QMenu needs a running QApplication and a global object would be
// built too early.
std::unique_ptr<TTvColumnsMenu>& MenuSlot() {
  static std::unique_ptr<TTvColumnsMenu> menu;
  return menu;
}
}  // namespace

TTvColumnsMenu& ColumnsMenu() {
  if (!MenuSlot()) MenuSlot() = std::make_unique<TTvColumnsMenu>();
  return *MenuSlot();
}
// References obtained from ColumnsMenu are invalid after this; the next call makes a new menu.
void FreeColumnsMenu() { MenuSlot().reset(); }

TTvColumnsMenu::TTvColumnsMenu() : popupMenu_(std::make_unique<QMenu>()) {
  if (GlobalMenuItemOwnerDrawHelper != nullptr)
    popupMenu_->setStyle(GlobalMenuItemOwnerDrawHelper->Style());
}
TTvColumnsMenu::~TTvColumnsMenu() = default;

namespace {
// The function keeps the tree's pointer and may be used only while the tree lives. Unknown columns
// give an empty caption.
std::function<QString(int32_t)> CaptionsOf(const TVirtualStringTree* tv) {
  return [tv](int32_t c) {
    return tv != nullptr && c >= 0 && c < tv->ColumnCount() ? tv->Column(c).Text : QString();
  };
}
}  // namespace

QString TTvColumnsMenu::GetSortSubsetString(const TSubSortColumns& SubSortColumns) const {
  return SortSubsetString(SubSortColumns, CaptionsOf(Tv));
}

TColumnMenuEntry TTvColumnsMenu::EntryOf(const QAction* action) {
  // An action that carries no entry data yields a default entry.
  if (action == nullptr || !action->data().canConvert<TColumnMenuEntry>()) return {};
  return action->data().value<TColumnMenuEntry>();
}

// Binds the menu to a tree and replaces all callbacks of the previous call, then builds the
// entries. With Show false the menu is only built.
void TTvColumnsMenu::Execute(TVirtualStringTree* aTv, TOnCanOfferColumn aOnCanOfferColumn,
                             TOnCanSwitchVisible aOnCanSwitchVisible,
                             TOnSwitchVisible aOnSwitchVisible,
                             TOnGroupColumnClick aOnGroupColumnClick,
                             TOnCanGroupClickColumn aOnCanGroupClickColumn,
                             TOnCanShowSortSubsets aOnCanShowSortSubsets, int X, int Y, bool Show) {
  if (aTv == nullptr) return;
  Tv = aTv;
  OnCanOfferColumn = std::move(aOnCanOfferColumn);
  OnCanSwitchVisible = std::move(aOnCanSwitchVisible);
  OnSwitchVisible = std::move(aOnSwitchVisible);
  OnGroupColumnClick = std::move(aOnGroupColumnClick);
  OnCanGroupClickColumn = std::move(aOnCanGroupClickColumn);
  OnCanShowSortSubsets = std::move(aOnCanShowSortSubsets);
  (void)Y;
  // Only X matters: it names the clicked column, or -1 beside the sections.
  RightMouseClickColumn = aTv->ColumnAt(X);
  Build();
  // popup returns at once, before a choice is made, so the tree, the callbacks and the column have
  // to stay in members for MenuClick.
  if (Show) popupMenu_->popup(QCursor::pos());
}

void TTvColumnsMenu::Build() {
  TVirtualStringTree* tv = Tv;
  tv->setFocus();
  // The menu service makes and frees the entries (a sub-menu goes with its entry); each
  // entry runs the menu's click handler.
  TMenuManager own;
  // Without the global menu manager a local one serves for this call only.
  TMenuManager& menus = GlobalMenuManager != nullptr ? *GlobalMenuManager : own;
  QMenu* menu = popupMenu_.get();
  // The menu object is reused, so the entries of the previous tree must go first.
  menus.ClearPopupMenuItems(menu, menu, false);
  const auto add = [&](QAction* parent, const QString& caption, const QString& hint,
                       TColumnMenuKind kind, int index, bool enabled) {
    // An entry of a sub-menu belongs to it and goes with it.
    QObject* owner = parent != nullptr ? static_cast<QObject*>(SubMenuOf(parent)) : menu;
    TMenuItemEx* item = menus.CreateDefaultPopupMenuItem(
        owner, menu, parent, caption, [this](QAction* sender) { MenuClick(sender); }, 0, enabled,
        false, -1);
    item->setToolTip(hint);
    item->setStatusTip(hint);
    // Kind and index travel with the action and tell MenuClick what to do. The index is valid
    // until the registry changes; Execute rebuilds the menu each time.
    item->setData(QVariant::fromValue(TColumnMenuEntry{kind, index}));
    return item;
  };
  // Only the presence of the callback counts here; it is not called.
  if (OnCanSwitchVisible) add(nullptr, Word(493), Word(493), TColumnMenuKind::Columns, -1, true);
  if (OnGroupColumnClick) {
    const bool checked = tv->ActiveGroupColumn == RightMouseClickColumn;
    bool canClick = true;
    if (OnCanGroupClickColumn) OnCanGroupClickColumn(this, tv, canClick, RightMouseClickColumn);
    // With more than one node the callback's answer decides. With one or none, as may happen after
    // grouping, the entry is enabled only if this column is the grouped one, so that the grouping
    // can be ended.
    TMenuItemEx* group =
        add(nullptr, Word(494) + " (Strg+Alt+G)", Word(497), TColumnMenuKind::GroupColumn,
            RightMouseClickColumn, tv->NodeCount() > 1 ? canClick : checked && canClick);
    group->setCheckable(true);
    group->setChecked(checked);
  }
  // The subset entries are left out unless a callback explicitly allows them.
  bool canShow = false;
  if (OnCanShowSortSubsets) OnCanShowSortSubsets(this, tv, canShow);
  if (!canShow) return;
  const TTreeSortState& state = tv->SortState();
  menus.CreatePopupMenuItem(menu, menu, nullptr, nullptr, QStringLiteral("-"));
  // Saving needs a main column and at least one further one; SaveCurrentSubset does not check this
  // itself.
  add(nullptr, Word(101), Word(498), TColumnMenuKind::SaveSubset, -1,
      state.SortColumn >= 0 && !state.SubSortColumns.empty());
  const bool any = !state.SubSortColumnsRegistry.empty();
  // Both sub-menus list the same saved subsets and differ only in the kind their entries carry,
  // applying or deleting.
  const struct {
    int caption, hint;
    TColumnMenuKind kind;
  } lists[] = {{495, 499, TColumnMenuKind::ApplySubset}, {496, 500, TColumnMenuKind::DeleteSubset}};
  for (const auto& l : lists) {
    // The list entry has no click handler of its own; only its sub-entries act.
    TMenuItemEx* list = menus.CreateDefaultPopupMenuItem(menu, menu, nullptr, Word(l.caption),
                                                         nullptr, 0, any, false, -1);
    list->setToolTip(Word(l.hint));
    SubMenuOf(list);  // a sub-menu even while it is empty
    for (size_t i = 0; i < state.SubSortColumnsRegistry.size(); ++i)
      add(list, GetSortSubsetString(state.SubSortColumnsRegistry[i]), Word(l.hint), l.kind,
          static_cast<int>(i), true);
  }
}

void TTvColumnsMenu::MenuClick(QAction* Sender) {
  TVirtualStringTree* tv = Tv;
  if (tv == nullptr) return;
  const TColumnMenuEntry entry = EntryOf(Sender);
  TTreeSortState& state = tv->SortState();
  switch (entry.Kind) {
    case TColumnMenuKind::None:
      break;
    case TColumnMenuKind::Columns:
      if (GlobalEventHandler != nullptr && GlobalEventHandler->OnExecuteTvColumns)
        GlobalEventHandler->OnExecuteTvColumns(tv, tv);
      break;
    case TColumnMenuKind::GroupColumn:
      // Uses the column noted by Execute, the same one Build put into the entry.
      if (OnGroupColumnClick) OnGroupColumnClick(this, tv, RightMouseClickColumn);
      break;
    case TColumnMenuKind::SaveSubset:
      // A duplicate is silently left out, as the result is not used.
      SaveCurrentSubset(state, CaptionsOf(tv));
      break;
    case TColumnMenuKind::ApplySubset:
      // Sorting runs only if the index still names a saved subset.
      if (ApplySubset(state, entry.Index)) {
        THourGlass busy;
        tv->SortTree();
        tv->viewport()->update();
        tv->header()->viewport()->update();
      }
      break;
    case TColumnMenuKind::DeleteSubset:
      // Removes the saved subset only; the order on screen stays as it is.
      DeleteSubset(state, entry.Index);
      break;
  }
}

#include "TVJobs.moc"
