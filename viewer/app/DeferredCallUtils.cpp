/*
 * Runs a callback from a QTimer after a delay and builds popup menu items whose clicks call a
 * std::function. Both kinds of callback run inside Guarded. A TTimerManager has one timer and one
 * stored callback, so a new Execute replaces whatever was still waiting.
 */
#include "DeferredCallUtils.h"

#include <QMenu>
#include <QTimer>
#include <utility>

#include "ToolkitGuard.h"

TTimerManager* GlobalTimerManager = nullptr;
MenuManagerFMXUtils::TMenuManager* GlobalFMXMenuManager = nullptr;

TTimerManager::TTimerManager(QObject*) : Timer_(std::make_unique<QTimer>()) {
  Timer_->setInterval(200);
  QObject::connect(Timer_.get(), &QTimer::timeout, [this] {
    // A copy: the method may call Execute again, which replaces the stored one.
    const TOnExecute call = OnExecute_;
    if (call) Guarded("TTimerManager.Timer", [&] { call(Timer_.get()); });
  });
}

TTimerManager::~TTimerManager() { Timer_->stop(); }

void TTimerManager::Execute(int Milisec, TOnExecute OnExecute) {
  Timer_->stop();
  OnExecute_ = std::move(OnExecute);
  Timer_->setInterval(Milisec);
  // The timer repeats: the callback runs every Milisec milliseconds until the timer is stopped or
  // another Execute replaces it.
  Timer_->start();
}

bool TTimerManager::Enabled() const { return Timer_->isActive(); }

void TTimerManager::SetEnabled(bool value) {
  if (value)
    Timer_->start();
  else
    Timer_->stop();
}

namespace MenuManagerFMXUtils {

TMenuItemEx::TMenuItemEx(QObject* aOwner) : QAction(aOwner) {}

TMenuItemEx* TMenuManager::CreateDefaultPopupMenuItem(
    QObject* Owner, QMenu* PopupMenu, QAction* ParentMenuItem, const std::string& aCaption,
    std::function<void(TMenuItemEx* Sender)> OnClick, int aTag, bool aEnabled, bool aChecked,
    void* aObject, TAlphaColor aColor) {
  // The parent frees the item. QMenu::clear deletes only actions the menu itself owns, so an item
  // with another Owner leaves the menu in ClearPopupMenuItems but lives on until that Owner goes.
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
    // The first child turns the parent item into a submenu; later children find it through menu()
    // and join it.
    if (sub == nullptr) {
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
  if (PopupMenu != nullptr) PopupMenu->clear();
}

}  // namespace MenuManagerFMXUtils
