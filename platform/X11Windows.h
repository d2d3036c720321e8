#pragma once
// The X display's top-level windows, through xcb. Without a display (no $DISPLAY, or it does
// not answer) there are none.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TTopLevelWindow {
  uint32_t Window = 0;
  std::string ClassName;  // the class part of WM_CLASS, at most 255 bytes; empty when unset
};

// The window manager's client windows (_NET_CLIENT_LIST) in its order, or, without such a
// window manager, the root window's children from bottom to top. display: as $DISPLAY;
// empty means $DISPLAY itself.
std::vector<TTopLevelWindow> TopLevelWindows(const std::string& display = {});

}  // namespace platform
