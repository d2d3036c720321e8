/*
 * Builds the toolkit's Qt controls and wires their events. The builder functions create a widget
 * under the given parent, place and show it and fill in its text or state; change handlers are
 * attached last, so the initial value reports nothing. Composite classes such as the button, the
 * folder edit and the collapsible panel keep pointers to widgets that a parent may delete first,
 * hence their null checks. In a suggest edit, text changes and keys pass from the edit to its
 * suggestion object, which filters a popup list and writes a pick back into the edit. Event
 * handlers mostly run inside Guarded.
 */
#include "MyControlsUtils.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <algorithm>
#include <cmath>

#include "Animations.h"
#include "ColorConversion.h"
#include "FontsQt.h"
#include "ShadowEffectUtils.h"
#include "ToolkitGuard.h"

// Read anew at each IconFileName call, so it must be set before the builders that load icons run;
// a later change affects only icons loaded afterwards. It needs no trailing slash.
std::string GlobalImageFolder;

// With the folder "img", the name "Menu" gives "img/16x16/Menu.png".
QString IconFileName(const QString& name) {
  return QString::fromStdString(GlobalImageFolder) + "/16x16/" + name + ".png";
}

namespace {

constexpr int HoverMs = 200;  // the platform's default duration of the hover animations
// Shared by the turning dart and the sliding content of TFloatRectangle, so both movements take
// the same time.
constexpr int DartTurnMs = 300;
constexpr qreal DefaultLabelHeight = 24;

// Position and size are rounded separately: x 10.4 with width 5.3 gives 10 and 5. A negative size
// becomes 0, which happens when a builder subtracts its inset from a very small width, such as 5 -
// 8.
QRect ToRect(qreal x, qreal y, qreal w, qreal h) {
  return QRect(qRound(x), qRound(y), std::max(0, qRound(w)), std::max(0, qRound(h)));
}

// Sets the geometry, then shows the control, because Qt keeps a child hidden when it is added to a
// parent that is already visible. The control is returned in its own type so that calls can be
// nested.
template <class T>
T* Place(T* control, qreal x, qreal y, qreal w, qreal h) {
  control->setGeometry(ToRect(x, y, w, h));
  control->show();
  return control;
}

// The vertical part is masked out, so that callers can add their own vertical flag without two of
// them being combined.
Qt::Alignment HorzAlignment(TTextAlign align) {
  return ToQtAlignment(align, TTextAlign::Center) & Qt::AlignHorizontal_Mask;
}

// Family (empty: "Calibri"), size and style; the colour only when one is given, else the
// control keeps its default text colour.
void ApplyFont(QWidget* control, const QString& family, qreal size, TAlphaColor color,
               TFontStyles style) {
  control->setFont(MakeQFont(family, size, style));
  if (color != 0) {
    QPalette palette = control->palette();
    // Input widgets draw their text with the Text role, label-like widgets with WindowText;
    // setting both makes the colour work for either kind.
    palette.setColor(QPalette::Text, ToQColor(color));
    palette.setColor(QPalette::WindowText, ToQColor(color));
    control->setPalette(palette);
  }
}

TRectangleControl* NewFrame(QWidget* parent, TBrushKind strokeKind, TAlphaColor strokeColor) {
  auto* frame = new TRectangleControl(parent);
  frame->SetFillKind(TBrushKind::Solid);
  frame->SetFillColor(ToQColor(ColorFrameFill));
  frame->SetStroke({strokeKind, ToQColor(strokeColor), 0.5, TStrokeDash::Solid});
  return frame;
}

// Connects a control's change signals once; the handlers are looked up at each call, so
// taking them off silences the control.
void WireEdit(TEditEx* edit) {
  // The suggestions react before the handler does, so a handler that asks for SelectedItem() finds
  // the selection already matched to the new text.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] {
    Guarded("TEditEx.OnChangeTracking", [edit] {
      if (edit->Presentation() != nullptr) edit->Presentation()->TextTracking();
      if (edit->OnChangeTracking) edit->OnChangeTracking(edit);
    });
  });
  // Qt sends editingFinished on Enter and on loss of focus, whether or not something was typed.
  // The modified flag, which typing sets and setText clears, limits OnChange to user edits;
  // clearing it afterwards keeps the focus loss that follows an Enter from reporting the same edit
  // again.
  QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit] {
    Guarded("TEditEx.OnChange", [edit] {
      if (edit->isModified() && edit->OnChange) edit->OnChange(edit);
      edit->setModified(false);
    });
  });
}

// Clicks on a control reach the handler with the sender given.
void OnClicked(TControlBase* control, QObject* sender, TControlEvent handler) {
  if (!handler) return;
  // The handler is copied into the connection, so unlike the OnClick fields it can't be exchanged
  // later. The control is the connection's context, which ends the connection with it; the sender
  // is held as a plain pointer and must live as long as the control.
  QObject::connect(control, &TControlBase::clicked, control,
                   [sender, handler] { Guarded("OnClick", [&] { handler(sender); }); });
}

void DrawCaption(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                 const QColor& color, TTextAlign horz, TTextAlign vert) {
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, static_cast<int>(ToQtAlignment(horz, vert)), text);
}

}  // namespace

// ---- TEditEx ----

TEditEx::TEditEx(QWidget* parent) : QLineEdit(parent) { WireEdit(this); }

TEditEx::~TEditEx() = default;

// Zero stands for no colour of its own: it is stored, but the palette is left as it is.
void TEditEx::SetColor(TAlphaColor color) {
  FColor = color;
  ApplyColor();
}

// The colour lives in the palette, which survives style and font changes of the edit.
void TEditEx::ApplyColor() {
  if (FColor == 0) return;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, ToQColor(FColor));
  setPalette(palette);
  setAutoFillBackground(true);
}

// The base class goes first, so that the colour is put on top of whatever the new style has set
// up. Setting the palette raises a palette change and not a style change, so this doesn't call
// itself again.
void TEditEx::changeEvent(QEvent* e) {
  QLineEdit::changeEvent(e);
  if (e->type() == QEvent::StyleChange) Guarded("TEditEx.ApplyStyle", [this] { ApplyColor(); });
}

// show() and hide() end up in this virtual method too. The surrounding frame is a parent of the
// edit, not part of it, and would stay behind as an empty box if it didn't follow.
void TEditEx::setVisible(bool visible) {
  QLineEdit::setVisible(visible);
  if (ParentRectangle) ParentRectangle->setVisible(visible);
}

// Asking for the suggest style again keeps the existing items and selection, while another name
// destroys them together with the popup. The frame that the frameless style removes isn't restored
// by a later name, so a framed edit can be turned into a suggest edit without gaining a second
// border.
void TEditEx::SetStyleLookup(const QString& name) {
  FStyleLookup = name;
  if (name == EditStyleFrameless) setFrame(false);
  if (name == EditStyleSuggest) {
    // The new object is owned by the unique_ptr and is also a QObject child of the edit. The
    // pointer is released first when the edit is destroyed, and the object then leaves the child
    // list, so it is deleted once.
    if (!FPresentation) FPresentation = std::make_unique<TStyledSuggestEdit>(this);
  } else {
    FPresentation.reset();
  }
}

// Has an effect only after SetStyleLookup has selected the suggest style; before that the items
// are dropped.
void TEditEx::AssignItems(const TSuggestionList& items) {
  if (FPresentation) FPresentation->SetItems(items);
}

void TEditEx::ForceDropDown() {
  if (FPresentation) FPresentation->DropDown();
}

void TEditEx::PressEnter() {
  if (FPresentation) FPresentation->PressEnter();
}

TSelectedItem TEditEx::SelectedItem() const {
  return FPresentation ? FPresentation->SelectedItem() : TSelectedItem{};
}

