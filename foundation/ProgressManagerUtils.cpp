/*
 * Drives up to three progress bars through the same helpers: two placed in status bar panels and
 * one, FrmProgressBar, without a panel. Initialisize stores the bars and panel numbers and must
 * precede SetControls, which places them; after that Run shows a bar, Change moves it and Stop
 * hides it. A null bar is skipped, and the helpers swallow exceptions so that a display failure
 * does not stop the work being shown. The void* arguments are ignored.
 */
#include "ProgressManagerUtils.h"

#include <algorithm>

TProgressManager* GlobalProgressManager = nullptr;

namespace {

constexpr int NoPanel = -1;

// Adds up the widths of the panels before the target: with panels of 100 and 150 and index 1, left
// is 100 and the bar starts at 103 with width 143. The bar stays hidden until RunBar or ChangeBar
// shows it.
void PlaceInPanel(TProgressBarControl* bar, int panelIndex, TStatusBarControl& statusBar) {
  if (bar == nullptr) return;
  try {
    bar->SetParentStatusBar(&statusBar);
    bar->SetVisible(false);
    double left = 0;
    for (int i = 0; i < panelIndex && i < statusBar.PanelCount(); ++i)
      left += statusBar.PanelWidth(i);
    const double panelWidth = panelIndex >= 0 && panelIndex < statusBar.PanelCount()
                                  ? statusBar.PanelWidth(panelIndex)
                                  : 0;
    bar->SetBounds(left + 3, 3, panelWidth - 7, statusBar.Height() - 4);
  } catch (...) {
  }
}

void RunBar(TProgressBarControl* bar, int panelIndex, double min, double max,
            const std::string& hint) {
  if (bar == nullptr) return;
  try {
    TStatusBarControl* statusBar = bar->ParentStatusBar();
    // Takes the width again at each start, as the panel may have been resized since placement.
    // NoPanel is negative and fails this test, so that bar keeps its width.
    if (statusBar != nullptr && panelIndex >= 0 && panelIndex < statusBar->PanelCount())
      bar->SetWidth(statusBar->PanelWidth(panelIndex) - 7);
    bar->SetVisible(true);
    bar->SetMin(0);
    // A maximum below the minimum is raised to it: 5 to 3 becomes 5 to 5.
    bar->SetMax(std::max(max, min));
    bar->SetMin(min);
    bar->SetPosition(min);
    bar->SetHint(hint);
  } catch (...) {
  }
}

void ChangeBar(TProgressBarControl* bar, double min, double max, double position,
               const std::string& hint) {
  if (bar == nullptr) return;
  try {
    bar->SetVisible(true);
    if (max < min) max = min;
    // The order can matter to a bar that rejects a minimum above its maximum: going from 0..10 to
    // 20..30, setting 20 first may throw, and the handler then sets 30 before 20.
    try {
      bar->SetMin(min);
      bar->SetMax(max);
    } catch (...) {
      bar->SetMax(max);
      bar->SetMin(min);
    }
    bar->SetPosition(position);
    bar->SetHint(hint);
  } catch (...) {
  }
}

void StopBar(TProgressBarControl* bar) {
  if (bar == nullptr) return;
  try {
    bar->SetVisible(false);
    // Collapses the range onto the minimum, so the hidden bar keeps no old progress.
    const double min = bar->Min();
    bar->SetMax(min);
    bar->SetPosition(min);
    bar->SetHint(std::string());
  } catch (...) {
  }
}

}  // namespace

void TProgressManager::Initialisize(TProgressBarControl* aProgressBar1, int aStatusBarPanelIndex1,
                                    TProgressBarControl* aProgressBar2, int aStatusBarPanelIndex2) {
  ProgressBar1 = aProgressBar1;
  StatusBarPanelIndex1 = aStatusBarPanelIndex1;
  ProgressBar2 = aProgressBar2;
  StatusBarPanelIndex2 = aStatusBarPanelIndex2;
}

void TProgressManager::SetControls(TStatusBarControl* aStatusBar) {
  if (aStatusBar == nullptr) return;
  PlaceInPanel(ProgressBar1, StatusBarPanelIndex1, *aStatusBar);
  PlaceInPanel(ProgressBar2, StatusBarPanelIndex2, *aStatusBar);
}

void TProgressManager::Run(void*, double Min, double Max, const std::string& Hint) {
  RunBar(ProgressBar1, StatusBarPanelIndex1, Min, Max, Hint);
}

void TProgressManager::Run2(void*, double Min, double Max, const std::string& Hint) {
  RunBar(ProgressBar2, StatusBarPanelIndex2, Min, Max, Hint);
}

void TProgressManager::RunFrm(void*, double Min, double Max, const std::string& Hint) {
  RunBar(FrmProgressBar, NoPanel, Min, Max, Hint);
}

void TProgressManager::Change(void*, double Min, double Max, double Position,
                              const std::string& Hint) {
  ChangeBar(ProgressBar1, Min, Max, Position, Hint);
}

void TProgressManager::Change2(void*, double Min, double Max, double Position,
                               const std::string& Hint) {
  ChangeBar(ProgressBar2, Min, Max, Position, Hint);
}

void TProgressManager::ChangeFrm(void*, double Min, double Max, double Position,
                                 const std::string& Hint) {
  ChangeBar(FrmProgressBar, Min, Max, Position, Hint);
}

void TProgressManager::Stop(void*) { StopBar(ProgressBar1); }
void TProgressManager::Stop2(void*) { StopBar(ProgressBar2); }
void TProgressManager::FrmStop(void*) { StopBar(FrmProgressBar); }
