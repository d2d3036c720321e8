#pragma once
// The viewer's copies of the service's tables and options, kept current from its replies:
// whole tables replace the copy, pushed rows are merged or deleted by their ID, and every
// change is announced on the event hub, whose relay turns it into the viewer's signals: a
// pushed row by its table, ID and what happened to it, anything else as a whole.

#include <string>
#include <string_view>

class TMyEventHandler;
class TSocketMessage;

// The record reader reports a record that does not decode; only an empty one would pass
// unnoticed, so that is reported here.
void ReportEmptyReply(std::string_view what, std::string_view data);

class TServiceTableMirror {
 public:
  // Sender is what the hub events name as their sender (the connector).
  explicit TServiceTableMirror(void* Sender) : sender_(Sender) {}

  // Applies a command that carries a table, a row, the options, the service values or the
  // daily log; false when the command is none of these.
  bool Apply(const TSocketMessage& message);
  // One step of the table chain (msTakeTableData): the name of the table to ask for next,
  // empty after the last one or for a name outside the chain.
  std::string ApplyTableData(const TSocketMessage& message);

 private:
  void Announce(void (TMyEventHandler::*event)(void*)) const;

  void* sender_;
};