// The edit handles the key first; the suggestions then act on it, and a key they took goes
// no further up (Escape that closed no list still reaches the dialog).
void TEditEx::keyPressEvent(QKeyEvent* e) {
  // On Enter this call already sends editingFinished, so OnChange sees the typed text before
  // HandleKey replaces it with a highlighted suggestion.
  QLineEdit::keyPressEvent(e);
  if (!FPresentation) return;
  bool taken = false;
  Guarded("TEditEx.keyPressEvent", [&] { taken = FPresentation->HandleKey(e->key()); });
  if (taken) e->accept();
}

// ---- TMemoEx ----

TMemoEx::TMemoEx(QWidget* parent) : QPlainTextEdit(parent) {
  // The flag gathers a run of changes; focusOutEvent turns them into a single OnChange, while
  // OnChangeTracking is told of each one.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    Guarded("TMemoEx.OnChangeTracking", [this] {
      FEditedSinceChange = true;
      if (OnChangeTracking) OnChangeTracking(this);
    });
  });
}

// The memo covers only the inner part of its frame, so fill and stroke of the frame take the same
// colour; otherwise a rim in the old colour would remain. The builder must have set the rectangle
// pointers before this is called.
void TMemoEx::SetColor(TAlphaColor color) {
  FColor = color;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, ToQColor(color));
  setPalette(palette);
  const QColor c = ToQColor(color);
  if (RoundedRectangle) {
    RoundedRectangle->SetFillKind(TBrushKind::Solid);
    RoundedRectangle->SetFillColor(c);
    RoundedRectangle->SetStrokeColor(c);
  }
  if (PaddingRectange) {
    PaddingRectange->SetFillKind(TBrushKind::Solid);
    PaddingRectange->SetStrokeKind(TBrushKind::Solid);
    PaddingRectange->SetFillColor(c);
    PaddingRectange->SetStrokeColor(c);
  }
}

void TMemoEx::changeEvent(QEvent* e) {
  QPlainTextEdit::changeEvent(e);
  if (e->type() == QEvent::StyleChange && FColor != 0)
    Guarded("TMemoEx.ApplyStyle", [this] { SetColor(FColor); });
}

void TMemoEx::focusOutEvent(QFocusEvent* e) {
  QPlainTextEdit::focusOutEvent(e);
  Guarded("TMemoEx.OnChange", [this] {
    // The flag is cleared after the handler, so text that the handler itself puts into the memo
    // doesn't cause another OnChange at the next loss of focus.
    if (FEditedSinceChange && OnChange) OnChange(this);
    FEditedSinceChange = false;
  });
}

// ---- TImageEx, TRectangleN ----

TImageEx::TImageEx(QWidget* parent) : TImageControl(parent) {
  connect(this, &TControlBase::clicked, this, [this] {
    Guarded("TImageEx.OnClick", [this] {
      if (OnClick) OnClick(this);
    });
  });
}

// Runs while the widget part and the child widgets still exist. A holder of a plain pointer uses
// OnFree to forget the rectangle when a parent deletes it.
TRectangleN::~TRectangleN() {
  Guarded("TRectangleN.OnFree", [this] {
    if (OnFree) OnFree(this);
  });
}

// ---- TToggleSwitch ----

TToggleSwitch::TToggleSwitch(QWidget* parent) : TControlBase(parent) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &TControlBase::clicked, this,
          [this] { Guarded("TToggleSwitch.clicked", [this] { SetOn(!FOn); }); });
}

// Setting the current state again neither repaints nor notifies. The field changes before the
// handler is called, so the handler reads the new state.
void TToggleSwitch::SetOn(bool on) {
  if (on == FOn) return;
  FOn = on;
  update();
  if (OnStateChanged) OnStateChanged(this);
}

void TToggleSwitch::PaintControl(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  // For a 44 x 22 control the track is 42 x 20 at (1, 1) and the knob is 16 wide. The knob's left
  // edge is at 43 - 2 - 16 = 25 when on and at 3 when off; the text gets the free side, from 5 to
  // 23 when on and from 23 to 39 when off.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal r = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(FOn ? QColor(0x1F, 0xA4, 0x9C) : QColor(0xC0, 0xC0, 0xC0));
  painter.drawRoundedRect(track, r, r);
  const qreal d = track.height() - 4;
  const qreal x = FOn ? track.right() - 2 - d : track.left() + 2;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
  painter.setPen(Qt::white);
  QFont f = MakeQFont({}, track.height() * 0.5, fsBold);
  painter.setFont(f);
  const QRectF textRect =
      FOn ? QRectF(track.left() + 4, track.top(), track.width() - d - 8, track.height())
          : QRectF(x + d + 4, track.top(), track.right() - x - d - 8, track.height());
  painter.drawText(textRect, Qt::AlignCenter, FOn ? "Ein" : "Aus");
}

// ---- TButtonControl ----

// The rectangle's events, routed to the button object while both exist.
class TButtonControl::TEvents : public QObject {
 public:
  explicit TEvents(TButtonControl* button) : button_(button) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    Guarded("TButtonControl.eventFilter", [&] {
      switch (e->type()) {
        case QEvent::MouseButtonPress:
          button_->MouseDown(static_cast<QMouseEvent*>(e)->button());
          break;
        case QEvent::MouseButtonRelease:
          button_->MouseUp();
          break;
        case QEvent::Leave:
          button_->MouseLeave();
          break;
        default:
          break;
      }
    });
    // Nothing is consumed: the rectangle still handles the same events itself after the button has
    // seen them.
    return false;
  }

 private:
  TButtonControl* button_;
};

TButtonControl::TButtonControl(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop,
                               qreal aWidth, qreal aHeight, const QString& aCaption,
                               TAlphaColor aFillColor, TAlphaColor aFillOverColor,
                               TAlphaColor aTextColor, const QString& aFamily, int32_t aSize,
                               TFontStyles aStyle, TTextAlign aHorzAlign, TControlEvent aOnClick,
                               bool WithFocusedEdit, const QString& aHint)
    : OnClick(std::move(aOnClick)),
      Owner(aOwner),
      Parent(aParent),
      Left(aLeft),
      Top(aTop),
      Width(aWidth),
      Height(aHeight),
      FillColor(aFillColor),
      FillOverColor(aFillOverColor),
      TextColor(aTextColor),
      Caption(aCaption),
      Hint(aHint),
      Family(aFamily),
      Size(aSize),
      Style(aStyle),
      HorzAlign(aHorzAlign),
      DoFocusedEdit(WithFocusedEdit),
      events_(std::make_unique<TEvents>(this)) {
  // events_ already exists here, because the initializer list runs before the body; CreateButton
  // installs it as the event filter.
  CreateButton();
}

TButtonControl::~TButtonControl() {
  if (Rectangle) {
    // The rectangle's destructor calls OnFree, which writes into this object, so the callback is
    // taken off first. If a parent has already deleted the rectangle, the pointer is null and
    // nothing is left to delete.
    Rectangle->OnFree = nullptr;
    delete Rectangle.data();
  }
}

void TButtonControl::CreateButton() {
  auto* r = new TRectangleN(Parent);
  Rectangle = r;
  r->TagObject = this;
  r->SetFillColor(ToQColor(FillColor));
  r->SetStrokeKind(TBrushKind::None);
  r->SetRadii(5, 5);
  Place(r, Left, Top, Width, Height);
  r->installEventFilter(events_.get());
  QObject::connect(r, &TControlBase::clicked, r,
                   [this] { Guarded("TButtonControl.Click", [this] { Click(); }); });
  QObject::connect(r, &TControlBase::doubleClicked, r,
                   [this] { Guarded("TButtonControl.DblClick", [this] { DblClick(); }); });
  QObject::connect(r, &TRectangleControl::painting, r, [this](QPainter* p, const QRectF& rect) {
    Guarded("TButtonControl.Paint", [&] { Paint(*p, rect); });
  });
  // When the parent widget goes first, the button object stays usable: Enabled() then returns
  // false, and the methods that touch the rectangle check the pointer.
  r->OnFree = [this](QObject*) { Rectangle = nullptr; };
  if (!Hint.isEmpty()) r->setToolTip(Hint);
  r->SetHoverFill(ToQColor(FillOverColor), HoverMs);
  if (DoFocusedEdit) {
    FocusedEdit = new QLineEdit(r);
    FocusedEdit->setGeometry(0, 0, 0, 0);
  }
}

