#pragma once
// Creates the data model's global objects that both programs build (settings, tables,
// managers) in the system's unit order and destroys them in reverse. Each program's set
// (TServiceGlobals, TViewerGlobals) holds one, after TFoundationGlobals.

#include "AppHandlerUtils.h"
#include "ApplicationFoldersUtils.h"
#include "ConnectionsTblUtils.h"
#include "DailyRestarterUtils.h"
#include "DebugerUtils.h"
#include "FileHandlerUtils.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MailServerTblUtils.h"
#include "OptionsUtils.h"
#include "SameEventHandlerUtils.h"
#include "SecurityUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "TCPClientUtils.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"
#include "WSAManagerUtils.h"
#include "WindowsUtils.h"
#include "ZipUtils.h"

class TDatamodelGlobals {
 public:
  TDatamodelGlobals() = default;
  TDatamodelGlobals(const TDatamodelGlobals&) = delete;
  TDatamodelGlobals& operator=(const TDatamodelGlobals&) = delete;

 private:
  // Declaration order is creation order: the digests and the version reader before the
  // options that use them, the tables before the managers that load and save them.
  TGlobal<TSecurityManager> securityManager_{GlobalSecurityManager};
  TGlobal<TWindowsManager> windowsManager_{GlobalWindowsManager};
  TGlobal<TOptions> options_{GlobalOptions};
  TGlobal<TDebugManager> debugManager_{GlobalDebugManager};
  TGlobal<TTCPClients> tcpClients_{GlobalTCPClients};
  TGlobal<TTransactions> transactions_{GlobalTransactions};
  TGlobal<TKontakte> kontakte_{GlobalKontakte};
  TGlobal<TConnections> connections_{GlobalConnections};
  TGlobal<TSockets> sockets_{GlobalSockets};
  TGlobal<TMailServers> mailServers_{GlobalMailServers};
  TGlobal<TServiceValues> serviceValues_{GlobalServiceValues};
  TGlobal<TTagesProtokoll> tagesProtokoll_{GlobalTagesProtokoll};
  TGlobal<TAppHandler> appHandler_{GlobalAppHandler};
  TGlobal<TSameEventHandler> sameEventHandler_{GlobalSameEventHandler};
  TGlobal<TWSAManager> wsaManager_{GlobalWSAManager};
  TGlobal<TDailyRestarter> dailyRestarter_{GlobalDailyRestarter};
  TGlobal<TZipManager> zipManager_{GlobalZipManager};
  TGlobal<TMyApplicationManager> applicationFolders_{GlobalApplicationFolders};
  TGlobal<TRunsManager> runsManager_{GlobalRunsManager};
  TGlobal<TFileHandler> fileHandler_{GlobalFileHandler};
};
