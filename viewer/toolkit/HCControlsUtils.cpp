/*
 * Builds menus, combos, hints and context menus on TListPanel and simple frames, and lets one call
 * close those held in the global pointers. A combo registers itself in GlobalOpenComboPanel once
 * its list opens, and an event filter on its edit drives selection and expansion. Hints and
 * context menus work through single-shot timers, so a hover or a click takes effect a little
 * later. A context menu needs CreatePopupForm first, then CreateMenuItem for its entries, then
 * Show; its click timer closes the windows before it reports a copy of the entry.
 */
#include "HCControlsUtils.h"

#include <QAbstractButton>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>

#include "Animations.h"
#include "ColorConversion.h"
#include "FolderDefs.h"
#include "FontsQt.h"
#include "FormatUtils.h"
#include "HCControlsCore.h"
#include "MyControlsUtils.h"
#include "ShadowEffectUtils.h"
#include "ToolkitGuard.h"

QPointer<TFMXPopupMenu> GlobalMainPopupMenu;
QPointer<TFMXPopupMenu> GlobalMainPopupMenuShadow;
QPointer<THintControl> GlobalHintControl;
// The combos maintain this pointer themselves: SetExpanded and SetVisible_ set it after closing
// the other popups, and collapsing, HideList and the destructor clear it. CloseAllPopups reaches a
// combo's list through nothing else, so a list opened without registering here would stay open.
QPointer<TComboPanel> GlobalOpenComboPanel;
// A plain pointer, because THCHelpControl is no QObject and QPointer cannot track it. It does not
// turn null by itself when the object goes.
THCHelpControl* GlobalHCHelpControl = nullptr;

namespace {

constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Silver = 0xFFC0C0C0;
constexpr TAlphaColor EntryHover = 0xFFF0FFFF;  // alpha 255, red 240, green 255, blue 255
constexpr TAlphaColor LineGrey = 0xFFF0F0F0;
constexpr int ComboAnimationMs = 300;
constexpr int HintDelayMs = 500;

// Draws a one pixel line across an entry at height y. The line ignores the mouse so that hits on
// it still reach the entry; without an entry or its rectangle the result is null.
TLineControl* AddEntryLine(TInfoItem* entry, qreal y, qreal width) {
  if (!entry || !entry->Rectangle) return nullptr;
  TLineControl* line = CreateLine(entry->Rectangle, entry->Rectangle, LineGrey, 0, y, width, 1,
                                  TStrokeDash::Solid, 1);
  line->SetLineType(TLineType::Top);
  line->SetHitTest(false);
  return line;
}

}  // namespace

QString KitIconFile(const QString& name) { return IconFileName(name); }

// ---- TBaseControl ----

TBaseControl::TBaseControl(QObject* aOwner, QWidget* aParent, const std::string& aFamily,
                           qreal aSize, TAlphaColor aColor, TFontStyles aStyle)
    : QObject(aOwner),
      Family(aFamily.empty() ? "Calibri" : aFamily),
      Size(aSize == 0 ? 14 : aSize),
      Color(aColor == 0 ? 0xFF000000 : aColor),
      Style(aStyle),
      FParent(aParent) {}

// ---- CloseAllPopups ----

bool CloseAllPopups(QObject* Sender) {
  // Each popup's state is read before it is hidden, since afterwards it would report itself as
  // closed. One open popup is enough to make the result true, and a later closed one does not
  // reset it.
  bool result = false;
  for (TFMXPopupMenu* menu : {GlobalMainPopupMenu.data(), GlobalMainPopupMenuShadow.data()}) {
    if (!menu) continue;
    result = menu->Visible() || result;
    menu->SetVisible(false);
  }
  if (THintControl* hint = GlobalHintControl) {
    result = hint->Visible() || result;
    // Hiding the hint also stops its timer, so a hint that is still waiting to appear is
    // cancelled. Such a waiting hint does not count as open in the result.
    hint->SetVisible(false);
  }
  if (TComboPanel* combo = GlobalOpenComboPanel) {
    // A list shown through Visible_ is recorded without being expanded; it closes too.
    result = combo->Expanded() || combo->ListShown() || result;
    // Unlike SetExpanded(false) this leaves no closing animation running. For an expanded combo it
    // still calls OnExpand, so that handler can run from within CloseAllPopups.
    combo->HideList();
  }
  GlobalOpenComboPanel.clear();
  return result;
}

// ---- TFMXPopupMenu ----

TFMXPopupMenu::TFMXPopupMenu(QObject* aOwner, QWidget* aParent, bool aWithShadow)
    : TBaseControl(aOwner, aParent, {}, 0, 0, 0),
      WithShadow(aWithShadow),
      FListPanel(std::make_unique<TListPanel>(aParent, 0, 0, 120, 80, White, EntryHover, Silver)) {
  // The empty family, size 0 and colour 0 passed to TBaseControl select its defaults, so AddItem's
  // captions are Calibri 14 unless Family or Size is changed before the entries are added.
  TRectangleControl* frame = FListPanel->Frame();
  FListPanel->SetVisible(false);
  if (aWithShadow) AddShadowEffect(aOwner, frame, false);
  frame->SetStrokeKind(TBrushKind::Solid);
  frame->SetStrokeColor(ToQColor(0xFF808080));
}

