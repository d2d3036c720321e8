/*
 * Turns the viewer's questions, messages and password requests into modal dialogs and hands back
 * modal results. The message and input methods fill a TPromptRequest and pass it to
 * CurrentPrompt(), while ExecPlatformDialog is the Qt side that shows such a request as a message
 * box or an input box. Password requests take another path: RunPassword creates a form, runs it
 * and releases it. Texts are UTF-8 in std::string and become QString only at the Qt boundary.
 */
#include "DialogUtils.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

#include "ActionUtils.h"
#include "LanguageClas.h"
#include "PasswordFrm.h"
#include "VclUtils.h"

// Starts null, so it must be assigned before anything calls through it.
TDialogManager* GlobalDialogManager = nullptr;

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A custom dialog has no title of its own and falls through to the application's display name.
std::string TitleOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return "Warnung";
    case TMsgDlgType::mtError:
      return "Fehler";
    case TMsgDlgType::mtInformation:
      return "Information";
    case TMsgDlgType::mtConfirmation:
      // The escapes are the UTF-8 bytes of "ä". A hex escape runs on over following hex digits, so
      // this works because "t" is not one.
      return "Best\xC3\xA4tigen";
    case TMsgDlgType::mtCustom:
      break;
  }
  return QApplication::applicationDisplayName().toStdString();
}

// Confirmation and custom dialogs both show as questions.
TPromptKind KindOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return TPromptKind::Warning;
    case TMsgDlgType::mtError:
      return TPromptKind::Error;
    case TMsgDlgType::mtInformation:
      return TPromptKind::Information;
    case TMsgDlgType::mtConfirmation:
    case TMsgDlgType::mtCustom:
      break;
  }
  return TPromptKind::Question;
}

// "&" marks the shortcut letter. ButtonAbort and ButtonCancel read alike to the user but answer
// mrAbort and mrCancel, so they are not interchangeable for callers that test the result.
const TPromptButton ButtonYes{"&Ja", mrYes};
const TPromptButton ButtonNo{"&Nein", mrNo};
const TPromptButton ButtonAbort{"&Abbrechen", mrAbort};
const TPromptButton ButtonAll{"&Alle", mrAll};
const TPromptButton ButtonOk{"OK", mrOk};
const TPromptButton ButtonCancel{"Abbrechen", mrCancel};

// As the platform's message dialog: Enter gives the first of OK and Yes, Escape the first of
// Cancel and No.
TModalResult AskDialog(TMsgDlgType type, const std::string& text,
                       std::vector<TPromptButton> buttons, TModalResult defaultResult,
                       TModalResult cancelResult) {
  TPromptRequest request;
  request.Kind = KindOf(type);
  request.Caption = TitleOf(type);
  request.Text = text;
  request.Buttons = std::move(buttons);
  request.DefaultResult = defaultResult;
  request.CancelResult = cancelResult;
  return CurrentPrompt().Ask(request);
}

QMessageBox::Icon IconOf(TPromptKind kind) {
  switch (kind) {
    case TPromptKind::Question:
      return QMessageBox::Question;
    case TPromptKind::Information:
      return QMessageBox::Information;
    case TPromptKind::Warning:
      return QMessageBox::Warning;
    case TPromptKind::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// Needs a non-null InputText, which ExecPlatformDialog checks before coming here. The text pointed
// to prefills the field and is overwritten only on OK.
TModalResult ExecInputDialog(const TPromptRequest& request) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(FromUtf8(request.Caption));
  dialog.setLabelText(FromUtf8(request.Text));
  dialog.setTextValue(FromUtf8(*request.InputText));
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
  if (dialog.exec() != QDialog::Accepted) return mrCancel;
  *request.InputText = dialog.textValue().toStdString();
  return mrOk;
}

}  // namespace

TModalResult ExecPlatformDialog(const TPromptRequest& Request) {
  if (Request.InputText != nullptr) return ExecInputDialog(Request);
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(IconOf(Request.Kind));
  box.setWindowTitle(FromUtf8(Request.Caption));
  box.setText(FromUtf8(Request.Text));
  // Pairs each Qt button with its modal result, because the return value of exec() does not
  // identify custom buttons.
  std::vector<std::pair<QAbstractButton*, TModalResult>> results;
  for (const TPromptButton& button : Request.Buttons) {
    // All buttons get the same role, so Qt cannot tell from the roles which one accepts or
    // rejects; the default and escape buttons are set explicitly below.
    QPushButton* shown = box.addButton(FromUtf8(button.Caption), QMessageBox::ActionRole);
    results.emplace_back(shown, button.Result);
    if (button.Result == Request.DefaultResult) box.setDefaultButton(shown);
    if (button.Result == Request.CancelResult) box.setEscapeButton(shown);
  }
  box.exec();
  for (const auto& [button, result] : results)
    if (box.clickedButton() == button) return result;
  // Reached when no listed button was clicked. mrNone is replaced by mrCancel, so the caller still
  // gets a definite answer.
  return Request.CancelResult != mrNone ? Request.CancelResult : mrCancel;
}

