#include "TCPClientItemExUtils.h"

#include "LoggerUtils.h"
#include "ProtocolUtils.h"

void TTCPClientItemEx::SendShared(TClientConnection::TPayload Payload, uint64_t SizeEstimate,
                                  std::string_view ReplaceKey) {
  ++MessageCounter;
  try {
    if (Connection && !Connection->IsClosed())
      Connection->SendPayload(std::move(Payload), ReplaceKey);
    OutputBytes += SizeEstimate;
  } catch (...) {
    ReportSendFailure(CurrentExceptionText());
  }
}

void TTCPClientItemEx::ReportSendFailure(const std::string& message) {
  const std::string text = "TTCPClientItemEx.SendString... " + message;
  if (GlobalLogger != nullptr) {
    GlobalLogger->Write(text);
  } else {
    SendProtocol(ptException, text);
  }
}
