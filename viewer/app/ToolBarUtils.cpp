/*
 * Lays out a bar's buttons along a running x and routes their clicks to the bar's one handler. Add
 * places each button at RunX and moves it on, whichever side the button is for. OnResize then
 * walks the right-aligned ones backwards and moves them. It reuses RunX for that, so a later Add
 * would continue from where OnResize left it.
 */
#include "ToolBarUtils.h"

#include <algorithm>

#include "BaseControls.h"

TToolButtonEx* TToolButtonsEx::Add() {
  return items_.emplace_back(std::make_unique<TToolButtonEx>(this)).get();
}

QString ToolIconFile(const QString& fileName) {
  return QString::fromStdString(GlobalImageFolder) + "/16x16/" + fileName;
}

TToolBarEx::TToolBarEx(QObject* aOwner, QWidget* aParent, TOnClick aOnClick)
    : ToolButtonsEx(aOwner), Owner(aOwner), Parent(aParent), OnClick(std::move(aOnClick)) {}

TToolBarEx::~TToolBarEx() = default;

TButtonControl* TToolBarEx::Add(const QString& aCaption, const QString& aImageFileName,
                                bool RightAlign, const QString& aHint, float aExtraWidth) {
  TToolButtonEx* row = ToolButtonsEx.Add();
  const bool ownWidth = aExtraWidth > 1;
  const float width = ownWidth ? aExtraWidth : ButtonWidth;
  TControlEvent click = [this](QObject* sender) {
    if (auto* button = qobject_cast<TButtonControl*>(sender); OnClick && button) OnClick(button);
  };
  row->ButtonControl = std::make_unique<TButtonControl>(
      Owner, Parent, RunX, Y, width, ButtonHeight, aCaption, FrameColor, FrameColorOver, 0xFF000000,
      FontName, FontSize, 0, TTextAlign::Center, std::move(click), false, aHint);
  TButtonControl* button = row->ButtonControl.get();
  button->YOffset = 14;
  row->RightAlign = RightAlign;
  if (!aImageFileName.isEmpty() && button->Rectangle) {
    TImageEx* icon = CreateImageButton(Owner, button->Rectangle, ToolIconFile(aImageFileName),
                                       (width - 16) / 2, 5, 16, 16, nullptr, nullptr, false, {}, 1);
    icon->SetHitTest(false);
  }
  // An own width of 100 moves RunX by 110; a standard button moves it by DeltaX, 84, which is 74
  // plus the same gap of 10.
  RunX += ownWidth ? aExtraWidth + 10 : DeltaX;
  return button;
}

void TToolBarEx::OnResize(float RightBegin) {
  // On a window narrower than the bar the right-aligned buttons stop one gap after the last
  // left-aligned one (and leave the window on the right) instead of covering it.
  float leftEnd = 0;
  int rightCount = 0;
  for (int i = 0; i < ToolButtonsEx.Count(); ++i) {
    const TToolButtonEx* row = ToolButtonsEx.Items(i);
    if (row->RightAlign)
      ++rightCount;
    else
      leftEnd = std::max(leftEnd,
                         static_cast<float>(row->ButtonControl->Left + row->ButtonControl->Width));
  }
  const float gap = DeltaX - ButtonWidth;
  // RightBegin is the left edge of the rightmost button, so the others need (rightCount - 1) steps
  // before it. With leftEnd 168, gap 10 and two right-aligned buttons it is at least 168 + 10 + 84
  // = 262; they stand at 262 and 178, one gap after 168.
  if (rightCount > 0 && leftEnd > 0)
    RightBegin = std::max(RightBegin, leftEnd + gap + (rightCount - 1) * DeltaX);
  RunX = RightBegin;
  for (int i = ToolButtonsEx.Count() - 1; i >= 0; --i) {
    TToolButtonEx* row = ToolButtonsEx.Items(i);
    if (!row->RightAlign) continue;
    TButtonControl* button = row->ButtonControl.get();
    button->Left = RunX;
    if (button->Rectangle) button->Rectangle->move(qRound(RunX), button->Rectangle->y());
    RunX -= DeltaX;
  }
}

void TToolBarEx::Reset() {
  RunX = 10;
  Y = 12;
  DeltaX = 84;
}
