// The list panel's entries and the multi-column list's widget: hit-testing of rows, captions
// and separators, column moves, the delete button, and rows that go away under a handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTest>
#include <QToolTip>

#include "Animations.h"
#include "ColorConversion.h"
#include "InfoPanelsUtils.h"
#include "MyControlsUtils.h"
#include "Screenshot.h"
#include "VirtualKeys.h"

namespace {

void Mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress || type == QEvent::MouseMove
                                       ? Qt::MouseButtons(button)
                                       : Qt::NoButton;
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button == Qt::NoButton ? Qt::NoButton : button,
                type == QEvent::MouseMove && button == Qt::NoButton ? Qt::NoButton : buttons, mods);
  QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, mods);
  Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, mods);
}

class ListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAnimationsEnabled(false);
    host.resize(300, 300);
  }
  QWidget host;
};

TEST_F(ListPanelTest, OneSelectedEntryAndInertDisabledOnes) {
  TListPanel panel(&host, 0, 0, 200, 200, 0xFFFFFFFF, 0xFFDDDDDD, 0xFFC0C0C0);
  EXPECT_EQ(panel.SelectedColor, 0xFFF0F0F0u);  // the kit's silver shows as a light grey
  TInfoItem* a = panel.AddItem(26, false, false, "A");
  TInfoItem* b = panel.AddItem(12, true, true, "B");
  TInfoItem* c = panel.AddItem(26, false, false, "C");
  int clicks = 0;
  panel.InfoItems.SetOnClicks([&](TInfoItem*) { ++clicks; }, nullptr);
  c->SetEnabled(false);
  panel.ArangeItems();
  host.show();
  EXPECT_EQ(panel.ItemsHeight(), 64);

  Click(a->Rectangle, {5, 5});
  EXPECT_TRUE(a->Selected());
  EXPECT_EQ(panel.GetID(), "A");
  Click(b->Rectangle, {5, 5});
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(a->Rectangle->FillColor(), ToQColor(0xFFFFFFFF));
  EXPECT_EQ(b->Rectangle->FillColor(), ToQColor(0xFFF0F0F0));
  EXPECT_EQ(clicks, 2);
  // A laid-out disabled entry takes no mouse at all; clicked directly it still does nothing.
  EXPECT_FALSE(c->Rectangle->HitTest());
  Click(c->Rectangle, {5, 5});
  EXPECT_FALSE(c->Selected());
  EXPECT_EQ(clicks, 2);

  panel.SetID("nope");
  EXPECT_EQ(panel.GetID(), "B");
  panel.SetID("a");
  EXPECT_EQ(panel.GetID(), "A");
  EXPECT_FALSE(panel.InfoItems.ExistID(""));
  b->Visible = false;
  panel.ArangeItems();
  EXPECT_EQ(panel.ItemsHeight(), 53);
  EXPECT_FALSE(b->Rectangle->isVisible());
}

TEST_F(ListPanelTest, LabelsTakeTheMouseOnlyWithAHint) {
  TListPanel panel(&host, 0, 0, 200, 200, 0xFFFFFFFF, 0xFFDDDDDD, 0xFF3399FF);
  TInfoItem* item = panel.AddItem(26, false, false, "A");
  TLabelControl* plain = item->AddLabel(4, 4, 60, "Öffnen", "", 12, 0xFF000000, 0,
                                        TTextAlign::Leading, "", nullptr, nullptr, "");
  int labelClicks = 0;
  TLabelControl* hinted = item->AddLabel(
      80, 4, 60, "Info", "", 12, 0xFF000000, 0, TTextAlign::Leading, "Mehr", [&] { ++labelClicks; },
      nullptr, "T");
  EXPECT_FALSE(plain->HitTest());
  EXPECT_TRUE(hinted->HitTest());
  EXPECT_EQ(hinted->toolTip(), "Mehr");
  EXPECT_EQ(hinted->property("TagString").toString(), "T");
  EXPECT_NE(item->AddImage(150, 4, 16, 16, "/nonexistent.png"), nullptr);
  // The kit's image kind, on the entry's rectangle, which names its entry.
  TImageEx* ex = item->AddImageEx(170, 4, 16, 16, "/nonexistent.png");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->parentWidget(), item->Rectangle);
  EXPECT_EQ(item->Rectangle->TagObject, item);
  EXPECT_EQ(item->TagObject, nullptr);  // the caller's slot stays free
  panel.ArangeItems();
  host.show();
  Click(hinted, {5, 5});
  EXPECT_EQ(labelClicks, 1);
}

