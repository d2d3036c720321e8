/*
 * Builds popup and main menus out of QActions, links their items to shared actions and paints them
 * in a style of its own. The factory methods create an item, fill it and hand it to Place, which
 * puts it into a popup or a parent item's sub-menu and gives that menu the painter's style.
 * Through that style Qt's requests to draw and measure menu items reach TMenuItemOwnerDrawHelper.
 * The helper also supplies the edit commands for text fields, which act on the control remembered
 * in aHandle.
 */
#include "MenuManagerUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTextEdit>
#include <array>

#include "ActionUtils.h"
#include "ImageManagerUtils.h"
#include "LanguageClas.h"
#include "WSAManagerUtils.h"

// Tested for null wherever a menu is built here; without a helper the menus keep Qt's own style.
TMenuItemOwnerDrawHelper* GlobalMenuItemOwnerDrawHelper = nullptr;
TMenuManager* GlobalMenuManager = nullptr;

namespace {

constexpr int IconStripWidth = 20;
// Text starts 4 pixels to the right of the 20 pixel icon strip.
constexpr int TextBoxLeft = 24;
constexpr int CheckMarkSize = 12;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text); }

// A menu text can hold caption and shortcut parted by a tab: "&Kopieren\tStrg+C" gives
// "&Kopieren".
QString CaptionPart(const QString& text) { return text.section('\t', 0, 0); }

// Besides real separators, an item whose caption starts with "-" is drawn as a line and gets no
// extra height.
bool IsSeparatorItem(const QAction* item) {
  return item->isSeparator() || CaptionPart(item->text()).startsWith('-');
}

// A shortcut set on the item comes first, then the text after the tab. The edit items rely on the
// second way, as they set no shortcut.
QString ShortCutTextOf(const QAction* item) {
  const TShortCut shortCut = ShortCutOf(item);
  if (shortCut != scNone) return QString::fromStdString(ShortCutToText(shortCut));
  return item->text().section('\t', 1);
}

// Qt tells the style which rectangle to paint, not which action it belongs to; the menu's
// own geometry of its actions answers that.
QAction* ActionAt(const QMenu* menu, const QRect& rect) {
  for (QAction* action : menu->actions())
    if (action->isVisible() && menu->actionGeometry(action) == rect) return action;
  return nullptr;
}

// For measuring Qt gives no rectangle yet, only the text.
QAction* ActionWithText(const QMenu* menu, const QString& text) {
  const QString caption = CaptionPart(text);
  for (QAction* action : menu->actions())
    if (!action->isSeparator() && CaptionPart(action->text()) == caption) return action;
  return nullptr;
}

// Diverts the drawing and measuring of QMenu items to the helper and leaves the rest to the base
// style. The helper owns this object, so the reference lasts as long as the style does.
class TMenuItemStyle : public QProxyStyle {
 public:
  explicit TMenuItemStyle(TMenuItemOwnerDrawHelper& helper) : helper_(helper) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuItem) {
      if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
        // When no visible action has exactly this rectangle, the base style paints the item
        // instead.
        if (QAction* action = ActionAt(menu, option->rect)) {
          TMenuDrawState state;
          state.Selected = option->state.testFlag(State_Selected);
          helper_.OnMenuAdvancedDrawItem(action, const_cast<QMenu*>(menu), *painter, option->rect,
                                         state);
          return;
        }
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    // Qt's own size is the starting point: the helper adds to the height, and the width can only
    // grow.
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    if (type != CT_MenuItem || item == nullptr || menu == nullptr ||
        item->menuItemType == QStyleOptionMenuItem::Separator)
      return result;
    QAction* action = ActionWithText(menu, item->text);
    if (action == nullptr) return result;
    int width = result.width();
    int height = result.height();
    helper_.OnMenuMeasureItem(action, width, height);
    // Qt measured its own shortcut names; ours are German and may be longer.
    const QFontMetrics metrics(item->font);
    const QString shortCut = ShortCutTextOf(action);
    // A caption 60 pixels wide needs 24 + 60 + 12 = 96; a shortcut of 50 adds 24 + 50 for 170, and
    // a sub-menu arrow 16 more for 186.
    int needed = TextBoxLeft + metrics.horizontalAdvance(CaptionPart(action->text())) + 12;
    if (!shortCut.isEmpty()) needed += 24 + metrics.horizontalAdvance(shortCut);
    if (action->menu() != nullptr) needed += 16;
    return {std::max(width, needed), height};
  }

 private:
  TMenuItemOwnerDrawHelper& helper_;
};

