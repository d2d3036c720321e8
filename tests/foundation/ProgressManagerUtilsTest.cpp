/*
 * Tests TProgressManager with fake controls and TEventHandler with lambdas, so no window is
 * needed. The manager places its bars over the panels of a status bar and drives their range,
 * position, hint and visibility. The fakes just record what they are told, except that the bar
 * rejects an inverted range, which exposes a wrong order of SetMin and SetMax. The event hub
 * passes calls on to assigned handlers and does nothing without them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "EventHandlerUtils.h"
#include "ProgressManagerUtils.h"

namespace {

class FakeStatusBar : public TStatusBarControl {
 public:
  std::vector<double> widths{100, 150};
  int PanelCount() const override { return static_cast<int>(widths.size()); }
  double PanelWidth(int index) const override { return widths.at(index); }
  double Height() const override { return 24; }
};

// A bar that, like a real one, refuses a minimum above its maximum and vice versa.
class FakeBar : public TProgressBarControl {
 public:
  TStatusBarControl* parent = nullptr;
  // Starts at values that no placement gives, so a bar that was never placed is noticed.
  double left = -1, top = -1, width = -1, height = -1;
  bool visible = true;
  double min = 0, max = 100, position = 0;
  std::string hint = "old";

  void SetParentStatusBar(TStatusBarControl* s) override { parent = s; }
  TStatusBarControl* ParentStatusBar() const override { return parent; }
  void SetBounds(double l, double t, double w, double h) override {
    left = l, top = t, width = w, height = h;
  }
  void SetWidth(double w) override { width = w; }
  void SetVisible(bool v) override { visible = v; }
  double Min() const override { return min; }
  void SetMin(double v) override {
    if (v > max) throw std::invalid_argument("min");
    min = v;
  }
  void SetMax(double v) override {
    if (v < min) throw std::invalid_argument("max");
    max = v;
  }
  void SetPosition(double v) override { position = v; }
  void SetHint(const std::string& h) override { hint = h; }
};

TEST(ProgressManagerTest, BarsArePlacedInTheirPanels) {
  FakeStatusBar statusBar;
  FakeBar bar1, bar2;
  TProgressManager manager;
  manager.Initialisize(&bar1, 0, &bar2, 1);
  // Without a status bar there is nowhere to place the bars, so they stay without a parent.
  manager.SetControls(nullptr);
  EXPECT_EQ(bar2.parent, nullptr);
  manager.SetControls(&statusBar);
  EXPECT_EQ(bar2.parent, &statusBar);
  EXPECT_FALSE(bar2.visible);
  // Panel 1 starts after the 100 of panel 0, and 3 more give 103. The width is 150 - 7 = 143, and
  // the height is 24 - 4 = 20.
  EXPECT_EQ(bar2.left, 103);
  EXPECT_EQ(bar2.top, 3);
  EXPECT_EQ(bar2.width, 143);
  EXPECT_EQ(bar2.height, 20);
  EXPECT_EQ(bar1.left, 3);

  statusBar.widths[1] = 200;
  // Run2 places the bar again before showing it, so it follows the widened panel: 200 - 7 = 193.
  manager.Run2(nullptr, 5, 50, "Laden");
  EXPECT_EQ(bar2.width, 193);
  EXPECT_TRUE(bar2.visible);
  EXPECT_EQ(bar2.min, 5);
  EXPECT_EQ(bar2.max, 50);
  EXPECT_EQ(bar2.position, 5);
  EXPECT_EQ(bar2.hint, "Laden");
}

TEST(ProgressManagerTest, ChangeAndStop) {
  FakeBar bar;
  TProgressManager manager;
  manager.FrmProgressBar = &bar;
  // The maximum 5 lies below the minimum 10 and is raised to it. The position 7 is passed on
  // without being fitted to the range.
  manager.ChangeFrm(nullptr, 10, 5, 7, "h");
  EXPECT_EQ(bar.min, 10);
  EXPECT_EQ(bar.max, 10);
  EXPECT_EQ(bar.position, 7);
  manager.ChangeFrm(nullptr, 200, 300, 250, "h");  // min above the old max: set max first
  EXPECT_EQ(bar.min, 200);
  EXPECT_EQ(bar.max, 300);
  manager.FrmStop(nullptr);
  EXPECT_FALSE(bar.visible);
  // Stopping pulls the maximum and the position down to the minimum, here 200, and leaves the
  // minimum alone.
  EXPECT_EQ(bar.max, 200);
  EXPECT_EQ(bar.position, 200);
  EXPECT_EQ(bar.hint, "");
  manager.Stop(nullptr);  // no bar 1: nothing happens
  manager.Run(nullptr, 0, 1, "");
}

TEST(EventHandlerTest, SendersAndColour) {
  TEventHandler hub;
  int sender = 0, tv = 0;
  void* seen = nullptr;
  hub.ExecuteTvExport(&sender, &tv);  // unassigned: nothing
  hub.OnExecuteTvExport = [&](void* s, void*) { seen = s; };
  hub.ExecuteTvExport(&sender, &tv);
  // This event reports the hub itself as sender, not the caller's, whereas ShowfrmOnlineUpdate
  // below hands the caller's sender through.
  EXPECT_EQ(seen, &hub);
  hub.OnShowfrmOnlineUpdate = [&](void* s) { seen = s; };
  hub.ShowfrmOnlineUpdate(&sender);
  EXPECT_EQ(seen, &sender);

  uint32_t colour = 0xFF00FF00;
  EXPECT_FALSE(hub.GetColor(colour));
  EXPECT_EQ(colour, 0xFF00FF00u);
  std::string cell = "x";
  EXPECT_FALSE(hub.OpenfrmAutoFill(nullptr, nullptr, nullptr, nullptr, true, 1, cell));
  hub.OnExecuteColorDialog = [&](void* s, uint32_t start, uint32_t& result,
                                 TEventHandler::TOnChangeFarbauswahl callback) {
    EXPECT_EQ(s, &hub);
    EXPECT_EQ(start, 0xFF00FF00u);
    // The result already holds the start colour when the handler runs, so a handler that leaves it
    // alone changes nothing.
    EXPECT_EQ(result, start);
    EXPECT_FALSE(callback);
    result = 0xFFFF0000;
    return true;
  };
  EXPECT_TRUE(hub.GetColor(colour));
  EXPECT_EQ(colour, 0xFFFF0000u);
}

}  // namespace
