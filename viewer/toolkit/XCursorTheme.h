#pragma once
// The X cursor theme through libXcursor, kept apart from the Qt and program headers: Xlib's
// names (Time, Shape, ...) clash with theirs.

#include <cstdint>
#include <string>
#include <vector>

struct TThemeCursorImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // premultiplied ARGB, row by row
};

// The cursor named in the theme, in the size nearest to the one asked; false when the theme
// has no cursor of that name.
bool LoadThemeCursor(const std::string& name, const std::string& theme, int size,
                     TThemeCursorImage& image);
// The theme the X display uses (its resources or XCURSOR_THEME); "default" when it names none.
std::string CursorThemeOfDisplay(void* display);
