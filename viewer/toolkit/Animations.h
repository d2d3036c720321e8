#pragma once
// Hover, focus and expand animations of the toolkit's controls. One switch turns every
// animation off: values then jump to their end at once, so tests never wait for a timer.
// The switch starts off when the environment sets VELMARIS_NO_ANIMATIONS to a non-empty
// value other than "0".

#include <QByteArray>
#include <QVariant>
#include <functional>

class QObject;

bool AnimationsEnabled();
void SetAnimationsEnabled(bool enabled);

// Animates target's property from its current value (or from `from` when valid) to `to`
// over `ms` milliseconds, linearly. An animation of the same property still running is
// stopped first. Without animations, or for ms <= 0, the property takes `to` at once and
// `finished` runs before the call returns; otherwise `finished` runs when the animation
// ends (not when it is replaced by a newer one).
void AnimateProperty(QObject* target, const QByteArray& property, const QVariant& to, int ms,
                     const QVariant& from = {}, std::function<void()> finished = {});
// Stops a running animation of that property, leaving the value where it is.
void StopAnimation(QObject* target, const QByteArray& property);
