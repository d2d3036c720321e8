/*
 * Runs property animations on QObjects, or sets the end value at once when the switch is off. A
 * QPropertyAnimation is kept as a named child of its target, so a second start on the same
 * property reuses it after StopAnimation has halted it and cut its old finished callback. The
 * switch is one optional shared by the file, filled from the environment on first use unless
 * SetAnimationsEnabled has filled it before.
 */
#include "Animations.h"

#include <QEasingCurve>
#include <QObject>
#include <QPropertyAnimation>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ToolkitGuard.h"

namespace {

std::optional<bool> enabledSetting;

bool EnabledByEnvironment() {
  const char* value = std::getenv("VELMARIS_NO_ANIMATIONS");
  // Any other text turns animations off, "false" included.
  return value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0;
}

// One animation object per target and property, kept as a child of the target so it dies
// with it; found again by its object name.
QPropertyAnimation* FindAnimation(QObject* target, const QByteArray& property) {
  const QString name = QStringLiteral("animation:") + QString::fromLatin1(property);
  for (QObject* child : target->children()) {
    if (auto* animation = qobject_cast<QPropertyAnimation*>(child);
        animation && child->objectName() == name)
      return animation;
  }
  return nullptr;
}

}  // namespace

bool AnimationsEnabled() {
  if (!enabledSetting) enabledSetting = EnabledByEnvironment();
  return *enabledSetting;
}

void SetAnimationsEnabled(bool enabled) { enabledSetting = enabled; }

void StopAnimation(QObject* target, const QByteArray& property) {
  if (target == nullptr) return;
  if (QPropertyAnimation* animation = FindAnimation(target, property)) {
    // A stopped animation must not report itself finished to the caller of the old start.
    QObject::disconnect(animation, &QAbstractAnimation::finished, nullptr, nullptr);
    animation->stop();
  }
}

void AnimateProperty(QObject* target, const QByteArray& property, const QVariant& to, int ms,
                     const QVariant& from, std::function<void()> finished) {
  if (target == nullptr) return;
  // Needed even when nothing runs: an animation that ended by itself still holds its finished
  // connection, and the reused object would call it again.
  StopAnimation(target, property);
  if (!AnimationsEnabled() || ms <= 0) {
    target->setProperty(property.constData(), to);
    if (finished) Guarded("AnimateProperty.finished", finished);
    return;
  }
  QPropertyAnimation* animation = FindAnimation(target, property);
  if (animation == nullptr) {
    animation = new QPropertyAnimation(target, property, target);
    animation->setObjectName(QStringLiteral("animation:") + QString::fromLatin1(property));
    animation->setEasingCurve(QEasingCurve::Linear);
  }
  animation->setDuration(ms);
  // Read after the stop, so a change reversed halfway starts from the value now shown instead of
  // jumping.
  animation->setStartValue(from.isValid() ? from : target->property(property.constData()));
  animation->setEndValue(to);
  if (finished) {
    QObject::connect(animation, &QAbstractAnimation::finished, target,
                     [finished] { Guarded("AnimateProperty.finished", finished); });
  }
  animation->start();
}