// The constructor's alignment places the caption vertically; horizontally it is centred.
void TButtonControl::Paint(QPainter& painter, const QRectF& rect) {
  // Only the left and top edges move, so a centred caption shifts by half the offset: an XOffset
  // of 10 moves its middle by 5.
  const QRectF r = rect.adjusted(XOffset, YOffset, 0, 0);
  DrawCaption(painter, r, Caption, MakeQFont(Family, Size, Style),
              ToQColor(Enabled() ? TextColor : ColorFrameBorder), EchtesHorzAlign, HorzAlign);
}

// The left button shifts the rectangle by one pixel to look pressed, and MousePressed remembers
// that the shift must be undone. The right button only reports and leaves the position alone.
void TButtonControl::MouseDown(Qt::MouseButton button) {
  if (button == Qt::RightButton) {
    if (OnRightClick) OnRightClick(this);
  } else if (button == Qt::LeftButton) {
    MousePressed = true;
    MoveBy(1, 1);
  }
}

void TButtonControl::MouseUp() {
  // Release and leave both undo the shift, and whichever comes first clears the flag. Without this
  // check the second one would push the button a further pixel up and to the left.
  if (MousePressed && Rectangle) MoveBy(-1, -1);
  MousePressed = false;
}

void TButtonControl::MouseLeave() {
  if (!MousePressed) return;
  MousePressed = false;
  MoveBy(-1, -1);
}

void TButtonControl::MoveBy(qreal dx, qreal dy) {
  if (Rectangle) Rectangle->move(Rectangle->pos() + QPoint(qRound(dx), qRound(dy)));
}

void TButtonControl::Click() {
  if (FocusedEdit) FocusedEdit->setFocus();
  if (OnClick && Enabled()) OnClick(this);
}

void TButtonControl::DblClick() {
  if (OnDblClick && Enabled()) OnDblClick(this);
}

bool TButtonControl::Enabled() const { return Rectangle && Rectangle->isEnabled(); }

// Disabled, the caption and the icon are drawn silver on the button's own fill: a silver
// fill would read as a button held down.
void TButtonControl::SetEnabled(bool value) {
  if (!Rectangle) return;
  Rectangle->setEnabled(value);
  // Puts the resting fill back, so that a hover colour showing at that moment doesn't stay on the
  // button.
  Rectangle->SetFillColor(ToQColor(FillColor));
  // Only icons placed directly in the rectangle are dimmed, not pictures nested deeper. Enabling
  // sets them to full opacity, whatever opacity they had before.
  for (TImageControl* icon : Rectangle->findChildren<TImageControl*>(Qt::FindDirectChildrenOnly))
    icon->SetOpacity(value ? 1 : 0.35);
  Rectangle->update();
}

// With Value true the left, top and right lines are shown and the bottom is open, so the tab joins
// the area below it; with false just the bottom line is left.
void TButtonControl::TabEffect(bool Value, TAlphaColor LineColor, TStrokeDash StrokeDash) {
  if (!Rectangle) return;
  auto line = [&](QPointer<TLineControl>& l, qreal x, qreal y, qreal w, qreal h) {
    // A line is created at its first use and afterwards only shown or hidden, so a different
    // LineColor or StrokeDash in a later call doesn't reach lines that already exist.
    if (!l) l = CreateLine(Owner, Rectangle, LineColor, x, y, w, h, StrokeDash, 1);
    return l.data();
  };
  auto hide = [](QPointer<TLineControl>& l) {
    if (l) l->hide();
  };
  if (Value) {
    line(LeftLine, 0, 0, 1, Height)->show();
    line(TopLine, 0, 0, Width, 1)->show();
    line(RightLine, Width - 1, 0, 1, Height)->show();
    hide(BottomLine);
  } else {
    hide(LeftLine);
    hide(TopLine);
    hide(RightLine);
    line(BottomLine, -1, Height - 1, Width + 2, 1)->show();
  }
}

// ---- TFolderEdit ----

TFolderEdit::TFolderEdit(QObject* aOwner, QWidget* aParent, qreal aX, qreal aY, qreal aWidth,
                         qreal aHeight, const QString& aCaption, const QString& aFolderName,
                         TAlphaColor aLabelColor, TControlEvent aOnChange)
    : Owner(aOwner), Parent(aParent) {
  // Held as a function object, so the folder dialog can be replaced by another way of choosing; an
  // empty one makes the icon do nothing.
  PickFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(Parent, title, start);
  };
  aLabel = CreateLabel(aOwner, aParent, aCaption, aX + 7, aY, aWidth, "Verdana", 14, aLabelColor, 0,
                       TTextAlign::Leading, false, 0, 0);
  // The same handler serves both change events, so it runs while the user types and again when the
  // edit is finished. The edit is built framed because the folder icon below needs its
  // ParentRectangle as a parent.
  EditEx = CreateFramedEdit(aOwner, aParent, aFolderName, aX, aY + 18, aWidth, aHeight, "Verdana",
                            14, ColorSearchText, 0, TTextAlign::Leading, aOnChange, aOnChange,
                            false, nullptr, nullptr, nullptr, false, false, true, ColorFrameBorder);
  Image = CreateImageButton(aOwner, EditEx->ParentRectangle, IconFileName("folder"), aWidth - 20, 5,
                            16, 16, nullptr, nullptr, false, {}, 1);
  // The lambda refers to this object while the icon belongs to the frame and may outlive it, which
  // is why the destructor takes the handler off.
  Image->OnClick = [this](QObject*) {
    if (PickFolder) TakeFolder(PickFolder(QString::fromUtf8("Verzeichnis auswählen"), FolderName));
  };
  // Keeps the text clear of the icon: at a width of 200 the icon covers 180 to 196 of the frame.
  EditEx->setTextMargins(0, 0, 22, 0);
}

TFolderEdit::~TFolderEdit() {
  if (Image) Image->OnClick = nullptr;
}

void TFolderEdit::TakeFolder(const QString& folder) {
  // An empty name is what the folder dialog returns when it is cancelled; the old folder then
  // stays.
  if (folder.isEmpty() || !EditEx) return;
  FolderName = folder;
  // The text is set with both handlers off and OnChange is then called by hand. As both events
  // carry the same handler, an ordinary setText would have reported the choice a second time
  // through the tracking event.
  SetEditTextSilent(EditEx, folder, true);
  if (EditEx->OnChange) EditEx->OnChange(EditEx);
}

// ---- TDartControlEx ----

TDartControlEx::TDartControlEx(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop,
                               qreal aWidth, qreal aHeight, const QString& aFileName,
                               TDartDirection aDirection, TAlphaColor, TAlphaColor,
                               TControlEvent aOnClick)
    : Owner(aOwner),
      Parent(aParent),
      FileName(aFileName),
      FLeft(aLeft),
      FTop(aTop),
      FWidth(aWidth),
      FHeight(aHeight) {
  CreateDart();
  // UpdateDart treats 0 degrees as collapsed and 90 as expanded. Writing the field directly leaves
  // the new picture unturned.
  FCollapsed = true;  // the start state, without animation
  OnClick = std::move(aOnClick);
}

TDartControlEx::~TDartControlEx() {
  if (DartRectangle) delete DartRectangle.data();
}

void TDartControlEx::CreateDart() {
  DartRectangle = CreateRectangle(Owner, Parent, 0, FLeft, FTop, FWidth, FHeight);
  DartRectangle->SetFillKind(TBrushKind::None);
  DartRectangle->SetStrokeKind(TBrushKind::None);
  // The frame has neither fill nor stroke but takes the clicks; the picture inside has its hit
  // test switched off so that it doesn't intercept them.
  DartRectangle->SetHitTest(true);
  OnClicked(DartRectangle, DartRectangle, [this](QObject*) { Toggle(); });
  // The picture fills its frame and turns about its centre; Qt widgets cannot turn.
  Image = CreateImage(Owner, DartRectangle, FileName, 0, 0, FWidth, FHeight, 1);
  Image->SetAlign(TAlignLayout::Client);
  Image->SetHitTest(false);
}

