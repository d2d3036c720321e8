/*
 * Checks the helpers that give controls rounded corners: finding the colour behind a control,
 * drawing a box around it and clipping its own outline. The manager and the theme helper are
 * reached through global pointers, so each test runs with a TToolkitGlobals object in its fixture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>

#include "ColorConversion.h"
#include "RoundedControlsUtils.h"
#include "Screenshot.h"
#include "ThemeUtils.h"
#include "ToolkitGlobals.h"

namespace {

class RoundedControls : public testing::Test {
 protected:
  TToolkitGlobals globals_;
};

// The colour comes from the direct parent: a form or group box gives its own window colour, while
// a tab page or plain widget gives clWindow. That constant maps to the palette's Base, not to its
// Window colour.
TEST_F(RoundedControls, ParentColourIsTheFormsOrGroupBoxsElseTheWindowColour) {
  QWidget form;
  QPalette palette = form.palette();
  palette.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
  form.setPalette(palette);
  auto* onForm = new QLineEdit(&form);
  auto* group = new QGroupBox(&form);
  QPalette groupPalette = group->palette();
  groupPalette.setColor(QPalette::Window, QColor(0x40, 0x50, 0x60));
  group->setPalette(groupPalette);
  auto* inGroup = new QLineEdit(group);
  auto* tabs = new QTabWidget(&form);
  auto* page = new QWidget;
  tabs->addTab(page, "Seite");
  auto* onPage = new QLineEdit(page);
  auto* plain = new QWidget(&form);
  auto* onPlain = new QLineEdit(plain);

  EXPECT_EQ(GlobalRoundControlManager->RoundedControlParentColor(onForm), 0x302010);
  EXPECT_EQ(GlobalRoundControlManager->RoundedControlParentColor(inGroup), 0x605040);
  EXPECT_EQ(GlobalRoundControlManager->RoundedControlParentColor(onPage), clWindow);
  EXPECT_EQ(GlobalRoundControlManager->RoundedControlParentColor(onPlain), clWindow);
  EXPECT_EQ(VclColorToQColor(clWindow), QApplication::palette().color(QPalette::Base));
  EXPECT_EQ(VclColorToQColor(0x302010), QColor(0x10, 0x20, 0x30));
}

TEST_F(RoundedControls, ASecondDrawRoundImageMovesTheSameBox) {
  QWidget form;
  form.resize(200, 80);
  auto* edit = new QLineEdit(&form);
  edit->setGeometry(20, 20, 120, 24);
  QPointer<TRoundBox> box;
  GlobalRoundControlManager->DrawRoundImage(edit, box);
  ASSERT_FALSE(box.isNull());
  TRoundBox* first = box.data();
  // The box starts one pixel up and left of the control and is one pixel larger each way: 20, 20,
  // 120, 24 gives 19, 19, 121, 25.
  EXPECT_EQ(box->geometry(), QRect(19, 19, 121, 25));
  EXPECT_EQ(box->FrameColor, clSilver);
  edit->setGeometry(30, 40, 100, 20);
  GlobalRoundControlManager->DrawRoundImage(edit, box);
  EXPECT_EQ(box.data(), first);
  EXPECT_EQ(box->geometry(), QRect(29, 39, 101, 21));
  SaveScreenshot(form, "RoundedControls_Frame");
  delete edit;
  // No event loop runs here, so deletions requested with deleteLater have to be carried out by
  // hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());  // the box goes with its control

  QWidget window;  // nothing around a window to frame
  GlobalRoundControlManager->DrawRoundImage(&window, box);
  EXPECT_TRUE(box.isNull());
}

// The corner pixel is cut off, while the middle of the top edge has to stay, so the mask may not
// simply shrink the control.
TEST_F(RoundedControls, CreateRegClipsTheCorners) {
  QWidget control;
  control.resize(40, 20);
  GlobalRoundControlManager->CreateReg(&control);
  const QRegion mask = control.mask();
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(20, 10)));
  EXPECT_TRUE(mask.contains(QPoint(20, 0)));
}

TEST_F(RoundedControls, ThemesStayOnThroughTheRun) {
  EXPECT_TRUE(GlobalUseThemes);
  GlobalThemeHelper->Initialisize();
  GlobalThemeHelper->CollectForms();
  EXPECT_TRUE(GlobalUseThemes);
}

}  // namespace
