/*
 * Rounds the corners of controls in two independent ways. CreateReg cuts the control itself with a
 * mask, while DrawRoundImage leaves it whole and keeps a TRoundBox behind it. When that box
 * paints, it asks the global manager for its background colour and uses clWindow while no manager
 * is set. Mask and box are computed from the geometry at the time of the call, so both calls have
 * to be repeated after a resize.
 */
#include "RoundedControlsUtils.h"

#include <QGroupBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "ColorConversion.h"
#include "ToolkitGuard.h"

TRoundControlManager* GlobalRoundControlManager = nullptr;

namespace {
constexpr qreal CornerEllipse = 5;  // diameter of the corner ellipses
}

void TRoundBox::paintEvent(QPaintEvent*) {
  Guarded("TRoundControlManager.Paint", [this] {
    QPainter painter(this);
    const QColor background = VclColorToQColor(
        GlobalRoundControlManager ? GlobalRoundControlManager->RoundedControlParentColor(this)
                                  : clWindow);
    painter.fillRect(rect(), background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VclColorToQColor(FrameColor), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path. The half-pixel inset puts the line of a box 100 wide
    // between 0 and 100, so it fills whole edge pixels and is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CornerEllipse / 2,
                            CornerEllipse / 2);
  });
}

void TRoundControlManager::CreateReg(QWidget* aWinControl) {
  if (aWinControl == nullptr) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, aWinControl->width(), aWinControl->height()), CornerEllipse / 2,
                      CornerEllipse / 2);
  aWinControl->setMask(QRegion(path.toFillPolygon().toPolygon()));
  aWinControl->update();
}

void TRoundControlManager::DrawRoundImage(QWidget* aWinControl, QPointer<TRoundBox>& RoundBox) {
  QWidget* parent = aWinControl ? aWinControl->parentWidget() : nullptr;
  // A window has nothing around it to paint on; a box without parent would be a window.
  if (parent == nullptr) return;
  // The QPointer turns null when the box is destroyed, for example with its parent, and the next
  // call then builds a new one.
  if (RoundBox.isNull()) {
    RoundBox = new TRoundBox(parent);
    RoundBox->FrameColor = clSilver;
    // Owned by the control: it goes when the control goes.
    QObject::connect(aWinControl, &QObject::destroyed, RoundBox.data(), &QObject::deleteLater);
  }
  // setParent hides a widget, so the show() below is needed after a move to another parent as well
  // as on first use.
  if (RoundBox->parentWidget() != parent) RoundBox->setParent(parent);
  const QRect r = aWinControl->geometry();
  RoundBox->setGeometry(r.left() - 1, r.top() - 1, r.width() + 1, r.height() + 1);
  RoundBox->stackUnder(aWinControl);
  RoundBox->show();
  RoundBox->update();
}

TColor TRoundControlManager::RoundedControlParentColor(const QWidget* aControl) const {
  const QWidget* parent = aControl ? aControl->parentWidget() : nullptr;
  if (parent != nullptr && (qobject_cast<const QGroupBox*>(parent) || parent->isWindow()))
    return QColorToVclColor(parent->palette().color(parent->backgroundRole()));
  return clWindow;
}
