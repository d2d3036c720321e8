#pragma once
// Holds one callback, asked whether the service is connected.

#include <functional>

class TSameEventHandler {
 public:
  using TOnServiceConnected = std::function<bool(void* Sender)>;
  TOnServiceConnected OnServiceConnected;

  // The handler's answer; false without a handler or when it fails.
  bool ServiceConnected(void* Sender) const;
};

extern TSameEventHandler* GlobalSameEventHandler;
