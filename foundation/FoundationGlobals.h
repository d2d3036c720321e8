#pragma once
// Creates the foundation's global objects in the system's unit order and destroys them in
// reverse. Each program's main and each test fixture that needs them holds one.

#include "ApplicationUtils.h"
#include "ColorUtilsFMX.h"
#include "EventHandlerUtils.h"
#include "GlobalObject.h"
#include "LangUtils.h"
#include "LoggerUtils.h"
#include "ProgressManagerUtils.h"
#include "PropClass.h"
#include "ProtocolUtils.h"
#include "ShellManager.h"
#include "SpeicherUtils.h"

class TFoundationGlobals {
 public:
  TFoundationGlobals();
  ~TFoundationGlobals();
  TFoundationGlobals(const TFoundationGlobals&) = delete;
  TFoundationGlobals& operator=(const TFoundationGlobals&) = delete;

 private:
  // Declaration order is creation order: the counters before any counted object, the
  // application state before the log and the protocol that consult it.
  TGlobal<TSpeicherManager> speicherManager_{GlobalSpeicherManager};
  TGlobal<TApplicationManager> applicationManager_{GlobalApplicationManager};
  TGlobal<TLogger> logger_{GlobalLogger};
  TGlobal<TProtocolManager> protocolManager_{GlobalProtocolManager};
  TGlobal<TLangManager> langManager_{GlobalLangManager};
  TGlobal<TPropManager> propManager_{GlobalPropManager};
  TGlobal<TEventHandler> eventHandler_{GlobalEventHandler};
  TGlobal<TProgressManager> progressManager_{GlobalProgressManager};
  TGlobal<TColorRows> colorRows_{GlobalColorRows};  // filled with the default palette
  TGlobal<TShellManager> shellManager_{GlobalShellManager};
};
