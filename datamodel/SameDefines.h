#pragma once
// Definitions the service and the viewer share beside the message record.

#include <cstdint>

// What a row-update message does to its row. Every value other than UpdateActionChange
// deletes the row whose ID is the message's Parameter1 (UpdateActionClear included).
enum TUpdateAction : int32_t {
  UpdateActionChange = 0,  // the row in Data is new or changed: merge it by its ID
  UpdateActionDelete = 1,
  UpdateActionClear = 2,
  UpdateActionEmpty = 3,  // not a row update
};
extern const char* const TUpdateActionNames[4];

// True when the update removes the row named in Parameter1 rather than merging Data.
constexpr bool UpdateActionDeletesRow(TUpdateAction action) { return action != UpdateActionChange; }