// Where an item goes: below the parent item, else at the end of the popup.
void Place(QMenu* popup, QAction* parentItem, QAction* item) {
  // With a parent item the popup is ignored and the sub-menu is created on first use. With
  // neither, the item is not placed anywhere but still exists for its owner.
  QMenu* menu = parentItem != nullptr ? SubMenuOf(parentItem) : popup;
  if (menu == nullptr) return;
  // setStyle does not take ownership, so one style object can serve all the menus; it has to
  // outlive them.
  if (GlobalMenuItemOwnerDrawHelper != nullptr)
    menu->setStyle(GlobalMenuItemOwnerDrawHelper->Style());
  menu->addAction(item);
}

// The values travel in the items' data. DefaultEditMenuItemsOnClick checks them against the first
// and last name, so a new command belongs between these two.
enum TEditCommand { ecUndo, ecCut, ecCopy, ecPaste, ecDelete };

// HintNumber is the slot of GlobalLanguages2 that holds the tool tip.
struct TEditItem {
  const char* Caption;  // caption and shortcut text, as a menu text holds them
  TEditCommand Command;
  int HintNumber;
};

// The captions are UTF-8 bytes. The first literal is split because the "c" after \xBC is a
// hexadecimal digit and would otherwise become part of the escape.
constexpr TEditItem EditItems[] = {
    {"&R\xC3\xBC"
     "ckg\xC3\xA4ngig\tStrg+Z",
     ecUndo, 363},
    {"&Ausschneiden\tStrg+X", ecCut, 511},
    {"&Kopieren\tStrg+C", ecCopy, 512},
    {"E&inf\xC3\xBCgen\tStrg+V", ecPaste, 482},
    {"&L\xC3\xB6schen\tEntf", ecDelete, 293},
};

bool CanUndo(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->isUndoAvailable();
  if (auto* edit = qobject_cast<QTextEdit*>(control)) return edit->document()->isUndoAvailable();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(control))
    return edit->document()->isUndoAvailable();
  return false;
}

bool HasSelection(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->hasSelectedText();
  if (auto* edit = qobject_cast<QTextEdit*>(control)) return edit->textCursor().hasSelection();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) return edit->textCursor().hasSelection();
  return false;
}

bool ClipboardHasText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && data->hasText();
}

// QTextEdit and QPlainTextEdit name these methods alike but share no base class that has them,
// hence a template.
template <class TEdit>
void RunTextEditCommand(TEdit* edit, TEditCommand command) {
  switch (command) {
    case ecUndo:
      edit->undo();
      break;
    case ecCut:
      edit->cut();
      break;
    case ecCopy:
      edit->copy();
      break;
    case ecPaste:
      edit->paste();
      break;
    case ecDelete:
      // textCursor returns a copy, but the removal changes the document itself, so the cursor need
      // not be set back.
      edit->textCursor().removeSelectedText();
      break;
  }
}

void RunEditCommand(QWidget* control, TEditCommand command) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    switch (command) {
      case ecUndo:
        edit->undo();
        break;
      case ecCut:
        edit->cut();
        break;
      case ecCopy:
        edit->copy();
        break;
      case ecPaste:
        edit->paste();
        break;
      case ecDelete:
        // Deletes the selection; without one del would take the character after the cursor, which
        // is why the menu item is enabled by the selection.
        edit->del();
        break;
    }
  } else if (auto* text = qobject_cast<QTextEdit*>(control)) {
    RunTextEditCommand(text, command);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    RunTextEditCommand(plain, command);
  }
}

