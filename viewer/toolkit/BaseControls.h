#pragma once
// The toolkit's own primitives over QWidget, from which the viewer's windows are built: a
// base control that aligns its children (top, bottom, left, right, client, contents, with
// margins and padding) and tracks hover and focus; a rectangle with its own fill, stroke,
// dash and corner radii; a line; an image; a label. Colours are QColor (ARGB values come in
// through ToQColor). Every event handler here reports an exception instead of passing it
// on to the event loop.

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "ToolkitTypes.h"

class QPainter;

enum class TAlignLayout : uint8_t { None, Top, Bottom, Left, Right, Client, Contents };

// Alignment and margins belong to the child, so any widget (a QLineEdit as well as our own
// controls) can be aligned inside a TControlBase; the parent re-places its children when
// either changes, when a child is shown, hidden, added or removed, and on every resize (Qt
// delivers the resizes of a widget not yet shown when it is shown or grabbed).
void SetAlign(QWidget* child, TAlignLayout align);
TAlignLayout AlignOf(const QWidget* child);
void SetMargins(QWidget* child, const QMarginsF& margins);
QMarginsF MarginsOf(const QWidget* child);

class TControlBase : public QWidget {
  Q_OBJECT

 public:
  explicit TControlBase(QWidget* parent = nullptr);

  TAlignLayout Align() const { return AlignOf(this); }
  void SetAlign(TAlignLayout align) { ::SetAlign(this, align); }
  QMarginsF Margins() const { return MarginsOf(this); }
  void SetMargins(const QMarginsF& margins) { ::SetMargins(this, margins); }
  QMarginsF Padding() const { return FPadding; }
  void SetPadding(const QMarginsF& padding);
  // Without hit-testing the mouse passes through to what lies below.
  bool HitTest() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  void SetHitTest(bool value) { setAttribute(Qt::WA_TransparentForMouseEvents, !value); }
  bool IsMouseOver() const { return FMouseOver; }
  // Places the aligned children; aligned ones in the order top, bottom, left, right (each
  // in child order, taking its strip from what is left), then client and contents.
  void Realign();

 signals:
  void mouseEntered();
  void mouseLeft();
  void clicked();  // left button pressed and released inside
  void doubleClicked();
  void focusChanged(bool focused);

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  // Called by the guarded paintEvent of the shapes below.
  virtual void PaintControl(QPainter& painter) {}
  void paintEvent(QPaintEvent* e) override;

 private:
  QMarginsF FPadding;
  bool FMouseOver = false;
  bool FPressed = false;
  bool FRealigning = false;
};

enum class TBrushKind : uint8_t { None, Solid };
enum class TStrokeDash : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot };
enum TCorner : uint8_t {
  CornerTopLeft = 1,
  CornerTopRight = 2,
  CornerBottomLeft = 4,
  CornerBottomRight = 8,
  AllCorners = 15
};

// Stroke of a shape: kind, colour, thickness in pixels, dash.
struct TStroke {
  TBrushKind Kind = TBrushKind::Solid;
  QColor Color = QColor(Qt::black);
  qreal Thickness = 1;
  TStrokeDash Dash = TStrokeDash::Solid;
};

class TRectangleControl : public TControlBase {
  Q_OBJECT
  Q_PROPERTY(QColor fillColor READ FillColor WRITE SetFillColor)
  Q_PROPERTY(QColor strokeColor READ StrokeColor WRITE SetStrokeColor)

 public:
  explicit TRectangleControl(QWidget* parent = nullptr);

  TBrushKind FillKind() const { return FFillKind; }
  void SetFillKind(TBrushKind kind);
  QColor FillColor() const { return FFillColor; }
  void SetFillColor(const QColor& color);
  const TStroke& Stroke() const { return FStroke; }
  void SetStroke(const TStroke& stroke);
  QColor StrokeColor() const { return FStroke.Color; }
  void SetStrokeColor(const QColor& color);
  void SetStrokeKind(TBrushKind kind);
  void SetStrokeThickness(qreal thickness);
  void SetStrokeDash(TStrokeDash dash);
  qreal XRadius() const { return FXRadius; }
  qreal YRadius() const { return FYRadius; }
  void SetRadii(qreal x, qreal y);
  uint8_t Corners() const { return FCorners; }
  void SetCorners(uint8_t corners);
  // Under the mouse the fill goes to `over` and back to the fill it had on entering, each
  // over `ms` milliseconds; an invalid colour switches the effect off.
  void SetHoverFill(const QColor& over, int ms = 200);
  QColor HoverFill() const { return FHoverFill; }
  // The shape's outline: the widget's rectangle, inset by half the stroke when it is drawn.
  QPainterPath ShapePath() const;

