/*
 * Builds the main window and keeps at most one view alive in it. The navigation bar, a reset or
 * another caller names a view; SwitchToView frees the shown one and lets a factory build the next.
 * From then on the ViewKinds entry found by viewKind_ decides what refreshing, updating, keys,
 * resizing, printing and repainting do. The constructor creates the frame and title strip, while
 * Initialisize and UpdateMainBar add the popups, progress panel and bar later, so the handlers
 * check for those parts. While a question is open, a switch is stored and carried out once the
 * question is closed.
 */
#include "FMXForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStackedWidget>
#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "AsciiText.h"
#include "ColorConversion.h"
#include "ControlCheckerUtils.h"
#include "DesignConstants.h"
#include "DropDownUtils.h"
#include "FolderDefs.h"
#include "HCControlsUtils.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "LoggerUtils.h"
#include "MainBarUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "PromptUtils.h"
#include "ProtocolUtils.h"
#include "ShowMessageFrm.h"
#include "ToolkitGuard.h"
#include "YesNoFrm.h"

QPointer<TFireMonkeyForm> FireMonkeyForm;

namespace {

constexpr TAlphaColor ButtonColor = 0xFF1F497D;
constexpr TAlphaColor ColorWhite = 0xFFFFFFFF;
constexpr int TopHeight = 60;
constexpr int BottomHeight = 23;
constexpr int MainBarWidth = 200;
// Measured from the form's right edge to the bar's left end: with a width of 200 the bar ends 210
// pixels before that edge.
constexpr int ProgressRightOffset = 410;
constexpr int ProgressWidth = 200;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The texts of the tables below (view captions) pass through here; literals are translated
// where they stand, so the translation table's check finds them.
QString Translated(const char* text) { return FromUtf8(TranslateText(text)); }

// Inside a catch block: the message of what was thrown.
std::string CaughtMessage() {
  try {
    // Rethrows the exception being handled so that it can be sorted by type. Outside a catch block
    // there is none, and this statement would end the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The failures of the view switching go to the trace log only.
void TraceCaught(std::string_view prefix) {
  const std::string line = std::string(prefix) + CaughtMessage();
  if (GlobalLogger != nullptr) GlobalLogger->Write(line);
}

// What each call of the main form does on a view of that kind.
enum class TViewCall : uint8_t { None, UpdateView, UpdateListe, Refresh };

struct TViewKind {
  const char* Name;     // the main bar's ID, never translated
  const char* Caption;  // the title strip's text
  bool CaptionTranslated;
  TViewCall OnRefresh;  // F5, "Aktualisieren", a changed row or table
  TViewCall OnUpdate;   // UpdateMainView
  bool Keys;            // gets the keys the main form passes on
  bool Resizes;         // told when the form is resized
  bool Prints;          // printed from the main menu
  bool Repaints;        // its list repainted when rows change in place
};

// Name ties an entry to the bar buttons' IDs and to the factories, so it must match both; the
// caption may differ, as "Kontakte" shown as "Teilnehmer" does. On "Dienst" F5 calls Refresh but
// UpdateMainView calls UpdateView, and on "Einstellungen" and "Protokoll" UpdateMainView does
// nothing.
constexpr std::array<TViewKind, 7> ViewKinds = {{
    {"Transaktionen", "Transaktionen", true, TViewCall::UpdateView, TViewCall::UpdateView, true,
     true, true, true},
    {"Kontakte", "Teilnehmer", true, TViewCall::UpdateListe, TViewCall::UpdateListe, true, true,
     false, true},
    {"Verbindungen", "Verbindungen", true, TViewCall::UpdateListe, TViewCall::UpdateListe, true,
     true, true, true},
    {"Sockets", "Sockets", true, TViewCall::UpdateListe, TViewCall::UpdateListe, true, false, false,
     true},
    {"Einstellungen", "Einstellungen", true, TViewCall::UpdateView, TViewCall::None, false, false,
     true, false},
    {"Dienst", "Dienst", true, TViewCall::Refresh, TViewCall::UpdateView, false, false, false,
     false},
    {"Protokoll", "Protokoll", false, TViewCall::Refresh, TViewCall::None, false, false, true,
     false},
}};

// Gives nullptr for an unknown name, and for the empty viewKind_ that stands for "no view shown";
// callers then do nothing. The entries are static, so the pointer stays valid.
const TViewKind* KindOf(std::string_view name) {
  for (const TViewKind& kind : ViewKinds)
    if (SameTextAscii(kind.Name, name)) return &kind;
  return nullptr;
}

void Call(TViewBase* view, TViewCall call) {
  if (view == nullptr) return;
  switch (call) {
    case TViewCall::UpdateView:
      view->UpdateView();
      break;
    case TViewCall::UpdateListe:
      view->UpdateListe();
      break;
    case TViewCall::Refresh:
      view->Refresh();
      break;
    case TViewCall::None:
      break;
  }
}

// The bullet's icon; where the icon file is missing, a ball of the same colour is drawn so
// the state still shows.
QImage BulletImage(bool connected) {
  QImage image;
  if (image.load(IconFileName(connected ? "bullet_ball_green" : "bullet_ball_red"))) return image;
  image = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before the ball is drawn over part of
  // it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = connected ? QColor(0x2E, 0xA0, 0x43) : QColor(0xD0, 0x30, 0x30);
  // The bright centre lies up and left of the ball's middle at (8, 8), which makes the disc look
  // round.
  QRadialGradient gradient(QPointF(6, 5), 9);
  gradient.setColorAt(0, base.lighter(170));
  gradient.setColorAt(1, base.darker(120));
  painter.setBrush(gradient);
  painter.setPen(QPen(base.darker(150), 1));
  painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  return image;
}

// One button of the navigation bar.
struct TBarButton {
  const char* ID;
  const char* Caption;
};

// "Transaktionen" is not listed here because the bar's header button, set up in UpdateMainBar,
// leads to it.
constexpr std::array<TBarButton, 4> TopButtons = {{
    {"Kontakte", "Kontakte"},
    {"Verbindungen", "Verbindungen"},
    {"Sockets", "Sockets"},
    {"Einstellungen", "Einstellungen"},
}};

// The bottom list stacks up from the bar's bottom edge: "Beenden" lowest, then the two
// views no other button leads to.
constexpr std::array<TBarButton, 3> BottomButtons = {{
    {"Beenden", "Beenden"},
    {"Protokoll", "Protokoll"},
    {"Dienst", "Dienst"},
}};

void FillBarList(TMainButtons& list, const auto& buttons) {
  std::vector<TMainButtonDef> defs;
  for (const TBarButton& button : buttons) defs.push_back({button.ID, button.Caption, 50});
  AddMainButtons(list, defs);
}

// Counts the widgets below parent, not parent itself: two child widgets, one of which holds a
// third, give 3. Children that are not widgets are skipped together with what they own.
int CountControls(const QWidget* parent) {
  int count = 0;
  for (const QObject* child : parent->children())
    if (const auto* widget = qobject_cast<const QWidget*>(child))
      count += 1 + CountControls(widget);
  return count;
}

// Walks the same tree as CountControls, a parent before its children, and sends one line per
// widget with its class name and, for a label, its text.
void ReportControls(const QWidget* parent) {
  for (const QObject* child : parent->children()) {
    const auto* widget = qobject_cast<const QWidget*>(child);
    if (widget == nullptr) continue;
    std::string line = widget->metaObject()->className();
    if (const auto* label = qobject_cast<const TLabelControl*>(widget))
      line += " " + label->Text().toStdString();
    if (GlobalProtocolManager != nullptr)
      GlobalProtocolManager->SendToMainThread(ptInfo, line, false, 0, nullptr, false, 0, false);
    ReportControls(widget);
  }
}

}  // namespace

TFireMonkeyForm::TFireMonkeyForm(TViewFactories factories, QWidget* parent)
    : QWidget(parent), factories_(std::move(factories)) {
  setObjectName("FireMonkeyForm");
  FireMonkeyForm = this;
  ActiveViewName.clear();
  // Must come before FormShow, which puts its labels and the menu button into the rectangles
  // created here.
  BuildLayout();
  FormShow();
}

TFireMonkeyForm::~TFireMonkeyForm() {
  // The views first: they sit in the view area, which goes with the form's children.
  FreeAllViews();
  ActiveViewName.clear();
  // Cleared only while it still names this form, so a form created since then stays registered.
  if (FireMonkeyForm == this) FireMonkeyForm = nullptr;
}

namespace {

// A plain filled rectangle without a stroke, aligned in its parent.
TRectangleControl* MakeRectangle(QWidget* parent, const char* name, TAlphaColor fill,
                                 TAlignLayout align, int height = 0) {
  auto* rectangle = new TRectangleControl(parent);
  rectangle->setObjectName(name);
  rectangle->SetFillColor(ToQColor(fill));
  rectangle->SetStrokeKind(TBrushKind::None);
  // Height 0 leaves the size alone, for the rectangles that get it from the form or from their
  // alignment.
  if (height > 0) rectangle->resize(parent->width(), height);
  rectangle->SetAlign(align);
  return rectangle;
}

}  // namespace

// The base rectangle holds the bottom strip and the content rectangle; the content rectangle holds
// the title strip and the view area. The navigation bar joins the base rectangle later, in
// UpdateMainBar.
void TFireMonkeyForm::BuildLayout() {
  BaseRectangle = MakeRectangle(this, "BaseRectangle", ColorWhite, TAlignLayout::None);
  // This rectangle has no alignment, so it follows the form's size only through the calls here and
  // in resizeEvent.
  BaseRectangle->setGeometry(rect());
  BottomRectangle = MakeRectangle(BaseRectangle, "BottomRectangle", ColorWhite,
                                  TAlignLayout::Bottom, BottomHeight);
  ContentRectangle =
      MakeRectangle(BaseRectangle, "ContentRectangle", ColorWhite, TAlignLayout::Client);
  TopRectangle = MakeRectangle(ContentRectangle, "TopRectangle", ColorViewBackground,
                               TAlignLayout::Top, TopHeight);
  connect(TopRectangle, &TControlBase::clicked, this, [this] {
    Guarded("TFireMonkeyForm.TopRectangleOnClick", [this] { TopRectangleOnClick(); });
  });

  // A click that no control of the shown view takes (its empty frame, the bottom strip)
  // closes the open popups, as one on the title strip does.
  for (TRectangleControl* frame : {ContentRectangle, BottomRectangle})
    connect(frame, &TControlBase::clicked, this,
            [this] { Guarded("TFireMonkeyForm.FrameOnClick", [this] { CloseAllPopups(this); }); });

  ViewArea = new QStackedWidget(ContentRectangle);
  ViewArea->setObjectName("ViewArea");
  ::SetAlign(ViewArea, TAlignLayout::Client);
}

void TFireMonkeyForm::FormShow() {
  GlobalImageFolder = ImagesFolder;
  if (GlobalHintControl.isNull()) {
    GlobalHintControl = new THintControl(this, BaseRectangle, false, "Segoe UI", 0xFF000000, 11);
    GlobalHintControl->XOffset = -4;
    GlobalHintControl->YOffset = 20;
  }
  // Makes a repeated call harmless: the title strip's controls below are created once.
  if (ViewCaptionLabel != nullptr) return;
  ViewCaptionLabel = CreateLabel(this, TopRectangle, FromUtf8(TranslateText("Transaktionen")), 100,
                                 19, 300, TitleFontName, TitleFontSize, TitleFontColor,
                                 TitleFontStyle, TTextAlign::Leading, false, 26, 0);
  ViewCaptionLabel->setObjectName("ViewCaptionLabel");
  CountLabel = CreateLabel(this, TopRectangle, QString(), 100, 42, 200, "Calibri", 12, 0xFF000000,
                           0, TTextAlign::Leading, false, 16, 0);
  CountLabel->setObjectName("CountLabel");
  CountLabel->hide();
  MainMenuButton = CreateMenuButton(
      this, TopRectangle, nullptr, 0, 0, 16, 16, [this](QObject*) { MainImageMenuOnClick(); },
      FromUtf8(TranslateText("Hauptmenü")));
  MainMenuButton->setObjectName("MainMenuButton");
  MainMenuButton->SetAlign(TAlignLayout::Right);
  MainMenuButton->SetMargins(QMarginsF(0, 0, 20, 0));
  auto* line = new TLineControl(TopRectangle);
  line->SetLineType(TLineType::Bottom);
  line->SetStrokeColor(ToQColor(ColorTitleLine));
  line->resize(TopRectangle->width(), 1);
  line->SetAlign(TAlignLayout::Bottom);
}

// Sets the icon folder again, so that it has the value ImagesFolder holds when the form is shown
// and not only the one from construction.
void TFireMonkeyForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  GlobalImageFolder = ImagesFolder;
}

QPoint TFireMonkeyForm::MainformPosition() {
  return OnMainformPositionFMX ? OnMainformPositionFMX(this) : QPoint();
}

// May run more than once: popups, progress panel and status image are created only where missing,
// while the offsets and callbacks are set each time.
void TFireMonkeyForm::Initialisize() {
  if (GlobalMainPopupMenu.isNull()) {
    GlobalMainPopupMenu = new TFMXPopupMenu(this, BaseRectangle, false);
    GlobalMainPopupMenu->setObjectName("GlobalMainPopupMenu");
  }
  GlobalMainPopupMenu->OffsetX = 0;
  GlobalMainPopupMenu->OffsetY = 0;
  GlobalMainPopupMenu->ItemHeight = 30;
  if (GlobalMainPopupMenuShadow.isNull())
    GlobalMainPopupMenuShadow = new TFMXPopupMenu(this, BaseRectangle, true);
  const auto position = [this](QObject*) { return MainformPosition(); };
  GlobalMainPopupMenu->OnMainformPosition = position;
  GlobalMainPopupMenuShadow->OnMainformPosition = position;
  if (GlobalHintControl) GlobalHintControl->OnMainformPosition = position;

  if (!ProgressPanel) {
    // The x of 1000 is provisional; the FormResize call at the end moves the bar to its place at
    // the right.
    ProgressPanel = std::make_unique<TProgressPanel>(this, BottomRectangle, 1000, 4, ProgressWidth,
                                                     14, ColorWhite, ButtonColor);
    ProgressPanel->SetMin(0);
    ProgressPanel->SetMax(100);
    ProgressPanel->SetProgress(0);
  }
  if (GlobalPrintManager != nullptr) {
    // The print manager is not owned by the form, so the callback keeps a QPointer and does
    // nothing once the form is gone.
    GlobalPrintManager->OnProgress = [form = QPointer<TFireMonkeyForm>(this)](int done, int total) {
      if (form) form->ShowReportProgress(done, total);
    };
  }
  if (ImageServiceConnected == nullptr) {
    // Drawn over the bar's right end, at the bar's top. It is the strip's child rather than
    // the bar's, so that the two pixels by which it is taller than the bar are not cut off.
    ImageServiceConnected = new TImageControl(BottomRectangle);
    ImageServiceConnected->setObjectName("ImageServiceConnected");
    ImageServiceConnected->resize(16, 16);
    ImageServiceConnected->show();
    // Shows "not connected" until the first real state is reported.
    UpdateServiceConnected(false);
  }
  FormResize();
}

// An existing bar is emptied and filled again, so a second call does not double the buttons.
void TFireMonkeyForm::UpdateMainBar() {
  if (MainBar != nullptr) {
    MainBar->MainButtons().Empty();
    MainBar->MainButtonsBottom().Empty();
  } else {
    MainBar = new TMainBar(this, BaseRectangle, MainBarWidth, ColorMainBar, ColorMainBarButton,
                           ColorMainBarHover, ColorMainBarLine);
    // The rectangle was laid out before the bar existed, so it is laid out again with the bar in
    // it.
    BaseRectangle->Realign();
  }
  MainBar->FontName = MainBarFontName;
  MainBar->FontSize = MainBarFontSize;
  MainBar->FontColor = MainBarFontColor;
  MainBar->FontStyles = MainBarFontStyle;

  TMainButton& header = MainBar->HeaderMainButton();
  header.Caption = "Velmaris\nMail-Server";
  header.Height = 60;
  // The ID is what the dispatch compares, so it stays untranslated.
  header.ID = "Transaktionen";
  header.VertAlign = TTextAlign::Leading;
  header.YOffset = 10;
  FillBarList(MainBar->MainButtons(), TopButtons);
  FillBarList(MainBar->MainButtonsBottom(), BottomButtons);

  MainBar->InitialisizeButtons();
  MainBar->ArangeButtons(MainBar->MainButtons());
  MainBar->MainBarOnExecute = [this](TMainBar* sender, TMainButton* button) {
    MainBarOnExecute(sender, button);
  };
  MainBar->MainDartOnExecute = [this](TMainBar* sender, TMainDart* dart) {
    MainDartOnExecute(sender, dart);
  };
  MainBar->SetEnabled(true);
  MainBar->SetSelectedButton(&header);
}

void TFireMonkeyForm::MainBarOnExecute(TMainBar*, TMainButton* MainButton) {
  // Clicks are ignored until IsInitialisize is set.
  if (MainButton == nullptr || !IsInitialisize) return;
  try {
    const std::string id = MainButton->ID;
    if (SameTextAscii(id, "Transaktionen")) {
      MainBar->SwitchToFirstLevel();
      SwitchToView("Transaktionen");
      MainBar->SetSelectedButton(MainButton);
    } else if (SameTextAscii(id, "Beenden")) {
      // Shutting down needs a clear "yes". On this branch neither the view nor the selected button
      // is changed, so after a "no" the bar still marks the button selected before.
      if (ShowYesNoBox("Programm beenden?", ButtonColor, this, this) == mrYes &&
          GlobalEventHub != nullptr)
        GlobalEventHub->ShutDown(this);
    } else if (const TViewKind* kind = KindOf(id)) {
      // Passes the table's spelling of the name. An ID that no entry knows is ignored.
      SwitchToView(kind->Name);
      MainBar->SetSelectedButton(MainButton);
    }
  } catch (...) {
    TraceCaught("TfrmMain.MainBarOnExecute... ");
  }
}

void TFireMonkeyForm::MainDartOnExecute(TMainBar*, TMainDart*) { SwitchToView("Transaktionen"); }

// Only hides the shown view; FreeAllViews destroys it. A failure while hiding is logged here, so
// SwitchToView still goes on to free the view.
void TFireMonkeyForm::UnvisibleAllViews() {
  CloseAllPopups(this);
  ResetGlobalDropDown();
  try {
    if (view_) view_->SetVisible(false);
  } catch (...) {
    TraceCaught("TfrmMain.UnvisibleAllViews... ");
  }
}

void TFireMonkeyForm::FreeAllViews() {
  CloseAllPopups(this);
  // Taken out of the member first, so that code running while the view is destroyed finds no
  // current view in the form.
  std::unique_ptr<TViewBase> old = std::move(view_);
  viewKind_.clear();
  // QStackedWidget gives the widget up without deleting it; the deletion is left to the
  // unique_ptr.
  if (old && ViewArea != nullptr) ViewArea->removeWidget(old.get());
  old.reset();
}

// Returns true when the caller must stop because its request has been stored. Only the newest view
// name is kept, but a reset sticks: a reset followed by a switch to "Kontakte" becomes
// {"Kontakte", true}, which rebuilds the first view and then shows "Kontakte".
bool TFireMonkeyForm::DeferWhileQuestionOpen(const std::string& view, bool reset) {
  // A switch destroys the shown view, whose own code may still be waiting for the answer to the
  // open question.
  if (OpenPromptCount() == 0) return false;
  const bool waiting = deferredSwitch_.has_value();
  // A reset asked earlier still rebuilds the view a later switch names.
  deferredSwitch_ = TDeferredSwitch{view, reset || (waiting && deferredSwitch_->Reset)};
  // The callback of the first request is still pending and will read the replaced value, so no
  // second one is registered.
  if (waiting) return true;
  WhenNoPromptOpen(this, [this] {
    // A switch that went through in the meantime has emptied the request.
    if (!deferredSwitch_) return;
    // Emptied before switching, so a request that has to wait again starts with a callback of its
    // own.
    const TDeferredSwitch next = *std::exchange(deferredSwitch_, std::nullopt);
    if (next.Reset) {
      ResetView();
      // ResetView has already shown "Transaktionen", so only another name needs a second switch.
      if (!SameTextAscii(next.View, "Transaktionen")) SwitchToView(next.View);
    } else {
      SwitchToView(next.View);
    }
  });
  return true;
}

void TFireMonkeyForm::SwitchToView(const std::string& View, const std::string&) {
  if (DeferWhileQuestionOpen(View, false)) return;
  // A switch asked for now replaces one that waited for a question.
  deferredSwitch_.reset();
  // Asking for the active view does nothing; ResetView clears ActiveViewName first to force a
  // rebuild.
  if (SameTextAscii(View, ActiveViewName)) return;
  try {
    UnvisibleAllViews();
    // The old view goes before the new one is built, so two views never exist side by side.
    FreeAllViews();
    CountLabel->hide();
    if (const TViewKind* kind = KindOf(View)) {
      auto factory = factories_.end();
      for (auto it = factories_.begin(); it != factories_.end(); ++it)
        if (SameTextAscii(it->first, kind->Name) && it->second) factory = it;
      if (factory != factories_.end()) {
        std::unique_ptr<TViewBase> view = factory->second(ViewArea);
        if (view) {
          ViewArea->addWidget(view.get());
          ViewArea->setCurrentWidget(view.get());
          // view_ owns the view although the view area is its Qt parent, which is why FreeAllViews
          // takes it out of the area before deleting it.
          view_ = std::move(view);
          viewKind_ = kind->Name;
          view_->SetVisible(true);
        }
      }
      // The caption is set even when no factory delivered a view; the area below then stays empty.
      ViewCaptionLabel->SetText(kind->CaptionTranslated ? Translated(kind->Caption)
                                                        : QString::fromUtf8(kind->Caption));
      ViewCaptionLabel->move(100, ViewCaptionLabel->y());
      if (SameTextAscii(kind->Name, "Kontakte")) {
        const int count = GlobalKontakte != nullptr ? GlobalKontakte->Count() : 0;
        CountLabel->SetText(QString("(%1)").arg(count));
        CountLabel->show();
      }
    }
    // Set last, after the view is built and shown. A name without an entry in ViewKinds is stored
    // too, and asking for it again then does nothing.
    ActiveViewName = View;
  } catch (...) {
    // A view that failed while being built is not shown. No view is shown now, so the next
    // switch builds whatever it names, the view shown before included.
    view_.reset();
    viewKind_.clear();
    ActiveViewName.clear();
    TraceCaught("SwitchToView... ");
  }
}

void TFireMonkeyForm::ResetView() {
  if (DeferWhileQuestionOpen("Transaktionen", true)) return;
  // Without this SwitchToView would return at once when "Transaktionen" is already active, and the
  // old view would stay.
  ActiveViewName.clear();
  SwitchToView("Transaktionen");
  if (MainBar != nullptr) MainBar->SetSelectedButton(&MainBar->HeaderMainButton());
}

void TFireMonkeyForm::RefreshViews() {
  const TViewKind* kind = KindOf(viewKind_);
  if (kind != nullptr) Call(view_.get(), kind->OnRefresh);
}

// The shown view gets the first chance to follow the single row. Only when it returns false, or no
// view is shown, does the full refresh of its kind follow.
void TFireMonkeyForm::RowChanged(TTableKind table, const std::string& id, TRowChange change) {
  if (view_ && view_->ApplyRowChange(table, id, change)) return;
  RefreshViews();
}

void TFireMonkeyForm::RepaintMainView() {
  const TViewKind* kind = KindOf(viewKind_);
  if (kind != nullptr && kind->Repaints && view_) view_->RepaintList();
}

void TFireMonkeyForm::UpdateMainView() {
  const TViewKind* kind = KindOf(viewKind_);
  if (kind != nullptr) Call(view_.get(), kind->OnUpdate);
}

void TFireMonkeyForm::WM_KEYDOWN(uint16_t Key, Qt::KeyboardModifiers Shift) {
  // Esc and F5 come before the check for modal boxes, so closing popups and refreshing work while
  // a box is open; the other keys do not reach the view then.
  if (Key == 27) {
    CloseAllPopups(this);
    return;
  }
  if (Key == 116) {
    RefreshViews();
    return;
  }
  QWidget* active = QApplication::activeWindow();
  if (qobject_cast<TfrmYesNo*>(active) != nullptr ||
      qobject_cast<TfrmShowMessage*>(active) != nullptr || IsModalFormOpen())
    return;
  const TViewKind* kind = KindOf(viewKind_);
  // Only kinds marked for keys get them; "Dienst", for example, does not.
  if (kind != nullptr && kind->Keys && view_) view_->HandleKey(Key, Shift);
}

// Returns true when Tab has been dealt with here, and false when it is left to the focused control
// or nothing has the focus.
bool TFireMonkeyForm::TabIsPressed(bool bVK_CONTROL, bool bVK_SHIFT, bool bVK_MENU) {
  QWidget* active = QApplication::activeWindow();
  if (active == nullptr) return false;
  QWidget* focused = active->focusWidget();
  // The HTML editor keeps Tab for itself. It is recognised by its exact class name, so renaming
  // that class must be followed here.
  if (focused == nullptr || std::string_view(focused->metaObject()->className()) == "THtmlEditor")
    return false;
  // A view with fields of its own walks them itself; Ctrl or Shift walks back.
  if (view_ && view_->isAncestorOf(focused) && !(bVK_CONTROL && bVK_SHIFT) &&
      view_->HandleTab(bVK_CONTROL || bVK_SHIFT))
    return true;
  // Reached when the focus is outside the view, when the view declines the key, or when Ctrl and
  // Shift are held together. Tab counts as handled even without a checker.
  if (GlobalControlChecker != nullptr)
    GlobalControlChecker->DoTabKey(active, bVK_CONTROL, bVK_SHIFT, bVK_MENU);
  return true;
}

void TFireMonkeyForm::FillAndOpenMainMenu() {
  CloseAllPopups(this);
  if (GlobalMainPopupMenu.isNull()) return;
  TFMXPopupMenu& menu = *GlobalMainPopupMenu;
  // The menu is one global object used for each opening, so the items of the last time must go
  // first.
  menu.Clear();
  menu.ListPanel().SetWidth(180);
  // The horizontal offset below is this width negated; change both together.
  menu.OffsetX = -180;
  menu.OffsetY = -20;
  menu.AddItem(
      24, 6, TranslateText("Aktualisieren (F5)"), "Aktualisieren", 0,
      [this](TInfoItem* entry) { PopupMenuAktualisierenOnClick(entry); }, IconFileName("Refresh"));
  menu.AddItem(
      24, 6, TranslateText("Drucken"), "Drucken", 0,
      [this](TInfoItem* entry) { PopupMenuDruckenOnClick(entry); }, IconFileName("PDF"));
  // Needs the complete item list, so it follows the last AddItem and precedes Popup.
  menu.ArangeItems();
  menu.Popup();
}

void TFireMonkeyForm::PopupMenuAktualisierenOnClick(TInfoItem*) {
  CloseAllPopups(this);
  RefreshViews();
}

void TFireMonkeyForm::PopupMenuDruckenOnClick(TInfoItem* Sender) {
  CloseAllPopups(this);
  // Compares the untranslated tag, not the caption, so it works in whatever language the menu is
  // shown.
  if (Sender == nullptr || Sender->TagString != "Drucken") return;
  const TViewKind* kind = KindOf(viewKind_);
  // Kinds not marked for printing, such as "Kontakte" and "Sockets", ignore the menu item.
  if (kind != nullptr && kind->Prints && view_) view_->Drucken();
}

void TFireMonkeyForm::TopRectangleOnClick() { CloseAllPopups(this); }

void TFireMonkeyForm::MainImageMenuOnClick() {
  CloseAllPopups(this);
  FillAndOpenMainMenu();
}

void TFireMonkeyForm::AddProtocol(const TProtocolItem& ProtocolItem) {
  // An exact comparison is enough, since viewKind_ is copied from the table's Name. Entries that
  // arrive while another view is shown are not kept here.
  if (viewKind_ == "Protokoll" && view_) view_->AddItem(ProtocolItem);
}

void TFireMonkeyForm::OnTablesAreLoaded() { RefreshViews(); }

// The handlers for the service values and the "TagesProtokoll" come through here as well, so each
// of the three updates the whole "Dienst" view.
void TFireMonkeyForm::OnServiceOptionsIsLoaded() {
  if (viewKind_ == "Dienst" && view_) view_->UpdateView();
}

void TFireMonkeyForm::OnServiceValuesIsLoaded() { OnServiceOptionsIsLoaded(); }

void TFireMonkeyForm::OnTagesProtokollIsLoaded() { OnServiceOptionsIsLoaded(); }

void TFireMonkeyForm::OnClientListIsLoaded() {
  if (viewKind_ == "Verbindungen" && view_) view_->UpdateListe();
}

void TFireMonkeyForm::OnReadySMTP(void* Sender, TKontakt*) {
  if (viewKind_ == "Kontakte" && view_) view_->RefreshView(Sender);
}

void TFireMonkeyForm::UpdateServiceConnected(bool Connected) {
  try {
    // Stored before the image is checked, so the state is remembered even if there is no image
    // yet.
    serviceConnected_ = Connected;
    if (ImageServiceConnected == nullptr) return;
    ImageServiceConnected->SetImage(BulletImage(Connected));
    ImageServiceConnected->setToolTip(FromUtf8(Connected
                                                   ? TranslateText("mit Dienst verbunden")
                                                   : TranslateText("keine Verbindung zum Dienst")));
    ImageServiceConnected->show();
  } catch (...) {
  }
}

void TFireMonkeyForm::OnReadBytesStart(uint32_t BufferSize) {
  if (!ProgressPanel) return;
  // Set back before the maximum changes, so that an old position cannot lie beyond a smaller new
  // maximum.
  ProgressPanel->SetProgress(0);
  ProgressPanel->SetMax(BufferSize);
  ProgressPanel->SetVisible(true);
}

void TFireMonkeyForm::OnReadBytesRead(uint32_t Position) {
  if (ProgressPanel) ProgressPanel->SetProgress(Position);
}

void TFireMonkeyForm::OnReadBytesEnd() {
  if (ProgressPanel) ProgressPanel->SetProgress(0);
}

void TFireMonkeyForm::ShowProgressBar() {
  if (ProgressPanel) ProgressPanel->SetVisible(true);
}

void TFireMonkeyForm::ShowReportProgress(int done, int total) {
  if (!ProgressPanel) return;
  // A total of 0 or less sets the bar back instead of giving it an empty range.
  if (total <= 0) {
    ProgressPanel->SetProgress(0);
    return;
  }
  ProgressPanel->SetMax(static_cast<uint32_t>(total));
  // A negative count is raised to 0 first; cast directly, -1 would become 4294967295.
  ProgressPanel->SetProgress(static_cast<uint32_t>(std::max(done, 0)));
  ProgressPanel->SetVisible(true);
}

void TFireMonkeyForm::ShowInfo(const std::string& Text) {
  ShowMessageBox(Text, ButtonColor, this, this);
}

void TFireMonkeyForm::ShowMessageEx(const std::string& Text) {
  ShowMessageBox(Text, ButtonColor, this, this);
}

bool TFireMonkeyForm::CanInstallUpdate(const std::string& Version) {
  const std::string text =
      TranslateText("Es ist ein neues Update für Velmaris-Mail-Server vorhanden.") + "\n" +
      TranslateText("Möchten Sie jetzt die Installation durchführen?") + "\n" +
      TranslateText("Version") + " " + Version;
  // Waits for the answer; whatever result is not mrYes counts as a refusal.
  return ShowYesNoBox(text, ButtonColor, this, this) == mrYes;
}

// Goes by whether a box object exists, while CheckFMXModal also asks for its "open" flag.
bool TFireMonkeyForm::IsModalFormOpen() const {
  return GlobalShowMessageForm != nullptr || !GlobalYesNoForm.isNull();
}

void TFireMonkeyForm::CheckFMXModal() {
  if (YesNoFormOpen && GlobalYesNoForm) {
    GlobalYesNoForm->raise();
    GlobalYesNoForm->activateWindow();
  }
  // Handled second, so when both boxes are open the message box is raised last.
  if (GlobalShowMessageOpen && GlobalShowMessageForm != nullptr) {
    GlobalShowMessageForm->raise();
    GlobalShowMessageForm->activateWindow();
  }
}

std::string TFireMonkeyForm::OnGetFileName(const std::string& ExistFileName, QWidget* aEdit,
                                           const std::string& DefaultDirectory) {
  QString start = FromUtf8(DefaultDirectory);
  // "C:/Daten" and "a.txt" give "C:/Daten/a.txt" as the starting point; without a directory the
  // file name stands alone.
  if (!ExistFileName.empty())
    start = start.isEmpty() ? FromUtf8(ExistFileName) : start + "/" + FromUtf8(ExistFileName);
  QString chosen;
  {
    // Covers exactly the time in which the file dialog runs its own event loop; the block ends it
    // before the field is changed.
    const TNestedLoopScope open;
    chosen = QFileDialog::getOpenFileName(this, QString(), start);
  }
  // Cancelling returns an empty string and leaves the field as it was.
  if (chosen.isEmpty()) return {};
  if (auto* edit = qobject_cast<TEditEx*>(aEdit))
    SetEditTextSilent(edit, chosen, edit->isEnabled());
  else if (auto* line = qobject_cast<QLineEdit*>(aEdit)) {
    // Keeps setText from triggering the field's change handlers; the caller learns the path from
    // the return value.
    const QSignalBlocker silent(line);
    line->setText(chosen);
  }
  return chosen.toStdString();
}

int32_t TFireMonkeyForm::GetControlsCount() {
  int32_t count = 0;
  if (GlobalControlChecker != nullptr) {
    // The checker must be given its root before it counts. Its result is added to the number of
    // widgets below the same rectangle.
    GlobalControlChecker->ParentFMX = BaseRectangle;
    count = GlobalControlChecker->GetControlsCount();
  }
  return count + CountControls(BaseRectangle);
}

void TFireMonkeyForm::ProtokollControls() { ReportControls(BaseRectangle); }

void TFireMonkeyForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Comes first, because FormResize arranges parts that lie inside this rectangle.
  BaseRectangle->setGeometry(rect());
  FormResize();
}

// Also called by Initialisize, and possibly before the bar, a view or the panel exists, so each
// part is checked on its own.
void TFireMonkeyForm::FormResize() {
  if (MainBar != nullptr) MainBar->ArangeButtons(MainBar->MainButtons());
  const TViewKind* kind = KindOf(viewKind_);
  if (kind != nullptr && kind->Resizes && view_) view_->OnResize();
  if (ProgressPanel && ProgressPanel->Rectangle() != nullptr) {
    TRectangleControl* bar = ProgressPanel->Rectangle();
    // At a form width of 1200 the bar starts at 790; if it is 200 wide, the status image goes to
    // 970.
    bar->move(width() - ProgressRightOffset, bar->y());
    if (ImageServiceConnected != nullptr) {
      ImageServiceConnected->move(bar->x() + bar->width() - 20, bar->y());
      // Image and bar overlap, so the image is brought to the front after each move.
      ImageServiceConnected->raise();
    }
  }
}
