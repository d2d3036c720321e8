/*
 * Lets the user choose a colour from a wheel with a brightness strip, a list of named colours or a
 * list of saved ones. A choice goes to TFireMonkeyFormColorPicker, which stores it in Color,
 * reports it and brings the other controls into line; TfrmColorPicker::ReportToCaller passes it on
 * to the caller's callback. The caller therefore sees picks while the window is still open, and
 * cancelling reports the starting colour again. The buttons and the saved colours are built by
 * Initialisize, half a second after the first show.
 */
#include "ColorPickerFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ColorConversion.h"
#include "ColorUtilsFMX.h"
#include "ErrorGuard.h"
#include "FileHandlerUtils.h"
#include "FormManagerUtils.h"
#include "InfoPanelsUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "RegistryUtils.h"

namespace {

constexpr int PickerWidth = 606;
constexpr int PickerHeight = 490;
constexpr qreal StripWidth = 20;
constexpr qreal StripGap = 16;

QString Tr(const char* text) { return QString::fromUtf8(text); }

// The handlers of the wheel and the lists swallow what goes wrong: the colour stays.
template <class F>
void Quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// ---- the wheel ----

TColorWheel::TColorWheel(QWidget* parent) : QWidget(parent), FColor(Qt::white) {
  setObjectName("TMSFNCColorWheel1");
  setCursor(Qt::CrossCursor);
}

uint32_t TColorWheel::SelectedColor() const { return ToAlphaColor(FColor); }

void TColorWheel::SetSelectedColor(uint32_t argb) {
  FColor = ToQColor(argb);
  update();
}

// The disc is the largest square that fits the height and leaves room for the gap and the strip at
// its right. At 350 by 175 its side is min(171, 310) = 171, so the disc ends at x = 173 and the
// strip starts at 189.
QRectF TColorWheel::DiscRect() const {
  const qreal d =
      std::max<qreal>(0, std::min<qreal>(height() - 4, width() - 4 - StripGap - StripWidth));
  return QRectF(2, 2, d, d);
}

QRectF TColorWheel::StripRect() const {
  const QRectF disc = DiscRect();
  return QRectF(disc.right() + StripGap, disc.top(), StripWidth, disc.height());
}

QPointF TColorWheel::DiscPointOf(const QColor& color) const {
  const QRectF disc = DiscRect();
  const qreal r = disc.width() / 2;
  const qreal hue = std::max(0, color.hsvHue()) * std::numbers::pi / 180.0;
  const qreal sat = color.hsvSaturationF() * r;
  return disc.center() + QPointF(std::cos(hue) * sat, -std::sin(hue) * sat);
}

void TColorWheel::resizeEvent(QResizeEvent*) { RenderDisc(); }

void TColorWheel::RenderDisc() {
  const QRectF disc = DiscRect();
  const int d = static_cast<int>(disc.width());
  // A QImage of size 0 would be null, so a disc without room still gets one transparent pixel.
  FDisc = QImage(std::max(1, d), std::max(1, d), QImage::Format_ARGB32_Premultiplied);
  FDisc.fill(Qt::transparent);
  const qreal r = d / 2.0;
  for (int y = 0; y < d; ++y) {
    for (int x = 0; x < d; ++x) {
      // Samples the middle of each pixel, hence the 0.5, and turns y upwards so that the hues lie
      // where DiscPointOf and PickAt expect them.
      const qreal dx = x + 0.5 - r, dy = r - (y + 0.5);
      const qreal dist = std::hypot(dx, dy);
      if (dist > r) continue;
      qreal hue = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
      // atan2 answers -180 to 180 degrees. Straight down is -90, which becomes 270 and then 0.75
      // for fromHsvF.
      if (hue < 0) hue += 360;
      FDisc.setPixelColor(x, y, QColor::fromHsvF(hue / 360.0, std::min(1.0, dist / r), 1.0));
    }
  }
}

void TColorWheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF disc = DiscRect();
  // The disc is computed pixel by pixel, so the image is kept and made again only when its width
  // no longer fits.
  if (FDisc.width() != static_cast<int>(disc.width())) RenderDisc();
  p.drawImage(disc.topLeft(), FDisc);
  // The disc shows full brightness; the strip shows the brightness of the chosen hue.
  const QRectF strip = StripRect();
  QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
  QColor top = QColor::fromHsvF(std::max(0.0f, FColor.hsvHueF()), FColor.hsvSaturationF(), 1.0);
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, Qt::black);
  p.fillRect(strip, gradient);
  p.setPen(QColor(0xC0, 0xC0, 0xC0));
  p.drawRect(strip);
  // Full brightness is at the top: a value of 0.25 puts the line three quarters of the way down.
  const qreal vy = strip.top() + (1.0 - FColor.valueF()) * strip.height();
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(QPointF(strip.left() - 3, vy), QPointF(strip.right() + 3, vy));
  const QPointF mark = DiscPointOf(FColor);
  p.setPen(QPen(Qt::black, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(mark, 5, 5);
  // A white ring around the black one keeps the mark visible on dark colours as well as light
  // ones.
  p.setPen(QPen(Qt::white, 1));
  p.drawEllipse(mark, 6.5, 6.5);
  // The chosen colour itself.
  const QRectF preview(strip.right() + StripGap, strip.top(),
                       std::max<qreal>(0, width() - strip.right() - StripGap - 2), 60);
  // The preview gets the width left over, 350 - 209 - 16 - 2 = 123 at the form's size, and is left
  // out when there is hardly any.
  if (preview.width() > 4) {
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.setBrush(FColor);
    p.drawRoundedRect(preview, 4, 4);
  }
}

// Changes only what the touched part stands for: the strip sets brightness, the disc hue and
// saturation. Positions outside are clamped, so a drag may leave the control. The colour is stored
// before the callback runs, so SelectedColor is already the new one there.
void TColorWheel::PickAt(QPointF pos, bool strip) {
  float h = 0, s = 0, v = 0;
  FColor.getHsvF(&h, &s, &v);
  // getHsvF answers hue -1 for a grey. With saturation 0 the hue does not show, so 0 gives the
  // same grey.
  if (h < 0) h = 0;
  if (strip) {
    const QRectF rect = StripRect();
    // A quarter of the way down the strip gives 0.75; above it the result stays 1, below it 0.
    v = static_cast<float>(std::clamp(1.0 - (pos.y() - rect.top()) / rect.height(), 0.0, 1.0));
  } else {
    const QRectF disc = DiscRect();
    const qreal r = disc.width() / 2;
    const qreal dx = pos.x() - disc.center().x(), dy = disc.center().y() - pos.y();
    qreal hue = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
    if (hue < 0) hue += 360;
    h = static_cast<float>(hue / 360.0);
    s = static_cast<float>(std::min(1.0, std::hypot(dx, dy) / r));
    // Picking on the disc of a black colour would stay black: brightness comes up with it.
    if (v <= 0) v = 1;
  }
  // Without an alpha argument the colour becomes opaque, whatever alpha was set before.
  FColor = QColor::fromHsvF(h, s, v);
  update();
  if (OnSelectedColorChanged) OnSelectedColorChanged(SelectedColor());
}

void TColorWheel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF pos = e->position();
  // The press decides which part the drag belongs to, so a drag from the strip across the disc
  // still changes brightness only. The strip accepts presses up to 4 pixels outside its edge.
  FDraggingStrip = StripRect().adjusted(-4, -4, 4, 4).contains(pos);
  const QRectF disc = DiscRect();
  if (!FDraggingStrip &&
      std::hypot(pos.x() - disc.center().x(), pos.y() - disc.center().y()) > disc.width() / 2 + 2)
    return;
  PickAt(pos, FDraggingStrip);
}

