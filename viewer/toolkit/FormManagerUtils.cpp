/*
 * Positions top-level windows, switches them between stay-on-top and ordinary style, gives their
 * controls fonts and widths, and builds the button bar at a form's bottom. An application-wide
 * event filter records window activations, and Ctrl+Tab handling walks that record when no tab
 * widget takes the key. The bar is rebuilt from scratch on each call: old children go, an anchor
 * object sets the bar's size, the popup menu is refilled, and then buttons are laid out from both
 * edges. The anchor afterwards repeats the placement whenever the form is resized.
 */
#include "FormManagerUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>

#include "ActionUtils.h"
#include "ApplicationFontsUtils.h"
#include "ButtonsEx.h"
#include "FontsQt.h"
#include "KeyStateUtils.h"
#include "LanguageClas.h"
#include "MenuManagerUtils.h"
#include "ProtocolUtils.h"
#include "RegistryUtils.h"
#include "TVJobs.h"
#include "WindowPlacement.h"

TFormManager* GlobalFormManager = nullptr;

// Top-level windows in the order of their last activation, the latest first.
class TFormManager::TActivationOrder : public QObject {
 public:
  // A filter on the application object sees the events of all widgets, so no window has to
  // register itself.
  TActivationOrder() { qApp->installEventFilter(this); }

  // Hidden windows are left out of the result but stay in the record, so a window shown again
  // keeps its old rank until it is activated.
  std::vector<QWidget*> Windows() const {
    std::vector<QWidget*> windows;
    for (const QPointer<QWidget>& w : order_)
      if (w && w->isVisible()) windows.push_back(w);
    return windows;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow()) {
        // Dropping the window's earlier entry keeps each window in the list once, and destroyed
        // windows are cleared in the same pass: with A, B, C recorded, activating C gives C, A, B.
        std::erase_if(order_, [w](const QPointer<QWidget>& p) { return p.isNull() || p == w; });
        order_.insert(order_.begin(), w);
      }
    }
    return false;
  }

 private:
  std::vector<QPointer<QWidget>> order_;
};

TFormManager::TFormManager() {
  // The filter needs an application object; a manager created before it tracks nothing, and
  // WindowsByActivation then falls back to the application's own order.
  if (qApp != nullptr) activationOrder_ = std::make_unique<TActivationOrder>();
}

// Defined here because the unique_ptr can destroy TActivationOrder only where that class is
// complete; in the header it is merely declared.
TFormManager::~TFormManager() = default;

std::vector<QWidget*> TFormManager::WindowsByActivation() const {
  std::vector<QWidget*> windows;
  if (activationOrder_) windows = activationOrder_->Windows();
  if (qApp == nullptr) return windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() &&
        std::find(windows.begin(), windows.end(), w) == windows.end())
      windows.push_back(w);
  return windows;
}

