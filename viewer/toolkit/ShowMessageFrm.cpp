#include "ShowMessageFrm.h"

#include "YesNoFrm.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "BaseControls.h"
#include "ColorConversion.h"
#include "DialogUtils.h"
#include "ToolkitGuard.h"
#include "WindowPlacement.h"

TfrmShowMessage* GlobalShowMessageForm = nullptr;
bool GlobalShowMessageOpen = false;

namespace {

constexpr int ButtonWidth = 120;
constexpr int ButtonHeight = 26;
constexpr int ButtonGap = 10;
constexpr int ButtonTop = 150;

QString ButtonStyle(TAlphaColor fill) {
  const QColor color = ToQColor(fill);
  return QStringLiteral(
             "QPushButton { background-color: %1; color: #FFFFFF; border: none; border-radius: 5px;"
             " font-family: Verdana; font-size: 13px; }"
             " QPushButton:hover { background-color: #808080; }")
      .arg(color.name(QColor::HexRgb));
}

// Clears the box's globals however the call ends.
struct TOpenBox {
  explicit TOpenBox(TfrmShowMessage& box) { GlobalShowMessageForm = &box; }
  ~TOpenBox() { GlobalShowMessageForm = nullptr; }
};

struct TMessageBoxCall {
  TMessageBoxCall() { GlobalShowMessageOpen = true; }
  ~TMessageBoxCall() {
    GlobalShowMessageOpen = false;
    GlobalShowMessageForm = nullptr;
  }
};

TModalResult ShowMessageForm(const TPromptRequest& request) {
  TfrmShowMessage box(QApplication::activeWindow());
  box.setWindowTitle(QString::fromStdString(request.Caption));
  box.Text = request.Text;
  box.ButtonColor = request.ButtonColor;
  if (!request.Buttons.empty()) box.Buttons = request.Buttons;
  box.EnterResult = request.DefaultResult != mrNone ? request.DefaultResult : box.Buttons[0].Result;
  box.EscapeResult = request.CancelResult != mrNone ? request.CancelResult : box.EnterResult;
  TOpenBox open(box);
  return static_cast<TModalResult>(box.exec());
}

}  // namespace

TfrmShowMessage::TfrmShowMessage(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmShowMessage"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setModal(true);
  setFixedSize(426, 190);

  Rectangle1 = new TRectangleControl(this);
  Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
  Rectangle1->setGeometry(10, 10, 406, 170);
  Rectangle1->SetFillColor(Qt::white);
  Rectangle1->SetStrokeColor(QColor(0xD3, 0xD3, 0xD3));
  Rectangle1->SetStrokeThickness(5);

  Label1 = new TLabelControl(Rectangle1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(35, 40, 353, 91);
  Label1->SetFont(QStringLiteral("Verdana"), 14, 0);
  Label1->SetTextAlign(TTextAlign::Center, TTextAlign::Leading);
  Label1->SetWordWrap(true);

  auto* shadow = new QGraphicsDropShadowEffect(Rectangle1);
  shadow->setOffset(2.83, 2.83);  // distance 4 at 45 degrees
  shadow->setBlurRadius(8);
  shadow->setColor(QColor(0, 0, 0, 153));
  Rectangle1->setGraphicsEffect(shadow);
}

void TfrmShowMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Guarded("TfrmShowMessage.FormShow", [this] { FormShow(); });
}

void TfrmShowMessage::FormShow() {
  if (shown_) return;
  shown_ = true;
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->geometry();
    const TPlacementPoint origin = CenteredOrigin({area.x(), area.y(), area.width(), area.height()},
                                                  width(), height(), 0, 0);
    move(origin.X, origin.Y);
  }
  Rectangle1->SetRadii(15, 15);
  Label1->SetText(QString::fromStdString(Text));
  const int count = static_cast<int>(Buttons.size());
  const int rowWidth = count * ButtonWidth + (count - 1) * ButtonGap;
  // At the designed top the buttons would lie across the panel's lower frame; they are
  // raised just enough to stand clear of it.
  const int top = std::min(ButtonTop, Rectangle1->height() - static_cast<int>(
                                          Rectangle1->Stroke().Thickness) - 5 - ButtonHeight);
  int left = (Rectangle1->width() - rowWidth) / 2;
  for (const TPromptButton& answer : Buttons) {
    auto* button = new QPushButton(QString::fromStdString(answer.Caption), Rectangle1);
    button->setGeometry(left, top, ButtonWidth, ButtonHeight);
    button->setStyleSheet(ButtonStyle(ButtonColor));
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    const TModalResult result = answer.Result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    button->show();
    if (ButtonOk == nullptr) ButtonOk = button;
    left += ButtonWidth + ButtonGap;
  }
}

void TfrmShowMessage::reject() { done(EscapeResult); }

void TfrmShowMessage::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape act when released, as the box's key-up handler.
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmShowMessage::keyReleaseEvent(QKeyEvent* event) {
  const int key = event->key();
  Guarded("TfrmShowMessage.FormKeyUp", [this, key] { FormKeyUp(key); });
  QDialog::keyReleaseEvent(event);
}

void TfrmShowMessage::FormKeyUp(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter)
    done(EnterResult);
  else if (key == Qt::Key_Escape)
    done(EscapeResult);
}

void ShowMessageBox(const std::string& aText, TAlphaColor aButtonColor, QObject* aOwner,
                    QWidget* aParentForm) {
  TMessageBoxCall call;
  TPromptRequest request;
  request.Kind = TPromptKind::Information;
  request.Caption = QApplication::applicationDisplayName().toStdString();
  request.Text = aText;
  request.Buttons = {{"Ok", mrOk}};
  request.DefaultResult = mrOk;
  request.CancelResult = mrOk;
  request.ButtonColor = aButtonColor;
  CurrentPrompt().Ask(request);
}

TModalResult TToolkitPrompt::Ask(const TPromptRequest& request) {
  // The kit's own boxes carry a button colour: questions get the yes/no box, the rest the
  // message box; everything else is a platform dialog.
  if (request.ButtonColor != 0 && request.InputText == nullptr)
    return request.Kind == TPromptKind::Question ? YesNoPrompt().Ask(request)
                                                 : ShowMessageForm(request);
  return ExecPlatformDialog(request);
}
