#pragma once
// Rounded corners for controls: by a window mask, or by a thin silver rounded frame painted
// in a box just around the control (on the control's parent, below the control).

#include <QPointer>
#include <QWidget>

#include "ToolkitTypes.h"

class QPaintEvent;

// The frame box of DrawRoundImage: paints the parent's colour and a rounded outline in its
// frame colour (silver).
class TRoundBox : public QWidget {
 public:
  explicit TRoundBox(QWidget* parent) : QWidget(parent) {}
  TColor FrameColor = clSilver;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class TRoundControlManager {
 public:
  // Clips the control to a rounded rectangle of its size, corner ellipses 5 by 5.
  void CreateReg(QWidget* aWinControl);
  // Creates the frame box on first use (it dies with the control) and then, every time,
  // puts it on the control's parent one pixel around the control (left - 1, top - 1,
  // width + 1, height + 1) below it, and repaints it. Nothing for a control without parent.
  void DrawRoundImage(QWidget* aWinControl, QPointer<TRoundBox>& RoundBox);
  // The colour of the control's parent when that is a group box or a window; clWindow
  // for any other parent (a tab page among them).
  TColor RoundedControlParentColor(const QWidget* aControl) const;
};

extern TRoundControlManager* GlobalRoundControlManager;