// The way in for clicks: it flips the state, turns the picture and then calls OnClick.
// SetCollapsed changes the same state without calling OnClick.
void TDartControlEx::Toggle() {
  FCollapsed = !FCollapsed;
  UpdateDart();
  if (OnClick) OnClick(this);
}

void TDartControlEx::UpdateDart() {
  if (!Image) return;
  // A turn still running must end first, or two animations would write the same property. The new
  // turn starts from the fixed end angle, 90 or 0, and not from the angle reached so far.
  StopAnimation(Image, "rotationAngle");
  if (FCollapsed)
    AnimateProperty(Image, "rotationAngle", 0.0, DartTurnMs, 90.0);
  else
    AnimateProperty(Image, "rotationAngle", 90.0, DartTurnMs, 0.0);
}

void TDartControlEx::SetCollapsed(bool value) {
  // This check also ends the round trip inside TFloatRectangle. A click on the collapsed dart sets
  // FCollapsed to false and toggles the panel; the panel calls back with false, which is already
  // the state, so the turn isn't started twice.
  if (value == FCollapsed) return;
  FCollapsed = value;
  UpdateDart();
}

void TDartControlEx::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  if (DartRectangle) DartRectangle->setVisible(value);
}

void TDartControlEx::PlaceRectangle() {
  if (DartRectangle) DartRectangle->setGeometry(ToRect(FLeft, FTop, FWidth, FHeight));
}

void TDartControlEx::SetLeft(qreal value) {
  if (value == FLeft) return;
  FLeft = value;
  PlaceRectangle();
}

void TDartControlEx::SetTop(qreal value) {
  if (value == FTop) return;
  FTop = value;
  PlaceRectangle();
}

void TDartControlEx::SetWidth(qreal value) {
  if (value == FWidth) return;
  FWidth = value;
  PlaceRectangle();
}

void TDartControlEx::SetHeight(qreal value) {
  if (value == FHeight) return;
  FHeight = value;
  PlaceRectangle();
}

// ---- TCaptionRectangle, TFloatRectangle ----

TCaptionRectangle::TCaptionRectangle(QObject* AOwner, QWidget* aParent, qreal X, qreal Y,
                                     qreal aWidth, qreal aHeight, TAlphaColor FillColor,
                                     const QString& aCaption, const QString& Family, qreal Size,
                                     TAlphaColor TextColor, TFontStyles Style,
                                     TTextAlign aHorzAlign)
    : TRectangleControl(aParent) {
  SetFillColor(ToQColor(FillColor));
  SetStrokeKind(TBrushKind::None);
  Place(this, X, Y, aWidth, aHeight);
  const qreal x = aHorzAlign == TTextAlign::Leading ? 5 : 0;
  aLabel = CreateLabel(AOwner, this, aCaption, x, 0, aWidth, Family, Size, TextColor, Style,
                       aHorzAlign, false, aHeight, 0);
  // CreateLabel aligns the text at the top; this second call centres it vertically over the height
  // of the rectangle, which the label was given above.
  aLabel->SetTextAlign(aHorzAlign, TTextAlign::Center);
}

TFloatRectangle::TFloatRectangle(QObject* AOwner, QWidget* aParent, qreal X, qreal Y, qreal aWidth,
                                 qreal aHeight, qreal aContentHeight, TAlphaColor FillColor,
                                 TAlphaColor aContentColor, const QString& aCaption,
                                 const QString& Family, int32_t Size, TAlphaColor TextColor,
                                 TFontStyles Style, TTextAlign aHorzAlign,
                                 const QString& DartFileName)
    : TRectangleControl(aParent), FCaption(aCaption) {
  SetFillColor(ToQColor(FillColor));
  SetStrokeKind(TBrushKind::None);
  SetRadii(5, 5);
  Place(this, X, Y, aWidth, aHeight);
  FontName = Family.isEmpty() ? QString(DefaultToolkitFontFamily) : Family;
  FontSize = Size;
  FontColor = TextColor;
  FontStyle = Style;
  HorzAlign = aHorzAlign;
  connect(this, &TControlBase::clicked, this,
          [this] { Guarded("TFloatRectangle.Click", [this] { Toggle(); }); });
  connect(this, &TControlBase::doubleClicked, this,
          [this] { Guarded("TFloatRectangle.DblClick", [this] { Toggle(); }); });
  connect(this, &TRectangleControl::painting, this, [this](QPainter* p, const QRectF& r) {
    Guarded("TFloatRectangle.Paint", [&] { PaintCaption(p, r); });
  });
  const QString dart = DartFileName.isEmpty() ? IconFileName("BlueDart") : DartFileName;
  DartControlEx = std::make_unique<TDartControlEx>(
      AOwner, this, aWidth - 20, (aHeight - 14) / 2 + 1, 14, 14, dart,
      TDartDirection::DartDirectionRight, 0, 0, [this](QObject*) { Toggle(); });
  DartControlEx->DartRectangle->SetMargins(QMarginsF(20, 4, 10, 4));
  DartControlEx->DartRectangle->SetAlign(TAlignLayout::Right);
  ContentHeight = aContentHeight;
  // The content is a sibling below the header and not its child, so the header's bounds don't clip
  // it. For Y 10 and a height of 30 it starts at 42. It is created with height 0 and belongs to
  // aParent, so it isn't deleted with this object.
  ContentRectangle = CreateRectangle(AOwner, aParent, aContentColor, X, Y + aHeight + 2, aWidth, 0);
  ContentRectangle->SetHitTest(false);
}

TFloatRectangle::~TFloatRectangle() {
  // The dart's rectangle is our child and goes with us.
  if (DartControlEx) DartControlEx->DartRectangle = nullptr;
}

qreal TFloatRectangle::ShownContentHeight() const {
  return ContentRectangle ? ContentRectangle->height() : 0;
}

// Called through the property name while the content slides. Only the height changes, so the
// content is uncovered from its top edge downwards.
void TFloatRectangle::SetShownContentHeight(qreal height) {
  if (ContentRectangle) ContentRectangle->resize(ContentRectangle->width(), qRound(height));
}

void TFloatRectangle::SetCaption(const QString& caption) {
  FCaption = caption;
  update();
}

// Changes the state without calling OnChangeExpand, which is left to Toggle. With a ContentHeight
// of 120, expanding runs the height from 0 to 120 and collapsing runs it from 120 to 0.
void TFloatRectangle::SetExpanded(bool value) {
  if (value == FExpanded) return;
  FExpanded = value;
  StopAnimation(this, "shownContentHeight");
  if (ContentRectangle)
    AnimateProperty(this, "shownContentHeight", value ? ContentHeight : 0.0, DartTurnMs,
                    value ? 0.0 : ContentHeight);
  if (DartControlEx) DartControlEx->SetCollapsed(!FExpanded);
}

// Clicks on the header and on the dart both arrive here. The handler runs after the state has
// changed.
void TFloatRectangle::Toggle() {
  SetExpanded(!FExpanded);
  if (OnChangeExpand) OnChangeExpand(this);
}

void TFloatRectangle::PaintCaption(QPainter* painter, const QRectF& rect) {
  const QMarginsF p = Padding();
  DrawCaption(*painter, rect.marginsRemoved(p), FCaption, MakeQFont(FontName, FontSize, FontStyle),
              ToQColor(FontColor), HorzAlign, VertAlign);
}

// ---- TStyledSuggestEdit ----