// The kit's scroll box: touch scrolling, 4 px inside the frame, a vertical bar only when the
// entries overflow, never a horizontal one; the entries' lines are the kit's light lines.
TEST_F(ListPanelTest, ScrollBoxAndLinesComeFromTheKit) {
  TListPanel panel(&host, 0, 0, 200, 100, 0xFFFFFFFF, 0xFFDDDDDD, 0xFF3399FF);
  QScrollArea* box = panel.ScrollBox;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(QScroller::hasScroller(box->viewport()));
  EXPECT_EQ(QScroller::scroller(box->viewport())
                ->scrollerProperties()
                .scrollMetric(QScrollerProperties::DecelerationFactor)
                .toReal(),
            ScrollBoxDeceleration);
  EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
  TInfoItem* item = panel.AddItem(26, true, true, "A");
  for (int i = 0; i < 6; ++i) panel.AddItem(26, false, false, "B" + std::to_string(i));
  panel.ArangeItems();
  host.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(box->geometry(), QRect(4, 4, 192, 92));
  EXPECT_TRUE(box->verticalScrollBar()->isVisible());
  for (TLineControl* line : {item->TopLineLine, item->BottomLineLine}) {
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Stroke().Color, ToQColor(0xFFF0F0F0));
    EXPECT_EQ(line->height(), 1);
  }
  EXPECT_EQ(item->BottomLineLine->y(), 25);
}

TEST_F(ListPanelTest, ClearedEntriesLeaveNoHandlerOnTheirRectangles) {
  TListPanel panel(&host, 0, 0, 200, 200, 0xFFFFFFFF, 0xFFDDDDDD, 0xFF3399FF);
  TInfoItem* item = panel.AddItem(26, false, false, "A");
  int clicks = 0;
  item->OnClick = [&](TInfoItem*) { ++clicks; };
  QPointer<TRectangleEx> rect = item->Rectangle;
  panel.ArangeItems();
  panel.InfoItems.ClearInfoItems();  // the rectangle stays, the entry is gone
  ASSERT_TRUE(rect);
  Click(rect, {5, 5});
  EXPECT_EQ(clicks, 0);
  TInfoItem* again = panel.AddItem(26, false, false, "B");
  QPointer<TRectangleEx> rect2 = again->Rectangle;
  panel.Clear();
  EXPECT_EQ(panel.InfoItems.Count(), 0);
  // Freed once the event in hand is done: a click on it may be what cleared the list.
  ASSERT_TRUE(rect2);
  EXPECT_FALSE(rect2->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(rect2);
  delete rect.data();
}

// A list 400 x 300 with three columns and n rows of 30.
class MultiListTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAnimationsEnabled(false); }
  void Build(int n) {
    host.resize(420, 320);
    list = new TMultiList(&host, &host, 10, 10, 400, 300, 0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
    TMultiColumns& c = list->MultiColumns();
    c.StartX = 12;
    c.AddObject("Nr", "", "Nr", TTextAlign::Trailing, 60, false, true);
    c.AddObject("Name", "", "Name", TTextAlign::Leading, 150, false, true);
    c.AddObject("Ort", "", "Ort", TTextAlign::Leading, 100, true, false);
    list->CreateCaptions(0xFF1F497D, 0xFF285FA2, 14,
                         [this](int col) { captionClicks.push_back(col); });
    for (int i = 0; i < n; ++i)
      list->AddItem(30, false, true, "R" + std::to_string(i))
          .SetCells({std::to_string(i + 1), "Teilnehmer " + std::to_string((i * 7919) % n),
                     i % 3 ? "Köln" : "München"});
    list->OnRowClick = [this](std::string_view id) { clicked.emplace_back(id); };
    host.show();
    list->ArrangeCaptions(nullptr);
    list->ArangeItems();
    list->SetFocusedItem(0);
  }
  QWidget* Viewport() { return list->viewport(); }
  QPointF RowPoint(int index, qreal x = 50) {
    return list->RowRect(index).topLeft() + QPointF(x, 10);
  }

  QWidget host;
  TMultiList* list = nullptr;
  std::vector<int> captionClicks;
  std::vector<std::string> clicked;
};

