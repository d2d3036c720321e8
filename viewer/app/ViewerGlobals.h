#pragma once
// The viewer's global objects: the foundation's and the shared data model's, then the
// viewer's own, in the order of the program's units; torn down in reverse. The viewer's
// main and the fixtures that stand in for it hold exactly one.

#include "DatamodelGlobals.h"
#include "FileHandlerUtils.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "ServiceConnectorUtils.h"
#include "ToolkitGlobals.h"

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
};