void TColorWheel::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) PickAt(e->position(), FDraggingStrip);
}

// ---- the content ----

TFireMonkeyFormColorPicker::TFireMonkeyFormColorPicker(TColorItems& savedColors, QWidget* parent)
    : QWidget(parent), FSavedColors(savedColors) {
  setObjectName("FireMonkeyFormColorPicker");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  TMSFNCColorWheel1 = new TColorWheel(this);
  TMSFNCColorWheel1->setGeometry(16, 16, 350, 175);
  TMSFNCColorWheel1->OnSelectedColorChanged = [this](uint32_t argb) { WheelChanged(argb); };

  ColorListBox1 = new QListWidget(this);
  ColorListBox1->setObjectName("ColorListBox1");
  ColorListBox1->setGeometry(384, 16, 200, 175);
  for (const QString& name : QColor::colorNames()) {
    QPixmap swatch(16, 16);
    swatch.fill(QColor::fromString(name));
    ColorListBox1->addItem(new QListWidgetItem(QIcon(swatch), name));
  }
  // itemClicked comes from the mouse, so selecting a row in SetColorComboBoxColor does not count
  // as a choice.
  connect(ColorListBox1, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { NamedColorClicked(item->text()); });
}

TFireMonkeyFormColorPicker::~TFireMonkeyFormColorPicker() = default;