TStyledSuggestEdit::TStyledSuggestEdit(TEditEx* edit) : QObject(edit), FEdit(edit) {
  // A tool window neither takes the focus nor grabs the keyboard, so typing goes on in the
  // edit while the list is open.
  FPopup = new QWidget(edit, Qt::ToolTip | Qt::FramelessWindowHint);
  FPopup->setAttribute(Qt::WA_ShowWithoutActivating);
  FListBox = new QListWidget(FPopup);
  FListBox->setFocusPolicy(Qt::NoFocus);
  connect(FListBox, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    Guarded("TStyledSuggestEdit.ItemClick", [&] { ItemClick(item, true); });
  });
}

TStyledSuggestEdit::~TStyledSuggestEdit() {
  // The popup is a child of the edit, not of this object. When SetStyleLookup drops the
  // suggestions while the edit lives on, nothing else would delete it.
  if (FPopup) delete FPopup.data();
}

// Objects is brought to the length of Lines, so one index serves both lists: three lines with one
// object get two null objects. The selection is cleared without calling OnItemChange.
void TStyledSuggestEdit::SetItems(const TSuggestionList& items) {
  FItems = items;
  FItems.Objects.resize(FItems.Lines.size(), nullptr);
  FItemIndex = -1;
}

// Accepts -1 for no selection and the indexes of FItems.Lines; other values, and the current one,
// are ignored without a notification.
void TStyledSuggestEdit::SetItemIndex(int value) {
  if (value < -1 || value >= FItems.Lines.size() || value == FItemIndex) return;
  // setText reports the change at once and leads back into TextTracking. The flag stops that call
  // from clearing the selection being made here.
  FDontTrack = true;
  // Must be set before the text: TextTracking compares the new text with SelectedItem() and would
  // otherwise take the pick for typed text and reset FLastClickedIndex.
  FItemIndex = value;
  if (value >= 0 && FEdit->text() != FItems.Lines[value]) {
    FEdit->setText(FItems.Lines[value]);
    FEdit->end(false);
  }
  // Called with tracking still off, so text that the handler puts into the edit doesn't open the
  // list or clear the selection.
  if (OnItemChange) OnItemChange(FEdit);
  FDontTrack = false;
}

TSelectedItem TStyledSuggestEdit::SelectedItem() const {
  if (FItemIndex < 0) return {};
  return {FItems.Lines[FItemIndex], FItems.Objects[FItemIndex]};
}

bool TStyledSuggestEdit::IsDroppedDown() const { return FPopup && FPopup->isVisible(); }

// Keeps the lines that start with the text, ignoring case; an empty text keeps the whole list.
void TStyledSuggestEdit::Rebuild(const QString& text) {
  FListBox->clear();
  const QString t = text.toLower();
  for (int i = 0; i < FItems.Lines.size(); ++i) {
    const QString& line = FItems.Lines[i];
    if (!t.isEmpty() && !line.toLower().startsWith(t)) continue;
    auto* item = new QListWidgetItem(line, FListBox);
    // After filtering, row numbers no longer match the positions in FItems, so each row carries
    // its own. With Aachen, Berlin and Bonn, typing "b" gives rows 0 and 1 with the values 1 and
    // 2.
    item->setData(Qt::UserRole, i);
  }
}

// The first row's height is used for the rows in view, up to DropDownCount of them. Three rows of
// 18 with a frame of 1 give 2 + 54 = 56, if DropDownCount allows three. With no rows the height is
// 1.
void TStyledSuggestEdit::SetPopupHeight() {
  const int count = FListBox->count();
  int height = 1;
  if (count > 0) {
    const int row = FListBox->sizeHintForRow(0);
    height = 2 * FListBox->frameWidth() + row * std::min(DropDownCount, count);
  }
  FPopup->resize(FEdit->width(), height);
  FListBox->setGeometry(0, 0, FEdit->width(), height);
}

void TStyledSuggestEdit::PlacePopup() {
  // The popup is a window of its own, so it needs screen coordinates. They are worked out when it
  // is placed, just below the edit.
  FPopup->move(FEdit->mapToGlobal(QPoint(0, FEdit->height())));
}

// The text is the filter and need not be the content of the edit: DropDown passes an empty one to
// list everything. AutoComplete comes last, as it searches the rows built here and may remove one.
void TStyledSuggestEdit::Recalculate(const QString& text) {
  if (FDontTrack) return;
  Rebuild(text);
  SetPopupHeight();
  if (FListBox->count() > 0) {
    PlacePopup();
    FPopup->show();
  } else {
    FPopup->hide();
  }
  AutoComplete();
}

// If the edit holds a complete entry, apart from case, that entry is selected as though it had
// been clicked. Typing "bonn" with Bonn in the list changes the text to "Bonn" and takes its row
// out, leaving longer entries with the same start on offer.
void TStyledSuggestEdit::AutoComplete() {
  if (FItemIndex != -1) return;
  Guarded("TStyledSuggestEdit.AutoComplete", [this] {
    for (int row = 0; row < FListBox->count(); ++row) {
      QListWidgetItem* item = FListBox->item(row);
      if (item->text().compare(FEdit->text(), Qt::CaseInsensitive) != 0) continue;
      ItemClick(item, false);
      // takeItem hands the row over to the caller, who has to delete it. ItemClick still reads the
      // item, so it must come first, and the loop ends here because the rows have moved up.
      delete FListBox->takeItem(row);
      SetPopupHeight();
      return;
    }
  });
}

void TStyledSuggestEdit::ItemClick(QListWidgetItem* item, bool fromListBox) {
  const int tag = item->data(Qt::UserRole).toInt();
  // Recorded before the text changes, so that TextTracking recognises the text as a pick and
  // doesn't filter the list by it.
  FLastClickedIndex = tag;
  SetItemIndex(tag);
  if (fromListBox) {
    FPopup->hide();
  } else {
    // An automatic match leaves the list open, because the user may still be typing a longer
    // entry; a click or Enter closes it.
    PlacePopup();
    FPopup->show();
  }
  FEdit->setFocus();
}

void TStyledSuggestEdit::TextTracking() {
  // As long as the text equals the selected line, the pick stands. After Bonn has been picked,
  // typing one more letter makes the texts differ, and the pick is dropped.
  if (FEdit->text() != SelectedItem().Text) FLastClickedIndex = -1;
  if (FDontTrack || FLastClickedIndex != -1) return;
  // Must come before Recalculate, since AutoComplete does nothing while an item is selected.
  SetItemIndex(-1);
  Recalculate(FEdit->text());
}

// Returns whether the list used the key; the edit then accepts the event, so it isn't passed on to
// the parent.
bool TStyledSuggestEdit::HandleKey(int key) {
  bool taken = true;
  const int row = FListBox->currentRow();
  const bool selected =
      row >= 0 && FListBox->currentItem() != nullptr && FListBox->currentItem()->isSelected();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter counts for the list only when a row is highlighted. Rebuilding clears the highlight,
      // so after typing, Enter goes on to the dialog unless an arrow key has chosen a row.
      if (selected) ItemClick(FListBox->currentItem(), true);
      taken = selected;
      break;
    case Qt::Key_Escape:
      // Asked before hiding, because afterwards the list would look closed and Escape would close
      // the dialog as well.
      taken = IsDroppedDown();
      FPopup->hide();
      break;
    case Qt::Key_Up:
      // The arrows are the list's only while it is shown; else they travel on.
      taken = IsDroppedDown();
      if (selected && row > 0) FListBox->setCurrentRow(row - 1);
      break;
    case Qt::Key_Down:
      taken = IsDroppedDown();
      if (selected) {
        if (row + 1 < FListBox->count()) FListBox->setCurrentRow(row + 1);
      } else if (FListBox->count() > 0) {
        FListBox->setCurrentRow(0);
      }
      break;
    default:
      taken = false;
  }
  // Told of a key after the list has acted on it, whether or not the list took it.
  if (OnKeyDown) OnKeyDown(FEdit, key);
  return taken;
}

void TStyledSuggestEdit::DropDown() { Recalculate(QString()); }

