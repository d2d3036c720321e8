// The main-menu button at the top right of the title strip, as the started program shows it:
// its icon comes from the program folder and its hint from Lang.txt, both read at start-up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QRect>
#include <QTcpServer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MyControlsUtils.h"
#include "TestFolder.h"
#include "ViewerTestProgram.h"
#include "XvfbScreen.h"

namespace fs = std::filesystem;

namespace {

// Menu.png draws its bars in this grey; the title strip is far lighter.
int MenuIconPixels(const QImage& picture, const QRect& area) {
  int count = 0;
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - 0x50) <= 6 && std::abs(c.green() - 0x50) <= 6 &&
          std::abs(c.blue() - 0x50) <= 6)
        ++count;
    }
  return count;
}

// The program folder as installed: Lang.txt and the icons.
void FillProgramFolder(const fs::path& program) {
  fs::create_directories(program / "Images");
  fs::copy(VELMARIS_SOURCE_DIR "/dist/16x16", program / "Images/16x16",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(VELMARIS_SOURCE_DIR "/dist/Lang.txt", program / "Lang.txt",
                fs::copy_options::overwrite_existing);
}

// The window the main form is built in, made as the program makes it.
TEST(MainMenuButton, TheWindowBuildsItWithItsIconAndItsTranslatedHint) {
  TViewerTestProgram program;
  FillProgramFolder(program.Root() / "program");
  TStubViewLog log;
  TTestMainWindow window(StubViewFactories(log));
  window.resize(1110, 652);
  window.show();
  auto* button = window.findChild<TImageEx*>("MainMenuButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip().toStdString(), "Hauptmenü");
  const QImage picture = window.grab().toImage();
  const QRect place(button->mapTo(&window, QPoint()), button->size());
  EXPECT_GT(MenuIconPixels(picture, place), 20) << "no icon in " << place.x() << "," << place.y();
}

// The real program on a real X server with a window manager: the icon's pixels are on the
// screen at the top right of the window.
TEST(MainMenuButton, IsDrawnOnARealScreen) {
  if (!TXvfbScreen::Available()) GTEST_SKIP() << "no Xvfb, openbox, xprop or import here";
  const std::string binary = VELMARIS_BINARY_DIR "/viewer/VelmarisMailServer";
  ASSERT_TRUE(fs::exists(binary));
  TXvfbScreen screen(1600, 1000);
  ASSERT_TRUE(screen.Running());

  const TTestFolder root("viewer-menu-button");
  FillProgramFolder(root / "program");
  fs::create_directories(root / "data/Registry");
  {
    // A port where nothing listens, so the viewer reaches no service of another test.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    std::ofstream(root / "data/Registry/VelmarisMailServer.ini")
        << "[Socket]\nServiceIP=127.0.0.1\nServicePort=" << probe.serverPort() << "\n";
  }
  const std::string output = root / "viewer.out";
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t viewer = xvfb_screen::Spawn(
      {binary, "--data-dir", root / "data", "--program-dir", root / "program"}, screen.Env(), out);
  ::close(out);
  ASSERT_GT(viewer, 0);
  const auto viewerOutput = [&] {
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };

  // The main window's client area, once it is mapped.
  QRect client;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string ids;
        if (!screen.Run({"xdotool", "search", "--onlyvisible", "--name", "Velmaris"}, &ids))
          return false;
        std::istringstream lines(ids);
        for (std::string id; lines >> id;) {
          std::string shell;
          if (!screen.Run({"xdotool", "getwindowgeometry", "--shell", id}, &shell)) continue;
          int x = 0, y = 0, w = 0, h = 0;
          std::istringstream values(shell);
          for (std::string line; std::getline(values, line);) {
            const auto number = [&](const char* key, int& into) {
              if (line.rfind(key, 0) == 0) into = std::stoi(line.substr(std::strlen(key)));
            };
            number("X=", x);
            number("Y=", y);
            number("WIDTH=", w);
            number("HEIGHT=", h);
          }
          if (w * h > client.width() * client.height()) client = QRect(x, y, w, h);
        }
        return client.width() > 200;
      },
      60000))
      << viewerOutput();

  // The title strip's right end, where the button stands 20 px from the edge.
  const QRect topRight(client.right() - 60, client.top(), 60, 60);
  QImage picture;
  const bool drawn = WaitUntil(
      [&] {
        picture = screen.Grab();
        return MenuIconPixels(picture, topRight) > 20;
      },
      60000);
  if (!picture.isNull()) {
    const QString folder = QStringLiteral(VELMARIS_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    picture.save(folder + "/MainMenuButton-Xvfb.png", "PNG");
  }
  EXPECT_TRUE(drawn) << "no pixel of Menu.png in " << topRight.x() << "," << topRight.y() << " "
                     << topRight.width() << "x" << topRight.height() << " of the screen\n"
                     << viewerOutput();
  xvfb_screen::End(viewer, std::chrono::seconds(30));
}

}  // namespace
