/*
 * Fetches a cursor image and the theme name through libXcursor and hands them on as plain C++
 * values.
 */
#include "XCursorTheme.h"

#include <X11/Xcursor/Xcursor.h>

bool LoadThemeCursor(const std::string& name, const std::string& theme, int size,
                     TThemeCursorImage& image) {
  XcursorImage* loaded = XcursorLibraryLoadImage(name.c_str(), theme.c_str(), size);
  if (loaded == nullptr) return false;
  image.Width = static_cast<int>(loaded->width);
  image.Height = static_cast<int>(loaded->height);
  // The pixels are copied before the image is destroyed, so the result does not depend on the
  // library's memory.
  image.Pixels.assign(loaded->pixels, loaded->pixels + static_cast<size_t>(loaded->width) *
                                                           static_cast<size_t>(loaded->height));
  XcursorImageDestroy(loaded);
  return true;
}

std::string CursorThemeOfDisplay(void* display) {
  const char* theme = XcursorGetTheme(static_cast<Display*>(display));
  // An empty theme name is treated like a missing one.
  return theme != nullptr && *theme != '\0' ? theme : "default";
}
