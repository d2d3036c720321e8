/*
 * Exercises the basic controls without a user: layout by alignment, painting, hover, clicks, focus
 * shadow and images. Events are mostly sent straight to a control, and results are read back from
 * geometry, properties or grabbed pixels. The tests share the global animation switch, which is
 * expected to be off at the start, so a test that turns it on must turn it off again. Two tests
 * also save a screenshot.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <stdexcept>

#include "Animations.h"
#include "BaseControls.h"
#include "ColorConversion.h"
#include "DesignConstants.h"
#include "Screenshot.h"
#include "ShadowEffectUtils.h"

namespace {

// One child and where it must end up. A strip keeps its own size only across its edge: the height
// for Top and Bottom, the width for Left and Right.
struct AlignCase {
  TAlignLayout align;
  QMarginsF margins;
  QSize size;  // the child's own size before placing
  QRect expected;
};

// A 200 x 100 control with padding 5: each strip takes its share of what the earlier
// strips left; client and contents take the rest and the whole.
TEST(BaseControls, AlignedChildrenArePlacedInTopBottomLeftRightClientOrder) {
  // Padding leaves 5..195 by 5..95. Top takes 20 plus margins of 1, so the rest starts at y 27;
  // Bottom leaves it ending at 85. Left ends at x 35, and Right with its margins starts at 151.
  // Client gets 35..151 by 27..85 less 3 on each side: 38, 30, 110 x 52. It stands first here to
  // show that the kind of alignment decides, not the order of creation.
  const AlignCase cases[] = {
      {TAlignLayout::Client, {3, 3, 3, 3}, {10, 10}, {38, 30, 110, 52}},
      {TAlignLayout::Top, {1, 1, 1, 1}, {10, 20}, {6, 6, 188, 20}},
      {TAlignLayout::Bottom, {}, {10, 10}, {5, 85, 190, 10}},
      {TAlignLayout::Left, {}, {30, 10}, {5, 27, 30, 58}},
      {TAlignLayout::Right, {2, 0, 2, 0}, {40, 10}, {153, 27, 40, 58}},
      {TAlignLayout::Contents, {}, {10, 10}, {0, 0, 200, 100}},
      {TAlignLayout::None, {}, {10, 10}, {7, 8, 10, 10}},
  };
  TControlBase parent;
  parent.resize(200, 100);
  parent.SetPadding({5, 5, 5, 5});
  parent.show();  // a widget not yet shown gets its resize events when it is shown
  std::vector<QWidget*> children;
  for (const AlignCase& c : cases) {
    // A plain Qt widget aligns like our own controls.
    QWidget* child = c.align == TAlignLayout::Left ? static_cast<QWidget*>(new QLineEdit(&parent))
                                                   : new TControlBase(&parent);
    // The position (7, 8) survives only for the None case; the other alignments overwrite it.
    child->setGeometry(QRect(QPoint(7, 8), c.size));
    child->show();  // children made after their parent is shown start hidden
    SetMargins(child, c.margins);
    SetAlign(child, c.align);
    children.push_back(child);
  }
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(children[i]->geometry(), cases[i].expected) << "case " << i;

  // A hidden strip gives its room back; a resize re-places everything.
  children[1]->hide();
  parent.resize(300, 100);
  // With the Top strip hidden the rest starts at y 5: 5 + 3 = 8, and 85 - 3 - 8 = 74 high. In
  // width, 295 - 44 = 251 is the new right limit, so 251 - 3 - 38 = 210.
  EXPECT_EQ(children[0]->geometry(), QRect(38, 8, 210, 74));
  EXPECT_EQ(children[2]->geometry(), QRect(5, 85, 290, 10));
  EXPECT_EQ(children[5]->geometry(), QRect(0, 0, 300, 100));
}

TEST(BaseControls, RectanglePaintsFillStrokeAndOnlyTheChosenRoundCorners) {
  TControlBase window;
  window.resize(60, 40);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  // A known background is needed, since the pixel outside the round corner shows the window behind
  // the control.
  palette.setColor(QPalette::Window, Qt::white);
  window.setPalette(palette);
  auto* rect = new TRectangleControl(&window);
  rect->SetAlign(TAlignLayout::Client);
  rect->SetFillColor(ToQColor(ColorAccent));
  rect->SetStroke({TBrushKind::Solid, Qt::red, 2, TStrokeDash::Solid});
  rect->SetRadii(10, 10);
  rect->SetCorners(CornerTopLeft);
  // grab() renders the widget into a pixmap, so the window need not be shown.
  const QImage image = window.grab().toImage();
  EXPECT_EQ(image.pixelColor(30, 20), ToQColor(ColorAccent));
  EXPECT_EQ(image.pixelColor(30, 0), QColor(Qt::red));   // stroke on the top edge
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));  // round corner: outside the shape
  EXPECT_EQ(image.pixelColor(59, 39), QColor(Qt::red));  // square corner: stroke
  SaveScreenshot(window, "BaseControls_Rectangle");
}

TEST(BaseControls, HoverFillAndLabelHoverColourJumpWithoutAnimations) {
  ASSERT_FALSE(AnimationsEnabled());  // the test main switches them off
  TRectangleControl rect;
  rect.SetFillColor(Qt::white);
  rect.SetHoverFill(Qt::blue, 300);
  TLabelControl label;
  label.SetTextColor(Qt::black);
  label.SetHoverColor(Qt::red);
  // Enter and leave are sent by hand, so the test doesn't depend on a pointer or on visible
  // windows.
  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&rect, &enter);
  QApplication::sendEvent(&label, &enter);
  EXPECT_TRUE(rect.IsMouseOver());
  // The 300 given to SetHoverFill has no effect while animations are off: the colour is there as
  // soon as the event returns.
  EXPECT_EQ(rect.FillColor(), QColor(Qt::blue));
  EXPECT_EQ(label.TextColor(), QColor(Qt::red));
  QApplication::sendEvent(&rect, &leave);
  QApplication::sendEvent(&label, &leave);
  EXPECT_EQ(rect.FillColor(), QColor(Qt::white));
  EXPECT_EQ(label.TextColor(), QColor(Qt::black));
}

TEST(BaseControls, AnimationSwitchDecidesWhetherAValueJumpsOrRuns) {
  TRectangleControl rect;
  rect.SetFillColor(Qt::white);
  int finished = 0;
  // With the switch off the value is set and the end handler called before AnimateProperty
  // returns.
  AnimateProperty(&rect, "fillColor", QColor(Qt::black), 300, {}, [&finished] { ++finished; });
  EXPECT_EQ(rect.FillColor(), QColor(Qt::black));
  EXPECT_EQ(finished, 1);

  SetAnimationsEnabled(true);
  AnimateProperty(&rect, "fillColor", QColor(Qt::white), 300, {}, [&finished] { ++finished; });
  // No event loop runs between start and check, so the animation has made no progress and its end
  // handler has not been called.
  EXPECT_EQ(rect.FillColor(), QColor(Qt::black));  // runs from where it stands
  EXPECT_EQ(finished, 1);
  // Stopped while rect and finished still exist, as the end handler refers to finished. The switch
  // then goes back to off for the other tests.
  StopAnimation(&rect, "fillColor");
  SetAnimationsEnabled(false);
}

TEST(BaseControls, ClickSignalsAndAThrowingHandlerStopsAtTheControl) {
  TRectangleControl rect;
  rect.resize(40, 20);
  int clicks = 0;
  // The handler counts before it throws, so the count proves that it ran although the exception
  // never reaches the caller.
  QObject::connect(&rect, &TControlBase::clicked, [&clicks] {
    ++clicks;
    throw std::runtime_error("handler failed");
  });
  EXPECT_NO_THROW(QTest::mouseClick(&rect, Qt::LeftButton, {}, QPoint(10, 10)));
  EXPECT_EQ(clicks, 1);
  // Released outside: no click.
  QTest::mousePress(&rect, Qt::LeftButton, {}, QPoint(10, 10));
  // The control is 40 wide, so x = 100 lies outside; a press inside alone is not a click.
  QTest::mouseRelease(&rect, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(clicks, 1);
}

TEST(BaseControls, FocusShadowIsOnOnlyWhileTheControlHasTheFocus) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* always = new TRectangleControl(&form);
  // The last argument ties the shadow to the focus: true starts it disabled, false leaves it on
  // from the start.
  QGraphicsDropShadowEffect* focusShadow = AddShadowEffect(&form, edit, true);
  QGraphicsDropShadowEffect* shadow = AddShadowEffect(&form, always, false);
  ASSERT_NE(focusShadow, nullptr);
  EXPECT_EQ(edit->graphicsEffect(), focusShadow);
  EXPECT_TRUE(shadow->isEnabled());
  EXPECT_FALSE(focusShadow->isEnabled());
  // 51 of 255 is an opacity of 20 percent.
  EXPECT_EQ(focusShadow->color().alpha(), 51);
  EXPECT_NEAR(focusShadow->offset().x(), 2.12, 0.01);
  // The form is never shown and can't gain real focus, so the focus events are sent directly.
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(edit, &in);
  EXPECT_TRUE(focusShadow->isEnabled());
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(edit, &out);
  EXPECT_FALSE(focusShadow->isEnabled());
}

TEST(BaseControls, ImageFromAMissingFileIsEmptyAndAFormShowsEveryPrimitive) {
  TImageControl missing;
  // A failed load is reported by the return value and leaves the image null.
  EXPECT_FALSE(missing.LoadFromFile("/no/such/icon.png"));
  EXPECT_TRUE(missing.Image().isNull());

  TRectangleControl form;
  form.resize(320, 200);
  form.SetFillColor(ToQColor(ColorViewBackground));
  form.SetStrokeKind(TBrushKind::None);
  form.SetPadding({10, 10, 10, 10});
  auto* title = new TLabelControl(&form);
  // Only the height of 36 matters, because Top alignment stretches the width to the form's 320 -
  // 10 - 10 = 300.
  title->resize(10, 36);
  title->SetText(QString::fromUtf8("Überschrift"));
  title->SetFont(TitleFontName, TitleFontSize, TitleFontStyle);
  title->SetAlign(TAlignLayout::Top);
  auto* line = new TLineControl(&form);
  line->resize(10, 1);
  line->SetLineType(TLineType::Top);
  line->SetStroke({TBrushKind::Solid, ToQColor(ColorTitleLine), 1, TStrokeDash::Solid});
  line->SetAlign(TAlignLayout::Top);
  auto* button = new TRectangleControl(&form);
  button->setGeometry(10, 60, 120, 30);
  button->SetFillColor(ToQColor(ColorAccent));
  button->SetStrokeKind(TBrushKind::None);
  button->SetRadii(5, 5);
  // The painting signal hands out the control's painter, so a handler can draw the caption onto
  // the rectangle.
  QObject::connect(button, &TRectangleControl::painting, [](QPainter* p, const QRectF& r) {
    p->setPen(Qt::white);
    p->drawText(r, Qt::AlignCenter, QString::fromUtf8("Schließen"));
  });
  auto* frame = new TRectangleControl(&form);
  frame->setGeometry(150, 60, 150, 60);
  frame->SetStroke({TBrushKind::Solid, QColor(0xC0, 0xC0, 0xC0), 0.5, TStrokeDash::Solid});
  frame->SetRadii(5, 5);
  auto* separator = new TLineControl(&form);
  separator->setGeometry(10, 140, 290, 2);
  separator->SetLineType(TLineType::Top);
  separator->SetStroke({TBrushKind::Solid, ToQColor(ColorRowSeparator), 2, TStrokeDash::Dash});
  auto* image = new TImageControl(&form);
  image->setGeometry(10, 150, 32, 32);
  QImage dot(16, 16, QImage::Format_ARGB32);
  dot.fill(Qt::darkGreen);
  image->SetImage(dot);
  EXPECT_EQ(title->geometry(), QRect(10, 10, 300, 36));
  // Children with the same alignment stack in order of creation: the line follows the title at 10
  // + 36 = 46.
  EXPECT_EQ(line->geometry(), QRect(10, 46, 300, 1));
  SaveScreenshot(form, "BaseControls_Form");
}

}  // namespace
