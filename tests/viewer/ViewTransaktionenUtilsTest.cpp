// The transactions view: what it shows for a search and a period, what each command sends
// through the hub, and that nothing acts on a row a whole-table push has removed.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "DesignConstants.h"
#include "HCControlsUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "TableViewFixture.h"
#include "Views/ViewTransaktionenUtils.h"
#include "VirtualKeys.h"

namespace {

// Fills the global transaction table, opens the view on a fixed clock and compares the rows, their
// looks and the hub events with what a search, a period, a command or a push should give. Most
// views come from Make, which stores the period in the global options first and then fills the
// list. The later tests lower the limits for sorting on the worker and for working in slices, so
// that even small tables take the paths of large ones, and hold the result against a second view
// filled in one go. Those limits are static members shared by all table views, so they are put
// back for the second view and at the end.
const TDateTime Today = EncodeDate(2026, 12, 16);  // a Wednesday

class ViewTransaktionenUtilsTest : public TableViewFixture {
 protected:
  // Without a message ID of its own a row gets "MSG-" and its ID. The row is returned by reference
  // so that a test can add attachments, reasons or colours before the view is made.
  TTransaction& Add(const std::string& id, TDateTime created, const std::string& from = "a@x.de",
                    const std::string& messageID = "") {
    TTransaction* t = GlobalTransactions->Add();
    t->SetID(id);
    t->SetCreated(created);
    t->SetFromEmailAddress(from);
    t->SetToEmailAddress("empfang@y.de");
    t->SetMessageID(messageID.empty() ? "MSG-" + id : messageID);
    return *t;
  }
  // What each row shows besides its texts, in list order.
  static std::vector<std::string> Looks(TTableViewBase& v) {
    std::vector<std::string> rows;
    const TMultiListModel& model = v.MultiList->Model();
    for (int i = 0; i < model.Count(); ++i) {
      // One text per row, with its ID in front, so a failed comparison names the row and the
      // property that differ.
      const TMultiRow& row = model.Row(i);
      rows.push_back(std::string(row.ID()) + " line " + std::to_string(row.Tag2) + " colour " +
                     std::to_string(row.UserColor) + " fill " + std::to_string(row.Fill) +
                     " height " + std::to_string(row.Height));
    }
    return rows;
  }
  std::unique_ptr<TViewTransaktionen> Make(const std::string& period = "Gesamter Zeitraum") {
    // Set before the view is built, since the view takes its period from the options.
    GlobalOptions->SetActiveTransactionTimeFilter(period);
    // The view's clock stands at Today + 0.4, which is 09:36, so "Heute" and "Gestern" do not
    // depend on the day the test runs.
    auto view = std::make_unique<TViewTransaktionen>(&host, [] { return Today + 0.4; });
    view->setGeometry(0, 0, host.width(), host.height());
    view->UpdateView();
    return view;
  }
};

TEST_F(ViewTransaktionenUtilsTest, SearchAndPeriodBothNarrowTheRowsNewestFirst) {
  // At noon, later than the view's clock, and still part of "Heute": the period is the whole day
  // and does not end at the present time.
  Add("T1", Today + 0.5, "müller@x.de");
  // The one row with this message ID; searched for within "Gestern" it matches the text but not
  // the day, so that case shows nothing.
  Add("T2", Today + 0.2, "schmidt@x.de", "ID-HEUTE");
  // Yesterday at 21:36, with the name in capitals and "UE": the search "mueller" finds it as well
  // as "müller" in T1.
  Add("T3", Today - 1 + 0.9, "MUELLER@y.de");
  // The 7th of December: in the current month but not in the current week.
  Add("T4", Today - 9, "weber@x.de");
  struct TCase {
    const char* Period;
    const char* Search;
    std::vector<std::string> Shown;
  } cases[] = {
      {"", "", {"T1", "T2"}},  // no stored choice: "Heute"
      {"Gesamter Zeitraum", "", {"T1", "T2", "T3", "T4"}},
      {"Gestern", "", {"T3"}},
      {"Gestern", "ID-HEUTE", {}},
      {"Aktuelle Woche", "mueller", {"T1", "T3"}},
      {"Aktueller Monat", "empfang", {"T1", "T2", "T3", "T4"}},
  };
  // The period goes in through the stored option, the search through the view, and UpdateView
  // applies both.
  for (const auto& c : cases) {
    auto view = Make(c.Period);
    view->SetSearchText(c.Search);
    view->UpdateView();
    EXPECT_EQ(ListIDs(*view), c.Shown) << c.Period << " / " << c.Search;
    // The records behind the rows have to be as many as the rows themselves.
    EXPECT_EQ(view->FilterRecords.Count(), static_cast<int>(c.Shown.size()));
  }
}

TEST_F(ViewTransaktionenUtilsTest, TheButtonsFollowTheSelectionAndPrintNeedsOnlyRows) {
  auto view = Make();
  EXPECT_FALSE(view->ButtonÖffnen->Enabled());
  EXPECT_FALSE(view->ButtonLöschen->Enabled());
  EXPECT_FALSE(view->ButtonDrucken->Enabled());
  Add("T1", Today);
  Add("T2", Today - 1);
  // The rows were added to the table directly, so the view does not know them before this update.
  view->UpdateView();
  EXPECT_EQ(view->SelectedIDs(), std::vector<std::string>{"T1"}) << "the first row is focused";
  EXPECT_TRUE(view->ButtonÖffnen->Enabled());
  EXPECT_TRUE(view->ButtonDrucken->Enabled());
  // With two rows chosen opening is off, as it takes a single row, while deleting takes several.
  Select(*view, {"T1", "T2"});
  view->MultiList->OnRowClick("T2");
  EXPECT_FALSE(view->ButtonÖffnen->Enabled());
  EXPECT_TRUE(view->ButtonLöschen->Enabled());
  EXPECT_TRUE(view->ButtonDrucken->Enabled()) << "printing prints all shown rows";
}

TEST_F(ViewTransaktionenUtilsTest, EachCommandRaisesItsHubEvents) {
  // Selected and the row acted on differ in some cases: a double click on T3 opens T3 while T1 is
  // selected, and the inline icon on T3 deletes T3 alone. The button, the Delete key and the menu
  // commands take the selected rows instead. Several rows are deleted from the bottom up, T3
  // before T1, and each has its edit window closed before its update is sent.
  struct TCase {
    const char* Name;
    std::vector<std::string> Selected;
    std::function<void(TViewTransaktionen&)> Act;
    // Queued before the command runs; cases without a question leave it empty.
    std::vector<TModalResult> Answers;
    std::vector<THubEvent> Expected;
    std::vector<std::string> RowsAfter;
  } cases[] = {
      {"Öffnen button",
       {"T2"},
       [](auto& v) { Click(v.ButtonÖffnen); },
       {},
       {{"EditTransaktion", "T2"}},
       {"T1", "T2", "T3"}},
      {"double click",
       {"T1"},
       [](auto& v) { v.MultiList->OnRowDblClick("T3"); },
       {},
       {{"EditTransaktion", "T3"}},
       {"T1", "T2", "T3"}},
      {"Enter",
       {"T1"},
       [](auto& v) {
         // An lvalue is needed here, as HandleKey is given a variable of its own for the key.
         uint16_t key = VK_RETURN;
         v.MultiList->HandleKey(key, 0, v.MultiList->KeyEvents);
       },
       {},
       {{"EditTransaktion", "T1"}},
       {"T1", "T2", "T3"}},  // the focused row
      {"Löschen, two rows, yes",
       {"T1", "T3"},
       [](auto& v) { Click(v.ButtonLöschen); },
       {mrYes},
       {{"CloseEdit", "T3"},
        {"UpdateTransaction", "T3", true},
        {"CloseEdit", "T1"},
        {"UpdateTransaction", "T1", true}},
       {"T2"}},
      {"Löschen, no",
       {"T1", "T3"},
       [](auto& v) { Click(v.ButtonLöschen); },
       {mrNo},
       {},
       {"T1", "T2", "T3"}},
      {"Delete key, yes",
       {"T2"},
       [](auto& v) {
         uint16_t key = VK_DELETE;
         v.MultiList->HandleKey(key, 0, v.MultiList->KeyEvents);
       },
       {mrYes},
       {{"CloseEdit", "T2"}, {"UpdateTransaction", "T2", true}},
       {"T1", "T3"}},
      {"inline icon, yes",
       {"T1"},
       [](auto& v) { v.InlineIconClick("T3"); },
       {mrYes},
       {{"CloseEdit", "T3"}, {"UpdateTransaction", "T3", true}},
       {"T1", "T2"}},
      {"Blockieren",
       {"T1", "T2"},
       [](auto& v) { v.MenuClick(CaptionText(35), "T1"); },
       {},
       {{"UpdateTransaction", "T1"}, {"UpdateTransaction", "T2"}},
       {"T1", "T2", "T3"}},
      {"Einfärben, then a colour",
       {"T2", "T3"},
       [](auto& v) { v.MenuClick(CaptionText(19), "T2"); },
       {},
       {{"GetColorPicker", "0"}, {"UpdateTransaction", "T2"}, {"UpdateTransaction", "T3"}},
       {"T1", "T2", "T3"}},
      {"period chosen",
       {"T1"},
       [](auto& v) { v.ZeitraumChosen("Heute"); },
       {},
       {{"SendOptionsToService", ""}},
       {"T1"}},
  };
  for (const auto& c : cases) {
    // Every case starts from three fresh rows, because a case may delete, block or colour them.
    GlobalTransactions->Clear();
    Add("T1", Today + 0.3);
    Add("T2", Today - 1);
    Add("T3", Today - 2);
    auto view = Make();
    Select(*view, c.Selected);
    for (TModalResult a : c.Answers) prompt.Answer(a);
    // Drops the events of building and selecting, so that those of the command remain.
    events.clear();
    c.Act(*view);
    // The colour command merely opens the picker and leaves its callback here. The updates of T2
    // and T3 follow when a colour is picked, so this has to come before the events are compared.
    if (colorClick) {
      colorClick(nullptr, 0xFF336699);
      // Reset, so that the next case does not pick a colour again.
      colorClick = nullptr;
      EXPECT_EQ(GlobalTransactions->ItemOfID("T3")->UserColor(), static_cast<int32_t>(0xFF336699));
    }
    EXPECT_EQ(events, c.Expected) << c.Name;
    EXPECT_EQ(ListIDs(*view), c.RowsAfter) << c.Name;
    // A deleted transaction must take its record along; a record whose ID is no longer in the
    // table would stand for a row that is gone.
    for (const TFilterRecord& r : view->FilterRecords)
      EXPECT_NE(GlobalTransactions->ItemOfID(r.ID()), nullptr)
          << c.Name << ": entry outlived its row";
  }
  // The questions in the order of the cases: 0 for the two rows with yes, 1 for the same rows with
  // no, 2 for the Delete key, 3 for the inline icon. The icon's question has no number, as it
  // concerns the one row it is on.
  EXPECT_EQ(prompt.Asked.at(0).Text, "2 Transaktionen wirklich löschen?");
  EXPECT_EQ(prompt.Asked.at(2).Text, "1 Transaktion wirklich löschen?");
  EXPECT_EQ(prompt.Asked.at(3).Text, "Transaktion wirklich löschen?");
  // Stored by the last case, as Make sets the whole period again for each of them.
  EXPECT_EQ(GlobalOptions->ActiveTransactionTimeFilter(), "Heute");
}

TEST_F(ViewTransaktionenUtilsTest, BlockingTogglesAndRecordsWhoDidIt) {
  GlobalOptions->SetServerName("Zentrale");
  // The reference stays good through the test because the row is changed in place and not
  // replaced.
  TTransaction& t = Add("T1", Today);
  auto view = Make();
  // T1 is selected without a click, being the first row of the new view.
  view->BlockedAllSelectedTransactions();
  ASSERT_TRUE(t.Blocket());
  // Each toggle adds an event and removes none: the block is event 0, its removal event 1.
  ASSERT_EQ(t.TransactionEvents().Count(), 1);
  EXPECT_EQ(t.TransactionEvents().GetItem(0)->EventType(), EventTypeBlocked);
  EXPECT_EQ(t.TransactionEvents().GetItem(0)->Partner(), "Zentrale");
  EXPECT_EQ(t.TransactionEvents().GetItem(0)->Info(), "vom Server geblockt");
  view->BlockedAllSelectedTransactions();
  EXPECT_FALSE(t.Blocket());
  EXPECT_EQ(t.TransactionEvents().GetItem(1)->EventType(), EventTypeUnBlocked);
  EXPECT_EQ(t.TransactionEvents().GetItem(1)->Info(), "Blockierung vom Server aufgehoben");
}

TEST_F(ViewTransaktionenUtilsTest, ActionsSkipTheRowsAPushedReplacementRemoved) {
  Add("T1", Today);
  Add("T2", Today - 1);
  Add("T3", Today - 2);
  auto view = Make();
  Select(*view, {"T1", "T2", "T3"});
  // The service pushes the whole table without T2: every row object is replaced.
  const std::string pushed = [] {
    // A table of its own, written to text and thrown away; just the text reaches the view's table,
    // as with a push.
    TTransactions other;
    for (const char* id : {"T1", "T3"}) {
      TTransaction* t = other.Add();
      t->SetID(id);
      t->SetCreated(Today);
    }
    return other.SaveToString();
  }();
  ASSERT_TRUE(GlobalTransactions->LoadFromString(pushed));
  // A repaint and not an update: the list keeps its three rows, T2 among them, although the table
  // has two.
  view->RepaintList();
  Shoot("ViewTransaktionenAfterPush");  // paints T2's row empty, reads no freed row

  view->Drucken();
  ASSERT_EQ(print.Calls.size(), 1u);
  // Printing goes through the shown rows and leaves out T2, for which the table has no
  // transaction.
  EXPECT_EQ(print.Calls[0].IDs, (std::vector<std::string>{"T1", "T3"}));

  prompt.Answer(mrYes);
  events.clear();
  // All three rows are selected, but just T3 and T1 raise events; T2 goes from the list without
  // one.
  view->DeleteAllSelectedItems();
  EXPECT_EQ(events, (std::vector<THubEvent>{{"CloseEdit", "T3"},
                                            {"UpdateTransaction", "T3", true},
                                            {"CloseEdit", "T1"},
                                            {"UpdateTransaction", "T1", true}}));
  EXPECT_EQ(GlobalTransactions->Count(), 0);
  EXPECT_TRUE(ListIDs(*view).empty());
  events.clear();
  view->MenuClick(CaptionText(0), "T2");  // a menu opened before the push
  EXPECT_TRUE(events.empty());
}

TEST_F(ViewTransaktionenUtilsTest, SortsByTheClickedColumnAndGroupsDaysOnlyByTheFirst) {
  // The sizes 900, 2048 and 10 sort differently as text (10, 2048, 900) and as numbers (10, 900,
  // 2048), so the order T3, T1, T2 further down shows that numbers are compared.
  Add("T1", Today + 0.5).Attachments().Add()->SetSize(900);
  Add("T2", Today + 0.1).Attachments().Add()->SetSize(2048);
  Add("T3", Today - 1).Attachments().Add()->SetSize(10);
  auto view = Make();
  // One character per row, "-" for a row with the dashed line and "." for one without.
  auto dashed = [&] {
    std::string s;
    for (int i = 0; i < view->MultiList->Model().Count(); ++i)
      s += view->MultiList->Model().Row(i).Tag2 == 1 ? '-' : '.';
    return s;
  };
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"T1", "T2", "T3"}));
  // The line belongs to the last row before the day changes: T2 is the last of today, T3 is
  // yesterday.
  EXPECT_EQ(dashed(), ".-.") << "a dashed line before the new day";
  view->SortByColumn(0);  // the sort column again: oldest first
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"T3", "T2", "T1"}));
  // With the order turned T3 comes first and is the last row of its day, so the line moves to it.
  EXPECT_EQ(dashed(), "-..");
  view->SortByColumn(7);  // "Größe": by the byte total
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"T3", "T1", "T2"}));
  // By size the days are mixed, so no row has a day line.
  EXPECT_EQ(dashed(), "...");
}

