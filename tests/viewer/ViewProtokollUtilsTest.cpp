// The protocol view: the entries it starts with and those that arrive, the cap of 5000 rows,
// sorting by a header, and a delete that acts only on the chosen entry while the protocol's
// list still holds it.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "MenuManagerFMXUtils.h"
#include "ProtocolUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "Views/ViewProtokollUtils.h"

namespace {

// Runs a real protocol view against a protocol manager held by the fixture, with a scripted prompt
// answering the delete question. An entry takes two steps: it is added to the manager's list, then
// handed to the view, and passing no view leaves it in the list for a view built later to find.
// The tests compare what the grid's model shows with what the list holds, because the two may
// differ after a sort, after the row cap or after the list was cleared. The fixture's manager and
// prompt outlive the views, which are locals of the tests.
class ViewProtokollUtilsTest : public ::testing::Test {
 protected:
  // What the main window does with a report: keep it in the list, then hand it to the view.
  void Report(TViewProtokoll* view, TProtocolType type, const std::string& text, TDateTime at = 0) {
    // The entry is kept in a local so that the lock covers the list access alone and is released
    // before the view is called.
    TProtocolItem item;
    {
      auto lock = manager.Lock();
      // Without a time of its own an entry gets 46007.25, which is 06:00, plus one second per
      // earlier call: the first is 06:00:01, the second 06:00:02. The times rise with the order of
      // the calls, which the sort by time relies on.
      item =
          manager.ProtocolItems().AddItem(type, at == 0 ? 46007.25 + ++clock_ / 86400.0 : at, text);
    }
    if (view != nullptr) view->AddItem(item);
  }
  std::unique_ptr<TViewProtokoll> Make() {
    auto view = std::make_unique<TViewProtokoll>(nullptr, manager);
    view->resize(1284, 799);
    view->show();
    return view;
  }
  // Gives the texts in the list's own order, which a sort in the view does not touch.
  std::vector<std::string> ListTexts() {
    std::vector<std::string> texts;
    for (const TProtocolItem& item : manager.ProtocolItems().Items()) texts.push_back(item.Text);
    return texts;
  }
  // Reads the cell through the model by its shown row, so after a sort row 0 is the top row of the
  // grid and not the oldest entry.
  static std::string Cell(const TViewProtokoll& view, int row, int column) {
    return view.Model->data(view.Model->index(row, column), Qt::DisplayRole)
        .toString()
        .toStdString();
  }

