#pragma once
// A small process-wide service of the viewer's windows: MenuManagerFMXUtils::TMenuManager
// makes popup-menu items that carry a colour and the object they stand for (the protocol
// view's context menu).

#include <QAction>
#include <QObject>
#include <functional>
#include <string>

#include "ColorUtilsFMX.h"

class QMenu;

namespace MenuManagerFMXUtils {

// A popup-menu item with the object and the colour it stands for. The objects are the
// caller's and are not owned.
class TMenuItemEx : public QAction {
  Q_OBJECT
 public:
  explicit TMenuItemEx(QObject* aOwner);

  QObject* Owner = nullptr;
  void* Object1 = nullptr;
  void* Object2 = nullptr;
  TAlphaColor Color = 0;
  int Tag = 0;
};

class TMenuManager {
 public:
  explicit TMenuManager(QObject* AOwner = nullptr) { (void)AOwner; }

  // The item belongs to Owner (the popup menu when Owner is null). With a parent item it
  // goes into that item's sub-menu (made on first use), otherwise into PopupMenu itself.
  TMenuItemEx* CreateDefaultPopupMenuItem(QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem,
                                          const std::string& aCaption,
                                          std::function<void(TMenuItemEx* Sender)> OnClick,
                                          int aTag, bool aEnabled, bool aChecked, void* aObject,
                                          TAlphaColor aColor);
  // Removes every item of the menu; nothing without one. Form and WantCutCopyPasteMenu add
  // nothing.
  void ClearPopupMenuItems(QWidget* Form, QMenu* PopupMenu, bool WantCutCopyPasteMenu);
};

}  // namespace MenuManagerFMXUtils

extern MenuManagerFMXUtils::TMenuManager* GlobalFMXMenuManager;
