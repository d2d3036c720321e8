#pragma once
// The message box of the viewer's main form: a frameless white rounded panel with a soft
// shadow, the message centred in it and one coloured "Ok" button; Enter and Escape close
// it like the button. ShowMessageBox asks for it through the viewer's one prompt; on screen
// the toolkit's prompt (TToolkitPrompt) shows it for every request that carries a button
// colour and the platform's dialogs for the others.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "ColorUtilsFMX.h"
#include "PromptUtils.h"
#include "ToolkitTypes.h"

class QObject;
class TButtonControl;
class TLabelControl;
class TRectangleControl;

class TfrmShowMessage : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmShowMessage(QWidget* parent = nullptr);
  ~TfrmShowMessage() override;

  std::string Text;
  TAlphaColor ButtonColor = 0xFF1F497D;
  TButtonControl* ButtonOk = nullptr;                           // the first button, made when shown
  std::vector<std::unique_ptr<TButtonControl>> ButtonControls;  // every answer's button
  // The answers offered, left to right; one "Ok" unless a prompt asks for more.
  std::vector<TPromptButton> Buttons{{"Ok", mrOk}};
  TModalResult EnterResult = mrOk;
  TModalResult EscapeResult = mrOk;

  TRectangleControl* Rectangle1 = nullptr;
  TLabelControl* Label1 = nullptr;

  void reject() override;  // closing the window answers like Escape

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void FormShow();
  void FormKeyUp(int key);
  bool shown_ = false;
};

// The box open now, nil when none; true while ShowMessageBox runs.
extern TfrmShowMessage* GlobalShowMessageForm;
extern bool GlobalShowMessageOpen;

// Shows the message modally under the application's title and returns when it is closed.
// The box's parent is aParentForm (the active window when none); it is centred on the screen.
// aOwner is kept for the callers: the box is freed when the call ends.
void ShowMessageBox(const std::string& aText, TAlphaColor aButtonColor, QObject* aOwner,
                    QWidget* aParentForm);

// The prompt of the program on screen.
class TToolkitPrompt : public TPrompt {
 public:
  TModalResult Ask(const TPromptRequest& request) override;
};

// Puts the toolkit's prompt in place as the default for its lifetime.
class TToolkitPromptRegistration {
 public:
  TToolkitPromptRegistration() { SetDefaultPrompt(&prompt_); }
  ~TToolkitPromptRegistration() { SetDefaultPrompt(nullptr); }
  TToolkitPromptRegistration(const TToolkitPromptRegistration&) = delete;
  TToolkitPromptRegistration& operator=(const TToolkitPromptRegistration&) = delete;

 private:
  TToolkitPrompt prompt_;
};
