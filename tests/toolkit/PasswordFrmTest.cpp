/*
 * Exercises the password form twice over: directly, by typing into its edits and reading actTake
 * and the result code, and through TDialogManager, where an installed runner plays the user. The
 * manager hands the runner the form it has made, and the runner's return value decides whether the
 * call succeeds: 1 means taken, 2 cancelled. The installed runner is shared state outside the
 * manager, so TRunner restores the former one, and it is declared after the locals its callback
 * captures so that it goes first.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "ActionUtils.h"
#include "ButtonsEx.h"
#include "DialogUtils.h"
#include "PasswordFrm.h"
#include "Screenshot.h"
#include "SecurityUtils.h"
#include "StringsAndCharsUtils.h"

using PasswordFrm::PasswordModeExist;
using PasswordFrm::PasswordModeNew;
using PasswordFrm::PasswordModeTry;
using PasswordFrm::TfrmPassword;

namespace {

// Puts a runner in place for its lifetime.
struct TRunner {
  // The setter returns the runner it replaces; keeping it lets nested runners unwind in reverse
  // order.
  explicit TRunner(TPasswordDialogRunner r) { previous = SetPasswordDialogRunner(std::move(r)); }
  ~TRunner() { SetPasswordDialogRunner(std::move(previous)); }
  TPasswordDialogRunner previous;
};

// Real key events let the form react after each character, as with a user. Clearing first makes
// the text a replacement; an empty text just leaves the edit empty.
void Type(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

std::string Digest(const std::string& clear) { return TSecurityManager().CreateIndyHash(clear); }

TEST(PasswordForm, TakeIsEnabledByTheModesRules) {
  struct Case {
    PasswordFrm::TPasswordMode mode;
    bool egal;
    const char* first;
    const char* second;
    bool enabled;
  };
  // The pairs mark the limits: seven characters are refused and eight accepted, in the new and try
  // modes alike. EgalPasswort lifts the rule for the empty password only, so "abc" stays refused
  // with it. In the exist mode the digest of the typed text has to match, whatever the second edit
  // holds.
  const Case cases[] = {
      {PasswordModeNew, false, "abc", "abc", false},
      {PasswordModeNew, false, "", "", false},  // no empty password unless allowed
      {PasswordModeNew, true, "", "", true},
      {PasswordModeNew, true, "abc", "abc", false},
      {PasswordModeNew, false, "geheim12", "geheim12", true},
      {PasswordModeNew, false, "geheim12", "geheim13", false},
      {PasswordModeNew, false, "geheim1", "geheim1", false},
      {PasswordModeExist, false, "Geheim12", "", true},
      {PasswordModeExist, false, "geheim12", "", false},  // case counts
      {PasswordModeExist, false, "", "", false},
      {PasswordModeTry, false, "1234567", "", false},
      {PasswordModeTry, false, "12345678", "", true},
  };
  for (const Case& c : cases) {
    TfrmPassword form;
    form.PasswordMode = c.mode;
    form.EgalPasswort = c.egal;
    form.ExistPasswordDigest = Digest("Geheim12");
    form.show();
    Type(form.Edit1, c.first);
    if (c.mode == PasswordModeNew) Type(form.Edit2, c.second);
    EXPECT_EQ(form.actTake->isEnabled(), c.enabled)
        << c.mode << " '" << c.first << "' '" << c.second << "'";
    // ReturnPassword follows the first edit even while taking is disabled, so it alone doesn't
    // tell that a password was accepted.
    EXPECT_EQ(form.ReturnPassword, c.first);
  }
}

TEST(PasswordForm, EnterTakesOnlyWhenAllowedAndTheEditsMask) {
  TfrmPassword form;
  form.PasswordMode = PasswordModeTry;
  form.Description = "Passwort des Dienstes:";
  form.show();
  EXPECT_EQ(form.Label1->text(), "Passwort des Dienstes:");
  EXPECT_FALSE(form.Edit2->isVisible());
  EXPECT_EQ(form.height(), 149);
  EXPECT_EQ(form.Edit1->echoMode(), QLineEdit::Password);
  Type(form.Edit1, "kurz");
  QTest::keyClick(form.Edit1, Qt::Key_Return);
  // 0 is the result a dialog starts with, so Return on the four characters of "kurz" has not
  // closed it with an answer; the ten of "lang genug" give 1.
  EXPECT_EQ(form.result(), 0);
  Type(form.Edit1, "lang genug");
  QTest::keyClick(form.Edit1, Qt::Key_Return);
  EXPECT_EQ(form.result(), 1);
}

TEST(PasswordForm, NewModeLayoutWithTheBarAtTheBottom) {
  TfrmPassword form;
  form.show();
  EXPECT_EQ(form.windowTitle(), "Passwort erforderlich");
  EXPECT_EQ(form.size(), QSize(345, 207));
  EXPECT_TRUE(form.Edit2->isVisible());
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(12, 12, 321, 136));
  const QList<TBitBtnEx*> buttons = form.findChildren<TBitBtnEx*>();
  // Has to stop the test on failure, because the lines below index both buttons.
  ASSERT_EQ(buttons.size(), 2);
  QGroupBox* bar = qobject_cast<QGroupBox*>(buttons[0]->parentWidget());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(12, 156, 321, 41));
  // The order in which findChildren lists the buttons is not relied on; the attached action tells
  // which one is cancel.
  TBitBtnEx* cancel = ButtonAction(buttons[0]) == form.actCancel ? buttons[0] : buttons[1];
  TBitBtnEx* take = cancel == buttons[0] ? buttons[1] : buttons[0];
  // Right-aligned in list order from the right edge: cancel outermost, take beside it.
  EXPECT_EQ(cancel->geometry().right() + 1, 321 - 8);
  // right() is x + width - 1, hence the + 1 for the true edge. In the 321 wide bar cancel ends at
  // 313, and take ends 4 pixels before cancel begins.
  EXPECT_EQ(take->geometry().right() + 1 + 4, cancel->x());
  EXPECT_EQ(cancel->text(), "Abbrechen");
  QTest::keyClicks(form.Edit1, "geheim12");
  QTest::keyClicks(form.Edit2, "geheim12");
  EXPECT_TRUE(SaveScreenshot(form, "PasswordFormNew"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(form.result(), 2);
}

TEST(PasswordDialogs, TheManagersOperations) {
  TDialogManager dialogs;
  int runs = 0;
  std::string typed;
  bool startedEmpty = false;
  TRunner runner([&](TfrmPassword& form) {
    ++runs;
    form.show();
    // Noted before anything is typed and overwritten by each run, so the check further down speaks
    // of the latest run only.
    startedEmpty = form.Edit1->text().isEmpty() && form.Edit2->text().isEmpty();
    Type(form.Edit1, QString::fromStdString(typed));
    Type(form.Edit2, QString::fromStdString(typed));
    // A disabled action is left alone, so a password the form refuses ends as 2, the same as a
    // cancel.
    if (form.actTake->isEnabled()) form.actTake->trigger();
    return form.result() == 1 ? 1 : 2;
  });
  // With an empty digest there is no password to ask for: the call succeeds and the runner is
  // never entered.
  EXPECT_TRUE(dialogs.CheckPasswort("", "egal"));
  EXPECT_EQ(runs, 0);

  typed = "Geheim12";
  EXPECT_TRUE(dialogs.CheckPasswort(Digest("Geheim12"), "Bitte bestätigen"));
  // Case counts in the password but not in the digest's own spelling.
  EXPECT_TRUE(dialogs.CheckPasswort(UpperCaseText(Digest("Geheim12")), "x"));
  EXPECT_FALSE(dialogs.CheckPasswort(Digest("Anderes1"), "x"));

  std::string result = "alt";
  typed = "";
  EXPECT_FALSE(dialogs.GetPasswort(result, "Neues Passwort"));
  EXPECT_EQ(result, "alt");
  // The same empty input that failed above and left "alt" in place is now allowed by the third
  // argument and overwrites it.
  EXPECT_TRUE(dialogs.GetPasswort(result, "Neues Passwort", true));
  EXPECT_EQ(result, "");
  typed = "neu und lang";
  EXPECT_TRUE(dialogs.GetPasswort(result, "Neues Passwort"));
  EXPECT_EQ(result, "neu und lang");
  EXPECT_TRUE(startedEmpty);
  EXPECT_TRUE(dialogs.TryPasswort(result, "Versuch"));
  EXPECT_EQ(result, "neu und lang");
}

// The dialog is made for the call and released after it, also when it frees itself on
// closing (the answer stays) or its runner fails.
TEST(PasswordDialogs, TheDialogLivesOnlyForItsCall) {
  TDialogManager dialogs;
  QPointer<TfrmPassword> seen;
  {
    TRunner runner([&](TfrmPassword& form) {
      seen = &form;
      form.setAttribute(Qt::WA_DeleteOnClose);
      // exec() blocks, so the typing is queued beforehand and runs inside its event loop. The form
      // as context drops the call if the form is gone by then.
      QTimer::singleShot(0, &form, [&form] {
        Type(form.Edit1, "Geheim12");
        form.actTake->trigger();
      });
      // With WA_DeleteOnClose set, exec() deletes the form before it returns, so neither this
      // lambda nor the manager may touch the form afterwards.
      return form.exec();
    });
    std::string result;
    EXPECT_TRUE(dialogs.TryPasswort(result, "Versuch"));
    EXPECT_EQ(result, "Geheim12");
    EXPECT_TRUE(seen.isNull());
  }
  // The return type is spelled out because a body that only throws would be deduced as void.
  TRunner failing([&](TfrmPassword& form) -> int {
    seen = &form;
    throw std::runtime_error("runner");
  });
  std::string result;
  EXPECT_THROW(dialogs.TryPasswort(result, "Versuch"), std::runtime_error);
  // The exception reaches the caller, and the QPointer has turned null because the form was
  // destroyed on the way out.
  EXPECT_TRUE(seen.isNull());
}

}  // namespace