namespace {

// Frees a popup's list with its entries and frame (later: a click on it may be running).
void FreeListPanel(std::unique_ptr<TListPanel>& list) {
  if (!list) return;
  list->Clear();
  // Taken before the list is destroyed, because the frame can no longer be asked for afterwards.
  // The QPointer covers both outcomes: if the frame went with the list it is null here, otherwise
  // it is hidden now and deleted from the event loop.
  QPointer<TRectangleEx> frame = list->Frame();
  list.reset();
  if (frame) {
    frame->hide();
    frame->deleteLater();
  }
}

// An entry's caption as the kit's popups label them: black, regular, leading, no hint.
TLabelControl* AddCaptionLabel(TInfoItem* entry, qreal x, qreal y, qreal width,
                               const std::string& caption, const std::string& family, qreal size) {
  return entry ? entry->AddLabel(x, y, width, caption, family, size, 0xFF000000, 0,
                                 TTextAlign::Leading, {}, nullptr, nullptr, {})
               : nullptr;
}

// An icon that lets mouse hits through to its entry; a missing file leaves it empty.
TImageControl* AddEntryIcon(TInfoItem* entry, qreal x, qreal y, const QString& fileName) {
  TImageControl* image = entry ? entry->AddImage(x, y, 16, 16, fileName.toStdString()) : nullptr;
  if (image) image->SetHitTest(false);
  return image;
}

}  // namespace

TFMXPopupMenu::~TFMXPopupMenu() { FreeListPanel(FListPanel); }

void TFMXPopupMenu::Clear() { FListPanel->Clear(); }

TInfoItem* TFMXPopupMenu::AddItem(qreal X, qreal Y, const std::string& Caption,
                                  const std::string& aID, int aTag,
                                  std::function<void(TInfoItem*)> OnClick,
                                  const QString& aImageFileName) {
  // AddItemSmall makes the entry and attaches its data and click handler; what is added here is
  // just the visible caption and icon. An entry made by AddItemSmall alone keeps its Caption as
  // data but gets no label from this class.
  TInfoItem* e = AddItemSmall(Caption, aID, aTag, std::move(OnClick));
  AddCaptionLabel(e, X, Y, FListPanel->Width() - 24, Caption, Family, Size);
  if (!aImageFileName.isEmpty()) AddEntryIcon(e, 2, 4, aImageFileName);
  return e;
}

TInfoItem* TFMXPopupMenu::AddItemSmall(const std::string& Caption, const std::string& aID, int aTag,
                                       std::function<void(TInfoItem*)> OnClick) {
  TInfoItem* e = FListPanel->AddItem(static_cast<float>(ItemHeight), false, false, aID);
  e->TagString = aID;
  e->Tag = aTag;
  e->Caption = Caption;
  e->OnClick = std::move(OnClick);
  return e;
}

void TFMXPopupMenu::Popup() {
  if (!FParent) return;
  // The mouse position is converted to the parent's coordinates, as the list frame is placed
  // inside the parent and not on the screen.
  const QPoint p = FParent->mapFromGlobal(QCursor::pos());
  Open(p.x() + OffsetX, p.y() + OffsetY, 8);
}

void TFMXPopupMenu::ChildPopup(qreal X, qreal Y) {
  if (!FParent) return;
  Open(X, FParent->mapFromGlobal(QCursor::pos()).y(), 2);
}

void TFMXPopupMenu::Open(qreal left, qreal top, qreal frame) {
  TRectangleControl* f = FListPanel->Frame();
  if (!f) return;
  // The height follows the entries present now, so they must be added before the menu opens. With
  // 20 entries, MaxItems 16, ItemHeight 30 and a frame of 8 it is 16 * 30 + 8 = 488; with 3
  // entries it is 98.
  const qreal h = PopupMenuHeight(FListPanel->Count(), MaxItems, ItemHeight, frame);
  FListPanel->SetLeft(static_cast<float>(qRound(left)));
  FListPanel->SetTop(static_cast<float>(qRound(top)));
  FListPanel->SetHeight(static_cast<float>(qRound(h)));
  f->show();
  // Brings the menu in front of its siblings in the parent, which may have been created or raised
  // after it.
  f->raise();
}

qreal TFMXPopupMenu::Left() const { return FListPanel->Frame() ? FListPanel->Frame()->x() : 0; }
qreal TFMXPopupMenu::Top() const { return FListPanel->Frame() ? FListPanel->Frame()->y() : 0; }

void TFMXPopupMenu::SetVisible(bool value) {
  FListPanel->SetVisible(value);
  // Repaints the parent so that the area the menu covered is drawn again.
  if (!value && FParent) FParent->update();
}

// ---- TBaseCombo ----

TBaseCombo::TBaseCombo(QObject* aOwner, QWidget* aParent, const std::string& aFamily, qreal aSize,
                       TAlphaColor aColor, TFontStyles aStyle, qreal aLeft, qreal aTop,
                       qreal aWidth, qreal aHeight, qreal aEditHeight, QWidget* aGlobalParent,
                       bool aOhneRahmen, bool aWithShaddow, bool aRounded)
    : TBaseControl(aOwner, aParent, aFamily, aSize, aColor, aStyle),
      Left(aLeft),
      Top(aTop),
      Width(aWidth),
      Height(aHeight),
      EditHeight(aEditHeight),
      OhneRahmen(aOhneRahmen),
      WithShaddow(aWithShaddow),
      Rounded(aRounded),
      FGlobalParent(aGlobalParent) {}

// ---- TComboPanel ----

