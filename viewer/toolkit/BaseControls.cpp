/*
 * Lays out child widgets by alignment and draws the basic controls: rectangle, line, image and
 * label. SetAlign and SetMargins store their values on the child and put an event filter on it;
 * the filter, the setters and TControlBase's own events lead to Realign, which places the
 * children. TControlBase also turns mouse and focus events into signals and prepares the painter,
 * while the derived controls draw in PaintControl. Their setters store a value and call update, so
 * drawing happens later from the stored state. Hover effects run through AnimateProperty, started
 * by the mouseEntered and mouseLeft signals.
 */
#include "BaseControls.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "Animations.h"
#include "FontsQt.h"
#include "ToolkitGuard.h"

namespace {

// Alignment and margins are dynamic properties, so any QWidget can be aligned inside a
// TControlBase, not only the toolkit's own controls.
constexpr char AlignProperty[] = "velmarisAlign";
constexpr char MarginsProperty[] = "velmarisMargins";

// Re-places a control's aligned children when one of them is shown, hidden, resized or moved
// to another parent.
class TAlignWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Resize:
      // The event arrives after the change, so this realigns the new parent; the old one realigns
      // through its ChildRemoved event.
      case QEvent::ParentChange:
        Guarded("TAlignWatcher.eventFilter", [watched] {
          if (auto* parent = qobject_cast<TControlBase*>(watched->parent())) parent->Realign();
        });
        break;
      default:
        break;
    }
    // The filter only observes: returning true would keep the child from getting its own show,
    // hide and resize events.
    return false;
  }
};

void Watch(QWidget* child) {
  // Reachable until the program ends; the filter holds no state.
  static TAlignWatcher* watcher = new TAlignWatcher;
  child->removeEventFilter(watcher);
  child->installEventFilter(watcher);
}

void RealignParentOf(QWidget* child) {
  if (auto* parent = qobject_cast<TControlBase*>(child->parentWidget())) parent->Realign();
}

// Rounds the edges and derives the size from them, so that neighbours sharing an edge neither
// overlap nor leave a gap. With an edge at 10.6, the left one ends at 11 and the right one starts
// at 11. A negative size becomes 0.
QRect Rounded(const QRectF& r) {
  const int left = qRound(r.left());
  const int top = qRound(r.top());
  return QRect(left, top, std::max(0, qRound(r.right()) - left),
               std::max(0, qRound(r.bottom()) - top));
}

Qt::PenStyle ToPenStyle(TStrokeDash dash) {
  switch (dash) {
    case TStrokeDash::Dash:
      return Qt::DashLine;
    case TStrokeDash::Dot:
      return Qt::DotLine;
    case TStrokeDash::DashDot:
      return Qt::DashDotLine;
    case TStrokeDash::DashDotDot:
      return Qt::DashDotDotLine;
    case TStrokeDash::Solid:
      break;
  }
  return Qt::SolidLine;
}

QPen ToPen(const TStroke& stroke) {
  // Qt draws a pen of width 0 as a one-pixel line, so a missing thickness has to become NoPen
  // explicitly.
  if (stroke.Kind == TBrushKind::None || stroke.Thickness <= 0) return QPen(Qt::NoPen);
  QPen pen(stroke.Color, stroke.Thickness, ToPenStyle(stroke.Dash), Qt::FlatCap, Qt::MiterJoin);
  return pen;
}

// ShapePath and the PaintControl methods share this test, so a rectangle is inset exactly when its
// outline is drawn.
bool Drawn(const TStroke& stroke) {
  return stroke.Kind != TBrushKind::None && stroke.Thickness > 0;
}

}  // namespace

void SetAlign(QWidget* child, TAlignLayout align) {
  // An unset child already counts as None, so setting None on it neither installs the filter nor
  // realigns the parent.
  if (child == nullptr || AlignOf(child) == align) return;
  child->setProperty(AlignProperty, static_cast<int>(align));
  Watch(child);
  RealignParentOf(child);
}

TAlignLayout AlignOf(const QWidget* child) {
  const QVariant value = child ? child->property(AlignProperty) : QVariant();
  return value.isValid() ? static_cast<TAlignLayout>(value.toInt()) : TAlignLayout::None;
}

void SetMargins(QWidget* child, const QMarginsF& margins) {
  if (child == nullptr || MarginsOf(child) == margins) return;
  child->setProperty(MarginsProperty, QVariant::fromValue(margins));
  Watch(child);
  RealignParentOf(child);
}

