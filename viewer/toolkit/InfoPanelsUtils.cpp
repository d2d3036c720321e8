/*
 * Builds scrolling lists of clickable, hover-fading entries, each drawn as a rectangle widget that
 * holds labels, images and lines. A panel owns a collection of entries, while the frame and the
 * entry rectangles belong to Qt parents, so either side may go first: OnFree tells the owner that
 * a rectangle is gone, and DetachRectangle cuts the link from the entry's side. Mouse signals of a
 * rectangle reach its entry, which selects itself through the collection and then calls the
 * handlers. AddItem only creates an entry; ArangeItems must run afterwards to stack the entries
 * and size the scrolled content.
 */
#include "InfoPanelsUtils.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <cmath>

#include "Animations.h"
#include "AsciiText.h"
#include "ColorConversion.h"
#include "MyControlsUtils.h"
#include "StringsAndCharsUtils.h"
#include "ToolkitGuard.h"

STORED_TABLE(TInfoItem, TVisibleCollectionItem)
STORED_TABLE(TInfoItems, TVisibleCollection)

namespace {

constexpr int HoverMs = 200;
const TAlphaColor LightLineColor = MakeAlphaColor(240, 240, 240, 255);

// The kit's silver would vanish against the white frame; selections show a light grey.
TAlphaColor VisibleSelectionColor(TAlphaColor color) {
  // Just the fully opaque silver is swapped; the same grey with another alpha value passes through
  // unchanged.
  return color == 0xFFC0C0C0 ? MakeAlphaColor(240, 240, 240, 255) : color;
}

// An image and a line as the lists decorate their entries.
template <class Image = TImageControl>
Image* MakeImage(QWidget* parent, float x, float y, float width, float height,
                 const std::string& fileName) {
  auto* image = new Image(parent);
  image->setGeometry(QRectF(x, y, width, height).toRect());
  // A missing or unreadable file leaves the image empty, as the lists expect.
  if (QFileInfo::exists(QString::fromStdString(fileName)))
    image->LoadFromFile(QString::fromStdString(fileName));
  // A child widget added to a parent that is already on screen stays hidden until it is shown
  // explicitly.
  image->show();
  return image;
}

// A list's dividing line: made by the kit's builder, drawn along its top edge.
TLineControl* MakeLine(QWidget* parent, const QRectF& rect, TAlphaColor color) {
  TLineControl* line = CreateLine(parent, parent, color, rect.x(), rect.y(), rect.width(),
                                  rect.height(), TStrokeDash::Solid, 1);
  line->SetLineType(TLineType::Top);
  return line;
}

}  // namespace

// ---- TRectangleEx ----

TRectangleEx::TRectangleEx(QWidget* parent) : TRectangleControl(parent) {
  // Without tracking, Qt delivers move events only while a button is held, and mouseMoved would
  // stay silent during plain hovering.
  setMouseTracking(true);
  connect(this, &TControlBase::mouseEntered, this, [this] {
    Guarded("TRectangleEx.MouseEnter", [&] {
      if (FEnterTo.isValid()) AnimateProperty(this, "fillColor", FEnterTo, HoverMs);
    });
  });
  connect(this, &TControlBase::mouseLeft, this, [this] {
    Guarded("TRectangleEx.MouseLeave", [&] {
      if (FExitTo.isValid()) AnimateProperty(this, "fillColor", FExitTo, HoverMs);
    });
  });
}

// The handler is moved into a local first, so it stays alive while it runs even if it touches
// OnFree. Owners use it to null their pointer to this rectangle.
TRectangleEx::~TRectangleEx() {
  if (auto onFree = std::move(OnFree)) Guarded("TRectangleEx.OnFree", [&] { onFree(this); });
}

// The enter and leave handlers read these colours when they fire, so a change counts from the next
// mouse crossing. An invalid QColor, such as a default-constructed one, switches that fade off.
void TRectangleEx::SetHoverColors(const QColor& enterTo, const QColor& exitTo) {
  FEnterTo = enterTo;
  FExitTo = exitTo;
}

