/*
 * Puts Qt controls over the bar model. The constructor creates the rectangle and the dart and
 * hooks into the model's callbacks; once the owner has filled the lists, InitialisizeButtons gives
 * each button a rectangle and a line, kept in its Controls. Clicks go to the model, which changes
 * level or reports the button, and ApplyLayout then copies the computed boxes and Shown flags to
 * the widgets. The model's BarHeight is refreshed from the rectangle before each new layout that
 * starts here.
 */
#include "MainBarUtils.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Animations.h"
#include "ColorConversion.h"
#include "FontsQt.h"
#include "ToolkitGuard.h"

namespace {

constexpr int HoverMs = 200;
const QColor DisabledCaption = ToQColor(0xFFC0C0C0);
const QColor DartColor = ToQColor(0xFFFFFFFF);
const QColor DartHoverColor = ToQColor(0xFFA9A9A9);

// A button's controls live as long as the button: the model frees this with it. They go
// later, not at once, because the click that made the owner rebuild its lists may still be
// running inside one of them.
struct TButtonControls {
  // The widgets are children of the bar's rectangle and may be deleted with it first; a QPointer
  // then turns null and the destructor skips it.
  QPointer<TRectangleControl> Rect;
  QPointer<TLineControl> Line;
  ~TButtonControls() {
    for (QWidget* w : {static_cast<QWidget*>(Rect.data()), static_cast<QWidget*>(Line.data())}) {
      if (!w) continue;
      // The handlers hold a raw pointer to the button that is being freed, so they must be cut off
      // before the delayed deletion.
      w->disconnect();
      w->hide();
      w->deleteLater();
    }
  }
};

// Controls is untyped; the cast relies on BuildButton storing a TButtonControls there. Null until
// the button has been built.
TButtonControls* ControlsOf(const TMainButton* button) {
  return button ? static_cast<TButtonControls*>(button->Controls.get()) : nullptr;
}

void Place(QWidget* w, const TBarBox& box, bool shown) {
  if (!w) return;
  // A hidden button may carry a box from an earlier layout, so its geometry is left alone.
  if (shown) w->setGeometry(box.X, box.Y, box.Width, box.Height);
  w->setVisible(shown);
}

Qt::Alignment VerticalFlag(TTextAlign align) {
  switch (align) {
    case TTextAlign::Leading:
      return Qt::AlignTop;
    case TTextAlign::Trailing:
      return Qt::AlignBottom;
    case TTextAlign::Center:
      break;
  }
  return Qt::AlignVCenter;
}

}  // namespace

// ---- TMainDart ----

TMainDart::TMainDart(QWidget* parent, TMainBar* aMainBar)
    : TControlBase(parent), FMainBar(aMainBar) {
  setGeometry(TMainBarModel::DartLeft, TMainBarModel::DartTop, TMainBarModel::DartSize,
              TMainBarModel::DartSize);
  connect(this, &TControlBase::mouseEntered, this, [this] {
    if (FHoverAnimated) AnimateProperty(this, "fillColor", DartHoverColor, HoverMs, DartColor);
  });
  connect(this, &TControlBase::mouseLeft, this, [this] {
    if (FHoverAnimated) AnimateProperty(this, "fillColor", DartColor, HoverMs, DartHoverColor);
  });
}

// The write function of the fillColor property, so a colour change through the property also asks
// for a repaint.
void TMainDart::SetFillColor(const QColor& color) {
  FFill = color;
  update();
}

void TMainDart::UpdatePosition(const QWidget* aRectangle) {
  if (!aRectangle) return;
  // Both y values are relative to the parent, so the control has to be a sibling of the dart. At y
  // 100 with height 50 a dart of 14 moves to 100 + 25 - 7 = 118.
  move(x(), aRectangle->y() + aRectangle->height() / 2 - height() / 2);
}

void TMainDart::PaintControl(QPainter& painter) {
  // The figure (0,10) (10,4) (10,16), stretched to the control.
  const qreal sx = width() / 10.0;
  // The figure spans y 4 to 16, hence 12 units, and is moved up by 4. At a height of 14 its tip
  // lies at 6 * 14 / 12 = 7, half way down.
  const qreal sy = height() / 12.0;
  QPainterPath path;
  path.moveTo(0, (10 - 4) * sy);
  path.lineTo(10 * sx, 0);
  path.lineTo(10 * sx, 12 * sy);
  path.closeSubpath();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, FFill);
}

