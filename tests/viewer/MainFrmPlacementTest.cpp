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
#include "FirstPlacement.h"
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

// The whole window, title bar included, lies on the screen and is centred there, whatever the
// frame takes; the client area gives up what the frame needs.
TEST(FirstStartPlacement, TheFrameIsCountedAndTheWholeWindowIsCentredInTheArea) {
  const QMargins openbox(1, 20, 1, 5);  // a 20-pixel title bar
  const QSize wanted(1600, 1200), minimum(870, 535);
  struct TCase {
    QRect available;
    QMargins frame;
    QRect client;
  };
  const TCase cases[] = {
      {QRect(0, 0, 1600, 1000), openbox, QRect(1, 20, 1598, 975)},
      {QRect(0, 0, 1920, 1080), openbox, QRect(160, 20, 1600, 1055)},
      // A panel at the top: the area starts below it.
      {QRect(0, 30, 1920, 1050), openbox, QRect(160, 50, 1600, 1025)},
      // No frame (offscreen): the area itself.
      {QRect(0, 0, 1600, 1000), QMargins(), QRect(0, 0, 1600, 1000)},
      // A screen smaller than the window's minimum: the title bar stays on it.
      {QRect(0, 0, 800, 600), openbox, QRect(1, 20, 870, 575)},
  };
  for (const TCase& c : cases) {
    const QRect client = FirstStartClientGeometry(c.available, c.frame, wanted, minimum);
    EXPECT_EQ(client, c.client) << c.available.width() << "x" << c.available.height();
    const QRect outer = client.marginsAdded(c.frame);
    EXPECT_GE(outer.top(), c.available.top());
    EXPECT_GE(outer.left(), c.available.left());
    if (outer.width() <= c.available.width()) {
      EXPECT_TRUE(c.available.contains(outer));
      EXPECT_LE(std::abs(outer.center().x() - c.available.center().x()), 1);
      EXPECT_LE(std::abs(outer.center().y() - c.available.center().y()), 1);
    }
  }
}

TEST_F(MainFrmPlacementTest, TheFirstStartIsCentredAndLaterStartsRestoreWhereTheWindowWas) {
  QSize minimum;
  QRect framed;
  const QRect first = Run([&](TTestMainWindow& window) {
    minimum = window.minimumSize();
    framed = window.frameGeometry();
  });
  // The real window: the frame the platform puts round it is counted.
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  const QMargins frame(first.left() - framed.left(), first.top() - framed.top(),
                       framed.right() - first.right(), framed.bottom() - first.bottom());
  EXPECT_EQ(first, FirstStartClientGeometry(screen, frame, QSize(1600, 1200), minimum));
  const QSize size = first.size();
  if (framed.width() <= screen.width() && framed.height() <= screen.height()) {
    EXPECT_TRUE(screen.contains(framed));
    EXPECT_LE((framed.center() - screen.center()).manhattanLength(), 2);
  }
  EXPECT_GE(framed.top(), screen.top()) << "the title bar is on the screen";
  TIniFile stored(IniFile());
  EXPECT_TRUE(stored.ReadBool("WindowPos", "WindowPosExist", false));
  EXPECT_EQ(stored.ReadInteger("WindowPos", "Width", 0), size.width());

  const QRect moved(QPoint(40, 30), minimum.expandedTo(QSize(1000, 700)) + QSize(30, 20));
  Run([&](TTestMainWindow& window) { window.setGeometry(moved); });
  EXPECT_EQ(Run(), moved);
  EXPECT_TRUE(prompt_.Asked.empty());
}
