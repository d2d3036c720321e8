#pragma once
// The tree list of the toolkit's windows and the behaviour every such list shares: a
// QTreeView over a node model of our own, whose header keeps the main sort column, the
// further sort columns (sub-sort list) and the saved sub-sort subsets; keyboard commands
// for expanding, moving, resizing rows and columns, fonts, copying and pasting cells; header
// clicks that sort by one column or by a column with further sort columns; alternating
// row colours; incremental search; and the header's column menu.

#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTreeView>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KeyStateUtils.h"

// ---- Sort state (Qt-free) ----

enum TTreeSortDirection : uint8_t { sdAscending = 0, sdDescending = 1 };

struct TSubSortColumn {
  int32_t ColumnIndex = 0;
  TTreeSortDirection SortDirection = sdAscending;
  int32_t MainColumn = 0;
  TTreeSortDirection MainColumnSortDirection = sdAscending;
  friend bool operator==(const TSubSortColumn&, const TSubSortColumn&) = default;
};
// The first entry's MainColumn and MainColumnSortDirection carry the subset's main sort
// column; every entry's ColumnIndex and SortDirection name one further sort column.
using TSubSortColumns = std::vector<TSubSortColumn>;
using TSubSortColumnsRegistry = std::vector<TSubSortColumns>;

struct TTreeSortState {
  int32_t SortColumn = -1;
  TTreeSortDirection SortDirection = sdAscending;
  TSubSortColumns SubSortColumns;
  TSubSortColumnsRegistry SubSortColumnsRegistry;
  int32_t LastSubSortColumnsIndex = -1;
};

struct TShiftState {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
  friend bool operator==(const TShiftState&, const TShiftState&) = default;
};

// What a header click asks of the tree after the state has changed.
enum class THeaderClickResult { Nothing, PlainSort, Sort, FillTv };

// A click on a column's caption with the modifiers held: changes the sort state as the
// header's rules say and tells what to do next (PlainSort: the plain sort click is due).
THeaderClickResult HeaderClickSortState(TTreeSortState& state, int32_t column, TShiftState shift);
// The plain sort click: another column becomes the sort column, the sort column reverses.
// Sort for a real column, else Nothing.
THeaderClickResult PlainSortClick(TTreeSortState& state, int32_t column, int32_t columnCount);
// False (nothing saved) when a saved subset of the same length reads alike.
bool SaveCurrentSubset(TTreeSortState& state, const std::function<QString(int32_t)>& caption);
// The current list becomes a copy of saved subset index, and the header its main column.
bool ApplySubset(TTreeSortState& state, int index);
bool DeleteSubset(TTreeSortState& state, int index);
// "<main caption> <word 501|502>, <caption> <word>, ..."; empty for an empty list.
QString SortSubsetString(const TSubSortColumns& list,
                         const std::function<QString(int32_t)>& caption);

// ---- The tree ----

enum TColumnOption : uint32_t {
  coVisible = 1,
  coEnabled = 2,
  coFixed = 4,
  coShowDropMark = 8,
  coAllowClick = 16
};
constexpr uint32_t DefaultColumnOptions = coVisible | coEnabled | coShowDropMark | coAllowClick;

struct TVirtualTreeColumn {
  QString Text;
  int Width = 50;  // kept while the column is hidden, where the header shows it as 0
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  uint32_t Options = DefaultColumnOptions;
};

enum class TIncrementalSearch { isNone, isAll, isVisibleOnly };

class TVirtualTreeModel;
class TVirtualStringTree;

// A node of the tree: its cell texts by column and its own height (0 = the default).
struct TVirtualNode {
  TVirtualNode* Parent = nullptr;
  std::vector<std::unique_ptr<TVirtualNode>> Children;
  std::vector<QString> Cells;
  int32_t NodeHeight = 0;
};

// A callback without arguments: the owning window updates its actions.
using TSimpleEvent = std::function<void()>;
using TOnDragUpDownNode = std::function<void(TVirtualStringTree* Tv, TVirtualNode* Node, bool Up)>;
using TOnPerNode = std::function<void(TVirtualStringTree* Tv, TVirtualNode* Node)>;

class TVirtualStringTree : public QTreeView {
  Q_OBJECT
 public:
  explicit TVirtualStringTree(QWidget* parent = nullptr);
  ~TVirtualStringTree() override;

