#pragma once
// The platform's message, confirmation and input dialogs for the viewer's windows, asked
// through the viewer's one prompt (PromptUtils.h). Results are modal results: 1 OK,
// 2 Cancel, 3 Abort, 6 Yes, 7 No, 12 All.

#include <string>

#include "PromptUtils.h"

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

class TDialogManager {
 public:
  // Buttons "Ja" and "Nein"; 6 or 7 (closing the dialog answers 7).
  int JaNeinBox(const std::string& aCaption, TMsgDlgType MsgDlgType);
  // Buttons "Ja", "Nein", "Abbrechen" and "Alle".
  int JaNeinAlleAbbrechenBox(const std::string& aCaption, TMsgDlgType MsgDlgType);
  // One line of text under the prompt; true on OK with ReturnText the entry.
  bool InputQueryBox(const std::string& aCaption, const std::string& aPrompt,
                     std::string& ReturnText);
  void ShowWarning(const std::string& aInfo);
};

extern TDialogManager* GlobalDialogManager;

// The platform's plain message box with "OK" under the application's title.
void ShowPlatformMessage(TPromptKind Kind, const std::string& Text);
// Shows a request in the platform's dialogs (a message box, or the input box for a
// request that asks for text) and waits for the answer.
TModalResult ExecPlatformDialog(const TPromptRequest& Request);
