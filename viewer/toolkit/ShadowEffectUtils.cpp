/*
 * Attaches a drop shadow effect to a control and, on request, an event filter that enables the
 * effect on focus-in and disables it on focus-out.
 */
#include "ShadowEffectUtils.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <QWidget>
#include <cmath>

#include "ToolkitGuard.h"

namespace {

constexpr qreal ShadowDistance = 3;
constexpr qreal ShadowOpacity = 0.2;
constexpr qreal ShadowBlur = 6;

// Switches the control's shadow on while it has the focus.
class TFocusShadowSwitch : public QObject {
 public:
  TFocusShadowSwitch(QWidget* control, QGraphicsDropShadowEffect* effect)
      : QObject(control), effect_(effect) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
      const bool focused = e->type() == QEvent::FocusIn;
      Guarded("TFocusShadowSwitch.eventFilter", [this, focused] {
        if (effect_) effect_->setEnabled(focused);
      });
    }
    // The event is only observed; returning true would keep the focus change from the control.
    return false;
  }

 private:
  // Becomes null when the control gets another graphics effect, since Qt deletes the old one.
  QPointer<QGraphicsDropShadowEffect> effect_;
};

}  // namespace

QGraphicsDropShadowEffect* AddShadowEffect(QObject*, QWidget* aControl, bool OnlyWhenFocused) {
  if (aControl == nullptr) return nullptr;
  auto* effect = new QGraphicsDropShadowEffect;
  // Down and to the right at 45 degrees, the shadow's usual direction.
  const qreal offset = ShadowDistance / std::sqrt(2.0);
  // 3 / sqrt(2) is about 2.12 pixels each way.
  effect->setOffset(offset, offset);
  effect->setBlurRadius(ShadowBlur);
  // The alpha is 255 * 0.2 = 51.
  effect->setColor(QColor(0, 0, 0, qRound(255 * ShadowOpacity)));
  aControl->setGraphicsEffect(effect);
  if (OnlyWhenFocused) {
    // A control that already has the focus sends no new focus-in, so the starting state is set by
    // hand.
    effect->setEnabled(aControl->hasFocus());
    aControl->installEventFilter(new TFocusShadowSwitch(aControl, effect));
  }
  return effect;
}
