#include "PromptUtils.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>
#include <vector>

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

int openPrompts = 0;

struct TWaiting {
  QPointer<QObject> Context;
  bool HadContext = false;
  std::function<void()> Action;
};
std::vector<TWaiting> waiting;

// The last question has ended: what waited for it runs once the code that asked has
// returned to the event loop, never inside the asker's own call.
void ReleaseWaiting() {
  if (openPrompts > 0 || waiting.empty()) return;
  std::vector<TWaiting> due = std::exchange(waiting, {});
  for (TWaiting& w : due) {
    if (w.HadContext && !w.Context) continue;
    QObject* target = w.HadContext ? w.Context.data() : QCoreApplication::instance();
    if (target == nullptr) {
      // No event loop at all: nothing can be inside a question's caller any more.
      if (w.Action) w.Action();
      continue;
    }
    QPointer<QObject> context = w.Context;
    const bool hadContext = w.HadContext;
    QMetaObject::invokeMethod(
        target,
        [context, hadContext, action = std::move(w.Action)] {
          if (hadContext && !context) return;
          WhenNoPromptOpen(context.data(), action);
        },
        Qt::QueuedConnection);
  }
}

// Every question passes here, so the number of open ones is always known.
class TCountingPrompt : public TPrompt {
 public:
  TModalResult Ask(const TPromptRequest& request) override {
    const TNestedLoopScope open;
    TPrompt& target = current != nullptr ? *current : *defaultPrompt;
    return target.Ask(request);
  }
};

TCountingPrompt counting;

}  // namespace

TPrompt& CurrentPrompt() { return counting; }

TPrompt* SetCurrentPrompt(TPrompt* prompt) {
  TPrompt* previous = current;
  current = prompt;
  return previous;
}

void SetDefaultPrompt(TPrompt* prompt) { defaultPrompt = prompt != nullptr ? prompt : &cancelling; }

int OpenPromptCount() { return openPrompts; }

void WhenNoPromptOpen(QObject* context, std::function<void()> action) {
  if (!action) return;
  if (openPrompts == 0) {
    action();
    return;
  }
  waiting.push_back({context, context != nullptr, std::move(action)});
}

TNestedLoopScope::TNestedLoopScope() { ++openPrompts; }

TNestedLoopScope::~TNestedLoopScope() {
  --openPrompts;
  ReleaseWaiting();
}
