/*
 * Drives the message box from its request down to its widgets. A scripted prompt first takes the
 * place of the real one, so ShowMessageBox can be checked for what it asks without a window
 * opening. The form is then shown directly and closed by mouse, key and window close, and its
 * result read. The last test joins both halves: the registered prompt opens the form modally, and
 * timers queued beforehand act inside its event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "BaseControls.h"
#include "MyControlsUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "ShowMessageFrm.h"

namespace {

// Looks at the globals while the box is being asked for.
class TWatchingPrompt : public TPrompt {
 public:
  bool OpenWhileAsked = false;
  TPromptRequest Request;
  // Answers at once with mrOk, so no window opens. The request is copied into the member because
  // the checks read it after the call has returned.
  TModalResult Ask(const TPromptRequest& request) override {
    OpenWhileAsked = GlobalShowMessageOpen;
    Request = request;
    return mrOk;
  }
};

}  // namespace

TEST(ShowMessageFrmTest, TheBoxIsAskedForWithOneOkButtonAndItsGlobalsAreClearedAfterwards) {
  TWatchingPrompt prompt;
  TPrompt* previous = SetCurrentPrompt(&prompt);
  ShowMessageBox("", 0xFF1F497D, nullptr, nullptr);
  // The prompt lives on this test's stack, so the previous one goes back before an ASSERT below
  // can leave the test.
  SetCurrentPrompt(previous);
  EXPECT_TRUE(prompt.OpenWhileAsked);
  EXPECT_FALSE(GlobalShowMessageOpen);
  EXPECT_EQ(GlobalShowMessageForm, nullptr);
  const TPromptRequest& request = prompt.Request;
  EXPECT_EQ(request.Kind, TPromptKind::Information);
  ASSERT_EQ(request.Buttons.size(), 1u);
  EXPECT_EQ(request.Buttons[0].Caption, "Ok");
  EXPECT_EQ(request.Buttons[0].Result, mrOk);
  EXPECT_EQ(request.DefaultResult, mrOk);
  EXPECT_EQ(request.CancelResult, mrOk);
  EXPECT_EQ(request.ButtonColor, 0xFF1F497Du);
  EXPECT_EQ(request.Caption, QApplication::applicationDisplayName().toStdString());
}

TEST(ShowMessageFrmTest, TheButtonEnterAndEscapeCloseTheBoxWithOk) {
  struct {
    const char* Name;
    std::function<void(TfrmShowMessage&)> Close;
  } cases[] = {
      {"button",
       [](TfrmShowMessage& box) { QTest::mouseClick(box.ButtonOk->Rectangle, Qt::LeftButton); }},
      {"Escape", [](TfrmShowMessage& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
      {"Enter", [](TfrmShowMessage& box) { QTest::keyClick(&box, Qt::Key_Return); }},
      {"window closed", [](TfrmShowMessage& box) { box.close(); }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    // A new box per case, so a result left by the previous way of closing cannot make the next one
    // pass.
    TfrmShowMessage box;
    box.Text = "Die Verbindung zum Dienst wurde getrennt.";
    box.show();
    ASSERT_NE(box.ButtonOk, nullptr);
    EXPECT_EQ(box.Label1->Text(), QString::fromStdString(box.Text));
    // The kit's button, centred on the card and clear of its 5-pixel frame at the bottom.
    const TButtonControl& ok = *box.ButtonOk;
    EXPECT_EQ(ok.Rectangle->parentWidget(), box.Rectangle1);
    // The button is 120 wide and starts at 143, so its middle is at 203.
    EXPECT_EQ(ok.Rectangle->geometry(), QRect(143, 134, 120, 26));
    EXPECT_EQ(ok.Caption, "Ok");
    EXPECT_EQ(ok.FillColor, box.ButtonColor);
    EXPECT_EQ(ok.FillOverColor, 0xFF808080u);
    EXPECT_EQ(ok.TextColor, 0xFFFFFFFFu);
    EXPECT_EQ(ok.Family, "Verdana");
    EXPECT_EQ(ok.Size, 13);
    entry.Close(box);
    EXPECT_EQ(box.result(), mrOk);
    EXPECT_FALSE(box.isVisible());
  }
}

TEST(ShowMessageFrmTest, SeveralAnswersGiveTheirOwnResults) {
  TfrmShowMessage box;
  box.Text = "Wirklich l\xC3\xB6schen?";
  box.Buttons = {{"Ja", mrYes}, {"Nein", mrNo}};
  box.EnterResult = mrYes;
  box.EscapeResult = mrNo;
  box.show();
  EXPECT_TRUE(SaveScreenshot(box, "ShowMessageFrm_TwoAnswers"));
  QTest::keyClick(&box, Qt::Key_Escape);
  EXPECT_EQ(box.result(), mrNo);
  ASSERT_EQ(box.ButtonControls.size(), 2u);
  // The second button starts at 208, 5 pixels right of the 203 on which a lone button is centred,
  // so the row is laid out anew for two.
  EXPECT_EQ(box.ButtonControls[1]->Rectangle->geometry(), QRect(208, 134, 120, 26));
  // The same box is shown again with mrNo still in it from Escape, so the click has to replace
  // that result with mrYes.
  box.show();
  QTest::mouseClick(box.ButtonControls[0]->Rectangle, Qt::LeftButton);
  EXPECT_EQ(box.result(), mrYes);
}

TEST(ShowMessageFrmTest, TheToolkitsPromptShowsTheBoxModallyWhileItsGlobalIsSet) {
  TToolkitPromptRegistration registration;
  bool seen = false;
  // ShowMessageBox blocks until the box closes, so the look at it is queued first and runs inside
  // the modal loop. The Escape sent there is what lets the call return.
  QTimer::singleShot(0, [&] {
    TfrmShowMessage* box = GlobalShowMessageForm;
    seen = box != nullptr && box->isVisible();
    if (box != nullptr) {
      SaveScreenshot(*box, "ShowMessageFrm_Message");
      QTest::keyClick(box, Qt::Key_Escape);
    }
  });
  // Should the box not open, nothing waits for ever.
  QTimer::singleShot(5000, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  ShowMessageBox("Das Passwort wurde gespeichert. Der Dienst meldet sich gleich wieder.",
                 0xFF1F497D, nullptr, nullptr);
  EXPECT_TRUE(seen);
  EXPECT_EQ(GlobalShowMessageForm, nullptr);
  EXPECT_FALSE(GlobalShowMessageOpen);
}
