/*
 * Checks that settings written through TFileRegistry reach INI files with the expected text and
 * can be read back. A store writes into files held by the shared GlobalIniFileCache, and the
 * static SaveRegistriesList then puts changed files on disk. Files lie below RegistryFolder, in
 * Global or in a folder named after the computer; the constructor's second argument chooses the
 * latter when true. A store given a window also places it when constructed, and SaveWindow writes
 * its bounds back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <utility>

#include "DateTimeCore.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "GlobalObject.h"
#include "IniFiles.h"
#include "MachineUtils.h"
#include "ProtocolUtils.h"
#include "RegistryUtils.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Points the global RegistryFolder at a temporary folder and gives each test its own file cache,
// so neither files nor unsaved changes carry over between tests.
class RegistryUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRegistry_ = RegistryFolder;
    RegistryFolder = folder_ / "Registry";
  }
  void TearDown() override { RegistryFolder = savedRegistry_; }

  std::string LocalFile(const std::string& name) const {
    return RegistryFolder + "/" + GetComputerNameCached(true) + "/" + name;
  }

  TTestFolder folder_{"velmaris-registry"};
  std::string savedRegistry_;
  TScriptedPrompt prompt_;
  TGlobal<TIniFileCache> cache_{GlobalIniFileCache};
};

// The object name becomes the file name, so frmFirst leads to frmFirst.Ini. The fixed bounds let a
// test see whether a store has moved the window.
std::unique_ptr<QWidget> Window(const char* name) {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(name);
  window->setGeometry(50, 60, 300, 200);
  return window;
}

}  // namespace

// The file is compared as a whole, which fixes the order of the keys as well as the German forms:
// 1.25 becomes 1,25 and 7 March 2024 becomes 07.03.2024.
TEST_F(RegistryUtilsTest, TypedValuesAreStoredUnderTheirNamesInGermanFormsAndReadBack) {
  {
    TFileRegistry store(nullptr, false, false, "Settings", -1, false, true);
    // The literal is split because a hex escape takes in every hex digit that follows, so the e
    // would otherwise be read as part of it.
    store.WriteString("Header.Columns[0].Width",
                      "Stra\xC3\x9F"
                      "e, Nr. 1");
    store.WriteInteger("Count", -42);
    store.WriteBool("ShowIcons", true);
    store.WriteBool("FixedColumn", false);
    store.WriteFloat("Factor", 1.25);
    store.WriteDate("Since", EncodeDate(2024, 3, 7));
    store.WriteTime("At", EncodeTime(9, 5, 30, 0));
    store.WriteDateTime("Stamp", EncodeDateTime(2024, 12, 31, 23, 59, 58, 0));
    EXPECT_TRUE(TFileRegistry::SaveRegistriesList());
  }
  const std::string path = RegistryFolder + "/Global/Settings.Ini";
  EXPECT_EQ(File2Str(path),
            "[Default]\n"
            "Header.Columns[0].Width=Stra\xC3\x9F"
            "e, Nr. 1\n"
            "Count=-42\n"
            "ShowIcons=1\n"
            "FixedColumn=0\n"
            "Factor=1,25\n"
            "Since=07.03.2024\n"
            "At=09:05:30\n"
            "Stamp=31.12.2024 23:59:58\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Read back from disk through a fresh cache, in place of the fixture's for this test.
  TIniFileCache fresh;
  // Puts the fixture's cache back even when the test returns early. Declaration order counts:
  // store is destroyed first, then this guard resets the pointer, and the fresh cache goes last.
  struct TRestore {
    TIniFileCache* saved;
    ~TRestore() { GlobalIniFileCache = saved; }
  } restore{std::exchange(GlobalIniFileCache, &fresh)};
  TFileRegistry store(nullptr, false, false, "Settings.Ini", -1, false, true);
  // The key was written as Header.Columns[0].Width, so lookups have to ignore case.
  EXPECT_EQ(store.ReadString("header.columns[0].width", ""),
            "Stra\xC3\x9F"
            "e, Nr. 1");
  EXPECT_EQ(store.ReadInteger("Count", 0), -42);
  EXPECT_TRUE(store.ReadBool("ShowIcons", false));
  EXPECT_FALSE(store.ReadBool("FixedColumn", true));
  EXPECT_DOUBLE_EQ(store.ReadFloat("Factor", 0), 1.25);
  EXPECT_DOUBLE_EQ(store.ReadDate("Since", 0), EncodeDate(2024, 3, 7));
  EXPECT_NEAR(store.ReadTime("At", 0), EncodeTime(9, 5, 30, 0), 1e-9);
  EXPECT_NEAR(store.ReadDateTime("Stamp", 0), EncodeDateTime(2024, 12, 31, 23, 59, 58, 0), 1e-8);
  EXPECT_EQ(store.ReadInteger("Missing", 7), 7);
  EXPECT_DOUBLE_EQ(store.ReadDate("Count", 3), 3);  // not a date: the default
}

// A list is stored as one string with a bar after each item, not between items. So a, an empty
// item and b give a||b|, which splits back into three.
TEST_F(RegistryUtilsTest, StringListsAndDelimitedStrings) {
  TFileRegistry store(nullptr, false, false, "Lists", -1, false, true);
  const std::vector<std::string> items{"a", "", "b"};
  store.WriteStringList("Items", &items);
  store.WriteStringList("None", nullptr);
  const std::vector<std::string> empty;
  store.WriteStringList("Empty", &empty);
  EXPECT_EQ(store.ReadString("Items", ""), "a||b|");
  std::vector<std::string> read{"old"};
  store.ReadStringList("Items", "", &read);
  EXPECT_EQ(read, items);
  // The key exists although the list had no items, so the default must not be used, unlike for the
  // missing key below.
  store.ReadStringList("Empty", "x|", &read);
  EXPECT_TRUE(read.empty());
  store.ReadStringList("Missing", "x|y|", &read);
  EXPECT_EQ(read, (std::vector<std::string>{"x", "y"}));

  // A delimiter at one end or at both is removed, but with a further one inside, as in #a#b#, just
  // the leading one goes and a#b# remains. A delimiter of 0 leaves the text as stored.
  struct {
    const char* Stored;
    char Delimiter;
    const char* Read;
  } cases[] = {
      {"'quoted'", '\'', "quoted"},
      {"#a#", '#', "a"},
      {"#a#b#", '#', "a#b#"},
      {"#a", '#', "a"},
      {"a#", '#', "a"},
      {"#a#", 0, "#a#"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Stored);
    store.WriteString("Value", entry.Stored);
    EXPECT_EQ(store.ReadString("Value", "", entry.Delimiter), entry.Read);
  }
}

TEST_F(RegistryUtilsTest, FirstStartCreatesTheComputersFolderAndTakesTheMiddleOfTheScreen) {
  auto window = Window("frmFirst");
  TFileRegistry store(window.get(), true, true, "", 4, false, true);
  EXPECT_TRUE(fs::is_directory(RegistryFolder + "/" + GetComputerNameCached(true)));
  EXPECT_FALSE(store.WindowPosExist());
  const QRect screen = window->screen()->geometry();
  // The margin is a quarter of the screen in whole pixels and the window takes the rest. A width
  // of 1366 gives 341 on the left and 1366 - 682 = 684 for the window, not 683.
  EXPECT_EQ(window->geometry(), QRect(screen.width() / 4, screen.height() / 4,
                                      screen.width() - 2 * (screen.width() / 4),
                                      screen.height() - 2 * (screen.height() / 4)));
  EXPECT_EQ(store.FullFileName(), LocalFile("frmFirst.Ini"));
  EXPECT_TRUE(prompt_.Asked.empty());
}

TEST_F(RegistryUtilsTest, PlacementRoundTripsAndSavedBoundsOffTheDesktopAreCorrected) {
  {
    auto window = Window("frmPlaced");
    TFileRegistry store(window.get(), true, true, "", 4, false, true);
    window->setGeometry(120, 80, 420, 310);
    store.SaveWindow();
    ASSERT_TRUE(TFileRegistry::SaveRegistriesList());
  }
  EXPECT_EQ(File2Str(LocalFile("frmPlaced.Ini")),
            "[WindowPos]\nWindowPosExist=1\nWindowState=0\nLeft=120\nTop=80\nWidth=420\n"
            "Height=310\n");
  {
    auto window = Window("frmPlaced");
    TFileRegistry store(window.get(), true, true, "", 4, false, true);
    EXPECT_TRUE(store.WindowPosExist());
    EXPECT_EQ(window->geometry(), QRect(120, 80, 420, 310));
  }
  // A monitor that was right of this one is gone.
  const QSize desktop = QGuiApplication::primaryScreen()->virtualGeometry().size();
  ForceFolder(LocalSettingsFolder());
  Str2File("[WindowPos]\nWindowPosExist=1\nLeft=" + std::to_string(desktop.width() + 500) +
               "\nTop=-700\nWidth=400\nHeight=300\n",
           LocalFile("frmGone.Ini"));
  auto window = Window("frmGone");
  TFileRegistry store(window.get(), true, true, "", 4, false, true);
  EXPECT_EQ(window->geometry(), QRect(1, 1, 400, 300));
}

// Each case starts three times from a file written by hand. Rows marked true must come back where
// they were saved; for the others the frame's top left corner must be on the screen and the place
// must not change after the first start.
TEST_F(RegistryUtilsTest, AShownWindowComesBackWhereItWasAndOnAVisibleScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(screen.width() / 2, screen.height() / 2);
  struct {
    const char* Name;
    QPoint Saved;
    bool StaysWhereSaved;
  } cases[] = {
      {"on the screen", screen.topLeft() + QPoint(60, 40), true},
      {"on a screen left of this one that is gone", QPoint(-1500, 100), false},
      {"on a screen above this one that is gone", QPoint(100, -1200), false},
      {"on a screen below this one that is gone", QPoint(100, screen.bottom() + 400), false},
      {"with the title bar above the screen's top edge", QPoint(60, screen.top() - 15), false},
  };
  ForceFolder(LocalSettingsFolder());
  int number = 0;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    const std::string form = "frmShown" + std::to_string(++number);
    Str2File("[WindowPos]\nWindowPosExist=1\nLeft=" + std::to_string(entry.Saved.x()) + "\nTop=" +
                 std::to_string(entry.Saved.y()) + "\nWidth=" + std::to_string(size.width()) +
                 "\nHeight=" + std::to_string(size.height()) + "\n",
             LocalFile(form + ".Ini"));
    // Three starts, each restoring what the one before saved: the window stays put.
    std::vector<QRect> shown;
    for (int start = 0; start < 3; ++start) {
      auto window = Window(form.c_str());
      window->show();
      // The store is made in the show handler, when the window system's frame is there.
      TFileRegistry store(window.get(), true, true, "", 4, false, true);
      // Makes sure a frame is present; without one, frame and client positions coincide and could
      // not be told apart.
      ASSERT_NE(window->frameGeometry().topLeft(), window->geometry().topLeft());
      shown.push_back(window->geometry());
      EXPECT_TRUE(screen.contains(window->frameGeometry().topLeft()));
      store.SaveWindow();
      ASSERT_TRUE(TFileRegistry::SaveRegistriesList());
      // The stored position has to be that of the client area. If saving used the frame's corner
      // and restoring the client's, the window would creep by the thickness of the frame at each
      // start.
      TIniFile stored(LocalFile(form + ".Ini"));
      EXPECT_EQ(QPoint(stored.ReadInteger("WindowPos", "Left", 0),
                       stored.ReadInteger("WindowPos", "Top", 0)),
                window->geometry().topLeft());
    }
    EXPECT_EQ(shown[0].size(), size);
    if (entry.StaysWhereSaved) EXPECT_EQ(shown[0].topLeft(), entry.Saved);
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[0]);
  }
}

// Saving a maximised window must record the state but not the screen-filling bounds, or there
// would be no normal size to return to. The second SaveWindow changes the state to 2 and leaves
// 100, 90, 350, 250.
TEST_F(RegistryUtilsTest, AMaximisedWindowKeepsItsEarlierNormalBounds) {
  auto window = Window("frmMax");
  TFileRegistry store(window.get(), true, true, "", 4, false, true);
  window->setGeometry(100, 90, 350, 250);
  store.SaveWindow();
  window->setWindowState(Qt::WindowMaximized);
  store.SaveWindow();
  ASSERT_TRUE(TFileRegistry::SaveRegistriesList());
  EXPECT_NE(File2Str(LocalFile("frmMax.Ini")).find("WindowState=2\nLeft=100\nTop=90\n"),
            std::string::npos);

  auto again = Window("frmMax");
  TFileRegistry restored(again.get(), true, true, "", 4, false, true);
  EXPECT_TRUE(again->windowState() & Qt::WindowMaximized);
  again->setWindowState(Qt::WindowNoState);
  EXPECT_EQ(again->size(), QSize(350, 250));
}

// The third window opens a store but does not save. Opening alone must not count as a change, so
// no file may appear.
TEST_F(RegistryUtilsTest, OnlyWrittenFilesAreSavedAndAReopenedFileKeepsWhatItOwes) {
  auto first = Window("frmOne");
  auto second = Window("frmTwo");
  auto third = Window("frmThree");
  TFileRegistry one(first.get(), true, true, "", 4, false, true);
  TFileRegistry two(second.get(), true, true, "", 4, false, true);
  TFileRegistry three(third.get(), true, true, "", 4, false, true);
  one.SaveWindow();
  // A second store opening the same file must not forget the first store's write.
  TFileRegistry oneAgain(first.get(), true, true, "", 4, false, true);
  two.SaveWindow();
  ASSERT_TRUE(TFileRegistry::SaveRegistriesList());
  EXPECT_TRUE(fs::exists(LocalFile("frmOne.Ini")));
  EXPECT_TRUE(fs::exists(LocalFile("frmTwo.Ini")));
  EXPECT_FALSE(fs::exists(LocalFile("frmThree.Ini")));
  for (const auto& file : GlobalIniFileCache->Files()) EXPECT_EQ(file->ChangeCount, 0);
}

TEST_F(RegistryUtilsTest, AFailingFileIsReportedKeepsItsCountAndTheOthersAreStillWritten) {
  TGlobal<TProtocolManager> protocol(GlobalProtocolManager);

  TFileRegistry blocked(nullptr, true, false, "Blocked", -1, false, true);
  TFileRegistry before(nullptr, true, false, "Before", -1, false, true);
  blocked.WriteInteger("A", 1);
  TFileRegistry after(nullptr, true, false, "After", -1, false, true);
  before.WriteInteger("B", 2);
  after.WriteInteger("C", 3);
  // A folder blocks the write for any user, whereas missing write permission would not stop root.
  // It is created after the stores, so it affects the saving and not the opening.
  fs::create_directories(LocalFile("Blocked.Ini"));  // a folder where the file should go

  EXPECT_FALSE(TFileRegistry::SaveRegistriesList());
  EXPECT_EQ(File2Str(LocalFile("Before.Ini")), "[Default]\nB=2\n");
  EXPECT_EQ(File2Str(LocalFile("After.Ini")), "[Default]\nC=3\n");
  const TProtocolItems& reports = protocol.get()->ProtocolItems();
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.GetItem(0).ProtocolType, ptException);
  EXPECT_NE(reports.GetItem(0).Text.find("Blocked.Ini"), std::string::npos);
  ASSERT_NE(GlobalIniFileCache->Find(LocalFile("Blocked.Ini")), nullptr);
  EXPECT_EQ(GlobalIniFileCache->Find(LocalFile("Blocked.Ini"))->ChangeCount, 1);
  EXPECT_EQ(GlobalIniFileCache->Find(LocalFile("Before.Ini"))->ChangeCount, 0);

  fs::remove(LocalFile("Blocked.Ini"));
  // No value is written again here, so A=1 has to come from the change kept in the cache after the
  // failure.
  EXPECT_TRUE(TFileRegistry::SaveRegistriesList());
  EXPECT_EQ(File2Str(LocalFile("Blocked.Ini")), "[Default]\nA=1\n");
}

// Without a usable folder the constructor reports one error and leaves both the store inactive and
// the window where it was. Reads then give the caller's default and writes leave nothing in the
// cache.
TEST_F(RegistryUtilsTest, AStoreThatCannotOpenSaysSoAndAnswersDefaults) {
  RegistryFolder = std::string(FolderNotSet);
  auto window = Window("frmNoFolder");
  TFileRegistry store(window.get(), true, true, "", 4, false, true);
  ASSERT_EQ(prompt_.Asked.size(), 1u);
  EXPECT_EQ(prompt_.Asked[0].Kind, TPromptKind::Error);
  EXPECT_FALSE(store.Active());
  EXPECT_FALSE(store.WindowPosExist());
  EXPECT_EQ(window->geometry(), QRect(50, 60, 300, 200));
  EXPECT_EQ(store.ReadInteger("X", 5), 5);
  store.WriteInteger("X", 6);
  store.SaveWindow();
  EXPECT_EQ(GlobalIniFileCache->Count(), 0u);
}

// True copies from the computer's folder to Global, false the other way. The second half uses a
// new file, so it can't pass on one left by the first.
TEST_F(RegistryUtilsTest, SwitchingCopiesTheSettingsBetweenTheComputersFolderAndGlobal) {
  ForceFolder(LocalSettingsFolder());
  Str2File("[Default]\nA=1\n", LocalFile("frmX.Ini"));
  TFileRegistry::SwitchIniFiles(true);
  EXPECT_EQ(File2Str(RegistryFolder + "/Global/frmX.Ini"), "[Default]\nA=1\n");
  Str2File("[Default]\nB=2\n", RegistryFolder + "/Global/frmY.Ini");
  TFileRegistry::SwitchIniFiles(false);
  EXPECT_EQ(File2Str(LocalFile("frmY.Ini")), "[Default]\nB=2\n");
}