// ---- TMainBar ----

TMainBar::TMainBar(QObject* aOwner, QWidget* aParent, int aWidth, TAlphaColor aColor,
                   TAlphaColor aButtonColor, TAlphaColor aMouseOverColor, TAlphaColor aLineColor)
    : QObject(aOwner),
      Color(aColor),
      ButtonColor(aButtonColor),
      MouseOverColor(aMouseOverColor),
      LineColor(aLineColor),
      FModel(aWidth) {
  FRectangle = new TRectangleControl(aParent);
  FRectangle->setObjectName(QStringLiteral("MainBar"));
  FRectangle->SetFillColor(ToQColor(aColor));
  FRectangle->SetStrokeKind(TBrushKind::None);
  FRectangle->resize(aWidth, aParent ? aParent->height() : 0);
  FRectangle->SetAlign(TAlignLayout::Left);
  FDart = new TMainDart(FRectangle, this);
  FRectangle->show();  // a parent already on screen does not show new children itself
  connect(FDart, &TControlBase::clicked, this,
          [this] { Guarded("TMainBar.DartClick", [this] { DartClick(); }); });
  // The owner's handler is looked up at the time of the click, so it can be set after
  // construction.
  FModel.OnExecute = [this](TMainButton* b) {
    if (MainBarOnExecute) MainBarOnExecute(this, b);
  };
  // SwitchToFirstLevel applies no layout itself and relies on this call; the owner is told once
  // the widgets stand in their new places.
  FModel.OnDart = [this] {
    ApplyLayout();
    if (MainDartOnExecute) MainDartOnExecute(this, FDart);
  };
}

TMainBar::~TMainBar() {
  // The buttons' controls sit on the bar's rectangle; drop them before the lists go.
  FModel.ForEachButton([](TMainButton& b) { b.Controls.reset(); });
}

TRectangleControl* TMainBar::RectangleOf(const TMainButton* button) const {
  const TButtonControls* c = ControlsOf(button);
  return c ? c->Rect.data() : nullptr;
}

TLineControl* TMainBar::LineOf(const TMainButton* button) const {
  const TButtonControls* c = ControlsOf(button);
  return c ? c->Line.data() : nullptr;
}

void TMainBar::BuildButton(TMainButton& button) {
  auto controls = std::make_shared<TButtonControls>();
  auto* rect = new TRectangleControl(FRectangle);
  // Nothing of the button shows until a layout places it.
  rect->hide();
  rect->SetFillColor(ToQColor(ButtonColor));
  rect->SetStrokeKind(TBrushKind::None);
  rect->resize(FModel.ButtonWidth, button.Height);
  rect->SetHoverFill(ToQColor(MouseOverColor), HoverMs);
  rect->setEnabled(button.Enabled);
  // The raw pointer stays usable in the handlers because the button's Controls disconnect them
  // when the button goes.
  TMainButton* b = &button;
  connect(rect, &TRectangleControl::painting, this, [this, b](QPainter* p, const QRectF& area) {
    Guarded("TMainButton.PaintCaption", [&] { PaintCaption(*b, *p, area); });
  });
  connect(rect, &TControlBase::clicked, this,
          [this, b] { Guarded("TMainBar.ButtonClick", [&] { ButtonClick(b); }); });
  auto* line = new TLineControl(FRectangle);
  line->hide();
  line->SetLineType(TLineType::Top);
  line->SetStroke({TBrushKind::Solid, ToQColor(LineColor), 1, TStrokeDash::Solid});
  controls->Rect = rect;
  controls->Line = line;
  // The font is copied here, so changing the bar's font later does not reach buttons already
  // built.
  button.FontName = FontName;
  button.FontSize = FontSize;
  button.FontColor = FontColor;
  button.FontStyles = FontStyles;
  // Releases the set from an earlier build, which takes its old widgets away.
  button.Controls = std::move(controls);
}

void TMainBar::InitialisizeButtons() {
  if (!FRectangle) return;
  FModel.ForEachButton([this](TMainButton& b) { BuildButton(b); });
  // The buttons and their lines lie above the dart, so they cover it where they overlap.
  FDart->lower();
  FDart->SetHoverAnimated(true);
}

