#pragma once
// The arithmetic of window placement, apart from any window: the default placement a
// window takes without saved bounds, the corrections of saved bounds that lie off the
// desktop, and centring. Qt-free.

struct TPlacementRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TPlacementRect&) const = default;
};

struct TPlacementPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPlacementPoint&) const = default;
};

// The middle of the area with a border of 1/borderSize of its width and height on each
// side (borderSize 4: the middle half in each direction). The area's own origin is added.
TPlacementRect DefaultPlacement(const TPlacementRect& area, int borderSize);
// Puts back on the desktop a window whose saved bounds lie right of or below it, or above
// and left of it: such a Left or Top becomes 1.
TPlacementRect ClampPlacement(TPlacementRect bounds, int desktopWidth, int desktopHeight);
// The origin that centres a window of that size on the area, plus the offsets; divisions
// truncate toward zero, so a window wider than the area gets a negative Left.
TPlacementPoint CenteredOrigin(const TPlacementRect& area, int width, int height, int xOffset,
                               int yOffset);
