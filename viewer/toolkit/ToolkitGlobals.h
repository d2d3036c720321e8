#pragma once
// Creates the toolkit's global objects in the toolkit's unit order and destroys them in
// reverse. The viewer holds one after the data model's globals and after its QApplication
// exists (the font substitutes and the key-state filter need it); a test fixture may hold
// one too.

#include <memory>

#include "ApplicationFontsUtils.h"
#include "BackgroundImagesUtils.h"
#include "ClipboardUtils.h"
#include "ColorUtilsFMX.h"
#include "DesignConstants.h"
#include "FileHandlerUtils.h"
#include "GlobalObject.h"
#include "HCControlsUtils.h"
#include "ImageManagerUtils.h"
#include "KeyStateQt.h"
#include "KeyStateUtils.h"
#include "LanguageManagerClass.h"
#include "PropMannagerUtils.h"
#include "RoundedControlsUtils.h"
#include "ThemeUtils.h"
#include "VclUtils.h"

// The start-up work that is not an object of its own: the substitutes for the Windows font
// names and the key-state filter on the application.
class TToolkitStartUp {
 public:
  TToolkitStartUp();
  ~TToolkitStartUp();
  TToolkitStartUp(const TToolkitStartUp&) = delete;
  TToolkitStartUp& operator=(const TToolkitStartUp&) = delete;

 private:
  TGlobal<TKeyState> keyState_{GlobalKeyState};
  std::unique_ptr<TKeyStateFilter> keyFilter_;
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
  TGlobal<TVCLManager> vclManager_{GlobalVCLManager};
  TGlobal<TRoundControlManager> roundControlManager_{GlobalRoundControlManager};
  TGlobal<TThemeHelper> themeHelper_{GlobalThemeHelper};
  TGlobal<TImageManager> imageManager_{GlobalImageManager};
  TGlobal<TClipboardManager> clipboardManager_{GlobalClipboardManager};
  TGlobal<TLanguageManager> languageManager_{GlobalLanguageManager};
  TGlobal<TCountriesManager> countriesManager_{GlobalCountriesManager};
  TGlobal<TBackgroundImages> backgroundImages_{GlobalBackgroundImages};
  TGlobal<TApplicationFonts> applicationFonts_{GlobalApplicationFonts};
  TGlobal<PropMannagerUtils::TPropManager> propManager_{GlobalToolkitPropManager};
  // The design constants' unit: the user's saved main colours, loaded by the file handler.
  TGlobal<TColorItems> colorItemsFMX_{GlobalColorItemsFMX};
};
