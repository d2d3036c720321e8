/*
 * Builds a strip of owned buttons: Add places each one at RunX and moves RunX a step to the right,
 * while OnResize uses the same RunX to place the right-aligned ones leftwards. Because both share
 * it, the Add calls belong before the first OnResize.
 */
#include "EditorToolBar.h"

#include "BaseControls.h"

namespace {
constexpr qreal ButtonWidth = 74;
constexpr qreal ButtonHeight = 48;
constexpr qreal DeltaX = 84;
constexpr qreal ButtonY = 12;
}  // namespace

TEditorToolBar::TEditorToolBar(QObject* owner, QWidget* parent, TControlEvent onClick)
    : owner_(owner), parent_(parent), onClick_(std::move(onClick)) {}

TEditorToolBar::~TEditorToolBar() = default;

TButtonControl* TEditorToolBar::Add(const QString& caption, const QString& icon, bool rightAlign,
                                    const QString& hint) {
  auto control = std::make_unique<TButtonControl>(
      owner_, parent_, RunX, ButtonY, ButtonWidth, ButtonHeight, caption, 0xFFF3F3F3, 0xFFFFFFFF,
      0xFF000000, "Calibri", 14, 0, TTextAlign::Center, onClick_, false, hint);
  control->YOffset = 14;
  if (!icon.isEmpty() && control->Rectangle) {
    TImageEx* image = CreateImageButton(owner_, control->Rectangle, IconFileName(icon),
                                        (ButtonWidth - 16) / 2, 5, 16, 16, nullptr, nullptr,
                                        false, QString(), 1);
    // Without this the icon could take the clicks meant for the button below it.
    image->SetHitTest(false);
  }
  control->Rectangle->update();
  RunX += DeltaX;
  TButtonControl* result = control.get();
  buttons_.push_back({std::move(control), rightAlign});
  return result;
}

void TEditorToolBar::OnResize(qreal rightBegin) {
  RunX = rightBegin;
  // With rightBegin 500 the right-aligned button added last lands at 500 and the one before it at
  // 416.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    if (!it->rightAlign || !it->control->Rectangle) continue;
    it->control->Rectangle->move(static_cast<int>(RunX), static_cast<int>(ButtonY));
    it->control->Left = RunX;
    RunX -= DeltaX;
  }
}
