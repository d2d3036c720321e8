#pragma once
// The viewer's menus: one factory, TMenuManager, for the items of tray, column and edit
// menus, and one painter, TMenuItemOwnerDrawHelper, that draws every item the factory
// places (light background with an icon strip, framed highlight, caption with the German
// shortcut text, thin separator, image or check mark). A menu item is a QAction; an item
// with items below it carries a sub-menu.

#include <QAction>
#include <QPointer>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QMenu;
class QMenuBar;
class QPainter;
class QStyle;
class QWidget;
class TImageList;

class TMenuItemEx : public QAction {
  Q_OBJECT
 public:
  explicit TMenuItemEx(QObject* owner) : QAction(owner), Owner(owner) {}

  QObject* Owner = nullptr;
  QObject* aObject = nullptr;   // free for the caller, not owned
  QObject* aObject2 = nullptr;  // free for the caller, not owned
  int32_t ItemHeight = 2;       // added to the measured height
  int32_t ImageIndex = -1;
  int32_t Tag = 0;
  const TImageList* ImageList = nullptr;  // the item's own images, not owned
};

struct TMenuDrawState {
  bool Selected = false;
};

class TMenuItemOwnerDrawHelper {
 public:
  TMenuItemOwnerDrawHelper();
  ~TMenuItemOwnerDrawHelper();

  // May supply the images an item is drawn from (menu: the menu the item is in).
  using TOnGetImageList = std::function<void(TMenuItemOwnerDrawHelper* Sender, QWidget* Menu,
                                             TMenuItemEx* MenuItem, const TImageList*& ImageList)>;
  TOnGetImageList OnGetImageList;
  int32_t PopupMenuItemHeight = 2;
  // The text control of the last edit-command menu.
  QPointer<QWidget> aHandle;

  // The style that draws a menu's items through the two handlers below; the factory sets
  // it on every menu it places an item in.
  QStyle* Style();
  void OnMenuAdvancedDrawItem(QAction* Sender, QWidget* Menu, QPainter& ACanvas, const QRect& ARect,
                              TMenuDrawState State);
  void OnMenuMeasureItem(QAction* Sender, int& Width, int& Height);
  // Appends the edit commands (undo, cut, copy, paste, delete, then a separator) for the
  // control; false for no control or a combo box that cannot be edited.
  bool CreateDefaultEditMenuItems(QMenu* aPopupMenu, QWidget* aComponent);
  // Runs the edit command of a clicked edit-command item on the remembered control.
  void DefaultEditMenuItemsOnClick(QAction* Sender);

 private:
  std::unique_ptr<QStyle> style_;
};

using TMenuClick = std::function<void(QAction* Sender)>;

class TMenuManager {
 public:
  // Items are placed under ParentMenuItem when given, else at the end of the popup.
  TMenuItemEx* CreatePopupMenuItem(QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem,
                                   QAction* aAction, const QString& aCaption);
  TMenuItemEx* CreateDefaultPopupMenuItem(QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem,
                                          const QString& aCaption, TMenuClick OnClick, int32_t aTag,
                                          bool aEnabled, bool aChecked, int32_t aImageIndex);
  TMenuItemEx* CreateManualMenuItem(QMenu* aPopupMenu, QObject* aOwner);
  QAction* CreateManualMenuItemEx(QAction* aMenuItem, QObject* aOwner);
  QAction* CreateMenuItem(QObject* Owner, QAction* ParentMenuItem, QAction* aAction,
                          const QString& aCaption);
  QAction* CreateSubMenuItem(QObject* Owner, QAction* ParentMenuItem, const QString& aCaption);
  QAction* CreateMainMenuItem(QObject* Owner, QMenuBar* MainMenu, const QString& aCaption);
  TMenuItemEx* CreateExtraPopupMenuItems(QObject* Owner, QMenu* PopupMenu, int32_t iiExtras,
                                         QAction* actShowHelpWindow, QAction* actBackground,
                                         QAction* actClipBoard, QAction* actFontTV,
                                         QAction* actSwitchRowColor, QAction* actFixedColumn);
  TMenuItemEx* CreateSymbolePopupMenuItems(QObject* Owner, QMenu* PopupMenu,
                                           QAction* ParentMenuItem, QAction* actChangeSymbol,
                                           QAction* actDeleteSymbol, QAction* actShowIcons,
                                           QAction* actExportIcons);
  // One item per address of this machine ("127.0.0.1" first), then a separator.
  void CreateIPAdressenPopupMenuItems(QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem,
                                      TMenuClick OnExecute);
  // Frees every item; then, when asked and the focused control is a text control, adds its
  // edit commands.
  void ClearPopupMenuItems(QObject* Owner, QMenu* PopupMenu, bool WantCutCopyPasteMenu);
  void FreeAndNilPopupMenu(QMenu*& PopupMenu);

  // A top-level item whose caption without "&" marks is aCaption, case counting.
  QAction* FindMainMenuItem(QMenuBar* MainMenu, const QString& aCaption);
  // Depth first below the top-level items (never a top-level item), "&" marks and case
  // ignored.
  QAction* FindMenuItem(QMenuBar* MainMenu, const QString& aCaption);
  QAction* FindPopUpMenuItem(QMenu* PopupMenu, const QString& aCaption);
  void EnableMenu(QMenuBar* MainMenu, const QString& aCaption, bool Value);
  void SetPopupMenuChecked(QMenu* PopupMenu, const QString& aCaption, bool Checked);
  static QString DeleteHotkey(const QString& aCaption);
};

extern TMenuItemOwnerDrawHelper* GlobalMenuItemOwnerDrawHelper;
extern TMenuManager* GlobalMenuManager;

// Makes an item show and run an action: caption, hint, shortcut, check and enabled state
// follow the action, and choosing the item triggers it.
void LinkMenuItemToAction(QAction* item, QAction* action);
// The sub-menu that holds the items below an item, made when it has none yet.
QMenu* SubMenuOf(QAction* item);