  TProtocolManager manager;
  TScriptedPrompt prompt;
  int clock_ = 0;
};

TEST_F(ViewProtokollUtilsTest, ShowsEveryEntryThenEachNewOneSelected) {
  auto empty = Make();
  EXPECT_EQ(empty->Model->rowCount(), 0);
  EXPECT_FALSE(empty->Grid->currentIndex().isValid()) << "nothing to select";
  empty.reset();

  // Both entries go into the list without a view, so the view made next can only have them from
  // the manager.
  Report(nullptr, ptInfo, "Start Velmaris Mail-Server...");
  Report(nullptr, ptWarning, "Das Service-Passwort ist falsch!");
  auto view = Make();
  ASSERT_EQ(view->Model->rowCount(), 2);
  EXPECT_EQ(view->Grid->currentIndex().row(), 1) << "the last row is selected";
  EXPECT_EQ(Cell(*view, 1, 0), ProtocolTypToString(ptWarning));
  // The first entry of the test has clock 1, and 46007.25 + 1/86400 is 06:00:01.
  EXPECT_EQ(Cell(*view, 0, 1), "06:00:01");
  EXPECT_EQ(Cell(*view, 1, 2), "Das Service-Passwort ist falsch!");
  EXPECT_EQ(view->Model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Text");

  // This entry reaches the view while it is open; it becomes row 2, and the selection moves there
  // from row 1.
  Report(view.get(), ptError, "TServiceConnector.DoConnect... abgewiesen");
  EXPECT_EQ(view->Model->rowCount(), 3);
  EXPECT_EQ(view->Grid->currentIndex().row(), 2);
  EXPECT_EQ(view->Grid->horizontalHeader()->sectionSize(0), 120);
  EXPECT_EQ(view->Grid->horizontalHeader()->sectionSize(1), 100);
  EXPECT_TRUE(SaveScreenshot(*view, "ViewProtokoll"));
}

TEST_F(ViewProtokollUtilsTest, The5001stRowFirstEmptiesTheGridButNotTheProtocol) {
  {
    // The block ends the lock before the view is built and before Report takes the lock itself.
    auto lock = manager.Lock();
    // 4999 entries leave room for exactly one more: the next Report fills the grid to 5000 rows,
    // and the one after it finds the grid full.
    for (int i = 0; i < 4999; ++i)
      manager.ProtocolItems().AddItem(ptInfo, 46007.5, "alt " + std::to_string(i));
  }
  auto view = Make();
  Report(view.get(), ptInfo, "Nummer 5000");
  EXPECT_EQ(view->Model->rowCount(), 5000);
  Report(view.get(), ptInfo, "danach");
  // The full grid is emptied before the new entry is added, so one row is left and not 5001 or
  // none.
  ASSERT_EQ(view->Model->rowCount(), 1);
  EXPECT_EQ(Cell(*view, 0, 2), "danach");
  EXPECT_EQ(view->Grid->currentIndex().row(), 0);
  // 4999 from the loop and two from Report: emptying the grid takes nothing from the manager's
  // list.
  EXPECT_EQ(manager.ProtocolItems().Count(), 5001u);
}

TEST_F(ViewProtokollUtilsTest, AHeaderClickSortsAndTheSecondTurnsTheOrder) {
  // The texts come in the order b, c, a, so the order of arrival differs from both text orders,
  // and each result below can come from one sort only.
  Report(nullptr, ptInfo, "b");
  Report(nullptr, ptInfo, "c");
  Report(nullptr, ptInfo, "a");
  auto view = Make();
  QHeaderView* header = view->Grid->horizontalHeader();
  // The header's signal is raised directly, which takes the same path as a click without depending
  // on where the header is drawn.
  emit header->sectionClicked(2);
  EXPECT_EQ(Cell(*view, 0, 2) + Cell(*view, 1, 2) + Cell(*view, 2, 2), "abc");
  emit header->sectionClicked(2);
  EXPECT_EQ(Cell(*view, 0, 2) + Cell(*view, 1, 2) + Cell(*view, 2, 2), "cba");
  // Another column starts ascending again, although the text column was last sorted descending; by
  // time this gives the order of arrival.
  emit header->sectionClicked(1);
  EXPECT_EQ(Cell(*view, 0, 2) + Cell(*view, 1, 2) + Cell(*view, 2, 2), "bca") << "by time";
}

TEST_F(ViewProtokollUtilsTest, DeleteTakesTheChosenEntryOnlyAndOnlyWhileTheListHoldsIt) {
  for (const char* text : {"eins", "zwei", "drei"}) Report(nullptr, ptInfo, text);
  auto view = Make();
  emit view->Grid->horizontalHeader()->sectionClicked(2);  // drei, eins, zwei
  // Row 1 is "eins" in the sorted grid but "zwei" in the list, so a delete that went by row would
  // hit the wrong entry.
  view->Grid->setCurrentIndex(view->Model->index(1, 0));
  // The number identifies the entry whatever row it is in; 0 would mean that no entry is focused.
  const uint64_t eins = view->FocusedEntryNumber();
  ASSERT_NE(eins, 0u);

  // After a no the question has been asked once and both grid and list are left alone.
  prompt.Answer(mrNo);
  EXPECT_FALSE(view->DeleteEntry(eins));
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "Eintrag wirklich löschen?");
  EXPECT_EQ(view->Model->rowCount(), 3);

  prompt.Answer(mrYes);
  EXPECT_TRUE(view->DeleteEntry(eins)) << "by its number, though the rows were sorted";
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"zwei", "drei"}));
  EXPECT_EQ(Cell(*view, 0, 2) + Cell(*view, 1, 2), "dreizwei");
  EXPECT_FALSE(view->DeleteEntry(eins)) << "gone already: no second question";
  // One question for the no and one for the yes; the third call found no entry under the number
  // and returned before asking.
  EXPECT_EQ(prompt.Asked.size(), 2u);

  // The main window clears the list beyond 5000 entries while the view still shows them.
  view->Grid->setCurrentIndex(view->Model->index(0, 0));
  // Row 0 is now "drei", whose number is taken while the list still holds it.
  const uint64_t drei = view->FocusedEntryNumber();
  {
    auto lock = manager.Lock();
    manager.ProtocolItems().Clear();
  }
  // The list has an entry again, so a delete with the old number could hit it if it went by
  // position.
  Report(view.get(), ptInfo, "neu nach dem Leeren");
  prompt.Answer(mrYes);
  EXPECT_FALSE(view->DeleteEntry(drei));
  EXPECT_EQ(ListTexts(), std::vector<std::string>{"neu nach dem Leeren"})
      << "the row is removed, no other entry of the list";
  // The call returned false, yet the stale row has left the view's entries too.
  EXPECT_EQ(view->Model->Entries().RowOfNumber(drei), -1);
}

// The context menu is filled through the menu manager, only for this view's grid over a row
// with an entry; its one entry deletes that row's entry after the question.
TEST_F(ViewProtokollUtilsTest, ThePopUpOffersDeleteOnlyForAnEntryOfItsOwnGrid) {
  // Declared before the view and the menu, so it is destroyed after them.
  TGlobal<MenuManagerFMXUtils::TMenuManager> menus(GlobalFMXMenuManager);
  for (const char* text : {"eins", "zwei"}) Report(nullptr, ptInfo, text);
  auto view = Make();
  QMenu menu;
  QWidget other;
  // A left-over item, so that an empty menu afterwards proves OnPopUp cleared it and did not
  // merely add nothing.
  menu.addAction("alt");
  view->Grid->setCurrentIndex(QModelIndex());
  view->OnPopUp(menu, view->Grid);
  EXPECT_TRUE(menu.actions().isEmpty()) << "no row focused: the old items go, none comes";

  // The focus is in the text column; it is the row that decides which entry the menu is for.
  view->Grid->setCurrentIndex(view->Model->index(1, 2));
  view->OnPopUp(menu, &other);
  EXPECT_TRUE(menu.actions().isEmpty()) << "a menu of another control";

  view->OnPopUp(menu, view->Grid);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text().toStdString(), "Eintrag löschen");
  EXPECT_NE(qobject_cast<MenuManagerFMXUtils::TMenuItemEx*>(menu.actions()[0]), nullptr);
  prompt.Answer(mrYes);
  // Row 1 is "zwei", so after the yes "eins" is what remains in the list.
  menu.actions()[0]->trigger();
  EXPECT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(ListTexts(), std::vector<std::string>{"eins"});
}

}  // namespace
