#pragma once
// Definitions the service and the viewer share beside the message record.

#include <cstdint>

// What a row-update message does to its row: change merges the row in Data; any other
// action removes the row whose ID is the message's Parameter1 (ApplyRowMessage,
// RowUpdateUtils.h). Messages that are no row update carry UpdateActionEmpty.
enum TUpdateAction : int32_t {
  UpdateActionChange = 0,  // the row in Data is new or changed: merge it by its ID
  UpdateActionDelete = 1,
  UpdateActionClear = 2,
  UpdateActionEmpty = 3,  // not a row update
};
extern const char* const TUpdateActionNames[4];
