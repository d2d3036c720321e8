#pragma once
// Moves the keyboard focus on Tab through a form's edits, memos and check boxes, and, as a
// diagnostic, lists the control tree below a root into "Controls.txt" in the data folder's
// Temp folder every 3000 ms while it is active (it is not by default).

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTimer;

class TControlChecker {
 public:
  TControlChecker();
  ~TControlChecker();
  TControlChecker(const TControlChecker&) = delete;
  TControlChecker& operator=(const TControlChecker&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool value);

  // Counts the widgets below ParentFMX (all depths, the root not counted) and fills List
  // with one line for the root and one for each widget below it.
  int32_t GetControlsCount();
  void Clear() { List.clear(); }
  // One step of the focus in aForm: forwards, or backwards with Ctrl; Ctrl+Shift does
  // nothing. Alt is not used.
  void DoTabKey(QWidget* aForm, bool bVK_CONTROL, bool bVK_SHIFT, bool bVK_MENU);
  // Counts and writes "Controls.txt"; a failed write is reported, and false.
  bool SaveControls();

  QPointer<QWidget> ParentFMX;
  std::vector<std::pair<std::string, QPointer<QObject>>> List;
  // Empty: the data folder's Temp folder, looked up when it is needed, because the
  // checker may be created before the data-folder set-up.
  std::string SaveFolder;

 private:
  std::string Folder() const;
  bool FActive = false;
  std::unique_ptr<QTimer> Timer;
};

extern TControlChecker* GlobalControlChecker;