// Despite its name it goes through CurrentPrompt() like the other messages. Default and cancel are
// both mrOk, so Enter and Escape close it alike.
void ShowPlatformMessage(TPromptKind Kind, const std::string& Text) {
  TPromptRequest request;
  request.Kind = Kind;
  request.Caption = QApplication::applicationDisplayName().toStdString();
  request.Text = Text;
  request.Buttons = {ButtonOk};
  request.DefaultResult = mrOk;
  request.CancelResult = mrOk;
  CurrentPrompt().Ask(request);
}

// Any answer other than mrYes, including a cancel from the prompt, is folded into mrNo, so callers
// need to test just two values.
int TDialogManager::JaNeinBox(const std::string& aCaption, TMsgDlgType MsgDlgType) {
  const TModalResult result = AskDialog(MsgDlgType, aCaption, {ButtonYes, ButtonNo}, mrYes, mrNo);
  return result == mrYes ? mrYes : mrNo;
}

// The result is passed on unfolded. Escape answers mrNo, not mrAbort: dismissing the dialog
// declines this one item, and only the button itself aborts.
int TDialogManager::JaNeinAlleAbbrechenBox(const std::string& aCaption, TMsgDlgType MsgDlgType) {
  return AskDialog(MsgDlgType, aCaption, {ButtonYes, ButtonNo, ButtonAbort, ButtonAll}, mrYes,
                   mrNo);
}

bool TDialogManager::InputQueryBox(const std::string& aCaption, const std::string& aPrompt,
                                   std::string& ReturnText) {
  // The prompt edits a copy, so ReturnText stays unchanged on cancel even if the prompt has
  // already written to the text. Its present value is the suggested entry.
  std::string entry = ReturnText;
  TPromptRequest request;
  request.Kind = TPromptKind::Question;
  request.Caption = aCaption;
  request.Text = aPrompt;
  request.Buttons = {ButtonOk, ButtonCancel};
  request.DefaultResult = mrOk;
  request.CancelResult = mrCancel;
  request.InputText = &entry;
  if (CurrentPrompt().Ask(request) != mrOk) return false;
  ReturnText = entry;
  return true;
}

void TDialogManager::ShowWarning(const std::string& aInfo) {
  AskDialog(TMsgDlgType::mtWarning, aInfo, {ButtonOk}, mrOk, mrOk);
}

// Dismissing the dialog answers mrCancel rather than mrNo, so closing it is not taken as a
// decision to discard the changes.
int TDialogManager::AenderungenSpeichernDialog(bool /*ResultModeNew*/) {
  return AskDialog(TMsgDlgType::mtWarning, LanguageSlotText(GlobalLanguages2, 517),
                   {ButtonYes, ButtonNo, ButtonCancel}, mrYes, mrCancel);
}

void TDialogManager::ShowNoDragAndDrop() {
  ShowPlatformMessage(TPromptKind::Information, LanguageSlotText(GlobalLanguages2, 518));
}

namespace {

// Shared by the three password methods, which differ in mode and in what they pass. ReturnPassword
// may be null when the caller wants only the yes or no, and it is written only after mrOk.
bool RunPassword(PasswordFrm::TPasswordMode mode, const std::string& Description,
                 std::string* ReturnPassword, const std::string& digest, bool EgalPasswort) {
  // The dialog lives only while the operation runs and goes through the VCL manager's
  // release, also when the dialog ends in an error or has freed itself on closing.
  QPointer<PasswordFrm::TfrmPassword> form = new PasswordFrm::TfrmPassword;
  // ReleaseAndNil gets a plain pointer taken from the QPointer at scope exit, which is null if the
  // dialog has already been destroyed. A local manager stands in while no global one is set.
  const auto release = qScopeGuard([&form] {
    PasswordFrm::TfrmPassword* dialog = form.data();
    TVCLManager fallback;
    (GlobalVCLManager != nullptr ? *GlobalVCLManager : fallback).ReleaseAndNil(dialog);
  });
  form->PasswordMode = mode;
  form->Description = Description;
  form->ExistPasswordDigest = digest;
  form->EgalPasswort = EgalPasswort;
  // Read when the dialog ends, before a dialog that frees itself on closing is gone.
  std::string entered;
  QObject::connect(form.data(), &QDialog::finished, form.data(),
                   [&entered, &form] { entered = form->ReturnPassword; });
  if (RunPasswordDialog(*form) != mrOk) return false;
  // The QPointer turns null once the dialog is destroyed, and then the copy taken at the finished
  // signal is used.
  if (ReturnPassword != nullptr) *ReturnPassword = form.isNull() ? entered : form->ReturnPassword;
  return true;
}

}  // namespace

bool TDialogManager::GetPasswort(std::string& ReturnPassword, const std::string& Description,
                                 bool EgalPasswort) {
  return RunPassword(PasswordFrm::PasswordModeNew, Description, &ReturnPassword, {}, EgalPasswort);
}

// Passes null for the password, so the typed text does not reach the caller; the answer is whether
// the dialog ended with mrOk.
bool TDialogManager::CheckPasswort(const std::string& PasswortDigest,
                                   const std::string& Description) {
  if (PasswortDigest.empty()) return true;
  return RunPassword(PasswordFrm::PasswordModeExist, Description, nullptr, PasswortDigest, false);
}

bool TDialogManager::TryPasswort(std::string& ReturnPassword, const std::string& Description) {
  return RunPassword(PasswordFrm::PasswordModeTry, Description, &ReturnPassword, {}, false);
}
