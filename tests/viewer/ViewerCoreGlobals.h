#pragma once
// The globals the viewer's connection core reads and writes (options, tables, managers and
// the event hub), each made fresh for one test and put back after it.

#include "ConnectionsTblUtils.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "SecurityUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketsTblUtils.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"
#include "WindowsUtils.h"

struct TViewerCoreGlobals {
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSecurityManager> security{GlobalSecurityManager};
  TGlobal<TWindowsManager> windows{GlobalWindowsManager};
  TGlobal<TOptions> options{GlobalOptions};
  TGlobal<TTransactions> transactions{GlobalTransactions};
  TGlobal<TKontakte> kontakte{GlobalKontakte};
  TGlobal<TConnections> connections{GlobalConnections};
  TGlobal<TSockets> sockets{GlobalSockets};
  TGlobal<TServiceValues> serviceValues{GlobalServiceValues};
  TGlobal<TTagesProtokoll> tagesProtokoll{GlobalTagesProtokoll};
  TGlobal<TMyEventHandler> hub{GlobalEventHub};
};
