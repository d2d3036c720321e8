/*
 * Defines the shared handler pointer, which is null until it is assigned.
 */
#include "AppHandlerUtils.h"

TAppHandler* GlobalAppHandler = nullptr;