// Creates everything below the wheel, so it must run only once per picker; TimerCreateViewTimer
// sees to that by testing ButtonOk. The wheel and the named colours exist since the constructor.
void TFireMonkeyFormColorPicker::Initialisize(uint32_t aColor, TOnClickColor aOnClickColorFMX,
                                              int32_t FormWidth) {
  Color = aColor;
  memColor = aColor;
  OnClickColorFMX = std::move(aOnClickColorFMX);
  SetColorComboBoxColor();
  SetTMSFNCColorWheelColor();

  CreateLabel(this, this, Tr("Gespeicherte Farben"), 17, 200, 300, "Calibri", 14, 0xFF808080, 0,
              TTextAlign::Leading, false, 0, 0);
  LabelPlus = CreateLabel(this, this, "+", 570, 200, 30, "Calibri", 14, 0xFF1F497D, fsBold,
                          TTextAlign::Leading, false, 0, 0xFF285FA2);
  LabelPlus->setToolTip(Tr("Farbe hinzufügen"));
  LabelPlus->setCursor(Qt::PointingHandCursor);
  connect(LabelPlus, &TControlBase::clicked, this, [this] { AddWheelColor(); });

  ListPanel =
      std::make_unique<TListPanel>(this, 17, 219, 568, 190, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0);
  auto button = [this](qreal left, const char* caption, void (TFireMonkeyFormColorPicker::*f)()) {
    return std::make_unique<TButtonControl>(
        this, this, left, 420, 100, 27, Tr(caption), 0xFFDCDCDC, 0xFFE6E6E6, 0xFF000000, "Calibri",
        14, 0, TTextAlign::Center, [this, f](QObject*) { (this->*f)(); }, false, QString());
  };
  ButtonOk = button(17, "Ok", &TFireMonkeyFormColorPicker::OkClicked);
  ButtonKeineFarbe = button(127, "Keine Farbe", &TFireMonkeyFormColorPicker::KeineFarbeClicked);
  // Placed from the right edge: a FormWidth of 606 gives 491, which leaves 15 beside the button's
  // 100.
  ButtonAbbrechen =
      button(FormWidth - 115, "Abbrechen", &TFireMonkeyFormColorPicker::AbbrechenClicked);
  // Needs the ListPanel created above; without it FillColorItems returns at once.
  FillColorItems();
  // The caller hears the starting colour once before any pick.
  Report();
}

// Also works before Initialisize, as it touches only what the constructor built. Nothing is
// reported: the new caller first hears of the next choice.
void TFireMonkeyFormColorPicker::SwapColor(void*, uint32_t aColor) {
  Color = aColor;
  // "Abbrechen" gives the rows the picker now works for back the colour they had.
  memColor = aColor;
  SetColorComboBoxColor();
  SetTMSFNCColorWheelColor();
}

void TFireMonkeyFormColorPicker::SetColorComboBoxColor() {
  QSignalBlocker block(ColorListBox1);
  ColorListBox1->clearSelection();
  const QColor wanted = ToQColor(Color);
  for (int i = 0; i < ColorListBox1->count(); ++i) {
    QListWidgetItem* item = ColorListBox1->item(i);
    // The names are matched as opaque colours, so a translucent one selects nothing. Where names
    // share a value, as aqua and cyan do, the first in the list is selected.
    if (wanted.alpha() == 255 && QColor::fromString(item->text()).rgb() == wanted.rgb()) {
      ColorListBox1->setCurrentItem(item);
      ColorListBox1->scrollToItem(item);
      return;
    }
  }
}

void TFireMonkeyFormColorPicker::SetTMSFNCColorWheelColor() {
  TMSFNCColorWheel1->SetSelectedColor(Color);
}

