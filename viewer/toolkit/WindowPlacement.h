#pragma once
// The arithmetic of window placement, apart from any window: the default placement a
// window takes without saved bounds, the corrections of saved bounds that lie off the
// desktop or off every screen, and centring. Qt-free.

#include <vector>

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
// What the window system adds round a window's client area (title bar, borders); all 0
// where there is none or it is not known yet.
struct TFrameMargins {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// How much of a window's top edge, where it is grabbed to be moved, must lie on a screen.
constexpr int MinimumGrabWidth = 100;
constexpr int MinimumGrabHeight = 20;

// Client bounds whose top edge (the title bar, or the client's top strip without a frame)
// lies on one of the screens' areas stay as they are. Others, such as those saved on a
// screen that has since gone, are moved, with the frame, into the screen they overlap
// most, else into the first one (the primary), shrunk to fit it. No screens: unchanged.
TPlacementRect KeepOnScreens(TPlacementRect client, const std::vector<TPlacementRect>& screens,
                             const TFrameMargins& frame);
// The origin that centres a window of that size on the area, plus the offsets; divisions
// truncate toward zero, so a window wider than the area gets a negative Left.
TPlacementPoint CenteredOrigin(const TPlacementRect& area, int width, int height, int xOffset,
                               int yOffset);
