/*
 * Passes each request of a shared window on to the callback the application has put in the
 * matching event. Each method tests its event first and, where the request has a result, hands
 * back what the callback returned. The one shared state is GlobalEventHandler, a plain pointer
 * that starts as null, so a caller has to test it before use; nothing here creates or frees the
 * hub.
 */
#include "EventHandlerUtils.h"

#include <utility>

TEventHandler* GlobalEventHandler = nullptr;

bool TEventHandler::ExecuteColorDialog(void* Sender, uint32_t aColor, uint32_t& ResultColor,
                                       TOnChangeFarbauswahl aOnChangeFarbauswahl) {
  // Calling an empty std::function throws std::bad_function_call, hence this test in each method.
  // ResultColor stays untouched on this path.
  if (!OnExecuteColorDialog) return false;
  return OnExecuteColorDialog(Sender, aColor, ResultColor, std::move(aOnChangeFarbauswahl));
}

void TEventHandler::ExecuteTvAnsicht(void*, void* aTv, void* aZeitsprung) {
  if (OnExecuteTvAnsicht) OnExecuteTvAnsicht(this, aTv, aZeitsprung);
}

void TEventHandler::ExecuteTvBackground(void*, void* aTv) {
  if (OnExecuteTvBackground) OnExecuteTvBackground(this, aTv);
}

void TEventHandler::ExecuteTvExport(void*, void* aTv) {
  if (OnExecuteTvExport) OnExecuteTvExport(this, aTv);
}

void TEventHandler::ExecuteTvColumns(void*, void* aTv) {
  if (OnExecuteTvColumns) OnExecuteTvColumns(this, aTv);
}

void TEventHandler::ShowfrmOnlineUpdate(void* Sender) {
  if (OnShowfrmOnlineUpdate) OnShowfrmOnlineUpdate(Sender);
}

void TEventHandler::UpdatefrmOnlineUpdate(void* Sender, void* UpdateInfo) {
  if (OnUpdatefrmOnlineUpdate) OnUpdatefrmOnlineUpdate(Sender, UpdateInfo);
}

void TEventHandler::ClosefrmOnlineUpdate(void* Sender) {
  if (OnClosefrmOnlineUpdate) OnClosefrmOnlineUpdate(Sender);
}

bool TEventHandler::OpenfrmAutoFill(void* ParentForm, void* UserForm, void* aWinControl,
                                    void* aUserBaseObj, bool IsCell, int32_t aCellType,
                                    std::string& aCellText) {
  if (!OnOpenfrmAutoFill) return false;
  return OnOpenfrmAutoFill(ParentForm, UserForm, aWinControl, aUserBaseObj, IsCell, aCellType,
                           aCellText);
}

void TEventHandler::FillSyntaxParser(void* Sender, void* SynGeneralSynEx) {
  if (OnFillSyntaxParser) OnFillSyntaxParser(Sender, SynGeneralSynEx);
}

void TEventHandler::SynCompletionProposalOnBeforeDropDown(void* Sender, void* SynEditControl,
                                                          void* SynCompletionProposal,
                                                          const std::string& PreviousToken) {
  if (OnSynCompletionProposalOnBeforeDropDown)
    OnSynCompletionProposalOnBeforeDropDown(Sender, SynEditControl, SynCompletionProposal,
                                            PreviousToken);
}

bool TEventHandler::GetColor(uint32_t& aColor) {
  if (!OnExecuteColorDialog) return false;
  // Starting from aColor means a callback that sets no result leaves the caller's colour as it
  // was. The value is copied back even when the callback returns false, so a colour it wrote
  // before refusing still reaches the caller.
  uint32_t resultColor = aColor;
  bool result = OnExecuteColorDialog(this, aColor, resultColor, nullptr);
  aColor = resultColor;
  return result;
}