void TFireMonkeyFormColorPicker::FillColorItems() {
  if (!ListPanel) return;
  ListPanel->Clear();
  for (int i = 0; i < FSavedColors.Count(); ++i) {
    TColorItem* colorItem = FSavedColors.GetItem(i);
    const uint32_t argb = colorItem->Color();
    TInfoItem* entry = ListPanel->AddItem(20, false, false, std::to_string(i));
    // The cast keeps the bits: 0xFFFF0000 is stored as -65536, and casting back to uint32_t gives
    // the colour again.
    entry->Tag = static_cast<int32_t>(argb);
    entry->TagObject = colorItem;
    if (!entry->Rectangle) continue;
    CreateRectangle(this, entry->Rectangle, argb, 5, 2, 530, 16)->SetHitTest(false);
    // Deleted after the click has returned: the entry's rectangle goes with the list.
    CreateDeleteButton(
        this, entry->Rectangle, nullptr, 543, 3, 16, 16,
        [this, colorItem](QObject*) {
          QTimer::singleShot(0, this, [this, colorItem] {
            // Finds the item by its address, not by the row's number, because the saved list may
            // have changed between the click and this call. If the item is no longer there,
            // nothing is deleted.
            for (int k = 0; k < FSavedColors.Count(); ++k)
              if (FSavedColors.GetItem(k) == colorItem) DeleteSavedColor(k);
          });
        },
        Tr("Farbeintrag löschen"), std::string(), i);
    entry->OnClick = [this, argb](TInfoItem*) { SavedColorClicked(argb); };
  }
  ListPanel->ArangeItems();
}

// Sends whatever Color holds, so a handler must store its choice there first.
void TFireMonkeyFormColorPicker::Report() {
  if (OnClickColorFMX) OnClickColorFMX(this, Color);
}

void TFireMonkeyFormColorPicker::WheelChanged(uint32_t argb) {
  Quietly([&] {
    Color = argb;
    Report();
    // The wheel is not set from argb in turn: at brightness 0 that value is plain black, and the
    // hue and saturation the wheel still holds would be lost.
    SetColorComboBoxColor();
  });
}

void TFireMonkeyFormColorPicker::NamedColorClicked(const QString& name) {
  Quietly([&] {
    const QColor named = QColor::fromString(name);
    if (!named.isValid()) return;
    Color = ToAlphaColor(named);
    Report();
    // SetSelectedColor does not call OnSelectedColorChanged, so moving the wheel causes no second
    // report.
    SetTMSFNCColorWheelColor();
  });
}

void TFireMonkeyFormColorPicker::SavedColorClicked(uint32_t argb) {
  Color = argb;
  SetColorComboBoxColor();
  SetTMSFNCColorWheelColor();
  Report();
}

void TFireMonkeyFormColorPicker::AddWheelColor() {
  FSavedColors.AddColorItem(TMSFNCColorWheel1->SelectedColor());
  // The rows are all rebuilt, since their numbers and the item pointers in their delete handlers
  // have to match the saved list.
  FillColorItems();
}

void TFireMonkeyFormColorPicker::DeleteSavedColor(int index) {
  FSavedColors.Delete(index);
  FillColorItems();
}

// Only closes: each choice was reported when it was made.
void TFireMonkeyFormColorPicker::OkClicked() {
  if (OnCloseFMX) OnCloseFMX();
}

void TFireMonkeyFormColorPicker::KeineFarbeClicked() {
  // No colour is 0 with its alpha included, unlike opaque black, which is 0xFF000000.
  Color = 0;
  Report();
  if (OnCloseFMX) OnCloseFMX();
}

// The caller already has the later picks, so the colour from Initialisize or the latest SwapColor
// is reported once more. Closing by the title bar or Esc does not come through here and leaves the
// last pick in place.
void TFireMonkeyFormColorPicker::AbbrechenClicked() {
  Color = memColor;
  Report();
  if (OnCloseFMX) OnCloseFMX();
}

// ---- the window ----

TfrmColorPicker::TfrmColorPicker(QWidget* aParentForm, uint32_t aColor,
                                 TOnClickColor aOnClickColorVCL, TColorItems& savedColors,
                                 QObject* guard)
    : QDialog(aParentForm),
      ParentForm(aParentForm),
      Color(aColor),
      FOnClickColorVCL(std::move(aOnClickColorVCL)),
      FGuard(guard),
      FGuarded(guard != nullptr) {
  setObjectName("frmColorPicker");
  setWindowTitle("Farbauswahl");
  // The window frees itself on closing, so a pointer answered by OpenColorPicker is good only
  // until then.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);
  setFixedSize(PickerWidth, PickerHeight);
  FireMonkeyFormColorPicker = new TFireMonkeyFormColorPicker(savedColors, this);
  FireMonkeyFormColorPicker->setGeometry(0, 0, PickerWidth, PickerHeight);
  TimerCreateView = new QTimer(this);
  TimerCreateView->setSingleShot(true);
  TimerCreateView->setInterval(500);
  connect(TimerCreateView, &QTimer::timeout, this, &TfrmColorPicker::TimerCreateViewTimer);
}

