/*
 * Prompts for a password and gives the caller a result code plus the typed text. The caller fills
 * in the mode and its related fields before the dialog shows, because the show event adapts the
 * layout to them. From then on each text change copies the first edit's text out and decides
 * afresh whether take is enabled. RunPasswordDialog either opens the form with exec or hands it to
 * a runner installed beforehand.
 */
#include "PasswordFrm.h"

#include <openssl/crypto.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "ActionUtils.h"
#include "FormManagerUtils.h"
#include "SecurityUtils.h"
#include "StringsAndCharsUtils.h"

namespace PasswordFrm {

namespace {

constexpr int ClientWidth = 345;
constexpr int ClientHeightNew = 207;    // a 235 high window
constexpr int ClientHeightOther = 149;  // a 177 high window

// In a time that does not tell how many leading characters matched.
bool SameDigest(const std::string& presented, const std::string& stored) {
  // CRYPTO_memcmp reads the same number of bytes from both buffers, so the sizes must agree first.
  // Two empty strings would compare equal over zero bytes, hence the separate test for an empty
  // stored digest.
  return !stored.empty() && presented.size() == stored.size() &&
         CRYPTO_memcmp(presented.data(), stored.data(), stored.size()) == 0;
}

QLineEdit* PasswordEdit(QWidget* parent, int x, int y) {
  auto* edit = new QLineEdit(parent);
  edit->setEchoMode(QLineEdit::Password);
  edit->setGeometry(x, y, 311, 23);
  return edit;
}

// Until the caption table is filled, the two buttons still say what they do.
void DefaultCaption(TActionEx* action, const char* caption) {
  if (action->text().isEmpty()) action->setText(QString::fromUtf8(caption));
}

TActionEx* MakeAction(QWidget* form, bool take, TExecute execute) {
  if (GlobalActionManager != nullptr)
    return take ? GlobalActionManager->CreateTakeAction(form, form, std::move(execute))
                : GlobalActionManager->CreateCancelAction(form, form, std::move(execute));
  auto* action = new TActionEx(form);
  action->setObjectName(take ? "actTake" : "actCancel");
  action->CanShowInBottomBar = action->DefaultShowInBottomBar = action->ShowInBottomBar = true;
  QObject::connect(action, &QAction::triggered, action, [execute] { execute(); });
  form->addAction(action);
  return action;
}

}  // namespace

TfrmPassword::TfrmPassword() : QDialog(QApplication::activeWindow()) {
  setObjectName(QStringLiteral("frmPassword"));
  setWindowTitle(QStringLiteral("Passwort erforderlich"));
  QFont verdana(QStringLiteral("Verdana"));
  verdana.setPixelSize(13);
  setFont(verdana);
  resize(ClientWidth, ClientHeightNew);

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setGeometry(8, 8, 327, 139);
  Label1 = new QLabel(QStringLiteral("Bitte Passwort eingeben:"), GroupBox1);
  Label1->setGeometry(8, 16, 311, 18);
  Edit1 = PasswordEdit(GroupBox1, 8, 36);
  Label2 = new QLabel(QStringLiteral("Passwort wiederholen:"), GroupBox1);
  Label2->setGeometry(8, 80, 311, 18);
  Edit2 = PasswordEdit(GroupBox1, 8, 100);
  // Both edits report to Edit1Change, since in mode new the second text also decides. That handler
  // uses actTake, so no text may be set in either edit before actTake is created below.
  for (QLineEdit* edit : {Edit1, Edit2}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    edit->installEventFilter(this);
  }

  actCancel = MakeAction(this, false, [this] { done(2); });
  actTake = MakeAction(this, true, [this] {
    // The rule is tested again here, so triggering the action cannot close the dialog with 1
    // unless the present input passes.
    if (TakeAllowed()) done(1);
  });
  DefaultCaption(actCancel, "Abbrechen");
  DefaultCaption(actTake,
                 "\xC3\x9C"
                 "bernehmen");
  TFormManager manager;
  manager.CreateFormControlCenterGroupBox(this, {actCancel, actTake}, GroupBox1, nullptr, {},
                                          false);
}

// Clearing a filled Edit1 emits textChanged, which runs Edit1Change and empties ReturnPassword
// too. Callers must read that field before the form is destroyed.
TfrmPassword::~TfrmPassword() {
  // The entered text leaves with the dialog; the caller has its copy in ReturnPassword.
  Edit1->clear();
  Edit2->clear();
}

// Mode new needs equal texts of at least 8 characters, so 7 matching ones fail, while two empty
// edits pass only with EgalPasswort. Mode exist has no length rule and compares digests.
bool TfrmPassword::TakeAllowed() const {
  const QString first = Edit1->text();
  switch (PasswordMode) {
    case PasswordModeNew:
      return ((first.isEmpty() && EgalPasswort) || first.size() >= MinPasswordLength) &&
             first == Edit2->text();
    case PasswordModeExist: {
      const TSecurityManager security;
      return SameDigest(security.CreateIndyHash(first.toStdString()),
                        UpperCaseText(ExistPasswordDigest));
    }
    case PasswordModeTry:
      return first.size() >= MinPasswordLength;
  }
  return false;
}

void TfrmPassword::Edit1Change() {
  // Written on every change whether or not the rule is met, so the text means nothing unless the
  // dialog result is 1.
  ReturnPassword = Edit1->text().toStdString();
  actTake->setEnabled(TakeAllowed());
}

void TfrmPassword::showEvent(QShowEvent* event) {
  if (!Description.empty()) Label1->setText(QString::fromStdString(Description));
  const bool twice = PasswordMode == PasswordModeNew;
  Label2->setVisible(twice);
  Edit2->setVisible(twice);
  resize(ClientWidth, twice ? ClientHeightNew : ClientHeightOther);
  // No textChanged has fired if nothing was typed, so the first state of take is worked out here;
  // an optional empty password can be taken at once.
  Edit1Change();
  QDialog::showEvent(event);
  Edit1->setFocus();
}

bool TfrmPassword::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (actTake->isEnabled()) actTake->trigger();
      // The key is consumed even while take is disabled, which keeps Enter from reaching QDialog's
      // default button handling.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace PasswordFrm

namespace {
TPasswordDialogRunner& Runner() {
  static TPasswordDialogRunner runner;
  return runner;
}
}  // namespace

TPasswordDialogRunner SetPasswordDialogRunner(TPasswordDialogRunner runner) {
  // The old runner is returned so that it can be put back later. An empty runner restores the
  // plain exec path.
  TPasswordDialogRunner previous = std::move(Runner());
  Runner() = std::move(runner);
  return previous;
}

int RunPasswordDialog(PasswordFrm::TfrmPassword& form) {
  return Runner() ? Runner()(form) : form.exec();
}
