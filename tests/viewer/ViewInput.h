#pragma once
// A user's clicks and keys, sent straight to a widget (the viewer's tests link no Qt Test).

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

namespace view_input {

inline void Click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
  if (widget == nullptr) return;
  const QPointF at = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

inline void Key(QWidget* widget, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

inline void Keys(QWidget* widget, const QString& text) {
  for (const QChar c : text) Key(widget, c.isLetterOrNumber() ? c.toUpper().unicode() : 0, c);
}

}  // namespace view_input
