/*
 * Plain integer arithmetic on rectangles; no state is kept, so each result depends only on the
 * arguments. KeepOnScreens is the longest path: it adds the frame to the client bounds, tests
 * whether the top strip can be grabbed on some screen, and only if not picks a target screen by
 * overlap, fits the outer rectangle into it and takes the frame off again.
 */
#include "WindowPlacement.h"

#include <algorithm>

namespace {

// Spans 0 to 100 and 80 to 180 share min(100, 180) - max(0, 80) = 20; spans that are apart give 0,
// not a negative length.
int Overlap(int start1, int length1, int start2, int length2) {
  return std::max(0, std::min(start1 + length1, start2 + length2) - std::max(start1, start2));
}

bool GrabbableOn(const TPlacementRect& frameRect, int grabHeight, const TPlacementRect& screen) {
  const int width = Overlap(frameRect.Left, frameRect.Width, screen.Left, screen.Width);
  const int height = Overlap(frameRect.Top, grabHeight, screen.Top, screen.Height);
  // A window narrower than MinimumGrabWidth must show its full width, since it could never reach
  // 100.
  return width >= std::min(MinimumGrabWidth, frameRect.Width) && height >= grabHeight;
}

long long Area(const TPlacementRect& a, const TPlacementRect& b) {
  return static_cast<long long>(Overlap(a.Left, a.Width, b.Left, b.Width)) *
         Overlap(a.Top, a.Height, b.Top, b.Height);
}

int Fit(int start, int length, int areaStart, int areaLength) {
  // The near edge wins when the length exceeds the area. Otherwise start 1800 with length 400 in 0
  // to 1920 becomes 1520.
  return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

}  // namespace

TPlacementRect DefaultPlacement(const TPlacementRect& area, int borderSize) {
  // borderSize must not be 0. An area of 1920 x 1080 with 4 gives borders of 480 and 270 and a
  // window of 960 x 540.
  const int left = area.Width / borderSize;
  const int top = area.Height / borderSize;
  return {area.Left + left, area.Top + top, area.Width - 2 * left, area.Height - 2 * top};
}

TPlacementRect ClampPlacement(TPlacementRect bounds, int desktopWidth, int desktopHeight) {
  if (bounds.Left > desktopWidth) bounds.Left = 1;
  if (bounds.Top > desktopHeight) bounds.Top = 1;
  // Must run before Top is corrected below: a window at Left -900, Top -500, sized 800 x 400,
  // would otherwise get Top 1 first and keep its Left.
  if (bounds.Top < -10 && bounds.Left + bounds.Width < 0) bounds.Left = 1;
  if (bounds.Top + bounds.Height < 0) bounds.Top = 1;
  return bounds;
}

TPlacementRect KeepOnScreens(TPlacementRect client, const std::vector<TPlacementRect>& screens,
                             const TFrameMargins& frame) {
  if (screens.empty()) return client;
  const TPlacementRect outer{client.Left - frame.Left, client.Top - frame.Top,
                             client.Width + frame.Left + frame.Right,
                             client.Height + frame.Top + frame.Bottom};
  const int grabHeight = std::min(std::max(frame.Top, MinimumGrabHeight), outer.Height);
  for (const TPlacementRect& screen : screens)
    if (GrabbableOn(outer, grabHeight, screen)) return client;

  const TPlacementRect* target = &screens.front();
  // The strict comparison keeps the earlier screen on a tie, so with no overlap at all the first
  // one stays the target.
  for (const TPlacementRect& screen : screens)
    if (Area(outer, screen) > Area(outer, *target)) target = &screen;
  const int width = std::min(outer.Width, target->Width);
  const int height = std::min(outer.Height, target->Height);
  const int left = Fit(outer.Left, width, target->Left, target->Width);
  const int top = Fit(outer.Top, height, target->Top, target->Height);
  return {left + frame.Left, top + frame.Top, std::max(1, width - frame.Left - frame.Right),
          std::max(1, height - frame.Top - frame.Bottom)};
}

TPlacementPoint CenteredOrigin(const TPlacementRect& area, int width, int height, int xOffset,
                               int yOffset) {
  return {area.Left + (area.Width - width) / 2 + xOffset,
          area.Top + (area.Height - height) / 2 + yOffset};
}
