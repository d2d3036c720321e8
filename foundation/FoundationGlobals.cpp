#include "FoundationGlobals.h"

TFoundationGlobals::TFoundationGlobals() = default;
TFoundationGlobals::~TFoundationGlobals() = default;