TEST_F(MultiListTest, RowsAreHitByTheirPaintedArea) {
  Build(50);
  Click(Viewport(), RowPoint(3));
  EXPECT_EQ(list->Model().FocusedItem(), 3);
  Click(Viewport(), RowPoint(5), Qt::ShiftModifier);
  EXPECT_EQ(list->SelectedCount(), 3);
  EXPECT_EQ(clicked, (std::vector<std::string>{"R3", "R5"}));
  // Below the last row in sight and after scrolling, the row under the mouse is hit.
  list->verticalScrollBar()->setValue(300);
  EXPECT_EQ(list->Model().ScrollY(), 300);
  Click(Viewport(), QPointF(50, 5));
  EXPECT_EQ(list->Model().FocusedItem(), 10);
  Click(Viewport(), QPointF(0.5, 5));  // the row's 1-pixel inset is no row
  EXPECT_EQ(list->Model().FocusedItem(), 10);
  EXPECT_EQ(clicked.size(), 3u);
}

TEST_F(MultiListTest, ARowGoneUnderItsHandlerIsSkipped) {
  Build(5);
  int mouseDowns = 0;
  list->OnRowMouseDown = [&](std::string_view, Qt::MouseButton, Qt::KeyboardModifiers, QPointF) {
    ++mouseDowns;
    list->Clear();  // an owner refilling its list from a whole-table push
    for (int i = 0; i < 5; ++i) list->AddItem(30, false, false, "N" + std::to_string(i));
    list->ArangeItems();
  };
  Click(Viewport(), RowPoint(2));
  EXPECT_EQ(mouseDowns, 1);
  EXPECT_TRUE(clicked.empty());
  EXPECT_EQ(list->Model().FocusedItem(), -1);
  uint16_t key = VK_DOWN;
  list->HandleKey(key, 0, {});
  EXPECT_EQ(list->Model().FocusedItem(), 0);
}

TEST_F(MultiListTest, DeletingTheFocusedRowLeavesNoFocus) {
  Build(5);
  list->SetFocusedItem(2);
  Mouse(Viewport(), QEvent::MouseMove, RowPoint(2), Qt::NoButton);
  EXPECT_EQ(list->Model().HoverItem(), 2);
  list->Model().Delete(2);
  list->ArangeItems();
  EXPECT_EQ(list->Model().FocusedItem(), -1);
  EXPECT_EQ(list->Model().HoverItem(), -1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->Model().FocusedItem(), 0);
}