void TMainBar::PaintCaption(const TMainButton& button, QPainter& painter, const QRectF& area) {
  painter.setFont(MakeQFont(QString::fromStdString(button.FontName), button.FontSize, 0));
  const TButtonControls* c = ControlsOf(&button);
  // Asks the widget and not button.Enabled, so the caption also greys when a parent widget is
  // disabled.
  const bool enabled = c && c->Rect && c->Rect->isEnabled();
  painter.setPen(enabled ? ToQColor(button.FontColor) : DisabledCaption);
  const QRectF r = area.translated(0, button.YOffset);
  painter.drawText(r, Qt::AlignHCenter | VerticalFlag(button.VertAlign) | Qt::TextWordWrap,
                   QString::fromStdString(button.Caption));
}

// Buttons without controls are skipped, which makes a layout before InitialisizeButtons harmless
// to them.
void TMainBar::ApplyLayout() {
  FModel.ForEachButton([](TMainButton& b) {
    if (auto* c = ControlsOf(&b)) {
      Place(c->Rect, b.Box, b.Shown);
      Place(c->Line, b.LineBox, b.Shown);
    }
  });
  if (FDart) {
    FDart->move(FDart->x(), FModel.DartY());
    FDart->setVisible(FModel.DartVisible());
  }
}

void TMainBar::ArangeButtons(const TMainButtons& buttons) {
  if (FRectangle) FModel.BarHeight = static_cast<int32_t>(std::lround(FRectangle->height()));
  FModel.ArangeButtons(buttons);
  ApplyLayout();
}

void TMainBar::Draw() {
  if (FRectangle) FModel.BarHeight = FRectangle->height();
  FModel.Draw();
  ApplyLayout();
}

void TMainBar::ButtonClick(TMainButton* button) {
  const int before = FModel.MenuLevel();
  if (FRectangle) FModel.BarHeight = FRectangle->height();
  FModel.ButtonClick(button);
  // A button without sub-buttons normally leaves the level as it was and needs no new layout;
  // opening one raises it by 1.
  if (FModel.MenuLevel() != before) ApplyLayout();
}

void TMainBar::DartClick() { SwitchToFirstLevel(); }

void TMainBar::SwitchToFirstLevel() {
  // Must come first: it restores the widgets' colours by the Active flags, which the model's own
  // SwitchToFirstLevel clears.
  SetSelectedButton(nullptr);
  FModel.SwitchToFirstLevel();
}

void TMainBar::SetSelectedButton(TMainButton* aButton) {
  const QColor rest = ToQColor(ButtonColor);
  const QColor over = ToQColor(MouseOverColor);
  // Runs before the model changes, so Active still marks the old selection. That button and the
  // header fade back to ButtonColor, and the others take the bar's Color at once. Setting the
  // hover fill again undoes its removal from the previously selected button.
  FModel.ForEachButton([&](TMainButton& b) {
    TButtonControls* c = ControlsOf(&b);
    if (!c || !c->Rect) return;
    c->Rect->SetHoverFill(over, HoverMs);
    if (b.Active || &b == &FModel.HeaderMainButton)
      AnimateProperty(c->Rect, "fillColor", rest, HoverMs, over);
    else
      c->Rect->SetFillColor(ToQColor(Color));
  });
  FModel.SetSelectedButton(aButton);
  if (TButtonControls* c = ControlsOf(aButton); c && c->Rect) {
    // Highlighted while hovered and after: no hover change for the selected button.
    StopAnimation(c->Rect, "fillColor");
    c->Rect->SetHoverFill(QColor(), HoverMs);
    c->Rect->SetFillColor(over);
    c->Rect->update();
  }
}

void TMainBar::SetEnabled(bool value) {
  FModel.SetEnabled(value);
  ApplyEnabled();
}

// Covers the same buttons as the model's SetEnabled: the two lists themselves, without sub-buttons
// or the header.
void TMainBar::ApplyEnabled() {
  for (TMainButtons* list : {&FModel.MainButtons, &FModel.MainButtonsBottom})
    for (const auto& b : *list)
      if (auto* c = ControlsOf(b.get()); c && c->Rect) {
        c->Rect->setEnabled(b->Enabled);
        c->Rect->update();
      }
  if (FDart) FDart->setVisible(FModel.DartVisible());
}

void TMainBar::NilControls() {
  FModel.ForEachButton([](TMainButton& b) { b.Controls.reset(); });
  if (FRectangle) {
    FRectangle->hide();
    FRectangle->deleteLater();
  }
  // The widgets are deleted later, but the pointers go at once, so later calls find no rectangle
  // or dart and skip them.
  FRectangle.clear();
  FDart.clear();
}