// Accepts a combo box whether or not it can be edited; CreateDefaultEditMenuItems turns down the
// ones that cannot.
bool IsTextControl(QWidget* control) {
  return qobject_cast<QLineEdit*>(control) != nullptr ||
         qobject_cast<QTextEdit*>(control) != nullptr ||
         qobject_cast<QPlainTextEdit*>(control) != nullptr ||
         qobject_cast<QComboBox*>(control) != nullptr;
}

// Drops the "&" marks on both sides, and the shortcut part of the item's text: "kopieren" matches
// "&Kopieren\tStrg+C".
bool CaptionMatches(const QAction* item, const QString& caption) {
  return TMenuManager::DeleteHotkey(CaptionPart(item->text()))
             .compare(TMenuManager::DeleteHotkey(caption), Qt::CaseInsensitive) == 0;
}

// Looks through the direct children first and goes deeper only when none fits, so at each step a
// nearer item wins. The item passed in is not tested itself.
QAction* FindBelow(QAction* item, const QString& caption) {
  QMenu* menu = item->menu();
  if (menu == nullptr) return nullptr;
  for (QAction* child : menu->actions())
    if (CaptionMatches(child, caption)) return child;
  for (QAction* child : menu->actions())
    if (QAction* found = FindBelow(child, caption)) return found;
  return nullptr;
}

