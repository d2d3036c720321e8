#pragma once
// What the contacts view and the edit windows need of their program in tests: the viewer's
// test program with its private folders, the settings-file cache and the form manager, and
// the icons of the build folder.

#include <QCoreApplication>

#include "EventLoopWait.h"
#include "FormManagerUtils.h"
#include "GlobalObject.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "RegistryUtils.h"
#include "ViewerTestProgram.h"

class TEditWindowsTestProgram {
 public:
  TEditWindowsTestProgram() {
    previousImageFolder_ = GlobalImageFolder;
    GlobalImageFolder = VELMARIS_BINARY_DIR "/viewer/Images";
    // The shipped translations, so that the windows show their captions.
    if (GlobalLangManager != nullptr)
      GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");
  }
  ~TEditWindowsTestProgram() {
    // Windows freed by closing go with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GlobalImageFolder = previousImageFolder_;
  }
  TEditWindowsTestProgram(const TEditWindowsTestProgram&) = delete;
  TEditWindowsTestProgram& operator=(const TEditWindowsTestProgram&) = delete;

 private:
  TViewerTestProgram program_;
  TGlobal<TIniFileCache> iniFileCache_{GlobalIniFileCache};
  TGlobal<TFormManager> formManager_{GlobalFormManager};
  std::string previousImageFolder_;
};
