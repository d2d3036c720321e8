/*
 * Builds popup-menu items that carry a caller's object, colour and tag, hangs them into a menu or
 * a sub-menu, and empties such menus again.
 */
#include "MenuManagerFMXUtils.h"

#include <QMenu>
#include <utility>

#include "ToolkitGuard.h"

MenuManagerFMXUtils::TMenuManager* GlobalFMXMenuManager = nullptr;

namespace MenuManagerFMXUtils {

TMenuItemEx::TMenuItemEx(QObject* aOwner) : QAction(aOwner) {}

TMenuItemEx* TMenuManager::CreateDefaultPopupMenuItem(
    QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem, const std::string& aCaption,
    std::function<void(TMenuItemEx* Sender)> OnClick, int aTag, bool aEnabled, bool aChecked,
    void* aObject, TAlphaColor aColor) {
  auto* item = new TMenuItemEx(Owner != nullptr ? Owner : PopupMenu);
  item->Owner = Owner;
  item->setText(QString::fromStdString(aCaption));
  item->setEnabled(aEnabled);
  item->setCheckable(aChecked);
  item->setChecked(aChecked);
  item->Object1 = aObject;
  item->Color = aColor;
  if (OnClick)
    QObject::connect(item, &QAction::triggered, item, [item, OnClick = std::move(OnClick)] {
      Guarded("TMenuItemEx.OnClick", [&] { OnClick(item); });
    });
  item->Tag = aTag;
  if (ParentMenuItem != nullptr) {
    QMenu* sub = ParentMenuItem->menu<QMenu*>();
    if (sub == nullptr) {
      // setMenu takes no ownership, so the popup menu is made the parent.
      sub = new QMenu(PopupMenu);
      ParentMenuItem->setMenu(sub);
    }
    sub->addAction(item);
  } else if (PopupMenu != nullptr) {
    PopupMenu->addAction(item);
  }
  return item;
}

void TMenuManager::ClearPopupMenuItems(QWidget*, QMenu* PopupMenu, bool) {
  // clear() deletes only actions the menu itself owns; items with another Owner are merely taken
  // out.
  if (PopupMenu != nullptr) PopupMenu->clear();
}

}  // namespace MenuManagerFMXUtils