// Must name the same property as the two hover fades, or they would keep running.
void TRectangleEx::StopHoverAnimations() { StopAnimation(this, "fillColor"); }

void TRectangleEx::mousePressEvent(QMouseEvent* e) {
  TRectangleControl::mousePressEvent(e);
  emit mousePressed(e->button(), e->modifiers(), e->position());
}

void TRectangleEx::mouseMoveEvent(QMouseEvent* e) {
  TRectangleControl::mouseMoveEvent(e);
  emit mouseMoved(e->modifiers(), e->position());
}

// Unlike press and move, the signal goes out before the base class handles the event, so
// mouseReleased handlers run ahead of whatever the base does on release.
void TRectangleEx::mouseReleaseEvent(QMouseEvent* e) {
  emit mouseReleased(e->button(), e->modifiers(), e->position());
  TRectangleControl::mouseReleaseEvent(e);
}

// ---- TInfoItem ----

TInfoItem::TInfoItem(TStreamableCollection* collection) : TVisibleCollectionItem(collection) {}

// Covers entries deleted on their own. After an earlier DetachRectangle the second call finds no
// connections and no rectangle, and does nothing.
TInfoItem::~TInfoItem() { DetachRectangle(); }

TInfoItems* TInfoItem::Parent() const { return static_cast<TInfoItems*>(Collection()); }

// Cuts the link in both directions but leaves the widget alive and visible; DeleteWithRectangle is
// the one that also removes it from the screen.
void TInfoItem::DetachRectangle() {
  // An entry going away must leave no handler on its rectangle that would reach it later.
  for (const QMetaObject::Connection& c : FConnections) QObject::disconnect(c);
  FConnections.clear();
  if (Rectangle) Rectangle->OnFree = nullptr;
  Rectangle = nullptr;
}

void TInfoItem::Initialisize(QWidget* aParent, float aHeight, TAlphaColor aStartColor,
                             TAlphaColor aStopColor, TAlphaColor aSelectedColor) {
  auto* rect = new TRectangleEx(aParent);
  Rectangle = rect;
  rect->setAttribute(Qt::WA_NoSystemBackground);
  // A provisional place: ArangeItems sets the final top and width. A parent 200 wide gives 197,
  // and no parent gives a width of 0.
  rect->setGeometry(QRectF(1, 1, (aParent ? aParent->width() : 3) - 3, aHeight).toRect());
  rect->SetFillColor(ToQColor(aStartColor));
  rect->SetStrokeKind(TBrushKind::None);
  rect->show();
  Height = aHeight;
  rect->TagObject = this;
  StartColor = aStartColor;
  StopColor = aStopColor;
  SelectedColor = aSelectedColor;
  // The hover fades; without them the entry simply keeps its colour.
  Guarded("TInfoItem.Initialisize",
          [&] { rect->SetHoverColors(ToQColor(aStopColor), ToQColor(aStartColor)); });
  // Covers the rectangle going first, for instance when its parent widget destroys its children.
  // The entry then lives on with a null Rectangle, which is why the methods below test it.
  rect->OnFree = [this](TRectangleEx*) {
    FConnections.clear();  // the rectangle's connections die with it
    Rectangle = nullptr;
  };
  // These connections have no receiver object, so Qt would not end them when the entry dies. Each
  // one is kept in FConnections for DetachRectangle to disconnect; a new handler that captures the
  // entry must be stored there too.
  FConnections.push_back(QObject::connect(rect, &TControlBase::clicked, [this] {
    Guarded("TInfoItem.RectangleClick", [&] {
      if (!FEnabled) return;
      // Selecting comes first, so OnClick already sees this entry as the selected one. A click on
      // an entry that is selected already changes nothing here but still calls OnClick.
      SetSelected(true);
      // From a copy: the handler may clear the list, and with it this entry.
      if (auto handler = OnClick) handler(this);
    });
  }));
  FConnections.push_back(QObject::connect(rect, &TControlBase::doubleClicked, [this] {
    Guarded("TInfoItem.RectangleDblClick", [&] {
      if (!FEnabled) return;
      if (auto handler = OnDblClick) handler(this);
    });
  }));
  FConnections.push_back(QObject::connect(rect, &TControlBase::mouseEntered, [this] {
    Guarded("TInfoItem.RectangleMouseEnter", [&] {
      if (auto handler = OnMouseEnter) handler(this);
    });
  }));
  FConnections.push_back(QObject::connect(rect, &TControlBase::mouseLeft, [this] {
    Guarded("TInfoItem.RectangleMouseLeave", [&] {
      if (auto handler = OnMouseLeave) handler(this);
    });
  }));
  FConnections.push_back(
      QObject::connect(rect, &TRectangleEx::mousePressed,
                       [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPointF p) {
                         Guarded("TInfoItem.RectangleMouseDown", [&] {
                           if (OnMouseDown) OnMouseDown(this, b, m, p);
                         });
                       }));
  FConnections.push_back(
      QObject::connect(rect, &TRectangleEx::mouseMoved, [this](Qt::KeyboardModifiers m, QPointF p) {
        Guarded("TInfoItem.RectangleMouseMove", [&] {
          if (OnMouseMove) OnMouseMove(this, m, p);
        });
      }));
  FConnections.push_back(
      QObject::connect(rect, &TRectangleEx::mouseReleased,
                       [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPointF p) {
                         Guarded("TInfoItem.RectangleMouseUp", [&] {
                           if (OnMouseUp) OnMouseUp(this, b, m, p);
                         });
                       }));
}

