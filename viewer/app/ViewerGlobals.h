#pragma once
// The viewer's global objects: the foundation's and the shared data model's, then the
// viewer's own, in the order of the program's units; torn down in reverse. The viewer's
// main and the fixtures that stand in for it hold exactly one.

#include "DatamodelGlobals.h"
#include "DeferredCallUtils.h"
#include "EditWindows.h"
#include "FileHandlerUtils.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "ServiceConnectorUtils.h"
#include "ToolkitGlobals.h"
#include "ViewBase.h"

class TViewerGlobals {
 public:
  TViewerGlobals() = default;
  TViewerGlobals(const TViewerGlobals&) = delete;
  TViewerGlobals& operator=(const TViewerGlobals&) = delete;

 private:
  TFoundationGlobals foundation_;
  TDatamodelGlobals datamodel_;
  TGlobal<TViewKontakteProps> viewKontakteProps_{GlobalViewKontakteProps};
  TGlobal<TBackupManager> backupManager_{GlobalBackupManager};
  TGlobal<TMyEventHandler> eventHub_{GlobalEventHub};
  // The toolkit needs the QApplication, which the viewer's main builds first.
  TToolkitGlobals toolkit_;
  TGlobal<TServiceConnector> serviceConnector_{GlobalServiceConnector};
  TGlobal<TTimerManager> timerManager_{GlobalTimerManager};
  TGlobal<MenuManagerFMXUtils::TMenuManager> fmxMenuManager_{GlobalFMXMenuManager};
};

// The views of the main bar and the edit windows, gathered in one place: each unit that
// delivers some adds them here (AddTableViews, AddKontakteView, AddSettingsViews; the
// contact and transaction editors and the colour picker).
TViewFactories ViewerViewFactories();
TEditWindowFactories ViewerEditWindowFactories();

class TfrmMain;
// The main window's hooks for the online update (TfrmMain::OnlineUpdate) and the
// business-card mailer (TfrmMain::BusinessCardMailer), set once the window exists.
void BindViewerHooks(TfrmMain& frmMain);
