#pragma once
// The kit's lists. TListPanel: a framed, scrolling list of a few decorated entries (the
// popup menus and combo panels are built on it); each entry is a rectangle of its own with
// a hover fill, one entry at a time selected. TMultiList: the grid of the table views, a
// caption row of movable, resizable and sortable columns above rows that are data, not
// widgets (MultiListModel.h), of which only those in sight are painted.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BaseControls.h"
#include "MultiListModel.h"

// ---- Entry rectangle ----

// A rectangle that reports its mouse presses, moves and releases and runs OnFree when it is
// destroyed, and whose fill goes to one colour when the mouse enters and to another when it
// leaves.
class TRectangleEx : public TRectangleControl {
  Q_OBJECT
 public:
  explicit TRectangleEx(QWidget* parent = nullptr);
  ~TRectangleEx() override;

  std::function<void(TRectangleEx*)> OnFree;
  // The list entry this rectangle shows (set by TInfoItem::Initialisize), not owned.
  void* TagObject = nullptr;
  // Invalid colours switch the change off; an entering mouse animates to enterTo, a
  // leaving one to exitTo.
  void SetHoverColors(const QColor& enterTo, const QColor& exitTo);
  void StopHoverAnimations();

 signals:
  void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos);
  void mouseMoved(Qt::KeyboardModifiers modifiers, QPointF pos);
  void mouseReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QColor FEnterTo;
  QColor FExitTo;
};

// ---- List panel ----

class TInfoItems;
class TInfoItem;
class TImageEx;
using TInfoItemEvent = std::function<void(TInfoItem*)>;
using TInfoItemMouseEvent =
    std::function<void(TInfoItem*, Qt::MouseButton, Qt::KeyboardModifiers, QPointF)>;
using TInfoItemMoveEvent = std::function<void(TInfoItem*, Qt::KeyboardModifiers, QPointF)>;

class TInfoItem : public TVisibleCollectionItem {
  STORED_CLASS(TInfoItem)
 public:
  explicit TInfoItem(TStreamableCollection* collection = nullptr);
  ~TInfoItem() override;
  TInfoItems* Parent() const;

  TInfoItemEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
  TInfoItemMouseEvent OnMouseDown, OnMouseUp;
  TInfoItemMoveEvent OnMouseMove;

  bool Selected() const { return FSelected; }
  void SetSelected(bool value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }

  void* ForeignObject = nullptr;
  std::string ForeignTagString;
  QPointer<TRectangleEx> Rectangle;
  bool Visible = true;
  float Height = 0;
  bool IsGroup = false;
  TAlphaColor StartColor = 0, StopColor = 0, SelectedColor = 0;
  int32_t Tag = 0, Tag2 = 0;
  void *TagObject = nullptr, *TagObject2 = nullptr, *TagObject3 = nullptr;
  bool TopLine = false, BottomLine = false;
  QPointer<TLineControl> TopLineLine, BottomLineLine;
  std::string TagString, TagString2, TagString3, Caption;
  bool HasSubMenu = false;

  void Initialisize(QWidget* aParent, float aHeight, TAlphaColor aStartColor,
                    TAlphaColor aStopColor, TAlphaColor aSelectedColor);
  TLabelControl* AddLabel(float X, float Y, float Width, const std::string& Caption,
                          const std::string& Family, float Size, TAlphaColor Color,
                          TFontStyles Style, TTextAlign HorzAlign, const std::string& aHint,
                          std::function<void()> OnClick, std::function<void()> OnDblClick,
                          const std::string& TagString);
  TImageControl* AddImage(float X, float Y, float Width, float Height, const std::string& FileName);
  TImageEx* AddImageEx(float X, float Y, float Width, float Height, const std::string& FileName);
  TLineControl* AddLine();
  void SetBackgroundColor(TAlphaColor aColor);
  void SetSelectedColor(TAlphaColor aColor);
  void Draw();
  // Forgets the rectangle and every handler bound to it; the rectangle stays.
  void DetachRectangle();

 private:
  friend class TInfoItems;
  bool FSelected = false;
  bool FEnabled = true;
  std::vector<QMetaObject::Connection> FConnections;
};

class TListPanel;

class TInfoItems : public TCollectionOf<TInfoItem> {
  STORED_CLASS(TInfoItems)
 public:
  TInfoItems(TAlphaColor aStartColor, TAlphaColor aSelectedColor);

  TListPanel* Parent = nullptr;
  TAlphaColor StartColor;
  TAlphaColor SelectedColor;

  TInfoItem* Selected() const;
  void SetSelected(TInfoItem* item);
  bool ExistID(std::string_view aID) const;
  TInfoItem* InfoItemOfText(std::string_view Value) const;
  TInfoItem* InfoItemOfRectangle(const TRectangleEx* aRectangle) const;
  void DeleteWithRectangle(int Index);
  void ClearInfoItems();
  void ClearInfoItemsTotal();
  void ClearSelection();
  void SetOnClicks(const TInfoItemEvent& OnClick, const TInfoItemEvent& OnDblClick);
};

class TListPanel {
 public:
  TListPanel(QWidget* aParent, float aLeft, float aTop, float aWidth, float aHeight,
             TAlphaColor aStartColor, TAlphaColor aStopColor, TAlphaColor aSelectedColor);
  ~TListPanel();
  TListPanel(const TListPanel&) = delete;
  TListPanel& operator=(const TListPanel&) = delete;

