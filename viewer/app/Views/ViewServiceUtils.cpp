#include "ViewServiceUtils.h"

#include <QEvent>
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
    : TViewBase(parent), sources_(std::move(sources)), hub_(hub) {
  setObjectName("ViewService");
  const TViewFrame frame = CreateViewFrame(this, ColorWhite, 100, 80, 50);
  Frame = frame.Frame;
  ScrollBox = frame.ScrollBox;
  if (bindings.Signals != nullptr) {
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
                          const std::string& value, qreal valueWidth) {
  const QString captionText = QString::fromUtf8(caption);
  CreateLabel(this, parent, captionText, x, y, CaptionWidth, Font, 14, ColorGrey, 0,
              TTextAlign::Leading, false, 0, 0)
      ->show();
  TLabelControl* shown =
      CreateLabel(this, parent, QString::fromStdString(value), x + CaptionWidth + ValueGap, y,
                  valueWidth, Font, 14, ColorGrey, 0, TTextAlign::Leading, false, 0, 0);
  shown->setProperty(ValueOfProperty, captionText);
  shown->setToolTip(QString::fromStdString(value));
  shown->show();
}

TLabelControl* TViewService::ValueOf(const QString& caption) const {
  if (!content_) return nullptr;
  for (TLabelControl* label : content_->findChildren<TLabelControl*>())
    if (label->property(ValueOfProperty).toString() == caption) return label;
  return nullptr;
}

void TViewService::UpdateView() {
  ButtonServiceNeuStarten.reset();
  TScrollContent* content = RenewScrollContent(ScrollBox);
  content_ = content;
  content->installEventFilter(this);
  content->setUpdatesEnabled(false);
  const TOptions& options = sources_.Options;
  const TServiceValues& values = sources_.ServiceValues;
  AddRow(content, 0, 20, "IP-Adresse:", options.ServiceIP(), 200);
  AddRow(content, 0, 44, "Port:", IntegerToString(options.ServicePort()), 200);
  AddRow(content, 0, 68, "IP-Adresse im Internet:", options.InternetIP(), 200);
  AddRow(content, 0, 92, "Freier Festplatten-Speicher:", SizeText(values.DiskSize()), 420);
  AddRow(content, 0, 116, "Aloz. RAM-Speicher:", SizeText(values.MemorySize()), 420);
  CreateLabel(this, content, QString::fromUtf8("Tagesprotokoll:"), 0, 162, CaptionWidth, Font, 14,
              ColorGrey, 0, TTextAlign::Leading, false, 0, 0)
      ->show();
  // The folders shown are the viewer's own: the service does not say where it runs from or
  // keeps its data, and the captions must not claim otherwise.
  AddRow(content, 400, 20, "Verzeichnis des Viewers:", sources_.ProgramFolder, 500);
  AddRow(content, 400, 44, "Datenbank des Viewers:", sources_.DatabaseFolder, 500);
  AddRow(content, 400, 68, "Max. Verbindungen:", IntegerToString(options.MaxConnections()), 130);
  AddRow(content, 400, 92, "Verbundene Arbeitsplätze:", IntegerToString(values.ClientsConnected()),
         130);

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
  PlaceLogArea();
  content->setUpdatesEnabled(true);
  MemoProtokoll->setPlainText(QString::fromStdString(sources_.TagesProtokoll.Text()));
}

// The log takes the width there is (at most MemoWidth), and the button stands above its
// right end, so both stay in sight in a narrower window.
void TViewService::PlaceLogArea() {
  if (!MemoProtokoll || !content_) return;
  const int width = std::clamp(ScrollBox->viewport()->width(), 400, MemoWidth);
  MemoProtokoll->setGeometry(0, MemoTop, width, MemoHeight);
  if (ButtonServiceNeuStarten && ButtonServiceNeuStarten->Rectangle)
    ButtonServiceNeuStarten->Rectangle->move(width - 170, 142);
}

bool TViewService::eventFilter(QObject* watched, QEvent* e) {
  if (watched == content_.data() && e->type() == QEvent::Resize) PlaceLogArea();
  return false;
}

void TViewService::AskRestart() {
  if (ShowYesNoBox("Dienst jetzt neu starten?", ColorAccent, this, window()) == mrYes)
    hub_.RestartService(this);
}
