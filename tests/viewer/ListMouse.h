#pragma once
// The mouse moving over a row of a multi-column list, as the user moves it.

#include <QApplication>
#include <QMouseEvent>

#include "InfoPanelsUtils.h"

// inRow: the point relative to the row's top left corner.
inline void MoveOverRow(TMultiList& list, int index, QPointF inRow) {
  const QPointF at = list.RowRect(index).topLeft() + inRow;
  QMouseEvent move(QEvent::MouseMove, at, list.viewport()->mapToGlobal(at), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
}
