/*
 * Checks how TFileRegistry keeps the layout of a TVirtualStringTree, with its widths, column
 * order, sorting, fonts and columns made from user fields, and also the bottom bar flags of
 * actions. The round-trip tests set up one tree, save it and load into a second, newly built one,
 * so changed values must have come through the store. The layout keys begin with the tree's object
 * name, which is why both trees have to carry the same one. The stores here share one file,
 * Global/Liste.Ini.
 */
#include <gtest/gtest.h>

#include <QHeaderView>

#include "ActionUtils.h"
#include "CustomUserFieldsClas.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "GlobalObject.h"
#include "RegistryUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "TVJobs.h"
#include "TestFolder.h"

namespace {

class TreeLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = RegistryFolder;
    RegistryFolder = folder_ / "Registry";
  }
  void TearDown() override { RegistryFolder = saved_; }

  // Each call makes a new store on the same file. They share the cache, so a value written through
  // one store is seen by the next without SaveRegistriesList.
  std::unique_ptr<TFileRegistry> Store() {
    return std::make_unique<TFileRegistry>(nullptr, false, false, "Liste", -1, false, true);
  }
  std::string FileText() const { return File2Str(RegistryFolder + "/Global/Liste.Ini"); }

  // At most four columns, since captions has four entries. Every row brings four texts even if the
  // tree has fewer columns.
  static std::unique_ptr<TVirtualStringTree> Tree(int columns = 3) {
    auto tv = std::make_unique<TVirtualStringTree>();
    tv->setObjectName("TvKontakte");
    tv->resize(420, 180);
    QFont font("Calibri");
    font.setPointSize(10);
    tv->setFont(font);
    tv->SetHeaderFont(font);
    const char* captions[] = {"Name", "Ort", "PLZ", "Land"};
    for (int i = 0; i < columns; ++i) tv->AddColumn(captions[i], 80);
    tv->AddChild(nullptr, {"Meier", "Hamburg", "20095", "D"});
    tv->AddChild(nullptr, {"Müller", "Berlin", "10115", "D"});
    tv->AddChild(nullptr, {"Abel", "Wien", "1010", "A"});
    return tv;
  }

  TTestFolder folder_{"velmaris-treelayout"};
  std::string saved_;
  TScriptedPrompt prompt_;
  TGlobal<TIniFileCache> cache_{GlobalIniFileCache};
  TGlobal<TTVGlobalEventHandler> handler_{GlobalTVGlobalEventHandler};
};