TComboPanel::TComboPanel(QObject* aOwner, QWidget* aParent, QWidget* aGlobalParent, qreal aLeft,
                         qreal aTop, qreal aWidth, qreal aHeight, qreal aEditHeight,
                         const std::string& aFamily, qreal aSize, TAlphaColor aColor,
                         TFontStyles aStyle, TOnClickInfoItem aOnClickInfoItem,
                         std::function<void(TComboPanel*)> aOnChangeEdit, bool aOhneRahmen,
                         bool aWithShaddow, TAlphaColor aStartColor, TAlphaColor aStopColor,
                         TAlphaColor aSelectedColor, bool aRoundBorder, bool aAddTabControl)
    : TBaseCombo(aOwner, aParent, aFamily, aSize, aColor, aStyle, aLeft, aTop, aWidth, aHeight,
                 aEditHeight, aGlobalParent, aOhneRahmen, aWithShaddow, aRoundBorder),
      OnClickInfoItem(std::move(aOnClickInfoItem)),
      OnChangeEdit(std::move(aOnChangeEdit)) {
  ItemHeight = 20;
  // The frame belongs to aParent and can be destroyed before the combo. It is held in a QPointer
  // for that reason, and the methods test it before use.
  FRectangleEdit = new TRectangleControl(aParent);
  FRectangleEdit->SetFillColor(Qt::white);
  FRectangleEdit->SetStroke({aOhneRahmen ? TBrushKind::None : TBrushKind::Solid, ToQColor(Silver),
                             0.5, TStrokeDash::Solid});
  FRectangleEdit->setGeometry(QRectF(aLeft, aTop, aWidth, aEditHeight).toRect());
  if (aRoundBorder) FRectangleEdit->SetRadii(5, 5);

  QWidget* editParent = FRectangleEdit;
  // For a width of 200 the edit runs from 4 to 178, which is where the dart begins. The borderless
  // variant puts the same box on an inner white rectangle, one pixel narrower, and the edit then
  // starts at 0, 0 inside that rectangle.
  QRectF editBox(4, 1, aWidth - 26, aEditHeight - 3);
  if (aOhneRahmen) {
    auto* inner = new TNonBorderRectangle(FRectangleEdit);
    inner->SetFillColor(Qt::white);
    inner->SetStrokeKind(TBrushKind::None);
    inner->setGeometry(QRectF(4, 1, aWidth - 27, aEditHeight - 3).toRect());
    FNonBorderRectangle = inner;
    editParent = inner;
    editBox = QRectF(0, 0, aWidth - 27, aEditHeight - 3);
  }
  // The kit's framed edit: its own frame takes the place, the edit fills it.
  FEdit = CreateEdit(
      aOwner, editParent, {}, editBox.x(), editBox.y(), editBox.width(), editBox.height(),
      QString::fromStdString(Family), Size, 0xFF000000, Style, TTextAlign::Leading, nullptr,
      [this](QObject*) {
        // Text that the combo writes itself must not look like typing, so SetEditTextSilent raises
        // FSilent while it sets the text. Without the test a handler that calls SetText or SetID
        // would call itself again.
        if (!FSilent && OnChangeEdit) OnChangeEdit(this);
      },
      true, nullptr, this, nullptr, 0);
  // In its own frame the text keeps clear of the dart.
  if (!aOhneRahmen) SetMargins(FEdit, QMarginsF(0, 0, 16, 0));
  // Double clicks, focus loss and keys of the edit arrive in eventFilter from here on.
  FEdit->installEventFilter(this);

  // The dart turns to show the open list; 5 in from the frame's right edge.
  FDartControlEx = std::make_unique<TDartControlEx>(
      aOwner, FRectangleEdit, aWidth - 17 - 5, (aEditHeight - 18) / 2 + 1, 17, 17,
      KitIconFile(QStringLiteral("BlueDart")), TDartDirection::DartDirectionRight, 0, 0,
      [this](QObject*) {
        // The list follows the dart's state instead of flipping FExpanded. SetExpanded writes the
        // state back to the dart at its end, which keeps the two in step when the list is opened
        // or closed by other means.
        Guarded("TComboPanel.DartClick", [this] { SetExpanded(!FDartControlEx->Collapsed()); });
      });
  if (FDartControlEx->DartRectangle) FDartControlEx->DartRectangle->raise();

  FListPanel = std::make_unique<TListPanel>(aGlobalParent, aLeft, aTop, aWidth, aHeight,
                                            aStartColor, aStopColor, aSelectedColor);
  FListPanel->SetVisible(false);
  FRectangleEdit->show();  // a parent already on screen does not show new children itself
}

TComboPanel::~TComboPanel() {
  // Runs before the list is freed, so that CloseAllPopups cannot find a combo that is half
  // destroyed.
  if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
  FreeListPanel(FListPanel);
}

TInfoItem* TComboPanel::AddItem(qreal aHeight, bool TopLine, bool BottomLine,
                                const std::string& aID) {
  TInfoItem* e = FListPanel->AddItem(static_cast<float>(aHeight), TopLine, BottomLine, aID);
  // The combo takes the entry's click for itself and passes it on through OnClickInfoItem. A
  // caller that replaces OnClick on the returned entry loses both the text update and that report.
  e->OnClick = [this](TInfoItem* chosen) { Choose(chosen); };
  return e;
}

TInfoItem* TComboPanel::AddItemEx(qreal aHeight, qreal aLabelX, qreal aLabelY, qreal aLabelWidth,
                                  bool aSelected, const std::string& aCaption,
                                  const std::string& aSelectedValue, const std::string& aID,
                                  int aTag) {
  TInfoItem* e = AddItem(aHeight, false, false, aID);
  if (aSelected) {
    // Selecting the entry and filling the edit are separate steps, and both are silent: neither
    // OnChangeEdit nor OnClickInfoItem is called for a preselected entry. If several entries are
    // added as selected, the edit shows the value of the last one.
    FListPanel->SetSelected(e);
    SetEditTextSilent(aSelectedValue);
  }
  e->Caption = aCaption;
  e->Tag = aTag;
  AddCaptionLabel(e, aLabelX, aLabelY, aLabelWidth, aSelectedValue, "Verdana", 14);
  return e;
}

