/*
 * Translates between cursor numbers, names, Qt shapes and theme pictures, with the shape-based
 * handle as the form in which they meet. LoadCursor turns the standard numbers into handles and
 * must run before the current cursor can be given a number or name. LoadVclCursor rebuilds the
 * items and the shared image list, on which the searches by handle or picture work. Busy requests
 * are counted and shown as override cursors on the GUI thread, so GetCursorHandle reports the wait
 * cursor meanwhile.
 */
#include "CursorUtils.h"

#include <qguiapplication_platform.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include "MachineUtils.h"
#include "ProtocolUtils.h"
#include "XCursorTheme.h"

TCursorManager* GlobalCursorManager = nullptr;

// Index i means the same cursor here, in StandardShapes and in handles_, so a row added or moved
// in one table must be added or moved in the other.
const std::array<TStandardCursor, StandardCursorCount> StandardCursors = {{
    {32512, "OCR_NORMAL"},
    {32513, "OCR_IBEAM"},
    {32514, "OCR_WAIT"},
    {32515, "OCR_CROSS"},
    {32516, "OCR_UP"},
    {32642, "OCR_SIZENWSE"},
    {32643, "OCR_SIZENESW"},
    {32644, "OCR_SIZEWE"},
    {32645, "OCR_SIZENS"},
    {32646, "OCR_SIZEALL"},
    {32648, "OCR_NO"},
    {32649, "OCR_HAND"},
    {32650, "OCR_APPSTARTING"},
    {32651, "OCR_HELP"},
}};

// The order matters, because searches in CursorItems return the first match. Each number needs a
// row in VclShapes, as LoadVclCursor subtracts one from the handle without testing for 0.
const std::array<TVclCursorName, VclCursorCount> VclCursors = {{
    {"crDefault", 0},     {"crNone", -1},       {"crArrow", -2},    {"crCross", -3},
    {"crIBeam", -4},      {"crSize", -22},      {"crSizeNESW", -6}, {"crSizeNS", -7},
    {"crSizeNWSE", -8},   {"crSizeWE", -9},     {"crUpArrow", -10}, {"crHourGlass", -11},
    {"crDrag", -12},      {"crNoDrop", -13},    {"crHSplit", -14},  {"crVSplit", -15},
    {"crMultiDrag", -16}, {"crSQLWait", -17},   {"crNo", -18},      {"crAppStart", -19},
    {"crHelp", -20},      {"crHandPoint", -21}, {"crSizeAll", -22},
}};