TLabelControl* TInfoItem::AddLabel(float X, float Y, float Width, const std::string& aCaption,
                                   const std::string& Family, float Size, TAlphaColor Color,
                                   TFontStyles Style, TTextAlign HorzAlign,
                                   const std::string& aHint, std::function<void()> onClick,
                                   std::function<void()> onDblClick,
                                   const std::string& aTagString) {
  // No rectangle means nothing to put the label on, so callers must expect null. AddImage,
  // AddImageEx and AddLine follow the same rule.
  if (!Rectangle) return nullptr;
  TLabelControl* label =
      CreateLabel(Rectangle, Rectangle, QString::fromStdString(aCaption), X, Y, Width,
                  QString::fromStdString(Family), Size, Color, Style, HorzAlign, false, 0, 0);
  label->show();  // the entry may be on screen already
  // Without a hint the label lets the mouse through to the entry beneath it.
  label->SetHitTest(!aHint.empty());
  if (!aHint.empty()) label->setToolTip(QString::fromStdString(aHint));
  label->setProperty("TagString", QString::fromStdString(aTagString));
  // The label itself is the receiver object, so these connections end with it and need no place in
  // FConnections.
  if (onClick)
    QObject::connect(label, &TControlBase::clicked, label,
                     [f = std::move(onClick)] { Guarded("TInfoItem.LabelClick", f); });
  if (onDblClick)
    QObject::connect(label, &TControlBase::doubleClicked, label,
                     [f = std::move(onDblClick)] { Guarded("TInfoItem.LabelDblClick", f); });
  return label;
}

TImageControl* TInfoItem::AddImage(float X, float Y, float Width, float Height,
                                   const std::string& FileName) {
  return Rectangle ? MakeImage(Rectangle, X, Y, Width, Height, FileName) : nullptr;
}

TImageEx* TInfoItem::AddImageEx(float X, float Y, float Width, float Height,
                                const std::string& FileName) {
  return Rectangle ? MakeImage<TImageEx>(Rectangle, X, Y, Width, Height, FileName) : nullptr;
}

TLineControl* TInfoItem::AddLine() {
  if (!Rectangle) return nullptr;
  // The line sits at half height with 2 pixels free on each side: in a rectangle 197 wide and 30
  // high it starts at (2, 15) and is 193 wide.
  const float h = Rectangle->height();
  return MakeLine(Rectangle, QRectF(2, h / 2, Rectangle->width() - 4, 1), 0xFF000000);
}

