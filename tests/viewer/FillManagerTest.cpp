// The period drop-down: its six entries and which one the stored option selects.
#include <gtest/gtest.h>

#include <QWidget>

#include "FillManagerUtils.h"
#include "FilterRecordsUtils.h"
#include "GlobalObject.h"
#include "HCControlsUtils.h"
#include "OptionsUtils.h"

namespace {

TEST(FillManagerTest, FillsTheSixPeriodsAndSelectsTheStoredChoice) {
  TGlobal<TOptions> options(GlobalOptions);
  QWidget frame;
  // One combo serves all five cases, so from the second on the fill meets the entries and
  // selection left by the case before.
  TComboPanel combo(&frame, &frame, &frame, 300, 26, 200, 164, 26, "", 16, 0xFF000000, 0, nullptr,
                    nullptr, true, false, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0, true, false);
  // "aktuelles jahr" selects "Aktuelles Jahr": the match ignores case, and the ID comes back in
  // the entry's own spelling.
  struct TCase {
    const char* Stored;
    const char* Selected;  // "" for none
  } cases[] = {{"", "Heute"},
               {"Gestern", "Gestern"},
               {"aktuelles jahr", "Aktuelles Jahr"},
               {"Gesamter Zeitraum", "Gesamter Zeitraum"},
               {"Vorige Woche", ""}};
  for (const auto& c : cases) {
    GlobalOptions->SetActiveTransactionTimeFilter(c.Stored);
    TFillManager().UpdateTransactionZeitraumFilterInComboPanel(combo);
    // A wrong count ends the test here, since the loop below indexes up to ZeitraumCount - 1.
    ASSERT_EQ(combo.ListPanel().Count(), ZeitraumCount) << "filled anew, not appended";
    for (int i = 0; i < ZeitraumCount; ++i) {
      const TInfoItem* e = combo.ListPanel().Items(i);
      EXPECT_EQ(e->ID(), ZeitraumIDs[i]);
      EXPECT_EQ(e->Caption, ZeitraumIDs[i]);
      EXPECT_EQ(e->TagString, ZeitraumIDs[i]);
      EXPECT_EQ(e->Height, 26);
    }
    // "Vorige Woche" runs right after "Gesamter Zeitraum", so its empty ID also shows that the old
    // selection was dropped.
    EXPECT_EQ(combo.GetID(), c.Selected) << c.Stored;
    if (*c.Selected) EXPECT_EQ(combo.Edit()->text().toStdString(), c.Selected);
  }
}

}  // namespace
