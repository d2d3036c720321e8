/*
 * Gives each TUpdateAction value its name, indexed by ordinals 0 to 3.
 */
#include "SameDefines.h"

const char* const TUpdateActionNames[4] = {"UpdateActionChange", "UpdateActionDelete",
                                           "UpdateActionClear", "UpdateActionEmpty"};
