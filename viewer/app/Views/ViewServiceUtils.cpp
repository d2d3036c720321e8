/*
 * Shows the service's addresses, sizes, connection counts and daily log, and offers a button to
 * restart it. The constructor only makes the frame and requests the data through the hub; the
 * controls are built by the first update, whichever signal or row change brings it. Later updates
 * reuse these controls and write just the values that differ. Each value label is found by its
 * caption, so the captions used for building and for filling must be identical.
 */
#include "ViewServiceUtils.h"

#include <QEvent>
#include <QMetaObject>
#include <QScrollBar>
#include <algorithm>

#include "ColorConversion.h"
#include "DesignConstants.h"
#include "EventHubSignals.h"
#include "FilesAndFoldersUtils.h"
#include "FormatUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PromptUtils.h"
#include "ServiceValuesUtils.h"
#include "TagesProtokollTbl.h"
#include "YesNoFrm.h"

namespace {

constexpr char Font[] = "Verdana";
constexpr qreal CaptionWidth = 200;
constexpr qreal ValueGap = 10;
constexpr TAlphaColor ColorWhite = 0xFFFFFFFF;
constexpr TAlphaColor ColorBlack = 0xFF000000;
constexpr char ValueOfProperty[] = "serviceCaption";

std::string SizeText(int64_t bytes) { return FormatFileSizeText(false, 0, bytes); }

}  // namespace

TViewService::TViewService(QWidget* parent, TSources sources, TMyEventHandler& hub,
                           TSettingsViewBindings bindings)
    : TViewBase(parent),
      sources_(std::move(sources)),
      hub_(hub),
      isConnected_(std::move(bindings.IsConnected)) {
  setObjectName("ViewService");
  const TViewFrame frame = CreateViewFrame(this, ColorWhite, 100, 80, 50);
  Frame = frame.Frame;
  ScrollBox = frame.ScrollBox;
  if (bindings.Signals != nullptr) {
    // The signals are connected before the requests below, so an answer cannot arrive unheard. All
    // three lead to the same update, and their order does not matter.
    for (auto signal :
         {&TEventHubSignals::serviceOptionsLoaded, &TEventHubSignals::serviceValuesLoaded,
          &TEventHubSignals::tagesProtokollLoaded})
      connect(bindings.Signals, signal, this, &TViewService::UpdateView);
  }
  hub_.GetServiceOptions(this);
  hub_.GetServiceValues(this);
  hub_.GetTagesProtokoll(this);
}

TViewService::~TViewService() = default;

void TViewService::AddRow(QWidget* parent, qreal x, qreal y, const char* caption,
                          qreal valueWidth) {
  const QString captionText = QString::fromUtf8(caption);
  CreateLabel(this, parent, captionText, x, y, CaptionWidth, Font, 14, ColorGrey, 0,
              TTextAlign::Leading, false, 0, 0)
      ->show();
  TLabelControl* shown =
      CreateLabel(this, parent, QString(), x + CaptionWidth + ValueGap, y, valueWidth, Font, 14,
                  ColorGrey, 0, TTextAlign::Leading, false, 0, 0);
  // The caption is stored on the value label as its key. For a row at x 400 the value starts at
  // 610, after the 200 wide caption and the gap of 10.
  shown->setProperty(ValueOfProperty, captionText);
  shown->show();
}

void TViewService::SetValue(const char* caption, const std::string& value) {
  TLabelControl* shown = ValueOf(QString::fromUtf8(caption));
  if (shown == nullptr) return;
  const QString text = QString::fromStdString(value);
  // Unchanged text is left alone, which spares a repaint on each update.
  if (shown->Text() == text) return;
  shown->SetText(text);
  shown->setToolTip(text);
}

TLabelControl* TViewService::ValueOf(const QString& caption) const {
  // Before the first build there is no content to search, and SetValue then does nothing.
  if (!content_) return nullptr;
  for (TLabelControl* label : content_->findChildren<TLabelControl*>())
    if (label->property(ValueOfProperty).toString() == caption) return label;
  return nullptr;
}

void TViewService::UpdateView() {
  if (!content_) Build();
  ShowValues();
}

bool TViewService::ApplyRowChange(TTableKind, std::string_view, TRowChange) {
  // Many row changes in a row lead to one update: the first queues it, the others find the flag
  // set and return. Table, id and kind of change are ignored, since an update rereads everything.
  if (!updateQueued_) {
    updateQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the update, so a change that comes in during it queues another one.
          updateQueued_ = false;
          UpdateView();
        },
        Qt::QueuedConnection);
  }
  return true;
}