namespace {

constexpr int CursorPictureSize = 32;

struct TShapeOfStandard {
  int32_t Number;
  Qt::CursorShape Shape;
  int32_t VclCursor;
};
// A standard cursor, the Qt shape drawn for it and the class-library cursor it becomes.
constexpr TShapeOfStandard StandardShapes[StandardCursorCount] = {
    {32512, Qt::ArrowCursor, 0},       {32513, Qt::IBeamCursor, -4},
    {32514, Qt::WaitCursor, -11},      {32515, Qt::CrossCursor, -3},
    {32516, Qt::UpArrowCursor, -10},   {32642, Qt::SizeFDiagCursor, -8},
    {32643, Qt::SizeBDiagCursor, -6},  {32644, Qt::SizeHorCursor, -9},
    {32645, Qt::SizeVerCursor, -7},    {32646, Qt::SizeAllCursor, -22},
    {32648, Qt::ForbiddenCursor, -18}, {32649, Qt::PointingHandCursor, -21},
    {32650, Qt::BusyCursor, -19},      {32651, Qt::WhatsThisCursor, -20},
};

struct TShapeOfVcl {
  int32_t VclCursor;
  Qt::CursorShape Shape;
};
// Several numbers share a shape: 0 and -2 the arrow, -11 and -17 the wait cursor, -13 and -18 the
// forbidden one. A handle therefore does not lead back to one number.
constexpr TShapeOfVcl VclShapes[] = {
    {0, Qt::ArrowCursor},       {-1, Qt::BlankCursor},      {-2, Qt::ArrowCursor},
    {-3, Qt::CrossCursor},      {-4, Qt::IBeamCursor},      {-6, Qt::SizeBDiagCursor},
    {-7, Qt::SizeVerCursor},    {-8, Qt::SizeFDiagCursor},  {-9, Qt::SizeHorCursor},
    {-10, Qt::UpArrowCursor},   {-11, Qt::WaitCursor},      {-12, Qt::DragMoveCursor},
    {-13, Qt::ForbiddenCursor}, {-14, Qt::SplitHCursor},    {-15, Qt::SplitVCursor},
    {-16, Qt::DragCopyCursor},  {-17, Qt::WaitCursor},      {-18, Qt::ForbiddenCursor},
    {-19, Qt::BusyCursor},      {-20, Qt::WhatsThisCursor}, {-21, Qt::PointingHandCursor},
    {-22, Qt::SizeAllCursor},
};

// Qt::ArrowCursor has the value 0, so adding one keeps handle 0 free: the arrow becomes 1 and
// Qt::WaitCursor, 3, becomes 4.
TCursorHandle HandleOfShape(Qt::CursorShape shape) { return static_cast<TCursorHandle>(shape) + 1; }

// The theme's names of each shape, the first the theme has is taken.
struct TThemeNames {
  Qt::CursorShape Shape;
  // Unused places are nullptr and must come last, since ThemeCursorPicture stops at the first one.
  const char* Names[3];
};
constexpr TThemeNames ThemeNames[] = {
    {Qt::ArrowCursor, {"left_ptr", "default", "arrow"}},
    {Qt::UpArrowCursor, {"up_arrow", "sb_up_arrow", nullptr}},
    {Qt::CrossCursor, {"crosshair", "cross", nullptr}},
    {Qt::WaitCursor, {"watch", "wait", nullptr}},
    {Qt::IBeamCursor, {"xterm", "text", "ibeam"}},
    {Qt::SizeVerCursor, {"size_ver", "ns-resize", "sb_v_double_arrow"}},
    {Qt::SizeHorCursor, {"size_hor", "ew-resize", "sb_h_double_arrow"}},
    {Qt::SizeBDiagCursor, {"size_bdiag", "nesw-resize", "fd_double_arrow"}},
    {Qt::SizeFDiagCursor, {"size_fdiag", "nwse-resize", "bd_double_arrow"}},
    {Qt::SizeAllCursor, {"size_all", "fleur", "all-scroll"}},
    {Qt::SplitVCursor, {"split_v", "row-resize", "sb_v_double_arrow"}},
    {Qt::SplitHCursor, {"split_h", "col-resize", "sb_h_double_arrow"}},
    {Qt::PointingHandCursor, {"pointing_hand", "pointer", "hand2"}},
    {Qt::ForbiddenCursor, {"forbidden", "not-allowed", "crossed_circle"}},
    {Qt::WhatsThisCursor, {"whats_this", "help", "question_arrow"}},
    {Qt::BusyCursor, {"left_ptr_watch", "progress", nullptr}},
    {Qt::DragCopyCursor, {"dnd-copy", "copy", nullptr}},
    {Qt::DragMoveCursor, {"dnd-move", "move", nullptr}},
};

// Equal in blue, green and red of every pixel.
bool SamePicture(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  // The mask drops alpha, so pixels of the same colour count as equal whatever their opacity.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
  return true;
}

// Folds case by Unicode rules that do not depend on the user's language, so "ocr_wait" and
// "OCR_WAIT" become equal everywhere.
std::u16string Folded(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase();
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), u.length());
}

}  // namespace

