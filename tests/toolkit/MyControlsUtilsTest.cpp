/*
 * Builds each control with the helpers under test, then reads its geometry, colours and state
 * back, or sends it mouse, key and hover events and counts the handler calls. A fixture supplies a
 * fresh parent window and the icon folder for each test, and some tests build on parents of their
 * own. Controls are usually created first and the window shown afterwards, because Qt shows
 * children together with their parent, and focus and visibility checks mean something only in a
 * shown, active window. The closing test puts the controls into one picture instead of checking
 * them singly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <vector>

#include "ColorConversion.h"
#include "MyControlsUtils.h"
#include "Screenshot.h"

namespace {

// Google Test constructs a new fixture for each test, so neither the window nor its controls carry
// over. The window is a member and therefore a QApplication has to exist before a fixture is
// constructed.
class MyControls : public testing::Test {
 protected:
  void SetUp() override {
    // The macro has to expand to a string literal, since it is joined to "/dist" by literal
    // concatenation. Tests that expect an icon to be non-null depend on this folder.
    GlobalImageFolder = VELMARIS_SOURCE_DIR "/dist";
    host.resize(640, 480);
  }
  // One test points the folder at a temporary directory that is deleted when the test returns;
  // clearing it here keeps such a path from reaching the next test.
  void TearDown() override { GlobalImageFolder.clear(); }

  // Called after the controls are built, when a test needs focus, typed keys or isVisible(). The
  // ASSERT leaves only this helper: if the window does not become active, the test is marked
  // failed but its remaining lines still run.
  void Show() {
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }

  // Sends the event straight to the widget, so neither the real cursor nor a shown window matters.
  // sendEvent() delivers before it returns, which is why the event may live on the stack and the
  // effect can be checked on the next line. The event is a plain QEvent and carries no cursor
  // position.
  static void Hover(QWidget* w, bool enter) {
    QEvent e(enter ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }

  // Qt deletes child widgets with their parent, so the raw pointers that the builders return for
  // this window need no delete. Composite controls that a test declares as locals are destroyed
  // before it.
  QWidget host;
};

// One row of the placement table. The builders return different control classes, which
// std::function accepts because each pointer converts to QWidget*. The expected rectangle is
// relative to the direct parent of the returned widget, not to the window.
struct GeometryCase {
  const char* name;
  std::function<QWidget*(QWidget*)> build;
  QRect expected;
};

// Where the builders put their controls is what the views' layouts are written against.
TEST_F(MyControls, BuildersPlaceTheirControls) {
  // Rows that look at an inner widget start again near 0, because geometry() counts from the
  // direct parent. In the slider rows the last argument divides the default size: 2 halves it,
  // while 0 and -1 leave it unchanged.
  const GeometryCase cases[] = {
      {"label with size",
       [](QWidget* p) {
         return CreateLabel(nullptr, p, "Text", 10, 20, 100, {}, 14, 0, 0, TTextAlign::Leading,
                            false, 30, 0);
       },
       {10, 20, 100, 30}},
      {"label of height 0 is 24 high",
       [](QWidget* p) {
         // The height is the last argument but one. Passing 0 there selects the standard height,
         // so the expected rectangle is 24 high although no 24 is passed.
         return CreateLabel(nullptr, p, "Text", 5, 6, 80, {}, 14, 0, 0, TTextAlign::Leading, false,
                            0, 0);
       },
       {5, 6, 80, 24}},
      {"unframed edit",
       [](QWidget* p) {
         return CreateEdit(nullptr, p, "x", 10, 10, 200, 26, {}, 14, 0, 0, TTextAlign::Leading,
                           nullptr, nullptr, false, nullptr, nullptr, nullptr, 0);
       },
       {10, 10, 200, 26}},
      {"framed edit's frame",
       [](QWidget* p) {
         // With framing on, the requested rectangle goes to the frame around the edit. The
         // returned pointer is still the edit, so the frame has to be reached through its parent.
         return CreateEdit(nullptr, p, "x", 10, 10, 200, 26, {}, 14, 0, 0, TTextAlign::Leading,
                           nullptr, nullptr, true, nullptr, nullptr, nullptr, 0)
             ->parentWidget();
       },
       {10, 10, 200, 26}},
      {"framed edit fills its frame",
       [](QWidget* p) {
         return CreateEdit(nullptr, p, "x", 10, 10, 200, 26, {}, 14, 0, 0, TTextAlign::Leading,
                           nullptr, nullptr, true, nullptr, nullptr, nullptr, 0);
       },
       {0, 0, 200, 26}},
      {"framed edit's outer frame",
       [](QWidget* p) {
         return CreateFramedEdit(nullptr, p, "x", 20, 30, 180, 28, {}, 14, 0, 0,
                                 TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr,
                                 nullptr, false, false, true, ColorFrameBorder)
             ->ParentRectangle.data();
       },
       {20, 30, 180, 28}},
      {"framed edit's inner layer",
       [](QWidget* p) {
         // The layer is inset by 4 at the left and right, 180 - 8 = 172, and by 1 at the top and 2
         // at the bottom, 28 - 3 = 25.
         return CreateFramedEdit(nullptr, p, "x", 20, 30, 180, 28, {}, 14, 0, 0,
                                 TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr,
                                 nullptr, false, false, true, ColorFrameBorder)
             ->NonBorderRectangle.data();
       },
       {4, 1, 172, 25}},
      {"search edit's frame sits 20 below",
       [](QWidget* p) {
         // The caption takes up the first 20 pixels, so a search edit asked for at y = 50 has its
         // frame at 70. No height is passed; the frame is 26 high.
         return CreateSearchEdit(nullptr, p, 0xFF000000, 40, 50, 220, nullptr, nullptr, false)
             ->ParentRectangle.data();
       },
       {40, 70, 220, 26}},
      {"rounded memo inside its frame",
       [](QWidget* p) {
         // The memo is inset by 4 horizontally and 2 vertically: x = 10 + 4, y = 10 + 2, width 200
         // - 8 = 192, height 100 - 4 = 96.
         return CreateMemo(nullptr, p, "m", 10, 10, 200, 100, {}, 14, 0, 0, false, nullptr, nullptr,
                           true, 0, false, false);
       },
       {14, 12, 192, 96}},
      {"padded memo's frame",
       [](QWidget* p) {
         return CreateMemo(nullptr, p, "m", 10, 10, 200, 100, {}, 14, 0, 0, false, nullptr, nullptr,
                           false, 6, false, false)
             ->PaddingRectange.data();
       },
       {10, 10, 200, 100}},
      {"padded memo inside its padding",
       [](QWidget* p) {
         // The padding of 6 applies to the left and right only, 200 - 12 = 188; above and below it
         // is 1, 100 - 2 = 98. The position counts from the padding frame, hence (6, 1) and not
         // (16, 11).
         return CreateMemo(nullptr, p, "m", 10, 10, 200, 100, {}, 14, 0, 0, false, nullptr, nullptr,
                           false, 6, false, false);
       },
       {6, 1, 188, 98}},
      {"slider at default size",
       [](QWidget* p) { return CreateSlider(nullptr, p, nullptr, 3, 4, nullptr, false, 0); },
       {3, 4, TToggleSwitch::DefaultWidth, TToggleSwitch::DefaultHeight}},
      {"slider halved",
       [](QWidget* p) { return CreateSlider(nullptr, p, nullptr, 3, 4, nullptr, false, 2); },
       {3, 4, TToggleSwitch::DefaultWidth / 2, TToggleSwitch::DefaultHeight / 2}},
      {"slider with a negative divisor",
       [](QWidget* p) { return CreateSlider(nullptr, p, nullptr, 3, 4, nullptr, false, -1); },
       {3, 4, TToggleSwitch::DefaultWidth, TToggleSwitch::DefaultHeight}},
      {"scroll box",
       [](QWidget* p) { return CreateScrollBox(nullptr, p, 1, 2, 300, 200, nullptr); },
       {1, 2, 300, 200}},
  };
  for (const GeometryCase& c : cases) {
    // A new parent for each row keeps the controls apart and frees them at the end of the pass.
    QWidget parent;
    parent.resize(400, 300);
    QWidget* w = c.build(&parent);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.expected) << c.name;
  }
}

// The edit lies at (100, 50) and is 200 x 26, the icon is 16 x 16 and centred vertically, (26 -
// 16) / 2 = 5. Mode 1 puts it to the left with a gap of 2: 100 - 16 - 2 = 82. Mode 2 puts it to
// the right with a gap of 4: 100 + 200 + 4 = 304. Mode 3 puts it inside the edit: 200 - 16 - 1 =
// 183.
TEST_F(MyControls, CalendarButtonIsPlacedByMode) {
  struct Case {
    int mode;
    bool inEdit;
    QPoint at;
  };
  const Case cases[] = {{1, false, {82, 55}}, {2, false, {304, 55}}, {3, true, {183, 5}}};
  for (const Case& c : cases) {
    QWidget parent;
    TEditEx* edit = CreateEdit(
        nullptr, &parent, {}, 100, 50, 200, 26, {}, 14, 0, 0, TTextAlign::Leading, nullptr, nullptr,
        false, [](QObject*) {}, nullptr, &parent, c.mode);
    // This local hides the fixture's window of the same name. In mode 3 the icon is a child of the
    // edit, otherwise a sibling of it, so the search has to start from a different widget.
    QWidget* host = c.inEdit ? static_cast<QWidget*>(edit) : &parent;
    // Looking at direct children only proves which widget owns the icon; a recursive search from
    // the parent would also find one inside the edit.
    const auto images = host->findChildren<TImageEx*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(images.size(), 1) << c.mode;
    EXPECT_EQ(images[0]->geometry(), QRect(c.at, QSize(16, 16))) << c.mode;
    EXPECT_EQ(images[0]->TagControl, edit);
    EXPECT_EQ(images[0]->TagControl2, &parent);
    EXPECT_EQ(images[0]->Opacity(), 0) << "invisible until the mouse is over it";
    EXPECT_FALSE(images[0]->Image().isNull()) << "the calendar icon is shipped";
  }
  QWidget parent;
  // Mode 4 creates no icon, even though a click handler is given. The search below is recursive,
  // so an icon inside the edit would be noticed too.
  CreateEdit(
      nullptr, &parent, {}, 100, 50, 200, 26, {}, 14, 0, 0, TTextAlign::Leading, nullptr, nullptr,
      false, [](QObject*) {}, nullptr, nullptr, 4);
  EXPECT_TRUE(parent.findChildren<TImageEx*>().isEmpty());
}

// Colours are passed as numbers with alpha first, then red, green and blue: the hover test
// compares 0xFFFF0000 with Qt::red.
TEST_F(MyControls, FramesCarryTheKitsColours) {
  TEditEx* framed = CreateFramedEdit(nullptr, &host, {}, 0, 0, 100, 26, {}, 14, 0xFF102030, 0,
                                     TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr,
                                     nullptr, false, false, true, 0xFF123456);
  EXPECT_EQ(framed->ParentRectangle->FillColor(), QColor(Qt::white));
  EXPECT_EQ(framed->ParentRectangle->Stroke().Kind, TBrushKind::Solid);
  EXPECT_EQ(framed->ParentRectangle->StrokeColor(), ToQColor(0xFF123456));
  // 0.5 has an exact binary representation, so an exact comparison is sound here.
  EXPECT_EQ(framed->ParentRectangle->Stroke().Thickness, 0.5);
  EXPECT_EQ(framed->ParentRectangle->XRadius(), 5);
  EXPECT_EQ(framed->NonBorderRectangle->Stroke().Kind, TBrushKind::None);
  EXPECT_EQ(framed->palette().color(QPalette::Text), ToQColor(0xFF102030));
  EXPECT_EQ(framed->StyleLookup(), EditStyleFrameless);
  // The edit's own border is off because the outer rectangle draws the line; with both there would
  // be two borders.
  EXPECT_FALSE(framed->hasFrame());

  // The last true asks for a shadow, which shows up as a graphics effect on the rectangle.
  TRectangleControl* r = CreateClickRectangle(nullptr, &host, 0xFFABCDEF, 0, 0, 10, 10, 0xFF010203,
                                              TBrushKind::Solid, true, nullptr);
  EXPECT_EQ(r->FillColor(), ToQColor(0xFFABCDEF));
  EXPECT_EQ(r->StrokeColor(), ToQColor(0xFF010203));
  EXPECT_NE(r->graphicsEffect(), nullptr);
  TRectangleControl* plain = CreateRectangle(nullptr, &host, 0xFF00FF00, 0, 0, 10, 10);
  EXPECT_EQ(plain->Stroke().Kind, TBrushKind::None);
  TLineControl* line = CreateLine(nullptr, &host, 0xFFFF0000, 0, 0, 10, 1, TStrokeDash::Dot, 2);
  EXPECT_EQ(line->Stroke().Color, ToQColor(0xFFFF0000));
  EXPECT_EQ(line->Stroke().Dash, TStrokeDash::Dot);
  EXPECT_EQ(line->Stroke().Thickness, 2);
}

// A shadow asked for goes on the outer frame only when the edit is framed; a frame that
// exists only for NoBorder leaves the shadow on the edit.
TEST_F(MyControls, FramedEditShadowGoesOnFrameOrEdit) {
  // The arguments that matter here are the true after the first two null handlers, which is the
  // borderless request, and the last three flags, of which the second asks for the shadow and the
  // third for the frame.
  TEditEx* noBorder = CreateFramedEdit(nullptr, &host, {}, 0, 0, 100, 26, {}, 14, 0, 0,
                                       TTextAlign::Leading, nullptr, nullptr, true, nullptr,
                                       nullptr, nullptr, false, true, false, ColorFrameBorder);
  ASSERT_TRUE(noBorder->ParentRectangle);
  EXPECT_EQ(noBorder->ParentRectangle->Stroke().Kind, TBrushKind::None);
  EXPECT_NE(noBorder->graphicsEffect(), nullptr);
  EXPECT_EQ(noBorder->ParentRectangle->graphicsEffect(), nullptr);

  TEditEx* framed = CreateFramedEdit(nullptr, &host, {}, 0, 0, 100, 26, {}, 14, 0, 0,
                                     TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr,
                                     nullptr, false, true, true, ColorFrameBorder);
  EXPECT_EQ(framed->graphicsEffect(), nullptr);
  EXPECT_NE(framed->ParentRectangle->graphicsEffect(), nullptr);

  // With neither a border request nor a frame there is no outer rectangle, and the edit is a
  // direct child of the window.
  TEditEx* bare = CreateFramedEdit(nullptr, &host, {}, 7, 8, 100, 26, {}, 14, 0, 0,
                                   TTextAlign::Leading, nullptr, nullptr, false, nullptr, nullptr,
                                   nullptr, false, false, false, ColorFrameBorder);
  EXPECT_FALSE(bare->ParentRectangle);
  EXPECT_EQ(bare->parentWidget(), &host);

  // isVisible() is false for any child of a hidden window, so without this the last check would
  // pass without proving anything.
  Show();
  framed->setVisible(false);
  EXPECT_FALSE(framed->ParentRectangle->isVisible()) << "hiding the edit hides its frame";
}

// Width 0 makes a label fit its text, now and after later changes; a given width stays. Text
// widths depend on the installed font, so the checks compare against rough limits instead of exact
// pixels.
TEST_F(MyControls, LabelsSizeThemselvesAndHoverOnlyWhenAsked) {
  TLabelControl* autoSized = CreateLabel(nullptr, &host, "Ein längerer Text", 0, 0, 0, {}, 14, 0, 0,
                                         TTextAlign::Leading, false, 0, 0);
  EXPECT_GT(autoSized->width(), 60);
  EXPECT_EQ(autoSized->height(), 24);
  // The width follows a later text; a label of given width keeps it.
  const int longWidth = autoSized->width();
  autoSized->SetText("Kurz");
  EXPECT_LT(autoSized->width(), longWidth / 2);
  EXPECT_EQ(autoSized->height(), 24);
  TLabelControl* fixed = CreateLabel(nullptr, &host, "Kurz", 0, 0, 200, {}, 14, 0, 0,
                                     TTextAlign::Leading, false, 0, 0);
  fixed->SetText("Ein viel längerer Text als zuvor");
  EXPECT_EQ(fixed->width(), 200);
  EXPECT_EQ(autoSized->TextColor(), QColor(Qt::black)) << "colour 0 keeps the default";
  // Without a hover colour or a click handler the label does not react to the mouse. The two
  // labels further down have one or the other and do.
  EXPECT_FALSE(autoSized->HitTest());

  // The last argument is the hover colour. The text colour is given explicitly, so the check after
  // leaving shows that this colour is restored.
  TLabelControl* hover = CreateLabel(nullptr, &host, "Hover", 0, 0, 50, {}, 14, 0xFF000000, 0,
                                     TTextAlign::Leading, false, 0, 0xFFFF0000);
  EXPECT_TRUE(hover->HitTest());
  Hover(hover, true);
  EXPECT_EQ(hover->TextColor(), QColor(Qt::red));
  Hover(hover, false);
  EXPECT_EQ(hover->TextColor(), QColor(Qt::black));

  QObject column;
  int clicks = 0;
  // The handler captures the variable that this same statement initialises. That works because it
  // is captured by reference and read only on the click, when the pointer is set. A wrong sender
  // adds 100, so a final count of 1 proves both a single call and the right sender.
  TLabelControl* caption = CreateColumnCaptionLabel(
      nullptr, &host, "Spalte", 0, 0, 50, {}, 14, 0, 0, TTextAlign::Leading, false, 0, 0,
      [&](QObject* sender) { clicks += sender == caption ? 1 : 100; }, nullptr, &column, "Hinweis");
  EXPECT_EQ(caption->property("column").value<QObject*>(), &column);
  EXPECT_TRUE(caption->HitTest());
  EXPECT_EQ(caption->toolTip(), "Hinweis");
  Show();
  QTest::mouseClick(caption, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// The delete button starts transparent, becomes opaque on entering and transparent again on
// leaving. The menu and dart buttons are opaque from the start and must not take part in this.
TEST_F(MyControls, ImageButtonsFadeOnlyWhenTransparent) {
  int clicked = 0;
  QObject tag;
  TImageEx* del = CreateDeleteButton(
      nullptr, &host, &tag, 0, 0, 16, 16, [&](QObject*) { ++clicked; }, "Löschen", "row-7", 7);
  EXPECT_EQ(del->Opacity(), 0);
  EXPECT_EQ(del->TagString, "row-7");
  EXPECT_EQ(del->Tag, 7);
  EXPECT_EQ(del->TagObject, &tag);
  Hover(del, true);
  EXPECT_EQ(del->Opacity(), 1);
  Hover(del, false);
  EXPECT_EQ(del->Opacity(), 0);

  for (TImageEx* opaque : {CreateMenuButton(nullptr, &host, nullptr, 0, 0, 16, 16, nullptr, {}),
                           CreateDartUpButton(nullptr, &host, 0, 0, 16, 16),
                           CreateDartDownButton(nullptr, &host, 0, 0, 16, 16)}) {
    EXPECT_EQ(opaque->Opacity(), 1);
    Hover(opaque, false);
    EXPECT_EQ(opaque->Opacity(), 1) << "no fade";
    EXPECT_FALSE(opaque->Image().isNull());
  }
  Show();
  // The button is at opacity 0 here and still has to take the click. QTest sends the event
  // directly to the given widget, so the buttons created later at the same position do not
  // intercept it.
  QTest::mouseClick(del, Qt::LeftButton);
  EXPECT_EQ(clicked, 1);
}

TEST_F(MyControls, MissingOrDamagedIconsGiveEmptyImages) {
  QTemporaryDir dir;
  const QString damaged = dir.filePath("damaged.png");
  QFile f(damaged);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The bytes begin with a valid PNG signature and then break off into text, so the format is
  // recognised by its header and the failure comes only while decoding.
  f.write("\x89PNG\r\n\x1a\nnot really");
  // Closing writes the buffered bytes to disk; before that the image loader could find an empty
  // file.
  f.close();
  for (const QString& name : {QString(dir.filePath("missing.png")), damaged, QString()}) {
    EXPECT_TRUE(CreateImage(nullptr, &host, name, 0, 0, 16, 16, 1)->Image().isNull());
    EXPECT_TRUE(CreateImageEx(nullptr, &host, name, 0, 0, 16, 16, 1)->Image().isNull());
  }
  // The folder now exists but holds no icons, so a button that picks its own icon has to cope with
  // the missing file as well. TearDown() resets the folder.
  GlobalImageFolder = dir.path().toStdString();
  EXPECT_TRUE(
      CreateMenuButton(nullptr, &host, nullptr, 0, 0, 16, 16, nullptr, {})->Image().isNull());
}

TEST_F(MyControls, SilentTextAndSliderStateFireNothing) {
  int changes = 0;
  // Both handlers raise the same counter, so a call of either one during the silent change would
  // be seen.
  TEditEx* edit = CreateEdit(
      nullptr, &host, "a", 0, 0, 100, 26, {}, 14, 0, 0, TTextAlign::Leading,
      [&](QObject*) { ++changes; }, [&](QObject*) { ++changes; }, false, nullptr, nullptr, nullptr,
      0);
  // The last argument is the enabled state, so this call replaces the text and disables the edit
  // in one step.
  SetEditTextSilent(edit, "b", false);
  EXPECT_EQ(edit->text(), "b");
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_EQ(changes, 0);
  // An ordinary setText() raises the count by one, so it runs just one of the two handlers.
  edit->setText("c");
  EXPECT_EQ(changes, 1) << "the handlers are back";

  int states = 0;
  TToggleSwitch* slider = CreateSlider(
      nullptr, &host, nullptr, 0, 0, [&](QObject*) { ++states; }, true, 0);
  EXPECT_TRUE(IsSliderOn(slider));
  SetSliderState(slider, false);
  EXPECT_FALSE(IsSliderOn(slider));
  EXPECT_EQ(states, 0);
  Show();
  // The slider was switched off in code just before, so one click turns it on again and makes the
  // first counted call.
  QTest::mouseClick(slider, Qt::LeftButton);
  EXPECT_TRUE(IsSliderOn(slider));
  EXPECT_EQ(states, 1) << "the user's toggle fires";
}

// The one handler runs for each typed character and again on Return, which changes no text: two
// keys give 2 calls, Return gives the third.
TEST_F(MyControls, SearchEditTakesTrackingAndChangeInOneHandler) {
  int calls = 0;
  TEditEx* edit = CreateSearchEdit(
      nullptr, &host, 0xFF000000, 10, 10, 200, [&](QObject*) { ++calls; }, nullptr, false);
  const auto labels = host.findChildren<TLabelControl*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->Text(), "Suchen");
  // The caption is indented by 7, 10 + 7 = 17, and sits at the requested y; the frame follows 20
  // below it.
  EXPECT_EQ(labels[0]->pos(), QPoint(17, 10));
  const auto clear = edit->ParentRectangle->findChildren<TImageEx*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(clear.size(), 1);
  // Relative to the 200 wide frame, the icon leaves 4 at the right, 200 - 16 - 4 = 180, and is
  // centred in the height of 26.
  EXPECT_EQ(clear[0]->geometry(), QRect(180, 5, 16, 16));
  EXPECT_EQ(clear[0]->toolTip(), "Suche löschen");
  Show();
  edit->setFocus();
  QTest::keyClicks(edit, "ab");
  EXPECT_EQ(calls, 2);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(calls, 3);
}

// Colour 0 means that no text settings are applied, so the bold style passed with it has no
// effect. With a real colour the same style takes effect.
TEST_F(MyControls, MemoWithoutColourIgnoresFontStyle) {
  TMemoEx* plain = CreateMemo(nullptr, &host, "m", 0, 0, 100, 50, {}, 14, 0, fsBold, false, nullptr,
                              nullptr, false, 0, false, false);
  EXPECT_FALSE(plain->font().bold());
  // The text given at creation does not count as a change.
  EXPECT_FALSE(plain->Changed);
  TMemoEx* coloured = CreateMemo(nullptr, &host, "m", 0, 0, 100, 50, {}, 14, 0xFF000080, fsBold,
                                 false, nullptr, nullptr, true, 0, false, false);
  EXPECT_TRUE(coloured->font().bold());
  coloured->SetColor(0xFFFFFFE0);
  EXPECT_EQ(coloured->RoundedRectangle->FillColor(), ToQColor(0xFFFFFFE0));
}

TEST_F(MyControls, ButtonMovesWhilePressedAndIgnoresClicksWhenDisabled) {
  int clicks = 0;
  std::vector<QObject*> senders;
  // Declared after the counter and the list that its handlers capture by reference, so it is
  // destroyed before them.
  TButtonControl button(
      nullptr, &host, 20, 30, 120, 26, "Ja", 0xFF1FA49C, 0xFF808080, 0xFFFFFFFF, "Verdana", 13, 0,
      TTextAlign::Leading,
      [&](QObject* sender) {
        ++clicks;
        senders.push_back(sender);
      },
      true, "Hinweis");
  // Every handler gets the button itself as sender.
  button.OnDblClick = [&](QObject* sender) { senders.push_back(sender); };
  button.OnRightClick = [&](QObject* sender) { senders.push_back(sender); };
  Show();
  // The button object is not the widget that receives input; mouse events have to go to its
  // rectangle.
  TRectangleN* r = button.Rectangle;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->geometry(), QRect(20, 30, 120, 26));
  EXPECT_EQ(r->XRadius(), 5);
  // Leading was passed, yet the caption is centred.
  EXPECT_EQ(button.EchtesHorzAlign, TTextAlign::Center);
  // Pressing shifts the rectangle by one pixel in both directions, from (20, 30) to (21, 31), and
  // releasing moves it back and fires the click.
  QTest::mousePress(r, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(r->pos(), QPoint(21, 31));
  QTest::mouseRelease(r, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(r->pos(), QPoint(20, 30));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(button.FocusedEdit->hasFocus());
  QTest::mouseDClick(r, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(r, Qt::RightButton, {}, QPoint(5, 5));
  // The double click may also produce single clicks, so the count is remembered here instead of
  // being assumed. Later the disabled button must leave it as it is.
  const int clicksEnabled = clicks;
  // At least one entry each comes from the single, the double and the right click.
  EXPECT_GE(senders.size(), 3u);
  for (QObject* sender : senders) EXPECT_EQ(sender, &button);
  EXPECT_EQ(qobject_cast<TButtonControl*>(senders.front()), &button);

  // The press is not followed by a release: leaving alone has to undo the shift, otherwise the
  // button would stay displaced.
  QTest::mousePress(r, Qt::LeftButton, {}, QPoint(5, 5));
  Hover(r, false);
  EXPECT_EQ(r->pos(), QPoint(20, 30)) << "leaving while pressed moves it back";

  const QColor fill = r->FillColor();
  button.SetEnabled(false);
  EXPECT_EQ(r->FillColor(), fill) << "a disabled button is not drawn as held down";
  QTest::mouseClick(r, Qt::LeftButton);
  EXPECT_EQ(clicks, clicksEnabled);

  button.TabEffect(true, 0xFF000000, TStrokeDash::Solid);
  EXPECT_TRUE(button.LeftLine && button.TopLine && button.RightLine);
  // The right line is the last pixel column of the button, 120 - 1 = 119, over the full height of
  // 26.
  EXPECT_EQ(button.RightLine->geometry(), QRect(119, 0, 1, 26));
  button.TabEffect(false, 0xFF000000, TStrokeDash::Solid);
  EXPECT_FALSE(button.LeftLine->isVisible());
  // The bottom line lies on the last row, 26 - 1 = 25, and reaches one pixel beyond each side: it
  // starts at -1 and is 120 + 2 = 122 wide.
  EXPECT_EQ(button.BottomLine->geometry(), QRect(-1, 25, 122, 1));

  delete r;  // the parent frees the rectangle first
  EXPECT_FALSE(button.Enabled());
  // No expectation follows. The call itself is the check: it has to return although the rectangle
  // it would otherwise update has been deleted.
  button.SetEnabled(true);
}

TEST_F(MyControls, ScrollBoxesScrollKineticallyByTouchWithoutOvershoot) {
  // The scroller is attached to the viewport, not to the scroll area, because the viewport is the
  // widget that receives the touches.
  QScrollArea* box = CreateScrollBox(nullptr, &host, 0, 0, 200, 100, nullptr);
  QWidget* viewport = box->viewport();
  ASSERT_TRUE(QScroller::hasScroller(viewport));
  // A gesture type of 0 means that nothing has been grabbed, and then touches would not start the
  // scroller.
  EXPECT_NE(QScroller::grabbedGesture(viewport), Qt::GestureType(0));
  const QScrollerProperties kinetic = QScroller::scroller(viewport)->scrollerProperties();
  EXPECT_EQ(kinetic.scrollMetric(QScrollerProperties::DecelerationFactor).toReal(),
            ScrollBoxDeceleration);
  for (auto policy : {QScrollerProperties::HorizontalOvershootPolicy,
                      QScrollerProperties::VerticalOvershootPolicy})
    EXPECT_EQ(kinetic.scrollMetric(policy).value<QScrollerProperties::OvershootPolicy>(),
              QScrollerProperties::OvershootAlwaysOff);
  EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(MyControls, DartSettersMoveItsRectangle) {
  int clicks = 0;
  QObject* sender = nullptr;
  // The dart starts collapsed at 0 degrees and turns to 90 when opened. A click toggles it and
  // passes the dart object as sender, not the rectangle that was clicked.
  TDartControlEx dart(nullptr, &host, 10, 10, 16, 16, IconFileName("BlueDart"),
                      TDartDirection::DartDirectionRight, 0, 0, [&](QObject* s) {
                        ++clicks;
                        sender = s;
                      });
  EXPECT_TRUE(dart.Collapsed());
  EXPECT_EQ(dart.Image->RotationAngle(), 0);
  dart.SetLeft(40);
  dart.SetTop(50);
  dart.SetWidth(20);
  dart.SetHeight(22);
  EXPECT_EQ(dart.DartRectangle->geometry(), QRect(40, 50, 20, 22));
  Show();
  // The picture's position counts from the dart's rectangle, so after moving and resizing it still
  // starts at (0, 0) and only takes over the new size.
  EXPECT_EQ(dart.Image->geometry(), QRect(0, 0, 20, 22)) << "the picture stays in its frame";
  QTest::mouseClick(dart.DartRectangle, Qt::LeftButton);
  EXPECT_FALSE(dart.Collapsed());
  EXPECT_EQ(dart.Image->RotationAngle(), 90);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, &dart);
  dart.SetCollapsed(true);
  EXPECT_EQ(dart.Image->RotationAngle(), 0);
  EXPECT_EQ(clicks, 1) << "writing in code fires nothing";
  dart.SetVisible(false);
  EXPECT_FALSE(dart.DartRectangle->isVisible());
}

// The content starts 2 below the header, 10 + 30 + 2 = 42, with height 0 while closed and the
// given 120 when open. Header and dart both toggle the section, and the dart's state has to follow
// a click on the header.
TEST_F(MyControls, SectionOpensAndClosesOnClicks) {
  int changes = 0;
  TFloatRectangle section(nullptr, &host, 10, 10, 300, 30, 120, 0xFFE0E0E0, 0xFFFFFFFF, "Teil", {},
                          14, 0xFF000000, 0, TTextAlign::Leading, {});
  section.OnChangeExpand = [&](QObject*) { ++changes; };
  EXPECT_EQ(section.ContentRectangle->geometry(), QRect(10, 42, 300, 0));
  EXPECT_TRUE(section.DartControlEx->Collapsed());
  Show();
  QTest::mouseClick(&section, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(section.Expanded());
  EXPECT_EQ(section.ContentRectangle->height(), 120);
  EXPECT_FALSE(section.DartControlEx->Collapsed());
  QTest::mouseClick(section.DartControlEx->DartRectangle, Qt::LeftButton);
  EXPECT_FALSE(section.Expanded());
  EXPECT_EQ(section.ContentRectangle->height(), 0);
  EXPECT_EQ(changes, 2);
  section.SetExpanded(true);
  EXPECT_EQ(changes, 2) << "writing in code fires nothing";
}

TEST_F(MyControls, FolderEditTakesEachPickAndIgnoresCancel) {
  int changes = 0;
  TFolderEdit folder(nullptr, &host, 10, 10, 300, 26, "Ordner", "/start", 0xFF000000,
                     [&](QObject*) { ++changes; });
  QString answer = "/data/backup";
  // Replaces the folder dialog, which would otherwise wait for a user. The answer is captured by
  // reference, so changing the variable later changes what the next pick returns.
  folder.PickFolder = [&](const QString& title, const QString& start) {
    EXPECT_EQ(title, "Verzeichnis auswählen");
    return answer;
  };
  Show();
  QTest::mouseClick(folder.Image, Qt::LeftButton);
  // The second pick returns the same folder and still counts: the handler runs once per pick, not
  // only when the text differs.
  QTest::mouseClick(folder.Image, Qt::LeftButton);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(folder.EditEx->text(), "/data/backup");
  EXPECT_EQ(folder.FolderName, "/data/backup");
  // An empty answer stands for a cancelled dialog. Text and count then have to stay as they were.
  answer.clear();
  QTest::mouseClick(folder.Image, Qt::LeftButton);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(folder.EditEx->text(), "/data/backup");
}

TEST_F(MyControls, SuggestEditListsCompletesAndChooses) {
  TEditEx* edit = CreateEdit(nullptr, &host, {}, 10, 10, 200, 26, {}, 14, 0, 0, TTextAlign::Leading,
                             nullptr, nullptr, false, nullptr, nullptr, nullptr, 0);
  // The style creates the presentation that holds the list, so it has to be set before
  // Presentation() is used below.
  edit->SetStyleLookup(EditStyleSuggest);
  QObject bern, bernau;
  // Names and objects are matched by position. The dialog further down passes no objects, which is
  // allowed too.
  edit->AssignItems({{"Bern", "Bernau"}, {&bern, &bernau}});
  int itemChanges = 0;
  edit->Presentation()->OnItemChange = [&](QObject*) { ++itemChanges; };
  TStyledSuggestEdit* p = edit->Presentation();
  Show();
  edit->setFocus();

  // Matching ignores case, so "be" finds both names. Neither is equal to the typed text, hence no
  // item is chosen yet.
  QTest::keyClicks(edit, "be");
  EXPECT_TRUE(p->IsDroppedDown());
  EXPECT_EQ(p->ListBox()->count(), 2);
  EXPECT_EQ(p->ItemIndex(), -1);

  // The text is now "bern", which equals "Bern" except for case: the item is chosen and the text
  // takes its spelling. The chosen name leaves the list, and "Bernau", which still begins with the
  // text, remains.
  QTest::keyClicks(edit, "rn");
  EXPECT_EQ(edit->text(), "Bern") << "equal ignoring case: chosen";
  EXPECT_EQ(itemChanges, 1);
  EXPECT_EQ(edit->SelectedItem().Data, &bern);
  EXPECT_TRUE(p->IsDroppedDown());
  ASSERT_EQ(p->ListBox()->count(), 1);
  EXPECT_EQ(p->ListBox()->item(0)->text(), "Bernau");

  // Down selects row 0, the only one left; Up then has to stay there instead of leaving the list
  // without a selection.
  QTest::keyClick(edit, Qt::Key_Down);
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(p->ListBox()->currentRow(), 0) << "not above the first";
  edit->PressEnter();
  EXPECT_EQ(edit->text(), "Bernau");
  EXPECT_EQ(edit->SelectedItem().Data, &bernau);
  EXPECT_FALSE(p->IsDroppedDown());

  edit->clear();
  // With an empty text the list offers all items again, and no item is selected any more.
  edit->ForceDropDown();
  EXPECT_TRUE(p->IsDroppedDown());
  EXPECT_EQ(p->ListBox()->count(), 2);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(p->IsDroppedDown());
  EXPECT_EQ(edit->SelectedItem().Data, nullptr);

  // Escape with the list closed is the dialog's: it closes the dialog; with the list open
  // it only closes the list.
  QDialog dialog;
  TEditEx* inDialog =
      CreateEdit(nullptr, &dialog, {}, 0, 0, 200, 26, {}, 14, 0, 0, TTextAlign::Leading, nullptr,
                 nullptr, false, nullptr, nullptr, nullptr, 0);
  inDialog->SetStyleLookup(EditStyleSuggest);
  inDialog->AssignItems({{"Bern", "Bernau"}, {}});
  dialog.show();
  inDialog->setFocus();
  inDialog->ForceDropDown();
  QTest::keyClick(inDialog, Qt::Key_Escape);
  EXPECT_FALSE(inDialog->Presentation()->IsDroppedDown());
  EXPECT_TRUE(dialog.isVisible());
  // The arrows likewise: the open list's, the dialog's while it is closed.
  struct TArrows : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        seen += key == Qt::Key_Up || key == Qt::Key_Down;
      }
      return false;
    }
  } arrows;
  // Qt passes a key that the edit does not accept on to its parent, so the filter on the dialog
  // counts exactly those arrows the edit gave up.
  dialog.installEventFilter(&arrows);
  QTest::keyClick(inDialog, Qt::Key_Down);
  QTest::keyClick(inDialog, Qt::Key_Up);
  EXPECT_EQ(arrows.seen, 2) << "list closed";
  inDialog->ForceDropDown();
  // The counter was 2 before the list opened. It has to stay there, which shows that the edit
  // keeps both arrows for itself.
  QTest::keyClick(inDialog, Qt::Key_Down);
  QTest::keyClick(inDialog, Qt::Key_Up);
  EXPECT_EQ(arrows.seen, 2) << "list open";
  // The first Escape only closes the list; the second reaches the dialog and rejects it.
  QTest::keyClick(inDialog, Qt::Key_Escape);
  QTest::keyClick(inDialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  TEditEx plain;
  plain.ForceDropDown();  // no presentation: nothing
  EXPECT_EQ(plain.SelectedItem().Data, nullptr);
}

TEST_F(MyControls, EditColourSurvivesStyleChangeAndRemoveFocusTakesTheFocus) {
  TEditEx* edit = CreateEdit(nullptr, &host, "a", 0, 0, 100, 26, {}, 14, 0, 0, TTextAlign::Leading,
                             nullptr, nullptr, false, nullptr, nullptr, nullptr, 0);
  edit->SetColor(0xFFFFFFE0);
  // setStyle() does not take ownership. The static pointer keeps the style alive beyond the edit
  // that uses it.
  static QStyle* fusion = QStyleFactory::create("Fusion");
  // The colour is set before the style on purpose: a style change can bring its own palette, and
  // the edit's background has to survive that.
  edit->setStyle(fusion);
  EXPECT_EQ(edit->palette().color(QPalette::Base), ToQColor(0xFFFFFFE0));
  Show();
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  RemoveFocus(nullptr, &host);
  EXPECT_FALSE(edit->hasFocus());
  // No event loop runs between the call and this search, so a helper merely scheduled for deletion
  // would still be counted.
  EXPECT_EQ(host.findChildren<TEditEx*>().size(), 1) << "the helper edit is gone";
}

// Each level adds its offset within its parent: 10 + 5 = 15 and 20 + 6 = 26.
TEST_F(MyControls, PositionInFormAddsAncestorsUpToTheWindow) {
  TRectangleControl* outer = CreateRectangle(nullptr, &host, 0xFFFFFFFF, 10, 20, 200, 200);
  TRectangleControl* inner = CreateRectangle(nullptr, outer, 0xFFFFFFFF, 5, 6, 100, 100);
  EXPECT_EQ(PositionInForm(inner), QPointF(15, 26));
  EXPECT_EQ(PositionInForm(outer), QPointF(10, 20));
}

// One control of each class, for a person to look at.
TEST_F(MyControls, ScreenshotOfEveryControl) {
  host.resize(560, 420);
  host.setAutoFillBackground(true);
  host.setPalette(QPalette(QColor(0xF3, 0xF3, 0xF3)));
  CreateLabel(nullptr, &host, "Beschriftung mit Hover", 10, 10, 0, {}, 16, 0xFF1F497D, fsBold,
              TTextAlign::Leading, false, 0, 0xFFFF0000);
  CreateEdit(
      nullptr, &host, "Datum", 30, 40, 160, 26, {}, 14, 0, 0, TTextAlign::Leading, nullptr, nullptr,
      true, [](QObject*) {}, nullptr, nullptr, 2)
      ->SetColor(0xFFFFFFE0);
  // The calendar icon is transparent until the mouse is over it and would be missing from the
  // picture. At this point it is the only image on the window.
  for (TImageEx* i : host.findChildren<TImageEx*>()) i->SetOpacity(1);
  CreateFramedEdit(nullptr, &host, "Gerahmt", 230, 40, 160, 28, {}, 14, 0, 0, TTextAlign::Leading,
                   nullptr, nullptr, false, nullptr, nullptr, nullptr, false, true, true,
                   ColorFrameBorder);
  CreateSearchEdit(nullptr, &host, 0xFF808080, 10, 80, 220, nullptr, nullptr, false);
  CreateMemo(nullptr, &host, "Ein Memo\nmit zwei Zeilen", 250, 80, 200, 60, {}, 14, 0, 0, false,
             nullptr, nullptr, true, 0, false, false);
  CreateLine(nullptr, &host, 0xFF808080, 10, 150, 440, 1, TStrokeDash::Dash, 1);
  CreateClickRectangle(nullptr, &host, 0xFFFFFFFF, 10, 160, 60, 40, 0xFFC0C0C0, TBrushKind::Solid,
                       true, nullptr);
  CreateImageButton(nullptr, &host, IconFileName("folder"), 80, 170, 16, 16, nullptr, nullptr,
                    false, {}, 1);
  CreateMenuButton(nullptr, &host, nullptr, 100, 170, 16, 16, nullptr, {});
  CreateDeleteButton(nullptr, &host, nullptr, 120, 170, 16, 16, nullptr, {}, {}, 0)->SetOpacity(1);
  CreateDartUpButton(nullptr, &host, 140, 170, 16, 16);
  CreateDartDownButton(nullptr, &host, 160, 170, 16, 16);
  CreateSlider(nullptr, &host, nullptr, 190, 168, nullptr, true, 0);
  CreateSlider(nullptr, &host, nullptr, 260, 168, nullptr, false, 0);
  // The controls held as locals have to stay in scope until the picture is saved, since their
  // destructors run only at the end of the test.
  TButtonControl yes(nullptr, &host, 330, 165, 120, 26, "Ja", 0xFF1FA49C, 0xFF808080, 0xFFFFFFFF,
                     "Verdana", 13, 0, TTextAlign::Center, nullptr, false, {});
  TButtonControl tab(nullptr, &host, 460, 165, 80, 26, "Reiter", 0xFFFFFFFF, 0xFFE0E0E0, 0xFF000000,
                     {}, 13, 0, TTextAlign::Center, nullptr, false, {});
  tab.TabEffect(true, 0xFF808080, TStrokeDash::Solid);
  TFolderEdit folder(nullptr, &host, 10, 210, 300, 26, "Sicherungsordner", "/var/backups",
                     0xFF000000, nullptr);
  TDartControlEx dart(nullptr, &host, 330, 235, 16, 16, IconFileName("BlueDart"),
                      TDartDirection::DartDirectionRight, 0, 0, nullptr);
  new TCaptionRectangle(nullptr, &host, 360, 230, 180, 26, 0xFF1F497D, "Beschriftetes Feld", {}, 14,
                        0xFFFFFFFF, 0, TTextAlign::Leading);
  auto* section = new TFloatRectangle(nullptr, &host, 10, 270, 300, 28, 80, 0xFFE0E0E0, 0xFFFFFFFF,
                                      "Aufklappbarer Teil", {}, 14, 0xFF000000, fsBold,
                                      TTextAlign::Leading, {});
  // Opened so that the content shows too. It starts at 270 + 28 + 2 = 300 and ends at 380, within
  // the window's height of 420.
  section->SetExpanded(true);
  TEditEx* suggest = CreateFramedEdit(nullptr, &host, {}, 330, 270, 200, 28, {}, 14, 0, 0,
                                      TTextAlign::Leading, nullptr, nullptr, false, nullptr,
                                      nullptr, nullptr, false, false, true, ColorFrameBorder);
  suggest->SetStyleLookup(EditStyleSuggest);
  suggest->setText("Vorschläge");
  CreateScrollBox(nullptr, &host, 330, 310, 200, 60, nullptr);
  // Comes last because a child added to a window that is already visible stays hidden until it is
  // shown itself.
  Show();
  // Only the saving is checked; how the controls look is left to the person who opens the picture.
  EXPECT_TRUE(SaveScreenshot(host, "MyControls"));
}

}  // namespace