void DrawCheckMark(QPainter& painter, int x, int y, const QColor& color) {
  QPen pen(color, 2);
  painter.setPen(pen);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF points[] = {{x + 2.0, y + 6.0}, {x + 5.0, y + 9.0}, {x + 10.0, y + 3.0}};
  painter.drawPolyline(points, 3);
  // Switched off again so that lines drawn afterwards stay sharp.
  painter.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

QMenu* SubMenuOf(QAction* item) {
  if (item == nullptr) return nullptr;
  if (QMenu* menu = item->menu()) return menu;
  // The sub-menu goes with its item.
  auto* menu = new QMenu();
  // QAction::setMenu does not take ownership and the menu has no parent, so this connection is
  // what frees it.
  QObject::connect(item, &QObject::destroyed, menu, &QObject::deleteLater);
  if (GlobalMenuItemOwnerDrawHelper != nullptr)
    menu->setStyle(GlobalMenuItemOwnerDrawHelper->Style());
  item->setMenu(menu);
  return menu;
}

// Makes the item a mirror of the action: its state is copied now and at each change, and a click
// on the item triggers the action. Whatever text or state the item had before is overwritten; with
// either pointer null nothing happens.
void LinkMenuItemToAction(QAction* item, QAction* action) {
  if (item == nullptr || action == nullptr) return;
  auto follow = [item, action] {
    item->setText(action->text());
    item->setToolTip(action->toolTip());
    item->setStatusTip(action->statusTip());
    item->setCheckable(action->isCheckable());
    item->setChecked(action->isChecked());
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    item->setIcon(action->icon());
    // The item shows the shortcut; the action's own window answers it.
    item->setShortcut(action->shortcut());
    auto* ex = qobject_cast<TMenuItemEx*>(item);
    auto* source = qobject_cast<TActionEx*>(action);
    if (ex != nullptr && source != nullptr) ex->ImageIndex = source->ImageIndex;
  };
  // Narrows the item's shortcut to its own widget, so that it does not compete with the same
  // shortcut on the action.
  item->setShortcutContext(Qt::WidgetShortcut);
  follow();
  // The item is the context object, so the copying ends when the item is destroyed.
  QObject::connect(action, &QAction::changed, item, follow);
  // A click toggles a checkable item and then the action, whose change is copied back, so both end
  // alike. The copying does not loop, because setChecked does not emit triggered.
  QObject::connect(item, &QAction::triggered, action, [action] { action->trigger(); });
}

// ---- painter ----

TMenuItemOwnerDrawHelper::TMenuItemOwnerDrawHelper() = default;
TMenuItemOwnerDrawHelper::~TMenuItemOwnerDrawHelper() = default;

// Created on first use and kept by the helper; every menu gets the same object.
QStyle* TMenuItemOwnerDrawHelper::Style() {
  if (!style_) style_ = std::make_unique<TMenuItemStyle>(*this);
  return style_.get();
}

void TMenuItemOwnerDrawHelper::OnMenuAdvancedDrawItem(QAction* Sender, QWidget* Menu,
                                                      QPainter& ACanvas, const QRect& ARect,
                                                      TMenuDrawState State) {
  if (Sender == nullptr) return;
  const QPalette palette = Menu != nullptr ? Menu->palette() : QApplication::palette();
  // QRect's right and bottom are the last pixels inside, so R and B lie one beyond: left 0 with
  // width 100 gives right() 99 and R 100.
  const int L = ARect.left(), T = ARect.top(), R = ARect.right() + 1, B = ARect.bottom() + 1;
  ACanvas.save();
  QList<QAction*> visible;
  if (Menu != nullptr)
    for (QAction* action : Menu->actions())
      if (action->isVisible()) visible.append(action);
  // Position counts among the visible items, since hidden ones take no part in the drawing.
  const bool first = !visible.isEmpty() && visible.first() == Sender;
  const bool last = !visible.isEmpty() && visible.last() == Sender;

  if (State.Selected) {
    ACanvas.setBrush(QColor(182, 189, 210));
    ACanvas.setPen(Qt::black);
    // The frame reaches one pixel into the neighbouring items, except at the top of the first and
    // the bottom of the last, where there is none.
    const QRect frame(QPoint(L, first ? T : T - 1), QPoint(R - 1, last ? B - 1 : B));
    // drawRect draws its outline one pixel wider and higher than the QRect, which the -1 makes up
    // for.
    ACanvas.drawRect(frame.adjusted(0, 0, -1, -1));
  } else {
    ACanvas.fillRect(QRect(QPoint(L, T - 1), QPoint(R - 1, B)), palette.color(QPalette::Base));
    const QColor start(Qt::white);
    const QColor end = palette.color(QPalette::Button);
    // One vertical line per step, from nearly white to exactly the button colour. For a red value
    // of 240, step 10 gives 255 - 150 / 20 = 248 in whole numbers and step 20 gives 240.
    for (int d = 1; d <= IconStripWidth; ++d) {
      const QColor color(start.red() + (end.red() - start.red()) * d / IconStripWidth,
                         start.green() + (end.green() - start.green()) * d / IconStripWidth,
                         start.blue() + (end.blue() - start.blue()) * d / IconStripWidth);
      ACanvas.setPen(color);
      ACanvas.drawLine(L + d - 1, T - 1, L + d - 1, B);
    }
  }

  const QRect textBox(QPoint(L + TextBoxLeft, T), QPoint(R - 3, B - 1));
  if (!IsSeparatorItem(Sender)) {
    QFont font = Menu != nullptr ? Menu->font() : QApplication::font();
    const auto* menu = qobject_cast<QMenu*>(Menu);
    // The menu's default action is shown in bold, as is usual for the entry a double click would
    // run.
    font.setBold(menu != nullptr && menu->defaultAction() == Sender);
    ACanvas.setFont(font);
    ACanvas.setPen(palette.color(Sender->isEnabled() ? QPalette::ButtonText : QPalette::Button));
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    ACanvas.drawText(textBox, flags | Qt::AlignLeft, CaptionPart(Sender->text()));
    const QString shortCut = ShortCutTextOf(Sender);
    // Shares the box with the caption, aligned to the other side; the width reserved in
    // sizeFromContents keeps the two apart.
    if (!shortCut.isEmpty()) ACanvas.drawText(textBox, flags | Qt::AlignRight, shortCut);
  } else {
    ACanvas.setPen(palette.color(QPalette::Button));
    const int y = T + (B - T) / 2;
    ACanvas.drawLine(textBox.left(), y, textBox.right(), y);
  }

  if (Sender->menu() != nullptr && Menu != nullptr) {
    QStyleOption arrow;
    arrow.initFrom(Menu);
    arrow.rect = QRect(R - 14, T, 10, B - T);
    // The menu's style may be the one that called this method, but it overrides no primitives, so
    // the arrow comes from the base style and nothing recurses.
    Menu->style()->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, &ACanvas, Menu);
  }

  auto* item = qobject_cast<TMenuItemEx*>(Sender);
  const TImageList* images = item != nullptr ? item->ImageList : nullptr;
  // Called before the list is tested, and also for a plain QAction, where both item and images are
  // null on entry.
  if (OnGetImageList) OnGetImageList(this, Menu, item, images);
  const int index = item != nullptr ? item->ImageIndex : -1;
  // A plain QAction has index -1 here and so gets no picture; an index beyond the list is treated
  // the same way.
  if (images != nullptr && index >= 0 && index < images->Count()) {
    const QPixmap picture = QPixmap::fromImage(images->Image(index));
    const QIcon icon(picture);
    // Going through QIcon yields Qt's greyed picture for a disabled item.
    ACanvas.drawPixmap(
        L + 2, T + 2,
        icon.pixmap(picture.size(), Sender->isEnabled() ? QIcon::Normal : QIcon::Disabled));
    // With a picture in the strip there is no room for a tick, so the checked state shows as an
    // edge round it.
    if (Sender->isChecked()) {
      // A sunken inner edge round the strip.
      const QRect strip(QPoint(L, T + 1), QPoint(L + 18, B - 2));
      ACanvas.setPen(palette.color(QPalette::Shadow));
      ACanvas.drawLine(strip.topLeft(), strip.topRight());
      ACanvas.drawLine(strip.topLeft(), strip.bottomLeft());
      ACanvas.setPen(palette.color(QPalette::Midlight));
      ACanvas.drawLine(strip.bottomLeft(), strip.bottomRight());
      ACanvas.drawLine(strip.topRight(), strip.bottomRight());
    }
  } else if (Sender->isChecked()) {
    // Centred in the strip and moved by 1: (20 - 12) / 2 + 1 = 5 from the left, and 6 from the top
    // for an item 22 high.
    DrawCheckMark(ACanvas, L + (IconStripWidth - CheckMarkSize) / 2 + 1,
                  T + (B - T - CheckMarkSize) / 2 + 1, palette.color(QPalette::ButtonText));
  }
  ACanvas.restore();
}

