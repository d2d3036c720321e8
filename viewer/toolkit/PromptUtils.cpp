#include "PromptUtils.h"

namespace {

// Until the boxes are registered, a question is answered as if it were cancelled: nothing
// destructive proceeds on a prompt nobody saw.
class TCancellingPrompt : public TPrompt {
 public:
  TModalResult Ask(const TPromptRequest& request) override {
    return request.CancelResult != mrNone ? request.CancelResult : mrCancel;
  }
};

TCancellingPrompt cancelling;
TPrompt* defaultPrompt = &cancelling;
TPrompt* current = nullptr;

}  // namespace

TPrompt& CurrentPrompt() { return current != nullptr ? *current : *defaultPrompt; }

TPrompt* SetCurrentPrompt(TPrompt* prompt) {
  TPrompt* previous = current;
  current = prompt;
  return previous;
}

void SetDefaultPrompt(TPrompt* prompt) { defaultPrompt = prompt != nullptr ? prompt : &cancelling; }
