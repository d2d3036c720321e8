#include "WindowPlacement.h"

TPlacementRect DefaultPlacement(const TPlacementRect& area, int borderSize) {
  const int left = area.Width / borderSize;
  const int top = area.Height / borderSize;
  return {area.Left + left, area.Top + top, area.Width - 2 * left, area.Height - 2 * top};
}

TPlacementRect ClampPlacement(TPlacementRect bounds, int desktopWidth, int desktopHeight) {
  if (bounds.Left > desktopWidth) bounds.Left = 1;
  if (bounds.Top > desktopHeight) bounds.Top = 1;
  if (bounds.Top < -10 && bounds.Left + bounds.Width < 0) bounds.Left = 1;
  if (bounds.Top + bounds.Height < 0) bounds.Top = 1;
  return bounds;
}

TPlacementPoint CenteredOrigin(const TPlacementRect& area, int width, int height, int xOffset,
                               int yOffset) {
  return {area.Left + (area.Width - width) / 2 + xOffset,
          area.Top + (area.Height - height) / 2 + yOffset};
}