// A row is one text line high unless it has attachments or reasons to show, each a line of
// its own; a pushed change that adds or drops a line moves the rows below it.
TEST_F(ViewTransaktionenUtilsTest, RowsAreAsHighAsTheLinesTheyShow) {
  // A bare row is 26 high and each further line adds 20: one attachment makes 46, an attachment
  // and a reason 66.
  Add("T1", Today + 0.4);
  Add("T2", Today + 0.3).Attachments().Add()->SetFileName("rechnung.pdf");
  TTransaction& both = Add("T3", Today + 0.2);
  both.Attachments().Add()->SetFileName("bild.png");
  both.SetRechteFehlerSenden("darf nicht senden");
  Add("T4", Today + 0.1).SetBlocket(true);
  Add("T5", Today);
  auto view = Make();
  TMultiListModel& model = view->MultiList->Model();
  ASSERT_EQ(ListIDs(*view), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
  // Looks the row up by its ID on each call, so it stays right when rows move or change.
  auto height = [&](const char* id) { return model.Row(model.IndexOfID(id)).Height; };
  EXPECT_EQ(height("T1"), 26);
  EXPECT_EQ(height("T2"), 46);
  EXPECT_EQ(height("T3"), 66);
  EXPECT_EQ(height("T4"), 46) << "blocked: its reason line";
  EXPECT_EQ(height("T5"), 26);
  // The distance from the first row to the fifth is the sum of the four heights between them, 184.
  EXPECT_EQ(model.Row(4).Y - model.Row(0).Y, 26 + 46 + 66 + 46);

  const double before = model.Row(model.IndexOfID("T5")).Y;
  GlobalTransactions->ItemOfID("T1")->SetBlocket(true);
  view->ApplyRowChange(TTableKind::Transactions, "T1", TRowChange::Changed);
  // The change is carried out in the event loop, so the new height is there only after this.
  QApplication::processEvents();
  EXPECT_EQ(height("T1"), 46);
  EXPECT_EQ(model.Row(model.IndexOfID("T5")).Y, before + 20) << "the rows below moved down";
}

TEST_F(ViewTransaktionenUtilsTest, ScreenshotOfAFullList) {
  for (int i = 0; i < 300; ++i) {
    // The rows are 0.05 day, or 72 minutes, apart, which makes 20 a day. The 300 reach back about
    // 14 days before today, so the current week shows a part of them, and that part must still be
    // more than 50.
    TTransaction& t = Add("T" + std::to_string(1000 + i), Today + 0.9 - i * 0.05,
                          "teilnehmer" + std::to_string(i % 17) + "@velmaris.example");
    t.SetFromIdentityID(std::to_string(1000000000 + i * 7919));
    t.SetExpiryDate(Today + 30);
    t.SetTransactionState(i % 5 == 0 ? TransactionStateReady : TransactionStateOpen);
    TAttachment* attachment = t.Attachments().Add();
    attachment->SetFileName("Angebot-" + std::to_string(i) + ".pdf");
    attachment->SetSize(1024 * (i + 1));
    // The different steps of 7, 11 and 13 spread reasons, blocks and colours over the list, so
    // rows of several heights and fills stand next to each other in the picture.
    if (i % 7 == 3) t.SetRechteFehlerEmpfangen("Empfänger darf nicht empfangen");
    if (i % 11 == 4) t.SetBlocket(true);
    if (i % 13 == 2) t.SetUserColor(static_cast<int32_t>(0xFFFFF2CC));
  }
  auto view = Make("Aktuelle Woche");
  EXPECT_GT(view->FilterRecords.Count(), 50);
  Shoot("ViewTransaktionen");
}

}  // namespace

