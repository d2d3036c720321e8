#pragma once
// Where the main window goes at its first start, when its settings file holds no place yet:
// the whole window, the window manager's frame and title bar included, lies inside the
// screen's available area and is centred on it. The client area is as large as wanted, less
// where the screen is smaller (the frame's share comes off it), but never below the
// window's minimum.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <algorithm>

// The client geometry (what QWidget::setGeometry takes) for a frame of the given margins.
inline QRect FirstStartClientGeometry(const QRect& available, const QMargins& frame,
                                      const QSize& wanted, const QSize& minimum) {
  const int frameWidth = frame.left() + frame.right();
  const int frameHeight = frame.top() + frame.bottom();
  const QSize room(std::max(0, available.width() - frameWidth),
                   std::max(0, available.height() - frameHeight));
  const QSize client = wanted.boundedTo(room).expandedTo(minimum);
  // Centred as a whole; a window larger than the area (its minimum) keeps its title bar in
  // the area, so it can still be moved.
  const int outerWidth = client.width() + frameWidth;
  const int outerHeight = client.height() + frameHeight;
  const int left = available.left() + std::max(0, (available.width() - outerWidth) / 2);
  const int top = available.top() + std::max(0, (available.height() - outerHeight) / 2);
  return QRect(QPoint(left + frame.left(), top + frame.top()), client);
}
