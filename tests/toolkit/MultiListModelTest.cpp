// The multi-column list's logic without a widget: keys, paging, selection by mouse, sort,
// column moves and resizes, the stored column file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "AsciiText.h"
#include "MultiListModel.h"
#include "RecordBytes.h"
#include "TableIndexUtils.h"
#include "TestFolder.h"
#include "VirtualKeys.h"

namespace {

// Sel fills selected rows, and Start is what a row without a colour of its own returns to.
constexpr TAlphaColor Start = 0xFFFFFFFF, Stop = 0xFFEEEEEE, Sel = 0xFF3399FF;

// n rows of height h, IDs "R0".."Rn-1", viewport `view` high.
struct Rows {
  // The rows are laid out in the constructor, because scrolling and hit testing work with their
  // positions.
  TMultiListModel m{Start, Stop, Sel};
  Rows(int n, float h = 30, double view = 300) {
    for (int i = 0; i < n; ++i) m.AddItem(h, false, false, "R" + std::to_string(i));
    m.SetViewportHeight(view);
    m.ArangeItems();
  }
  // One character for each row, '#' for selected, so that an expected selection can be read at a
  // glance in the tables below.
  std::string Selection() const {
    std::string s;
    for (int i = 0; i < m.Count(); ++i) s += m.Row(i).Selected ? '#' : '.';
    return s;
  }
};

// A start state, the keys pressed one after another with the same shift state, and the focus,
// selection and scroll position wanted at the end.
struct KeyCase {
  const char* name;
  int rows;
  int focused;  // -1: none
  double scroll;
  std::vector<uint16_t> keys;
  TMultiShiftState shift;
  int wantFocused;
  const char* wantSelection;
  double wantScroll;
};

TEST(MultiListModel, KeysMoveTheFocusedRowAndScrollItIntoView) {
  // A row that leaves the view at the bottom scrolls just far enough: row 10 ends at 330, the view
  // is 300 high, so the position becomes 30. Paging moves 8 rows, from 0 to 8 and from 8 to 16,
  // and stops at the last row.
  const KeyCase cases[] = {
      {"down", 5, 0, 0, {VK_DOWN}, 0, 1, ".#...", 0},
      {"up", 5, 2, 0, {VK_UP}, 0, 1, ".#...", 0},
      {"up on the first row stays", 5, 0, 0, {VK_UP}, 0, 0, "#....", 0},
      {"down on the last row stays", 3, 2, 0, {VK_DOWN}, 0, 2, "..#", 0},
      {"no focus focuses row 0", 4, -1, 0, {VK_DOWN}, 0, 0, "#...", 0},
      {"shift extends", 5, 1, 0, {VK_DOWN, VK_DOWN}, MultiShift, 3, ".###.", 0},
      {"ctrl extends too", 5, 3, 0, {VK_UP}, MultiCtrl, 2, "..##.", 0},
      {"down past the view", 20, 9, 0, {VK_DOWN}, 0, 10, "..........#.........", 30},
      // 300 / 30 = 10 rows a page, minus 2: 8 steps.
      {"page down", 20, 0, 0, {VK_NEXT}, 0, 8, "........#...........", 0},
      {"page down again scrolls", 20, 8, 0, {VK_NEXT}, 0, 16, "................#...", 180},
      {"page down stops at the end", 12, 8, 0, {VK_NEXT}, 0, 11, "...........#", 30},
      {"page up", 20, 10, 60, {VK_PRIOR}, 0, 2, "..#.................", 60},
      {"page, no focus: from sight", 20, -1, 0, {VK_NEXT}, 0, 8, "........#...........", 0},
      {"ctrl+A selects all", 4, 1, 0, {'A'}, MultiCtrl, 1, "####", 0},
      {"A alone does nothing", 4, 1, 0, {'A'}, 0, 1, ".#..", 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(c.rows);
    // Focusing a row also selects it, which is why "A alone" expects row 1 selected although the
    // key does nothing. The scroll position is set afterwards so that the one from the table
    // stands.
    r.m.SetFocusedItem(c.focused);
    r.m.SetScrollY(c.scroll);
    int changed = 0;
    TMultiKeyEvents events;
    events.ChangedFocusedItem = [&](std::string_view) { ++changed; };
    for (uint16_t key : c.keys) {
      uint16_t k = key;
      r.m.HandleKey(k, c.shift, {}, events);
    }
    EXPECT_EQ(r.m.FocusedItem(), c.wantFocused);
    EXPECT_EQ(r.Selection(), c.wantSelection);
    EXPECT_EQ(r.m.ScrollY(), c.wantScroll);
    // The handler is called once for each navigation key, even when the focus cannot move, as with
    // Up on the first row. The letter A, with Ctrl or without, never calls it.
    const bool navigates = c.keys[0] != 'A';
    EXPECT_EQ(changed, navigates ? static_cast<int>(c.keys.size()) : 0);
  }
}

TEST(MultiListModel, PagingCountsRowsOfTheFocusedHeight) {
  // A scroll box 300 high with rows 60 high: 5 rows a page, minus 2.
  Rows r(10, 60, 300);
  r.m.SetFocusedItem(0);
  r.m.ScrollPageDown();
  // 300 / 60 = 5 rows, less 2, leaves 3 steps from row 0.
  EXPECT_EQ(r.m.FocusedItem(), 3);
  // Halves go to the even neighbour; ordinary rounding would give 3 for 2.5.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(3.5), 4);
}

TEST(MultiListModel, EnterDeleteAndTheFormsFocus) {
  Rows r(3);
  r.m.SetFocusedItem(1);
  std::string shown;
  int deletes = 0, changed = 0;
  // In order: the handler for Enter, the one for a changed focus and the one for Delete.
  TMultiKeyEvents events{[&](std::string_view id) { shown = id; },
                         [&](std::string_view) { ++changed; }, [&] { ++deletes; }};
  uint16_t key = VK_RETURN;
  // Enter is ignored while a control of the form has the focus, and likewise while another form is
  // active.
  r.m.HandleKey(key, 0, {.FormHasActiveControl = true}, events);
  r.m.HandleKey(key, 0, {.OtherFormActive = true}, events);
  EXPECT_EQ(shown, "");
  r.m.HandleKey(key, 0, {}, events);
  EXPECT_EQ(shown, "R1");
  key = VK_DELETE;
  r.m.HandleKey(key, 0, {}, events);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(changed, 0);
  key = VK_DOWN;
  // The same condition holds back the navigation keys: the focus stays on row 1.
  r.m.HandleKey(key, 0, {.FormHasActiveControl = true}, events);
  EXPECT_EQ(r.m.FocusedItem(), 1);

  Rows empty(0);
  key = VK_DELETE;
  empty.m.HandleKey(key, 0, {}, events);
  // On an empty list Delete is not reported, so the count stays at 1 from the call before.
  EXPECT_EQ(deletes, 1);
  // Starts with a marker, because the handler is called with an empty ID and an untouched empty
  // string would look the same.
  std::string focusedOnEmpty = "unset";
  events.ChangedFocusedItem = [&](std::string_view id) { focusedOnEmpty = id; };
  key = VK_UP;
  empty.m.HandleKey(key, 0, {}, events);
  EXPECT_EQ(focusedOnEmpty, "");
}

TEST(MultiListModel, MouseSelection) {
  struct Case {
    const char* name;
    const char* before;
    int focused;
    int clicked;
    TMultiShiftState shift;
    bool left;
    const char* after;
    int wantFocused;
  };
  // Shift selects from the first selected row to the clicked one, in either direction, or the
  // clicked row alone if none was selected. Ctrl flips one row; when that was the only selected
  // row, the focus goes with it.
  const Case cases[] = {
      {"plain click replaces", "##...", 0, 3, 0, true, "...#.", 3},
      {"shift with none selected", ".....", -1, 2, MultiShift, true, "..#..", 2},
      {"shift range from first selected", ".#...", 1, 4, MultiShift, true, ".####", 4},
      {"shift range upwards", "....#", 4, 1, MultiShift, true, ".####", 1},
      {"ctrl toggles on", "#....", 0, 2, MultiCtrl, true, "#.#..", 2},
      {"ctrl on the only selected", "..#..", 2, 2, MultiCtrl, true, ".....", -1},
      {"right button selects nothing", "#....", 0, 3, 0, false, "#....", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r(5);
    // The starting selection is set row by row, without the mouse logic under test.
    for (int i = 0; i < 5; ++i) r.m.SetSelected(i, c.before[i] == '#');
    r.m.SetFocusedItem(c.focused);
    r.m.MouseDownRow(c.clicked, c.left, c.shift);
    EXPECT_EQ(r.Selection(), c.after);
    EXPECT_EQ(r.m.FocusedItem(), c.wantFocused);
  }
  Rows r(3);
  // A disabled row takes no selection from a click.
  r.m.Row(1).Enabled = false;
  r.m.MouseDownRow(1, true, 0);
  EXPECT_EQ(r.Selection(), "...");
}

TEST(MultiListModel, DeselectedRowsReturnToTheirUserColour) {
  Rows r(2);
  // UserColor is a signed 32-bit number that holds an ARGB value, hence the cast. Row 1 keeps the
  // default 0, which means no colour of its own.
  r.m.Row(0).UserColor = static_cast<int32_t>(0xFF00FF00);
  r.m.SetSelected(0, true);
  r.m.SetSelected(1, true);
  EXPECT_EQ(r.m.Row(0).Fill, Sel);
  r.m.SetSelected(0, false);
  r.m.SetSelected(1, false);
  // Each row goes back to its own base colour: row 0 to the user's green, row 1 to Start.
  EXPECT_EQ(r.m.Row(0).Fill, 0xFF00FF00u);
  EXPECT_EQ(r.m.Row(1).Fill, Start);
  TMultiListModel grey(Start, Stop, 0xFFC0C0C0);
  // The constructor replaces this grey with a lighter one, so SelectedColor need not equal the
  // argument.
  EXPECT_EQ(grey.SelectedColor, 0xFFF0F0F0u);
}

TEST(MultiListModel, DeletingTheFocusedOrHoveredRowForgetsIt) {
  Rows r(4);
  r.m.SetFocusedItem(1);
  r.m.SetHoverItem(1);
  r.m.SetDeleteItem(2);
  // Removes the row that has both focus and hover, while the delete button's row lies below it and
  // moves up from 2 to 1.
  r.m.Delete(1);
  EXPECT_EQ(r.m.FocusedItem(), -1);
  EXPECT_EQ(r.m.HoverItem(), -1);
  EXPECT_EQ(r.m.DeleteItem(), 1);  // follows its row, "R2"
  EXPECT_EQ(r.m.Row(r.m.DeleteItem()).ID(), "R2");
  uint16_t key = VK_DOWN;
  r.m.HandleKey(key, 0, {}, {});
  // Without a focus, Down starts at row 0.
  EXPECT_EQ(r.m.FocusedItem(), 0);
  r.m.InsertItem(0, 30, false, false, "NEW");
  // An insert above the focused row moves the stored index along, here from 0 to 1, so the focus
  // stays on "R0".
  EXPECT_EQ(r.m.Row(r.m.FocusedItem()).ID(), "R0");
}

TEST(MultiListModel, LayoutAndHitTestingOfRows) {
  Rows r(4, 26, 100);
  r.m.Row(1).Visible = false;
  r.m.ArangeItems();
  // A hidden row still moves the next ones down by one.
  EXPECT_EQ(r.m.Row(2).Y, 27);
  // 26 for row 0, 1 for the hidden row, and 26 each for rows 2 and 3: 79 in all. A row's lower end
  // belongs to the next one, so 79 is already outside.
  EXPECT_EQ(r.m.ContentHeight(), 26 + 1 + 26 + 26);
  EXPECT_EQ(r.m.RowAt(0), 0);
  EXPECT_EQ(r.m.RowAt(25.9), 0);
  EXPECT_EQ(r.m.RowAt(26.5), -1);  // the hidden row's pixel
  EXPECT_EQ(r.m.RowAt(27), 2);
  EXPECT_EQ(r.m.RowAt(78), 3);
  EXPECT_EQ(r.m.RowAt(79), -1);
  EXPECT_EQ(r.m.RowAt(-1), -1);
  r.m.SetViewportHeight(30);
  r.m.SetScrollY(30);
  // The view covers 30 to 60. Row 2 spans 27 to 53 and row 3 spans 53 to 79, so both are partly in
  // sight; the pair names the first and the last of them.
  EXPECT_EQ(r.m.RowsInView(), std::make_pair(2, 3));
  // IDs are compared without case, and an empty ID does not exist.
  EXPECT_EQ(r.m.IndexOfID("r3"), 3);
  EXPECT_FALSE(r.m.ExistID(""));
}

TEST(MultiListModel, DeleteButtonFollowsTheMouseOnRowsThatOfferIt) {
  TMultiListModel m(Start, Stop, Sel);
  // Inserted before the service is switched on. The button is offered on rows from AddItem, so "A"
  // is the one row here that has it.
  m.InsertItem(0, 30, false, false, "before");
  m.DeleteService = true;
  m.AddItem(30, false, false, "A");
  m.InsertItem(2, 30, false, false, "inserted");
  // Row, X, Y and the width of the row: 190 of 200 is near the right end, where the button is.
  m.DeleteHoverMove(1, 190, 20, 200);
  EXPECT_EQ(m.DeleteItem(), 1);
  m.DeleteHoverMove(1, 100, 20, 200);  // too far left: stays where it is
  m.DeleteHoverMove(2, 190, 20, 200);  // inserted rows get no button
  m.DeleteHoverMove(0, 190, 20, 200);
  EXPECT_EQ(m.DeleteItem(), 1);
  m.SetDeleteItem(-1);
  m.DeleteHoverMove(1, 190, 11, 200);  // 11 < y <= 26
  EXPECT_EQ(m.DeleteItem(), -1);
}

TEST(MultiListModel, SortByATextColumnKeepsFocusAndSelectionWithTheirRows) {
  TMultiListModel m(Start, Stop, Sel);
  const char* names[] = {"Zebra", "äpfel", "Apfel", "birne", "Öl"};
  // The first cell is the same in every row, so only a sort by column 1 can give the order
  // expected below.
  for (const char* n : names) m.AddItem(30, false, false, n).SetCells({"x", n});
  m.MultiColumns().AddObject("Nr", "", "Nr", TTextAlign::Leading, 40, false, true);
  m.MultiColumns().AddObject("Name", "", "Name", TTextAlign::Leading, 80, false, true);
  m.SetFocusedItem(0);  // Zebra
  m.MultiColumns().SortColumn = 1;
  m.SortBySortColumn();
  std::string order;
  for (int i = 0; i < m.Count(); ++i) order += std::string(m.Row(i).Cell(1)) + ",";
  // Case is ignored and umlauts sort beside their plain letters: "äpfel" follows "Apfel", and "Öl"
  // stands between "birne" and "Zebra".
  EXPECT_EQ(order, "Apfel,äpfel,birne,Öl,Zebra,");
  // The focus was set on row 0 and has moved with "Zebra" to the end.
  EXPECT_EQ(m.Row(m.FocusedItem()).ID(), "Zebra");
  EXPECT_TRUE(m.Row(m.FocusedItem()).Selected);
  m.MultiColumns().SwapSortDirection();
  m.SortBySortColumn();
  EXPECT_EQ(m.Row(0).Cell(1), "Zebra");
  EXPECT_EQ(m.Row(4).Cell(1), "Apfel");
  // The sort lays the rows out again itself: no ArangeItems is called here, and row 4 stands at 4
  // * 30 = 120.
  EXPECT_EQ(m.Row(0).Y, 0);
  EXPECT_EQ(m.Row(4).Y, 120);
}

TEST(MultiListModel, ALargeTableSortsInKeyOrderAcrossItsChunks) {
  TMultiListModel m(Start, Stop, Sel);
  const char* names[] = {"Öztürk", "Ober", "zander", "Äbel", "abel", "Müller", "Mueller"};
  // Seven names and 97 numbers make 679 different texts for 60000 rows, so there are many equal
  // cells as well as many rows.
  for (int i = 0; i < 60000; ++i)
    m.AddItem(30, false, false, "R" + std::to_string(i),
              {std::string(names[(i * 31) % 7]) + std::to_string(i % 97)});
  m.MultiColumns().AddObject("Name", "", "Name", TTextAlign::Leading, 80, false, true);
  m.MultiColumns().SortColumn = 0;
  m.SetFocusedItem(12345);
  m.SortBySortColumn();
  // The breaks in the order are counted, which gives one result instead of thousands of failures.
  // Equal neighbours are allowed.
  int outOfOrder = 0;
  for (int i = 1; i < m.Count(); ++i)
    outOfOrder += SameAnsiTextKey(m.Row(i - 1).Cell(0)) > SameAnsiTextKey(m.Row(i).Cell(0));
  EXPECT_EQ(outOfOrder, 0);
  // The focus and the single selection must follow the row itself through the sort.
  EXPECT_EQ(m.Row(m.FocusedItem()).ID(), "R12345");
  EXPECT_EQ(m.SelectedCount(), 1);
}

// The index by ID against a walk of the list, after each step of a run of single inserts,
// deletes, moves, a sort, rows renamed behind the list's back and shared IDs: the first row
// with the ID (case ignored) or -1, for every ID in the list and for one that is not.
TEST(MultiListModel, RowsAreFoundByIDThroughEveryChangeOfTheList) {
  Rows r(40);
  TMultiListModel& m = r.m;
  // The plain search that defines the right answer: the first row from the top whose ID matches,
  // case ignored.
  const auto walk = [&](std::string_view id) {
    for (int i = 0; i < m.Count(); ++i)
      if (SameTextAscii(m.Row(i).ID(), id)) return i;
    return -1;
  };
  // Compares every ID in the list with the walk. A failed ASSERT_EQ leaves only this lambda, so
  // the later steps still run.
  const auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < m.Count(); ++i) {
      std::string lower(m.Row(i).ID());
      // The IDs are looked up in lower case to cover the comparison without case. The cast is
      // needed because tolower is undefined for negative char values.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_EQ(m.IndexOfID(lower), walk(lower)) << lower;
    }
    EXPECT_EQ(m.IndexOfID("FEHLT"), -1);
    EXPECT_EQ(m.IndexOfID(""), -1);
  };
  agree("filled");
  // The steps build on each other: each works on the list the one before it left behind, so their
  // order is part of the test.
  const struct {
    const char* Name;
    std::function<void()> Step;
  } steps[] = {
      {"inserted at the top", [&] { m.InsertItem(0, 30, false, false, "N0"); }},
      {"inserted in the middle", [&] { m.InsertItem(20, 30, false, false, "N1"); }},
      {"appended",
       [&] {
         m.AddItem(30, false, false, "N2", {"a", "b"});
       }},
      {"moved down", [&] { m.MoveItem(3, 30); }},
      {"moved up", [&] { m.MoveItem(35, 1); }},
      {"deleted", [&] { m.Delete(10); }},
      {"a hundred single changes",
       [&] {
         // One insert, one move and one delete in each round, so the number of rows stays the same
         // while the positions keep changing.
         for (int i = 0; i < 100; ++i) {
           m.InsertItem(i % 7, 30, false, false, "M" + std::to_string(i));
           m.MoveItem(m.Count() - 1, i % 5);
           m.Delete(m.Count() / 2);
         }
       }},
      {"laid out", [&] { m.ArangeItems(); }},
      {"renamed through Row", [&] { m.Row(5).SetID("UMBENANNT"); }},
      {"renamed, deleted and its old ID inserted with no lookup between",
       [&] {
         // Copied first, because SetID replaces the row's text and the old ID is needed again for
         // the new row.
         const std::string old(m.Row(6).ID());
         m.Row(6).SetID("WEG");
         m.Delete(6);
         m.InsertItem(6, 30, false, false, old);
         m.Row(8).SetID("AUCH-WEG");
         m.Delete(8);
         m.AddItem(30, false, false, "NEU", {"a"});
       }},
      {"an ID twice", [&] { m.InsertItem(2, 30, false, false, std::string(m.Row(30).ID())); }},
      {"the second of them deleted", [&] { m.Delete(walk(m.Row(2).ID()) == 2 ? 31 : 2); }},
      {"sorted",
       [&] {
         m.MultiColumns().AddObject("x", "", "x", TTextAlign::Leading, 50, false, false);
         // Values from 0 to 22 in mixed order. There are more rows than values, so the sort also
         // meets equal cells.
         for (int i = 0; i < m.Count(); ++i) m.Row(i).SetCell(0, std::to_string((i * 17) % 23));
         m.MultiColumns().SortColumn = 0;
         m.SortBySortColumn();
       }},
      {"refilled with the same rows",
       [&] {
         // The IDs are collected before Clear, which removes the rows they are read from.
         std::vector<std::string> ids;
         for (int i = 0; i < m.Count(); ++i) ids.emplace_back(m.Row(i).ID());
         m.Clear();
         for (const std::string& id : ids) m.AddItem(30, false, false, id);
       }},
      {"refilled with a row new at the top and two left out",
       [&] {
         // The new row comes first, and the old rows 3 and 20 are passed over; the rest keep their
         // order.
         std::vector<std::string> ids{"NEU-OBEN"};
         for (int i = 0; i < m.Count(); ++i)
           if (i != 3 && i != 20) ids.emplace_back(m.Row(i).ID());
         m.Clear();
         for (const std::string& id : ids) m.AddItem(30, false, false, id);
       }},
      {"refilled in reverse",
       [&] {
         std::vector<std::string> ids;
         for (int i = m.Count() - 1; i >= 0; --i) ids.emplace_back(m.Row(i).ID());
         m.Clear();
         for (const std::string& id : ids) m.AddItem(30, false, false, id);
       }},
      {"cleared and filled again",
       [&] {
         m.Clear();
         for (int i = 0; i < 30; ++i) m.AddItem(30, false, false, "Z" + std::to_string(i));
       }},
  };
  for (const auto& step : steps) {
    step.Step();
    agree(step.Name);
  }
  // With an ID twice, the first row with it is the one found.
  m.InsertItem(0, 30, false, false, "z7");
  // The new row at the top shares its ID with row 7 and is found first; once it is deleted, the
  // old row is found again.
  EXPECT_EQ(m.IndexOfID("Z7"), 0);
  m.Delete(0);
  EXPECT_EQ(m.IndexOfID("Z7"), 7);
}

// The index is built once and then kept: a sort and a move change positions, not IDs, and a
// refill that brings the same IDs in the same order (a row more or less) takes the old rows
// again. Each step must find every row as a walk does, and the ones marked so without a new
// build of the index.
TEST(MultiListModel, TheIndexByIDOutlivesSortsMovesAndRefills) {
  TMultiListModel m(Start, Stop, Sel);
  m.MultiColumns().AddObject("Nr", "", "Nr", TTextAlign::Leading, 40, false, true);
  // Clears and fills the list as an owner would when its data is loaded again. The cell holds the
  // ID without its first letter, so sorting by the column orders the rows by number.
  const auto refill = [&](const std::vector<std::string>& ids) {
    m.Clear();
    for (const std::string& id : ids) m.AddItem(30, false, false, id, {id.substr(1)});
    m.ArangeItems();
  };
  const auto ids = [&] {
    std::vector<std::string> all;
    for (int i = 0; i < m.Count(); ++i) all.emplace_back(m.Row(i).ID());
    return all;
  };
  std::vector<std::string> first;
  // 7919 and 3000 have no common factor, so each ID from R1000 to R3999 occurs once, in a
  // scattered order that starts with R1000. All numbers have four digits, so their order as text
  // is also their order as numbers.
  for (int i = 0; i < 3000; ++i) first.push_back("R" + std::to_string((i * 7919) % 3000 + 1000));
  refill(first);
  // This first lookup builds the index, so the steps below start with one in place.
  ASSERT_EQ(m.IndexOfID("R1000"), 0);
  const struct {
    const char* Name;
    std::function<void()> Step;
    // Whether the step must get by without a new build. For the others a rebuild is allowed but
    // not demanded.
    bool KeepsIndex;
  } steps[] = {
      {"sorted",
       [&] {
         m.MultiColumns().SortColumn = 0;
         m.SortBySortColumn();
       },
       true},
      {"sorted the other way",
       [&] {
         m.MultiColumns().SwapSortDirection();
         m.SortBySortColumn();
       },
       true},
      {"a row moved far", [&] { m.MoveItem(10, 2900); }, true},
      {"refilled in the same order", [&] { refill(ids()); }, true},
      {"refilled with a new row at the top and one left out",
       [&] {
         std::vector<std::string> next = ids();
         // Row 1500 is left out before the new row goes in at the top, so 1500 counts in the old
         // order.
         next.erase(next.begin() + 1500);
         next.insert(next.begin(), "R9999");
         refill(next);
       },
       true},
      {"refilled in another order",
       [&] {
         std::vector<std::string> next = ids();
         std::reverse(next.begin(), next.end());
         refill(next);
       },
       false},
      {"refilled with no rows, then some",
       [&] {
         refill({});
         refill({"R1", "R2"});
       },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    // Read before the step and compared after the lookups, since a lookup is what would build the
    // index again.
    const uint64_t builds = m.IndexBuilds();
    step.Step();
    // A sample of every 37th row is enough for 3000 rows; the last row is checked on its own, as
    // the steps seldom reach it.
    for (int i = 0; i < m.Count(); i += 37) ASSERT_EQ(m.IndexOfID(m.Row(i).ID()), i);
    ASSERT_EQ(m.IndexOfID(m.Row(m.Count() - 1).ID()), m.Count() - 1);
    EXPECT_EQ(m.IndexOfID("R0"), -1);
    if (step.KeepsIndex) EXPECT_EQ(m.IndexBuilds(), builds);
  }
}

// A row a refill takes again is a new row to its owner: nothing of the old one shows.
TEST(MultiListModel, ARefilledRowStartsAsANewRow) {
  TMultiListModel m(Start, Stop, Sel);
  // Every field that could leak into the next filling gets a value other than its default, and the
  // texts are long.
  for (const char* id : {"A", "B", "C"}) {
    TMultiRow& row = m.AddItem(30, true, true, id, {"alt", std::string(60, 'x')});
    row.Caption = std::string(40, 'c');
    row.Tag = row.Tag2 = 7;
    row.UserColor = 0x123456;
    row.Checked = row.IsGroup = true;
    row.Visible = false;
  }
  m.ArangeItems();
  m.SetFocusedItem(1);
  ASSERT_EQ(m.IndexOfID("C"), 2);  // the index is there: the refill may take the rows again
  // From here the same IDs come back in the same order, the case in which old rows are taken
  // again.
  m.Clear();
  m.DeleteService = true;
  m.AddItem(26, false, false, "A");
  m.AddItem(26, false, false, "B", {"neu"});
  m.InsertItem(2, 26, false, true, "C");
  m.ArangeItems();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TMultiRow& row = m.Row(i);
    EXPECT_EQ(row.ID(), std::string(1, static_cast<char>('A' + i)));
    // Only "B" is given a cell this time; the two old cells of the other rows must be gone.
    EXPECT_EQ(row.CellCount(), i == 1 ? 1 : 0);
    EXPECT_EQ(row.Caption, "");
    EXPECT_EQ(row.Tag + row.Tag2 + row.UserColor, 0);
    EXPECT_FALSE(row.Selected || row.Checked || row.IsGroup || row.TopLine);
    EXPECT_TRUE(row.Visible && row.Enabled);
    EXPECT_EQ(row.Fill, Start);
    EXPECT_EQ(row.DeleteHover, i < 2);  // rows from AddItem offer the delete button
    // The new height of 26 counts, not the 30 of the old rows.
    EXPECT_EQ(row.Y, 26 * i);
  }
  EXPECT_EQ(m.Row(1).Cell(0), "neu");
  // Clear drops the focus, and a row that returns with the same ID does not bring it back.
  EXPECT_EQ(m.FocusedItem(), -1);
  EXPECT_EQ(m.IndexOfID("b"), 1);
}

// A hint that has gone stale (rows came, went or moved since it was taken) still finds the
// row, and so does the place a refill restores: the same selection, focus and first row in
// sight, for the rows still there.
TEST(MultiListModel, StaleHintsStillFindTheirRows) {
  const auto ids = [](int n) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.push_back("R" + std::to_string(i));
    return all;
  };
  // Each case changes the list of IDs between saving the place and filling the list again.
  const struct {
    const char* Name;
    std::function<void(std::vector<std::string>&)> Change;
  } cases[] = {
      {"nothing", [](auto&) {}},
      {"rows above came",
       [](auto& v) {
         v.insert(v.begin(), {"N1", "N2", "N3"});
       }},
      {"rows above went", [](auto& v) { v.erase(v.begin() + 10, v.begin() + 13); }},
      {"one came above, one went below",
       [](auto& v) {
         v.erase(v.begin() + 70);
         v.insert(v.begin(), "N1");
       }},
      {"reversed", [](auto& v) { std::reverse(v.begin(), v.end()); }},
      {"the focused row went", [](auto& v) { v.erase(v.begin() + 60); }},
  };
  // Every change runs twice, without an index and with one, since the rows must be found either
  // way.
  for (const bool indexed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (indexed ? ", with the index" : ""));
      Rows r(100, 30, 300);
      TMultiListModel& m = r.m;
      // Called for its effect only: the lookup builds the index before the place is saved.
      if (indexed) m.IndexOfID("R1");
      m.SetFocusedItem(50);
      m.SetSelected(60, true);
      // Row 60 is already selected, so focusing it leaves row 50 selected too: two selected rows,
      // with the focus on the second.
      m.SetFocusedItem(60);
      // Row 40 is the first in sight, with its upper 12 pixels scrolled out: 40 * 30 + 12 = 1212.
      m.SetScrollY(40 * 30 + 12);
      const TMultiListPlace place = m.SavePlace();
      std::vector<std::string> next = ids(100);
      c.Change(next);
      m.Clear();
      for (const std::string& id : next) m.AddItem(30, false, false, id);
      m.ArangeItems();
      // For an ID that is gone, find returns the end, so the result equals the number of rows.
      // Hence the comparisons with Count below.
      const auto at = [&](const char* id) {
        return static_cast<int>(std::find(next.begin(), next.end(), id) - next.begin());
      };
      // The hint is the old position. With three rows added above, the hint says 50 and the row is
      // at 53.
      EXPECT_EQ(m.IndexOfID("R50", 50), at("R50") < m.Count() ? at("R50") : -1);
      m.RestorePlace(place);
      std::set<std::string> selected;
      for (int i = 0; i < m.Count(); ++i)
        if (m.Row(i).Selected) selected.emplace(m.Row(i).ID());
      // R60 is missing in one case only; the selection is then R50 alone, and no row has the
      // focus.
      const std::set<std::string> stillThere = at("R60") < m.Count()
                                                   ? std::set<std::string>{"R50", "R60"}
                                                   : std::set<std::string>{"R50"};
      EXPECT_EQ(selected, stillThere);
      const int focused = at("R60") < m.Count() ? at("R60") : -1;
      EXPECT_EQ(m.FocusedItem(), focused);
      // The place is tied to the row and not to the number: with three rows added above, R40 is
      // row 43 and the position becomes 43 * 30 + 12 = 1302.
      EXPECT_EQ(m.ScrollY(), at("R40") * 30 + 12);
    }
  }
}