void TComboPanel::Choose(TInfoItem* entry) {
  // Without a click handler a click does nothing, not even change the text. Otherwise the text is
  // set first, so the handler sees the new text and may still replace it; NoSVNEBeiClick leaves
  // the edit as it was. The list is not closed here.
  if (!OnClickInfoItem) return;
  if (!NoSVNEBeiClick) SetEditTextSilent(entry->Caption);
  OnClickInfoItem(this, entry);
}

void TComboPanel::SetEditTextSilent(const std::string& text) {
  if (!FEdit) return;
  // FSilent mutes OnChangeEdit for the time setText runs. The edit is also enabled on the way, so
  // every silent text change undoes an earlier SetEnabled(false) on it; code that wants a disabled
  // edit has to disable it after setting the text.
  FSilent = true;
  FEdit->setText(QString::fromStdString(text));
  FEdit->setEnabled(true);
  FSilent = false;
}

void TComboPanel::SetID(const std::string& aID, bool aEnabled) {
  // An empty or unknown ID gives an index below 0. Selection and text then stay as they are, and
  // just the enabled state is applied.
  const int index = aID.empty() ? -1 : FListPanel->InfoItems.IndexOfID(aID);
  if (index >= 0) {
    FListPanel->SetID(aID);
    SetEditTextSilent(FListPanel->Items(index)->Caption);
  }
  // This has to follow the text change above, which enables the edit; in the reverse order
  // aEnabled false would be lost for it. Each control is tested because it may be missing or
  // already gone.
  for (QWidget* w :
       {static_cast<QWidget*>(FEdit.data()), static_cast<QWidget*>(FRectangleEdit.data()),
        static_cast<QWidget*>(FDartControlEx->Image.data()),
        static_cast<QWidget*>(FDartControlEx->DartRectangle.data()),
        static_cast<QWidget*>(FListPanel->Frame())})
    if (w) w->setEnabled(aEnabled);
}

void TComboPanel::SetText(const std::string& aText) { SetEditTextSilent(aText); }

void TComboPanel::SetSelected(TInfoItem* entry) {
  FListPanel->SetSelected(entry);
  if (entry) SetEditTextSilent(entry->Caption);
}

bool TComboPanel::Enabled() const { return FEdit && FEdit->isEnabled(); }

void TComboPanel::SetEnabled(bool value) {
  if (FEdit) FEdit->setEnabled(value);
  for (QWidget* w : {static_cast<QWidget*>(FDartControlEx->Image.data()),
                     static_cast<QWidget*>(FDartControlEx->DartRectangle.data())})
    if (w) w->setEnabled(value);
}

void TComboPanel::SelectedItemInView() { FListPanel->ScrollIntoView(FListPanel->Selected()); }

void TComboPanel::PlaceList(bool onlyBelow) {
  TRectangleControl* frame = FListPanel->Frame();
  if (!frame || !FRectangleEdit) return;
  const QPoint p0 =
      FGlobalParent ? FRectangleEdit->mapTo(FGlobalParent, QPoint(0, 0)) : FRectangleEdit->pos();
  const int parentHeight = FGlobalParent ? FGlobalParent->height() : 0;
  // The list opens downwards unless its lower end would pass the parent's. With the edit at 500,
  // EditHeight 24, Height 200 and a parent 600 high, 500 + 24 - 1 + 200 = 723 is too far, so the
  // top goes to 500 - 200 + 1 = 301. In a parent 800 high it goes to 525. onlyBelow skips the
  // test.
  const qreal y = (p0.y() + EditHeight - 1 + Height > parentHeight && !onlyBelow)
                      ? p0.y() - Height + 1
                      : p0.y() + EditHeight + 1;
  // The width is taken from the edit frame as it is now, so a combo that was resized after
  // construction opens a list of matching width.
  FListPanel->SetWidth(static_cast<float>(FRectangleEdit->width()));
  FListPanel->SetLeft(static_cast<float>(p0.x()));
  FListPanel->SetTop(static_cast<float>(qRound(y)));
}

void TComboPanel::SetExpanded(bool value) {
  if (value == FExpanded) return;
  // The new state is stored before OnExpand runs. The handler can therefore ask Expanded() to tell
  // opening from closing, and a repeated call with the same value from inside it returns at once.
  // When opening, it can still fill the list, because the entries are arranged further down.
  FExpanded = value;
  if (OnExpand) OnExpand(this);
  TRectangleControl* frame = FListPanel->Frame();
  if (!frame) return;
  // A running animation would go on writing the frame's geometry and fight with the values set
  // below.
  StopAnimation(frame, "geometry");
  frame->show();
  QRect from, to;
  if (value) {
    // The combo takes itself out first, since CloseAllPopups would otherwise call HideList on it
    // and collapse the list that is just being opened. It registers again afterwards, because
    // CloseAllPopups clears the pointer at its end.
    if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
    CloseAllPopups(this);
    frame->raise();
    PlaceList(ExpandOnlyBottom);
    // Read after PlaceList, which has just moved the frame. Start and end share the same top left
    // corner, so the list grows downwards even when it lies above the edit.
    from = QRect(frame->pos(), QSize(frame->width(), 0));
    to = QRect(frame->pos(), QSize(frame->width(), qRound(Height)));
    GlobalOpenComboPanel = this;
  } else {
    // Closing starts at the height the frame has now, so a list that was still opening shrinks
    // from where it got to. At the end the frame has height 0 but is not hidden, which is why
    // ListShown also checks the height.
    from = frame->geometry();
    to = QRect(frame->pos(), QSize(frame->width(), 0));
    if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
  }
  FListPanel->ArangeItems();
  AnimateProperty(frame, "geometry", to, ComboAnimationMs, from);
  FDartControlEx->SetCollapsed(!value);
}

