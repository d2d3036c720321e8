#pragma once
// The kit's shared drop-down list: at most one list is dropped down at a time, and the
// main form resets it when it switches views.

#include <QPointer>
#include <QWidget>

// The list shown now, or null; not owned.
extern QPointer<QWidget> GlobalDropDown;

// Hides the shared list and forgets it; nothing when none is set. The list stays with its
// owner (it is not detached from its parent, which would make it a window of its own).
void ResetGlobalDropDown();
