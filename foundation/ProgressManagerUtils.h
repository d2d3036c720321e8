#pragma once
// Drives up to two progress bars placed in panels of a window's status bar and the bar of a
// progress window. The widget side implements the two small interfaces below.

#include <string>

#include "SpeicherUtils.h"

class TStatusBarControl {
 public:
  virtual ~TStatusBarControl() = default;
  virtual int PanelCount() const = 0;
  virtual double PanelWidth(int index) const = 0;
  virtual double Height() const = 0;
};

class TProgressBarControl {
 public:
  virtual ~TProgressBarControl() = default;
  virtual void SetParentStatusBar(TStatusBarControl* statusBar) = 0;
  virtual TStatusBarControl* ParentStatusBar() const = 0;  // nullptr when not in a status bar
  virtual void SetBounds(double left, double top, double width, double height) = 0;
  virtual void SetWidth(double width) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual double Min() const = 0;
  virtual void SetMin(double value) = 0;  // may throw when it would pass Max
  virtual void SetMax(double value) = 0;  // may throw when it would pass Min
  virtual void SetPosition(double value) = 0;
  virtual void SetHint(const std::string& hint) = 0;
};

// The manager does not own the bars. Every bar operation swallows the bar's exceptions.
class TProgressManager {
 public:
  TProgressBarControl* ProgressBar1 = nullptr;
  int StatusBarPanelIndex1 = 0;
  TProgressBarControl* ProgressBar2 = nullptr;
  int StatusBarPanelIndex2 = 0;
  TProgressBarControl* FrmProgressBar = nullptr;

  void Initialisize(TProgressBarControl* aProgressBar1, int aStatusBarPanelIndex1,
                    TProgressBarControl* aProgressBar2, int aStatusBarPanelIndex2);
  void SetControls(TStatusBarControl* aStatusBar);

  void Run(void* Sender, double Min, double Max, const std::string& Hint);
  void Run2(void* Sender, double Min, double Max, const std::string& Hint);
  void RunFrm(void* Sender, double Min, double Max, const std::string& Hint);
  void Change(void* Sender, double Min, double Max, double Position, const std::string& Hint);
  void Change2(void* Sender, double Min, double Max, double Position, const std::string& Hint);
  void ChangeFrm(void* Sender, double Min, double Max, double Position, const std::string& Hint);
  void Stop(void* Sender);
  void Stop2(void* Sender);
  void FrmStop(void* Sender);

 private:
  TAllocCount allocCount_{this};
};

extern TProgressManager* GlobalProgressManager;
