/*
 * Builds the question box and runs it modally. ShowYesNoBox turns its arguments into a request for
 * the current prompt; when that is TYesNoPrompt, Ask creates a TfrmYesNo on the stack and runs
 * exec. The constructor lays out the card and an empty label, and the first show event adds the
 * text and the buttons. A button or key ends the dialog through done, whose code comes back from
 * exec as the answer. GlobalYesNoForm and YesNoFormOpen tell the rest of the program about the box
 * meanwhile.
 */
#include "YesNoFrm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include "ColorConversion.h"
#include "ToolkitGuard.h"
#include "WindowPlacement.h"

QPointer<TfrmYesNo> GlobalYesNoForm;
bool YesNoFormOpen = false;

namespace {

constexpr int ButtonGap = 20;
constexpr int ButtonLeft = 91;
constexpr int CardMargin = 10;
constexpr TAlphaColor ButtonOverColor = 0xFF808080;
constexpr TAlphaColor CaptionColor = 0xFFFFFFFF;
constexpr TAlphaColor CardStrokeColor = 0xFFD3D3D3;

// The order matters: ButtonYes and ButtonNo pick the first and second button by position.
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

namespace BoxCard {

TRectangleControl* CreateCard(QDialog* box) {
  // The window is opaque and shaped to the card: a transparent margin around it would be
  // painted black on a screen without a compositor (Xvfb, a plain window manager).
  box->setFixedSize(FormWidth, FormHeight);
  auto* card = new TRectangleControl(box);
  card->setObjectName(QStringLiteral("Rectangle1"));
  card->setGeometry(CardMargin, CardMargin, FormWidth - 2 * CardMargin,
                    FormHeight - 2 * CardMargin);
  card->SetFillColor(Qt::white);
  card->SetStroke({TBrushKind::Solid, ToQColor(CardStrokeColor), 5, TStrokeDash::Solid});
  // Square corners for now; FormShow shapes the window again once the card has its radius of 15.
  ShapeToCard(box, card, 0);
  return card;
}

void ShapeToCard(QWidget* box, QWidget* card, qreal radius) {
  QPainterPath outline;
  // The card is a direct child of the box, so its geometry is already in the box's coordinates,
  // which setMask expects.
  outline.addRoundedRect(QRectF(card->geometry()), radius, radius);
  box->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

std::vector<std::unique_ptr<TButtonControl>> CreateButtons(
    QDialog* box, QWidget* card, const std::vector<TPromptButton>& answers, int left, int gap,
    TAlphaColor color) {
  std::vector<std::unique_ptr<TButtonControl>> buttons;
  for (const TPromptButton& answer : answers) {
    // Copied by value into the click handler, which runs long after this loop and its answer are
    // gone.
    const TModalResult result = answer.Result;
    buttons.push_back(std::make_unique<TButtonControl>(
        box, card, left, ButtonTop, ButtonWidth, ButtonHeight,
        QString::fromStdString(answer.Caption), color, ButtonOverColor, CaptionColor, "Verdana", 13,
        0, TTextAlign::Center, [box, result](QObject*) { box->done(result); }, false, QString()));
    buttons.back()->Rectangle->setCursor(Qt::PointingHandCursor);
    // Needed because FormShow creates the buttons during the show event, when the box is already
    // visible, and Qt does not show children added that late by itself.
    buttons.back()->Rectangle->show();
    left += ButtonWidth + gap;
  }
  return buttons;
}

QWidget* ParentOf(const TPromptRequest& request) {
  return request.Parent != nullptr ? request.Parent : QApplication::activeWindow();
}

void CentreOnScreen(QWidget* box) {
  QWidget* parent = box->parentWidget();
  QScreen* screen = parent != nullptr ? parent->window()->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The area carries the screen's own origin, so the box lands on the right monitor. On a 1920 x
  // 1080 screen at 0, 0 the 426 x 190 box goes to 747, 445.
  const QRect area = screen->geometry();
  const TPlacementPoint origin = CenteredOrigin({area.x(), area.y(), area.width(), area.height()},
                                                box->width(), box->height(), 0, 0);
  box->move(origin.X, origin.Y);
}

}  // namespace BoxCard

TfrmYesNo::TfrmYesNo(const TPromptRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FRequest(request) {
  setObjectName(QStringLiteral("frmYesNo"));
  Text = QString::fromStdString(request.Text);
  // A colour of 0 means none was asked for and keeps YesNoDefaultButtonColor.
  if (request.ButtonColor != 0) ButtonColor = request.ButtonColor;
  setWindowTitle(request.Caption.empty() ? QApplication::applicationDisplayName()
                                         : QString::fromStdString(request.Caption));
  Rectangle1 = BoxCard::CreateCard(this);
  Label1 = CreateLabel(nullptr, Rectangle1, {}, 34, 40, 353, "Verdana", 14, 0xFF000000, 0,
                       TTextAlign::Center, true, 91, 0);
  Label1->setObjectName(QStringLiteral("Label1"));
  BoxCard::CentreOnScreen(this);
}

TfrmYesNo::~TfrmYesNo() = default;

void TfrmYesNo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The guard keeps exceptions from unwinding into Qt. The flag is set even if FormShow failed, so
  // showing the box again neither repeats the attempt nor builds the buttons twice.
  if (!FShown) Guarded("TfrmYesNo.FormShow", [this] { FormShow(); });
  FShown = true;
}

void TfrmYesNo::FormShow() {
  Rectangle1->SetRadii(15, 15);
  BoxCard::ShapeToCard(this, Rectangle1, 15);
  Label1->SetText(Text);
  const std::vector<TPromptButton> buttons = ButtonsOf(FRequest);
  // A single button starts at 91 + 140 / 2 = 161 and ends at 281, so its middle is 221, the same
  // as that of the pair from 91 to 351.
  const int count = static_cast<int>(buttons.size());
  // "Ja" at 91 and "Nein" at 231 on the card; another count keeps the pair's middle.
  const int left = ButtonLeft + (2 - count) * (BoxCard::ButtonWidth + ButtonGap) / 2;
  Buttons = BoxCard::CreateButtons(this, Rectangle1, buttons, left, ButtonGap, ButtonColor);
}

void TfrmYesNo::keyPressEvent(QKeyEvent* e) {
  // Letters are matched by the text typed, not the key code. The base class is not called, so
  // Escape yields the request's CancelResult instead of QDialog's own reject code, and other keys
  // do nothing.
  const QString c = e->text();
  if (e->key() == Qt::Key_Escape || c == "n" || c == "N") {
    done(FRequest.CancelResult != mrNone ? FRequest.CancelResult : mrNo);
  } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || c == " " || c == "j" ||
             c == "J") {
    done(FRequest.DefaultResult != mrNone ? FRequest.DefaultResult : mrYes);
  }
}

TModalResult TYesNoPrompt::Ask(const TPromptRequest& request) {
  TfrmYesNo form(request, BoxCard::ParentOf(request));
  // Set only while exec runs its nested event loop; the form lives on this stack frame and is gone
  // once Ask returns.
  GlobalYesNoForm = &form;
  const int result = form.exec();
  GlobalYesNoForm = nullptr;
  return static_cast<TModalResult>(result);
}

TYesNoPrompt& YesNoPrompt() {
  // Created on the first call, so it can be used from another file's static initialisation.
  static TYesNoPrompt prompt;
  return prompt;
}

int32_t ShowYesNoBox(const std::string& aText, TAlphaColor aButtonColor, QObject*,
                     QWidget* aParent) {
  // Covers the whole call, so YesNoFormOpen is true even when another prompt answers and no box
  // appears.
  TOpenBox open;
  TPromptRequest request;
  request.Kind = TPromptKind::Question;
  request.Text = aText;
  request.Buttons = {{"Ja", mrYes}, {"Nein", mrNo}};
  request.DefaultResult = mrYes;
  request.CancelResult = mrNo;
  request.ButtonColor = aButtonColor;
  request.Parent = aParent;
  const TModalResult result = CurrentPrompt().Ask(request);
  // Anything but mrYes counts as no, including the 0 that QDialog returns when the box is closed
  // without an answer.
  return result == mrYes ? mrYes : mrNo;
}
