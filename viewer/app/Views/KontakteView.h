#pragma once
// The contacts view's entry in the main form's table of views.

#include "ViewBase.h"

// Adds the factory of the view "Kontakte", built on the viewer's global contacts table, its
// sort setting, the event hub, the options and the data folder's card folder.
void AddKontakteView(TViewFactories& factories);