// The colour also becomes StartColor and the target of the leave fade; otherwise the next mouse
// leave would bring the old colour back. StopColor stays the hover colour.
void TInfoItem::SetBackgroundColor(TAlphaColor aColor) {
  if (!Rectangle) return;
  Rectangle->SetFillColor(ToQColor(aColor));
  StartColor = aColor;
  Rectangle->SetHoverColors(ToQColor(StopColor), ToQColor(aColor));
  Rectangle->update();
}

// Paints the entry as selected and overwrites StartColor, not the SelectedColor field. The normal
// colour is therefore lost here and comes back from the list's own StartColor in ClearSelection.
void TInfoItem::SetSelectedColor(TAlphaColor aColor) {
  if (!Rectangle) return;
  Rectangle->SetFillColor(ToQColor(aColor));
  StartColor = aColor;
  // A selected entry keeps its colour under the mouse.
  Rectangle->SetHoverColors(ToQColor(aColor), ToQColor(aColor));
  Rectangle->update();
}

void TInfoItem::Draw() {
  if (Rectangle) Rectangle->update();
}

void TInfoItem::SetSelected(bool value) {
  if (FSelected == value) return;
  // Must run before FSelected is set, because it resets the flag of every entry in the list, this
  // one included. It also restores this entry's StartColor, which SetSelectedColor had
  // overwritten, so the deselecting branch below paints the normal colour. Selecting B while A is
  // selected thus clears A first and then marks B.
  if (TInfoItems* items = Parent()) items->ClearSelection();
  FSelected = value;
  Change();
  if (value)
    SetSelectedColor(SelectedColor);
  else
    SetBackgroundColor(StartColor);
}

// ---- TInfoItems ----

TInfoItems::TInfoItems(TAlphaColor aStartColor, TAlphaColor aSelectedColor)
    : StartColor(aStartColor), SelectedColor(aSelectedColor) {}

// SetSelected on an entry clears the others first, so the first hit is the selection; null when
// nothing is selected.
TInfoItem* TInfoItems::Selected() const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Selected()) return Items(i);
  return nullptr;
}

void TInfoItems::SetSelected(TInfoItem* item) {
  if (item != nullptr) item->SetSelected(true);
}

bool TInfoItems::ExistID(std::string_view aID) const {
  // An empty ID never counts as existing, even when the list holds entries without one.
  if (aID.empty()) return false;
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Items(i)->ID(), aID)) return true;
  return false;
}

// With equal captions the first entry in list order wins; null when none matches.
TInfoItem* TInfoItems::InfoItemOfText(std::string_view Value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameAnsiText(Items(i)->Caption, Value)) return Items(i);
  return nullptr;
}

TInfoItem* TInfoItems::InfoItemOfRectangle(const TRectangleEx* aRectangle) const {
  if (aRectangle == nullptr) return nullptr;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Rectangle == aRectangle) return Items(i);
  return nullptr;
}

void TInfoItems::DeleteWithRectangle(int Index) {
  TInfoItem* item = Items(Index);
  if (item == nullptr) return;
  // The pointer is copied before DetachRectangle clears it. Detaching must come before the
  // deletion, since the rectangle is destroyed later and its OnFree would otherwise reach an entry
  // that is gone.
  QPointer<TRectangleEx> rect = item->Rectangle;
  item->DetachRectangle();
  // Later: the list may be cleared from a click on this very rectangle.
  if (rect) {
    // Deletion waits for the event loop, so hiding makes the rectangle vanish at once.
    rect->hide();
    rect->deleteLater();
  }
  Delete(Index);
}

// Removes the entries but leaves their rectangles to the parent widget. Going backwards keeps the
// remaining indexes valid while entries are deleted.
void TInfoItems::ClearInfoItems() {
  for (int i = Count() - 1; i >= 0; --i) {
    Items(i)->DetachRectangle();
    Delete(i);
  }
}

// Also takes the rectangles off the screen, which a list needs when it is refilled while its panel
// stays open.
void TInfoItems::ClearInfoItemsTotal() {
  for (int i = Count() - 1; i >= 0; --i) DeleteWithRectangle(i);
}