TEST_F(MultiListTest, CaptionsClickMoveAndResize) {
  Build(3);
  QWidget* row = list->CaptionRow();
  TMultiColumns& c = list->MultiColumns();
  ASSERT_EQ(row->width(), 398);
  EXPECT_EQ(c.Items(2)->Width(), 398 - (12 + 60 + 150));
  const qreal nameX = c.Items(1)->LabelX;
  Click(row, {nameX + 5, 15});
  EXPECT_EQ(captionClicks, std::vector<int>{1});
  Click(row, {nameX + 100, 15});  // beside the caption's text: no caption
  EXPECT_EQ(captionClicks.size(), 1u);

  // Drag the separator of "Nr" far left: the width stops at 16.
  const QPointF sep(c.Items(0)->SeparatorX + 8, 15);
  Mouse(row, QEvent::MouseButtonPress, sep);
  Mouse(row, QEvent::MouseMove, sep + QPointF(30, 0));
  EXPECT_EQ(c.Items(0)->Width(), 90);
  Mouse(row, QEvent::MouseMove, sep - QPointF(200, 0));
  EXPECT_EQ(c.Items(0)->Width(), MinColumnWidth);
  Mouse(row, QEvent::MouseButtonRelease, sep - QPointF(200, 0));
  EXPECT_EQ(c.Items(0)->SeparatorX, 12 + 16 - 12);
  EXPECT_TRUE(captionClicks.size() == 1);

  // Drag "Nr" onto "Ort": it takes the third place, and the sort follows it.
  c.SortColumn = 0;
  int changes = 0;
  list->OnChangeColumns = [&](TMultiColumns&) { ++changes; };
  const QPointF from(c.Items(0)->LabelX + 3, 15);
  Mouse(row, QEvent::MouseButtonPress, from);
  Mouse(row, QEvent::MouseMove, from + QPointF(20, 0));
  const QPointF to(c.Items(2)->LabelX + 3, 15);
  Mouse(row, QEvent::MouseMove, to);
  Mouse(row, QEvent::MouseButtonRelease, to);
  EXPECT_EQ(c.Items(2)->Caption(), "Nr");
  EXPECT_EQ(c.SortColumn, 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(captionClicks.size(), 1u);
  EXPECT_EQ(list->SortArrow(), TMultiList::TSortArrow::Down);
}

TEST_F(MultiListTest, SortArrowStandsBehindTheCaptionText) {
  Build(3);
  TMultiColumns& c = list->MultiColumns();
  c.Items(0)->SetCaption("#");
  QFont font("Calibri");
  font.setPixelSize(14);
  const QFontMetricsF m(font);
  c.SortColumn = 0;
  list->UpdateSortImages();
  EXPECT_FLOAT_EQ(list->SortArrowX(), 12 + m.horizontalAdvance("#") + 9);
  c.SortColumn = 1;
  c.SortDirection = SortDirectionDescending;
  list->UpdateSortImages();
  EXPECT_FLOAT_EQ(list->SortArrowX(), 12 + 60 + m.horizontalAdvance("Name") + 16);
  EXPECT_EQ(list->SortArrow(), TMultiList::TSortArrow::Up);
  c.SortColumn = 7;  // beyond the last column: the arrow stays as it was
  list->UpdateSortImages();
  EXPECT_EQ(list->SortArrow(), TMultiList::TSortArrow::Up);
  c.SortColumn = -1;
  list->UpdateSortImages();
  EXPECT_EQ(list->SortArrow(), TMultiList::TSortArrow::Hidden);
}

// The kit's "DeleteMini" button moves onto the row the mouse nears at its right end; it is
// invisible until the mouse is on it, and its click names that row.
TEST_F(MultiListTest, DeleteButtonOnTheHoveredRow) {
  GlobalImageFolder = VELMARIS_SOURCE_DIR "/dist";
  host.resize(420, 320);
  list = new TMultiList(&host, &host, 10, 10, 400, 300, 0xFFFFFFFF, 0xFFE8F0FF, 0xFFB8D0F0);
  std::vector<std::string> deleted;
  list->InitialisizeDeleteService(7, [&](std::string_view id) {
    deleted.emplace_back(id);
    list->Clear();  // the handler refills the list under the button
  });
  GlobalImageFolder.clear();
  for (int i = 0; i < 3; ++i) list->AddItem(30, false, false, "R" + std::to_string(i));
  host.show();
  list->ArangeItems();
  TImageEx* button = list->DeleteImage;
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible());
  EXPECT_FALSE(button->Image().isNull()) << "DeleteMini.png is drawn";
  const QRectF row = list->RowRect(1);
  Mouse(Viewport(), QEvent::MouseMove, row.topLeft() + QPointF(row.width() - 10, 5), Qt::NoButton);
  EXPECT_EQ(list->Model().DeleteItem(), -1) << "above the button's band";
  Mouse(Viewport(), QEvent::MouseMove, row.topLeft() + QPointF(row.width() - 10, 20), Qt::NoButton);
  EXPECT_EQ(list->Model().DeleteItem(), 1);
  EXPECT_EQ(list->PaintedFill(1), 0xFFE8F0FFu);
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->geometry(), list->DeleteButtonRect().toRect());
  EXPECT_EQ(button->y(), static_cast<int>(row.top()) + 7);
  EXPECT_EQ(button->TagString, "R1");
  EXPECT_EQ(button->Opacity(), 0) << "invisible until the mouse is on it";
  QEnterEvent enter(QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                    button->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(button, &enter);
  EXPECT_EQ(button->Opacity(), 1);
  SaveScreenshot(host, "MultiList-DeleteButton");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(button->Opacity(), 0);
  Click(button, {8, 8});
  EXPECT_EQ(deleted, std::vector<std::string>{"R1"});
  EXPECT_EQ(list->SelectedCount(), 0);  // the button is no row
  EXPECT_FALSE(button->isVisible()) << "its row is gone";
  list->AddItem(30, false, false, "S");
  list->ArangeItems();
  Mouse(Viewport(), QEvent::MouseMove, list->RowRect(0).topLeft() + QPointF(row.width() - 10, 20),
        Qt::NoButton);
  EXPECT_EQ(button->TagString, "S");
  list->NilDeleteImageParent();
  EXPECT_TRUE(list->DeleteButtonRect().isNull());
  EXPECT_FALSE(button->isVisible());
}

// The list's viewport scrolls by touch as the kit's scroll boxes do.
TEST_F(MultiListTest, RowsScrollKineticallyByTouch) {
  Build(5);
  ASSERT_TRUE(QScroller::hasScroller(Viewport()));
  EXPECT_NE(QScroller::grabbedGesture(Viewport()), Qt::GestureType(0));
  EXPECT_EQ(QScroller::scroller(Viewport())
                ->scrollerProperties()
                .scrollMetric(QScrollerProperties::DecelerationFactor)
                .toReal(),
            ScrollBoxDeceleration);
}