std::string DesktopCursorTheme() {
  // nativeInterface gives null when Qt runs on a platform other than X11, for instance Wayland;
  // the theme name is then empty and LoadVclCursor makes items without pictures.
  const auto* x11 =
      qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  void* display = x11 == nullptr ? nullptr : x11->display();
  return display == nullptr ? std::string() : CursorThemeOfDisplay(display);
}

QImage ThemeCursorPicture(Qt::CursorShape shape, const std::string& theme) {
  // RGB32 has no alpha, so transparent parts end up white; a picture given to IndexOfForeignBitmap
  // must be white there too in order to match.
  QImage picture(CursorPictureSize, CursorPictureSize, QImage::Format_RGB32);
  picture.fill(Qt::white);
  if (shape == Qt::BlankCursor) return picture;  // shows nothing
  for (const TThemeNames& entry : ThemeNames) {
    if (entry.Shape != shape) continue;
    for (const char* name : entry.Names) {
      TThemeCursorImage image;
      if (name == nullptr) break;
      if (!LoadThemeCursor(name, theme, CursorPictureSize, image)) continue;
      // This QImage wraps image.Pixels without copying, so image must live until the drawing is
      // done.
      const QImage drawn(reinterpret_cast<const uchar*>(image.Pixels.data()), image.Width,
                         image.Height, QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&picture);
      // Only larger images are scaled, keeping their proportions: 64 x 48 becomes 32 x 24. Smaller
      // ones keep their size.
      if (drawn.width() > CursorPictureSize || drawn.height() > CursorPictureSize)
        painter.drawImage(0, 0,
                          drawn.scaled(CursorPictureSize, CursorPictureSize, Qt::KeepAspectRatio,
                                       Qt::SmoothTransformation));
      else
        painter.drawImage(0, 0, drawn);
      return picture;
    }
  }
  return {};
}

TCursorHandle HandleOfVclCursor(int32_t vclCursor) {
  for (const TShapeOfVcl& v : VclShapes)
    if (v.VclCursor == vclCursor) return HandleOfShape(v.Shape);
  return 0;
}

TCursorHandle HandleOfStandardCursor(int32_t number) {
  for (const TShapeOfStandard& s : StandardShapes)
    if (s.Number == number) return HandleOfShape(s.Shape);
  return 0;
}

TCursorItem& TCursorItems::Add() {
  items_.push_back(std::make_unique<TCursorItem>());
  return *items_.back();
}

std::vector<QImage>& CursorImageList() {
  static std::vector<QImage> list;
  return list;
}

void TCursorManager::LoadCursor() {
  for (int i = 0; i < StandardCursorCount; ++i)
    handles_[i] = HandleOfStandardCursor(StandardCursors[i].Number);
}

TCursorHandle TCursorManager::GetCursorHandle() const {
  // widgetAt belongs to QApplication, so a plain QCoreApplication or QGuiApplication gives 0 as
  // well.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
  if (const QCursor* override = QGuiApplication::overrideCursor())
    return HandleOfShape(override->shape());
  if (const QWidget* under = QApplication::widgetAt(QCursor::pos()))
    return HandleOfShape(under->cursor().shape());
  return HandleOfShape(Qt::ArrowCursor);
}

// A shape without a standard number, such as a split or bitmap cursor, gives -1, and so does every
// cursor while the table still holds zeros.
int TCursorManager::IndexOfCurrent() const {
  const TCursorHandle current = GetCursorHandle();
  if (current == 0) return -1;
  for (int i = 0; i < StandardCursorCount; ++i)
    if (handles_[i] != 0 && handles_[i] == current) return i;
  return -1;
}

int32_t TCursorManager::GetCursorNumber() const {
  const int i = IndexOfCurrent();
  return i < 0 ? 0 : StandardCursors[i].Number;
}

std::string TCursorManager::GetCursorName() const {
  const int i = IndexOfCurrent();
  return i < 0 ? "Unknown Cursor" : StandardCursors[i].Name;
}

