#pragma once
// The service answers every recorded order with one msAckReceiveAuftrag. Building that
// message and walking its thirty-odd fields to write it cost more than the rest of the
// reply's way to the wire; the replies to one sender differ only in their counter, time,
// message ID and Parameter1. TServerReplyWriter keeps the record of the last such reply and
// writes the next one by putting those four into a copy of it. It checks itself against the
// record writer when it makes a template and writes the plain way whenever a reply does not
// fit the template (another sender, other server options, a Parameter1 that is not ASCII).

#include <cstddef>
#include <cstdint>
#include <string>

#include "SocketMessagesUtils.h"

class TServerReplyWriter {
 public:
  // The record of TMessageHandler::CreateServerSocketMessage(&Request, MessageTypeCommand,
  // Command, Parameter1) with its counter 0, as SaveToString writes it, with a new message ID
  // and the time now. SizeEstimate gets that message's Size(). Empty when it cannot be
  // written.
  std::string Write(const TSocketMessage& Request, TMessageCommand Command,
                    const std::string& Parameter1, int32_t& SizeEstimate);

  // The same for a given message ID and time (the tests compare both ways with these).
  std::string Write(const TSocketMessage& Request, TMessageCommand Command,
                    const std::string& Parameter1, const std::string& MessageID, TDateTime DateTime,
                    int32_t& SizeEstimate);

  // Whether the last Write came from the template.
  bool LastFromTemplate() const { return LastFromTemplate_; }

 private:
  struct TKey {
    TMessageCommand Command = msNone;
    std::string ToIdentityID, ToEmailAddress, ToEmailName;
    std::string ServerName, ServerIdentityID, MacAdress;
  };
  static TKey KeyOf(const TSocketMessage& Request, TMessageCommand Command);
  bool SameKey(const TSocketMessage& Request, TMessageCommand Command) const;
  bool MakeTemplate(const TSocketMessage& Request, TMessageCommand Command);
  std::string FromTemplate(const std::string& Parameter1, const std::string& MessageID,
                           TDateTime DateTime) const;
  static std::string Plain(const TSocketMessage& Request, TMessageCommand Command,
                           const std::string& Parameter1, const std::string& MessageID,
                           TDateTime DateTime, int32_t& SizeEstimate);

  TKey Key_;
  bool Usable_ = false;
  bool Tried_ = false;
  // The record with an empty Parameter1, and where its parts stand.
  std::string Template_;
  int32_t TemplateSize_ = 0;
  size_t DateTimeAt_ = 0;
  size_t MessageIDAt_ = 0;
  size_t Parameter1At_ = 0;
  bool LastFromTemplate_ = false;
};