// The view is kept across switches: shown again it starts as one built anew would, from
// the rows it followed meanwhile, without being built again.
TEST_F(ViewTransaktionenUtilsTest, AKeptViewShownAgainStartsAfreshWithTheRowsOfMeanwhile) {
  Add("T1", Today + 0.5, "a@x.de", "M3");
  Add("T2", Today + 0.2, "b@x.de", "M1");
  Add("T3", Today - 1, "c@x.de", "M2");
  GlobalOptions->SetActiveTransactionTimeFilter("Gesamter Zeitraum");
  // Holds the view while another one is shown; this is what lets the pointer taken below stay good
  // after the shown widget is destroyed.
  auto slot = std::make_shared<TKeptViewSlot>();
  // Counts the views made by the factory. Those of fresh are built directly and do not count.
  int built = 0;
  TViewFactory factory = KeptViewFactory(
      [&built](QWidget* parent) -> std::unique_ptr<TViewBase> {
        ++built;
        return std::make_unique<TViewTransaktionen>(parent, [] { return Today + 0.4; });
      },
      slot);
  // The yardstick: a view built at this moment from the same table and stored period, with its
  // first row selected and no search.
  auto fresh = [this] {
    auto v = std::make_unique<TViewTransaktionen>(&host, [] { return Today + 0.4; });
    return ListIDs(*v);
  };
  struct TCase {
    const char* Name;
    std::function<void(TViewTransaktionen&)> WhileShown;
    std::function<void(TViewBase&)> WhileAside;
  } cases[] = {
      {"sorted, searched and a row selected; a row came and one went",
       [](auto& v) {
         // Sort, search and selection are the user's own state, which must be gone when the view
         // comes back.
         v.SortByColumn(4);
         v.SetSearchText("x.de");
         v.UpdateView();
         v.SelectOnly("T3");
       },
       [this](TViewBase& v) {
         // The new row is the newest and T2 goes, so the view should return with T4, T1, T3. With
         // "Heute" stored in the next case that becomes T4, T1, and the last case adds T5 behind
         // them.
         Add("T4", Today + 0.6, "d@x.de", "M0");
         v.ApplyRowChange(TTableKind::Transactions, "T4", TRowChange::Added);
         GlobalTransactions->DeleteItem("T2");
         v.ApplyRowChange(TTableKind::Transactions, "T2", TRowChange::Deleted);
       }},
      {"the stored period changed", [](auto&) {},
       [](TViewBase&) { GlobalOptions->SetActiveTransactionTimeFilter("Heute"); }},
      {"a whole table came (its rebuild waits)", [](auto&) {},
       [this](TViewBase& v) {
         auto& table = dynamic_cast<TTableViewBase&>(v);
         const std::vector<std::string> before = ListIDs(table);
         // T5 is put into the table without a row change, so only a full rebuild can bring it into
         // the list.
         Add("T5", Today + 0.1);
         v.UpdateView();
         // UpdateView on a view put aside is remembered and not carried out; the list gets T5 when
         // the view is shown again.
         EXPECT_EQ(ListIDs(table), before) << "no rebuild while put aside";
       }},
  };
  auto shown = factory(&host);
  auto* view = dynamic_cast<TViewTransaktionen*>(shown->Shown());
  ASSERT_NE(view, nullptr);
  for (const auto& c : cases) {
    c.WhileShown(*view);
    // Destroying the shown widget puts the view into the slot and does not delete it.
    shown.reset();  // another view is switched to
    ASSERT_EQ(slot->ViewAside(), view) << c.Name;
    c.WhileAside(*view);
    shown = factory(&host);
    EXPECT_EQ(shown->Shown(), view) << c.Name;
    EXPECT_EQ(view->SearchText(), "") << c.Name;
    EXPECT_EQ(view->MultiList->MultiColumns().SortColumn, 0) << c.Name;
    // Taken after the view is back, so that both have seen the same table and the same stored
    // period.
    const std::vector<std::string> expected = fresh();
    EXPECT_EQ(ListIDs(*view), expected) << c.Name;
    EXPECT_EQ(view->SelectedIDs(), std::vector<std::string>(expected.begin(), expected.begin() + 1))
        << c.Name;
  }
  // Three switches away and back, and still the one view that was built at the start.
  EXPECT_EQ(built, 1);
}