void TInfoItems::ClearSelection() {
  for (int i = 0; i < Count(); ++i) {
    // The flag is written directly: SetSelected(false) would call ClearSelection again while the
    // flag is still set, and never end. All entries get the list's StartColor, not just the
    // selected one.
    Items(i)->FSelected = false;
    Items(i)->SetBackgroundColor(StartColor);
  }
}

// Sets the handlers on the entries present now and keeps no copy, so call it after the list has
// been filled.
void TInfoItems::SetOnClicks(const TInfoItemEvent& OnClick, const TInfoItemEvent& OnDblClick) {
  for (int i = 0; i < Count(); ++i) {
    Items(i)->OnClick = OnClick;
    Items(i)->OnDblClick = OnDblClick;
  }
}

// ---- TListPanel ----

TListPanel::TListPanel(QWidget* aParent, float aLeft, float aTop, float aWidth, float aHeight,
                       TAlphaColor aStartColor, TAlphaColor aStopColor, TAlphaColor aSelectedColor)
    : Parent(aParent),
      InfoItems(aStartColor, aSelectedColor),
      StartColor(aStartColor),
      StopColor(aStopColor),
      SelectedColor(VisibleSelectionColor(aSelectedColor)),
      FLeft(aLeft),
      FTop(aTop),
      FWidth(aWidth),
      FHeight(aHeight) {
  InfoItems.Parent = this;
  auto* frame = new TRectangleEx(aParent);
  Rectangle = frame;
  // The frame belongs to aParent and may be destroyed before the panel; the panel's methods then
  // find a null Rectangle and do nothing with it.
  frame->OnFree = [this](TRectangleEx*) { Rectangle = nullptr; };
  frame->SetFillColor(ToQColor(0xFFFFFFFF));
  TStroke stroke;
  stroke.Color = ToQColor(0xFFC0C0C0);
  stroke.Thickness = 0.5;
  frame->SetStroke(stroke);
  frame->SetRadii(5, 5);
  ApplyBounds();

  // The kit's scroll box (touch scrolling included), filling the frame inside 4 px; the
  // entries always fit its width.
  QScrollArea* scroll = CreateScrollBox(frame, frame, 0, 0, aWidth, aHeight, nullptr);
  ScrollBox = scroll;
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  // A click into the list must not take the focus (a combo's edit closes its list on losing it).
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget;
  scroll->setWidget(content);
  // After setWidget, which fills the content: the frame's white shows beside the entries.
  content->setAutoFillBackground(false);
  SetMargins(scroll, QMarginsF(4, 4, 4, 4));
  SetAlign(scroll, TAlignLayout::Client);
  // The 8 pixels are the two 4-pixel margins. The height stays 0, with no entry visible, until
  // ArangeItems sets it.
  content->resize(std::max(0, static_cast<int>(aWidth) - 8), 0);
  frame->show();
}

TListPanel::~TListPanel() {
  // The frame and the entries' rectangles belong to the parent widget; only the entries go.
  InfoItems.ClearInfoItems();
  // The frame can outlive the panel, and its OnFree would then write into a destroyed object.
  if (Rectangle) Rectangle->OnFree = nullptr;
}

QWidget* TListPanel::Content() const { return ScrollBox ? ScrollBox->widget() : nullptr; }

void TListPanel::ApplyBounds() {
  if (Rectangle) Rectangle->setGeometry(QRectF(FLeft, FTop, FWidth, FHeight).toRect());
}

void TListPanel::SetLeft(float v) {
  if (v != FLeft) FLeft = v, ApplyBounds();
}
void TListPanel::SetTop(float v) {
  if (v != FTop) FTop = v, ApplyBounds();
}
// Only the frame changes at once; the entries take the new width at the next ArangeItems.
void TListPanel::SetWidth(float v) {
  if (v != FWidth) FWidth = v, ApplyBounds();
}
void TListPanel::SetHeight(float v) {
  if (v != FHeight) FHeight = v, ApplyBounds();
}

bool TListPanel::Visible() const { return Rectangle && Rectangle->isVisible(); }

void TListPanel::SetVisible(bool value) {
  if (Rectangle) Rectangle->setVisible(value);
}

