#include "YesNoFrm.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QScreen>

#include "ColorConversion.h"
#include "ToolkitGuard.h"

QPointer<TfrmYesNo> GlobalYesNoForm;
bool YesNoFormOpen = false;

namespace {

constexpr int FormWidth = 426;
constexpr int FormHeight = 190;
constexpr int ButtonWidth = 120;
constexpr int ButtonHeight = 26;
constexpr int ButtonTop = 150;
constexpr int ButtonGap = 20;
constexpr int ButtonLeft = 91;
constexpr int CardMargin = 10;
constexpr TAlphaColor ButtonOverColor = 0xFF808080;
constexpr TAlphaColor CaptionColor = 0xFFFFFFFF;
constexpr TAlphaColor CardStrokeColor = 0xFFD3D3D3;

std::vector<TPromptButton> ButtonsOf(const TPromptRequest& request) {
  if (!request.Buttons.empty()) return request.Buttons;
  return {{"Ja", mrYes}, {"Nein", mrNo}};
}

// Clears the open flag and the global however the question ends.
struct TOpenBox {
  TOpenBox() { YesNoFormOpen = true; }
  ~TOpenBox() {
    YesNoFormOpen = false;
    GlobalYesNoForm = nullptr;
  }
};

}  // namespace

TfrmYesNo::TfrmYesNo(const TPromptRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FRequest(request) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(FormWidth, FormHeight);
  Text = QString::fromStdString(request.Text);
  if (request.ButtonColor != 0) ButtonColor = request.ButtonColor;
  setWindowTitle(request.Caption.empty() ? QApplication::applicationDisplayName()
                                         : QString::fromStdString(request.Caption));
  Rectangle1 = new TRectangleControl(this);
  Rectangle1->setGeometry(CardMargin, CardMargin, FormWidth - 2 * CardMargin,
                          FormHeight - 2 * CardMargin);
  Rectangle1->SetFillColor(Qt::white);
  Rectangle1->SetStroke({TBrushKind::Solid, ToQColor(CardStrokeColor), 5, TStrokeDash::Solid});
  auto* shadow = new QGraphicsDropShadowEffect;
  shadow->setOffset(4 * 0.7071, 4 * 0.7071);
  shadow->setBlurRadius(8);
  shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.6)));
  Rectangle1->setGraphicsEffect(shadow);
  Label1 = CreateLabel(nullptr, Rectangle1, {}, 34 - CardMargin, 40 - CardMargin, 353, "Verdana", 14, 0xFF000000, 0,
                       TTextAlign::Center, true, 91, 0);
  if (parent != nullptr) {
    move(parent->window()->geometry().center() - rect().center());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

TfrmYesNo::~TfrmYesNo() = default;

void TfrmYesNo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!FShown) Guarded("TfrmYesNo.FormShow", [this] { FormShow(); });
  FShown = true;
}

void TfrmYesNo::FormShow() {
  Rectangle1->SetRadii(15, 15);
  Label1->SetText(Text);
  const std::vector<TPromptButton> buttons = ButtonsOf(FRequest);
  const int count = static_cast<int>(buttons.size());
  // The places are the form's (91 and 231 for two buttons, top 150); the card lies 10 in.
  int left = ButtonLeft - CardMargin + (2 - count) * (ButtonWidth + ButtonGap) / 2;
  for (const TPromptButton& b : buttons) {
    const TModalResult result = b.Result;
    Buttons.push_back(std::make_unique<TButtonControl>(
        parentWidget(), Rectangle1, left, ButtonTop - CardMargin, ButtonWidth, ButtonHeight,
        QString::fromStdString(b.Caption), ButtonColor, ButtonOverColor, CaptionColor, "Verdana",
        13, 0, TTextAlign::Center, [this, result](QObject*) { done(result); }, false, QString()));
    left += ButtonWidth + ButtonGap;
  }
}

void TfrmYesNo::keyPressEvent(QKeyEvent* e) {
  const QString c = e->text();
  if (e->key() == Qt::Key_Escape || c == "n" || c == "N") {
    done(FRequest.CancelResult != mrNone ? FRequest.CancelResult : mrNo);
  } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || c == " " || c == "j" ||
             c == "J") {
    done(FRequest.DefaultResult != mrNone ? FRequest.DefaultResult : mrYes);
  }
}

TModalResult TYesNoPrompt::Ask(const TPromptRequest& request) {
  TfrmYesNo form(request, QApplication::activeWindow());
  GlobalYesNoForm = &form;
  const int result = form.exec();
  GlobalYesNoForm = nullptr;
  return static_cast<TModalResult>(result);
}

TYesNoPrompt& YesNoPrompt() {
  static TYesNoPrompt prompt;
  return prompt;
}

int32_t ShowYesNoBox(const std::string& aText, TAlphaColor aButtonColor, QObject*, QWidget*) {
  TOpenBox open;
  TPromptRequest request;
  request.Kind = TPromptKind::Question;
  request.Text = aText;
  request.Buttons = {{"Ja", mrYes}, {"Nein", mrNo}};
  request.DefaultResult = mrYes;
  request.CancelResult = mrNo;
  request.ButtonColor = aButtonColor;
  const TModalResult result = CurrentPrompt().Ask(request);
  return result == mrYes ? mrYes : mrNo;
}