TEST_F(TreeLayoutTest, ALayoutIsWrittenUnderItsKeysAndComesBack) {
  auto tv = Tree();
  tv->SetColumnWidth(0, 140);
  tv->SetColumnWidth(2, 55);
  tv->SetColumnPosition(2, 0);  // PLZ, Name, Ort
  tv->SetColumnVisible(1, false);
  tv->DefaultText = "1";
  tv->SortState().SortColumn = 2;
  tv->SortState().SortDirection = sdDescending;
  tv->SortState().LastSubSortColumnsIndex = 0;
  // One subset of two entries. Each entry holds column, direction, main column and main direction,
  // in the order of the keys expected below; descending is stored as 1.
  tv->SortState().SubSortColumnsRegistry = {
      {{0, sdAscending, 2, sdDescending}, {1, sdDescending, 2, sdDescending}}};
  tv->SetDefaultNodeHeight(21);
  tv->SetIndent(12);
  SetTreeFixedColumn(true, tv.get());
  tv->ShowIcons = false;
  // Row 1, column 2. The saved LastColumn is the column's index, not its place on screen: PLZ
  // stands first but is stored as 2.
  tv->setCurrentIndex(tv->IndexOf(tv->NodeOfRowIndex(1), 2));
  {
    auto store = Store();
    store->SaveVirtualStringTree(tv.get());
    EXPECT_TRUE(TFileRegistry::SaveRegistriesList());
  }
  // The whole text is compared, so renaming or reordering a key fails here. Saved layouts are
  // looked up by these names, down to TvKontakteLastColumn, which has no dot before LastColumn.
  EXPECT_EQ(FileText(),
            "[Default]\n"
            "TvKontakte.DefaultText=1\n"
            "TvKontakte.DirectInput=0\n"
            "TvKontakte.Header.Columns[0].Width=140\n"
            "TvKontakte.Header.Columns[0].Position=1\n"
            "TvKontakte.Header.Columns[0].Visible=1\n"
            "TvKontakte.Header.Columns[1].Width=80\n"
            "TvKontakte.Header.Columns[1].Position=2\n"
            "TvKontakte.Header.Columns[1].Visible=0\n"
            "TvKontakte.Header.Columns[2].Width=55\n"
            "TvKontakte.Header.Columns[2].Position=0\n"
            "TvKontakte.Header.Columns[2].Visible=1\n"
            "TvKontakteLastColumn=2\n"
            "TvKontakteLastRow=1\n"
            "TvKontakte.Header.Columns.LastSubSortColumnsIndex=0\n"
            "TvKontakte.Header.SortColumn=2\n"
            "TvKontakte.Header.SortDirection=1\n"
            "TvKontakte.DefaultNodeHeight=21\n"
            "TvKontakte.Indent=12\n"
            "TvKontakte.Font.Name=Calibri\n"
            "TvKontakte.Header.Font.Name=Calibri\n"
            "TvKontakte.ShowBackground=1\n"
            "TvKontakte.SortSubsetCount=1\n"
            "TvKontakte.SortSubsetItemsCount[0]=2\n"
            "TvKontakte.SortSubsetItemsCount[0][0].ColumnIndex=0\n"
            "TvKontakte.SortSubsetItemsCount[0][0].SortDirection=0\n"
            "TvKontakte.SortSubsetItemsCount[0][0].MainColumn=2\n"
            "TvKontakte.SortSubsetItemsCount[0][0].MainColumnSortDirection=1\n"
            "TvKontakte.SortSubsetItemsCount[0][1].ColumnIndex=1\n"
            "TvKontakte.SortSubsetItemsCount[0][1].SortDirection=1\n"
            "TvKontakte.SortSubsetItemsCount[0][1].MainColumn=2\n"
            "TvKontakte.SortSubsetItemsCount[0][1].MainColumnSortDirection=1\n"
            "TvKontakte.FixedColumn=1\n"
            "TvKontakte.BackgroundFilename=\n"
            "TvKontakte.ShowIcons=0\n");

  auto loaded = Tree();
  int32_t lastColumn = -1, lastRow = -1;
  // The widths passed are a fallback. Column 0 must come back as 140 from the file, not as 80.
  Store()->LoadVirtualStringTree(loaded.get(), {80, 80, 80}, lastColumn, lastRow);
  EXPECT_EQ(lastColumn, 2);
  EXPECT_EQ(lastRow, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded->ColumnWidth(i), tv->ColumnWidth(i)) << i;
    EXPECT_EQ(loaded->ColumnPosition(i), tv->ColumnPosition(i)) << i;
    EXPECT_EQ(loaded->ColumnVisible(i), tv->ColumnVisible(i)) << i;
  }
  EXPECT_EQ(loaded->SortState().SortColumn, 2);
  EXPECT_EQ(loaded->SortState().SortDirection, sdDescending);
  EXPECT_EQ(loaded->SortState().SubSortColumnsRegistry, tv->SortState().SubSortColumnsRegistry);
  EXPECT_EQ(loaded->SortState().LastSubSortColumnsIndex, 0);
  EXPECT_EQ(loaded->DefaultNodeHeight(), 21);
  EXPECT_EQ(loaded->Indent(), 12);
  EXPECT_TRUE(loaded->FixedColumn);
  EXPECT_TRUE(loaded->Column(2).Options & coFixed);  // the first visible column
  EXPECT_FALSE(loaded->ShowIcons);
  EXPECT_EQ(loaded->DefaultText, "1");
  // Neither of these two flags has a key in the file, so they do not come from the saved layout.
  EXPECT_TRUE(loaded->UseExplorerTheme);
  EXPECT_FALSE(loaded->AutoSort);

  GlobalTVGlobalEventHandler->SetDefaultEvents(loaded.get(), {}, {}, true, true, false, false, true,
                                               true, false, true, false, false, false, false, false,
                                               {});
  loaded->SortTree();
  loaded->show();
  EXPECT_TRUE(SaveScreenshot(*loaded, "TreeLayoutRestored"));
}

