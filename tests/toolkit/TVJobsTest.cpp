/*
 * Checks the rules by which a tree view sorts, resizes and answers keys, from plain state up to
 * the live widget. The sort rules run first on a bare TTreeSortState: a header click changes the
 * state and returns what the caller has to do next. The fixture tests then send the same clicks
 * and keys through the global event handler, the free functions or real key events, and read the
 * effect back from a small tree. Sort state belongs to each tree, while the handler, key state,
 * language table and column menu are shared globals, so the tests set those up and take them down
 * around themselves.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPointer>
#include <QTest>

#include "Animations.h"
#include "GlobalObject.h"
#include "KeyStateUtils.h"
#include "LanguageClas.h"
#include "TVJobs.h"

namespace {

// A language table in slot 2 whose words 501 and 502 are the two direction words.
struct TDirectionWords {
  TLanguages table{nullptr, ""};
  // The loop runs to 502 inclusive, which adds 503 words, so that the indexes 501 and 502 exist
  // before they are overwritten.
  TDirectionWords() {
    TLanguage& language = *table.Add();
    for (int i = 0; i <= 502; ++i) language.WordItems().Add()->SetText("w" + std::to_string(i));
    language.WordItems().Items(501)->SetText("aufsteigend");
    language.WordItems().Items(502)->SetText("absteigend");
    table.SetActiveLanguageGUID(language.GUID());
    GlobalLanguages2 = &table;
  }
  // The global points at a member of this struct, so it has to be cleared before the table goes
  // away.
  ~TDirectionWords() { GlobalLanguages2 = nullptr; }
};

// QStringList::value gives an empty string for an index outside the list, so an unknown column has
// an empty caption instead of failing.
QString Caption(int32_t c) { return QStringList{"Name", "Ort", "PLZ", "Land"}.value(c); }

constexpr TShiftState None{}, Shift{true, false, false}, Ctrl{false, true, false},
    ShiftCtrl{true, true, false}, Alt{false, false, true}, ShiftAlt{true, false, true};

TEST(TreeSortRules, HeaderClicksChangeTheSortState) {
  using R = THeaderClickResult;
  // An entry holds the further column and its direction, then the main column and its direction at
  // that time. Here PLZ ascending stands below Name descending. Carrying the main column along is
  // what lets a saved subset restore it later.
  const TSubSortColumns one{{2, sdAscending, 0, sdDescending}};
  struct Case {
    const char* what;
    int column;
    TShiftState shift;
    int sortColumn;  // before
    TSubSortColumns before;
    R result;
    int sortColumnAfter;
    TSubSortColumns after;
  };
  // The state starts with descending order each time, and the appended entry for column 1 comes
  // out descending too: a further column begins with the main column's direction. PlainSort leaves
  // SortColumn as it was, 0 even after a click on column 2, because choosing the new main column
  // is left to PlainSortClick.
  const Case cases[] = {
      {"plain click clears the list", 2, None, 0, one, R::PlainSort, 0, {}},
      {"shift+ctrl drops the sort column", 1, ShiftCtrl, 0, one, R::FillTv, -1, one},
      {"shift appends a further column",
       1,
       Shift,
       0,
       one,
       R::Sort,
       0,
       {{2, sdAscending, 0, sdDescending}, {1, sdDescending, 0, sdDescending}}},
      {"shift reverses a listed column",
       2,
       Shift,
       0,
       one,
       R::Sort,
       0,
       {{2, sdDescending, 0, sdDescending}}},
      {"shift+alt counts as shift",
       2,
       ShiftAlt,
       0,
       one,
       R::Sort,
       0,
       {{2, sdDescending, 0, sdDescending}}},
      {"shift on the main column is a plain click", 0, Shift, 0, one, R::PlainSort, 0, one},
      {"shift without a main column is a plain click", 1, Shift, -1, {}, R::PlainSort, -1, {}},
      {"ctrl removes a listed column", 2, Ctrl, 0, one, R::Sort, 0, {}},
      {"ctrl on an unlisted column changes nothing", 3, Ctrl, 0, one, R::Nothing, 0, one},
      {"ctrl on the main column is a plain click", 0, Ctrl, 0, one, R::PlainSort, 0, one},
      {"alt alone does nothing", 1, Alt, 0, one, R::Nothing, 0, one},
  };
  for (const Case& c : cases) {
    TTreeSortState state;
    state.SortColumn = c.sortColumn;
    state.SortDirection = sdDescending;
    state.SubSortColumns = c.before;
    EXPECT_EQ(HeaderClickSortState(state, c.column, c.shift), c.result) << c.what;
    EXPECT_EQ(state.SortColumn, c.sortColumnAfter) << c.what;
    EXPECT_EQ(state.SubSortColumns, c.after) << c.what;
  }
}

TEST(TreeSortRules, PlainClickSwitchesOrReversesTheSortColumn) {
  TTreeSortState state;
  // A click on a new column makes it the main one in ascending order; further clicks on it flip
  // the direction. Column 9 of 4 is out of range and gives Nothing.
  EXPECT_EQ(PlainSortClick(state, 1, 4), THeaderClickResult::Sort);
  EXPECT_EQ(state.SortColumn, 1);
  EXPECT_EQ(state.SortDirection, sdAscending);
  PlainSortClick(state, 1, 4);
  EXPECT_EQ(state.SortDirection, sdDescending);
  PlainSortClick(state, 1, 4);
  EXPECT_EQ(state.SortDirection, sdAscending);
  EXPECT_EQ(PlainSortClick(state, 9, 4), THeaderClickResult::Nothing);
}

TEST(TreeSortRules, SubsetsAreSavedOnceAppliedAsCopiesAndDeleted) {
  TDirectionWords words;
  TTreeSortState state;
  state.SortColumn = 0;
  state.SortDirection = sdAscending;
  // The main column is ascending here, so the appended PLZ is ascending as well, and the text
  // names the main column first.
  HeaderClickSortState(state, 2, Shift);
  EXPECT_EQ(SortSubsetString(state.SubSortColumns, Caption), "Name aufsteigend, PLZ aufsteigend");
  state.SubSortColumns.front().SortDirection = sdDescending;
  EXPECT_EQ(SortSubsetString(state.SubSortColumns, Caption), "Name aufsteigend, PLZ absteigend");
  state.SubSortColumns.front().SortDirection = sdAscending;
  EXPECT_TRUE(SaveCurrentSubset(state, Caption));
  // The same list is stored already, so the second save is refused and the registry keeps one
  // entry.
  EXPECT_FALSE(SaveCurrentSubset(state, Caption));
  ASSERT_EQ(state.SubSortColumnsRegistry.size(), 1u);

  // Both the list and the main column are changed, so that applying the subset has to bring both
  // back: SortColumn goes from 3 to 0, taken from the stored entry.
  state.SubSortColumns.clear();
  state.SortColumn = 3;
  ASSERT_TRUE(ApplySubset(state, 0));
  EXPECT_EQ(state.SortColumn, 0);
  EXPECT_EQ(state.LastSubSortColumnsIndex, 0);
  HeaderClickSortState(state, 2, Shift);  // reverses PLZ in the current list only
  EXPECT_EQ(state.SubSortColumns.front().SortDirection, sdDescending);
  EXPECT_EQ(state.SubSortColumnsRegistry[0].front().SortDirection, sdAscending);
  EXPECT_FALSE(ApplySubset(state, 1));

  // PLZ now runs descending, so the list differs from the stored one and is saved as a second
  // subset. Deleting index 0 then removes the ascending one and moves the descending one down to
  // index 0.
  EXPECT_TRUE(SaveCurrentSubset(state, Caption));
  EXPECT_TRUE(DeleteSubset(state, 0));
  ASSERT_EQ(state.SubSortColumnsRegistry.size(), 1u);
  EXPECT_EQ(state.SubSortColumnsRegistry[0].front().SortDirection, sdDescending);
  EXPECT_EQ(state.LastSubSortColumnsIndex, 0);
  EXPECT_FALSE(DeleteSubset(state, 5));
  EXPECT_EQ(SortSubsetString({}, Caption), "");
}

// Gives each test a tree of four nodes: three at the top and mitte as the child of berlin, which
// starts collapsed. The global event handler lives as long as the fixture. Two rows share the
// place Berlin, so sorting by Ort leaves a tie for a further column to settle.
struct TreeFixture : ::testing::Test {
  TGlobal<TTVGlobalEventHandler> handler{GlobalTVGlobalEventHandler};
  TVirtualStringTree tv;
  TVirtualNode* berlin = nullptr;
  TVirtualNode* mitte = nullptr;

  TreeFixture() {
    tv.resize(400, 200);
    tv.AddColumn("Name", 120);
    tv.AddColumn("Ort", 100);
    tv.AddColumn("PLZ", 60);
    tv.AddChild(nullptr, {"Meier", "Hamburg", "20095"});
    berlin = tv.AddChild(nullptr, {"Müller", "Berlin", "10115"});
    mitte = tv.AddChild(berlin, {"Filiale", "Berlin-Mitte", "10117"});
    tv.AddChild(nullptr, {"Abel", "Berlin", "10999"});
  }
  // Reads the top-level nodes in their present order and leaves children out, so the result shows
  // the sort order directly.
  std::vector<QString> TopColumn(int column) {
    std::vector<QString> out;
    for (auto& n : tv.RootNode()->Children) out.push_back(tv.CellText(n.get(), column));
    return out;
  }
};

TEST_F(TreeFixture, SortsByTheMainColumnThenTheFurtherColumns) {
  tv.expand(tv.IndexOf(berlin, 0));
  tv.setCurrentIndex(tv.IndexOf(mitte, 2));
  tv.SortState().SortColumn = 1;
  // Ort ascending puts both Berlin rows before Hamburg, and Name descending settles the tie, so
  // Müller comes before Abel.
  tv.SortState().SubSortColumns = {{0, sdDescending, 1, sdAscending}};
  tv.SortTree();
  EXPECT_EQ(TopColumn(0), (std::vector<QString>{"Müller", "Abel", "Meier"}));
  EXPECT_TRUE(tv.isExpanded(tv.IndexOf(berlin, 0)));  // focus and expansion stay with the nodes
  EXPECT_EQ(tv.FocusedNode(), mitte);
  EXPECT_EQ(tv.FocusedColumn(), 2);
  EXPECT_TRUE(tv.header()->isSortIndicatorShown());
  EXPECT_EQ(tv.header()->sortIndicatorSection(), 1);
}

TEST_F(TreeFixture, HeaderClicksThroughTheHandler) {
  GlobalTVGlobalEventHandler->SetDefaultEvents(&tv, {}, {}, true, false, false, false, true, true,
                                               false, true, false, false, false, false, false, {});
  GlobalTVGlobalEventHandler->DoTvHeaderClickEx(&tv, 2, None);
  EXPECT_EQ(TopColumn(2), (std::vector<QString>{"10115", "10999", "20095"}));
  GlobalTVGlobalEventHandler->DoTvHeaderClickEx(&tv, 2, Shift);  // the main column: reverses
  EXPECT_EQ(tv.SortState().SortDirection, sdDescending);
  EXPECT_TRUE(tv.SortState().SubSortColumns.empty());
  EXPECT_EQ(TopColumn(2), (std::vector<QString>{"20095", "10999", "10115"}));
  // Name becomes a further column below PLZ and takes over its descending order. Its direction
  // shows as a mark in the header text, since Qt's own sort indicator stands on a single section.
  GlobalTVGlobalEventHandler->DoTvHeaderClickEx(&tv, 0, Shift);
  EXPECT_EQ(tv.model()->headerData(0, Qt::Horizontal).toString(), "Name \u25BC");
  int filled = 0;
  // Turns the column passed to the callback into a flag: 1 for -1, meaning no sort column, and 2
  // for any other value.
  tv.OnFillTv = [&](TVirtualStringTree*, int column) { filled = column == -1 ? 1 : 2; };
  // Shift+Ctrl drops the main column, so the tree is filled anew with column -1 instead of being
  // sorted, and the sort indicator goes away.
  GlobalTVGlobalEventHandler->DoTvHeaderClickEx(&tv, 1, ShiftCtrl);
  EXPECT_EQ(filled, 1);
  EXPECT_FALSE(tv.header()->isSortIndicatorShown());
  // The first click groups by column 1 and the second on the same column ends the grouping. The
  // flag moving from 1 to 2 shows that the tree was also refilled with a column other than -1.
  GlobalTVGlobalEventHandler->OnGroupColumnClick(nullptr, &tv, 1);
  EXPECT_EQ(tv.ActiveGroupColumn, 1);
  GlobalTVGlobalEventHandler->OnGroupColumnClick(nullptr, &tv, 1);
  EXPECT_EQ(tv.ActiveGroupColumn, -1);
  EXPECT_EQ(filled, 2);
}

TEST_F(TreeFixture, ADoubleClickOnTheDividerFitsTheColumnAnimated) {
  TGlobal<TKeyState> keys(GlobalKeyState);
  // Animations are switched on for this test alone. The destructor switches them off even when an
  // ASSERT leaves the test early.
  struct TAnimated {
    TAnimated() { SetAnimationsEnabled(true); }
    ~TAnimated() { SetAnimationsEnabled(false); }
  } animated;
  // The long place name makes the content wider than the column's 100 pixels. Otherwise the column
  // would have no room to grow, which the ASSERT_GT below guards.
  tv.AddChild(nullptr, {"Abel", "Ein sehr langer Ortsname am Fluss", "10999"});
  tv.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tv));
  QHeaderView* header = tv.header();
  const int target = tv.ColumnContentWidth(1);
  ASSERT_GT(target, 100);
  // On the divider at the column's right edge: that column, growing step by step.
  AutoFitTreeColumn(&tv, 1, header->sectionViewportPosition(1) + 100 - 2);
  // Checked before the event loop runs again: a column already at its target here would have
  // jumped instead of being animated.
  EXPECT_LT(header->sectionSize(1), target) << "not at once";
  EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(1) == target; }));
  EXPECT_EQ(header->sectionSize(0), 120);
  // Further left in the column: the column before it.
  AutoFitTreeColumn(&tv, 1, header->sectionViewportPosition(1) + 20);
  // The click 20 pixels into column 1 counts for the divider on its left, so column 0 is the one
  // to reach its content width.
  const int name = tv.ColumnContentWidth(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(0) == name; }));
  // Ctrl: every column.
  GlobalKeyState->QueryModifiers = [] { return TModifierState{false, true, false}; };
  AutoFitTreeColumn(&tv, 0, 0);
  // Column 2 was not the one clicked, so its reaching the content width shows that Ctrl reaches
  // beyond the clicked column.
  const int plz = tv.ColumnContentWidth(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(2) == plz; }));
}

TEST_F(TreeFixture, RowHeightKeys) {
  struct Case {
    int defaultHeight;
    TShiftState shift;
    int key;
    int defaultAfter, headerAfter;
  };
  // Ctrl+Up and Ctrl+Down change the row height by one pixel, and the header takes the new height:
  // 20 becomes 19 or 21 for both. At 10 the rows shrink no further and the header keeps its 23. At
  // 31 the header stands at 26, so it stops following tall rows.
  const Case cases[] = {{10, Ctrl, VK_UP, 10, 23},
                        {30, Ctrl, VK_DOWN, 31, 26},
                        {20, Ctrl, VK_UP, 19, 19},
                        {20, Ctrl, VK_DOWN, 21, 21}};
  for (const Case& c : cases) {
    tv.SetDefaultNodeHeight(c.defaultHeight);
    tv.SetHeaderHeight(23);
    int key = c.key, perNode = 0;
    EXPECT_TRUE(HandleTreeKeyDown(&tv, key, c.shift, {},
                                  [&](TVirtualStringTree*, TVirtualNode*) { ++perNode; }));
    EXPECT_EQ(tv.DefaultNodeHeight(), c.defaultAfter) << c.defaultHeight;
    EXPECT_EQ(tv.HeaderHeight(), c.headerAfter) << c.defaultHeight;
    // The callback runs once for each of the four nodes, the child in the collapsed branch
    // included, and not at all when the height stays the same.
    EXPECT_EQ(perNode, c.defaultAfter == c.defaultHeight ? 0 : 4);
  }
  tv.SetFocusedNode(berlin);
  int key = VK_DOWN;
  EXPECT_TRUE(HandleTreeKeyDown(&tv, key, ShiftCtrl, {}, {}));
  // With Shift added, the focused node alone grows, to one pixel above the default height. The
  // visual rectangle is checked too, because the drawn row has to follow the stored height.
  EXPECT_EQ(tv.NodeHeight(berlin), tv.DefaultNodeHeight() + 1);
  EXPECT_EQ(tv.visualRect(tv.IndexOf(berlin, 0)).height(), tv.DefaultNodeHeight() + 1);
}

TEST_F(TreeFixture, ColumnNodeAndClipboardKeys) {
  int key = VK_RIGHT;
  EXPECT_FALSE(HandleTreeKeyDown(&tv, key, Ctrl, {}, {}));  // no focused column
  tv.setCurrentIndex(tv.IndexOf(mitte, 1));
  // Ctrl with an arrow key changes the focused column by two pixels, here from 100 to 102.
  EXPECT_TRUE(HandleTreeKeyDown(&tv, key, Ctrl, {}, {}));
  EXPECT_EQ(tv.ColumnWidth(1), 102);
  key = VK_LEFT;
  // Shift+Ctrl resizes the other columns too: the focus is in column 1, yet column 0 goes from 120
  // to 118 and column 2 from 60 to 58.
  EXPECT_TRUE(HandleTreeKeyDown(&tv, key, ShiftCtrl, {}, {}));
  EXPECT_EQ(tv.ColumnWidth(0), 118);
  EXPECT_EQ(tv.ColumnWidth(2), 58);

  key = VK_A + 2;  // Ctrl+C copies and leaves the key to the tree
  EXPECT_FALSE(HandleTreeKeyDown(&tv, key, Ctrl, {}, {}));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Berlin-Mitte");
  QGuiApplication::clipboard()->setText("Kreuzberg");
  key = VK_INSERT;
  // Shift+Insert pastes into the focused cell and, like the copy, returns false although it has
  // done its work. The return value tells whether the key is used up, not whether something
  // happened.
  EXPECT_FALSE(HandleTreeKeyDown(&tv, key, Shift, {}, {}));
  EXPECT_EQ(tv.CellText(mitte, 1), "Kreuzberg");

  bool movedUp = false;
  key = VK_UP;
  // Ctrl+Alt+Up leaves the moving to the callback, which gets the focused node and true for
  // upwards.
  EXPECT_TRUE(HandleTreeKeyDown(
      &tv, key, TShiftState{false, true, true},
      [&](TVirtualStringTree*, TVirtualNode* n, bool up) { movedUp = up && n == mitte; }, {}));
  EXPECT_TRUE(movedUp);
  key = VK_LEFT;
  // Alt+Left goes from the child to its parent.
  EXPECT_TRUE(HandleTreeKeyDown(&tv, key, Alt, {}, {}));
  EXPECT_EQ(tv.FocusedNode(), berlin);
  key = VK_UP;
  // Shift+Alt+Up has no meaning here, so the key stays unhandled even with a node focused.
  EXPECT_FALSE(HandleTreeKeyDown(&tv, key, TShiftState{true, false, true}, {}, {}));
}

TEST_F(TreeFixture, FixedColumnSearchAndAlternatingRows) {
  // With column 0 hidden, the fixed column has to be the first visible one, column 1.
  tv.SetColumnVisible(0, false);
  SetTreeFixedColumn(true, &tv);
  EXPECT_TRUE(tv.FixedColumn);
  EXPECT_FALSE(tv.Column(0).Options & coFixed);
  EXPECT_TRUE(tv.Column(1).Options & coFixed);
  EXPECT_FALSE(tv.Column(2).Options & coFixed);
  SetTreeFixedColumn(false, &tv);
  EXPECT_FALSE(tv.Column(1).Options & coFixed);
  SetTreeFixedColumn(true, nullptr);

  tv.setCurrentIndex(tv.IndexOf(berlin, 0));
  // Letter case is ignored and the comparison stops at the shorter text. So "mü" matches Müller,
  // and so does the longer MÜLLERSTRASSE, whose first six letters agree.
  EXPECT_EQ(CompareTreeIncrementalSearch(&tv, berlin, "mü"), 0);
  EXPECT_EQ(CompareTreeIncrementalSearch(&tv, berlin, "MÜLLERSTRASSE"), 0);
  EXPECT_EQ(CompareTreeIncrementalSearch(&tv, berlin, "ma"), -1);
  // mitte sits below the collapsed berlin and is therefore not visible: this mode rejects it,
  // while isAll finds it.
  tv.IncrementalSearch = TIncrementalSearch::isVisibleOnly;
  EXPECT_EQ(CompareTreeIncrementalSearch(&tv, mitte, "fil"), -1);
  tv.IncrementalSearch = TIncrementalSearch::isAll;
  EXPECT_EQ(CompareTreeIncrementalSearch(&tv, mitte, "fil"), 0);

  // An invalid colour means that the row gets no background of its own; that is the answer until
  // DefaultText is "1".
  EXPECT_FALSE(EraseTreeRowAlternating(&tv, berlin).isValid());
  tv.DefaultText = "1";
  // The colour follows a count through the whole tree: Meier 0, berlin 1, mitte 2. The child
  // counts although its parent is collapsed.
  EXPECT_EQ(EraseTreeRowAlternating(&tv, berlin), QColor(0xFF, 0xFF, 0xF0));  // index 1
  EXPECT_EQ(EraseTreeRowAlternating(&tv, mitte), QColor(0xEB, 0xFC, 0xFB));   // index 2
}

TEST_F(TreeFixture, ColumnMenuEntriesCarryTheirKindAndIndex) {
  tv.SortState().SortColumn = 0;
  tv.SortState().SubSortColumns = {{2, sdAscending, 0, sdAscending}};
  for (int i = 0; i < 120; ++i) {  // more saved subsets than the old tag ranges held
    // Each i gives a different list: i % 2 picks the first column and i / 2 the number of entries
    // after it. Subset 1 is column 2 alone, subset 110 is column 1 followed by 55 more entries.
    TSubSortColumns subset{{1 + i % 2, sdAscending, 0, sdAscending}};
    for (int k = 0; k < i / 2; ++k) subset.push_back({2, sdDescending, 0, sdAscending});
    tv.SortState().SubSortColumnsRegistry.push_back(subset);
  }
  TTvColumnsMenu& menu = ColumnsMenu();
  bool groupClicked = false;
  menu.Execute(
      &tv, {}, [](QObject*, TVirtualStringTree*, int, bool& can) { can = true; }, {},
      [&](QObject*, TVirtualStringTree*, int c) { groupClicked = c == 1; },
      [](QObject*, TVirtualStringTree*, bool& can, int) { can = true; },
      [](QObject*, TVirtualStringTree*, bool& can) { can = true; },
      tv.header()->sectionViewportPosition(1) + 5, 3, false);
  // The click position passed in lies 5 pixels inside column 1, and the menu works out the column
  // from it.
  EXPECT_EQ(menu.RightMouseClickColumn, 1);
  const QList<QAction*> entries = menu.PopupMenu()->actions();
  ASSERT_EQ(entries.size(), 6);  // columns, group, separator, save, apply, delete
  EXPECT_EQ(TTvColumnsMenu::EntryOf(entries[0]).Kind, TColumnMenuKind::Columns);
  // This test sets up no language table, so words looked up there come back as Language-Error,
  // while column names and the shortcut still appear.
  EXPECT_EQ(entries[1]->text(), "Language-Error (Strg+Alt+G)");
  EXPECT_TRUE(entries[1]->isEnabled());
  EXPECT_TRUE(entries[2]->isSeparator());
  EXPECT_TRUE(entries[3]->isEnabled());
  QMenu* apply = entries[4]->menu();
  QMenu* remove = entries[5]->menu();
  ASSERT_EQ(apply->actions().size(), 120);
  EXPECT_EQ(apply->actions()[1]->text(), "Name Language-Error, PLZ Language-Error");

  // An index above 100 shows that kind and index stay apart however long the list grows.
  // Triggering the entry then has to apply exactly that subset.
  QAction* last = apply->actions()[110];
  EXPECT_EQ(TTvColumnsMenu::EntryOf(last).Kind, TColumnMenuKind::ApplySubset);
  EXPECT_EQ(TTvColumnsMenu::EntryOf(last).Index, 110);
  last->trigger();
  EXPECT_EQ(tv.SortState().LastSubSortColumnsIndex, 110);
  EXPECT_EQ(tv.SortState().SubSortColumns, tv.SortState().SubSortColumnsRegistry[110]);

  // The last subset is removed, so the applied one at 110 keeps its place and the registry shrinks
  // from 120 to 119.
  remove->actions()[119]->trigger();
  EXPECT_EQ(tv.SortState().SubSortColumnsRegistry.size(), 119u);
  entries[1]->trigger();
  EXPECT_TRUE(groupClicked);
  entries[3]->trigger();  // the applied subset is saved already
  EXPECT_EQ(tv.SortState().SubSortColumnsRegistry.size(), 119u);

  // Every opening builds the menu anew; the old entries and their sub-menus are freed.
  std::vector<QPointer<QObject>> before{apply, remove, entries[0], apply->actions()[0]};
  for (int i = 0; i < 5; ++i) {
    menu.Execute(
        &tv, {}, [](QObject*, TVirtualStringTree*, int, bool& can) { can = true; }, {}, {}, {},
        [](QObject*, TVirtualStringTree*, bool& can) { can = true; }, 5, 3, false);
    // Deferred deletes run when their events are delivered, and no event loop is running here.
    // Without this call the old entries would still be alive at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  for (const QPointer<QObject>& old : before) EXPECT_TRUE(old.isNull());
  EXPECT_EQ(menu.PopupMenu()->actions().size(), 5);  // no group entry this time
  int subMenus = 0;
  for (QAction* a : menu.PopupMenu()->actions()) subMenus += a->menu() != nullptr;
  // The two sub-menus are those for applying and deleting a subset.
  EXPECT_EQ(subMenus, 2);
}

TEST_F(TreeFixture, KeysThroughTheWidget) {
  int edits = 0, actions = 0;
  GlobalTVGlobalEventHandler->SetDefaultEvents(
      &tv, [&] { ++actions; }, [&](TVirtualStringTree*) { ++edits; }, false, true, true, true,
      false, false, false, false, false, true, true, false, false, {});
  tv.show();
  tv.setCurrentIndex(tv.IndexOf(berlin, 0));
  // Moving the focus already triggers the action callback. The exact number of calls is left open.
  EXPECT_GT(actions, 0);
  QTest::keyClick(&tv, Qt::Key_Return);
  EXPECT_EQ(edits, 1);
  tv.SetDefaultNodeHeight(20);
  // The real key event has to travel from the widget through the installed handler to the row
  // height rule that RowHeightKeys calls directly.
  QTest::keyClick(&tv, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(tv.DefaultNodeHeight(), 21);
  // Alt with the keypad's asterisk opens the focused node.
  QTest::keyClick(&tv, Qt::Key_Asterisk, Qt::AltModifier | Qt::KeypadModifier);
  EXPECT_TRUE(tv.isExpanded(tv.IndexOf(berlin, 0)));
}

}  // namespace
