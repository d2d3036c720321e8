#pragma once
// Placement and style of the viewer's windows ("forms", top-level widgets): centring on the
// screen or on the main window, staying on top, stretching controls to their parent's
// width. Qt has no MDI frame in this program: a form that is no stay-on-top window is an
// ordinary window (what the original calls an MDI child).

#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QColor;
class QGroupBox;
class QWidget;
class TActionEx;

class TFormManager {
 public:
  // Follows which window the user activated last, once an application exists.
  TFormManager();
  ~TFormManager();
  TFormManager(const TFormManager&) = delete;
  TFormManager& operator=(const TFormManager&) = delete;

  void CenterFormFromScreen(QWidget* aForm, int XOffset = 0, int YOffset = 0);
  // Centred on the main window's client area, or on its outer frame.
  void CenterFormFromMainForm(QWidget* aForm, int XOffset = 0, int YOffset = 0);
  void CenterForm(QWidget* aForm, int XOffset = 0, int YOffset = 0);
  // The form stays on top when its settings file says so (Boolean key "StayOnTop").
  void CheckStayOnTopMode(QWidget* aForm, bool Local, const std::string& IniFileName);
  void CheckStayOnTopModeEx(QWidget* aForm, bool StayOnTop, bool ElseMDI);
  // There is no MDI frame, so while the program has a main window an ordinary form takes the
  // alternate style; of the two styles here, true is stay on top.
  void CheckCanMDI(QWidget* aForm, bool AlternateFormStyle);
  void ToggleWindowFormStyle(QWidget* aForm);
  void SetMDIMainFormColor(QWidget* aForm, const QColor& aColor);
  // Widens each control to its parent's width less a border; a control without a parent
  // ends the pass.
  void StretchControls(const std::vector<QWidget*>& ControlArray, int DefaulLeftBorder);
  void StretchGraficControls(const std::vector<QWidget*>& ControlArray, int DefaulLeftBorder);
  // The first top-level widget of that class or a class derived from it.
  QWidget* FindForm(const QMetaObject& FormClass);
  template <class TForm>
  TForm* FindForm() {
    return static_cast<TForm*>(FindForm(TForm::staticMetaObject));
  }
  bool IsModal(const QWidget* aForm);
  bool IsStayOnTop(const QWidget* aForm);

  // The application fonts on every control of the form but one named "HelpWindow" and the
  // tree lists: labels and group boxes the label font, bitmap buttons the button font, all
  // others the edit font. A failing control is reported and the others still get theirs.
  void SetDefaultFormDesign(QWidget* aForm);
  // Bold for every edit, combo box, rich edit and date-time edit of the form.
  void SetControlsBold(QWidget* aForm);
  // Ctrl+Tab: the next page of the page control around the focused control (Shift held:
  // the previous one), both wrapping; in a stay-on-top window without one, the visible
  // window activated just before it (Shift: just after it), none past the ends.
  void HandleStrgTab(bool& Handled);
  void CreateQuickHelpAction(QObject* Sender, QWidget* ActionList, std::function<void()> OnExecute);
  // The bottom button bar: ActionList (nil entries are gaps; empty: the form's actions that
  // show in the bar) as bitmap buttons, cancel/take/close and quick help on the right, the
  // others on the left. MoveTopComponent, when given, fills the form above the bar. The bar
  // and the content follow the form's size. Returns the bar (ExistParent when given).
  QGroupBox* CreateFormControlCenterGroupBox(
      QWidget* aForm, const std::vector<TActionEx*>& ActionList, QWidget* MoveTopComponent,
      QGroupBox* ExistParent, std::function<void(QAction*)> OnPopupMenuBottomBarPopup,
      bool ShowDefaultButtons);

  TActionEx* actQuickHelp = nullptr;

  // The visible windows, the one activated last first; windows never activated since the
  // manager exists follow in the application's order.
  std::vector<QWidget*> WindowsByActivation() const;

 private:
  class TActivationOrder;
  std::unique_ptr<TActivationOrder> activationOrder_;
};

extern TFormManager* GlobalFormManager;

// The application's main window: the first visible QMainWindow, else the first one.
QWidget* ApplicationMainForm();
