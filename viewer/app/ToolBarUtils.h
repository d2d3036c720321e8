#pragma once
// The strip of large buttons at the top of the table views and edit windows: a 16 x 16
// icon above a caption. Buttons are added left to right from a running x; the ones flagged
// right-aligned are placed again from a right edge whenever the owner changes size. One
// click handler serves every button of a bar and tells them apart by the button it gets.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ColorUtilsFMX.h"
#include "MyControlsUtils.h"

class TToolButtonsEx;

class TToolButtonEx {
 public:
  explicit TToolButtonEx(TToolButtonsEx* parent) : Parent(parent) {}
  TToolButtonsEx* Parent;
  std::unique_ptr<TButtonControl> ButtonControl;  // owned: it goes with the row
  bool RightAlign = false;
};

// The buttons of one bar, in the order they were added.
class TToolButtonsEx {
 public:
  explicit TToolButtonsEx(QObject* aOwner) : Owner(aOwner) {}
  TToolButtonEx* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TToolButtonEx* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  void Clear() { items_.clear(); }
  QObject* Owner;

 private:
  std::vector<std::unique_ptr<TToolButtonEx>> items_;
};

class TToolBarEx {
 public:
  using TOnClick = std::function<void(TButtonControl* button)>;

  TToolBarEx(QObject* aOwner, QWidget* aParent, TOnClick aOnClick);
  ~TToolBarEx();
  TToolBarEx(const TToolBarEx&) = delete;
  TToolBarEx& operator=(const TToolBarEx&) = delete;

  float ButtonWidth = 74;
  float ButtonHeight = 48;
  float DeltaX = 84;
  TAlphaColor FrameColor = 0xFFF3F3F3;
  TAlphaColor FrameColorOver = 0xFFFFFFFF;
  float RunX = 10;
  float Y = 12;
  QString FontName = "Calibri";
  int32_t FontSize = 14;
  TToolButtonsEx ToolButtonsEx;
  QObject* Owner;
  QPointer<QWidget> Parent;
  TOnClick OnClick;

  // aImageFileName is the icon's file name in the kit's 16x16 folder ("printer.png"); empty
  // for none. aExtraWidth above 1 is the button's own width.
  TButtonControl* Add(const QString& aCaption, const QString& aImageFileName, bool RightAlign,
                      const QString& aHint, float aExtraWidth);
  // The right-aligned buttons from RightBegin leftwards, the last added first.
  void OnResize(float RightBegin);
  void Reset();
};

// The full name of an icon of the kit's 16x16 folder, by its file name with extension.
QString ToolIconFile(const QString& fileName);