QMarginsF MarginsOf(const QWidget* child) {
  const QVariant value = child ? child->property(MarginsProperty) : QVariant();
  return value.isValid() ? value.value<QMarginsF>() : QMarginsF();
}

// ---- TControlBase ----

TControlBase::TControlBase(QWidget* parent) : QWidget(parent) {}

void TControlBase::SetPadding(const QMarginsF& padding) {
  if (FPadding == padding) return;
  FPadding = padding;
  Realign();
}

// Places the children in a fixed order of alignments, each edge-aligned child taking its strip
// from the area left by those before it. In a 200 x 100 control without padding, a Top child 20
// high with margins of 5 lands at (5, 5) with width 190, and the area then starts at y = 30. A
// Bottom child 10 high without margins takes 90 to 100, and a Left child 40 wide gets the height
// 60 between them. A Client child then fills 160 x 60 at (40, 30).
void TControlBase::Realign() {
  // Placing a child resizes it, and the watcher answers that with another Realign of this control.
  // Without the flag the layout would restart in the middle of a pass.
  if (FRealigning) return;
  FRealigning = true;
  const QRectF whole(QPointF(0, 0), QSizeF(size()));
  QRectF area = whole.marginsRemoved(FPadding);
  const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  auto each = [&children](TAlignLayout align, auto&& place) {
    for (QWidget* child : children) {
      // isHidden is not the opposite of isVisible: a child that is merely off screen because its
      // parent is not shown still gets its place. Among children of the same alignment, the
      // earlier one in the child list lies nearer the edge.
      if (child->isWindow() || child->isHidden() || AlignOf(child) != align) continue;
      place(child, MarginsOf(child));
    }
  };
  each(TAlignLayout::Top, [&area](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(QRectF(area.left() + m.left(), area.top() + m.top(),
                                  area.width() - m.left() - m.right(), c->height())));
    area.setTop(area.top() + c->height() + m.top() + m.bottom());
  });
  each(TAlignLayout::Bottom, [&area](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(QRectF(area.left() + m.left(), area.bottom() - m.bottom() - c->height(),
                                  area.width() - m.left() - m.right(), c->height())));
    area.setBottom(area.bottom() - c->height() - m.top() - m.bottom());
  });
  each(TAlignLayout::Left, [&area](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(QRectF(area.left() + m.left(), area.top() + m.top(), c->width(),
                                  area.height() - m.top() - m.bottom())));
    area.setLeft(area.left() + c->width() + m.left() + m.right());
  });
  each(TAlignLayout::Right, [&area](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(QRectF(area.right() - m.right() - c->width(), area.top() + m.top(),
                                  c->width(), area.height() - m.top() - m.bottom())));
    area.setRight(area.right() - c->width() - m.left() - m.right());
  });
  // The area is not reduced here, so several Client children lie on top of each other.
  each(TAlignLayout::Client, [&area](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(area.marginsRemoved(m)));
  });
  // Contents children start from the whole control: they ignore the padding and the strips taken
  // by the others, and only their own margins count.
  each(TAlignLayout::Contents, [&whole](QWidget* c, const QMarginsF& m) {
    c->setGeometry(Rounded(whole.marginsRemoved(m)));
  });
  FRealigning = false;
}

bool TControlBase::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
      // A removed child sends no further events through this parent, so the gap it leaves is
      // closed from here.
      Guarded("TControlBase.event", [this] { Realign(); });
      break;
    case QEvent::Enter:
      FMouseOver = true;
      Guarded("TControlBase.MouseEnter", [this] { emit mouseEntered(); });
      break;
    case QEvent::Leave:
      FMouseOver = false;
      // Leaving forgets the press, so a release that follows emits no click.
      FPressed = false;
      Guarded("TControlBase.MouseLeave", [this] { emit mouseLeft(); });
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

void TControlBase::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Guarded("TControlBase.Resize", [this] { Realign(); });
}

void TControlBase::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) FPressed = true;
  // QWidget's handler marks the event as ignored, so accept has to come after it; the release and
  // double-click handlers keep the same order.
  QWidget::mousePressEvent(e);
  // The control under the mouse takes the click; its parents (a clickable frame around a
  // clickable icon) must not see it too. Without hit-testing the mouse never comes here.
  e->accept();
}