void TStyledSuggestEdit::PressEnter() { HandleKey(Qt::Key_Return); }

// ---- Builders ----

TLabelControl* CreateLabel(QObject*, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                           qreal Width, const QString& FontFamily, qreal FontSize,
                           TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                           bool WordWrap, qreal Height, TAlphaColor HoverColor) {
  auto* label = new TLabelControl(Parent);
  label->SetWordWrap(WordWrap);
  label->SetFont(FontFamily, FontSize, FontStyle);
  if (FontColor != 0) label->SetTextColor(ToQColor(FontColor));
  label->SetTextAlign(HorzAlign, TTextAlign::Leading);
  label->SetText(Text);
  // Not a number counts as a given size, as a comparison with NaN is false both ways.
  const bool autoWidth = Width <= 0;
  const qreal height = Height <= 0 ? DefaultLabelHeight : Height;
  // NaN is replaced by 0 before rounding, as converting it to an integer has no defined result. A
  // given width of 0 or less starts at 0 and is left to the automatic sizing below; a height of 0
  // or less becomes 24.
  Place(label, X, Y, autoWidth || std::isnan(Width) ? 0 : Width, std::isnan(height) ? 0 : height);
  label->SetAutoSize(autoWidth);
  // A label without a hover colour lets the mouse through to the control beneath it.
  label->SetHitTest(HoverColor != 0);
  if (HoverColor != 0) label->SetHoverColor(ToQColor(HoverColor), HoverMs);
  return label;
}

TLabelControl* CreateColumnCaptionLabel(QObject* AOwner, QWidget* Parent, const QString& Text,
                                        qreal X, qreal Y, qreal Width, const QString& FontFamily,
                                        qreal FontSize, TAlphaColor FontColor,
                                        TFontStyles FontStyle, TTextAlign HorzAlign, bool WordWrap,
                                        qreal Height, TAlphaColor HoverColor, TControlEvent OnClick,
                                        TControlEvent OnDblClick, QObject* Column,
                                        const QString& Hint) {
  TLabelControl* label = CreateLabel(AOwner, Parent, Text, X, Y, Width, FontFamily, FontSize,
                                     FontColor, FontStyle, HorzAlign, WordWrap, Height, HoverColor);
  // Handlers receive the label as sender and can read the column back from this property.
  label->setProperty("column", QVariant::fromValue(Column));
  OnClicked(label, label, std::move(OnClick));
  if (OnDblClick) {
    QObject::connect(label, &TControlBase::doubleClicked, label,
                     [label, OnDblClick] { Guarded("OnDblClick", [&] { OnDblClick(label); }); });
  }
  // CreateLabel switched the hit test off if there is no hover colour; clicks and the tooltip need
  // it on.
  label->SetHitTest(true);
  if (!Hint.isEmpty()) label->setToolTip(Hint);
  return label;
}

TEditEx* CreateEdit(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                    qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                    TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                    TControlEvent OnChange, TControlEvent OnChangeTracking, bool Framed,
                    TControlEvent OnCalendarClick, QObject* TagObject, QWidget* CalendarTagControl2,
                    int CalendarMode) {
  TEditEx* edit = nullptr;
  if (Framed) {
    TRectangleControl* frame = Place(new TNonBorderRectangle(Parent), X, Y, Width, Height);
    frame->SetFillColor(ToQColor(ColorFrameFill));
    frame->SetStroke({TBrushKind::None, ToQColor(ColorFrameBorder), 0.5, TStrokeDash::Solid});
    edit = Place(new TEditEx(frame), X + 4, Y + 2, Width - 8, Height - 4);
    edit->SetStyleLookup(EditStyleFrameless);
    SetAlign(edit, TAlignLayout::Client);
  } else {
    edit = Place(new TEditEx(Parent), X, Y, Width, Height);
  }
  edit->setText(Text);
  ApplyFont(edit, FontFamily, FontSize, FontColor, FontStyle);
  edit->setAlignment(HorzAlignment(HorzAlign) | Qt::AlignVCenter);
  edit->TagObject = TagObject;
  if (OnCalendarClick && CalendarMode >= 1 && CalendarMode <= 3) {
    // Modes 1 and 2 place the icon outside the edit, so it must be a child of the parent; mode 3
    // puts it inside the edit. For an edit at (100, 50) of 80 x 24 without a frame, the icon goes
    // to (82, 55), (184, 55) or, relative to the edit, (63, 4).
    QWidget* host = CalendarMode == 3 ? static_cast<QWidget*>(edit) : Parent;
    const QPointF at = CalendarMode == 1 ? QPointF(X - 18, Y + 5)
                       : CalendarMode == 2
                           ? QPointF(X + Width + 4, Y + 5)
                           : QPointF(edit->width() - 17, (edit->height() - 16) / 2.0);
    TImageEx* button =
        CreateImageEx(AOwner, host, IconFileName("Kalender"), at.x(), at.y(), 16, 16, 1);
    // The icon rests at opacity 0 and appears when the mouse enters it. It was created with
    // opacity 1, so CreateImageEx hasn't connected a hover effect already.
    AddOpacityHover(AOwner, button, 0, 1, 0);
    button->TagObject = TagObject;
    button->TagControl = edit;
    button->TagControl2 = CalendarTagControl2;
    button->SetHitTest(true);
    button->OnClick = std::move(OnCalendarClick);
  }
  // Set last, as the setText above would otherwise be reported to the tracking handler.
  edit->OnChange = std::move(OnChange);
  edit->OnChangeTracking = std::move(OnChangeTracking);
  return edit;
}

TEditEx* CreateFramedEdit(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                          qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                          TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                          TControlEvent OnChange, TControlEvent OnChangeTracking, bool NoBorder,
                          QObject* TagObject, QWidget* TagControl, QWidget* TagControl2,
                          bool ReadOnly, bool WithShadow, bool Framed, TAlphaColor BorderColor) {
  TEditEx* edit = nullptr;
  TRectangleControl* outer = nullptr;
  // Three levels are nested: the outer rectangle draws the border, the inner one covers the middle
  // with a plain fill, and the edit lies in it. NoBorder alone also builds them, but without a
  // visible stroke.
  if (NoBorder || Framed) {
    outer = Place(NewFrame(Parent, NoBorder ? TBrushKind::None : TBrushKind::Solid, BorderColor), X,
                  Y, Width, Height);
    outer->SetRadii(5, 5);
    auto* inner = new TNonBorderRectangle(outer);
    inner->SetFillColor(ToQColor(ColorFrameFill));
    inner->SetStrokeKind(TBrushKind::None);
    Place(inner, 4, 1, Width - 8, Height - 3);
    edit = Place(new TEditEx(inner), X + 4, Y + 2, Width - 8, Height - 4);
    SetAlign(edit, TAlignLayout::Client);
    edit->SetStyleLookup(EditStyleFrameless);
    // From here on, setVisible on the edit carries the outer frame along, and callers can place
    // icons beside the text in it.
    edit->ParentRectangle = outer;
    edit->BorderRectangle = outer;
    edit->NonBorderRectangle = inner;
  } else {
    edit = Place(new TEditEx(Parent), X, Y, Width, Height);
  }
  edit->setText(Text);
  edit->setReadOnly(ReadOnly);
  ApplyFont(edit, FontFamily, FontSize, FontColor, FontStyle);
  edit->setAlignment(HorzAlignment(HorzAlign) | Qt::AlignVCenter);
  edit->TagObject = TagObject;
  edit->TagControl = TagControl;
  edit->TagControl2 = TagControl2;
  if (WithShadow) AddShadowEffect(AOwner, Framed ? static_cast<QWidget*>(outer) : edit, true);
  edit->OnChange = std::move(OnChange);
  edit->OnChangeTracking = std::move(OnChangeTracking);
  return edit;
}

