#pragma once
// What the viewer's main window needs of its program, for tests that build the window alone:
// a private data and program folder and the globals the window reads, built in the
// program's order and torn down in reverse.

#include <filesystem>
#include <string>

#include "ColorUtilsFMX.h"
#include "DatamodelGlobals.h"
#include "FileHandlerUtils.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "MyEventHandlerUtils.h"
#include "TestFolder.h"

class TViewerTestProgram {
 public:
  TViewerTestProgram() : folder_("velmaris-viewer") {
    std::filesystem::create_directories(folder_ / "program");
    platform::SetDataFolder(folder_ / "data");
    platform::SetProgramFolder(folder_ / "program");
    foundation_ = std::make_unique<TFoundationGlobals>();
    datamodel_ = std::make_unique<TDatamodelGlobals>();
    colorItems_ = std::make_unique<TGlobal<TColorItems>>(GlobalColorItemsFMX);
    eventHub_ = std::make_unique<TGlobal<TMyEventHandler>>(GlobalEventHub);
  }
  ~TViewerTestProgram() {
    eventHub_.reset();
    colorItems_.reset();
    datamodel_.reset();
    foundation_.reset();
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
  }
  TViewerTestProgram(const TViewerTestProgram&) = delete;
  TViewerTestProgram& operator=(const TViewerTestProgram&) = delete;

  std::filesystem::path Root() const { return folder_.Path(); }

 private:
  TTestFolder folder_;
  std::unique_ptr<TFoundationGlobals> foundation_;
  std::unique_ptr<TDatamodelGlobals> datamodel_;
  std::unique_ptr<TGlobal<TColorItems>> colorItems_;
  std::unique_ptr<TGlobal<TMyEventHandler>> eventHub_;
};
