#include "ViewBase.h"

#include <QVBoxLayout>
#include <utility>

TKeptView::TKeptView(QWidget* parent, std::shared_ptr<TKeptViewSlot> slot)
    : TViewBase(parent), slot_(std::move(slot)), kept_(slot_->View.get()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  kept_->setParent(this);
  layout->addWidget(kept_);
  const bool again = std::exchange(slot_->Aside, false);
  kept_->show();
  if (again) kept_->ShowAgain();
}

TKeptView::~TKeptView() {
  // A slot emptied meanwhile freed the view already.
  if (slot_->View.get() != kept_) return;
  kept_->PutAside();
  kept_->hide();
  // Unparented before the QWidget base destructor runs, which would delete kept_ as a child
  // although the slot still owns it.
  layout()->removeWidget(kept_);
  kept_->setParent(nullptr);
  slot_->Aside = true;
}

void TKeptView::SetVisible(bool visible) {
  setVisible(visible);
  kept_->SetVisible(visible);
}

TViewFactory KeptViewFactory(TViewFactory make, std::shared_ptr<TKeptViewSlot> slot) {
  return [make = std::move(make),
          slot = std::move(slot)](QWidget* parent) -> std::unique_ptr<TViewBase> {
    if (!slot->View) {
      if (!make) return nullptr;
      slot->View = make(parent);
      if (!slot->View) return nullptr;
      slot->Aside = false;
    }
    return std::make_unique<TKeptView>(parent, slot);
  };
}