void TComboPanel::HideList() {
  // Does nothing for a list that was shown through SetVisible_, as FExpanded is false there; the
  // hiding below covers that case. For an expanded list it starts the closing animation, which is
  // stopped again right away.
  SetExpanded(false);
  if (TRectangleControl* frame = FListPanel->Frame()) {
    StopAnimation(frame, "geometry");
    frame->hide();
  }
  if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
}

bool TComboPanel::ListShown() const {
  const TRectangleControl* frame = FListPanel->Frame();
  return frame && !frame->isHidden() && frame->height() > 0;
}

bool TComboPanel::Visible_() const { return FRectangleEdit && !FRectangleEdit->isHidden(); }

void TComboPanel::SetVisible_(bool value) {
  if (!value) {
    if (FRectangleEdit) FRectangleEdit->hide();
    if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
    return;
  }
  // As in SetExpanded, the combo must not be registered while CloseAllPopups runs, or its own list
  // would be hidden as well.
  if (GlobalOpenComboPanel == this) GlobalOpenComboPanel.clear();
  CloseAllPopups(this);
  if (FRectangleEdit) FRectangleEdit->show();
  if (TRectangleControl* frame = FListPanel->Frame()) {
    frame->show();
    frame->raise();
    PlaceList(false);
    // The full height is set at once, without animation. FExpanded stays false on this path, so
    // the arrow keys and Return in the edit do not act on the list.
    frame->resize(frame->width(), qRound(Height));
  }
  GlobalOpenComboPanel = this;
}

void TComboPanel::HandleEnter() {
  // OnEnter is called whether or not the list is open, and before the tests below, so a handler
  // that opens or fills the list influences what follows.
  if (OnEnter) OnEnter(this);
  if (!FExpanded || !OnClickInfoItem) return;
  // With a single entry in the list, Return takes it without a prior selection. With several
  // entries and none selected, the click handler is still called and gets null, so it must be
  // ready for that.
  if (FListPanel->Count() == 1) FListPanel->SetSelected(FListPanel->Items(0));
  TInfoItem* selected = FListPanel->Selected();
  if (selected) SetEditTextSilent(selected->Caption);
  OnClickInfoItem(this, selected);
}

void TComboPanel::MoveSelection(int step) {
  const int count = FListPanel->Count();
  TInfoItem* selected = FListPanel->Selected();
  const int index = FListPanel->IndexOf(selected);
  // The selection stops at the ends and does not wrap. With 5 entries a step of 1 from index 4
  // changes nothing, and neither does a step of -1 from index 0. When nothing is selected, either
  // key selects the first entry.
  const int limit = step < 0 ? 0 : count - 1;
  if (count > 0 && !(selected && index == limit))
    FListPanel->SetSelected(FListPanel->Items(selected ? index + step : 0));
  SelectedItemInView();
}

bool TComboPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FEdit) return false;
  // Declared outside the guarded call so that its value is still there for the return. True keeps
  // the event from the edit: a double click that toggles the list selects no word, and handled
  // keys do not move the cursor.
  bool consumed = false;
  Guarded("TComboPanel.EditEvent", [&] {
    switch (event->type()) {
      case QEvent::MouseButtonDblClick:
        SetExpanded(!FExpanded);
        consumed = true;
        break;
      case QEvent::FocusOut:
        // The event is not consumed, since the edit has its own work to do when it loses the
        // focus. With HasCheckBoxes the list stays open.
        if (!HasCheckBoxes) SetExpanded(false);
        break;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          // Return and Enter are consumed even when the list is closed, while the arrow keys are
          // taken just as long as it is expanded.
          HandleEnter();
          consumed = true;
        } else if (FExpanded && (key == Qt::Key_Up || key == Qt::Key_Down)) {
          MoveSelection(key == Qt::Key_Up ? -1 : 1);
          consumed = true;
        }
        break;
      }
      default:
        break;
    }
  });
  return consumed;
}

// ---- THintControl ----

THintControl::THintControl(QObject* aOwner, QWidget* aParent, bool aWithRectangle,
                           const std::string& FontFamily, TAlphaColor FontColor, qreal FontSize)
    : TBaseControl(aOwner, aParent, FontFamily, FontSize, FontColor, 0),
      WithRectangle(aWithRectangle) {
  const QString family = QString::fromStdString(Family);
  if (aWithRectangle) {
    FRectangle = CreateRectangle(aOwner, aParent, White, 0, 0, 100, 25);
    FRectangle->SetStroke({TBrushKind::Solid, ToQColor(Silver), 1, TStrokeDash::Solid});
    FRectangle->SetRadii(5, 5);
    FRectangle->hide();
    // The label on the bubble lets the mouse through, so a click on the text counts as a click on
    // the bubble and hides the hint.
    connect(FRectangle, &TControlBase::clicked, this,
            [this] { Guarded("THintControl.Click", [this] { SetVisible(false); }); });
    FLabel = CreateLabel(aOwner, FRectangle, QStringLiteral("Hint"), 5, 3, 0, family, Size, Color,
                         0, TTextAlign::Leading, false, 0, 0);
  } else {
    FLabel = CreateLabel(aOwner, aParent, QStringLiteral("Hint"), 6, 4, 400, family, Size, Color, 0,
                         TTextAlign::Leading, true, 48, 0);
    // This label is a direct child of aParent and has to be hidden itself; in the other branch the
    // hidden bubble around it does that.
    FLabel->hide();
  }
  FLabel->SetHitTest(false);
  SetText("Hint");
  FTimer.setSingleShot(true);
  FTimer.setInterval(HintDelayMs);
  connect(&FTimer, &QTimer::timeout, this,
          [this] { Guarded("THintControl.OnTimer", [this] { ShowAtMouse(); }); });
}

