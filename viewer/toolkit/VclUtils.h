#pragma once
// Small operations on the viewer's windows ("forms": top-level widgets): freeing a form,
// moving or parking the keyboard focus, unique object names, the form and control under
// the mouse, switching off a form's timers.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <Qt>
#include <memory>
#include <string>
#include <type_traits>

class QObject;
class QTabWidget;
class QTextEdit;

class TVCLManager {
 public:
  // Frees the form Obj refers to, once, and empties Obj. Nothing when Obj is empty or no
  // window. Call it from outside the form's own event handlers.
  template <class TForm>
  void ReleaseAndNil(TForm*& Obj) {
    static_assert(std::is_base_of_v<QWidget, TForm>, "a form is a widget");
    if (Obj == nullptr || !Obj->isWindow()) return;
    QWidget* form = Obj;
    Obj = nullptr;
    DeleteForm(form);
  }
  // Stops every timer the form holds.
  void DisableAllTimer(QObject* aForm);
  // Page ActivePageIndex, or page 0 when there is no such page.
  void SetPageControlActivePageIndex(QTabWidget* aPageControl, int ActivePageIndex);
  void ChangeListItem(QStringList* ItemList, int Index, const QString& Value);

  // Posts a Tab (Shift+Tab with Shift) to the form: the focus moves to the next control.
  void NextFocusControl(QWidget* aForm, Qt::KeyboardModifiers Shift);
  // Takes the focus from every control of the active form.
  void DeadFocus();
  // The form's focused control leaves the focus and takes it again (ReFocusEx: leaves it).
  void ReFocus(QWidget* CurrentForm);
  void ReFocusEx(QWidget* CurrentForm);

  // Name followed by the first number from 1 that no object of the form bears (names
  // compared ignoring case); Name + "1" without a form.
  QString MakeNewComponentIncName(const QObject* aForm, const QString& Name) const;
  QString CreateObjectName(const QObject* aForm, const QString& ComponentName) const;
  // False, after telling the user "Dieser Name ist bereits vergeben!", when an object of
  // the form bears the name already.
  bool IsNewComponentNameOk(const QObject* aForm, const QString& ComponentName) const;

  // The control's origin in the coordinates of its parent widget.
  QPoint GetScreenClient(const QWidget* Control) const;
  // The number of child widgets; 0 for an object that is no widget.
  int ObjectCount(const QObject* aControl) const;
  // The form, and the control of it, under the mouse cursor; false (both empty) when the
  // cursor is over none of the program's forms.
  bool GetDelphiFormAndControlOfPoint(QWidget*& aForm, QWidget*& aWinControl) const;

  // The component and its named children in the text form of ComponentText.h, and back: a
  // new tree without parent that the caller owns. A text that does not read raises.
  std::string ComponentToString(const QObject& Component) const;
  std::unique_ptr<QObject> StringToComponent(const std::string& Value) const;
  // The rich edit's content in Qt's rich-text form (HTML, UTF-8); empty without an edit.
  std::string CopyRichEditTextToString(const QTextEdit* aRichEdit) const;

 private:
  void DeleteForm(QWidget* form);
};

extern TVCLManager* GlobalVCLManager;
