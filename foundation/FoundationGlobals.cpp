/*
 * Fills the colour rows once all the global objects exist.
 */
#include "FoundationGlobals.h"

TFoundationGlobals::TFoundationGlobals() { colorRows_.get()->Initialisize(); }
TFoundationGlobals::~TFoundationGlobals() = default;
