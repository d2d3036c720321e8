/*
 * Asks the stored callback and turns a missing handler or a thrown exception, once reported, into
 * false.
 */
#include "SameEventHandlerUtils.h"

#include "ProtocolUtils.h"

TSameEventHandler* GlobalSameEventHandler = nullptr;

bool TSameEventHandler::ServiceConnected(void* Sender) const {
  try {
    return OnServiceConnected ? OnServiceConnected(Sender) : false;
  } catch (...) {
    ReportCurrentException("TSameEventHandler.ServiceConnected");
    return false;
  }
}