TEST_F(MultiListTest, ColumnsWiderThanTheListScrollSidewaysToTheLastOne) {
  Build(20);
  TMultiColumns& c = list->MultiColumns();
  QScrollBar* sideways = list->horizontalScrollBar();
  // The auto-size column fills the row: nothing to scroll.
  EXPECT_EQ(sideways->maximum(), 0);
  EXPECT_FALSE(sideways->isVisible());

  // Two more columns of 200 and a first column that keeps its width: the list is too narrow.
  c.Items(2)->MinimumWidth = 100;
  c.AddObject("Telefon", "", "Telefon", TTextAlign::Leading, 200, false, true);
  c.AddObject("Message-ID", "", "MessageID", TTextAlign::Leading, 200, false, true);
  for (int i = 0; i < list->Model().Count(); ++i) {
    TMultiRow& row = list->Model().Row(i);
    row.SetCell(3, "0221 " + std::to_string(4000 + i));
    row.SetCell(4, "MSG-" + std::to_string(i) + "-ENDE");
  }
  list->ArrangeCaptions(nullptr);
  const double content = 12 + 60 + 150 + 100 + 200 + 200;
  EXPECT_EQ(list->Model().ContentWidth(), content);
  EXPECT_GE(sideways->maximum(), content - list->CaptionRow()->width());
  QCoreApplication::processEvents();  // the bar shows itself on the next turn
  EXPECT_TRUE(sideways->isVisible());

  // At the end of the bar the last column ends inside the caption row and inside the rows
  // (which start 1 left of the captions), and rows and captions moved together: a click on
  // a row still hits that row, a click on the last caption reaches it.
  sideways->setValue(sideways->maximum());
  const double shift = list->Model().ScrollX();
  EXPECT_EQ(shift, sideways->maximum());
  EXPECT_LE(content - shift, list->CaptionRow()->width());
  EXPECT_LE(content - 1 - shift, list->RowRect(0).width());
  EXPECT_GT(content - 1 - shift, list->RowRect(0).width() - 2) << "scrolled no further than needed";
  Click(list->CaptionRow(), {c.Items(4)->LabelX - list->Model().ScrollX() + 5, 15});
  EXPECT_EQ(captionClicks, std::vector<int>{4});
  Click(Viewport(), RowPoint(2));
  EXPECT_EQ(clicked, std::vector<std::string>{"R2"});
  EXPECT_TRUE(SaveScreenshot(host, "MultiList-SidewaysEnd"));

  // Widened again, the offset shrinks with the range; a refill keeps it.
  list->SetBounds(10, 10, 900, 300);
  host.resize(920, 320);
  EXPECT_EQ(sideways->maximum(), 0);
  EXPECT_EQ(list->Model().ScrollX(), 0);
  list->SetBounds(10, 10, 400, 300);
  sideways->setValue(100);
  list->Clear();
  list->AddItem(30, false, true, "N0");
  list->ArangeItems();
  EXPECT_EQ(list->Model().ScrollX(), 100);
}

TEST_F(MultiListTest, ACaptionShowsItsHint) {
  Build(3);
  TMultiColumns& c = list->MultiColumns();
  c.Items(2)->SetCaption("Modified");
  c.Items(2)->SetHint("zuletzt geändert");
  const auto hintAt = [&](qreal x) {
    QWidget* row = list->CaptionRow();
    const QPoint at(static_cast<int>(x), 15);
    QHelpEvent help(QEvent::ToolTip, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(hintAt(c.Items(1)->LabelX + 5), "") << "a caption without a hint shows none";
  EXPECT_EQ(hintAt(c.Items(2)->LabelX + 5), "zuletzt geändert");
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && QString(w->metaObject()->className()) == "QTipLabel")
      SaveScreenshot(*w, "MultiList-CaptionHint");
  // Off the caption the hint goes.
  hintAt(c.Items(2)->LabelX + 100);
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
}

TEST_F(MultiListTest, ScreenshotOfASortedListWithASelection) {
  Build(300);
  TMultiColumns& c = list->MultiColumns();
  c.SortColumn = 1;
  list->Model().SortBySortColumn();
  list->UpdateSortImages();
  list->ArangeItems();
  list->Model().ClearSelections();
  list->Model().MouseDownRow(2, true, 0);
  list->Model().MouseDownRow(4, true, MultiShift);
  Mouse(Viewport(), QEvent::MouseMove, RowPoint(6), Qt::NoButton);
  EXPECT_EQ(list->PaintedFill(6), 0xFFE8F0FFu);
  EXPECT_EQ(list->PaintedFill(3), 0xFFB8D0F0u);
  EXPECT_TRUE(SaveScreenshot(host, "MultiList"));
}

}  // namespace
