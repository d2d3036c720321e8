#pragma once
// A hub of callbacks through which shared windows ask the application for a colour, a view,
// an export, the online-update window or an auto-fill dialog without knowing it. Objects are
// passed as opaque pointers; the widget side gives them their types.

#include <cstdint>
#include <functional>
#include <string>

class TEventHandler {
 public:
  using TOnChangeFarbauswahl = std::function<void(void* Sender, uint32_t Color)>;
  using TOnExecuteColorDialog =
      std::function<bool(void* Sender, uint32_t aColor, uint32_t& ResultColor,
                         TOnChangeFarbauswahl aOnChangeFarbauswahl)>;
  using TOnExecuteTvAnsicht = std::function<void(void* Sender, void* aTv, void* aZeitsprung)>;
  using TOnExecuteTvBackground = std::function<void(void* Sender, void* aTv)>;
  using TOnExecuteTvExport = std::function<void(void* Sender, void* aTv)>;
  using TOnExecuteTvColumns = std::function<void(void* Sender, void* aTv)>;
  using TOnShowfrmOnlineUpdate = std::function<void(void* Sender)>;
  using TOnUpdatefrmOnlineUpdate = std::function<void(void* Sender, void* UpdateInfo)>;
  using TOnClosefrmOnlineUpdate = std::function<void(void* Sender)>;
  using TOnOpenfrmAutoFill =
      std::function<bool(void* ParentForm, void* UserForm, void* aWinControl, void* aUserBaseObj,
                         bool IsCell, int32_t aCellType, std::string& aCellText)>;
  using TOnFillSyntaxParser = std::function<void(void* Sender, void* SynGeneralSynEx)>;
  using TOnSynCompletionProposalOnBeforeDropDown =
      std::function<void(void* Sender, void* SynEditControl, void* SynCompletionProposal,
                         const std::string& PreviousToken)>;

  TOnExecuteColorDialog OnExecuteColorDialog;
  TOnExecuteTvAnsicht OnExecuteTvAnsicht;
  TOnExecuteTvBackground OnExecuteTvBackground;
  TOnExecuteTvExport OnExecuteTvExport;
  TOnExecuteTvColumns OnExecuteTvColumns;
  TOnShowfrmOnlineUpdate OnShowfrmOnlineUpdate;
  TOnUpdatefrmOnlineUpdate OnUpdatefrmOnlineUpdate;
  TOnClosefrmOnlineUpdate OnClosefrmOnlineUpdate;
  TOnOpenfrmAutoFill OnOpenfrmAutoFill;
  TOnFillSyntaxParser OnFillSyntaxParser;
  TOnSynCompletionProposalOnBeforeDropDown OnSynCompletionProposalOnBeforeDropDown;

  // Each does nothing (a Boolean one returns false) while its event is unassigned. The four
  // ExecuteTv methods pass the hub itself as Sender.
  bool ExecuteColorDialog(void* Sender, uint32_t aColor, uint32_t& ResultColor,
                          TOnChangeFarbauswahl aOnChangeFarbauswahl);
  void ExecuteTvAnsicht(void* Sender, void* aTv, void* aZeitsprung);
  void ExecuteTvBackground(void* Sender, void* aTv);
  void ExecuteTvExport(void* Sender, void* aTv);
  void ExecuteTvColumns(void* Sender, void* aTv);
  void ShowfrmOnlineUpdate(void* Sender);
  void UpdatefrmOnlineUpdate(void* Sender, void* UpdateInfo);
  void ClosefrmOnlineUpdate(void* Sender);
  bool OpenfrmAutoFill(void* ParentForm, void* UserForm, void* aWinControl, void* aUserBaseObj,
                       bool IsCell, int32_t aCellType, std::string& aCellText);
  void FillSyntaxParser(void* Sender, void* SynGeneralSynEx);
  void SynCompletionProposalOnBeforeDropDown(void* Sender, void* SynEditControl,
                                             void* SynCompletionProposal,
                                             const std::string& PreviousToken);
  // Asks the colour dialog with aColor as start colour; writes the choice back.
  bool GetColor(uint32_t& aColor);
};

extern TEventHandler* GlobalEventHandler;