// A sort on the worker ends as a sort in one go: the same order, the same group lines,
// colours and heights on the same rows, with the rows pushed while it ran in their places
// and the user's selection and focus kept; the list shows the old order until then.
TEST_F(ViewTransaktionenUtilsTest, ASortOffTheGuiThreadEndsAsASortInOneGo) {
  for (int i = 0; i < 40; ++i) {
    // The 40 rows lie on seven days with three times each, so several share the same moment, as T0
    // and T21 do. The message numbers (i * 13) % 40 give each value from 0 to 39 once, in a mixed
    // order.
    TTransaction& t =
        Add("T" + std::to_string(i), Today - (i % 7) + 0.01 * (i % 3),
            "u" + std::to_string(i % 5) + "@x.de", "M" + std::to_string((i * 13) % 40));
    if (i % 6 == 0) t.SetUserColor(static_cast<int32_t>(0xFF00AA00u + i));
    if (i % 4 == 0) t.SetRechteFehlerSenden("nicht erlaubt");
  }
  auto view = Make();
  const auto looks = Looks;
  struct TCase {
    int Column;  // -1: a refilter by the search text instead of a caption click
    std::function<void(TViewTransaktionen&)> Meanwhile;
  } cases[] = {
      {4, [](auto&) {}},  // the day lines go
      {4, [](auto&) {}},  // the same caption again: newest first turns oldest first
      {0, [](auto&) {}},  // back to the first column: the day lines come again
      {1,
       [this](TViewTransaktionen& v) {
         // While the worker still sorts the old rows, one row comes, T3 gets another sender and T8
         // goes, so the order it delivers is out of date in three ways and has to be brought up to
         // the table.
         Add("NEU", Today, "a@x.de");
         v.ApplyRowChange(TTableKind::Transactions, "NEU", TRowChange::Added);
         GlobalTransactions->ItemOfID("T3")->SetFromEmailAddress("zz@x.de");
         v.ApplyRowChange(TTableKind::Transactions, "T3", TRowChange::Changed);
         GlobalTransactions->DeleteItem("T8");
         v.ApplyRowChange(TTableKind::Transactions, "T8", TRowChange::Deleted);
       }},
      {0, [](TViewTransaktionen& v) { v.RepaintList(); }},
      {-1, [](auto&) {}},  // fewer rows: laid out from the entries the worker made
  };
  const int before = TTableViewBase::SortOffThreadFrom;
  // With a limit of 0 even these 40 rows are sorted on the worker.
  TTableViewBase::SortOffThreadFrom = 0;
  // The view is the same in all cases and keeps its sorting from one to the next, which is why the
  // second click on column 4 turns the order.
  for (const auto& c : cases) {
    // T20 has the sender u0 and stays in the list in the last case, whose search is "u0"; T9 has
    // u4 and drops out. The focus is on T20 so that it can be checked in each case.
    Select(*view, {"T9", "T20"});
    view->MultiList->Model().SetFocusedItem(view->MultiList->Model().IndexOfID("T20"));
    const std::vector<std::string> shown = ListIDs(*view);
    if (c.Column >= 0) {
      view->SortByColumn(c.Column);
    } else {
      view->SetSearchText("u0");
      view->Rebuild();
    }
    ASSERT_TRUE(view->SortPending());
    // The old order is still shown after the sort was asked for, since the result has not been
    // taken over yet.
    EXPECT_EQ(ListIDs(*view), shown);
    c.Meanwhile(*view);
    // Running the event loop is what lets the worker's result arrive. The count of turns keeps a
    // sort that does not end from hanging the test.
    for (int turn = 0; turn < 2000 && view->SortPending(); ++turn) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(view->SortPending());
    // Back to the usual limit, so that the second view is sorted at once and needs no waiting.
    TTableViewBase::SortOffThreadFrom = before;
    auto inOneGo = Make();
    // Column and direction are set directly, as a SortByColumn on a new view could turn the
    // direction.
    inOneGo->MultiList->MultiColumns().SortColumn = view->MultiList->MultiColumns().SortColumn;
    inOneGo->MultiList->MultiColumns().SortDirection =
        view->MultiList->MultiColumns().SortDirection;
    inOneGo->SetSearchText(view->SearchText());
    inOneGo->UpdateView();
    // Down to 0 again for the next case, after the second view has been filled.
    TTableViewBase::SortOffThreadFrom = 0;
    EXPECT_EQ(ListIDs(*view), ListIDs(*inOneGo)) << "column " << c.Column;
    // The one in one go has only its first row selected.
    Select(*inOneGo, {"T9", "T20"});
    EXPECT_EQ(looks(*view), looks(*inOneGo)) << "column " << c.Column;
    EXPECT_EQ(view->SelectedIDs(), inOneGo->SelectedIDs()) << "column " << c.Column;
    const TMultiListModel& model = view->MultiList->Model();
    ASSERT_GE(model.FocusedItem(), 0);
    // The focus has to follow the row T20 to its new place and not stay on the old row number.
    EXPECT_EQ(model.Row(model.FocusedItem()).ID(), "T20") << "column " << c.Column;
    // The entries' index by ID agrees with the list.
    for (int i = 0; i < model.Count(); ++i)
      ASSERT_EQ(view->FilterRecords.IndexOfID(model.Row(i).ID()), i) << "column " << c.Column;
  }
  TTableViewBase::SortOffThreadFrom = before;
}

