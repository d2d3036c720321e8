/*
 * Hides the shared list while the pointer still reaches it, then clears the pointer.
 */
#include "DropDownUtils.h"

QPointer<QWidget> GlobalDropDown;

void ResetGlobalDropDown() {
  if (GlobalDropDown.isNull()) return;
  GlobalDropDown->hide();
  GlobalDropDown.clear();
}
