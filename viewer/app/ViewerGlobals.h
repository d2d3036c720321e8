#pragma once
// The viewer's global objects: the foundation's and the shared data model's, then the
// viewer's own, in the order of the program's units; torn down in reverse. The viewer's
// main and the fixtures that stand in for it hold exactly one.

#include "CalendarUtils.h"
#include "DatamodelGlobals.h"
#include "EditWindows.h"
#include "FileHandlerUtils.h"
#include "FillManagerUtils.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "GlobalStringListUtils.h"
#include "HTMLUtils.h"
#include "ICSHelp.h"
#include "KontakteTblUtils.h"
#include "MailManagerUtils.h"
#include "MenuManagerFMXUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "ServiceConnectorUtils.h"
#include "TimerManagerUtils.h"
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
  TGlobal<TFillManager> fillManager_{GlobalFillManager};
  TGlobal<TPrintManager> printManager_{GlobalPrintManager};
  TGlobal<TCalendarManager> calendarManager_{GlobalCalendarManager};
  TGlobal<THTMLManager> htmlManager_{GlobalHTMLManager};
  TGlobal<TICSMailManager> icsMailManager_{GlobalICSMailManager, GetApplicationFolder()};
  TGlobal<TMailManager> mailManager_{GlobalMailManager, *GlobalICSMailManager, *GlobalOptions,
                                     *GlobalKontakte, *GlobalEventHub};
  TGlobal<TServiceConnector> serviceConnector_{GlobalServiceConnector};
  TGlobal<TTimerManager> timerManager_{GlobalTimerManager};
  TGlobal<MenuManagerFMXUtils::TMenuManager> fmxMenuManager_{GlobalFMXMenuManager};
  TGlobal<TObjectStringList> stringList_{GlobalStringList};
};

class TfrmMain;
// The views of the main bar and the edit windows of the window, gathered in one place.
TViewFactories ViewerViewFactories(TfrmMain& frmMain);
TEditWindowFactories ViewerEditWindowFactories(TfrmMain& frmMain);

// Hands the window its views and edit windows and binds the online update and the
// business-card mailer to it; once, after the window exists.
void BindViewerHooks(TfrmMain& frmMain);