TfrmColorPicker::~TfrmColorPicker() = default;

void TfrmColorPicker::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first show places the window and starts the timer; a later one must not move it
  // again.
  if (FormShowCounter++ != 0) return;
  FileRegistry = std::make_unique<TFileRegistry>(this, true, true, std::string(), 4, false, true);
  if (!FileRegistry->WindowPosExist() && GlobalFormManager != nullptr)
    GlobalFormManager->CenterFormFromScreen(this, 0, 0);
  resize(PickerWidth, PickerHeight);
  TimerCreateView->start();
}

void TfrmColorPicker::TimerCreateViewTimer() {
  TimerCreateView->stop();
  if (FireMonkeyFormColorPicker->ButtonOk) return;  // built already
  // Set before Initialisize, which creates the buttons that call it.
  FireMonkeyFormColorPicker->OnCloseFMX = [this] { close(); };
  // Color is read only now, so a SwapColor during the first half second decides the starting
  // colour. ReportToCaller looks up the callback at each report, so a later swap needs no new
  // binding here.
  FireMonkeyFormColorPicker->Initialisize(
      Color, [this](void* Sender, uint32_t aColor) { ReportToCaller(Sender, aColor); }, width());
}

void TfrmColorPicker::SwapColor(void* Sender, uint32_t aColor, TOnClickColor aOnClickColorVCL,
                                QObject* guard) {
  Color = aColor;
  FOnClickColorVCL = std::move(aOnClickColorVCL);
  FGuard = guard;
  // Remembers that a guard was given. FGuard alone is null both for a destroyed caller and for one
  // that passed none, and only the first must silence the reports.
  FGuarded = guard != nullptr;
  FireMonkeyFormColorPicker->SwapColor(Sender, aColor);
}

void TfrmColorPicker::ReportToCaller(void* Sender, uint32_t aColor) {
  Color = aColor;
  if (FGuarded && FGuard.isNull()) return;  // the caller is gone
  if (!FOnClickColorVCL) return;
  Guarded("TfrmColorPicker.OnClickColorVCL", [&] { FOnClickColorVCL(Sender, aColor); });
}

void TfrmColorPicker::closeEvent(QCloseEvent* e) {
  // Not QDialog's: it would answer the close by reject(), which closes here.
  if (FileRegistry) FileRegistry->SaveWindow();
  e->accept();
}

// Esc arrives here; close() leads it through closeEvent, so the window is saved as on any other
// close.
void TfrmColorPicker::reject() { close(); }

// The wrapped callback does nothing once the receiver is destroyed. A null receiver silences it
// from the start, unlike a null guard in TfrmColorPicker, which means no guarding.
TOnClickColor GuardedColorCallback(QObject* receiver, TOnClickColor callback) {
  return [guard = QPointer<QObject>(receiver), callback = std::move(callback)](void* Sender,
                                                                               uint32_t aColor) {
    if (guard && callback) callback(Sender, aColor);
  };
}

// Hidden pickers are passed over, so one that is closed but not yet freed is not handed out again.
TfrmColorPicker* FindColorPicker() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* picker = qobject_cast<TfrmColorPicker*>(w); picker && picker->isVisible())
      return picker;
  return nullptr;
}

TfrmColorPicker* OpenColorPicker(QWidget* parentForm, uint32_t aColor, TOnClickColor callback,
                                 QObject* guard) {
  if (TfrmColorPicker* open = FindColorPicker()) {
    // The open picker changes hands: the former caller gets no more reports, and parentForm is not
    // used.
    open->SwapColor(nullptr, aColor, std::move(callback), guard);
    open->raise();
    open->activateWindow();
    return open;
  }
  // A new picker needs the global list of saved colours; without it the caller gets null and no
  // window.
  if (GlobalColorItemsFMX == nullptr) return nullptr;
  auto* picker =
      new TfrmColorPicker(parentForm, aColor, std::move(callback), *GlobalColorItemsFMX, guard);
  picker->show();
  return picker;
}
