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

  // "Save the changes?" (text 517) with Yes, No and Cancel; ResultModeNew has no effect.
  int AenderungenSpeichernDialog(bool ResultModeNew);
  // The platform's plain message with text 518.
  void ShowNoDragAndDrop();
  // A new password, typed twice; at least 8 characters, or empty where EgalPasswort allows
  // "no password". The dialog starts empty: a present password is never shown.
  bool GetPasswort(std::string& ReturnPassword, const std::string& Description,
                   bool EgalPasswort = false);
  // PasswortDigest: the stored digest of the password to confirm. True at once when it is
  // empty (no password set).
  bool CheckPasswort(const std::string& PasswortDigest, const std::string& Description);
  // Any password of at least 8 characters.
  bool TryPasswort(std::string& ReturnPassword, const std::string& Description);
};

extern TDialogManager* GlobalDialogManager;

// The platform's plain message box with "OK" under the application's title.
void ShowPlatformMessage(TPromptKind Kind, const std::string& Text);
// Shows a request in the platform's dialogs (a message box, or the input box for a
// request that asks for text) and waits for the answer.
TModalResult ExecPlatformDialog(const TPromptRequest& Request);
