// The view tool bar: where buttons go, their widths, icons, the right-aligned placement on
// resize (never over the left ones), one click handler for all, and that the bar takes its buttons
// with it.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "Screenshot.h"
#include "ToolBarUtils.h"

namespace {

int IconCount(const TButtonControl& b) {
  return static_cast<int>(b.Rectangle->findChildren<TImageEx*>().size());
}

TEST(ToolBarTest, AddsButtonsFromTheRunningXWithTheirOwnOrTheDefaultWidth) {
  QWidget frame;
  frame.resize(1000, 100);
  TToolBarEx bar(&frame, &frame, nullptr);
  // Each button starts at RunX, which then moves on by the button's width and a gap of 10: 10 + 74
  // + 10 = 94. Extra widths of 0 and 1 give the default of 74, while 1.5 is already taken as the
  // width itself, so the next place is 318 + 1.5 + 10 = 329.5.
  struct TCase {
    float ExtraWidth;
    float Left, Width, RunXAfter;
  } cases[] = {{0, 10, 74, 94}, {1, 94, 74, 178}, {130, 178, 130, 318}, {1.5f, 318, 1.5f, 329.5f}};
  for (const auto& c : cases) {
    TButtonControl* b = bar.Add("Knopf", "", false, "", c.ExtraWidth);
    ASSERT_TRUE(b && b->Rectangle);
    // Widgets stand on whole pixels, while RunX keeps its fraction, so rounding does not add up
    // from button to button.
    EXPECT_EQ(b->Rectangle->x(), qRound(c.Left)) << c.ExtraWidth;
    EXPECT_EQ(b->Rectangle->width(), qRound(c.Width)) << c.ExtraWidth;
    EXPECT_EQ(b->Rectangle->y(), 12);
    EXPECT_EQ(b->Rectangle->height(), 48);
    EXPECT_EQ(b->YOffset, 14);
    EXPECT_EQ(IconCount(*b), 0) << "an empty icon name adds no image";
    EXPECT_FLOAT_EQ(bar.RunX, c.RunXAfter);
  }
}

TEST(ToolBarTest, RightAlignedButtonsStandFromTheRightEdgeInReverseOrder) {
  QWidget frame;
  frame.resize(1200, 100);
  TToolBarEx bar(&frame, &frame, nullptr);
  bar.RunX = 320;
  TButtonControl* open = bar.Add("Öffnen", "mail_out.png", false, "", 0);
  TButtonControl* first = bar.Add("Eins", "printer.png", true, "", 0);
  TButtonControl* last = bar.Add("Drucken", "printer.png", true, "", 0);
  EXPECT_EQ(IconCount(*open), 1);
  const auto* icon = open->Rectangle->findChild<TImageEx*>();
  // The 16 pixel icon is centred across the default width: (74 - 16) / 2 = 29.
  EXPECT_EQ(icon->geometry(), QRect(29, 5, 16, 16));
  EXPECT_TRUE(icon->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the button";

  // The value passed is where the last right-aligned button goes. Each earlier one stands 74 + 10
  // = 84 further left, so the first is at 942, and RunX ends at 858, one more step to the left.
  bar.OnResize(1200 - 174);
  EXPECT_EQ(last->Rectangle->x(), 1026);
  EXPECT_EQ(first->Rectangle->x(), 1026 - 84);
  EXPECT_EQ(open->Rectangle->x(), 320) << "left-aligned buttons keep their place";
  EXPECT_FLOAT_EQ(bar.RunX, 1026 - 2 * 84);
  frame.show();
  SaveScreenshot(frame, "ToolBarTest");

  // Narrower than the bar: the right-aligned buttons keep one gap after the left one.
  bar.OnResize(400);
  EXPECT_EQ(first->Rectangle->x(), 320 + 74 + 10);
  EXPECT_EQ(last->Rectangle->x(), 320 + 74 + 10 + 84);

  TToolBarEx plain(&frame, &frame, nullptr);
  TButtonControl* only = plain.Add("Neu", "", false, "", 0);
  // With no right-aligned button, RunX simply takes the position passed in.
  plain.OnResize(500);
  EXPECT_FLOAT_EQ(plain.RunX, 500);
  EXPECT_EQ(only->Rectangle->x(), 10);
}

TEST(ToolBarTest, EveryButtonReportsItselfToTheOneHandlerUnlessDisabled) {
  QWidget frame;
  std::vector<TButtonControl*> clicked;
  TToolBarEx bar(&frame, &frame, [&](TButtonControl* b) { clicked.push_back(b); });
  TButtonControl* a = bar.Add("A", "", false, "", 0);
  TButtonControl* b = bar.Add("B", "", true, "", 0);
  emit b->Rectangle->clicked();
  emit a->Rectangle->clicked();
  a->SetEnabled(false);
  // A direct emit gets past Qt's own handling of disabled widgets, so the button control itself
  // has to hold the click back.
  emit a->Rectangle->clicked();
  EXPECT_EQ(clicked, (std::vector<TButtonControl*>{b, a}));
}

TEST(ToolBarTest, DestroyingTheBarRemovesEveryButtonItMade) {
  QWidget frame;
  auto bar = std::make_unique<TToolBarEx>(&frame, &frame, nullptr);
  // A QPointer turns null when its widget is deleted, which a raw pointer could not show.
  QPointer<QWidget> a = bar->Add("A", "printer.png", false, "", 0)->Rectangle.data();
  QPointer<QWidget> b = bar->Add("B", "", true, "", 0)->Rectangle.data();
  ASSERT_TRUE(a && b);
  bar.reset();
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  // The frame is still alive and would delete its children only later, so an empty list means that
  // the bar did it, and at once, as no event loop runs here.
  EXPECT_TRUE(frame.children().isEmpty());
}

}  // namespace