  float Left() const { return FLeft; }
  float Top() const { return FTop; }
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetLeft(float v);
  void SetTop(float v);
  void SetWidth(float v);
  void SetHeight(float v);

  QWidget* Parent;
  void* ForeignObject = nullptr;
  QPointer<TRectangleEx> Rectangle;
  QPointer<QScrollArea> ScrollBox;
  TInfoItems InfoItems;
  TAlphaColor StartColor, StopColor, SelectedColor;
  float RunTop = 0;
  float YOffset = 0;

  bool Visible() const;
  void SetVisible(bool value);
  TRectangleEx* Frame() const { return Rectangle; }
  int Count() const { return InfoItems.Count(); }
  TInfoItem* Items(int index) const { return InfoItems.Items(index); }
  int IndexOf(const TInfoItem* item) const;
  TInfoItem* Selected() const { return InfoItems.Selected(); }
  // Null deselects every entry.
  void SetSelected(TInfoItem* item);
  // Scrolls the scroll box until the entry is in sight.
  void ScrollIntoView(const TInfoItem* item);

  TInfoItem* AddItem(float aHeight, bool TopLine, bool BottomLine, const std::string& aID);
  void ArangeItems();
  float ItemsHeight() const { return RunTop; }
  void Clear() { InfoItems.ClearInfoItemsTotal(); }
  std::string GetID() const;
  void SetID(const std::string& aID);
  void Draw();

 private:
  void ApplyBounds();
  QWidget* Content() const;
  float FLeft, FTop, FWidth, FHeight;
};

// ---- Multi-column list ----

class TMultiCaptionRow;

class TMultiList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  TMultiList(QWidget* aForm, QWidget* aParent, float aLeft, float aTop, float aWidth, float aHeight,
             TAlphaColor aStartColor, TAlphaColor aStopColor, TAlphaColor aSelectedColor);
  ~TMultiList() override;

  TMultiListModel& Model() { return FModel; }
  TMultiColumns& MultiColumns() { return FModel.MultiColumns(); }
  QWidget* Form;

  void SetBounds(float aLeft, float aTop, float aWidth, float aHeight);

  // Rows: data in the model; these also keep the painting in step.
  TMultiRow& AddItem(float aHeight, bool TopLine, bool BottomLine, std::string_view aID);
  TMultiRow& InsertItem(int aIndex, float aHeight, bool TopLine, bool BottomLine,
                        std::string_view aID);
  void ArangeItems();
  // After a refill whose rows are laid out: the user's place from before (the model's
  // RestorePlace), the scroll bar following.
  void RestorePlace(const TMultiListPlace& place);
  void RestoreScroll(const TMultiListPlace& place);
  void Draw();
  void Clear();
  void FocusedItemInView();
  void ScrollPageDown();
  void ScrollPageUp();
  int SelectedCount() const { return FModel.SelectedCount(); }
  int CheckedCount() const { return FModel.CheckedCount(); }
  void SetFocusedItem(int index);

  // Captions and the sort arrow.
  void CreateCaptions(TAlphaColor Color, TAlphaColor EnterColor, float Size,
                      std::function<void(int column)> OnClick);
  void ArrangeCaptions(const TMultiColumn* NotThis = nullptr);
  void UpdateSortImages();
  // Where the arrow stands in the caption row; hidden: not shown.
  enum class TSortArrow { Hidden, Down, Up };
  TSortArrow SortArrow() const { return FSortArrow; }
  float SortArrowX() const { return FSortArrowX; }

  // The hover delete button of the rows added afterwards with AddItem: the kit's delete
  // button, on the row the mouse last came near its right end.
  void InitialisizeDeleteService(float Y, std::function<void(std::string_view id)> OnDeleteEvent);
  void NilDeleteImageParent();
  QPointer<TImageEx> DeleteImage;

  // The list's keyboard; keyPressEvent calls it with KeyEvents and passes every key on.
  void HandleKey(uint16_t& Key, TMultiShiftState Shift, const TMultiKeyEvents& events);
  TMultiKeyEvents KeyEvents;

  // Row events, with the row's ID; a row that is gone by then is skipped.
  std::function<void(std::string_view id)> OnRowClick, OnRowDblClick;
  std::function<void(std::string_view id, Qt::MouseButton, Qt::KeyboardModifiers, QPointF)>
      OnRowMouseDown;
  std::function<void(std::string_view id, Qt::KeyboardModifiers, QPointF)> OnRowMouseMove;
  std::function<void(TMultiColumns&)> OnChangeColumns;
  // Paints a row's cells (row-local rect); unset: each cell's text in its column.
  std::function<void(QPainter&, const QRectF&, const TMultiRow&)> OnPaintCells;

  // Geometry for hit-testing and tests, in viewport coordinates.
  QRectF RowRect(int index) const;
  QRectF DeleteButtonRect() const;
  QWidget* CaptionRow() const;
  TAlphaColor PaintedFill(int index) const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  friend class TMultiCaptionRow;
  void SyncScrollBar();
  void PaintRow(QPainter& painter, int index);
  void PlaceDeleteButton();
  int RowAtViewport(QPointF pos) const;
  TMultiKeyContext KeyContext() const;

  TMultiListModel FModel;
  TMultiCaptionRow* FCaptionRow;
  TSortArrow FSortArrow = TSortArrow::Hidden;
  float FSortArrowX = 0;
  std::function<void(std::string_view)> FOnDelete;
  std::string FPressedID;
  bool FSyncing = false;
};