namespace {

// The form's outer size (with its frame, when the window system tells it).
QSize OuterSize(const QWidget& form) { return form.frameGeometry().size(); }

// The outer size is the right one here because move() places a window by its frame, not by its
// client area.
void CenterOn(QWidget& form, const TPlacementRect& area, int xOffset, int yOffset) {
  const QSize size = OuterSize(form);
  const TPlacementPoint origin =
      CenteredOrigin(area, size.width(), size.height(), xOffset, yOffset);
  form.move(origin.X, origin.Y);
}

TPlacementRect RectOf(const QRect& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// Changing window flags hides a window; it comes back where it was.
void SetFlagsKeepingBounds(QWidget& form, Qt::WindowFlags flags) {
  // Bounds and visibility must be read before setWindowFlags, which hides the form; a form that
  // was hidden before stays hidden.
  const QRect bounds = form.geometry();
  const bool visible = form.isVisible();
  form.setWindowFlags(flags);
  form.setGeometry(bounds);
  if (visible) form.show();
}

void MakeStayOnTop(QWidget& form) {
  // These flags replace the whole set instead of adding to it, so other window hints the form had
  // are lost and toggling back does not bring them back.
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
  // The form's own screen is preferred, so on several monitors it is centred where it already is;
  // the full screen geometry counts, including space taken by task bars.
  QScreen* screen = aForm->screen() != nullptr ? aForm->screen() : QApplication::primaryScreen();
  if (screen == nullptr) return;
  CenterOn(*aForm, RectOf(screen->geometry()), XOffset, YOffset);
}

void TFormManager::CenterFormFromMainForm(QWidget* aForm, int XOffset, int YOffset) {
  QWidget* main = ApplicationMainForm();
  if (aForm == nullptr || main == nullptr) return;
  CenterOn(*aForm, RectOf(QRect(main->mapToGlobal(QPoint(0, 0)), main->size())), XOffset, YOffset);
}

void TFormManager::CenterForm(QWidget* aForm, int XOffset, int YOffset) {
  QWidget* main = ApplicationMainForm();
  if (aForm == nullptr || main == nullptr) return;
  CenterOn(*aForm, RectOf(main->frameGeometry()), XOffset, YOffset);
}

void TFormManager::CheckStayOnTopMode(QWidget* aForm, bool Local, const std::string& IniFileName) {
  if (aForm == nullptr) return;
  // A settings store that cannot be opened or read leaves the form in its present style; the
  // exception does not reach the caller.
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

void TFormManager::CheckCanMDI(QWidget* aForm, bool AlternateFormStyle) {
  // Passing false changes nothing, and a form already on top is left alone, which spares it the
  // hide and show of a flag change.
  if (aForm == nullptr || ApplicationMainForm() == nullptr || IsStayOnTop(aForm)) return;
  if (AlternateFormStyle) MakeStayOnTop(*aForm);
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
  // Without this a child widget would not paint the palette's window colour itself.
  aForm->setAutoFillBackground(true);
  aForm->update();
}

void TFormManager::StretchControls(const std::vector<QWidget*>& ControlArray,
                                   int DefaulLeftBorder) {
  for (QWidget* control : ControlArray) {
    if (control == nullptr || control->parentWidget() == nullptr) return;
    const int parentWidth = control->parentWidget()->width();
    // A control near the left edge that almost fills its parent gets equal margins; others get the
    // given right border. In a parent 400 wide with border 10, a control at x 8 and width 360
    // becomes 384, since 348 is less than 360; at width 200 it becomes 382, and one at x 100
    // becomes 290.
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
    // The same choice as in StretchControls with tighter limits: in a parent 400 wide with border
    // 30, a control at x 10 becomes 380 when it was 370 wide, but 360 when it was 300 wide.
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
  // Visibility is tested too, because a form keeps its modality setting while it is hidden.
  return aForm != nullptr && aForm->isVisible() && aForm->windowModality() != Qt::NonModal;
}

bool TFormManager::IsStayOnTop(const QWidget* aForm) {
  return aForm != nullptr && aForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// ---- Form design and the bottom button bar ----

namespace {

constexpr int BarMargin = 12;
constexpr int BarInnerMargin = 8;
constexpr int BarGap = 4;
constexpr int DefaultButtonWidth = 96;
constexpr int BarHeight = 41;
constexpr int ButtonHeight = 25;

QString LanguageWord(int number) {
  return QString::fromStdString(LanguageSlotText(GlobalLanguages2, number));
}

template <class F>
void ForEachDesignedControl(QWidget* aForm, const char* where, F&& apply) {
  for (QWidget* control : aForm->findChildren<QWidget*>()) {
    // The search is recursive and skips just the widget of this name; widgets inside it are still
    // visited.
    if (control->objectName() == QLatin1String("HelpWindow")) continue;
    try {
      apply(control);
    } catch (const std::exception& e) {
      if (GlobalProtocolManager != nullptr)
        GlobalProtocolManager->SendToMainThread(ptException, std::string(where) + e.what());
    }
  }
}

// Keeps the bar at the form's bottom, its right-hand buttons at the bar's right edge and
// the content between the two, as the form changes its size.
class TBottomBarAnchor : public QObject {
 public:
  // The bar owns the anchor, so deleting the bar or its children also removes the event filter
  // from the form. Content is held by a guarded pointer because it may be destroyed earlier.
  TBottomBarAnchor(QWidget& form, QGroupBox& bar, QWidget* content)
      : QObject(&bar), form_(form), bar_(bar), content_(content) {
    form.installEventFilter(this);
  }
  // Records the distance from the button's left edge to the bar's right edge, so bar and button
  // must have their final geometry first. In a bar 776 wide a button at x 664 stores 112; when the
  // bar grows to 976 it moves to x 864.
  void AnchorRight(QWidget* button) { right_.emplace_back(button, bar_.width() - button->x()); }
  void Arrange() {
    // For a form of 800 by 600 the content gets 776 by 529 at (12, 12) and ends at 541; the bar
    // starts at 549 and ends at 590, leaving 8 pixels between them and 10 below.
    const QSize client = form_.size();
    if (content_)
      content_->setGeometry(BarMargin, BarMargin, client.width() - 2 * BarMargin,
                            client.height() - BarMargin - BarMargin - 47);
    bar_.setGeometry(BarMargin, client.height() - 51, client.width() - 2 * BarMargin, BarHeight);
    for (auto& [button, fromRight] : right_)
      if (button) button->move(bar_.width() - fromRight, button->y());
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false lets the form go on to handle its own resize.
    if (watched == &form_ && event->type() == QEvent::Resize) Arrange();
    return false;
  }

 private:
  QWidget& form_;
  QGroupBox& bar_;
  QPointer<QWidget> content_;
  std::vector<std::pair<QPointer<QWidget>, int>> right_;
};

// The menu is found again by its name, so rebuilding a bar reuses the form's menu instead of
// adding a second one.
QMenu* BottomBarMenu(QWidget& form) {
  for (QMenu* menu : form.findChildren<QMenu*>())
    if (menu->objectName().compare(QLatin1String("PopupMenuBottomBar"), Qt::CaseInsensitive) == 0)
      return menu;
  auto* menu = new QMenu(&form);
  menu->setObjectName(QStringLiteral("PopupMenuBottomBar"));
  return menu;
}

// An enabled item of the bar's popup, made by the menu factory.
TMenuItemEx* AddMenuItem(QWidget& form, QMenu* menu, QAction* parent, const QString& caption,
                         const QString& hint) {
  // Without a global menu manager a temporary one makes the item; it is gone when this function
  // returns.
  TMenuManager fallback;
  TMenuManager& items = GlobalMenuManager != nullptr ? *GlobalMenuManager : fallback;
  TMenuItemEx* item = items.CreatePopupMenuItem(&form, menu, parent, nullptr, caption);
  item->setEnabled(true);
  item->setToolTip(hint);
  item->setStatusTip(hint);
  return item;
}

// The actions the bar shows when the caller names none; also fills the popup's check items.
std::vector<TActionEx*> FormBarActions(QWidget& form, QMenu* menu, QAction* checkParent,
                                       const std::function<void(QAction*)>& onPopup,
                                       bool ShowDefaultButtons) {
  std::vector<TActionEx*> listed;
  for (TActionEx* action : form.findChildren<TActionEx*>()) {
    if (ShowDefaultButtons) {
      if (action->DefaultShowInBottomBar)
        listed.push_back(action);
      else
        action->ShowInBottomBar = false;
    } else if (action->ShowInBottomBar) {
      listed.push_back(action);
    }
    // After the defaults, so that the check mark tells what the bar shows.
    if (onPopup && action->CanShowInBottomBar) {
      TMenuItemEx* item = AddMenuItem(form, menu, checkParent, action->text(), action->toolTip());
      item->ImageIndex = action->ImageIndex;
      item->setCheckable(true);
      item->setChecked(action->ShowInBottomBar);
      // The callback receives just the menu item, so the item carries the action it stands for.
      item->aObject = action;
      // The lambda holds its own copy of the callback, which therefore outlives this call, and the
      // connection ends with the item.
      QObject::connect(item, &QAction::triggered, item, [item, onPopup] { onPopup(item); });
    }
  }
  return listed;
}

// Decides the side of the bar for a button: standard captions, object names, two language words, a
// Tag property of 99 or being the quick help action send it right; everything else goes left.
bool GoesRight(const TActionEx& action) {
  const QString caption = action.text();
  for (TStandardAction which :
       {TStandardAction::Close, TStandardAction::Take, TStandardAction::Cancel}) {
    const std::string& standard = StandardActionTexts(which).Caption;
    // An empty standard caption is skipped, since it would otherwise match every action without
    // text.
    if (!standard.empty() && caption == QString::fromStdString(standard)) return true;
  }
  // The standard actions by name too, so that they stay right while the caption table is
  // empty.
  for (const char* name : {"actClose", "actTake", "actCancel"})
    if (action.objectName() == QLatin1String(name)) return true;
  return caption == LanguageWord(1017) || action.property("Tag").toInt() == 99 ||
         caption == LanguageWord(163) ||
         (GlobalFormManager != nullptr && &action == GlobalFormManager->actQuickHelp);
}

}  // namespace

void TFormManager::SetDefaultFormDesign(QWidget* aForm) {
  if (aForm == nullptr || GlobalApplicationFonts == nullptr) return;
  ForEachDesignedControl(aForm, "TFormManager.SetDefaultFormDesign... ", [](QWidget* control) {
    if (qobject_cast<TVirtualStringTree*>(control) != nullptr) return;
    // The edit font is the default; the tests below replace it for labels, group boxes and bitmap
    // buttons.
    const TFontItem* item = GlobalApplicationFonts->FormularEditControlsFont();
    if (qobject_cast<QLabel*>(control) != nullptr || qobject_cast<QGroupBox*>(control) != nullptr)
      item = GlobalApplicationFonts->FormularLabelControlsFont();
    else if (qobject_cast<TBitBtnEx*>(control) != nullptr)
      item = GlobalApplicationFonts->ButtonFont();
    // Starting from the control's present font keeps the attributes that ToFont does not set.
    QFont font = control->font();
    ToFont(*item, &font);
    control->setFont(font);
  });
}

void TFormManager::SetControlsBold(QWidget* aForm) {
  if (aForm == nullptr) return;
  ForEachDesignedControl(aForm, "TFormManager.SetControlsBold... ", [](QWidget* control) {
    if (qobject_cast<QLineEdit*>(control) == nullptr &&
        qobject_cast<QComboBox*>(control) == nullptr &&
        qobject_cast<QTextEdit*>(control) == nullptr &&
        qobject_cast<QDateTimeEdit*>(control) == nullptr)
      return;
    QFont font = control->font();
    font.setBold(true);
    control->setFont(font);
  });
}

void TFormManager::HandleStrgTab(bool& Handled) {
  Handled = false;
  const bool back = IsKeyDown(VK_SHIFT);
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    auto* pages = qobject_cast<QTabWidget*>(w);
    if (pages == nullptr) continue;
    // A tab widget with a single page cannot switch, so the search stops and the key may still
    // change windows.
    if (pages->count() <= 1) break;
    const int n = pages->count();
    // Adding n - 1 steps back without a negative remainder: with 4 pages, back from page 0 gives 3
    // % 4 = 3, and forward from page 3 gives 4 % 4 = 0.
    pages->setCurrentIndex((pages->currentIndex() + (back ? n - 1 : 1)) % n);
    Handled = true;
    return;
  }
  QWidget* active = QApplication::activeWindow();
  if (active == nullptr || !IsStayOnTop(active)) return;
  std::vector<QWidget*> windows = WindowsByActivation();
  auto it = std::find(windows.begin(), windows.end(), active);
  // The active window may be missing from the list; putting it in front gives the step below a
  // valid starting point.
  if (it == windows.end()) it = windows.insert(windows.begin(), active);
  // The list runs from latest to earliest, so plus one is the window used before this one. Once
  // activated, that window moves to the front, so repeated Ctrl+Tab alternates between the latest
  // two.
  const ptrdiff_t i = (it - windows.begin()) + (back ? -1 : 1);
  if (i >= 0 && i < static_cast<ptrdiff_t>(windows.size())) {
    windows[static_cast<size_t>(i)]->activateWindow();
    windows[static_cast<size_t>(i)]->raise();
  }
  // The key counts as handled even when there was no further window to go to.
  Handled = true;
}

void TFormManager::CreateQuickHelpAction(QObject* Sender, QWidget* ActionList,
                                         std::function<void()> OnExecute) {
  // The action is made once; later calls keep the existing one and ignore their arguments,
  // including the new callback.
  if (actQuickHelp == nullptr && GlobalActionManager != nullptr)
    actQuickHelp =
        GlobalActionManager->CreateQuickHelpAction(Sender, ActionList, std::move(OnExecute));
}

QGroupBox* TFormManager::CreateFormControlCenterGroupBox(
    QWidget* aForm, const std::vector<TActionEx*>& ActionList, QWidget* MoveTopComponent,
    QGroupBox* ExistParent, std::function<void(QAction*)> OnPopupMenuBottomBarPopup,
    bool ShowDefaultButtons) {
  if (aForm == nullptr) return nullptr;
  QGroupBox* bar = ExistParent;
  if (bar == nullptr) {
    // A new bar takes the colour of the form it stands on.
    bar = new QGroupBox(aForm);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, aForm->palette().color(aForm->backgroundRole()));
    bar->setPalette(palette);
    bar->setAutoFillBackground(true);
  }
  // A copy of the list is needed, because each deleted child removes itself from the bar's own
  // list. The old anchor goes too, so it no longer reacts to the form's resizing.
  const QObjectList earlier = bar->children();  // earlier buttons and their anchor
  qDeleteAll(earlier);
  bar->setParent(aForm);
  bar->setFlat(false);
  QFont barFont(QString::fromLatin1(DefaultFontName));
  barFont.setPixelSize(-DefaultFontHeight);
  bar->setFont(barFont);
  auto* anchor = new TBottomBarAnchor(*aForm, *bar, MoveTopComponent);
  // Must run before the buttons are laid out: their positions and the stored right-hand distances
  // depend on the bar's width.
  anchor->Arrange();

  QMenu* menu = BottomBarMenu(*aForm);
  // A reused menu still holds the entries of the previous build.
  menu->clear();
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(bar, &QWidget::customContextMenuRequested, menu,
                   [bar, menu](const QPoint& pos) { menu->popup(bar->mapToGlobal(pos)); });
  QAction* checkParent = nullptr;
  if (OnPopupMenuBottomBarPopup) {
    checkParent = AddMenuItem(*aForm, menu, nullptr, LanguageWord(514), LanguageWord(514));
    TMenuItemEx* defaults =
        AddMenuItem(*aForm, menu, nullptr, LanguageWord(515), LanguageWord(516));
    defaults->Tag = 1;
    QObject::connect(
        defaults, &QAction::triggered, defaults,
        [defaults, OnPopupMenuBottomBarPopup] { OnPopupMenuBottomBarPopup(defaults); });
  }
  // A list given by the caller is used as it stands, so the popup then gets no check items for
  // single actions.
  const std::vector<TActionEx*> actions =
      ActionList.empty()
          ? FormBarActions(*aForm, menu, checkParent, OnPopupMenuBottomBarPopup, ShowDefaultButtons)
          : ActionList;

  // Buttons fill the bar from both ends: left moves rightwards and right moves leftwards, so the
  // first right-hand action in the list ends up outermost.
  int left = BarInnerMargin, right = bar->width() - BarInnerMargin;
  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (TActionEx* action : actions) {
    if (action == nullptr) {
      left += BarInnerMargin;
      continue;
    }
    auto* button = new TBitBtnEx(bar);
    SetButtonAction(button, action);
    if (OnPopupMenuBottomBarPopup) {
      button->setContextMenuPolicy(Qt::CustomContextMenu);
      QObject::connect(
          button, &QWidget::customContextMenuRequested, menu,
          [button, menu](const QPoint& pos) { menu->popup(button->mapToGlobal(pos)); });
    }
    button->setToolTip(action->toolTip());
    button->ImageIndex = action->ImageIndex;
    button->SetNumGlyphs(4);
    // Null entries were skipped above, so this cannot match while actQuickHelp is still null.
    const bool quickHelp = action == actQuickHelp;
    // An action without ExtraWidth or image starts at 96 - 18 = 78 pixels; quick help is set to 20
    // whatever the other values say.
    int width = action->ExtraWidth > 0 ? action->ExtraWidth : DefaultButtonWidth;
    if (action->ImageIndex < 0) width -= 18;
    if (quickHelp) width = 20;
    const int top = (BarHeight - ButtonHeight) / 2 + 1;
    if (!GoesRight(*action)) {
      // Left-hand buttons grow to fit their text: a caption 60 pixels wide needs 93, so a width of
      // 78 becomes 93 while 96 stays.
      width = std::max(width, button->fontMetrics().horizontalAdvance(button->text()) + 33);
      button->setGeometry(left, top, width, ButtonHeight);
      left += width + BarGap;
      tabOrder.emplace_back(button->x(), button);
    } else {
      // In a bar 776 wide, right starts at 768; a default button with an image becomes 104 wide,
      // stands at x 664 and leaves right at 660 for the next one.
      if (button->text() != LanguageWord(1017)) width += 8;
      button->setGeometry(right - width, top, width, ButtonHeight);
      anchor->AnchorRight(button);
      right -= width + BarGap;
      // The factor puts right-hand buttons behind the left-hand ones in the tab order while
      // keeping them sorted by position among themselves: x 664 gives the key 66400.
      tabOrder.emplace_back(100 * button->x(), button);
    }
  }
  std::stable_sort(tabOrder.begin(), tabOrder.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each call links one neighbouring pair, so going through the sorted list in sequence chains all
  // the buttons.
  for (size_t i = 1; i < tabOrder.size(); ++i)
    QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
  // A child added to a form already on screen, or moved to a new parent, stays hidden until it is
  // shown explicitly.
  bar->show();
  return bar;
}
