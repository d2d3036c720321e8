#include "FormManagerUtils.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "RegistryUtils.h"
#include "WindowPlacement.h"

TFormManager* GlobalFormManager = nullptr;

namespace {

// The form's outer size (with its frame, when the window system tells it).
QSize OuterSize(const QWidget& form) { return form.frameGeometry().size(); }

void CenterOn(QWidget& form, const TPlacementRect& area, int xOffset, int yOffset) {
  const QSize size = OuterSize(form);
  const TPlacementPoint origin = CenteredOrigin(area, size.width(), size.height(), xOffset, yOffset);
  form.move(origin.X, origin.Y);
}

TPlacementRect RectOf(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// Changing window flags hides a window; it comes back where it was.
void SetFlagsKeepingBounds(QWidget& form, Qt::WindowFlags flags) {
  const QRect bounds = form.geometry();
  const bool visible = form.isVisible();
  form.setWindowFlags(flags);
  form.setGeometry(bounds);
  if (visible) form.show();
}

void MakeStayOnTop(QWidget& form) {
  SetFlagsKeepingBounds(form, Qt::Tool | Qt::WindowStaysOnTopHint);
}

void MakeOrdinaryWindow(QWidget& form) { SetFlagsKeepingBounds(form, Qt::Window); }

}  // namespace

QWidget* ApplicationMainForm() {
  QWidget* first = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget) == nullptr) continue;
    if (widget->isVisible()) return widget;
    if (first == nullptr) first = widget;
  }
  return first;
}

void TFormManager::CenterFormFromScreen(QWidget* aForm, int XOffset, int YOffset) {
  if (aForm == nullptr) return;
  QScreen* screen = aForm->screen() != nullptr ? aForm->screen() : QApplication::primaryScreen();
  if (screen == nullptr) return;
  CenterOn(*aForm, RectOf(screen->geometry()), XOffset, YOffset);
}

void TFormManager::CenterFormFromMainForm(QWidget* aForm, int XOffset, int YOffset) {
  QWidget* main = ApplicationMainForm();
  if (aForm == nullptr || main == nullptr) return;
  CenterOn(*aForm, RectOf(QRect(main->mapToGlobal(QPoint(0, 0)), main->size())), XOffset,
           YOffset);
}

void TFormManager::CenterForm(QWidget* aForm, int XOffset, int YOffset) {
  QWidget* main = ApplicationMainForm();
  if (aForm == nullptr || main == nullptr) return;
  CenterOn(*aForm, RectOf(main->frameGeometry()), XOffset, YOffset);
}

void TFormManager::CheckStayOnTopMode(QWidget* aForm, bool Local, const std::string& IniFileName) {
  if (aForm == nullptr) return;
  try {
    TFileRegistry store(aForm, Local, false, IniFileName, -1, true, true);
    if (store.ReadBool("StayOnTop", false)) MakeStayOnTop(*aForm);
  } catch (...) {
  }
}

void TFormManager::CheckStayOnTopModeEx(QWidget* aForm, bool StayOnTop, bool ElseMDI) {
  if (aForm == nullptr) return;
  if (StayOnTop)
    MakeStayOnTop(*aForm);
  else if (ElseMDI)
    MakeOrdinaryWindow(*aForm);
}

void TFormManager::CheckCanMDI(QWidget* aForm, bool AlternateStayOnTop) {
  if (aForm == nullptr || ApplicationMainForm() == nullptr || IsStayOnTop(aForm)) return;
  if (AlternateStayOnTop) MakeStayOnTop(*aForm);
}

void TFormManager::ToggleWindowFormStyle(QWidget* aForm) {
  if (aForm == nullptr) return;
  if (IsStayOnTop(aForm))
    MakeOrdinaryWindow(*aForm);
  else
    MakeStayOnTop(*aForm);
}

void TFormManager::SetMDIMainFormColor(QWidget* aForm, const QColor& aColor) {
  if (aForm == nullptr) return;
  QPalette palette = aForm->palette();
  palette.setColor(QPalette::Window, aColor);
  aForm->setPalette(palette);
  aForm->setAutoFillBackground(true);
  aForm->update();
}

void TFormManager::StretchControls(const std::vector<QWidget*>& ControlArray,
                                   int DefaulLeftBorder) {
  for (QWidget* control : ControlArray) {
    if (control == nullptr || control->parentWidget() == nullptr) return;
    const int parentWidth = control->parentWidget()->width();
    if (control->x() > 20 || parentWidth - 52 >= control->width())
      control->resize(parentWidth - DefaulLeftBorder - control->x(), control->height());
    else
      control->resize(parentWidth - 2 * control->x(), control->height());
  }
}

void TFormManager::StretchGraficControls(const std::vector<QWidget*>& ControlArray,
                                         int DefaulLeftBorder) {
  for (QWidget* control : ControlArray) {
    if (control == nullptr || control->parentWidget() == nullptr) return;
    const int parentWidth = control->parentWidget()->width();
    if (control->x() < 16 && parentWidth - 42 < control->width())
      control->resize(parentWidth - 2 * control->x(), control->height());
    else
      control->resize(parentWidth - DefaulLeftBorder - control->x(), control->height());
  }
}

QWidget* TFormManager::FindForm(const QMetaObject& FormClass) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->metaObject()->inherits(&FormClass)) return widget;
  return nullptr;
}

bool TFormManager::IsModal(const QWidget* aForm) {
  return aForm != nullptr && aForm->isVisible() && aForm->windowModality() != Qt::NonModal;
}

bool TFormManager::IsStayOnTop(const QWidget* aForm) {
  return aForm != nullptr && aForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}
