#include <gtest/gtest.h>

#include "PromptUtils.h"
#include "ScriptedPrompt.h"

namespace {

TPromptRequest YesNo() {
  TPromptRequest request;
  request.Text = "Wirklich löschen?";
  request.Buttons = {{"Ja", mrYes}, {"Nein", mrNo}};
  request.DefaultResult = mrYes;
  request.CancelResult = mrNo;
  return request;
}

TEST(PromptUtils, WithoutBoxesAQuestionCountsAsCancelled) {
  EXPECT_EQ(CurrentPrompt().Ask(YesNo()), mrNo);
  EXPECT_EQ(CurrentPrompt().Ask(TPromptRequest{}), mrCancel);
}

TEST(PromptUtils, AScriptedPromptAnswersInOrderAndStepsAsideAfterwards) {
  {
    TScriptedPrompt prompt;
    prompt.Answer(mrNo);
    EXPECT_EQ(CurrentPrompt().Ask(YesNo()), mrNo);
    EXPECT_EQ(CurrentPrompt().Ask(YesNo()), mrYes);  // queue empty: the default
    ASSERT_EQ(prompt.Asked.size(), 2u);
    EXPECT_EQ(prompt.Asked[0].Text, "Wirklich löschen?");
  }
  EXPECT_EQ(CurrentPrompt().Ask(YesNo()), mrNo);
}

}  // namespace
