#pragma once
// Carries the service's current trace-log text to a viewer that asks for it.

#include <string>

#include "StreamClasses.h"

class TTagesProtokoll : public TStreamableClass {
  STORED_CLASS(TTagesProtokoll)
 public:
  TTagesProtokoll() = default;

  // Text := the trace log's current text (empty while GlobalLogger is nullptr).
  void Update();

  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { SetField(FText, v); }

 private:
  std::string FText;
};

extern TTagesProtokoll* GlobalTagesProtokoll;