  // Columns (logical indices). Width, position and visibility live in the header view.
  int ColumnCount() const;
  int AddColumn(const QString& caption, int width,
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
  TVirtualTreeColumn& Column(int index);
  const TVirtualTreeColumn& Column(int index) const;
  void ColumnChanged(int index);  // after Column(index) was edited
  int ColumnWidth(int index) const;
  void SetColumnWidth(int index, int width);
  // The width the column's widest text needs, its caption included.
  int ColumnContentWidth(int index) const;
  int ColumnPosition(int index) const;  // the visual position
  void SetColumnPosition(int index, int position);
  bool ColumnVisible(int index) const;
  void SetColumnVisible(int index, bool visible);
  // The logical column shown at the header's x (viewport coordinates); -1 for none.
  int ColumnAt(int x) const;

  // Nodes.
  TVirtualNode* AddChild(TVirtualNode* parent, std::vector<QString> cells);
  void Clear();
  int NodeCount() const;  // every node
  TVirtualNode* RootNode() const;
  TVirtualNode* FocusedNode() const;
  void SetFocusedNode(TVirtualNode* node);
  int FocusedColumn() const;
  void SetFocusedColumn(int column);
  // The focused node's position counting every node before it (-1 without focus).
  int FocusedRowIndex() const;
  TVirtualNode* NodeOfRowIndex(int row) const;
  int AbsoluteIndex(const TVirtualNode* node) const;
  QString CellText(const TVirtualNode* node, int column) const;
  void SetCellText(TVirtualNode* node, int column, const QString& text);
  int NodeHeight(const TVirtualNode* node) const;
  void SetNodeHeight(TVirtualNode* node, int height);
  std::vector<TVirtualNode*> SelectedNodes() const;
  TVirtualNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TVirtualNode* node, int column) const;

  // Sorting by the header's sort column and the current sub-sort list.
  TTreeSortState& SortState() { return sortState_; }
  const TTreeSortState& SortState() const { return sortState_; }
  void SortTree();  // by SortState, then the sort glyph follows it
  void UpdateSortGlyph();

  int32_t DefaultNodeHeight() const { return defaultNodeHeight_; }
  void SetDefaultNodeHeight(int32_t height);
  int32_t HeaderHeight() const;
  void SetHeaderHeight(int32_t height);
  int32_t Indent() const { return indentation(); }
  void SetIndent(int32_t value) { setIndentation(value < 0 ? 0 : value); }
  QFont HeaderFont() const;
  void SetHeaderFont(const QFont& font);

  int32_t ActiveGroupColumn = -1;
  bool DirectInput = false;
  bool FixedColumn = false;
  QString DefaultText;  // "1..." paints alternating row colours
  bool AutoSort = true;
  bool UseExplorerTheme = false;
  bool DblClickResize = false;
  bool ShowBackground = true;
  bool ShowIcons = true;
  QString BackgroundFilename;
  TIncrementalSearch IncrementalSearch = TIncrementalSearch::isAll;

  TSimpleEvent OnSetActions;
  std::function<void(TVirtualStringTree*)> OnactEdit;
  TOnDragUpDownNode OnDragUpDownNode;
  std::function<void(TVirtualStringTree*, int32_t column)> OnFillTv;
  // Whether the header draws its own sort marks (both header-drawing events bound).
  bool HasHeaderDrawEvents = false;

  // The shared behaviours bound to this tree (TTVGlobalEventHandler::SetDefaultEvents).
  struct TWants {
    bool BeforeItemErase = false, DblClick = false, FocusChanged = false, HeaderClick = false,
         HeaderDrawQueryElements = false, HeaderMouseDown = false, KeyAction = false,
         KeyDown = false, KeyPress = false, KeyUp = false, MouseUp = false;
  } Wants;

  TVirtualTreeModel* Model() const { return model_.get(); }

 signals:
  void HeaderRightClicked(const QPoint& pos);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void keyboardSearch(const QString& search) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  friend class TTVGlobalEventHandler;
  std::unique_ptr<TVirtualTreeModel> model_;
  TTreeSortState sortState_;
  int32_t defaultNodeHeight_ = 23;
  int32_t headerHeight_ = 23;
  mutable std::unordered_map<const TVirtualNode*, int> absoluteIndex_;
  // The owning window's callbacks, when set.
  void DoSetActions() const;
  void DoactEdit();
  bool StartEditWithKey(QKeyEvent* event);
};

// Pins (coFixed on the first visible column) or unpins every column; nothing without a tree.
void SetTreeFixedColumn(bool Fixed, TVirtualStringTree* Tv);
// The key commands of every tree; true when the key was handled. vk is a virtual-key code.
bool HandleTreeKeyDown(TVirtualStringTree* Tv, int& Key, TShiftState Shift,
                       const TOnDragUpDownNode& OnDragUpDownNode, const TOnPerNode& OnPerNode);
// -1 no match, 0 a match.
int CompareTreeIncrementalSearch(const TVirtualStringTree* Tv, const TVirtualNode* Node,
                                 const QString& SearchText);
// How long a column takes to grow or shrink to its contents.
constexpr int ColumnFitMs = 200;
// The column fitted, animated, to the widest text it holds (all columns with Ctrl down); a
// click more than 10 pixels left of the column's right edge fits the column before it.
void AutoFitTreeColumn(TVirtualStringTree* Tv, int Column, int ClickX);
// The row colour of alternating rows, invalid when the tree paints no alternating colours.
QColor EraseTreeRowAlternating(const TVirtualStringTree* Tv, const TVirtualNode* Node);