TEditEx* CreateSearchEdit(QObject* AOwner, QWidget* Parent, TAlphaColor LabelColor, qreal X,
                          qreal Y, qreal Width, TControlEvent OnChange, TControlEvent OnClear,
                          bool NoBorder) {
  CreateLabel(AOwner, Parent, "Suchen", X + 7, Y, Width, {}, 16, LabelColor, 0, TTextAlign::Leading,
              false, 0, 0);
  // Framed is passed as true, so ParentRectangle is set and can hold the button below. OnChange
  // goes to both events and therefore runs at every change of the text.
  TEditEx* edit =
      CreateFramedEdit(AOwner, Parent, {}, X, Y + 20, Width, 26, {}, 16, ColorSearchText, 0,
                       TTextAlign::Leading, OnChange, OnChange, NoBorder, nullptr, nullptr, nullptr,
                       false, false, true, ColorFrameBorder);
  // The button only calls OnClear; emptying the edit is left to that handler.
  CreateImageButton(AOwner, edit->ParentRectangle, IconFileName("DeleteSilver"), Width - 20, 5, 16,
                    16, nullptr, std::move(OnClear), false, QString::fromUtf8("Suche löschen"), 1);
  edit->setTextMargins(0, 0, 22, 0);
  return edit;
}

TMemoEx* CreateMemo(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                    qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                    TAlphaColor FontColor, TFontStyles FontStyle, bool CoverBorder,
                    TControlEvent OnChange, TControlEvent OnChangeTracking, bool Rounded,
                    int32_t Padding, bool WithShadow, bool NoBorder) {
  TMemoEx* memo = nullptr;
  // Three layouts follow: a rounded frame behind the memo, a bare memo, or a memo inside a padded
  // rectangle.
  if (Rounded) {
    TRectangleControl* frame =
        Place(NewFrame(Parent, NoBorder ? TBrushKind::None : TBrushKind::Solid, ColorFrameBorder),
              X, Y, Width, Height);
    frame->SetRadii(5, 5);
    // The memo is a sibling of the frame, and Qt stacks later siblings on top, so the frame must
    // be created first. A frame at (10, 10) of 200 x 60 gives a memo at (14, 12) of 192 x 56.
    memo = Place(new TMemoEx(Parent), X + 4, Y + 2, Width - 8, Height - 4);
    memo->RoundedRectangle = frame;
    // Four lines in the fill colour are laid over the outermost pixels of the memo. For a memo at
    // x 14 with width 192, the right line is at 14 + 192 - 1 = 205, its last column.
    if (CoverBorder) {
      const QRect m = memo->geometry();
      const TAlphaColor white = ColorFrameFill;
      CreateLine(AOwner, Parent, white, m.x(), m.y(), m.width() + 1, 1, TStrokeDash::Solid, 1);
      CreateLine(AOwner, Parent, white, m.x() + m.width() - 1, m.y(), 1, m.height(),
                 TStrokeDash::Solid, 1);
      CreateLine(AOwner, Parent, white, m.x(), m.y() + m.height() - 1, m.width() + 1, 1,
                 TStrokeDash::Solid, 1);
      CreateLine(AOwner, Parent, white, m.x(), m.y(), 1, m.height() + 1, TStrokeDash::Solid, 1);
    }
  } else if (Padding < 1) {
    memo = Place(new TMemoEx(Parent), X, Y, Width, Height);
    if (WithShadow) AddShadowEffect(AOwner, memo, true);
  } else {
    TRectangleControl* pad =
        Place(NewFrame(Parent, CoverBorder ? TBrushKind::None : TBrushKind::Solid, ColorFrameFill),
              X, Y, Width, Height);
    pad->SetHitTest(false);
    pad->SetPadding(QMarginsF(Padding, 1, Padding, 1));
    memo = Place(new TMemoEx(pad), 0, 0, Width, Height);
    SetAlign(memo, TAlignLayout::Client);
    memo->PaddingRectange = pad;
    if (CoverBorder) {
      // Created after the memo and therefore above it, this outline hides the memo's own edge.
      // With the hit test off, the mouse still reaches the text.
      auto* cover = new TRectangleControl(pad);
      cover->SetFillKind(TBrushKind::None);
      cover->SetStroke({TBrushKind::Solid, ToQColor(ColorFrameFill), 1, TStrokeDash::Solid});
      cover->SetHitTest(false);
      cover->SetAlign(TAlignLayout::Client);
      cover->show();
    }
    if (WithShadow) AddShadowEffect(AOwner, pad, false);
  }
  memo->setPlainText(Text);
  // With both scroll bars off, longer text can still be scrolled with the cursor or the wheel.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->Changed = false;
  memo->OnChange = std::move(OnChange);
  memo->OnChangeTracking = std::move(OnChangeTracking);
  // Without a colour the memo keeps the style's font style.
  ApplyFont(memo, FontFamily, FontSize, FontColor, FontColor != 0 ? FontStyle : 0);
  return memo;
}

TLineControl* CreateLine(QObject*, QWidget* Parent, TAlphaColor Color, qreal X, qreal Y,
                         qreal Width, qreal Height, TStrokeDash Dash, qreal Thickness) {
  auto* line = new TLineControl(Parent);
  line->SetStroke({TBrushKind::Solid, ToQColor(Color), Thickness, Dash});
  return Place(line, X, Y, Width, Height);
}

void EnableKineticScrolling(QWidget* viewport) {
  // Kinetic scrolling by touch in both directions: the content glides on and stops quickly,
  // and never springs past its ends.
  QScroller::grabGesture(viewport, QScroller::TouchGesture);
  QScrollerProperties kinetic = QScroller::scroller(viewport)->scrollerProperties();
  kinetic.setScrollMetric(QScrollerProperties::DecelerationFactor, ScrollBoxDeceleration);
  const QVariant noOvershoot = QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff);
  kinetic.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, noOvershoot);
  kinetic.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, noOvershoot);
  // scrollerProperties() returned a copy, so the changed values take effect only when they are set
  // again.
  QScroller::scroller(viewport)->setScrollerProperties(kinetic);
}

QScrollArea* CreateScrollBox(QObject*, QWidget* Parent, qreal X, qreal Y, qreal Width, qreal Height,
                             TControlMouseEvent OnMouseDown) {
  auto* box = new QScrollArea(Parent);
  // The content widget keeps its own size; scroll bars appear when it is larger than the box.
  box->setWidgetResizable(false);
  box->setFrameShape(QFrame::NoFrame);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  SetMargins(box, QMarginsF(0, 15, 0, 1));
  EnableKineticScrolling(box->viewport());
  if (OnMouseDown) {
    class TMouseDown : public QObject {
     public:
      TMouseDown(QScrollArea* box, TControlMouseEvent handler)
          : QObject(box), box_(box), handler_(std::move(handler)) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress)
          Guarded("TScrollBox.OnMouseDown", [&] { handler_(box_, static_cast<QMouseEvent*>(e)); });
        return false;
      }

     private:
      QScrollArea* box_;
      TControlMouseEvent handler_;
    };
    // Mouse presses in a scroll area arrive at its viewport, so the filter is installed there. The
    // filter object is a child of the box and goes with it, and as it returns false the press is
    // still processed normally.
    box->viewport()->installEventFilter(new TMouseDown(box, std::move(OnMouseDown)));
  }
  return Place(box, X, Y, Width, Height);
}

TRectangleControl* CreateRectangle(
    QObject*, QWidget* Parent, TAlphaColor FillColor, qreal X, qreal Y, qreal Width, qreal Height,
    std::function<void(QObject*, QPainter*, const QRectF&)> OnPaint) {
  auto* r = new TRectangleControl(Parent);
  r->SetFillColor(ToQColor(FillColor));
  r->SetStrokeKind(TBrushKind::None);
  if (OnPaint) {
    QObject::connect(r, &TRectangleControl::painting, r,
                     [r, OnPaint](QPainter* p, const QRectF& rect) {
                       Guarded("TRectangle.OnPaint", [&] { OnPaint(r, p, rect); });
                     });
  }
  return Place(r, X, Y, Width, Height);
}