// Four widths are offered to a tree of two columns: 111 and 122 are used, the other two are
// dropped, and no column is added. The remaining values are what a load without keys gives, with 0
// replacing the -1 set beforehand for the last column and row.
TEST_F(TreeLayoutTest, WithoutASavedLayoutTheCallersWidthsApplyToTheColumnsThereAre) {
  auto tv = Tree(2);
  int32_t lastColumn = -1, lastRow = -1;
  Store()->LoadVirtualStringTree(tv.get(), {111, 122, 133, 144}, lastColumn, lastRow);
  EXPECT_EQ(tv->ColumnCount(), 2);
  EXPECT_EQ(tv->ColumnWidth(0), 111);
  EXPECT_EQ(tv->ColumnWidth(1), 122);
  EXPECT_EQ(tv->ColumnPosition(1), 1);
  EXPECT_TRUE(tv->ColumnVisible(0) && tv->ColumnVisible(1));
  EXPECT_EQ(tv->SortState().SortColumn, -1);
  EXPECT_EQ(tv->DefaultNodeHeight(), 23);
  EXPECT_EQ(tv->Indent(), 18);
  EXPECT_EQ(tv->DefaultText, "0");
  EXPECT_EQ(lastColumn, 0);
  EXPECT_EQ(lastRow, 0);
  Store()->LoadVirtualStringTree(nullptr, {1});
}

// Counts come from a file that may be damaged, so the load has to limit them or it would try to
// build billions of entries. 2000000000 subsets become 1000, an item count of -5 becomes 0 and
// 2000000000 items become 100.
TEST_F(TreeLayoutTest, DamagedSubsetCountsAreBounded) {
  {
    auto store = Store();
    store->WriteInteger("TvKontakte.SortSubsetCount", 2000000000);
    store->WriteInteger("TvKontakte.SortSubsetItemsCount[0]", -5);
    store->WriteInteger("TvKontakte.SortSubsetItemsCount[1]", 2000000000);
  }
  auto tv = Tree();
  Store()->LoadVirtualStringTree(tv.get(), {80, 80, 80});
  ASSERT_EQ(tv->SortState().SubSortColumnsRegistry.size(), 1000u);
  EXPECT_TRUE(tv->SortState().SubSortColumnsRegistry[0].empty());
  EXPECT_EQ(tv->SortState().SubSortColumnsRegistry[1].size(), 100u);
}

