#pragma once
// Creates the toolkit's global objects in the toolkit's unit order and destroys them in
// reverse. The viewer holds one after the data model's globals and after its QApplication
// exists (the font substitutes and the key-state filter need it); a test fixture may hold
// one too.

#include <memory>

#include "ActionUtils.h"
#include "ApplicationFontsUtils.h"
#include "BackgroundImagesUtils.h"
#include "ClipboardUtils.h"
#include "ColorUtilsFMX.h"
#include "ControlCheckerUtils.h"
#include "CursorUtils.h"
#include "DesignConstants.h"
#include "DialogUtils.h"
#include "FileHandlerUtils.h"
#include "FormManagerUtils.h"
#include "GlobalObject.h"
#include "HCControlsUtils.h"
#include "ImageManagerUtils.h"
#include "KeyStateQt.h"
#include "KeyStateUtils.h"
#include "LanguageManagerClass.h"
#include "MenuManagerUtils.h"
#include "PropMannagerUtils.h"
#include "RegistryUtils.h"
#include "RoundedControlsUtils.h"
#include "ShowMessageFrm.h"
#include "TVJobs.h"
#include "ThemeUtils.h"
#include "VclUtils.h"

// The start-up work that is not an object of its own: the substitutes for the Windows font
// names, the key-state filter on the application, the yes/no box as the default prompt and
// the busy cursor for the foundation's hourglass.
class TToolkitStartUp {
 public:
  TToolkitStartUp();
  ~TToolkitStartUp();
  TToolkitStartUp(const TToolkitStartUp&) = delete;
  TToolkitStartUp& operator=(const TToolkitStartUp&) = delete;

 private:
  TGlobal<TKeyState> keyState_{GlobalKeyState};
  std::unique_ptr<TKeyStateFilter> keyFilter_;
  TBusyCursorBinding busyCursor_;
};

class TToolkitGlobals {
 public:
  TToolkitGlobals() = default;
  ~TToolkitGlobals();  // also clears the design constants' strings
  TToolkitGlobals(const TToolkitGlobals&) = delete;
  TToolkitGlobals& operator=(const TToolkitGlobals&) = delete;

 private:
  // Declaration order is creation order, the toolkit's unit order: control classes, date
  // helpers, help control, control checker, cursor manager, window-object manager, menus,
  // actions, then the ones below from the rounded controls on, with the image manager and
  // clipboard after the theme helper, the language and background-image managers and the
  // tree helpers before the fonts, and the settings-file cache, property manager, form
  // and dialog managers between the application fonts and the design constants.
  TToolkitStartUp startUp_;
  TGlobal<THCHelpControl> hcHelpControl_{GlobalHCHelpControl};
  TGlobal<TControlChecker> controlChecker_{GlobalControlChecker};
  TGlobal<TCursorManager> cursorManager_{GlobalCursorManager};
  TGlobal<TVCLManager> vclManager_{GlobalVCLManager};
  TGlobal<TMenuItemOwnerDrawHelper> menuItemOwnerDrawHelper_{GlobalMenuItemOwnerDrawHelper};
  TGlobal<TMenuManager> menuManager_{GlobalMenuManager};
  TGlobal<TActionManager> actionManager_{GlobalActionManager};
  TGlobal<TRoundControlManager> roundControlManager_{GlobalRoundControlManager};
  TGlobal<TThemeHelper> themeHelper_{GlobalThemeHelper};
  TGlobal<TImageManager> imageManager_{GlobalImageManager};
  TGlobal<TClipboardManager> clipboardManager_{GlobalClipboardManager};
  TGlobal<TLanguageManager> languageManager_{GlobalLanguageManager};
  TGlobal<TCountriesManager> countriesManager_{GlobalCountriesManager};
  TGlobal<TBackgroundImages> backgroundImages_{GlobalBackgroundImages};
  TGlobal<TTVGlobalEventHandler> tvGlobalEventHandler_{GlobalTVGlobalEventHandler};
  TGlobal<TApplicationFonts> applicationFonts_{GlobalApplicationFonts};
  // The settings-file cache frees its files without writing them.
  TGlobal<TIniFileCache> iniFileCache_{GlobalIniFileCache};
  TGlobal<PropMannagerUtils::TPropManager> propManager_{GlobalToolkitPropManager};
  TGlobal<TFormManager> formManager_{GlobalFormManager};
  TGlobal<TDialogManager> dialogManager_{GlobalDialogManager};
  // The message box's unit: the boxes on screen answer the prompt from here on.
  TToolkitPromptRegistration prompt_;
  // The design constants' unit: the user's saved main colours, loaded by the file handler.
  TGlobal<TColorItems> colorItemsFMX_{GlobalColorItemsFMX};
};