// A click needs the left button pressed and released on this control, with the release inside its
// rectangle. The result is computed before FPressed is cleared, and the flag is cleared before the
// signal, so slots see the control unpressed.
void TControlBase::mouseReleaseEvent(QMouseEvent* e) {
  const bool click =
      FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  FPressed = false;
  if (click) Guarded("TControlBase.Click", [this] { emit clicked(); });
  QWidget::mouseReleaseEvent(e);
  e->accept();
}

void TControlBase::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    Guarded("TControlBase.DblClick", [this] { emit doubleClicked(); });
  // QWidget's default handler calls mousePressEvent, which sets FPressed again. The second release
  // therefore emits clicked too: a double click gives clicked, doubleClicked, clicked.
  QWidget::mouseDoubleClickEvent(e);
  e->accept();
}

void TControlBase::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  Guarded("TControlBase.FocusIn", [this] { emit focusChanged(true); });
}

void TControlBase::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  Guarded("TControlBase.FocusOut", [this] { emit focusChanged(false); });
}

void TControlBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Guarded("TControlBase.Paint", [this, &painter] { PaintControl(painter); });
}

// ---- TRectangleControl ----

TRectangleControl::TRectangleControl(QWidget* parent) : TControlBase(parent) {
  connect(this, &TControlBase::mouseEntered, this, [this] { OnHover(true); });
  connect(this, &TControlBase::mouseLeft, this, [this] { OnHover(false); });
}

void TRectangleControl::SetFillKind(TBrushKind kind) {
  if (FFillKind == kind) return;
  FFillKind = kind;
  update();
}

void TRectangleControl::SetFillColor(const QColor& color) {
  // An animated fill arrives here step by step; steps that leave the colour unchanged cost no
  // repaint.
  if (FFillColor == color) return;
  FFillColor = color;
  update();
}

void TRectangleControl::SetStroke(const TStroke& stroke) {
  FStroke = stroke;
  update();
}

void TRectangleControl::SetStrokeColor(const QColor& color) {
  if (FStroke.Color == color) return;
  FStroke.Color = color;
  update();
}

void TRectangleControl::SetStrokeKind(TBrushKind kind) {
  FStroke.Kind = kind;
  update();
}

void TRectangleControl::SetStrokeThickness(qreal thickness) {
  FStroke.Thickness = thickness;
  update();
}

void TRectangleControl::SetStrokeDash(TStrokeDash dash) {
  FStroke.Dash = dash;
  update();
}

void TRectangleControl::SetRadii(qreal x, qreal y) {
  FXRadius = x;
  FYRadius = y;
  update();
}

void TRectangleControl::SetCorners(uint8_t corners) {
  // Bits outside AllCorners are dropped, so ShapePath can recognise the fully rounded case by
  // comparing with AllCorners.
  FCorners = corners & AllCorners;
  update();
}

// Only stores the values, which are used at the next enter or leave. An invalid colour switches
// the effect off.
void TRectangleControl::SetHoverFill(const QColor& over, int ms) {
  FHoverFill = over;
  FHoverMs = ms;
}

void TRectangleControl::OnHover(bool entered) {
  if (!FHoverFill.isValid()) return;
  if (entered) {
    FFillBeforeHover = FFillColor;
    // The fill is reached by its property name, so renaming that property means changing the text
    // here and in the leave branch.
    AnimateProperty(this, "fillColor", FHoverFill, FHoverMs);
  } else if (FFillBeforeHover.isValid()) {
    AnimateProperty(this, "fillColor", FFillBeforeHover, FHoverMs);
  }
}