// Adds to the height Qt worked out and leaves the width alone. A plain QAction gets 2 more, so 20
// becomes 22; separators stay as they are.
void TMenuItemOwnerDrawHelper::OnMenuMeasureItem(QAction* Sender, int& Width, int& Height) {
  if (Sender == nullptr || IsSeparatorItem(Sender)) return;
  auto* item = qobject_cast<TMenuItemEx*>(Sender);
  Height += item != nullptr ? item->ItemHeight : 2;
}

// Appends the five edit commands and a separator. Which of them are enabled is decided here once,
// from the control's state at this moment, so the menu has to be filled anew each time it opens.
bool TMenuItemOwnerDrawHelper::CreateDefaultEditMenuItems(QMenu* aPopupMenu, QWidget* aComponent) {
  try {
    if (aPopupMenu == nullptr || aComponent == nullptr) return false;
    QWidget* control = aComponent;
    if (auto* combo = qobject_cast<QComboBox*>(aComponent)) {
      if (!combo->isEditable()) return false;
      // The commands work on the line edit inside the combo box, not on the box itself.
      control = combo->lineEdit();
    }
    // One target is shared by all edit items: a click acts on the control of the latest call,
    // whichever menu the item is in.
    aHandle = control;
    const bool selection = HasSelection(control);
    // The items belong to the popup's parent if it has one, so they can outlive the popup unless
    // they are deleted explicitly.
    QObject* owner = aPopupMenu->parent() != nullptr ? aPopupMenu->parent() : aPopupMenu;
    for (const TEditItem& entry : EditItems) {
      auto* item = new QAction(QString::fromUtf8(entry.Caption), owner);
      item->setData(static_cast<int>(entry.Command));
      item->setToolTip(FromUtf8(LanguageSlotText(GlobalLanguages2, entry.HintNumber)));
      // Cut, copy and delete depend on a selection; undo and paste replace that value with their
      // own condition.
      bool enabled = selection;
      if (entry.Command == ecUndo) enabled = CanUndo(control);
      if (entry.Command == ecPaste) enabled = ClipboardHasText();
      item->setEnabled(enabled);
      QObject::connect(item, &QAction::triggered, item,
                       [this, item] { DefaultEditMenuItemsOnClick(item); });
      Place(aPopupMenu, nullptr, item);
    }
    auto* separator = new QAction(owner);
    separator->setSeparator(true);
    Place(aPopupMenu, nullptr, separator);
    return true;
  } catch (...) {
    return false;
  }
}

