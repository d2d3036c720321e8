// The navigation bar's rules, without widgets.
#include <gtest/gtest.h>

#include "MainBarModel.h"

namespace {

// A model 200 wide and 700 high with a header of 60, whose callbacks record what they are called
// with. The callbacks capture this, so a Bar must stay where it was built and not be copied or
// moved.
struct Bar {
  TMainBarModel m{200};
  std::vector<TMainButton*> executed;
  int darts = 0;
  Bar() {
    m.HeaderMainButton.Height = 60;
    m.BarHeight = 700;
    m.OnExecute = [this](TMainButton* b) { executed.push_back(b); };
    m.OnDart = [this] { ++darts; };
  }
  // The caption falls back to the ID, so a button added without one can also be found by caption.
  // The list keeps the button; the returned pointer stays usable while more buttons are added.
  TMainButton* Add(TMainButtons& list, const std::string& id, const std::string& caption = {}) {
    TMainButton* b = list.Add();
    b->ID = id;
    b->Caption = caption.empty() ? id : caption;
    return b;
  }
};

TEST(MainBarModel, TopListStacksBelowHeaderAndHiddenButtonsLeaveTheirGap) {
  Bar bar;
  for (const char* id : {"A", "B", "C"}) bar.Add(bar.m.MainButtons, id);
  bar.m.ArangeButtons(bar.m.MainButtons);
  EXPECT_EQ(bar.m.HeaderMainButton.LineBox, (TBarBox{0, 60, 200, 1}));
  std::vector<int> tops, lines;
  for (const auto& b : bar.m.MainButtons) {
    tops.push_back(b->Box.Y);
    lines.push_back(b->LineBox.Y);
  }
  // The header ends at 60 and its line takes one pixel, so the first button starts at 61. Each
  // button is 50 high with a line of 1 below it, which gives steps of 51: 61, 112, 163.
  EXPECT_EQ(tops, (std::vector<int>{61, 112, 163}));
  EXPECT_EQ(lines, (std::vector<int>{111, 162, 213}));

  bar.m.MainButtons.Items(1)->Visible = false;
  bar.m.ArangeButtons(bar.m.MainButtons);
  EXPECT_FALSE(bar.m.MainButtons.Items(1)->Shown);
  // The hidden button would start at 112. It takes one pixel instead of 51, so the third button
  // moves up from 163 to 113.
  EXPECT_EQ(bar.m.MainButtons.Items(2)->Box.Y, 61 + 51 + 1);
}

TEST(MainBarModel, BottomListStacksUpFromTheBottomEdge) {
  Bar bar;
  TMainButton* first = bar.Add(bar.m.MainButtonsBottom, "Beenden");
  TMainButton* second = bar.Add(bar.m.MainButtonsBottom, "Dienst");
  // Laying out the top list places the bottom list as well.
  bar.m.ArangeButtons(bar.m.MainButtons);
  // 700 - 50 = 650. The line lies above the button at 649, and the next button ends there: 649 -
  // 50 = 599.
  EXPECT_EQ(first->Box, (TBarBox{0, 650, 200, 50}));
  EXPECT_EQ(first->LineBox.Y, 649);
  EXPECT_EQ(second->Box.Y, 599);
}

TEST(MainBarModel, SubButtonsOpenALevelAndTheDartGoesBackOneLevelAtATime) {
  Bar bar;
  TMainButton* plain = bar.Add(bar.m.MainButtons, "Plain");
  TMainButton* group = bar.Add(bar.m.MainButtons, "Group");
  TMainButton* sub = bar.Add(group->MainButtons(), "Sub");
  TMainButton* deeper = bar.Add(sub->MainButtons(), "Deeper");
  bar.m.ArangeButtons(bar.m.MainButtons);

  bar.m.DartClick();  // at the top level: only clears the selection
  EXPECT_EQ(bar.darts, 0);

  // A button with sub-buttons opens their level and is not reported to OnExecute.
  bar.m.ButtonClick(group);
  EXPECT_TRUE(bar.executed.empty());
  EXPECT_EQ(bar.m.MenuLevel(), 1);
  // The dart is centred on the group's button: half the button's height of 50, less half the
  // dart's 14. With the group at 112 that is 130.
  EXPECT_EQ(bar.m.DartY(), group->Box.Y + 25 - 7);
  EXPECT_FALSE(plain->Shown);
  EXPECT_TRUE(sub->Shown);
  // Sub-buttons are indented by 20 and lose the same 20 in width.
  EXPECT_EQ(sub->Box.X, 20);
  EXPECT_EQ(sub->Box.Width, 180);

  bar.m.ButtonClick(sub);
  EXPECT_EQ(bar.m.MenuLevel(), 2);
  EXPECT_TRUE(deeper->Shown);
  bar.m.ButtonClick(deeper);
  // One entry in all: the two clicks that opened a level executed nothing.
  EXPECT_EQ(bar.executed, (std::vector<TMainButton*>{deeper}));

  bar.m.SetSelectedButton(deeper);
  bar.m.DartClick();  // back to the group's level, not to the top
  EXPECT_EQ(bar.m.SelectedButton(), nullptr);
  EXPECT_EQ(bar.m.MenuLevel(), 1);
  EXPECT_EQ(bar.m.ParentMainButton(), group);
  EXPECT_TRUE(sub->Shown);
  bar.m.DartClick();
  EXPECT_EQ(bar.m.MenuLevel(), 0);
  EXPECT_EQ(bar.m.ParentMainButton(), nullptr);
  EXPECT_TRUE(plain->Shown);
  EXPECT_EQ(plain->Box.X, 0);
  // Two steps back were reported; the first click, made at the top level, was not.
  EXPECT_EQ(bar.darts, 2);
}

TEST(MainBarModel, OneSelectedButtonAcrossHeaderListsAndSubButtons) {
  Bar bar;
  TMainButton* group = bar.Add(bar.m.MainButtons, "Group");
  TMainButton* sub = bar.Add(group->MainButtons(), "Sub");
  TMainButton* bottom = bar.Add(bar.m.MainButtonsBottom, "Beenden");
  bar.m.SetSelectedButton(&bar.m.HeaderMainButton);
  bar.m.SetSelectedButton(sub);
  EXPECT_FALSE(bar.m.HeaderMainButton.Active);
  // A sub-button can be the selected one although its level was never opened.
  EXPECT_EQ(bar.m.SelectedButton(), sub);
  bar.m.SetSelectedButton(bottom);
  EXPECT_FALSE(sub->Active);
  bar.m.SetSelectedButton(nullptr);
  EXPECT_EQ(bar.m.SelectedButton(), nullptr);
}

TEST(MainBarModel, LookupsByIDAndCaption) {
  Bar bar;
  TMainButton* first = bar.Add(bar.m.MainButtons, "First");
  TMainButton* second = bar.Add(bar.m.MainButtons, "Second");
  TMainButton* firstSub = bar.Add(first->MainButtons(), "Twin", "Same");
  TMainButton* secondSub = bar.Add(second->MainButtons(), "Twin");
  TMainButton* grandChild = bar.Add(secondSub->MainButtons(), "Grand");
  // The search ignores case and covers the list and the sub-buttons directly below it, first match
  // first. "Grand" lies one level deeper and is not found.
  EXPECT_EQ(bar.m.MainButtons.ButtonOfID("twin"), firstSub);
  EXPECT_EQ(bar.m.MainButtons.ButtonOfID("Grand"), nullptr);
  EXPECT_EQ(bar.m.MainButtons.ButtonOfID(""), nullptr);
  EXPECT_TRUE(bar.m.MainButtons.ExistID("SECOND"));
  // Unlike ButtonOfID, ExistID looks at the list's own buttons and not at their sub-buttons.
  EXPECT_FALSE(bar.m.MainButtons.ExistID("Twin"));
  EXPECT_FALSE(bar.m.MainButtons.ExistID(""));
  (void)grandChild;

  EXPECT_EQ(bar.m.SearchButton("same"), firstSub);
  TMainButton* third = bar.Add(bar.m.MainButtons, "Third", "SAME");
  EXPECT_EQ(bar.m.SearchButton("Same"), third);  // a later top-level match replaces it
}

TEST(MainBarModel, DisablingTouchesFirstLevelButtonsAndHidesTheDart) {
  Bar bar;
  TMainButton* group = bar.Add(bar.m.MainButtons, "Group");
  TMainButton* sub = bar.Add(group->MainButtons(), "Sub");
  TMainButton* bottom = bar.Add(bar.m.MainButtonsBottom, "Beenden");
  bar.m.SetEnabled(false);
  EXPECT_FALSE(group->Enabled);
  EXPECT_FALSE(bottom->Enabled);
  // Sub-buttons and the header keep their state; just the first level of both lists is switched.
  EXPECT_TRUE(sub->Enabled);
  EXPECT_TRUE(bar.m.HeaderMainButton.Enabled);
  EXPECT_FALSE(bar.m.DartVisible());
}

TEST(MainBarModel, ButtonListsFromDefinitions) {
  TMainButtons list;
  // The third value is the height, which the first entry leaves at its default.
  const TMainButtonDef defs[] = {{"Dienst", "Dienst"}, {"Protokoll", "Protokoll", 40}};
  AddMainButtons(list, defs);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1)->ID, "Protokoll");
  EXPECT_EQ(list.Items(1)->Height, 40);
  EXPECT_EQ(list.Items(0)->Parent, &list);
}

}  // namespace
