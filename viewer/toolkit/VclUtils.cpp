/*
 * Works directly on live Qt widgets: each method acts on the form or control it is given, or on
 * what QApplication reports as active or under the mouse. Generating a name and checking one both
 * go through the same case-insensitive search of the form's object tree, so they agree on what is
 * taken. The mouse lookup goes the other way, from the widget under the cursor to the top-level
 * widget that holds it. Turning components into text and back is left to ComponentText, and the
 * one message shown here goes through the current prompt.
 */
#include "VclUtils.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QObject>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "ComponentText.h"
#include "PromptUtils.h"

TVCLManager* GlobalVCLManager = nullptr;

namespace {

// Looks at descendants at every depth but not at the form itself, so a name equal to the form's
// own counts as free.
bool HasObjectNamed(const QObject* form, const QString& name) {
  const auto objects = form->findChildren<QObject*>();
  for (const QObject* object : objects)
    if (object->objectName().compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Depth first, each control before its children.
QWidget* FindControl(QWidget* parent, const QWidget* wanted) {
  const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    if (child == wanted) return child;
    if (QWidget* found = FindControl(child, wanted)) return found;
  }
  return nullptr;
}

}  // namespace

void TVCLManager::DeleteForm(QWidget* form) {
  // Deleting drops any deferred delete still queued for the form, so it is freed once.
  delete form;
}

void TVCLManager::DisableAllTimer(QObject* aForm) {
  if (!aForm) return;
  // The search is recursive, so timers owned by child controls stop too. They are stopped, not
  // deleted, and can be started again.
  const auto timers = aForm->findChildren<QTimer*>();
  for (QTimer* timer : timers) timer->stop();
}

void TVCLManager::SetPageControlActivePageIndex(QTabWidget* aPageControl, int ActivePageIndex) {
  if (!aPageControl) return;
  // With three pages, both -1 and 3 select page 0. On a tab widget without pages Qt ignores the
  // index.
  if (ActivePageIndex < 0 || ActivePageIndex >= aPageControl->count()) ActivePageIndex = 0;
  aPageControl->setCurrentIndex(ActivePageIndex);
}

void TVCLManager::ChangeListItem(QStringList* ItemList, int Index, const QString& Value) {
  // An index outside the list changes nothing; the list never grows here.
  if (ItemList && Index >= 0 && Index < ItemList->size()) (*ItemList)[Index] = Value;
}

void TVCLManager::NextFocusControl(QWidget* aForm, Qt::KeyboardModifiers Shift) {
  if (!aForm) return;
  const bool backwards = Shift.testFlag(Qt::ShiftModifier);
  // The event must be on the heap, because postEvent takes ownership and Qt deletes it after
  // delivery. It is handled only when the event loop runs again, so the focus has not moved yet
  // when this returns.
  QCoreApplication::postEvent(
      aForm, new QKeyEvent(QEvent::KeyPress, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                           backwards ? Qt::ShiftModifier : Qt::NoModifier));
}

void TVCLManager::DeadFocus() {
  if (QWidget* form = QApplication::activeWindow())
    if (QWidget* focused = form->focusWidget()) focused->clearFocus();
}

void TVCLManager::ReFocus(QWidget* CurrentForm) {
  if (!CurrentForm) return;
  QWidget* focused = CurrentForm->focusWidget();
  if (!focused) return;
  focused->clearFocus();
  // Tested after clearFocus, since a handler that runs on losing the focus may have disabled or
  // hidden the control; it then stays without focus.
  if (focused->isEnabled() && focused->isVisible() && focused->focusPolicy() != Qt::NoFocus)
    focused->setFocus();
}

void TVCLManager::ReFocusEx(QWidget* CurrentForm) {
  if (!CurrentForm) return;
  if (QWidget* focused = CurrentForm->focusWidget()) focused->clearFocus();
}

QString TVCLManager::MakeNewComponentIncName(const QObject* aForm, const QString& Name) const {
  int n = 1;
  // With "edit1" and "Edit3" on the form, "Edit" gives "Edit2": gaps are filled, and case makes no
  // difference.
  if (aForm)
    while (HasObjectNamed(aForm, Name + QString::number(n))) ++n;
  return Name + QString::number(n);
}

QString TVCLManager::CreateObjectName(const QObject* aForm, const QString& ComponentName) const {
  return MakeNewComponentIncName(aForm, ComponentName);
}

bool TVCLManager::IsNewComponentNameOk(const QObject* aForm, const QString& ComponentName) const {
  // An empty name passes without a message, as does any name when there is no form to compare
  // with.
  if (!aForm || ComponentName.isEmpty() || !HasObjectNamed(aForm, ComponentName)) return true;
  // The plain message box, through the prompt like every other message.
  TPromptRequest request;
  request.Kind = TPromptKind::Information;
  request.Caption = QApplication::applicationDisplayName().toStdString();
  request.Text = "Dieser Name ist bereits vergeben!";
  request.Buttons = {{"OK", mrOk}};
  request.DefaultResult = mrOk;
  request.CancelResult = mrOk;
  CurrentPrompt().Ask(request);
  return false;
}

QPoint TVCLManager::GetScreenClient(const QWidget* Control) const {
  if (!Control) return {};
  // Going through global coordinates also works for a control that is a window of its own; without
  // a parent the result is the global position.
  const QPoint origin = Control->mapToGlobal(QPoint(0, 0));
  const QWidget* parent = Control->parentWidget();
  return parent ? parent->mapFromGlobal(origin) : origin;
}

int TVCLManager::ObjectCount(const QObject* aControl) const {
  if (!aControl || !aControl->isWidgetType()) return 0;
  return static_cast<int>(aControl->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

bool TVCLManager::GetDelphiFormAndControlOfPoint(QWidget*& aForm, QWidget*& aWinControl) const {
  aForm = nullptr;
  aWinControl = nullptr;
  const QWidget* hit = QApplication::widgetAt(QCursor::pos());
  if (!hit) return false;
  const auto forms = QApplication::topLevelWidgets();
  for (QWidget* form : forms) {
    // A hit on the form's bare surface returns true with aWinControl still null, so callers must
    // test it separately.
    if (form == hit) {
      aForm = form;
      return true;
    }
    if (QWidget* control = FindControl(form, hit)) {
      aForm = form;
      aWinControl = control;
      return true;
    }
  }
  return false;
}

std::string TVCLManager::ComponentToString(const QObject& Component) const {
  return ComponentToText(Component);
}

std::unique_ptr<QObject> TVCLManager::StringToComponent(const std::string& Value) const {
  return TextToComponent(Value);
}

std::string TVCLManager::CopyRichEditTextToString(const QTextEdit* aRichEdit) const {
  return aRichEdit == nullptr ? std::string() : aRichEdit->document()->toHtml().toStdString();
}
