#pragma once
// The password dialog in its three modes: enter a new password twice, confirm a known
// password, or enter any password. Both edits mask every character; the known password
// reaches the dialog only as its stored digest, never in clear, and nothing is logged.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class TActionEx;

namespace PasswordFrm {

enum TPasswordMode : uint8_t { PasswordModeNew = 0, PasswordModeExist = 1, PasswordModeTry = 2 };

// New passwords and tried passwords have at least this many characters.
constexpr int MinPasswordLength = 8;

class TfrmPassword : public QDialog {
  Q_OBJECT
 public:
  // The parent is the active window at creation.
  TfrmPassword();
  ~TfrmPassword() override;

  TPasswordMode PasswordMode = PasswordModeNew;
  std::string Description;  // shown in Label1
  // Mode exist: the stored digest of the known password (32 hexadecimal digits, as the
  // system stores passwords).
  std::string ExistPasswordDigest;
  std::string ReturnPassword;  // the first edit's text
  // Mode new: an empty password may be taken (the caller allows "no password").
  bool EgalPasswort = false;

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  TActionEx* actCancel = nullptr;
  TActionEx* actTake = nullptr;

  // The input check: enables take by the mode's rule and copies the first edit's text.
  void Edit1Change();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool TakeAllowed() const;
};

}  // namespace PasswordFrm

// Runs a password dialog and answers its modal result (1 OK). The program's runner shows it
// modally; tests put in one that fills the edits and clicks.
using TPasswordDialogRunner = std::function<int(PasswordFrm::TfrmPassword& form)>;
TPasswordDialogRunner SetPasswordDialogRunner(TPasswordDialogRunner runner);
int RunPasswordDialog(PasswordFrm::TfrmPassword& form);
