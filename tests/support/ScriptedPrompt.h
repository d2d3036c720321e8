#pragma once
// A prompt for tests: answers from a queue (then with the request's default), keeps every
// request it was asked, and is in place for its lifetime.

#include <deque>
#include <vector>

#include "PromptUtils.h"

class TScriptedPrompt : public TPrompt {
 public:
  TScriptedPrompt() { previous_ = SetCurrentPrompt(this); }
  ~TScriptedPrompt() override { SetCurrentPrompt(previous_); }
  TScriptedPrompt(const TScriptedPrompt&) = delete;
  TScriptedPrompt& operator=(const TScriptedPrompt&) = delete;

  void Answer(TModalResult result) { answers_.push_back(result); }

  TModalResult Ask(const TPromptRequest& request) override {
    Asked.push_back(request);
    if (answers_.empty()) return request.DefaultResult;
    const TModalResult result = answers_.front();
    answers_.pop_front();
    return result;
  }

  std::vector<TPromptRequest> Asked;

 private:
  std::deque<TModalResult> answers_;
  TPrompt* previous_ = nullptr;
};
