#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

#include "CursorUtils.h"
#include "MachineUtils.h"

namespace {

TEST(CursorManager, StandardNamesBecomeVclCursors) {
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
  EXPECT_EQ(manager.CursorItems.Items(0).Bitmap.size(), QSize(32, 32));
  EXPECT_EQ(manager.IndexOfWindowsCursorHandle(HandleOfVclCursor(crDefault)), 0);
  EXPECT_EQ(manager.VclCursorOfWindowsHandle(HandleOfVclCursor(crHourGlass)), crHourGlass);
  EXPECT_EQ(manager.IndexOfWindowsCursorHandle(987654), -1);
  EXPECT_EQ(manager.VclCursorOfWindowsHandle(987654), crDefault);
}

TEST(CursorManager, ForeignPictureMatchesOnlyInEveryPixel) {
  TCursorManager manager;
  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(Qt::white);
  picture.setPixel(3, 4, qRgb(0, 0, 0));
  for (int i = 0; i < 3; ++i) manager.CursorItems.Add().Bitmap = picture;
  manager.CursorItems.Items(0).Bitmap.setPixel(10, 10, qRgb(1, 2, 3));
  manager.CursorItems.Items(1).Bitmap.setPixel(31, 31, qRgb(1, 2, 3));  // the last pixel only
  EXPECT_EQ(manager.IndexOfForeignBitmap(77, picture), 2);
  EXPECT_EQ(manager.CursorItems.Items(2).ForeignHandle, 77);
  EXPECT_EQ(manager.CursorItems.Items(1).ForeignHandle, 0);
  EXPECT_EQ(manager.IndexOfForeignBitmap(78, picture.scaled(16, 16)), -1);
  EXPECT_EQ(manager.IndexOfForeignBitmap(79, QImage()), -1);
  QImage other = picture;
  other.setPixel(0, 31, qRgb(9, 9, 9));
  EXPECT_EQ(manager.IndexOfForeignBitmap(80, other), -1);
}

TEST(CursorManager, FoundationsHourglassShowsTheBusyCursor) {
  {
    TBusyCursorBinding binding;
    SetHourGlassCursor();
    SetHourGlassCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetDefaultCursor();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << "nested requests";
    SetDefaultCursor();
    SetDefaultCursor();  // one too many changes nothing
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    SetHourGlassCursor();
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the binding's end restores";
  SetHourGlassCursor();  // unbound: nothing
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
