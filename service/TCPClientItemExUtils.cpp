/*
 * Numbers records with the client's next counter and queues them on its connection. The senders
 * share MessageCounter and OutputBytes: the number is taken first and the size added last, so an
 * exception while queueing leaves the number used and the size uncounted. It is reported, not
 * passed to the caller.
 */
#include "TCPClientItemExUtils.h"

#include "LoggerUtils.h"
#include "ProtocolUtils.h"

void TTCPClientItemEx::SendShared(TClientConnection::TPayload Payload, uint64_t SizeEstimate,
                                  std::string_view ReplaceKey) {
  // With the counter at 7 this takes 8; if the payload replaces a waiting one numbered 6, it goes
  // out as 6 and the counter returns to 7.
  ++MessageCounter;
  try {
    if (Connection && !Connection->IsClosed() &&
        !Connection->SendCountedPayload(std::move(Payload), CounterOffset(), MessageCounter,
                                        ReplaceKey))
      --MessageCounter;  // it took the place, and the number, of a waiting one
    OutputBytes += SizeEstimate;
  } catch (...) {
    ReportSendFailure(CurrentExceptionText());
  }
}

void TTCPClientItemEx::SendBehind(std::string Head, TClientConnection::TPayload Payload,
                                  size_t From, uint64_t SizeEstimate, std::string_view ReplaceKey) {
  ++MessageCounter;
  try {
    // The counter offset applies to Head, not to Payload.
    if (Connection && !Connection->IsClosed() &&
        !Connection->SendCountedBehind(std::move(Head), std::move(Payload), From, CounterOffset(),
                                       MessageCounter, ReplaceKey))
      --MessageCounter;  // it took the place, and the number, of a waiting one
    OutputBytes += SizeEstimate;
  } catch (...) {
    ReportSendFailure(CurrentExceptionText());
  }
}

void TTCPClientItemEx::SendWritten(std::string Record, int32_t SizeEstimate) {
  ++MessageCounter;
  try {
    if (Connection && !Connection->IsClosed() && !Record.empty()) {
      // The counter fills four bytes, so a shorter record is sent unnumbered rather than written
      // past its end.
      if (Record.size() >= CounterOffset() + 4)
        TClientConnection::WriteCounter(Record.data() + CounterOffset(), MessageCounter);
      Connection->SendPayload(std::make_shared<const std::string>(std::move(Record)));
    }
    OutputBytes += static_cast<uint64_t>(SizeEstimate);
  } catch (...) {
    ReportSendFailure(CurrentExceptionText());
  }
}

size_t TTCPClientItemEx::CounterOffset() {
  // Found from the record writer itself: the first byte that changes with the counter.
  static const size_t offset = [] {
    TSocketMessage message;
    // 0 and -1 differ in every byte, so the first mismatch is the counter's start in either byte
    // order; 0 and 1 could share leading bytes.
    message.SetCounter(0);
    const std::string zero = message.SaveToString();
    message.SetCounter(-1);
    const std::string ones = message.SaveToString();
    size_t i = 0;
    while (i < zero.size() && i < ones.size() && zero[i] == ones[i]) ++i;
    return i;
  }();
  return offset;
}

void TTCPClientItemEx::ReportSendFailure(const std::string& message) {
  const std::string text = "TTCPClientItemEx.SendString... " + message;
  if (GlobalLogger != nullptr) {
    GlobalLogger->Write(text);
  } else {
    SendProtocol(ptException, text);
  }
}