QPainterPath TRectangleControl::ShapePath() const {
  // A pen is centred on its path. Moving the path inwards by half the thickness keeps the whole
  // line inside the control: in 100 x 40 with thickness 2 the path runs from (1, 1) to (99, 39),
  // and a radius of 30 is cut to 19 vertically.
  const qreal inset = Drawn(FStroke) ? FStroke.Thickness / 2 : 0;
  const QRectF r = QRectF(QPointF(0, 0), QSizeF(size())).adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  const qreal rx = std::clamp(FXRadius, 0.0, r.width() / 2);
  const qreal ry = std::clamp(FYRadius, 0.0, r.height() / 2);
  if (rx <= 0 || ry <= 0 || FCorners == 0) {
    path.addRect(r);
    return path;
  }
  if (FCorners == AllCorners) {
    path.addRoundedRect(r, rx, ry);
    return path;
  }
  // Only the chosen corners are round; the others stay square.
  const QSizeF arc(2 * rx, 2 * ry);
  auto corner = [this](TCorner c) { return (FCorners & c) != 0; };
  // The outline runs clockwise from the left edge. Qt counts arc angles anticlockwise from three
  // o'clock, so 180 with a sweep of -90 goes from the left side to the top. Before each arc, arcTo
  // adds a straight line from the current point, which supplies the edges between round corners.
  if (corner(CornerTopLeft)) {
    path.moveTo(r.left(), r.top() + ry);
    path.arcTo(QRectF(r.topLeft(), arc), 180, -90);
  } else {
    path.moveTo(r.topLeft());
  }
  if (corner(CornerTopRight))
    path.arcTo(QRectF(QPointF(r.right() - arc.width(), r.top()), arc), 90, -90);
  else
    path.lineTo(r.topRight());
  if (corner(CornerBottomRight))
    path.arcTo(QRectF(QPointF(r.right() - arc.width(), r.bottom() - arc.height()), arc), 0, -90);
  else
    path.lineTo(r.bottomRight());
  if (corner(CornerBottomLeft))
    path.arcTo(QRectF(QPointF(r.left(), r.bottom() - arc.height()), arc), 270, -90);
  else
    path.lineTo(r.bottomLeft());
  // Draws the left edge back to the starting point.
  path.closeSubpath();
  return path;
}