// The layout after each change, laid out from the first row that changed, is the one a
// layout of every row gives: each row's top the sum of the laid heights above it (1 for a
// hidden row).
TEST(MultiListModel, LayoutFromTheChangedRowEqualsAWholeLayout) {
  Rows r(60, 30, 300);
  TMultiListModel& m = r.m;
  m.MultiColumns().AddObject("Nr", "", "Nr", TTextAlign::Leading, 40, false, true);
  // 13 and 60 have no common factor, so each value from 0 to 59 occurs once and the later sort
  // really moves rows.
  for (int i = 0; i < m.Count(); ++i) m.Row(i).SetCell(0, std::to_string((i * 13) % 60));
  m.ArangeItems();
  // The steps add up: each starts from the list and the heights the one before it left.
  const struct {
    const char* Name;
    std::function<void()> Step;
  } steps[] = {
      {"a row at the top", [&] { m.InsertItem(0, 50, false, false, "N0"); }},
      {"a row grew", [&] { m.Row(20).Height = 44; }},
      {"a row hidden", [&] { m.Row(5).Visible = false; }},
      {"a row grew and one came above it",
       [&] {
         // Two changes before one layout, the second further up: positions are wrong from row 10
         // on, not just from row 40.
         m.Row(40).Height = 10;
         m.InsertItem(10, 20, false, false, "N1");
       }},
      {"a row deleted", [&] { m.Delete(30); }},
      {"a row moved up", [&] { m.MoveItem(45, 2); }},
      {"a row moved down", [&] { m.MoveItem(1, 50); }},
      {"rows appended, one of them taller",
       [&] {
         m.AddItem(30, false, false, "N2");
         m.AddItem(30, false, false, "N3").Height = 70;
       }},
      {"many rows changed",
       [&] {
         // Heights from 20 to 24, so almost every position changes at once.
         for (int i = 0; i < m.Count(); ++i) m.Row(i).Height = static_cast<float>(20 + i % 5);
       }},
      {"sorted",
       [&] {
         // The height changes just before the sort, so the row takes its new height along to
         // another place.
         m.Row(3).Height = 90;
         m.MultiColumns().SortColumn = 0;
         m.SortBySortColumn();
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Step();
    m.ArangeItems();
    // Read through a const reference, so the checks use the const form of Row and cannot alter
    // what they look at.
    const TMultiListModel& shown = m;
    double top = 0;
    for (int i = 0; i < shown.Count(); ++i) {
      ASSERT_EQ(shown.RowTop(i), top) << i;
      ASSERT_EQ(shown.Row(i).Y, top) << i;
      // A hidden row's pixel belongs to no row, so such rows are left out of the hit test.
      if (shown.Row(i).Visible && shown.Row(i).Height > 1)
        ASSERT_EQ(shown.RowAt(top + 0.5), i) << i;
      // Kept as a running sum next to the model: the row's height when visible, 1 when hidden.
      top += shown.Row(i).Visible ? shown.Row(i).Height : 1;
    }
    EXPECT_EQ(shown.ContentHeight(), top);
  }
}

TEST(MultiListModel, CellsShareTheRowsBuffer) {
  TMultiRow row;
  row.SetID("ID1");
  // The third text has a zero character in its middle; it is read back as a space, and the text
  // after it is kept.
  row.SetCells({"a", "", std::string("n\0l", 3)});
  EXPECT_EQ(row.ID(), "ID1");
  EXPECT_EQ(row.CellCount(), 3);
  EXPECT_EQ(row.Cell(1), "");
  EXPECT_EQ(row.Cell(2), "n l");
  // A cell past the last one reads as empty.
  EXPECT_EQ(row.Cell(5), "");
  // Writing past the end adds the cells up to that index. The longer text for cell 0 must then
  // leave the other cells and the ID as they were.
  row.SetCell(4, "e");
  row.SetCell(0, "longer");
  EXPECT_EQ(row.Cell(0), "longer");
  EXPECT_EQ(row.Cell(4), "e");
  EXPECT_EQ(row.ID(), "ID1");
  // Texts beyond the row's own bytes, copied, and back within them.
  const std::string wide(100, 'w');
  row.SetCell(1, wide);
  TMultiRow copy = row;
  // Emptying the source shows that the copy has its own texts. The ID is no cell and stays.
  row.SetCells({});
  EXPECT_EQ(copy.Cell(1), wide);
  EXPECT_EQ(copy.Cell(4), "e");
  EXPECT_EQ(row.CellCount(), 0);
  EXPECT_EQ(row.ID(), "ID1");
  // The other direction: a row with short texts assigned over one that held a long text.
  copy = row;
  EXPECT_EQ(copy.CellCount(), 0);
  EXPECT_EQ(copy.ID(), "ID1");
}

// Three columns of widths 100, 50, 80 from StartX 12.
void ThreeColumns(TMultiColumns& c) {
  // The columns start at 12, 112 and 162 and end at 242, which are the numbers the tests below
  // count with.
  c.StartX = 12;
  c.AddObject("A", "", "PA", TTextAlign::Leading, 100, false, true);
  c.AddObject("B", "", "PB", TTextAlign::Center, 50, false, true);
  c.AddObject("C", "", "PC", TTextAlign::Trailing, 80, false, false);
}

std::string Captions(const TMultiColumns& c) {
  std::string s;
  for (int i = 0; i < c.Count(); ++i) s += c.Items(i)->Caption();
  return s;
}

TEST(MultiColumns, ColumnXAndArrangement) {
  TMultiColumns c;
  ThreeColumns(c);
  EXPECT_EQ(c.ColumnX(0), 12);
  EXPECT_EQ(c.ColumnX(2), 162);
  // An index at or past the number of columns gives the end of the last one, 12 + 100 + 50 + 80 =
  // 242.
  EXPECT_EQ(c.ColumnX(3), 242);
  EXPECT_EQ(c.ColumnX(9), 242);
  c.PlaceCaptions();
  // Without an AutoSize column nothing moves, not even the captions.
  c.ArrangeCaptions(500);
  // Still where PlaceCaptions put it, 4 to the right of the column's start at 112.
  EXPECT_EQ(c.Items(1)->LabelX, 116);
  c.Items(2)->SetAutoSize(true);
  c.ArrangeCaptions(500);
  // The auto-size column takes what the others leave: 500 - 162 = 338.
  EXPECT_EQ(c.Items(2)->Width(), 500 - (12 + 150));
  EXPECT_EQ(c.Items(1)->LabelX, 112);
  // The separator starts 12 before the column's end: 162 - 12 = 150.
  EXPECT_EQ(c.Items(1)->SeparatorX, 112 + 50 - 12);
  // Too narrow a row leaves the auto-size column at 0, never below, or at its minimum.
  c.ArrangeCaptions(100);
  // 100 - 162 would be negative, so the width stops at 0.
  EXPECT_EQ(c.Items(2)->Width(), 0);
  c.Items(2)->MinimumWidth = 70;
  c.ArrangeCaptions(100);
  EXPECT_EQ(c.Items(2)->Width(), 70);
  c.ArrangeCaptions(500);
  // The width is worked out from the row's width each time, so a column that was squeezed grows
  // back fully.
  EXPECT_EQ(c.Items(2)->Width(), 500 - (12 + 150));
}

TEST(MultiColumns, MoveKeepsTheSortWithItsColumn) {
  struct Case {
    int from, to, sort;
    const char* order;
    int wantSort;
  };
  // The moved column takes the target's place and those between shift by one. With B sorted (1),
  // moving A to the end gives BCA, and B is now column 0. A sort column of -1 stays -1.
  const Case cases[] = {
      {0, 2, 0, "BCA", 2},  // the first dropped on the third
      {0, 2, 1, "BCA", 0}, {0, 2, 2, "BCA", 1},   {2, 0, 2, "CAB", 0},
      {2, 0, 0, "CAB", 1}, {1, 0, -1, "BAC", -1},
  };
  for (const Case& k : cases) {
    TMultiColumns c;
    ThreeColumns(c);
    c.SortColumn = k.sort;
    // Kept from before the move, to check that the sort still belongs to the same column and not
    // just to the expected number.
    const std::string sortedCaption = k.sort >= 0 ? c.Items(k.sort)->Caption() : "";
    EXPECT_TRUE(c.MoveColumn(k.from, k.to));
    EXPECT_EQ(Captions(c), k.order);
    EXPECT_EQ(c.SortColumn, k.wantSort);
    if (k.sort >= 0) EXPECT_EQ(c.Items(c.SortColumn)->Caption(), sortedCaption);
  }
  TMultiColumns same;
  ThreeColumns(same);
  same.Items(2)->SetCaption("A");
  EXPECT_FALSE(same.MoveColumn(0, 2));  // a caption of the same text takes no drop
  // A target that does not exist is refused, and the order stays as it was.
  EXPECT_FALSE(same.MoveColumn(0, 7));
  EXPECT_EQ(Captions(same), "ABA");
}

TEST(MultiColumns, WidthsAreClampedAndCaptionsHitTested) {
  TMultiColumns c;
  ThreeColumns(c);
  // Both a small and a negative width are raised to the least width, not rejected.
  c.Items(0)->SetWidth(3);
  EXPECT_EQ(c.Items(0)->Width(), MinColumnWidth);
  c.Items(0)->SetWidth(-100);
  EXPECT_EQ(c.Items(0)->Width(), MinColumnWidth);
  // Back to 100, so the positions below count from the usual 12, 112 and 162.
  c.Items(0)->SetWidth(100);
  c.PlaceCaptions();
  c.Items(2)->SetAutoSize(true);
  // The third column gets 400 - 162 = 238 and so ends at 400.
  c.ArrangeCaptions(400);
  // Separators sit at the column's end less 12, 16 wide, between Y 8 and 24.
  EXPECT_EQ(c.SeparatorAt(100, 10), 0);
  EXPECT_EQ(c.SeparatorAt(115.9f, 23), 0);
  EXPECT_EQ(c.SeparatorAt(100, 7), -1);
  EXPECT_EQ(c.SeparatorAt(100, 24), -1);
  EXPECT_EQ(c.SeparatorAt(150, 10), 1);
  EXPECT_EQ(c.SeparatorAt(370, 10), -1);  // the third column has none
  EXPECT_EQ(c.ColumnAt(11), -1);
  // A column's start belongs to it and its end to the next one: 112 is already column 1, and 400
  // lies past the last.
  EXPECT_EQ(c.ColumnAt(12), 0);
  EXPECT_EQ(c.ColumnAt(112), 1);
  EXPECT_EQ(c.ColumnAt(399), 2);
  EXPECT_EQ(c.ColumnAt(400), -1);
}

// Builds the expected file field by field, so the model's own writer is not used to check itself.
RecordBytes ColumnFileBytes() {
  RecordBytes r;
  // The number of columns comes first.
  r.Int(2);
  const struct {
    const char *caption, *hint, *prop;
    // In the file 1 stands for Leading and 2 for Trailing, as the comparison with the saved
    // columns shows.
    int align;
    double width;
    bool autoSize, separator;
  } columns[] = {{"Empfänger", "Wer", "Empfaenger", 1, 120.5, false, true},
                 {"Betreff", "", "Betreff", 2, 16, true, false}};
  for (const auto& c : columns) {
    // Begin keeps four bytes at the head of the column's record, and End is given their place once
    // the record is written.
    const size_t at = r.Begin();
    r.Int(0);  // IntegerA
    r.Ansi(c.caption);
    r.Ansi(c.hint);
    r.Ansi(c.prop);
    r.Int(c.align);
    r.Double(c.width);
    r.Int(c.autoSize);
    r.Int(c.separator);
    r.End(at);
  }
  return r;
}

TEST(MultiColumns, ColumnFileBytesAndRoundTrip) {
  TMultiColumns c;
  // 120.5 is exact both as a float and as the double in the file, so it can be compared with plain
  // equality after the round trip.
  c.AddObject("Empfänger", "Wer", "Empfaenger", TTextAlign::Leading, 120.5f, false, true);
  c.AddObject("Betreff", "", "Betreff", TTextAlign::Trailing, 16, true, false);
  // Set so that the test can show it does not reach the file.
  c.SortColumn = 1;
  const RecordBytes want = ColumnFileBytes();
  EXPECT_EQ(c.SaveToString(), want.bytes);

  TTestFolder folder;
  const std::string file = folder / "MultiColumns.bin";
  ASSERT_TRUE(c.SaveToFile(file));
  // Opened as binary, since a text stream could change line-end bytes on some platforms.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want.bytes);

  TMultiColumns back;
  ASSERT_TRUE(back.LoadFromFile(file));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->Caption(), "Empfänger");
  EXPECT_EQ(back.Items(0)->Hint(), "Wer");
  EXPECT_EQ(back.Items(0)->Width(), 120.5f);
  EXPECT_EQ(back.Items(1)->TextAlign(), TTextAlign::Trailing);
  EXPECT_TRUE(back.Items(1)->AutoSize());
  EXPECT_EQ(back.SortColumn, -1);  // the sort is not part of the layout
  // Saving what was loaded gives the same bytes, so the fields not checked above have survived as
  // well.
  EXPECT_EQ(back.SaveToString(), want.bytes);

  // A file from elsewhere with a width under the separator's is read at the least width.
  RecordBytes narrow = want;
  const double tiny = 2;
  // The offset of the first column's width is 50: the column count, the record's four bytes,
  // IntegerA, then three texts with a length of four bytes each (9, 3 and 10 characters, one byte
  // apiece) and the alignment. The eight bytes are overwritten in place, so no length changes.
  std::memcpy(&narrow.bytes[4 + 4 + 4 + 4 + 9 + 4 + 3 + 4 + 10 + 4], &tiny, 8);
  // The two columns read before are replaced, not added to.
  ASSERT_TRUE(back.LoadFromString(narrow.bytes));
  EXPECT_EQ(back.Items(0)->Width(), MinColumnWidth);
}

}  // namespace