void TMenuItemOwnerDrawHelper::DefaultEditMenuItemsOnClick(QAction* Sender) {
  if (Sender == nullptr || aHandle == nullptr) return;
  bool ok = false;
  const int command = Sender->data().toInt(&ok);
  // Items without a number in their data, or with one outside the enum, are ignored before the
  // cast.
  if (!ok || command < ecUndo || command > ecDelete) return;
  RunEditCommand(aHandle, static_cast<TEditCommand>(command));
}

// ---- factory ----

TMenuItemEx* TMenuManager::CreatePopupMenuItem(QObject* Owner, QMenu* PopupMenu,
                                               QAction* ParentMenuItem, QAction* aAction,
                                               const QString& aCaption) {
  auto* item = new TMenuItemEx(Owner);
  item->setText(aCaption);
  // As in every menu of the system, an item captioned "-" is a separator line.
  item->setSeparator(aAction == nullptr && aCaption == QLatin1String("-"));
  // Without an action the item stays disabled, and a caller that wants it as a sub-menu heading
  // must enable it.
  item->setEnabled(false);
  // With an action, its text replaces aCaption and its enabled state replaces the one just set;
  // this is why callers can pass an empty caption.
  LinkMenuItemToAction(item, aAction);
  if (GlobalMenuItemOwnerDrawHelper != nullptr)
    item->ItemHeight = GlobalMenuItemOwnerDrawHelper->PopupMenuItemHeight;
  Place(PopupMenu, ParentMenuItem, item);
  return item;
}

TMenuItemEx* TMenuManager::CreateDefaultPopupMenuItem(QObject* Owner, QMenu* PopupMenu,
                                                      QAction* ParentMenuItem,
                                                      const QString& aCaption, TMenuClick OnClick,
                                                      int32_t aTag, bool aEnabled, bool aChecked,
                                                      int32_t aImageIndex) {
  auto* item = new TMenuItemEx(Owner);
  item->setText(aCaption);
  item->setEnabled(aEnabled);
  item->ImageIndex = aImageIndex;
  // The item becomes checkable only when it starts out checked. This has to come before
  // setChecked, because a QAction that is not checkable does not count as checked.
  item->setCheckable(aChecked);
  item->setChecked(aChecked);
  item->Tag = aTag;
  if (OnClick)
    QObject::connect(item, &QAction::triggered, item, [item, OnClick] { OnClick(item); });
  Place(PopupMenu, ParentMenuItem, item);
  return item;
}

// Returns an item without text, which the caller fills in; a null popup leaves it unplaced.
TMenuItemEx* TMenuManager::CreateManualMenuItem(QMenu* aPopupMenu, QObject* aOwner) {
  auto* item = new TMenuItemEx(aOwner);
  if (aPopupMenu != nullptr) Place(aPopupMenu, nullptr, item);
  return item;
}

// Like CreateManualMenuItem, but for a parent item's sub-menu and with a plain QAction, which has
// no image index.
QAction* TMenuManager::CreateManualMenuItemEx(QAction* aMenuItem, QObject* aOwner) {
  auto* item = new QAction(aOwner);
  if (aMenuItem != nullptr) Place(nullptr, aMenuItem, item);
  return item;
}

QAction* TMenuManager::CreateMenuItem(QObject* Owner, QAction* ParentMenuItem, QAction* aAction,
                                      const QString& aCaption) {
  if (ParentMenuItem == nullptr) return nullptr;
  auto* item = new QAction(aCaption, Owner);
  item->setEnabled(false);
  LinkMenuItemToAction(item, aAction);
  // Without an action the item stays disabled and keeps aCaption; with one, it already shows the
  // action's text.
  item->setEnabled(aAction != nullptr && aAction->isEnabled());
  Place(nullptr, ParentMenuItem, item);
  return item;
}

