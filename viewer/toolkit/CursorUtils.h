#pragma once
// Relates three kinds of mouse cursor: the 14 standard cursors by number and name
// (32512 "OCR_NORMAL" ...), the numbered class-library cursors (crDefault 0, crHourGlass
// -11, ...) and a picture of a foreign cursor, recognised by comparing 32 x 32 pictures.
// Here a cursor's handle is its Qt cursor shape plus one (0 is no cursor), since the
// desktop offers no system-wide cursor handles; the current cursor is the application's.
// The pictures are those of the X cursor theme the desktop uses; without an X display the
// cursors have none, and no foreign picture is recognised.

#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TCursorHandle = intptr_t;

struct TStandardCursor {
  int32_t Number;
  const char* Name;
};
constexpr int StandardCursorCount = 14;
extern const std::array<TStandardCursor, StandardCursorCount> StandardCursors;

struct TVclCursorName {
  const char* Name;
  int32_t Number;
};
constexpr int VclCursorCount = 23;
extern const std::array<TVclCursorName, VclCursorCount> VclCursors;

constexpr int32_t crDefault = 0;
constexpr int32_t crHourGlass = -11;

// The cursor theme of the X display the program shows on; empty without one.
std::string DesktopCursorTheme();
// The picture of a cursor shape in an X cursor theme: 32 x 32, drawn at (0, 0) over white
// (the transparent colour); null when the theme has no cursor for the shape.
QImage ThemeCursorPicture(Qt::CursorShape shape, const std::string& theme);

// The handle of a class-library cursor number (its Qt shape), 0 for an unknown number.
TCursorHandle HandleOfVclCursor(int32_t vclCursor);
// The handle of a standard cursor number, 0 for an unknown number.
TCursorHandle HandleOfStandardCursor(int32_t number);

class TCursorItem {
 public:
  std::string VclName;
  int32_t VclCursor = 0;
  TCursorHandle WindowsHandle = 0;
  std::string WindowsName;  // not filled by the manager
  TCursorHandle ForeignHandle = 0;
  QImage Bitmap;         // 32 x 32; null when the desktop has no picture of the cursor
  QImage ForeignBitmap;  // not filled by the manager
  QImage RealIcon;       // the picture as the shared image list holds it
};

class TCursorItems {
 public:
  TCursorItem& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TCursorItem& Items(int index) { return *items_.at(index); }
  const TCursorItem& Items(int index) const { return *items_.at(index); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TCursorItem>> items_;
};

// The shared 32 x 32 pictures of the class-library cursors; outlives the manager.
std::vector<QImage>& CursorImageList();

class TCursorManager {
 public:
  // Fills the handle table of the 14 standard cursors.
  void LoadCursor();
  // The handle of the cursor showing now: the application's override cursor, else that of
  // the widget under the mouse, else the arrow; 0 without an application.
  TCursorHandle GetCursorHandle() const;
  // The standard number or name whose loaded handle is the current cursor's; 0 and
  // "Unknown Cursor" when none is (also before LoadCursor).
  int32_t GetCursorNumber() const;
  std::string GetCursorName() const;
  static int32_t CursorNameToVclCursor(std::string_view CursorName);
  // Rebuilds CursorItems and CursorImageList from the 23 class-library cursors, with the
  // pictures of the desktop's cursor theme, or of the theme named.
  void LoadVclCursor();
  void LoadVclCursor(const std::string& theme);
  int IndexOfWindowsCursorHandle(TCursorHandle aWindowsHandle) const;
  int32_t VclCursorOfWindowsHandle(TCursorHandle aWindowsHandle) const;
  // The first item whose picture equals aBitmap in every pixel (32 x 32 only; an item
  // without a picture never matches), which then
  // remembers aForeignHandle; -1 when none.
  int IndexOfForeignBitmap(TCursorHandle aForeignHandle, const QImage& aBitmap);

  TCursorItems CursorItems;

 private:
  int IndexOfCurrent() const;
  std::array<TCursorHandle, StandardCursorCount> handles_{};
};

extern TCursorManager* GlobalCursorManager;

// Shows the busy cursor while the foundation asks for the hourglass (long loads, saves and
// sorts); the binding lasts for the object's lifetime.
class TBusyCursorBinding {
 public:
  TBusyCursorBinding();
  ~TBusyCursorBinding();
  TBusyCursorBinding(const TBusyCursorBinding&) = delete;
  TBusyCursorBinding& operator=(const TBusyCursorBinding&) = delete;
};
