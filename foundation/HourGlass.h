#pragma once
// The hourglass for the life of an object, around file loads, saves and sorts: on when made,
// off when gone, so that no failure leaves it on (SetHourGlassCursor, MachineUtils.h).

#include "MachineUtils.h"

class THourGlassScope {
 public:
  THourGlassScope() { SetHourGlassCursor(); }
  ~THourGlassScope() { SetDefaultCursor(); }
  THourGlassScope(const THourGlassScope&) = delete;
  THourGlassScope& operator=(const THourGlassScope&) = delete;
};