void TViewService::Build() {
  TScrollContent* content = RenewScrollContent(ScrollBox);
  content_ = content;
  // The content's resize events drive PlaceLogArea, which fits the log to the new width.
  content->installEventFilter(this);
  // Painting is off until all controls stand in place, and must be switched on again at the end.
  content->setUpdatesEnabled(false);
  AddRow(content, 0, 20, "IP-Adresse:", 200);
  AddRow(content, 0, 44, "Port:", 200);
  AddRow(content, 0, 68, "IP-Adresse im Internet:", 200);
  AddRow(content, 0, 92, "Freier Festplatten-Speicher:", 420);
  AddRow(content, 0, 116, "Aloz. RAM-Speicher:", 420);
  CreateLabel(this, content, QString::fromUtf8("Tagesprotokoll:"), 0, 162, CaptionWidth, Font, 14,
              ColorGrey, 0, TTextAlign::Leading, false, 0, 0)
      ->show();
  // The folders shown are the viewer's own: the service does not say where it runs from or
  // keeps its data, and the captions must not claim otherwise.
  AddRow(content, 400, 20, "Verzeichnis des Viewers:", 500);
  AddRow(content, 400, 44, "Datenbank des Viewers:", 500);
  AddRow(content, 400, 68, "Max. Verbindungen:", 130);
  AddRow(content, 400, 92, "Verbundene Arbeitsplätze:", 130);

  // The x of 0 is provisional; PlaceLogArea moves the button to the right end of the log. Its
  // width of 170 and top of 142 are repeated there and have to change together.
  ButtonServiceNeuStarten = std::make_unique<TButtonControl>(
      this, content, 0, 142, 170, 27, QString::fromUtf8("Dienst neu starten"), ColorAccent,
      ColorAccentHover, ColorWhite, Font, 13, 0, TTextAlign::Center,
      [this](QObject*) { AskRestart(); }, false, QString());
  if (ButtonServiceNeuStarten->Rectangle) ButtonServiceNeuStarten->Rectangle->show();

  MemoProtokoll = CreateMemo(this, content, {}, 0, MemoTop, MemoWidth, MemoHeight, Font, 14,
                             ColorBlack, 0, false, nullptr, nullptr, false, 0, false, false);
  MemoProtokoll->setReadOnly(true);
  MemoProtokoll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoProtokoll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MemoProtokoll->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoProtokoll->show();
  content->SetMinimumContentHeight(MemoTop + MemoHeight + 4);
  // Called directly so that the first layout does not depend on a resize event. Log and button
  // must exist by now.
  PlaceLogArea();
  content->setUpdatesEnabled(true);
}

void TViewService::ShowValues() {
  const TOptions& options = sources_.Options;
  const TServiceValues& values = sources_.ServiceValues;
  SetValue("IP-Adresse:", options.ServiceIP());
  SetValue("Port:", IntegerToString(options.ServicePort()));
  SetValue("IP-Adresse im Internet:", options.InternetIP());
  SetValue("Freier Festplatten-Speicher:", SizeText(values.DiskSize()));
  SetValue("Aloz. RAM-Speicher:", SizeText(values.MemorySize()));
  SetValue("Verzeichnis des Viewers:", sources_.ProgramFolder);
  SetValue("Datenbank des Viewers:", sources_.DatabaseFolder);
  SetValue("Max. Verbindungen:", IntegerToString(options.MaxConnections()));
  SetValue("Verbundene Arbeitsplätze:", IntegerToString(values.ClientsConnected()));
  if (!MemoProtokoll) return;
  const QString log = QString::fromStdString(sources_.TagesProtokoll.Text());
  // An unchanged log is not set again, which also keeps the user's text selection.
  if (MemoProtokoll->toPlainText() == log) return;
  // A new log keeps the place the user scrolled to (as far as the new text reaches).
  QScrollBar* vertical = MemoProtokoll->verticalScrollBar();
  QScrollBar* horizontal = MemoProtokoll->horizontalScrollBar();
  // Both positions are read first because setPlainText resets them. With the view at 500 and a new
  // maximum of 300, it ends at 300.
  const int top = vertical->value();
  const int left = horizontal->value();
  MemoProtokoll->setPlainText(log);
  vertical->setValue(std::min(top, vertical->maximum()));
  horizontal->setValue(std::min(left, horizontal->maximum()));
}

// The log takes the width there is (at most MemoWidth), and the button stands above its
// right end, so both stay in sight in a narrower window.
void TViewService::PlaceLogArea() {
  if (!MemoProtokoll || !content_) return;
  // The log never gets narrower than 400: a viewport of 300 still gives a log of 400, with the
  // button at x 230, and the rest is reached by scrolling. MemoWidth must not be below 400, or
  // std::clamp is undefined.
  const int width = std::clamp(ScrollBox->viewport()->width(), 400, MemoWidth);
  MemoProtokoll->setGeometry(0, MemoTop, width, MemoHeight);
  if (ButtonServiceNeuStarten && ButtonServiceNeuStarten->Rectangle)
    ButtonServiceNeuStarten->Rectangle->move(width - 170, 142);
}

bool TViewService::eventFilter(QObject* watched, QEvent* e) {
  if (watched == content_.data() && e->type() == QEvent::Resize) PlaceLogArea();
  // The event is only observed, so the content still handles its own resize.
  return false;
}

void TViewService::AskRestart() {
  // The connection check is passed along to the question, and the hub gets the restart request
  // only when the question returns true.
  if (AskServiceRestart(this, "Dienst jetzt neu starten?", isConnected_)) hub_.RestartService(this);
}