TRectangleControl* CreateClickRectangle(QObject* AOwner, QWidget* Parent, TAlphaColor FillColor,
                                        qreal X, qreal Y, qreal Width, qreal Height,
                                        TAlphaColor StrokeColor, TBrushKind StrokeKind,
                                        bool WithShadow, TControlEvent OnClick) {
  TRectangleControl* r = CreateRectangle(AOwner, Parent, FillColor, X, Y, Width, Height);
  // CreateRectangle switches the stroke off, so colour and kind are both set again here.
  r->SetStrokeColor(ToQColor(StrokeColor));
  r->SetStrokeKind(StrokeKind);
  OnClicked(r, r, std::move(OnClick));
  if (WithShadow) AddShadowEffect(AOwner, r, false);
  return r;
}

TImageControl* CreateImage(QObject*, QWidget* Parent, const QString& FileName, qreal X, qreal Y,
                           qreal Width, qreal Height, qreal Opacity) {
  auto* image = new TImageControl(Parent);
  image->SetOpacity(Opacity);
  Place(image, X, Y, Width, Height);
  image->LoadFromFile(FileName);  // a missing or damaged file leaves it empty
  return image;
}

TImageEx* CreateImageEx(QObject* AOwner, QWidget* Parent, const QString& FileName, qreal X, qreal Y,
                        qreal Width, qreal Height, qreal Opacity) {
  auto* image = new TImageEx(Parent);
  image->SetHitTest(true);
  image->SetOpacity(Opacity);
  // An opacity below 1 serves as a switch for the hover effect: AddOpacityHover sets the resting
  // opacity to 0, so 0.5 also leaves the picture invisible until the mouse enters it.
  if (Opacity < 1) AddOpacityHover(AOwner, image, 0, 1, 0);
  Place(image, X, Y, Width, Height);
  image->LoadFromFile(FileName);
  return image;
}

TImageEx* CreateImageButton(QObject* AOwner, QWidget* Parent, const QString& FileName, qreal X,
                            qreal Y, qreal Width, qreal Height, QObject* TagObject,
                            TControlEvent OnClick, bool UseOpacity, const QString& Hint,
                            qreal Opacity) {
  // Without UseOpacity the given Opacity is ignored and the picture is fully visible with no hover
  // effect.
  TImageEx* image =
      CreateImageEx(AOwner, Parent, FileName, X, Y, Width, Height, UseOpacity ? Opacity : 1);
  image->SetHitTest(true);
  if (!Hint.isEmpty()) image->setToolTip(Hint);
  image->TagObject = TagObject;
  image->OnClick = std::move(OnClick);
  return image;
}

TImageEx* CreateDeleteButton(QObject* AOwner, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                             qreal Width, qreal Height, TControlEvent OnClick, const QString& Hint,
                             const std::string& TagString, int32_t Tag) {
  // Opacity 0 together with UseOpacity hides the icon until the mouse is over it.
  TImageEx* image = CreateImageButton(AOwner, Parent, IconFileName("DeleteMini"), X, Y, Width,
                                      Height, TagObject, std::move(OnClick), true, Hint, 0);
  image->TagString = QString::fromStdString(TagString);
  image->Tag = Tag;
  return image;
}

TImageEx* CreateMenuButton(QObject* AOwner, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                           qreal Width, qreal Height, TControlEvent OnClick, const QString& Hint) {
  return CreateImageButton(AOwner, Parent, IconFileName("Menu"), X, Y, Width, Height, TagObject,
                           std::move(OnClick), false, Hint, 1);
}

TImageEx* CreateDartUpButton(QObject* AOwner, QWidget* Parent, qreal X, qreal Y, qreal Width,
                             qreal Height) {
  return CreateImageButton(AOwner, Parent, IconFileName("DartUp"), X, Y, Width, Height, nullptr,
                           nullptr, false, {}, 1);
}

TImageEx* CreateDartDownButton(QObject* AOwner, QWidget* Parent, qreal X, qreal Y, qreal Width,
                               qreal Height) {
  return CreateImageButton(AOwner, Parent, IconFileName("DartDown"), X, Y, Width, Height, nullptr,
                           nullptr, false, {}, 1);
}

TToggleSwitch* CreateSlider(QObject*, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                            TControlEvent OnStateChanged, bool IsOn, qreal SizeDivisor) {
  auto* slider = new TToggleSwitch(Parent);
  qreal w = TToggleSwitch::DefaultWidth, h = TToggleSwitch::DefaultHeight;
  // A divisor of 2 halves both sides; 0 or a negative one keeps the default size.
  if (SizeDivisor > 0) {
    w /= SizeDivisor;
    h /= SizeDivisor;
  }
  Place(slider, X, Y, w, h);
  slider->TagObject = TagObject;
  SetSliderState(slider, IsOn);
  slider->OnStateChanged = std::move(OnStateChanged);
  return slider;
}

// Sets the switch from code without telling the handler, which is put aside during the change and
// restored afterwards.
void SetSliderState(TToggleSwitch* Slider, bool IsOn) {
  if (Slider == nullptr) return;
  TControlEvent handler = std::move(Slider->OnStateChanged);
  // A function object that has been moved from may still hold something, so it is emptied
  // explicitly.
  Slider->OnStateChanged = nullptr;
  Slider->SetOn(IsOn);
  Slider->OnStateChanged = std::move(handler);
}

bool IsSliderOn(const TToggleSwitch* Slider) { return Slider != nullptr && Slider->IsOn(); }

// A one-pixel edit outside the parent's area takes the focus for a moment and is deleted. The
// control that had the focus loses it, which lets it finish its pending edit.
void RemoveFocus(QObject* AOwner, QWidget* Parent) {
  TEditEx* edit = CreateEdit(AOwner, Parent, {}, -10, -10, 1, 1, {}, 14, 0, 0, TTextAlign::Leading,
                             nullptr, nullptr, false, nullptr, nullptr, nullptr, 0);
  Guarded("RemoveFocus", [edit] {
    edit->setFocus();
    delete edit;
  });
}

// Only the two handlers are silenced: the text change still reaches the suggestions of a suggest
// edit. As setText clears the modified flag, a later loss of focus doesn't report this text
// either.
void SetEditTextSilent(TEditEx* Edit, const QString& Text, bool Enabled) {
  if (Edit == nullptr) return;
  TControlEvent change = std::move(Edit->OnChange);
  TControlEvent tracking = std::move(Edit->OnChangeTracking);
  Edit->OnChange = nullptr;
  Edit->OnChangeTracking = nullptr;
  Edit->setText(Text);
  Edit->setEnabled(Enabled);
  Edit->OnChange = std::move(change);
  Edit->OnChangeTracking = std::move(tracking);
}

// Each call adds another pair of connections, so it should be made once for a control.
void AddOpacityHover(QObject*, TImageControl* Control, qreal FromOpacity, qreal ToOpacity,
                     qreal RestingOpacity) {
  if (Control == nullptr) return;
  QObject::connect(Control, &TControlBase::mouseEntered, Control,
                   [Control, FromOpacity, ToOpacity] {
                     // The target comes first and the start value last. The fade begins at
                     // FromOpacity, whatever the opacity is at that moment.
                     AnimateProperty(Control, "opacity", ToOpacity, HoverMs, FromOpacity);
                   });
  QObject::connect(Control, &TControlBase::mouseLeft, Control, [Control, FromOpacity, ToOpacity] {
    AnimateProperty(Control, "opacity", FromOpacity, HoverMs, ToOpacity);
  });
  Control->SetOpacity(RestingOpacity);
}

// Adds up the positions from the control to the window, leaving out the window's own place on the
// screen. A control at (5, 3) in a panel at (10, 20) gives (15, 23); a null pointer or a window
// gives (0, 0).
QPointF PositionInForm(const QWidget* Control) {
  QPointF p;
  for (const QWidget* w = Control; w != nullptr && !w->isWindow(); w = w->parentWidget())
    p += w->pos();
  return p;
}
