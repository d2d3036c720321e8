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

class QGraphicsDropShadowEffect;

constexpr TAlphaColor YesNoDefaultButtonColor = 0xFF1FA49C;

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