// The entry is created at the top of the content, whatever the list already holds. Call
// ArangeItems after adding entries, or they lie on top of each other.
TInfoItem* TListPanel::AddItem(float aHeight, bool TopLine, bool BottomLine,
                               const std::string& aID) {
  TInfoItem* item = InfoItems.Add();
  item->Initialisize(Content(), aHeight, StartColor, StopColor, SelectedColor);
  item->SetID(aID);
  if (!item->Rectangle) return item;
  const float w = FWidth - 2;
  if (TopLine) {
    item->TopLine = true;
    item->TopLineLine = MakeLine(item->Rectangle, QRectF(0, 0, w, 1), LightLineColor);
    ::SetAlign(item->TopLineLine, TAlignLayout::Top);
  }
  if (BottomLine) {
    item->BottomLine = true;
    // The line takes the last pixel row of the entry: with a height of 30 it lies at 29.
    item->BottomLineLine = MakeLine(item->Rectangle, QRectF(0, aHeight - 1, w, 1), LightLineColor);
    ::SetAlign(item->BottomLineLine, TAlignLayout::Bottom);
  }
  return item;
}

// Stacks the entries from the top, with RunTop as the next free position. Entries of height 30,
// hidden, and 30 start at 0 and 31, and RunTop ends at 61, the content height. Painting is off
// meanwhile, so the entries do not visibly jump one by one.
void TListPanel::ArangeItems() {
  RunTop = 0;
  QWidget* content = Content();
  if (content != nullptr) content->setUpdatesEnabled(false);
  for (int i = 0; i < InfoItems.Count(); ++i) {
    TInfoItem* item = InfoItems.Items(i);
    if (!item->Visible) {
      // Hidden entries stay hidden and still take one pixel, as the menus expect.
      if (item->Rectangle) item->Rectangle->hide();
      RunTop += 1;
      continue;
    }
    if (TRectangleEx* rect = item->Rectangle) {
      // With FWidth 200 and YOffset 0 the entry is 190 wide at x 1, inside a content of 192, which
      // leaves one pixel free on either side.
      rect->setGeometry(QRectF(1, RunTop, FWidth - 10 + YOffset, item->Height).toRect());
      rect->show();
      if (!item->Enabled()) rect->SetHitTest(false);
      Guarded("TListPanel.ArangeItems", [&] { rect->StopHoverAnimations(); });
    }
    RunTop += item->Height;
  }
  if (content != nullptr) {
    // Rounded up so that a fractional sum, such as 61.5, does not cut off the last row of pixels.
    content->resize(std::max(1, static_cast<int>(FWidth) - 8), static_cast<int>(std::ceil(RunTop)));
    content->setUpdatesEnabled(true);
  }
}

int TListPanel::IndexOf(const TInfoItem* item) const {
  for (int i = 0; i < InfoItems.Count(); ++i)
    if (InfoItems.Items(i) == item) return i;
  return -1;
}

// Null means no selection, so it clears the list rather than being ignored as in
// TInfoItems::SetSelected.
void TListPanel::SetSelected(TInfoItem* item) {
  if (item == nullptr)
    InfoItems.ClearSelection();
  else
    InfoItems.SetSelected(item);
}

void TListPanel::ScrollIntoView(const TInfoItem* item) {
  // With zero margins the box scrolls just far enough to show the entry, and not at all when it is
  // fully visible.
  if (ScrollBox && item && item->Rectangle) ScrollBox->ensureWidgetVisible(item->Rectangle, 0, 0);
}

// Empty both when nothing is selected and when the selected entry has no ID.
std::string TListPanel::GetID() const {
  TInfoItem* item = InfoItems.Selected();
  return item ? item->ID() : std::string();
}

// An unknown ID leaves the current selection as it is. OnClick is not called, since only a real
// click on the rectangle triggers it.
void TListPanel::SetID(const std::string& aID) {
  const int index = InfoItems.IndexOfID(aID);
  if (index >= 0) InfoItems.Items(index)->SetSelected(true);
}

void TListPanel::Draw() {
  if (Rectangle) Rectangle->update();
}