 signals:
  // After the shape is drawn: the callers' own painting (captions, cells) on top.
  void painting(QPainter* painter, const QRectF& rect);

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  void OnHover(bool entered);

  TBrushKind FFillKind = TBrushKind::Solid;
  QColor FFillColor = QColor(Qt::white);
  TStroke FStroke;
  qreal FXRadius = 0;
  qreal FYRadius = 0;
  uint8_t FCorners = AllCorners;
  QColor FHoverFill;
  QColor FFillBeforeHover;
  int FHoverMs = 200;
};

enum class TLineType : uint8_t { Diagonal, Top, Left, Bottom, Right };

class TLineControl : public TControlBase {
  Q_OBJECT
  Q_PROPERTY(QColor strokeColor READ StrokeColor WRITE SetStrokeColor)

 public:
  explicit TLineControl(QWidget* parent = nullptr);

  TLineType LineType() const { return FLineType; }
  void SetLineType(TLineType type);
  const TStroke& Stroke() const { return FStroke; }
  void SetStroke(const TStroke& stroke);
  QColor StrokeColor() const { return FStroke.Color; }
  void SetStrokeColor(const QColor& color);

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  TLineType FLineType = TLineType::Diagonal;
  TStroke FStroke;
};

enum class TImageWrap : uint8_t { Fit, Stretch, Original };

class TImageControl : public TControlBase {
  Q_OBJECT
  Q_PROPERTY(qreal rotationAngle READ RotationAngle WRITE SetRotationAngle)
  Q_PROPERTY(qreal opacity READ Opacity WRITE SetOpacity)

 public:
  explicit TImageControl(QWidget* parent = nullptr);

  // A missing or damaged file gives an empty image and false; it never throws.
  bool LoadFromFile(const QString& fileName);
  const QImage& Image() const { return FImage; }
  void SetImage(const QImage& image);
  TImageWrap WrapMode() const { return FWrap; }
  void SetWrapMode(TImageWrap wrap);
  // Degrees clockwise, about the control's centre.
  qreal RotationAngle() const { return FRotation; }
  void SetRotationAngle(qreal degrees);
  qreal Opacity() const { return FOpacity; }
  void SetOpacity(qreal opacity);

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  QImage FImage;
  TImageWrap FWrap = TImageWrap::Fit;
  qreal FRotation = 0;
  qreal FOpacity = 1;
};

class TLabelControl : public TControlBase {
  Q_OBJECT
  Q_PROPERTY(QString text READ Text WRITE SetText)
  Q_PROPERTY(QColor textColor READ TextColor WRITE SetTextColor)

 public:
  explicit TLabelControl(QWidget* parent = nullptr);

  QString Text() const { return FText; }
  void SetText(const QString& text);
  // Family, size in pixels and styles; an empty family keeps the toolkit's "Calibri".
  void SetFont(const QString& family, qreal size, TFontStyles styles);
  QColor TextColor() const { return FTextColor; }
  void SetTextColor(const QColor& color);
  TTextAlign HorzAlign() const { return FHorzAlign; }
  TTextAlign VertAlign() const { return FVertAlign; }
  void SetTextAlign(TTextAlign horz, TTextAlign vert);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool wrap);
  // Under the mouse the text takes this colour; invalid: no hover colour.
  void SetHoverColor(const QColor& color, int ms = 0);
  // On: the width fits the text, now and whenever the text or the font changes.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool on);

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  void FitWidth();
  QString FText;
  QColor FTextColor = QColor(Qt::black);
  QColor FHoverColor;
  QColor FColorBeforeHover;
  int FHoverMs = 0;
  TTextAlign FHorzAlign = TTextAlign::Leading;
  TTextAlign FVertAlign = TTextAlign::Center;
  bool FWordWrap = false;
  bool FAutoSize = false;
};

// Qt's alignment flags for a text alignment pair.
Qt::Alignment ToQtAlignment(TTextAlign horz, TTextAlign vert);
