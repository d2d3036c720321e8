/*
 * Ties the toolkit's key state to the running application and unties it at teardown.
 */
#include "ToolkitGlobals.h"

#include <QCoreApplication>

#include "FontsQt.h"
#include "MyControlsUtils.h"
#include "PromptUtils.h"
#include "YesNoFrm.h"

TToolkitStartUp::TToolkitStartUp() {
  RegisterFontSubstitutions();
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The member keyState_ is built before this body, so GlobalKeyState is set here.
    keyFilter_ = std::make_unique<TKeyStateFilter>(*GlobalKeyState);
    app->installEventFilter(keyFilter_.get());
  }
  GlobalKeyState->QueryModifiers = QueryQtModifiers;
}

TToolkitStartUp::~TToolkitStartUp() {
  // keyFilter_ stays null when no application existed at construction.
  if (QCoreApplication* app = QCoreApplication::instance(); app && keyFilter_)
    app->removeEventFilter(keyFilter_.get());
}

TToolkitGlobals::~TToolkitGlobals() {
  ActiveViewName.clear();
  GlobalImageFolder.clear();
}