// "ocr_wait" matches index 2 and gives -11. An unknown name gives the same answer as "OCR_NORMAL",
// so the result does not tell the two apart.
int32_t TCursorManager::CursorNameToVclCursor(std::string_view CursorName) {
  const std::u16string name = Folded(CursorName);
  for (int i = 0; i < StandardCursorCount; ++i)
    if (Folded(StandardCursors[i].Name) == name) return StandardShapes[i].VclCursor;
  return crDefault;
}

void TCursorManager::LoadVclCursor() { LoadVclCursor(DesktopCursorTheme()); }

void TCursorManager::LoadVclCursor(const std::string& theme) {
  // Destroys the old items: references to them end here, and the foreign handles they remembered
  // are lost.
  CursorItems.Clear();
  std::vector<QImage>& images = CursorImageList();
  images.clear();
  for (const TVclCursorName& v : VclCursors) {
    TCursorItem& item = CursorItems.Add();
    item.VclName = v.Name;
    item.VclCursor = v.Number;
    item.WindowsHandle = HandleOfVclCursor(v.Number);
    const auto shape = static_cast<Qt::CursorShape>(item.WindowsHandle - 1);
    item.Bitmap = theme.empty() ? QImage() : ThemeCursorPicture(shape, theme);
    images.push_back(item.Bitmap);
    item.RealIcon = images.back();
  }
}

// The first of several items with one handle wins: the arrow gives crDefault, not crArrow, and the
// forbidden cursor gives crNoDrop (-13), while CursorNameToVclCursor("OCR_NO") gives -18.
int TCursorManager::IndexOfWindowsCursorHandle(TCursorHandle aWindowsHandle) const {
  for (int i = 0; i < CursorItems.Count(); ++i)
    if (CursorItems.Items(i).WindowsHandle == aWindowsHandle) return i;
  return -1;
}

int32_t TCursorManager::VclCursorOfWindowsHandle(TCursorHandle aWindowsHandle) const {
  const int i = IndexOfWindowsCursorHandle(aWindowsHandle);
  return i < 0 ? crDefault : CursorItems.Items(i).VclCursor;
}

int TCursorManager::IndexOfForeignBitmap(TCursorHandle aForeignHandle, const QImage& aBitmap) {
  if (aBitmap.isNull() || aBitmap.width() != CursorPictureSize ||
      aBitmap.height() != CursorPictureSize)
    return -1;
  for (int i = 0; i < CursorItems.Count(); ++i) {
    TCursorItem& item = CursorItems.Items(i);
    if (!SamePicture(item.Bitmap, aBitmap)) continue;
    item.ForeignHandle = aForeignHandle;
    return i;
  }
  return -1;
}

namespace {

// Override cursors set by ShowBusy and not yet restored. The counter has no lock, so it must be
// used on the GUI thread alone.
int busyDepth = 0;

// Loads and saves may ask from another thread; the cursor belongs to the GUI thread.
void ShowBusy(bool hourGlass) {
  auto apply = [hourGlass] {
    if (hourGlass) {
      ++busyDepth;
      // Qt stacks override cursors, so two nested requests need two restores. A restore beyond the
      // count is ignored, as it would remove an override set by other code.
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busyDepth > 0) {
      --busyDepth;
      QGuiApplication::restoreOverrideCursor();
    }
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QGuiApplication*>(app) == nullptr) return;
  // On the GUI thread the cursor changes at once, before long work can block the event loop; from
  // another thread the change waits until that loop runs.
  if (QThread::currentThread() == app->thread())
    apply();
  else
    QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

}  // namespace

TBusyCursorBinding::TBusyCursorBinding() { SetCursorHandler(ShowBusy); }

TBusyCursorBinding::~TBusyCursorBinding() {
  // The handler goes first, so that no new request arrives through it while the remaining
  // overrides are taken back.
  SetCursorHandler(nullptr);
  while (busyDepth > 0) {
    --busyDepth;
    QGuiApplication::restoreOverrideCursor();
  }
}
