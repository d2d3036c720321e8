#pragma once
// The dark navigation column at the left edge of the main form: the widgets over
// TMainBarModel. A click either opens a button's sub-buttons as a second, indented level
// or reports the button to the owner, who switches views by its ID and selects it.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "BaseControls.h"
#include "ColorUtilsFMX.h"
#include "MainBarModel.h"

class TMainBar;

// The back arrow: a small triangle pointing left, in the margin of the second level.
class TMainDart : public TControlBase {
  Q_OBJECT
  Q_PROPERTY(QColor fillColor READ FillColor WRITE SetFillColor)

 public:
  TMainDart(QWidget* parent, TMainBar* aMainBar);
  TMainBar* MainBar() const { return FMainBar; }
  QColor FillColor() const { return FFill; }
  void SetFillColor(const QColor& color);
  // Hovering fades the dart from white to dark grey and back; off until the bar's buttons
  // are built.
  void SetHoverAnimated(bool value) { FHoverAnimated = value; }
  // Centres the dart vertically on the control; nothing without one.
  void UpdatePosition(const QWidget* aRectangle);

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  TMainBar* FMainBar;
  QColor FFill = QColor(0xFF, 0xFF, 0xFF);
  bool FHoverAnimated = false;
};

// A button without sub-buttons was clicked.
using TMainBarOnExecute = std::function<void(TMainBar* sender, TMainButton* button)>;
// The bar went back from the second level.
using TMainDartOnExecute = std::function<void(TMainBar* sender, TMainDart* dart)>;

class TMainBar : public QObject {
  Q_OBJECT

 public:
  TMainBar(QObject* aOwner, QWidget* aParent, int aWidth, TAlphaColor aColor,
           TAlphaColor aButtonColor, TAlphaColor aMouseOverColor, TAlphaColor aLineColor);
  ~TMainBar() override;

  TMainBarModel& Model() { return FModel; }
  TMainButtons& MainButtons() { return FModel.MainButtons; }
  TMainButtons& MainButtonsBottom() { return FModel.MainButtonsBottom; }
  TMainButton& HeaderMainButton() { return FModel.HeaderMainButton; }
  TRectangleControl* Rectangle() const { return FRectangle; }
  TMainDart* MainDart() const { return FDart; }
  int MenuLevel() const { return FModel.MenuLevel(); }
  TMainButton* ParentMainButton() const { return FModel.ParentMainButton(); }
  // The rectangle showing a button, null before InitialisizeButtons.
  TRectangleControl* RectangleOf(const TMainButton* button) const;
  TLineControl* LineOf(const TMainButton* button) const;

  std::string FontName = "Calibri";
  int FontSize = 16;
  TAlphaColor FontColor = 0xFFFFFFFF;
  TFontStyles FontStyles = 0;
  const TAlphaColor Color, ButtonColor, MouseOverColor, LineColor;

  TMainBarOnExecute MainBarOnExecute;
  TMainDartOnExecute MainDartOnExecute;

  // Builds the controls of the header and of every button of both lists, replacing any
  // built before; called after the owner has filled the lists and set the font.
  void InitialisizeButtons();
  void ArangeButtons(const TMainButtons& buttons);
  void Draw();
  void SetSelectedButton(TMainButton* aButton);
  void SwitchToFirstLevel();
  TMainButton* SearchButton(std::string_view aCaption) const {
    return FModel.SearchButton(aCaption);
  }
  bool Enabled() const { return FModel.Enabled(); }
  void SetEnabled(bool value);
  // Frees the bar's rectangle and with it every control on it.
  void NilControls();

  void ButtonClick(TMainButton* button);
  void DartClick();

 private:
  void BuildButton(TMainButton& button);
  void PaintCaption(const TMainButton& button, QPainter& painter, const QRectF& area);
  void ApplyLayout();
  void ApplyEnabled();

  TMainBarModel FModel;
  QPointer<TRectangleControl> FRectangle;
  QPointer<TMainDart> FDart;
};
