#pragma once
// An object without behaviour; it only counts itself among the live objects.

#include "SpeicherUtils.h"

class TAppHandler {
 public:
  TAppHandler() = default;

 private:
  TAllocCount allocCount_{this};
};

extern TAppHandler* GlobalAppHandler;