// The new item has no menu yet. It gets one from SubMenuOf as soon as another item is placed below
// it.
QAction* TMenuManager::CreateSubMenuItem(QObject* Owner, QAction* ParentMenuItem,
                                         const QString& aCaption) {
  if (ParentMenuItem == nullptr) return nullptr;
  auto* item = new QAction(aCaption, Owner);
  Place(nullptr, ParentMenuItem, item);
  return item;
}

// Only adds the entry to the bar; its drop-down menu comes into being with the first item placed
// below it.
QAction* TMenuManager::CreateMainMenuItem(QObject* Owner, QMenuBar* MainMenu,
                                          const QString& aCaption) {
  if (MainMenu == nullptr) return nullptr;
  auto* item = new QAction(aCaption, Owner);
  MainMenu->addAction(item);
  return item;
}

TMenuItemEx* TMenuManager::CreateExtraPopupMenuItems(QObject* Owner, QMenu* PopupMenu,
                                                     int32_t iiExtras, QAction* actShowHelpWindow,
                                                     QAction* actBackground, QAction* actClipBoard,
                                                     QAction* actFontTV, QAction* actSwitchRowColor,
                                                     QAction* actFixedColumn) {
  TMenuItemEx* extras = CreateManualMenuItem(PopupMenu, Owner);
  extras->setText(FromUtf8(LanguageSlotText(GlobalLanguages2, 203)));
  extras->setEnabled(true);
  extras->ImageIndex = iiExtras;
  // This order is the order in the menu. Null actions are left out, so a caller can pass just the
  // ones it has.
  for (QAction* action : {actShowHelpWindow, actBackground, actClipBoard, actFontTV,
                          actSwitchRowColor, actFixedColumn})
    if (action != nullptr) CreatePopupMenuItem(Owner, PopupMenu, extras, action, {});
  return extras;
}

TMenuItemEx* TMenuManager::CreateSymbolePopupMenuItems(
    QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem, QAction* actChangeSymbol,
    QAction* actDeleteSymbol, QAction* actShowIcons, QAction* actExportIcons) {
  TMenuItemEx* symbol = CreatePopupMenuItem(Owner, PopupMenu, ParentMenuItem, nullptr,
                                            FromUtf8(LanguageSlotText(GlobalLanguages2, 55)));
  // The heading has no action, so CreatePopupMenuItem left it disabled, and its sub-menu could not
  // be opened.
  symbol->setEnabled(true);
  symbol->ImageIndex = StandardImageIndex;
  // Not the order of the parameters: export comes before show.
  for (QAction* action : {actChangeSymbol, actDeleteSymbol, actExportIcons, actShowIcons})
    if (action != nullptr) CreatePopupMenuItem(Owner, PopupMenu, symbol, action, {});
  if (actShowIcons != nullptr && !actShowIcons->isChecked()) {
    // Disables the actions themselves and not the menu items, so everything linked to them
    // follows. This method never enables them again.
    if (actChangeSymbol != nullptr) actChangeSymbol->setEnabled(false);
    if (actDeleteSymbol != nullptr) actDeleteSymbol->setEnabled(false);
  }
  return symbol;
}

void TMenuManager::CreateIPAdressenPopupMenuItems(QObject* Owner, QMenu* PopupMenu,
                                                  QAction* ParentMenuItem, TMenuClick OnExecute) {
  if (PopupMenu == nullptr || GlobalWSAManager == nullptr) return;
  const QString addresses = QString::fromStdString(GlobalWSAManager->GetLocalIps());
  // One item per non-empty part, with the part as its caption: "A;B" gives two items. OnExecute
  // receives the clicked item and can read the text from it.
  for (const QString& address : addresses.split(';', Qt::SkipEmptyParts))
    CreateDefaultPopupMenuItem(Owner, PopupMenu, ParentMenuItem, address, OnExecute, 0, true, false,
                               StandardImageIndex);
  if (!addresses.isEmpty()) {
    TMenuItemEx* separator = CreateDefaultPopupMenuItem(Owner, PopupMenu, ParentMenuItem, "-", {},
                                                        0, true, false, StandardImageIndex);
    // CreateDefaultPopupMenuItem does not treat "-" specially as CreatePopupMenuItem does, so the
    // flag is set here.
    separator->setSeparator(true);
  }
}

