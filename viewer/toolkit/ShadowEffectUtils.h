#pragma once
// A drop shadow under a control (distance 3, opacity 0.2), shown always or only while the
// control has the focus.

class QGraphicsDropShadowEffect;
class QObject;
class QWidget;

// The control owns the effect (a widget holds one graphics effect and frees it); aOwner
// is kept for the callers' symmetry with the other builders and owns nothing here.
QGraphicsDropShadowEffect* AddShadowEffect(QObject* aOwner, QWidget* aControl,
                                           bool OnlyWhenFocused);
