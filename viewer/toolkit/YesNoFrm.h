#pragma once
// The viewer's yes-or-no question: a borderless box with the question on a white rounded
// card and the buttons "Ja" and "Nein"; Enter, blank and "j" answer yes, Escape and "n" no.
// It is the toolkit's default prompt, so every modal question can be answered by a test's
// prompt instead.

#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "ColorUtilsFMX.h"
#include "MyControlsUtils.h"
#include "PromptUtils.h"

constexpr TAlphaColor YesNoDefaultButtonColor = 0xFF1FA49C;

// What the message box and the yes/no box share: a 426 x 190 form with a white rounded card
// 10 in from its edges, a row of answer buttons on the card, centred on the screen. The
// window is shaped to the card, so nothing of the margin shows on any screen.
namespace BoxCard {
constexpr int FormWidth = 426;
constexpr int FormHeight = 190;
constexpr int ButtonWidth = 120;
constexpr int ButtonHeight = 26;
// The designed top of 150 runs the buttons 6 pixels past the card's lower edge: a child of
// the card is cut there, and buttons laid over the card instead break through its frame and
// cover the window behind. At 134 they stand 5 pixels clear of the card's 5-pixel frame.
constexpr int ButtonTop = 134;

// The card, as the form's child "Rectangle1".
TRectangleControl* CreateCard(QDialog* box);
// Cuts the window to the card's outline with rounded corners of that radius.
void ShapeToCard(QWidget* box, QWidget* card, qreal radius);
// One button per answer, from `left` on with `gap` between them; a click closes the box with
// the answer's result.
std::vector<std::unique_ptr<TButtonControl>> CreateButtons(
    QDialog* box, QWidget* card, const std::vector<TPromptButton>& answers, int left, int gap,
    TAlphaColor color);
// The parent asked for, else the active window.
QWidget* ParentOf(const TPromptRequest& request);
// Centres the box on the screen its parent is on (the primary screen without a parent).
void CentreOnScreen(QWidget* box);
}  // namespace BoxCard

class TfrmYesNo : public QDialog {
  Q_OBJECT

 public:
  // The request's buttons, or "Ja" and "Nein" when it names none.
  explicit TfrmYesNo(const TPromptRequest& request, QWidget* parent = nullptr);
  ~TfrmYesNo() override;

  TRectangleControl* Rectangle1 = nullptr;
  TLabelControl* Label1 = nullptr;
  std::vector<std::unique_ptr<TButtonControl>> Buttons;  // "Ja" first
  TButtonControl* ButtonYes() const { return Buttons.empty() ? nullptr : Buttons.front().get(); }
  TButtonControl* ButtonNo() const { return Buttons.size() < 2 ? nullptr : Buttons[1].get(); }
  QString Text;
  TAlphaColor ButtonColor = YesNoDefaultButtonColor;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FormShow();
  TPromptRequest FRequest;
  bool FShown = false;
};

// The box while it is shown, and whether ShowYesNoBox runs.
extern QPointer<TfrmYesNo> GlobalYesNoForm;
extern bool YesNoFormOpen;

// Asks through the current prompt; 6 (yes) or 7 (no).
int32_t ShowYesNoBox(const std::string& aText, TAlphaColor aButtonColor, QObject* aOwner = nullptr,
                     QWidget* aParent = nullptr);

// The prompt that shows the box modally; registered as the toolkit's default prompt.
class TYesNoPrompt : public TPrompt {
 public:
  TModalResult Ask(const TPromptRequest& request) override;
};
TYesNoPrompt& YesNoPrompt();
