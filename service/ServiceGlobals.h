#pragma once
// The service's global objects: the foundation's and the shared data model's, then the
// service's own units, in the order of the program's unit table; torn down in reverse.
// The service's main and the fixtures that stand in for it hold exactly one.

#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "MessageHandlerUtils.h"
#include "MyEventHandlerServiceUtils.h"
#include "MyEventHandlerUtils.h"
#include "SSLManagerUtils.h"
#include "ServicesUtils.h"

class TServiceGlobals {
 public:
  TServiceGlobals() = default;
  TServiceGlobals(const TServiceGlobals&) = delete;
  TServiceGlobals& operator=(const TServiceGlobals&) = delete;

 private:
  TFoundationGlobals foundation_;
  TDatamodelGlobals datamodel_;
  // The shared hub exists in the service too; nothing binds or fires it here.
  TGlobal<TMyEventHandler> eventHub_{GlobalEventHub};
  TGlobal<TServicesManager> servicesManager_{GlobalServicesManager};
  TGlobal<TMyEventHandlerService> serviceEventHub_{GlobalServiceEventHub};
  TGlobal<TSSLManager> sslManager_{GlobalSSLManager};
  // The last unit of the table: it uses every table above.
  TGlobal<TMessageHandler> messageHandler_{GlobalMessageHandler};
};