// A change of period with a large table is made in slices (the table walked, the keys read,
// the rows laid out), the sort on the worker; a push that comes at any step of it is placed
// where it belongs, and the list ends as a change in one go leaves it, with the user's
// chosen rows still chosen.
TEST_F(ViewTransaktionenUtilsTest, APeriodChangeInSlicesEndsAsOneInOneGo) {
  // The rows lie on ten days. Yesterday has those with i % 10 == 1, that is T1, T11, T21, T31, T41
  // and T51.
  for (int i = 0; i < 60; ++i) {
    TTransaction& t = Add("T" + std::to_string(i), Today - (i % 10) + 0.01 * (i % 7),
                          "u" + std::to_string(i % 5) + "@x.de");
    if (i % 6 == 0) t.SetUserColor(static_cast<int32_t>(0xFF00AA00u + i));
    if (i % 4 == 0) t.SetRechteFehlerSenden("nicht erlaubt");
  }
  // Numbers the pushed rows, so that each push adds a row with an ID of its own.
  int pushes = 0;
  auto push = [this, &pushes](TViewTransaktionen& v) {
    const std::string id = "NEU" + std::to_string(++pushes);
    Add(id, Today - 1 + 0.5, "a@x.de");
    v.ApplyRowChange(TTableKind::Transactions, id, TRowChange::Added);
    if (TTransaction* t = GlobalTransactions->ItemOfID("T3")) {
      // T3 moves from three days ago to yesterday at 22:48, so a changed row can come into
      // "Gestern" that was not in it before.
      t->SetCreated(Today - 1 + 0.95);
      v.ApplyRowChange(TTableKind::Transactions, "T3", TRowChange::Changed);
    }
    // A row near the table's start goes: the rows after it move up a place.
    if (GlobalTransactions->ItemOfID("T2")) {
      // Happens in the first push alone, as T2 is not put back afterwards.
      GlobalTransactions->DeleteItem("T2");
      v.ApplyRowChange(TTableKind::Transactions, "T2", TRowChange::Deleted);
    }
  };
  const int sliceRows = TTableViewBase::SliceRows, sliceMs = TTableViewBase::SliceMilliseconds;
  const int from = TTableViewBase::SortOffThreadFrom;
  struct TCase {
    const char* Period;
    // The turn of the event loop before which the push is made: 0 comes before any slice has run,
    // higher ones fall into later steps. If the change has ended by then, no push is made.
    int PushAtTurn;  // -1: no push
  } cases[] = {
      {"Gesamter Zeitraum", -1}, {"Gestern", 0},  {"Gesamter Zeitraum", 3}, {"Aktuelle Woche", 9},
      {"Gesamter Zeitraum", 16}, {"Gestern", 25},
  };
  auto view = Make("Gestern");
  for (const auto& c : cases) {
    // Seven rows to a slice and no time limit to wait for split the work on 60 rows into many
    // small steps, so a push can fall between them.
    TTableViewBase::SliceRows = 7;
    TTableViewBase::SliceMilliseconds = 0;
    TTableViewBase::SortOffThreadFrom = 0;
    // Both rows are of yesterday and therefore in each of the periods used here, so the selection
    // has to survive every change.
    Select(*view, {"T11", "T21"});
    view->MultiList->Model().SetFocusedItem(view->MultiList->Model().IndexOfID("T21"));
    view->ZeitraumChosen(c.Period);
    EXPECT_TRUE(view->SortPending()) << c.Period;
    // A report asked for while the table is walked shows the rows the change ends with.
    print.Calls.clear();
    // Asked for while the change is pending, the report is held back: no print call is made yet,
    // and one follows after the end with the final rows, pushed ones included.
    view->Drucken();
    EXPECT_TRUE(print.Calls.empty()) << c.Period;
    for (int turn = 0; turn < 5000 && view->SortPending(); ++turn) {
      // Before the events of this turn are processed, so at turn 0 the push precedes the first of
      // them.
      if (turn == c.PushAtTurn) push(*view);
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(view->SortPending()) << c.Period;
    ASSERT_EQ(print.Calls.size(), 1u) << c.Period;
    EXPECT_EQ(print.Calls[0].IDs, ListIDs(*view)) << c.Period;
    // All three limits go back before Make, so that the second view is filled in one go.
    TTableViewBase::SliceRows = sliceRows;
    TTableViewBase::SliceMilliseconds = sliceMs;
    TTableViewBase::SortOffThreadFrom = from;
    auto inOneGo = Make(c.Period);
    EXPECT_EQ(ListIDs(*view), ListIDs(*inOneGo)) << c.Period << " " << c.PushAtTurn;
    // The second view starts with its first row selected; it gets the same selection before the
    // looks are compared.
    Select(*inOneGo, view->SelectedIDs());
    EXPECT_EQ(Looks(*view), Looks(*inOneGo)) << c.Period << " " << c.PushAtTurn;
    const TMultiListModel& model = view->MultiList->Model();
    for (const char* chosen : {"T11", "T21"})
      EXPECT_TRUE(model.Row(model.IndexOfID(chosen)).Selected) << c.Period << " " << chosen;
    ASSERT_GE(model.FocusedItem(), 0);
    EXPECT_EQ(model.Row(model.FocusedItem()).ID(), "T21") << c.Period;
    for (int i = 0; i < model.Count(); ++i)
      ASSERT_EQ(view->FilterRecords.IndexOfID(model.Row(i).ID()), i) << c.Period;
  }
}

namespace {

// A view whose table fails for one row, as a broken row would.
class TFailingView : public TViewTransaktionen {
 public:
  using TViewTransaktionen::TViewTransaktionen;
  // The ID whose lookup throws. It is set after the view has been filled, so building the list
  // does not run into the failure.
  std::string Fails;

 protected:
  // The mouse handler looks the transaction up through this method, so throwing here makes the
  // handler fail for one row and leaves the others as they are.
  TVisibleCollectionItem* RowOfID(std::string_view id) const override {
    if (id == Fails) throw std::runtime_error("Zeile kaputt");
    return TViewTransaktionen::RowOfID(id);
  }
};

}  // namespace

// The inline delete icon stays on a row whose transaction is there and leaves one a push
// removed; a failure in the handler is reported with its name and the handler goes on.
TEST_F(ViewTransaktionenUtilsTest, MouseMoveKeepsTheIconOnLiveRowsAndReportsAFailure) {
  Add("T1", Today + 0.5);
  Add("T2", Today + 0.4);
  Add("T3", Today + 0.3);
  GlobalOptions->SetActiveTransactionTimeFilter("Gesamter Zeitraum");
  // Built by hand because Make creates the plain view and not this one.
  TFailingView view(&host, [] { return Today + 0.4; });
  view.setGeometry(0, 0, host.width(), host.height());
  view.UpdateView();
  TMultiListModel& model = view.MultiList->Model();
  // First the model puts the icon on the row, then the view's handler may take it away again. The
  // result is true if the icon is still on that row afterwards.
  auto hover = [&](const std::string& id) {
    const int index = model.IndexOfID(id);
    model.DeleteHoverMove(index, 990, 18, 1000);
    view.TransactionOnMouseMove(id, QPointF(990, 18));
    return model.DeleteItem() == index;
  };
  TProtocolManager* protocol = GlobalProtocolManager;
  ASSERT_NE(protocol, nullptr);
  // The protocol may hold entries already, so the new one is counted from here; the old count is
  // also its index.
  const size_t reportsBefore = protocol->ProtocolItems().Count();
  EXPECT_TRUE(hover("T1"));
  GlobalTransactions->DeleteItem("T2");  // a push took it; the list shows it until refreshed
  EXPECT_FALSE(hover("T2"));
  view.Fails = "T3";
  // The exception has to be caught in the handler; what hover returns for this row is left open.
  EXPECT_NO_THROW(hover("T3"));
  const TProtocolItems& reports = protocol->ProtocolItems();
  ASSERT_EQ(reports.Count(), reportsBefore + 1);
  EXPECT_EQ(reports.GetItem(reportsBefore).ProtocolType, ptException);
  EXPECT_EQ(reports.GetItem(reportsBefore).Text,
            "TViewTransaktionen.TransactionOnMouseMove... Zeile kaputt");
  view.Fails.clear();
  // After the failure the handler works as before for a row that is there.
  EXPECT_TRUE(hover("T1"));
}
