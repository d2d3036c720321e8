/*
 * Covers the mapping between cursor names, handles, VCL numbers and pictures, and the nested busy
 * cursor. LoadVclCursor fills CursorItems; handles are then looked up directly, while a foreign
 * cursor is recognised by comparing its picture with the items in order. Pictures come from a
 * cursor theme, either named by the test or taken from the desktop, which exists only on an X
 * display. One test therefore starts this program again on a virtual screen. Override cursors
 * belong to the whole application, so tests that set one also take it back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CursorUtils.h"
#include "MachineUtils.h"
#include "XvfbScreen.h"

namespace {

// Counts pixels with a grey value below 96, where black is 0 and white 255. A blank picture gives
// 0, so a count above 10 shows that something was really drawn.
int DarkPixels(const QImage& picture) {
  int dark = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) dark += qGray(picture.pixel(x, y)) < 96;
  return dark;
}

TEST(CursorManager, StandardNamesBecomeVclCursors) {
  // Upper and lower case are treated alike. Unknown and empty names give 0, the same as
  // OCR_NORMAL, so the result alone does not tell them apart.
  const std::pair<const char*, int32_t> cases[] = {
      {"OCR_NORMAL", 0},        {"OCR_IBEAM", -4},    {"ocr_wait", -11},    {"OCR_CROSS", -3},
      {"OCR_UP", -10},          {"OCR_SIZENWSE", -8}, {"OCR_SIZENESW", -6}, {"OCR_SIZEWE", -9},
      {"OCR_SIZENS", -7},       {"Ocr_SizeAll", -22}, {"OCR_NO", -18},      {"OCR_HAND", -21},
      {"OCR_APPSTARTING", -19}, {"OCR_HELP", -20},    {"OCR_UNKNOWN", 0},   {"", 0},
  };
  for (const auto& [name, vcl] : cases)
    EXPECT_EQ(TCursorManager::CursorNameToVclCursor(name), vcl) << name;
  EXPECT_EQ(StandardCursors.front().Number, 32512);
  EXPECT_STREQ(StandardCursors.back().Name, "OCR_HELP");
}

TEST(CursorManager, CurrentCursorIsKnownOnlyAfterLoading) {
  TCursorManager manager;
  EXPECT_EQ(manager.GetCursorName(), "Unknown Cursor");
  EXPECT_EQ(manager.GetCursorNumber(), 0);
  manager.LoadCursor();
  EXPECT_EQ(manager.GetCursorName(), "OCR_NORMAL");
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // The name follows the override cursor without another LoadCursor.
  EXPECT_EQ(manager.GetCursorName(), "OCR_WAIT");
  EXPECT_EQ(manager.GetCursorNumber(), 32514);
  QGuiApplication::restoreOverrideCursor();
}

TEST(CursorManager, VclCursorListHasEveryCursorWithItsHandle) {
  TCursorManager manager;
  manager.LoadVclCursor();
  manager.LoadVclCursor();  // a second load replaces the first
  ASSERT_EQ(manager.CursorItems.Count(), VclCursorCount);
  EXPECT_EQ(CursorImageList().size(), static_cast<size_t>(VclCursorCount));
  EXPECT_EQ(manager.CursorItems.Items(11).VclName, "crHourGlass");
  EXPECT_TRUE(manager.CursorItems.Items(0).Bitmap.isNull()) << "offscreen: no X cursor theme";
  EXPECT_EQ(manager.IndexOfWindowsCursorHandle(HandleOfVclCursor(crDefault)), 0);
  EXPECT_EQ(manager.VclCursorOfWindowsHandle(HandleOfVclCursor(crHourGlass)), crHourGlass);
  EXPECT_EQ(manager.IndexOfWindowsCursorHandle(987654), -1);
  // An unknown handle falls back to crDefault here; only the index of -1 shows that it was not
  // found.
  EXPECT_EQ(manager.VclCursorOfWindowsHandle(987654), crDefault);
}

TEST(CursorManager, ForeignPictureMatchesOnlyInEveryPixel) {
  TCursorManager manager;
  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(Qt::white);
  picture.setPixel(3, 4, qRgb(0, 0, 0));
  // QImage shares its pixels until one copy is written to, so the setPixel calls below change only
  // items 0 and 1 and leave picture as it was.
  for (int i = 0; i < 3; ++i) manager.CursorItems.Add().Bitmap = picture;
  manager.CursorItems.Items(0).Bitmap.setPixel(10, 10, qRgb(1, 2, 3));
  manager.CursorItems.Items(1).Bitmap.setPixel(31, 31, qRgb(1, 2, 3));  // the last pixel only
  // Items 0 and 1 each differ in one pixel, so the search must go on to item 2, which then
  // remembers the foreign handle 77.
  EXPECT_EQ(manager.IndexOfForeignBitmap(77, picture), 2);
  EXPECT_EQ(manager.CursorItems.Items(2).ForeignHandle, 77);
  EXPECT_EQ(manager.CursorItems.Items(1).ForeignHandle, 0);
  EXPECT_EQ(manager.IndexOfForeignBitmap(78, picture.scaled(16, 16)), -1);
  EXPECT_EQ(manager.IndexOfForeignBitmap(79, QImage()), -1);
  QImage other = picture;
  // A difference in the last row must be noticed too; this picture equals none of the three items.
  other.setPixel(0, 31, qRgb(9, 9, 9));
  EXPECT_EQ(manager.IndexOfForeignBitmap(80, other), -1);
}

// A theme's pictures are real cursors, each told apart from the others; the first item of a
// shape is the one found.
TEST(CursorManager, ThemePicturesRecogniseARealCursor) {
  // The theme is named, so its pictures can be read without an X display.
  const QImage beam = ThemeCursorPicture(Qt::IBeamCursor, "Adwaita");
  ASSERT_EQ(beam.size(), QSize(32, 32)) << "the Adwaita cursor theme is installed";
  EXPECT_GT(DarkPixels(beam), 10);

  TCursorManager manager;
  manager.LoadVclCursor("Adwaita");
  const std::pair<Qt::CursorShape, int> cases[] = {
      {Qt::ArrowCursor, 0},     {Qt::IBeamCursor, 4},         {Qt::WaitCursor, 11},
      {Qt::SizeAllCursor, 5},   {Qt::PointingHandCursor, 21}, {Qt::WhatsThisCursor, 20},
      {Qt::ForbiddenCursor, 13}};
  for (const auto& [shape, index] : cases) {
    const QImage shown = ThemeCursorPicture(shape, "Adwaita");
    // Each shape gets a handle of its own, 100 plus its index: the text cursor at index 4 is
    // looked up as 104, which is checked again after the loop.
    EXPECT_EQ(manager.IndexOfForeignBitmap(100 + index, shown), index) << shape;
  }
  EXPECT_EQ(manager.CursorItems.Items(4).ForeignHandle, 104);
  EXPECT_NE(manager.CursorItems.Items(0).Bitmap, manager.CursorItems.Items(4).Bitmap);
  QImage white(32, 32, QImage::Format_RGB32);
  white.fill(Qt::white);
  EXPECT_EQ(manager.IndexOfForeignBitmap(1, white), 1) << "crNone shows nothing";
}

// Offscreen there is no desktop theme: the pictures stay empty and nothing is found, not
// even a blank picture. On an X display the pictures are the theme's.
TEST(CursorManager, DesktopPicturesExistOnlyOnAnXDisplay) {
  TCursorManager manager;
  manager.LoadVclCursor();
  QImage white(32, 32, QImage::Format_RGB32);
  white.fill(Qt::white);
  if (QGuiApplication::platformName() != "xcb") {
    EXPECT_EQ(DesktopCursorTheme(), "");
    EXPECT_EQ(manager.IndexOfForeignBitmap(1, white), -1);
    // With empty item pictures even a genuine cursor picture finds no match.
    EXPECT_EQ(manager.IndexOfForeignBitmap(2, ThemeCursorPicture(Qt::IBeamCursor, "Adwaita")), -1);
    return;
  }
  EXPECT_NE(DesktopCursorTheme(), "");
  EXPECT_GT(DarkPixels(manager.CursorItems.Items(0).Bitmap), 10);
  EXPECT_EQ(
      manager.IndexOfForeignBitmap(2, ThemeCursorPicture(Qt::IBeamCursor, DesktopCursorTheme())),
      4);
}

TEST(CursorManager, DesktopPicturesOnARealScreen) {
  // On an X display the test above has already taken its second branch in this very process.
  if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "this is the run on the screen";
  if (!TXvfbScreen::Available()) GTEST_SKIP() << "no Xvfb, openbox, xprop or import here";
  TXvfbScreen screen(640, 480);
  ASSERT_TRUE(screen.Running());
  // This program once more, on that screen, running the test above.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string log = testing::TempDir() + "cursor-on-screen.out";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  // The filter names the test above literally, so renaming that test means changing this string.
  // Output goes to the log, which is read back once the child is done.
  pid_t child = xvfb_screen::Spawn(
      {self, "--gtest_filter=CursorManager.DesktopPicturesExistOnlyOnAnXDisplay"}, screen.Env(),
      out);
  ::close(out);
  ASSERT_GT(child, 0);
  // While the child runs, waitpid returns 0 and leaves status at -1, which does not count as a
  // normal exit. After 1200 waits of 100 ms, about two minutes, the child is therefore ended and
  // the expectation below fails.
  int status = -1;
  for (int i = 0; i < 1200 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!WIFEXITED(status)) xvfb_screen::End(child);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(log.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Exit code 0 is not enough: a filter that matches nothing, or a skipped test, ends with 0 as
  // well.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(CursorManager, FoundationsHourglassShowsTheBusyCursor) {
  {
    TBusyCursorBinding binding;
    // Two requests need two calls of SetDefaultCursor; the first of them leaves the busy cursor in
    // place.
    SetHourGlassCursor();
    SetHourGlassCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetDefaultCursor();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << "nested requests";
    SetDefaultCursor();
    SetDefaultCursor();  // one too many changes nothing
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // This request is left open on purpose, so that the end of the block has something to restore.
    SetHourGlassCursor();
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the binding's end restores";
  SetHourGlassCursor();  // unbound: nothing
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
