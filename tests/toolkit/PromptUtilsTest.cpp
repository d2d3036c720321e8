#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A prompt that runs something while its question is open, as the nested loop of a box does.
class TWhileOpenPrompt : public TPrompt {
 public:
  std::function<void()> During;
  TModalResult Ask(const TPromptRequest&) override {
    if (During) During();
    return mrYes;
  }
};

// What must not happen under a question waits until it is answered and its asker has
// returned to the event loop; a question opened meanwhile makes it wait again.
TEST(PromptUtils, WhatWaitsForTheQuestionsRunsAfterTheAskerHasReturned) {
  std::vector<std::string> log;
  WhenNoPromptOpen(nullptr, [&] { log.push_back("at once"); });
  EXPECT_EQ(log, std::vector<std::string>{"at once"});

  TWhileOpenPrompt prompt;
  TPrompt* previous = SetCurrentPrompt(&prompt);
  QObject context;
  auto gone = std::make_unique<QObject>();
  prompt.During = [&] {
    EXPECT_EQ(OpenPromptCount(), 1);
    WhenNoPromptOpen(&context, [&] {
      log.push_back("reset");
      EXPECT_EQ(OpenPromptCount(), 0);
    });
    WhenNoPromptOpen(gone.get(), [&] { log.push_back("of a gone view"); });
  };
  CurrentPrompt().Ask(YesNo());
  log.push_back("asker goes on");
  gone.reset();
  // Before the queued call runs, another question opens: it waits for that one too.
  prompt.During = [&] {
    QCoreApplication::processEvents();
    log.push_back("second question");
  };
  CurrentPrompt().Ask(YesNo());
  EXPECT_EQ(OpenPromptCount(), 0);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(log,
            (std::vector<std::string>{"at once", "asker goes on", "second question", "reset"}));
  SetCurrentPrompt(previous);
}

}  // namespace