// Fill first, then the outline, so the inner half of the line is not covered by the fill. The
// painting signal comes last and passes the live painter, so slots draw on top and must use it
// only during the call.
void TRectangleControl::PaintControl(QPainter& painter) {
  const QPainterPath path = ShapePath();
  if (FFillKind == TBrushKind::Solid) painter.fillPath(path, FFillColor);
  if (Drawn(FStroke)) {
    painter.setPen(ToPen(FStroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  emit painting(&painter, QRectF(rect()));
}

// ---- TLineControl ----

TLineControl::TLineControl(QWidget* parent) : TControlBase(parent) { SetHitTest(false); }

void TLineControl::SetLineType(TLineType type) {
  FLineType = type;
  update();
}

void TLineControl::SetStroke(const TStroke& stroke) {
  FStroke = stroke;
  update();
}

void TLineControl::SetStrokeColor(const QColor& color) {
  FStroke.Color = color;
  update();
}

void TLineControl::PaintControl(QPainter& painter) {
  if (!Drawn(FStroke)) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(ToPen(FStroke));
  // Half the thickness moves the line inside the control: with thickness 2 and height 10, a Bottom
  // line is centred on y = 9 and covers 8 to 10.
  const qreal half = FStroke.Thickness / 2;
  const qreal w = width();
  const qreal h = height();
  switch (FLineType) {
    case TLineType::Diagonal:
      painter.drawLine(QPointF(half, half), QPointF(w - half, h - half));
      break;
    case TLineType::Top:
      painter.drawLine(QPointF(0, half), QPointF(w, half));
      break;
    case TLineType::Bottom:
      painter.drawLine(QPointF(0, h - half), QPointF(w, h - half));
      break;
    case TLineType::Left:
      painter.drawLine(QPointF(half, 0), QPointF(half, h));
      break;
    case TLineType::Right:
      painter.drawLine(QPointF(w - half, 0), QPointF(w - half, h));
      break;
  }
}

// ---- TImageControl ----

TImageControl::TImageControl(QWidget* parent) : TControlBase(parent) {}

// A failed load or an empty name clears the picture rather than keeping the previous one.
bool TImageControl::LoadFromFile(const QString& fileName) {
  QImage image;
  const bool loaded = !fileName.isEmpty() && image.load(fileName);
  SetImage(loaded ? image : QImage());
  return loaded;
}

void TImageControl::SetImage(const QImage& image) {
  FImage = image;
  update();
}

void TImageControl::SetWrapMode(TImageWrap wrap) {
  FWrap = wrap;
  update();
}

void TImageControl::SetRotationAngle(qreal degrees) {
  if (FRotation == degrees) return;
  FRotation = degrees;
  update();
}

void TImageControl::SetOpacity(qreal opacity) {
  FOpacity = std::clamp(opacity, 0.0, 1.0);
  update();
}

// Without Stretch or Fit the image keeps its own size; in each case it is centred, and what
// exceeds the control is clipped. Fit also enlarges small images: 200 x 100 in a 50 x 50 box
// becomes 50 x 25, starting at y = 12.5.
void TImageControl::PaintControl(QPainter& painter) {
  if (FImage.isNull() || FOpacity <= 0) return;
  const QRectF box(QPointF(0, 0), QSizeF(size()));
  QSizeF target = FImage.size();
  if (FWrap == TImageWrap::Stretch) {
    target = box.size();
  } else if (FWrap == TImageWrap::Fit) {
    target.scale(box.size(), Qt::KeepAspectRatio);
  }
  QRectF place(QPointF(0, 0), target);
  place.moveCenter(box.center());
  painter.setOpacity(FOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (FRotation != 0) {
    // Rotation turns about the origin, so the centre is moved there and back again. The box does
    // not grow, and corners turned beyond it are clipped.
    painter.translate(box.center());
    painter.rotate(FRotation);
    painter.translate(-box.center());
  }
  painter.drawImage(place, FImage);
}

// ---- TLabelControl ----

TLabelControl::TLabelControl(QWidget* parent) : TControlBase(parent) {
  SetFont(QString(), 12, 0);
  connect(this, &TControlBase::mouseEntered, this, [this] {
    if (!FHoverColor.isValid()) return;
    FColorBeforeHover = FTextColor;
    AnimateProperty(this, "textColor", FHoverColor, FHoverMs);
  });
  connect(this, &TControlBase::mouseLeft, this, [this] {
    if (FHoverColor.isValid() && FColorBeforeHover.isValid())
      AnimateProperty(this, "textColor", FColorBeforeHover, FHoverMs);
  });
}

void TLabelControl::SetText(const QString& text) {
  if (FText == text) return;
  FText = text;
  // The width depends on text and font, so SetText and SetFont both measure again while auto-size
  // is on.
  if (FAutoSize) FitWidth();
  update();
}

void TLabelControl::SetFont(const QString& family, qreal size, TFontStyles styles) {
  setFont(MakeQFont(family, size, styles));
  if (FAutoSize) FitWidth();
  update();
}

void TLabelControl::SetAutoSize(bool on) {
  FAutoSize = on;
  if (on) FitWidth();
}

// Rounds the text width up and adds one pixel, so an advance of 41.2 gives 43. The height stays,
// and the text is measured unwrapped even when word wrap is on. For a label with an alignment or
// margins, the resize also makes its TControlBase parent realign.
void TLabelControl::FitWidth() {
  resize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(FText))) + 1, height());
}

void TLabelControl::SetTextColor(const QColor& color) {
  if (FTextColor == color) return;
  FTextColor = color;
  update();
}

void TLabelControl::SetTextAlign(TTextAlign horz, TTextAlign vert) {
  FHorzAlign = horz;
  FVertAlign = vert;
  update();
}

void TLabelControl::SetWordWrap(bool wrap) {
  FWordWrap = wrap;
  update();
}

void TLabelControl::SetHoverColor(const QColor& color, int ms) {
  FHoverColor = color;
  FHoverMs = ms;
}

void TLabelControl::PaintControl(QPainter& painter) {
  painter.setFont(font());
  painter.setPen(FTextColor);
  // The alignment becomes a plain int because drawText takes it together with the wrap flag in one
  // argument.
  int flags = static_cast<int>(ToQtAlignment(FHorzAlign, FVertAlign));
  if (FWordWrap) flags |= Qt::TextWordWrap;
  painter.drawText(rect(), flags, FText);
}

// Takes one flag per axis: Leading means left or top, Trailing right or bottom. Leading with
// Center, for example, gives AlignLeft | AlignVCenter.
Qt::Alignment ToQtAlignment(TTextAlign horz, TTextAlign vert) {
  Qt::Alignment a;
  switch (horz) {
    case TTextAlign::Center:
      a |= Qt::AlignHCenter;
      break;
    case TTextAlign::Leading:
      a |= Qt::AlignLeft;
      break;
    case TTextAlign::Trailing:
      a |= Qt::AlignRight;
      break;
  }
  switch (vert) {
    case TTextAlign::Center:
      a |= Qt::AlignVCenter;
      break;
    case TTextAlign::Leading:
      a |= Qt::AlignTop;
      break;
    case TTextAlign::Trailing:
      a |= Qt::AlignBottom;
      break;
  }
  return a;
}