void THintControl::SetColor(TAlphaColor value) {
  Color = value;
  if (FLabel) FLabel->SetTextColor(ToQColor(value));
}

void THintControl::SetText(const std::string& aText) {
  if (!FLabel) return;
  const QString text = QString::fromStdString(aText);
  FLabel->SetText(text);
  // The label sizes itself to its text: on one line in the bubble, wrapped otherwise.
  const QFontMetricsF fm(MakeQFont(QString::fromStdString(Family), Size, 0));
  if (WithRectangle) {
    FLabel->resize(qCeil(fm.horizontalAdvance(text)) + 2, qCeil(fm.height()) + 2);
  } else {
    // Text is wrapped at a fixed width of 400 and just the resulting height is used; the 10000
    // merely gives the measurement room for many lines.
    const QRectF r = fm.boundingRect(QRectF(0, 0, 400, 10000), Qt::TextWordWrap, text);
    FLabel->resize(400, qCeil(r.height()) + 2);
  }
}

QWidget* THintControl::Shown() const {
  // The widget that is moved, raised and asked for visibility. With a bubble that is the
  // rectangle, which carries the label along as its child.
  return WithRectangle ? static_cast<QWidget*>(FRectangle.data())
                       : static_cast<QWidget*>(FLabel.data());
}

void THintControl::Popup() { FTimer.start(); }

void THintControl::ShowAtMouse() {
  FTimer.stop();
  QWidget* w = Shown();
  if (!FParent || !w || !FLabel) return;
  const QPoint p = FParent->mapFromGlobal(QCursor::pos());
  // The offsets are subtracted: with the mouse at x 100 and an XOffset of 10 the hint's left edge
  // is at 90. A negative offset moves it to the right.
  w->move(qRound(p.x() - XOffset), qRound(p.y() - YOffset));
  if (WithRectangle) {
    const QFontMetricsF fm(MakeQFont(QString::fromStdString(Family), Size, 0));
    const qreal textWidth = fm.boundingRect(QRectF(0, 0, 200, 100), 0, FLabel->Text()).width();
    // The bubble leaves room on the right in proportion to its text. A text 80 wide with the label
    // at 5 gives 80 + 5 + 50 = 135.
    w->resize(qRound(textWidth + FLabel->x() + textWidth / 1.6), w->height());
  }
  SetVisible(true);
  w->raise();
}

bool THintControl::Visible() const {
  const QWidget* w = Shown();
  return w && !w->isHidden();
}

void THintControl::SetVisible(bool value) {
  if (FRectangle) FRectangle->setVisible(value);
  if (FLabel) FLabel->setVisible(value);
  // Without this a hint hidden during its waiting time would still appear when the time is up.
  if (!value) FTimer.stop();
}

// ---- THCHelpControl ----

void THCHelpControl::Click(QObject* Sender) { CloseAllPopups(Sender); }
void THCHelpControl::MouseDown(QObject* Sender) { CloseAllPopups(Sender); }

// ---- TProgressPanel ----

TProgressPanel::TProgressPanel(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop,
                               qreal aWidth, qreal aHeight, TAlphaColor RectangleColor,
                               TAlphaColor ProgressColor) {
  FRectangle = CreateRectangle(aOwner, aParent, RectangleColor, aLeft, aTop, aWidth, aHeight);
  // A child of the background, so hiding the background hides the fill too, and the fill's
  // position is relative to it. It starts with width 0.
  FProgressRectangle = CreateRectangle(aOwner, FRectangle, ProgressColor, 0, 0, 0, aHeight);
}

void TProgressPanel::SetMin(uint32_t value) {
  FMin = value;
  CalcProgress();
}

void TProgressPanel::SetMax(uint32_t value) {
  FMax = value;
  CalcProgress();
}

void TProgressPanel::SetProgress(uint32_t value) {
  FProgress = value;
  CalcProgress();
}

void TProgressPanel::CalcProgress() {
  if (!FRectangle || !FProgressRectangle) return;
  // Without a result the last width stays. With Min 0, setting Progress to 50 while Max is still 0
  // changes nothing; SetMax(200) then recomputes and fills 25 percent.
  if (auto w = ProgressFillWidth(FMin, FMax, FProgress, FRectangle->width()))
    FProgressRectangle->resize(static_cast<int>(*w), FProgressRectangle->height());
}

bool TProgressPanel::Visible() const { return FRectangle && !FRectangle->isHidden(); }

void TProgressPanel::SetVisible(bool value) {
  if (FRectangle) FRectangle->setVisible(value);
}

// ---- TPopupHelper ----

namespace {

// Owns a popup window's list; freed with the window.
class TListHolder : public QObject {
 public:
  // As a child of the window this object is destroyed with it and takes the list along.
  // TPopupHelper holds just a plain pointer to the list and must drop it when the window goes.
  TListHolder(QWidget* form, qreal width)
      : QObject(form),
        List(std::make_unique<TListPanel>(form, 0, 0, width, 200, White, EntryHover, Silver)) {}
  std::unique_ptr<TListPanel> List;
};

enum class TSenderKind { None, EditOrRectangle, Button, Editor };

TSenderKind KindOf(const QWidget* sender) {
  if (!sender) return TSenderKind::None;
  if (qobject_cast<const QLineEdit*>(sender) || qobject_cast<const TRectangleControl*>(sender))
    return TSenderKind::EditOrRectangle;
  if (qobject_cast<const QAbstractButton*>(sender)) return TSenderKind::Button;
  // The editor is recognised by its class name at run time, so its type need not be known here. A
  // derived class with a Q_OBJECT of its own reports a different name and ends as None.
  if (QString::fromLatin1(sender->metaObject()->className())
          .compare(QStringLiteral("THTMLEditor"), Qt::CaseInsensitive) == 0)
    return TSenderKind::Editor;
  return TSenderKind::None;
}

}  // namespace

