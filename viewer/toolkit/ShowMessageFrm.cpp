/*
 * Shows modal messages in a frameless card with its own buttons. ShowMessageBox builds a request
 * with a single Ok button and hands it to the current prompt; a TToolkitPrompt then chooses
 * between the yes/no box, this form and a platform dialog. ShowMessageForm fills the form before
 * exec, and the first show lays out the text and buttons. Two globals expose the running state,
 * and small guard objects reset them on the way out, exceptions included.
 */
#include "ShowMessageFrm.h"

#include <QApplication>
#include <QKeyEvent>

#include "BaseControls.h"
#include "DialogUtils.h"
#include "MyControlsUtils.h"
#include "ToolkitGuard.h"
#include "YesNoFrm.h"

TfrmShowMessage* GlobalShowMessageForm = nullptr;
bool GlobalShowMessageOpen = false;

namespace {

constexpr int ButtonGap = 10;

// Clears the box's globals however the call ends.
struct TOpenBox {
  explicit TOpenBox(TfrmShowMessage& box) { GlobalShowMessageForm = &box; }
  ~TOpenBox() { GlobalShowMessageForm = nullptr; }
};

// Spans the whole ShowMessageBox call, so the open flag is set whichever kind of dialog the prompt
// ends up showing.
struct TMessageBoxCall {
  TMessageBoxCall() { GlobalShowMessageOpen = true; }
  ~TMessageBoxCall() {
    GlobalShowMessageOpen = false;
    GlobalShowMessageForm = nullptr;
  }
};

TModalResult ShowMessageForm(const TPromptRequest& request) {
  TfrmShowMessage box(BoxCard::ParentOf(request));
  box.setWindowTitle(QString::fromStdString(request.Caption));
  box.Text = request.Text;
  box.ButtonColor = request.ButtonColor;
  if (!request.Buttons.empty()) box.Buttons = request.Buttons;
  // Without a default result, Enter takes that of the first button, so the box needs at least one
  // button even when the request names none.
  box.EnterResult = request.DefaultResult != mrNone ? request.DefaultResult : box.Buttons[0].Result;
  // Escape falls back to the Enter result: a request with only an Ok button and no explicit
  // results gives mrOk for both keys.
  box.EscapeResult = request.CancelResult != mrNone ? request.CancelResult : box.EnterResult;
  // Declared after the box, so it is destroyed before it and the global does not point to a dead
  // form.
  TOpenBox open(box);
  return static_cast<TModalResult>(box.exec());
}

}  // namespace

TfrmShowMessage::TfrmShowMessage(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmShowMessage"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  Rectangle1 = BoxCard::CreateCard(this);
  Label1 = new TLabelControl(Rectangle1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(35, 40, 353, 91);
  Label1->SetFont(QStringLiteral("Verdana"), 14, 0);
  Label1->SetTextAlign(TTextAlign::Center, TTextAlign::Leading);
  Label1->SetWordWrap(true);
}

TfrmShowMessage::~TfrmShowMessage() = default;

void TfrmShowMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Guarded("TfrmShowMessage.FormShow", [this] { FormShow(); });
}

// Runs on show and not in the constructor, because the caller sets Text, Buttons and ButtonColor
// in between. A dialog can receive further show events; shown_ keeps those from building the
// buttons again.
void TfrmShowMessage::FormShow() {
  if (shown_) return;
  shown_ = true;
  BoxCard::CentreOnScreen(this);
  Rectangle1->SetRadii(15, 15);
  BoxCard::ShapeToCard(this, Rectangle1, 15);
  Label1->SetText(QString::fromStdString(Text));
  // One button in the card's middle; more stand centred side by side.
  const int count = static_cast<int>(Buttons.size());
  // Three buttons take three widths and two gaps of 10; half of the card's leftover width becomes
  // the left margin.
  const int rowWidth = count * BoxCard::ButtonWidth + (count - 1) * ButtonGap;
  ButtonControls = BoxCard::CreateButtons(
      this, Rectangle1, Buttons, (Rectangle1->width() - rowWidth) / 2, ButtonGap, ButtonColor);
  ButtonOk = ButtonControls.empty() ? nullptr : ButtonControls.front().get();
}

// QDialog also routes a window close through reject, so closing the box ends with the Escape
// result instead of QDialog's plain 0.
void TfrmShowMessage::reject() { done(EscapeResult); }

void TfrmShowMessage::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape act when released, as the box's key-up handler.
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    // Swallowed here because QDialog would act on the press: Escape would reject and Enter would
    // click a default button, closing the box before the release arrives.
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
  request.Parent = aParentForm;
  CurrentPrompt().Ask(request);
}

// A zero button colour or a request for text input leads to the platform dialog, whatever the
// kind.
TModalResult TToolkitPrompt::Ask(const TPromptRequest& request) {
  // The kit's own boxes carry a button colour: questions get the yes/no box, the rest the
  // message box; everything else is a platform dialog.
  if (request.ButtonColor != 0 && request.InputText == nullptr)
    return request.Kind == TPromptKind::Question ? YesNoPrompt().Ask(request)
                                                 : ShowMessageForm(request);
  return ExecPlatformDialog(request);
}
