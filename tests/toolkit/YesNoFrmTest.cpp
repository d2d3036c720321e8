/*
 * Tests the yes/no box at three levels: the form driven by simulated keys and clicks, ShowYesNoBox
 * handing its question to the current prompt, and YesNoPrompt running the form modally. The form
 * tests show the box without a modal loop and read result() afterwards. The other two also check
 * the shared state, YesNoFormOpen and GlobalYesNoForm, which must be reset once the question is
 * answered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "ColorConversion.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "ShowMessageFrm.h"
#include "YesNoFrm.h"

namespace {

// A colour of 0 means the caller has no wish, and the buttons then take YesNoDefaultButtonColor.
TPromptRequest Question(TAlphaColor colour = 0) {
  TPromptRequest request;
  request.Text = "Visitenkarte jetzt versenden?";
  request.ButtonColor = colour;
  return request;
}

TEST(YesNoBox, KeysAnswerYesOrNo) {
  struct Case {
    Qt::Key key;
    // Where this is not 0 it is sent instead of the key, so that 'j' and 'J' arrive as different
    // text. Return and Escape have 0 and go by key code. The X row expects mrNone: an unrelated
    // key must not answer.
    char character;
    int result;
  };
  const Case cases[] = {{Qt::Key_J, 'j', mrYes},     {Qt::Key_J, 'J', mrYes},
                        {Qt::Key_Space, ' ', mrYes}, {Qt::Key_Return, 0, mrYes},
                        {Qt::Key_N, 'n', mrNo},      {Qt::Key_N, 'N', mrNo},
                        {Qt::Key_Escape, 0, mrNo},   {Qt::Key_X, 'x', mrNone}};
  for (const Case& c : cases) {
    TfrmYesNo form(Question());
    form.show();
    if (c.character != 0)
      QTest::keyClick(&form, c.character);
    else
      QTest::keyClick(&form, c.key);
    EXPECT_EQ(form.result(), c.result) << c.character << " " << c.key;
  }
}

TEST(YesNoBox, ButtonsAnswerAndTakeTheCallersColour) {
  // A click settles the result, so each button gets a fresh box.
  for (int which : {0, 1}) {
    TfrmYesNo form(Question(0xFF336699));
    form.show();
    ASSERT_NE(form.ButtonNo(), nullptr);
    EXPECT_EQ(form.ButtonYes()->Caption, "Ja");
    EXPECT_EQ(form.ButtonNo()->Caption, "Nein");
    // On the card at 91 and 231, clear of its frame at the bottom; the question at (34, 40).
    EXPECT_EQ(form.ButtonYes()->Rectangle->geometry(), QRect(91, 134, 120, 26));
    EXPECT_EQ(form.ButtonNo()->Rectangle->geometry(), QRect(231, 134, 120, 26));
    EXPECT_EQ(form.Label1->geometry(), QRect(34, 40, 353, 91));
    for (TButtonControl* b : {form.ButtonYes(), form.ButtonNo()})
      EXPECT_EQ(b->Rectangle->FillColor(), ToQColor(0xFF336699));
    EXPECT_EQ(form.Label1->Text(), "Visitenkarte jetzt versenden?");
    QTest::mouseClick(which == 0 ? form.ButtonYes()->Rectangle : form.ButtonNo()->Rectangle,
                      Qt::LeftButton);
    EXPECT_EQ(form.result(), which == 0 ? mrYes : mrNo);
  }
  TfrmYesNo plain(Question());
  plain.show();
  EXPECT_EQ(plain.ButtonYes()->FillColor, YesNoDefaultButtonColor);
  EXPECT_TRUE(SaveScreenshot(plain, "YesNoBox"));
}

// Both boxes are opaque windows cut to their rounded card: without a compositor a
// transparent margin would show as a black frame around the card.
TEST(YesNoBox, BothBoxesShowOnlyTheirCardOnAScreenWithoutCompositor) {
  TfrmYesNo question(Question());
  TfrmShowMessage message;
  message.Text = "Der Bericht wurde gespeichert.";
  // The casts give both pointers one type, which the braced list needs for its element type to be
  // deduced.
  for (QDialog* box : {static_cast<QDialog*>(&question), static_cast<QDialog*>(&message)}) {
    box->show();
    const QRegion shape = box->mask();
    EXPECT_FALSE(box->testAttribute(Qt::WA_TranslucentBackground))
        << box->objectName().toStdString();
    EXPECT_TRUE(shape.contains(QPoint(213, 95))) << box->objectName().toStdString();
    // The margin 10 in from the edges and the card's rounded corners stay outside.
    for (const QPoint outside : {QPoint(2, 95), QPoint(213, 185), QPoint(11, 11), QPoint(414, 178)})
      EXPECT_FALSE(shape.contains(outside))
          << box->objectName().toStdString() << " " << outside.x() << "," << outside.y();
    // A widget without a mask returns an empty region, which contains no point. The outside checks
    // alone would therefore pass on a box that was never cut.
    for (const QPoint inside : {QPoint(25, 95), QPoint(213, 12), QPoint(410, 95)})
      EXPECT_TRUE(shape.contains(inside))
          << box->objectName().toStdString() << " " << inside.x() << "," << inside.y();
  }
}

// A prompt that looks at the box's globals while it is asked.
class TWatchingPrompt : public TPrompt {
 public:
  TModalResult Ask(const TPromptRequest& request) override {
    openWhileAsked = YesNoFormOpen;
    asked = request;
    return mrYes;
  }
  bool openWhileAsked = false;
  TPromptRequest asked;
};

TEST(YesNoBox, ShowYesNoBoxAsksThroughThePrompt) {
  {
    TScriptedPrompt prompt;
    // Only one answer is scripted, so the second question below falls back to the request's
    // DefaultResult.
    prompt.Answer(mrNo);
    EXPECT_EQ(ShowYesNoBox("Löschen?", 0xFF112233), mrNo);
    ASSERT_EQ(prompt.Asked.size(), 1u);
    const TPromptRequest& r = prompt.Asked[0];
    EXPECT_EQ(r.Text, "Löschen?");
    EXPECT_EQ(r.ButtonColor, 0xFF112233u);
    EXPECT_EQ(r.DefaultResult, mrYes);
    EXPECT_EQ(r.CancelResult, mrNo);
    ASSERT_EQ(r.Buttons.size(), 2u);
    EXPECT_EQ(r.Buttons[0].Caption, "Ja");
    EXPECT_EQ(ShowYesNoBox("Noch einmal?", 0), mrYes) << "the default answer is yes";
  }
  TWatchingPrompt watching;
  // The prompt is a local object, so the previous one must be put back before the test ends, or
  // the global pointer would dangle. Only EXPECT is used in between, as a failed ASSERT would
  // return before the restore.
  TPrompt* previous = SetCurrentPrompt(&watching);
  EXPECT_EQ(ShowYesNoBox("Frage", 0), mrYes);
  SetCurrentPrompt(previous);
  EXPECT_TRUE(watching.openWhileAsked);
  EXPECT_FALSE(YesNoFormOpen);
  EXPECT_TRUE(GlobalYesNoForm.isNull());
}

// The default prompt really shows the box modally, on the parent asked for and centred on
// the screen; Enter on it answers yes.
TEST(YesNoBox, DefaultPromptShowsTheBoxModally) {
  QWidget window;
  window.setGeometry(10, 10, 200, 100);
  window.show();
  bool seen = false;
  QWidget* parent = nullptr;
  QPoint centre;
  // Ask blocks until the box is answered, so the timer is queued first and fires inside the modal
  // event loop, where it inspects the box and presses Enter.
  QTimer::singleShot(0, [&] {
    seen = !GlobalYesNoForm.isNull();
    if (!seen) return;
    // Parent and centre are copied out here because GlobalYesNoForm is null again once Ask has
    // returned.
    parent = GlobalYesNoForm->parentWidget();
    centre = GlobalYesNoForm->geometry().center();
    QTest::keyClick(GlobalYesNoForm.data(), Qt::Key_Return);
  });
  TPromptRequest request = Question();
  request.Parent = &window;
  EXPECT_EQ(YesNoPrompt().Ask(request), mrYes);
  EXPECT_TRUE(seen);
  EXPECT_EQ(parent, &window);
  // QRect::center() works in whole pixels, so each axis may be off by one, which makes 2 in
  // Manhattan length.
  EXPECT_LE((centre - window.screen()->geometry().center()).manhattanLength(), 2);
  EXPECT_TRUE(GlobalYesNoForm.isNull());
}

}  // namespace