TPopupHelper::TPopupHelper(QObject* aOwner, QWidget* aParent, qreal aPopupWidth,
                           TPopupHelper* aParentPopupHelper,
                           TOnPopupHelperOnClick aOnPopupHelperOnClick)
    : OnPopupHelperOnClick(std::move(aOnPopupHelperOnClick)),
      PopupWidth(aPopupWidth),
      FOwner(aOwner),
      FParent(aParent),
      FParentPopupHelper(aParentPopupHelper) {
  FTimerOnClick.setSingleShot(true);
  FTimerOnClick.setInterval(100);
  FTimerOnMouseEnterLeave.setSingleShot(true);
  FTimerOnMouseEnterLeave.setInterval(200);
  connect(&FTimerOnClick, &QTimer::timeout, this,
          [this] { Guarded("TPopupHelper.TimerOnClick", [this] { OnClickTimer(); }); });
  connect(&FTimerOnMouseEnterLeave, &QTimer::timeout, this,
          [this] { Guarded("TPopupHelper.TimerOnMouseEnterLeave", [this] { OnHoverTimer(); }); });
}

TPopupHelper::~TPopupHelper() {
  // The sub-menu's helper holds a plain pointer to this one, so it goes first, while this object
  // is still whole.
  FSubPopupHelper.reset();
  ClosePopupForm();
}

void TPopupHelper::ClosePopupForm() {
  // Sub-menus close before the menu they came from, down through all levels, since each sub
  // helper's ClosePopupForm does the same.
  CloseSubMenu();
  FTimerOnMouseEnterLeave.stop();
  FHoverEntry = nullptr;
  FListPanel = nullptr;
  FIsClosing = false;
  if (QWidget* form = FPopupForm) {
    // The pointer is cleared before the window closes, so a nested call finds nothing left to
    // close. The window's deletion comes later, perhaps when a new menu is already open;
    // disconnecting keeps its destroyed signal from wiping the new menu's state.
    FPopupForm.clear();
    form->disconnect(this);
    form->close();  // deletes itself
  }
}

void TPopupHelper::CreatePopupForm(QWidget* Sender, qreal X, qreal Y, QWidget* AlternateControl) {
  ClosePopupForm();
  // A click still waiting from the previous menu must not be carried out on the new one.
  FTimerOnClick.stop();
  const TSenderKind kind = KindOf(Sender);
  QWidget* target = kind == TSenderKind::Editor ? AlternateControl : Sender;
  if (kind == TSenderKind::None || !target) {
    // The previous menu is closed by now, so after the beep there is neither window nor list, and
    // CreateMenuItem and Show do nothing.
    PlayMessageBeep();
    return;
  }
  qreal dy = 0;
  // The target's height is added again below, so for an edit or a rectangle it cancels out: Y 5 in
  // a control 25 high gives -20, and 25 - 20 = 5. For a button it stays in, so the menu starts Y -
  // 2 below the button's lower edge.
  if (kind == TSenderKind::EditOrRectangle) dy = Y - target->height();
  if (kind == TSenderKind::Button) dy = Y - 2;
  if (kind == TSenderKind::Editor && qobject_cast<TRectangleControl*>(target))
    dy = Y - target->height() + 110;
  // Placed below its target, moved by the offset: for a row this is the mouse position.
  const QPoint at = target->mapToGlobal(QPoint(qRound(X + 4), target->height() + qRound(dy)));

  // The parent is the target's window. For a sub-menu whose target is an entry, that is the parent
  // menu's own popup window.
  auto* form = new QWidget(target->window(), Qt::Popup | Qt::FramelessWindowHint);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setAttribute(Qt::WA_TranslucentBackground);
  form->resize(qRound(PopupWidth), 200);
  form->move(at);
  auto* holder = new TListHolder(form, PopupWidth);
  holder->List->StopColor = Silver;
  FListPanel = holder->List.get();
  FPopupForm = form;
  // Closed from outside (a click elsewhere): forget the window and what lived in it.
  connect(form, &QObject::destroyed, this, [this] {
    // The entries may be freed already when this runs, so the pointers are just set to null and
    // not followed. FPopupForm needs no line here, as a QPointer clears itself.
    CloseSubMenu();
    FTimerOnMouseEnterLeave.stop();
    FHoverEntry = nullptr;
    FListPanel = nullptr;
    FIsClosing = false;
  });
}