TEST_F(TreeLayoutTest, FontsRoundTrip) {
  auto tv = Tree();
  QFont font("Verdana");
  font.setPointSize(13);
  font.setBold(true);
  font.setItalic(true);
  tv->setFont(font);
  QPalette palette = tv->palette();
  palette.setColor(QPalette::Text, QColor(0x10, 0x20, 0x30));
  tv->setPalette(palette);
  tv->SetHeaderHeight(25);
  Store()->SaveVirtualStringTreeFonts(tv.get());
  auto loaded = Tree();
  Store()->LoadVirtualStringTreeFonts(loaded.get());
  EXPECT_EQ(loaded->font().family(), "Verdana");
  EXPECT_EQ(loaded->font().pointSize(), 13);
  EXPECT_TRUE(loaded->font().bold());
  EXPECT_TRUE(loaded->font().italic());
  EXPECT_FALSE(loaded->font().underline());
  EXPECT_EQ(loaded->palette().color(QPalette::Text), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(loaded->HeaderHeight(), 25);
  // Bold and italic together are stored as 3. The colour has red in the lowest byte, so red 0x10,
  // green 0x20 and blue 0x30 give 0x302010.
  EXPECT_EQ(Store()->ReadInteger("TvKontakte.Font.Style", -1), 3);
  EXPECT_EQ(Store()->ReadInteger("TvKontakte.Font.Color", -1), 0x302010);
}

// Each user field becomes a column after the tree's own. Its properties carry over: NoSort removes
// the drop mark, ShowInList false hides the column and Disabled clears coEnabled.
TEST_F(TreeLayoutTest, UserColumnsAreAppendedAndKeepTheirWidthAndPosition) {
  TCustomUserColumnFields fields;
  TCustomUserColumnField* gewicht = fields.Add();
  gewicht->SetName("Gewicht");
  gewicht->SetAlignment(taRightJustify);
  gewicht->SetNoSort(true);
  TCustomUserColumnField* intern = fields.Add();
  intern->SetName("Intern");
  intern->SetShowInList(false);
  intern->SetDisabled(true);

  auto tv = Tree(2);
  Store()->LoadVirtualStringTreeWithUserColumnFields(tv.get(), {80, 80}, &fields);
  ASSERT_EQ(tv->ColumnCount(), 4);
  EXPECT_EQ(tv->Column(2).Text, "Gewicht");
  EXPECT_EQ(tv->ColumnWidth(2), 90);
  EXPECT_TRUE(tv->Column(2).Alignment & Qt::AlignRight);
  EXPECT_FALSE(tv->Column(2).Options & coShowDropMark);
  EXPECT_TRUE(tv->Column(2).Options & coEnabled);
  EXPECT_FALSE(tv->ColumnVisible(3));
  EXPECT_FALSE(tv->Column(3).Options & coEnabled);

  tv->SetColumnWidth(2, 70);
  tv->SetColumnPosition(2, 0);
  // The 1 is the index of the last column that belongs to the tree itself. Columns 0 and 1 are
  // saved under their index, the shown user column under the GUID of its field, so a saved width
  // follows the field even if its column index changes.
  Store()->SaveVirtualStringTreeWithUserColumnFields(tv.get(), 1, &fields);
  auto store = Store();
  const std::string prefix = "TvKontakte.UserField" + gewicht->GUID();
  EXPECT_EQ(store->ReadInteger(prefix + ".Width", -1), 70);
  EXPECT_EQ(store->ReadInteger(prefix + ".Position", -1), 0);
  // The hidden, disabled field leaves no width behind; -1 is the default that shows the key is
  // missing.
  EXPECT_EQ(store->ReadInteger("TvKontakte.UserField" + intern->GUID() + ".Width", -1), -1);
  EXPECT_EQ(store->ReadInteger("TvKontakte.Header.Columns[1].Width", -1), 80);
  EXPECT_EQ(store->ReadInteger("TvKontakte.Header.Columns[2].Width", -1), -1);

  auto loaded = Tree(2);
  Store()->LoadVirtualStringTreeWithUserColumnFields(loaded.get(), {80, 80}, &fields);
  EXPECT_EQ(loaded->ColumnWidth(2), 70);
  EXPECT_EQ(loaded->ColumnPosition(2), 0);
}

// The flag is kept for an action that has a name, since the name is the key, and that has
// CanShowInBottomBar set. Without a saved value DefaultShowInBottomBar decides. The four actions
// cover both conditions and both defaults.
TEST_F(TreeLayoutTest, BottomBarFlagsOfNamedActionsThatMayShowThere) {
  QObject owner;
  auto make = [&](const char* name, bool can, bool byDefault) {
    auto* a = new TActionEx(&owner);
    a->setObjectName(name);
    a->CanShowInBottomBar = can;
    a->DefaultShowInBottomBar = byDefault;
    return a;
  };
  TActionEx* save = make("actSave", true, true);
  TActionEx* print = make("actPrint", true, false);
  TActionEx* hidden = make("actHidden", false, true);
  TActionEx* unnamed = make("", true, true);
  auto store = Store();
  store->ReadBottomBarActions(&owner);
  EXPECT_TRUE(save->ShowInBottomBar);
  EXPECT_FALSE(print->ShowInBottomBar);
  EXPECT_FALSE(hidden->ShowInBottomBar);
  EXPECT_FALSE(unnamed->ShowInBottomBar);
  // Both flags are turned against their defaults, so the file has to show the current state; the
  // other two actions get no line.
  save->ShowInBottomBar = false;
  print->ShowInBottomBar = true;
  store->WriteBottomBarActions(&owner);
  EXPECT_TRUE(TFileRegistry::SaveRegistriesList());
  EXPECT_EQ(FileText(), "[Default]\nactSave=0\nactPrint=1\n");
}

}  // namespace
