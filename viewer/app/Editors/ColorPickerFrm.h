#pragma once
// The colour picker ("Farbauswahl"): a small dialog with a colour wheel, the platform's named
// colours and the saved colours, reporting every change at once to whoever opened it (a live
// preview). "Abbrechen" reports the colour of the opening, "Keine Farbe" reports 0. At most
// one is open: the main window re-targets an open picker with SwapColor.
//
// The caller may be gone while the picker stays open (a view is freed at every view switch),
// so a picker given a guard object reports nothing once that object is destroyed.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "EditWindows.h"
#include "MyEventHandlerUtils.h"

class QListWidget;
class QListWidgetItem;
class QTimer;
class TButtonControl;
class TColorItems;
class TFileRegistry;
class TLabelControl;
class TListPanel;

using TOnClickColor = TMyEventHandler::TOnClickColor;
// The caller's callback as the window takes it, and as the window hands it to its content.
using TOnClickColorVCL = TOnClickColor;
using TOnClickColorFMX = TOnClickColor;

// A hue and saturation disc with a brightness strip beside it. Moving either reports the
// colour; SetSelectedColor moves it without reporting.
class TColorWheel : public QWidget {
  Q_OBJECT
 public:
  explicit TColorWheel(QWidget* parent = nullptr);
  uint32_t SelectedColor() const;
  void SetSelectedColor(uint32_t argb);
  std::function<void(uint32_t argb)> OnSelectedColorChanged;

  // The point of the disc that shows the colour, and of the strip, in widget coordinates.
  QPointF DiscPointOf(const QColor& color) const;
  QRectF DiscRect() const;
  QRectF StripRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PickAt(QPointF pos, bool strip);
  void RenderDisc();
  QColor FColor;
  QImage FDisc;
  bool FDraggingStrip = false;
};

// The picker's content: the wheel, the named colours, the saved colours and the buttons.
class TFireMonkeyFormColorPicker : public QWidget {
  Q_OBJECT
 public:
  TFireMonkeyFormColorPicker(TColorItems& savedColors, QWidget* parent = nullptr);
  ~TFireMonkeyFormColorPicker() override;

  void Initialisize(uint32_t aColor, TOnClickColorFMX aOnClickColorFMX, int32_t FormWidth);
  // Shows another colour without reporting it; "Abbrechen" then goes back to it.
  void SwapColor(void* Sender, uint32_t aColor);
  void FillColorItems();
  void SetColorComboBoxColor();
  void SetTMSFNCColorWheelColor();

  TOnClickColorFMX OnClickColorFMX;
  std::function<void()> OnCloseFMX;

  uint32_t Color = 0;     // the current colour
  uint32_t memColor = 0;  // the colour at the opening or the last re-target

  // The controls, for tests.
  TColorWheel* TMSFNCColorWheel1 = nullptr;
  QListWidget* ColorListBox1 = nullptr;
  std::unique_ptr<TListPanel> ListPanel;
  QPointer<TLabelControl> LabelPlus;
  std::unique_ptr<TButtonControl> ButtonOk, ButtonKeineFarbe, ButtonAbbrechen;

  // What the user does, as the controls do it.
  void WheelChanged(uint32_t argb);
  void NamedColorClicked(const QString& name);
  void SavedColorClicked(uint32_t argb);
  void AddWheelColor();
  void DeleteSavedColor(int index);
  void OkClicked();
  void KeineFarbeClicked();
  void AbbrechenClicked();

 private:
  void Report();
  TColorItems& FSavedColors;
};

// The window: the main window's registry re-targets it through TColorPickerTarget.
class TfrmColorPicker : public QDialog, public TColorPickerTarget {
  Q_OBJECT
 public:
  // guard: when given, changes are dropped once it is destroyed.
  TfrmColorPicker(QWidget* aParentForm, uint32_t aColor, TOnClickColorVCL aOnClickColorVCL,
                  TColorItems& savedColors, QObject* guard = nullptr);
  ~TfrmColorPicker() override;

  // Re-targets the open picker: the new colour is shown without being reported, and further
  // changes go to the new callback (dropped once the new guard, when given, is gone).
  void SwapColor(void* Sender, uint32_t aColor, TOnClickColorVCL aOnClickColorVCL, QObject* guard);
  // As the registry asks: the callback guards its own receiver.
  void SwapColor(void* Sender, uint32_t aColor, TOnClickColor aOnClickColorVCL) override {
    SwapColor(Sender, aColor, std::move(aOnClickColorVCL), nullptr);
  }
  // Builds the content (500 ms after the first show).
  void TimerCreateViewTimer();

  TFireMonkeyFormColorPicker* FireMonkeyFormColorPicker = nullptr;
  QTimer* TimerCreateView = nullptr;
  std::unique_ptr<TFileRegistry> FileRegistry;
  QWidget* ParentForm = nullptr;
  uint32_t Color = 0;
  int32_t FormShowCounter = 0;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Esc closes without reporting

 private:
  void ReportToCaller(void* Sender, uint32_t aColor);
  TOnClickColor FOnClickColorVCL;
  QPointer<QObject> FGuard;
  bool FGuarded = false;
};

// Wraps a callback so that it does nothing once receiver is destroyed.
TOnClickColor GuardedColorCallback(QObject* receiver, TOnClickColor callback);

// The main window's entry for the hub's GetColorPicker: retargets the open picker (and brings
// it to the front) or opens a new one, not modal, freed when closed. guard as above.
TfrmColorPicker* OpenColorPicker(QWidget* parentForm, uint32_t aColor, TOnClickColor callback,
                                 QObject* guard = nullptr);
// The open picker, or nullptr.
TfrmColorPicker* FindColorPicker();
