// The navigation bar's widgets: clicks reach the model, layout and selection reach the
// rectangles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ColorConversion.h"
#include "MainBarUtils.h"
#include "QtWait.h"
#include "Screenshot.h"

namespace {

// A real bar in a form of 600 by 700: a header, four top buttons of which the third has two
// sub-buttons, and one button at the bottom. The handlers record clicks, and the header starts as
// the selected button.
struct BarFixture : ::testing::Test {
  QWidget form;
  TMainBar* bar = nullptr;
  std::vector<std::string> executed;
  int darts = 0;

  void SetUp() override {
    form.resize(600, 700);
    bar = new TMainBar(&form, &form, 200, 0xFF1E1E1E, 0xFF282828, 0xFF574C54, 0xFF5C5C5C);
    TMainButton& header = bar->HeaderMainButton();
    header.Caption = "Velmaris\nMail-Server";
    header.Height = 60;
    header.VertAlign = TTextAlign::Leading;
    header.YOffset = 10;
    for (const char* id : {"Kontakte", "Verbindungen", "Sockets", "Einstellungen"}) {
      TMainButton* b = bar->MainButtons().Add();
      b->ID = b->Caption = id;
    }
    // Items(2) is "Sockets", the one top button that opens a second level.
    TMainButton* group = bar->MainButtons().Items(2);
    for (const char* id : {"Eins", "Zwei"}) {
      TMainButton* b = group->MainButtons().Add();
      b->ID = b->Caption = id;
    }
    TMainButton* quit = bar->MainButtonsBottom().Add();
    quit->ID = quit->Caption = "Beenden";
    // The order matters: fill the lists, then InitialisizeButtons, then ArangeButtons. The test
    // that rebuilds the lists in a click repeats it.
    bar->InitialisizeButtons();
    // Qt reports a child as visible only when its parents are shown, so the visibility checks need
    // a shown form.
    form.show();
    bar->ArangeButtons(bar->MainButtons());
    bar->MainBarOnExecute = [this](TMainBar*, TMainButton* b) { executed.push_back(b->ID); };
    bar->MainDartOnExecute = [this](TMainBar*, TMainDart*) { ++darts; };
    bar->SetSelectedButton(&bar->HeaderMainButton());
  }
  TRectangleControl* Rect(TMainButton* b) { return bar->RectangleOf(b); }
};

TEST_F(BarFixture, ClicksExecuteOrOpenTheSecondLevelAndTheDartReturns) {
  TMainButton* kontakte = bar->MainButtons().Items(0);
  QTest::mouseClick(Rect(kontakte), Qt::LeftButton);
  EXPECT_EQ(executed, (std::vector<std::string>{"Kontakte"}));
  bar->SetSelectedButton(kontakte);
  // The selected button is filled with the same colour as a hovered one.
  EXPECT_EQ(Rect(kontakte)->FillColor(), ToQColor(bar->MouseOverColor));

  TMainButton* group = bar->MainButtons().Items(2);
  QTest::mouseClick(Rect(group), Qt::LeftButton);
  EXPECT_EQ(bar->MenuLevel(), 1);
  EXPECT_FALSE(Rect(kontakte)->isVisible());
  TRectangleControl* eins = Rect(group->MainButtons().Items(0));
  EXPECT_TRUE(eins->isVisible());
  // Below the header and its line at 61, indented by 20, with 200 - 20 = 180 left for the width.
  EXPECT_EQ(eins->geometry(), QRect(20, 61, 180, 50));
  // The bottom list is indented too while a second level is open.
  EXPECT_EQ(Rect(bar->MainButtonsBottom().Items(0))->geometry(), QRect(20, 650, 180, 50));
  SaveScreenshot(form, "MainBarSecondLevel");

  QTest::mouseClick(bar->MainDart(), Qt::LeftButton);
  EXPECT_EQ(darts, 1);
  EXPECT_EQ(bar->MenuLevel(), 0);
  EXPECT_TRUE(Rect(kontakte)->isVisible());
  // It was selected before the group was opened; going back clears the selection.
  EXPECT_FALSE(kontakte->Active);
}

TEST_F(BarFixture, RebuildingTheListsDuringAClickIsSafe) {
  // The handler empties the list that holds the clicked button while that click is still being
  // delivered, then builds a new one in the usual order.
  bar->MainBarOnExecute = [this](TMainBar* sender, TMainButton*) {
    sender->MainButtons().Empty();
    sender->MainButtons().Add()->Caption = "Neu";
    sender->InitialisizeButtons();
    sender->ArangeButtons(sender->MainButtons());
  };
  QTest::mouseClick(Rect(bar->MainButtons().Items(0)), Qt::LeftButton);
  // Asserted because Items(0) is used next.
  ASSERT_EQ(bar->MainButtons().Count(), 1);
  EXPECT_TRUE(Rect(bar->MainButtons().Items(0))->isVisible());
  SaveScreenshot(form, "MainBar");
}

TEST_F(BarFixture, TheDartLiesBelowTheLinesAndFadesWhenHovered) {
  // The dart at (1,100)-(15,114) crosses the line under "Kontakte" at Y 111: the line covers it.
  const QImage pixels = bar->Rectangle()->grab().toImage();
  // The dart is 14 wide, so X runs from 1 to 14 and one uncovered pixel is enough to fail. The
  // whole bar is grabbed because the stacking shows only in the combined picture.
  for (int x = 1; x < 15; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(pixels.pixelColor(x, 111), ToQColor(bar->LineColor));
  }

  // Opens the second level, where the dart is visible.
  QTest::mouseClick(Rect(bar->MainButtons().Items(2)), Qt::LeftButton);
  TMainDart* dart = bar->MainDart();
  ASSERT_TRUE(dart->isVisible());
  EXPECT_EQ(dart->FillColor(), ToQColor(0xFFFFFFFF));
  // The events are sent directly, so the result does not depend on where the mouse pointer is.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(dart, &enter);
  // The colour changes gradually, so the test waits for the final value instead of reading it
  // once.
  EXPECT_TRUE(WaitFor([&] { return dart->FillColor() == ToQColor(0xFFA9A9A9); }, 2000));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(dart, &leave);
  EXPECT_TRUE(WaitFor([&] { return dart->FillColor() == ToQColor(0xFFFFFFFF); }, 2000));
}

// The brightest pixel of a button: its caption's colour (the fills are darker).
int Brightest(QWidget* button) {
  // Text edges are blended with the fill, so the maximum is taken: it comes from a pixel the
  // letters cover fully. qGray turns each pixel into a value from 0 to 255.
  const QImage picture = button->grab().toImage();
  int most = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) most = std::max(most, qGray(picture.pixel(x, y)));
  return most;
}

TEST_F(BarFixture, DisabledBarHidesTheDartAndDisablesFirstLevelButtons) {
  // Measured before disabling, to show that the later 0xC0 is a change.
  EXPECT_EQ(Brightest(Rect(bar->MainButtons().Items(0))), 0xFF) << "white caption";
  bar->SetEnabled(false);
  // A disabled caption is silver.
  EXPECT_EQ(Brightest(Rect(bar->MainButtons().Items(0))), 0xC0);
  SaveScreenshot(form, "MainBarDisabled");
  EXPECT_FALSE(bar->MainDart()->isVisible());
  EXPECT_FALSE(Rect(bar->MainButtons().Items(0))->isEnabled());
  EXPECT_FALSE(Rect(bar->MainButtonsBottom().Items(0))->isEnabled());
  // Qt does not pass mouse clicks on to a disabled widget, so nothing may be executed.
  QTest::mouseClick(Rect(bar->MainButtons().Items(0)), Qt::LeftButton);
  EXPECT_TRUE(executed.empty());
}

}  // namespace
