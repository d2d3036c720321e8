#pragma once
// The strip of large icon buttons at the top of the edit windows, with the view tool bar's
// measures (74 x 48 buttons from x 10 at y 12, 84 apart, caption 14 pixels below the top,
// right-aligned ones placed from a right edge leftwards).
// TODO(lead): replace by the view tool bar TToolBarEx (ToolBarUtils.h) once it is on main.

#include <QString>
#include <memory>
#include <vector>

#include "MyControlsUtils.h"

class TEditorToolBar {
 public:
  TEditorToolBar(QObject* owner, QWidget* parent, TControlEvent onClick);
  ~TEditorToolBar();
  TEditorToolBar(const TEditorToolBar&) = delete;
  TEditorToolBar& operator=(const TEditorToolBar&) = delete;

  // icon: the file name in the images folder's "16x16", without ".png"; empty for none.
  TButtonControl* Add(const QString& caption, const QString& icon, bool rightAlign,
                      const QString& hint = {});
  // Places the right-aligned buttons from rightBegin leftwards, in reverse order of adding.
  void OnResize(qreal rightBegin);

  qreal RunX = 10;

 private:
  struct TButton {
    std::unique_ptr<TButtonControl> control;
    bool rightAlign = false;
  };
  QObject* owner_;
  QWidget* parent_;
  TControlEvent onClick_;
  std::vector<TButton> buttons_;
};
