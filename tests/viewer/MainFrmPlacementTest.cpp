// The main window's placement between starts, through its per-form settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ColorUtilsFMX.h"
#include "DatamodelGlobals.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "IniFiles.h"
#include "MachineUtils.h"
#include "MainFrm.h"
#include "MyEventHandlerUtils.h"
#include "RegistryUtils.h"
#include "ScriptedPrompt.h"
#include "ViewerTestProgram.h"

namespace fs = std::filesystem;

namespace {

class MainFrmPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override { program_ = std::make_unique<TViewerTestProgram>(); }
  void TearDown() override { program_.reset(); }

  // One run of the program: a fresh settings cache, the window shown, then quit.
  QRect Run(const std::function<void(TTestMainWindow&)>& whileShown = {}) {
    TGlobal<TIniFileCache> cache(GlobalIniFileCache);
    TTestMainWindow window;
    window.show();
    const QRect shown = window.geometry();
    if (whileShown) whileShown(window);
    window.actShutDown->trigger();
    EXPECT_EQ(window.FileRegistry, nullptr);
    return shown;
  }

  std::string IniFile() const {
    return RegistryFolder + "/" + GetComputerNameCached(true) + "/frmMain.Ini";
  }

  TScriptedPrompt prompt_;
  std::unique_ptr<TViewerTestProgram> program_;
};

}  // namespace

TEST_F(MainFrmPlacementTest, TheFirstStartIsCentredAndLaterStartsRestoreWhereTheWindowWas) {
  QSize minimum;
  const QRect first = Run([&](TTestMainWindow& window) { minimum = window.minimumSize(); });
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  const QSize size = QSize(1600, 1200).boundedTo(screen.size()).expandedTo(minimum);
  EXPECT_EQ(first.size(), size);
  EXPECT_LE((first.center() - screen.center()).manhattanLength(), 2);
  TIniFile stored(IniFile());
  EXPECT_TRUE(stored.ReadBool("WindowPos", "WindowPosExist", false));
  EXPECT_EQ(stored.ReadInteger("WindowPos", "Width", 0), size.width());

  const QRect moved(QPoint(40, 30), minimum.expandedTo(QSize(1000, 700)) + QSize(30, 20));
  Run([&](TTestMainWindow& window) { window.setGeometry(moved); });
  EXPECT_EQ(Run(), moved);
  EXPECT_TRUE(prompt_.Asked.empty());
}