TInfoItem* TPopupHelper::CreateMenuItem(const std::string& Text, const std::string& ID,
                                        const std::string& MenuID, const QString& ImageFileName,
                                        const QImage* OrImage, bool HasSubMenu, bool Einrücken) {
  if (!FPopupForm || !FListPanel) return nullptr;
  const qreal formWidth = FPopupForm->width();
  if (Text == "-") {
    TInfoItem* e = FListPanel->AddItem(12, false, false, {});
    e->TopLineLine = AddEntryLine(e, 6, formWidth - 4);
    // A disabled separator, without click or hover handlers, so it can neither be chosen nor open
    // or close a sub-menu.
    e->SetEnabled(false);
    return e;
  }
  // The list entry gets an empty ID of its own; the caller's IDs travel in TagString and
  // TagString2. TagString is also what RowExists is asked about after a click.
  TInfoItem* e = FListPanel->AddItem(26, false, false, {});
  e->Caption = Text;
  e->TagString = ID;
  e->TagString2 = MenuID;
  const qreal x = Einrücken ? 43 : 23;
  if (!Text.empty()) AddCaptionLabel(e, x, 4, formWidth - 18, Text, "Calibri", 14);
  // A file name takes precedence over OrImage. With the caption at 23 a file icon sits at 2 and an
  // image at 0; with the caption at 43 they sit at 22 and 20.
  if (!ImageFileName.isEmpty()) {
    AddEntryIcon(e, x - 21, 4, ImageFileName);
  } else if (OrImage) {
    if (TImageControl* image = AddEntryIcon(e, x - 23, 4, {})) image->SetImage(*OrImage);
  }
  if (HasSubMenu) {
    AddEntryIcon(e, PopupWidth - 30, 4, KitIconFile(QStringLiteral("MiniDartRight")));
    e->HasSubMenu = true;
  }
  e->OnClick = [this](TInfoItem* entry) { EntryClicked(entry); };
  auto hover = [this](bool enter) {
    return [this, enter](TInfoItem* entry) {
      FHoverEntry = entry;
      FHoverEnter = enter;
      // Each hover event restarts the timer and overwrites the last one, so what counts is the
      // entry and direction of the final event before 200 ms of rest. Sweeping across several
      // entries opens none of their sub-menus.
      FTimerOnMouseEnterLeave.start();
    };
  };
  e->OnMouseEnter = hover(true);
  e->OnMouseLeave = hover(false);
  return e;
}

void TPopupHelper::Show() {
  if (!FPopupForm || !FListPanel) return;
  // The entries are arranged before their total height is read. A total of 90 gives a window 99
  // high, which replaces the provisional 200 from CreatePopupForm.
  FListPanel->ArangeItems();
  const qreal h = FListPanel->ItemsHeight() + 9;
  FPopupForm->resize(qRound(PopupWidth), qRound(h));
  FListPanel->SetLeft(0);
  FListPanel->SetTop(0);
  FListPanel->SetWidth(static_cast<float>(PopupWidth));
  FListPanel->SetHeight(static_cast<float>(qRound(h)));
  FPopupForm->show();
}

void TPopupHelper::OnHoverTimer() {
  FTimerOnMouseEnterLeave.stop();
  TInfoItem* entry = FHoverEntry;
  // Leaving an entry closes nothing, so the pointer can move from an entry into its open sub-menu.
  // The sub-menu closes when the pointer rests on an entry of this menu that has none.
  if (!FHoverEnter || !entry) return;
  if (entry->HasSubMenu)
    OpenSubMenu(entry);
  else
    CloseSubMenu();
}

void TPopupHelper::OpenSubMenu(TInfoItem* entry) {
  if (!FSubPopupHelper) {
    FSubPopupHelper =
        std::make_unique<TPopupHelper>(FOwner, FParent, PopupWidth, this, OnPopupHelperOnClick);
    // One helper is made on first use and kept for all sub-menus of this menu. It gets copies of
    // RowExists and the click handler at that moment, so both have to be set before the first
    // sub-menu opens.
    FSubPopupHelper->RowExists = RowExists;
    FSubInfoItem = entry;
  }
  TPopupHelper* sub = FSubPopupHelper.get();
  // Coming back to the entry whose sub-menu is open leaves it as it is, without flicker and
  // without calling OnEnterSubMenu again.
  if (sub->FPopupForm && FSubInfoItem == entry) return;
  if (sub->FPopupForm) sub->ClosePopupForm();
  FSubInfoItem = entry;
  sub->CreatePopupForm(entry->Rectangle, 190, 4);
  // The new window is still empty and hidden. The handler has to add the entries to sub and call
  // its Show; without a handler nothing appears.
  if (OnEnterSubMenu) OnEnterSubMenu(this, sub, entry);
}

void TPopupHelper::CloseSubMenu() {
  if (FSubPopupHelper && FSubPopupHelper->FPopupForm) FSubPopupHelper->ClosePopupForm();
}

void TPopupHelper::EntryClicked(TInfoItem* entry) {
  // Entries with a sub-menu open it by hovering, and a click on them is not reported. For others
  // the work is put off by 100 ms, so the entry's own click handling has returned before the
  // window and the entry are freed.
  if (entry->HasSubMenu) return;
  FClickEntry = entry;
  FTimerOnClick.start();
  FIsClosing = true;
}

void TPopupHelper::OnClickTimer() {
  FTimerOnClick.stop();
  // The menu may have been closed during the wait, and FClickEntry may then point to a freed
  // entry. IndexOf is given the pointer to look for in the current list before the entry is read.
  if (!FClickEntry || !FListPanel || FListPanel->IndexOf(FClickEntry) < 0) return;
  // A copy: closing the windows frees the entry.
  TInfoItem chosen;
  chosen.SetID(FClickEntry->ID());
  chosen.Caption = FClickEntry->Caption;
  chosen.Tag = FClickEntry->Tag;
  chosen.TagString = FClickEntry->TagString;
  chosen.TagString2 = FClickEntry->TagString2;
  chosen.HasSubMenu = FClickEntry->HasSubMenu;
  FClickEntry = nullptr;
  ClosePopupForm();
  // A click in a sub-menu closes the parent's menu too. That ends windows but not helpers: this
  // object belongs to the parent helper, which keeps it, so the lines below may still use its
  // members.
  if (FParentPopupHelper) FParentPopupHelper->ClosePopupForm();
  if (RowExists && !chosen.TagString.empty() && !RowExists(chosen.TagString)) return;
  // The copy lives on the stack until the handler returns, so the handler must not keep its
  // address. The windows are closed by then, and the handler can open a new menu or a dialog.
  if (OnPopupHelperOnClick) OnPopupHelperOnClick(this, &chosen);
}
