#pragma once
// Every modal question and message of the viewer goes through one prompt: the program's
// prompt shows the toolkit's boxes, tests put in one that answers from a script, so no test
// ever waits in a modal loop.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QObject;
class QWidget;

// Modal results, with the values the stored settings and callers compare.
enum TModalResult : int32_t {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 12,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrClose = 11,
};

enum class TPromptKind { Question, Information, Warning, Error };

struct TPromptButton {
  std::string Caption;
  TModalResult Result = mrNone;
};

struct TPromptRequest {
  TPromptKind Kind = TPromptKind::Question;
  std::string Caption;  // the window title
  std::string Text;     // the question or message
  std::vector<TPromptButton> Buttons;
  TModalResult DefaultResult = mrNone;  // what Enter gives
  TModalResult CancelResult = mrNone;   // what Escape and closing the window give
  uint32_t ButtonColor = 0;             // ARGB; 0 means the style's colour
  QWidget* Parent = nullptr;            // the box's parent window; none: the active window
  // Set: the question asks for one line of text, with Text as its label; the entry starts
  // with this text and is written back to it when the answer is mrOk.
  std::string* InputText = nullptr;
};

class TPrompt {
 public:
  virtual ~TPrompt() = default;
  // Shows the request and returns the result of the answer given.
  virtual TModalResult Ask(const TPromptRequest& request) = 0;
};

// The prompt in use: the one set last, else the toolkit's default (the boxes on screen).
// Every question asked through it counts as open until its answer is given.
TPrompt& CurrentPrompt();
// Puts a prompt in place (not owned); nullptr returns to the default. Returns the previous.
TPrompt* SetCurrentPrompt(TPrompt* prompt);
// The toolkit's default prompt is registered by the unit that builds the boxes.
void SetDefaultPrompt(TPrompt* prompt);

// A question runs a nested event loop: socket messages, timers and pushes go on meanwhile,
// and whatever asked it is still on the stack below. Code that would free what a question
// may belong to (a view, its controls) waits until no question is open.

// The number of questions (and other nested loops in a TNestedLoopScope) open now.
int OpenPromptCount();
// Runs action at once when no question is open; otherwise once the last one has ended and
// the code that asked it has returned to the event loop (a question opened meanwhile makes
// it wait again). With a context, the action is dropped when the context is gone first.
void WhenNoPromptOpen(QObject* context, std::function<void()> action);

// Counts a nested loop that is not a question (a file dialog) as an open question.
class TNestedLoopScope {
 public:
  TNestedLoopScope();
  ~TNestedLoopScope();
  TNestedLoopScope(const TNestedLoopScope&) = delete;
  TNestedLoopScope& operator=(const TNestedLoopScope&) = delete;
};