void TMenuManager::ClearPopupMenuItems(QObject* Owner, QMenu* PopupMenu,
                                       bool WantCutCopyPasteMenu) {
  if (PopupMenu == nullptr) return;
  // actions() returns a copy of the list, so removing items does not disturb the loop. The items
  // are deleted whoever owns them, and callers must not keep pointers to them.
  for (QAction* item : PopupMenu->actions()) {
    PopupMenu->removeAction(item);
    delete item;
  }
  if (!WantCutCopyPasteMenu || GlobalMenuItemOwnerDrawHelper == nullptr) return;
  QWidget* focused = QApplication::focusWidget();
  // The focus may be on the line edit inside a combo box. It is traced back to the box, so that
  // CreateDefaultEditMenuItems can check whether the box is editable.
  if (auto* edit = qobject_cast<QLineEdit*>(focused))
    if (auto* combo = qobject_cast<QComboBox*>(edit->parentWidget());
        combo && combo->lineEdit() == edit)
      focused = combo;
  // With no focused widget the casts yield null, and no edit items are added.
  if (IsTextControl(focused))
    GlobalMenuItemOwnerDrawHelper->CreateDefaultEditMenuItems(PopupMenu, focused);
}

void TMenuManager::FreeAndNilPopupMenu(QMenu*& PopupMenu) {
  if (PopupMenu == nullptr) return;
  QMenu* menu = PopupMenu;
  // The caller's pointer is cleared first, so code that runs during the deletion already finds it
  // null.
  PopupMenu = nullptr;
  // The items may belong to another object and would not go with the menu.
  ClearPopupMenuItems(nullptr, menu, false);
  delete menu;
}

// Searches the bar's own entries and compares exactly: aCaption must have the right case and no
// "&" mark.
QAction* TMenuManager::FindMainMenuItem(QMenuBar* MainMenu, const QString& aCaption) {
  if (MainMenu == nullptr) return nullptr;
  for (QAction* item : MainMenu->actions())
    if (DeleteHotkey(item->text()) == aCaption) return item;
  return nullptr;
}

// Searches below the bar's entries at any depth, never the entries themselves, and ignores case.
// The first entry with a match below it wins.
QAction* TMenuManager::FindMenuItem(QMenuBar* MainMenu, const QString& aCaption) {
  if (MainMenu == nullptr) return nullptr;
  for (QAction* item : MainMenu->actions())
    if (QAction* found = FindBelow(item, aCaption)) return found;
  return nullptr;
}

// Looks at the popup's direct items only, not into sub-menus.
QAction* TMenuManager::FindPopUpMenuItem(QMenu* PopupMenu, const QString& aCaption) {
  if (PopupMenu == nullptr) return nullptr;
  for (QAction* item : PopupMenu->actions())
    if (CaptionMatches(item, aCaption)) return item;
  return nullptr;
}

void TMenuManager::EnableMenu(QMenuBar* MainMenu, const QString& aCaption, bool Value) {
  if (QAction* item = FindMenuItem(MainMenu, aCaption)) item->setEnabled(Value);
}

void TMenuManager::SetPopupMenuChecked(QMenu* PopupMenu, const QString& aCaption, bool Checked) {
  if (QAction* item = FindPopUpMenuItem(PopupMenu, aCaption)) {
    // Needed first: a QAction that is not checkable does not show a check mark. The item stays
    // checkable when Checked is false.
    item->setCheckable(true);
    item->setChecked(Checked);
  }
}

QString TMenuManager::DeleteHotkey(const QString& aCaption) {
  // "&&" stands for one "&" that is no mark.
  QString result;
  for (qsizetype i = 0; i < aCaption.size(); ++i) {
    if (aCaption[i] == '&') {
      // Skips both characters of a pair and writes one, while a single "&", even at the end, is
      // dropped: "Save && E&xit" becomes "Save & Exit".
      if (i + 1 < aCaption.size() && aCaption[i + 1] == '&') {
        result += '&';
        ++i;
      }
      continue;
    }
    result += aCaption[i];
  }
  return result;
}