// The platform font dialog; tests put in their own chooser.
using TTreeFontChooser = std::function<bool(QFont& font, QWidget* parent)>;
extern TTreeFontChooser TreeFontChooser;

class TTVGlobalEventHandler {
 public:
  TTVGlobalEventHandler() = default;
  ~TTVGlobalEventHandler();  // frees the column menu, made at its first use
  TTVGlobalEventHandler(const TTVGlobalEventHandler&) = delete;
  TTVGlobalEventHandler& operator=(const TTVGlobalEventHandler&) = delete;

  void SetDefaultEvents(TVirtualStringTree* Tv, std::function<void()> OnSetActions,
                        std::function<void(TVirtualStringTree*)> OnactEdit,
                        bool WantOnAdvancedHeaderDraw, bool WantOnBeforeItemErase,
                        bool WantOnDblClick, bool WantOnFocusChanged, bool WantOnHeaderClick,
                        bool WantOnHeaderDrawQueryElements, bool WantOnHeaderMouseDown,
                        bool WantOnIncrementalSearch, bool WantOnKeyAction, bool WantOnKeyDown,
                        bool WantOnKeyPress, bool WantOnKeyUp, bool WantOnMouseUp,
                        TOnDragUpDownNode OnDragUpDownNode);
  // A click on a caption with the modifiers held (the header's click handler).
  void DoTvHeaderClickEx(TVirtualStringTree* Tv, int Column, TShiftState Shift);
  void SortTreeByHeaderColumn(TVirtualStringTree* Tv, int Column);
  void OnGroupColumnClick(QObject* Sender, TVirtualStringTree* Tv, int Column);
};

extern TTVGlobalEventHandler* GlobalTVGlobalEventHandler;

// What a column-menu entry does, carried in the entry's data.
enum class TColumnMenuKind { None, Columns, GroupColumn, SaveSubset, ApplySubset, DeleteSubset };
struct TColumnMenuEntry {
  TColumnMenuKind Kind = TColumnMenuKind::None;
  int Index = -1;
};

using TOnCanSwitchVisible =
    std::function<void(QObject* Sender, TVirtualStringTree* Tv, int Column, bool& CanSwitch)>;
using TOnGroupColumnClick =
    std::function<void(QObject* Sender, TVirtualStringTree* Tv, int Column)>;
using TOnCanGroupClickColumn =
    std::function<void(QObject* Sender, TVirtualStringTree* Tv, bool& CanClick, int Column)>;
using TOnCanShowSortSubsets =
    std::function<void(QObject* Sender, TVirtualStringTree* Tv, bool& CanShow)>;
using TOnCanOfferColumn =
    std::function<void(QObject* Sender, TVirtualStringTree* Tv, int Column, bool& CanOffer)>;
using TOnSwitchVisible = std::function<void(QObject* Sender, TVirtualStringTree* Tv, int Column)>;

// The header's popup menu, built afresh on each opening.
class TTvColumnsMenu : public QObject {
  Q_OBJECT
 public:
  TTvColumnsMenu();
  ~TTvColumnsMenu() override;

  TOnCanOfferColumn OnCanOfferColumn;
  TOnCanSwitchVisible OnCanSwitchVisible;
  TOnSwitchVisible OnSwitchVisible;
  TOnGroupColumnClick OnGroupColumnClick;
  TOnCanGroupClickColumn OnCanGroupClickColumn;
  TOnCanShowSortSubsets OnCanShowSortSubsets;
  QPointer<TVirtualStringTree> Tv;
  int32_t RightMouseClickColumn = -1;
  QMenu* PopupMenu() const { return popupMenu_.get(); }

  // Stores the tree and the events, takes the column at (X, 1) of the header, builds the
  // menu and, with Show, opens it at the cursor.
  void Execute(TVirtualStringTree* aTv, TOnCanOfferColumn aOnCanOfferColumn,
               TOnCanSwitchVisible aOnCanSwitchVisible, TOnSwitchVisible aOnSwitchVisible,
               TOnGroupColumnClick aOnGroupColumnClick,
               TOnCanGroupClickColumn aOnCanGroupClickColumn,
               TOnCanShowSortSubsets aOnCanShowSortSubsets, int X, int Y, bool Show = true);
  QString GetSortSubsetString(const TSubSortColumns& SubSortColumns) const;
  // The entry's data as this menu wrote it; Kind None for any other action.
  static TColumnMenuEntry EntryOf(const QAction* action);
  void MenuClick(QAction* Sender);

 private:
  void Build();
  std::unique_ptr<QMenu> popupMenu_;
};

// The one column menu, made at its first use.
TTvColumnsMenu& ColumnsMenu();
// Frees it (the toolkit's end).
void FreeColumnsMenu();

Q_DECLARE_METATYPE(TColumnMenuEntry)
