// The connections view: its cells, "Trennen" for the participant last picked, deleting,
// the context menu, and rows a push removed.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <utility>

#include "DesignConstants.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "TableViewFixture.h"
#include "Views/ViewConnectionsUtils.h"

namespace {

// Fixture for the connections view. The tests fill GlobalConnections through Add first and call
// Make afterwards, so the view is built over rows that exist already.
class ViewConnectionsUtilsTest : public TableViewFixture {
 protected:
  TConnection& Add(const std::string& id, bool connected, const std::string& email = "",
                   TDateTime created = 46000) {
    TConnection* c = GlobalConnections->Add();
    c->SetID(id);
    c->SetCreated(created);
    c->SetConnected(connected);
    c->SetEmailAdresse(email.empty() ? id + "@x.de" : email);
    return *c;
  }
  // The view is a child of host but is owned by the returned pointer, so it is gone before the
  // fixture's host.
  std::unique_ptr<TViewConnections> Make() {
    auto view = std::make_unique<TViewConnections>(&host);
    view->setGeometry(0, 0, host.width(), host.height());
    return view;
  }
};

TEST_F(ViewConnectionsUtilsTest, CommandsReachTheHubForTheRightParticipant) {
  // One row per command: the rows selected beforehand, the action, the answers laid ready for the
  // prompt and the hub events that must follow, compared in order and in full.
  struct TCase {
    const char* Name;
    std::vector<std::string> Selected;
    std::function<void(TViewConnections&)> Act;
    std::vector<TModalResult> Answers;
    std::vector<THubEvent> Expected;
  } cases[] = {
      {"Trennen on the clicked, connected row",
       {"C1"},
       [](auto& v) {
         // The row handler is called by hand after Select has chosen the same row, so the clicked
         // row and the drawn selection agree.
         v.MultiList->OnRowClick("C1");
         Click(v.ButtonTrennen);
       },
       {mrYes},
       {{"ConnectionDisconnect", "C1"}}},
      {"Trennen answered no",
       {"C1"},
       [](auto& v) {
         v.MultiList->OnRowClick("C1");
         Click(v.ButtonTrennen);
       },
       {mrNo},
       {}},
      {"Trennen on a disconnected row is disabled",
       {"C2"},
       [](auto& v) {
         v.MultiList->OnRowClick("C2");
         EXPECT_FALSE(v.ButtonTrennen->Enabled());
         // A yes lies ready for this case, so a click that got through the disabled button would
         // show up as an event.
         Click(v.ButtonTrennen);
       },
       {mrYes},
       {}},
      {"inline icon disconnects",
       {"C1"},
       [](auto& v) { v.InlineIconClick("C3"); },
       {mrYes},
       {{"ConnectionDisconnect", "C3"}}},
      {"menu Trennen acts on the active one",
       {"C3"},
       [](auto& v) {
         // The menu has to be built before it is clicked, because MenuEntries also makes its row
         // the active one.
         v.MenuEntries("C3");
         v.MenuClick(CaptionText(34), "C3");
       },
       {mrYes},
       {{"ConnectionDisconnect", "C3"}}},
      {"Löschen two rows",
       {"C1", "C3"},
       [](auto& v) { Click(v.ButtonLöschen); },
       {mrYes},
       {{"UpdateConnection", "C1", true}, {"UpdateConnection", "C3", true}}},
  };
  for (const auto& c : cases) {
    // The table is global, so the rows of the case before must go. The prompt is not reset, and
    // its Asked list grows over all the cases.
    GlobalConnections->Clear();
    Add("C1", true, "", 46003);
    Add("C2", false, "", 46002);
    Add("C3", true, "", 46001);
    auto view = Make();
    Select(*view, c.Selected);
    for (TModalResult a : c.Answers) prompt.Answer(a);
    // Whatever building the view and selecting rows sent does not count, only what Act sends.
    events.clear();
    c.Act(*view);
    EXPECT_EQ(events, c.Expected) << c.Name;
  }
  // Asked runs across the whole table: the first entry comes from the first case, the last from
  // "Löschen two rows", whose text counts the selected rows.
  EXPECT_EQ(prompt.Asked.at(0).Text, "Verbindung wirklich trennen?");
  EXPECT_EQ(prompt.Asked.back().Text, "2 Verbindungen wirklich löschen?");
}

TEST_F(ViewConnectionsUtilsTest, DeletedRowsLeaveTheTableAndTheListAfterTheRefresh) {
  Add("C1", true);
  Add("C2", false);
  auto view = Make();
  Select(*view, {"C2"});
  view->MultiList->OnRowClick("C2");
  prompt.Answer(mrYes);
  view->DeleteAllSelectedItems();
  // Deleting works in two steps. The record and its entry in FilterRecords go at once, while the
  // drawn list keeps two rows until UpdateListe runs. Code that runs in between has to cope with a
  // row that has no record.
  EXPECT_EQ(GlobalConnections->ConnectionOfID("C2"), nullptr);
  EXPECT_EQ(view->FilterRecords.IndexOfID("C2"), -1);
  EXPECT_EQ(ListIDs(*view).size(), 2u) << "an empty row until the refresh";
  EXPECT_TRUE(view->TimerUpdateView->isActive());
  // Called directly instead of waiting for the timer that the deletion started.
  view->UpdateListe();
  EXPECT_EQ(ListIDs(*view), std::vector<std::string>{"C1"});
}

TEST_F(ViewConnectionsUtilsTest, TheMenuOffersTrennenOnlyForOneRowAndEnablesItWhenConnected) {
  Add("C1", true);
  Add("C2", false);
  auto view = Make();
  using E = TTableViewBase::TMenuEntry;
  Select(*view, {"C2"});
  EXPECT_EQ(view->MenuEntries("C2"), (std::vector<E>{{"Trennen", "pci_card_delete.png", false},
                                                     {"-", {}, true},
                                                     {"Löschen", "DeleteMini.png", true},
                                                     {"Drucken", "printer.png", true}}));
  // MenuEntries has a side effect: asked for the only selected row, it makes that row active.
  EXPECT_EQ(view->ActiveID, "C2");
  Select(*view, {"C1", "C2"});
  // With two rows selected, "Trennen" and its separator are left out altogether, not merely
  // disabled.
  EXPECT_EQ(view->MenuEntries("C1"), (std::vector<E>{{"Löschen", "DeleteMini.png", true},
                                                     {"Drucken", "printer.png", true}}));
  EXPECT_EQ(view->ActiveID, "C2") << "a larger selection keeps the active row";
}

TEST_F(ViewConnectionsUtilsTest, SearchesTheAddressAndPrintsTheShownRowsWithTheSearchText) {
  // The name "Müller" does not occur in the address, so a search for it tells the two fields
  // apart.
  Add("C1", true, "anna@example.org").SetEmailName("Müller");
  Add("C2", false, "bernd@example.org");
  auto view = Make();
  view->SetSearchText("müller");
  view->UpdateListe();
  EXPECT_TRUE(ListIDs(*view).empty()) << "the name is shown, the address is searched";
  // Capitals find the address written in small letters, so the search ignores case.
  view->SetSearchText("ANNA");
  view->UpdateListe();
  EXPECT_EQ(ListIDs(*view), std::vector<std::string>{"C1"});
  GlobalConnections->Clear();  // a push empties the table before the print
  view->Drucken();
  ASSERT_EQ(print.Calls.size(), 1u);
  EXPECT_EQ(print.Calls[0].Report, "Connections");
  // The list was filled with C1 before the table was emptied. The report is still asked for once,
  // with the search text, but a row without a record gives it no ID.
  EXPECT_TRUE(print.Calls[0].IDs.empty());
  EXPECT_EQ(print.Calls[0].Suchtext, "ANNA");
}

// "Trennen" follows the row the list draws as chosen, and the menu's "Trennen" acts on the
// menu's own row whatever became active while the menu was open.
TEST_F(ViewConnectionsUtilsTest, TrennenFollowsTheDrawnSelectionAndTheMenusRow) {
  Add("C1", true, "anna@example.org", 46003);
  Add("C3", true, "carla@example.org", 46001);
  auto view = Make();
  Select(*view, {"C1"});
  view->MultiList->OnRowClick("C1");
  EXPECT_TRUE(view->ButtonTrennen->Enabled());
  EXPECT_EQ(view->ActiveConnection(), GlobalConnections->ConnectionOfID("C1"));
  // A search leaves the clicked row out: nothing is drawn chosen, so nothing is active.
  view->SetSearchText("carla");
  // The search text takes effect only with the refresh, which also drops the selection of a row
  // that is no longer listed and disables the button.
  view->UpdateListe();
  EXPECT_EQ(ListIDs(*view), std::vector<std::string>{"C3"});
  EXPECT_TRUE(view->SelectedIDs().empty());
  EXPECT_FALSE(view->ButtonTrennen->Enabled());
  EXPECT_EQ(view->ActiveConnection(), nullptr);
  // Drawn selected without a click (the user's place put back): the buttons agree.
  Select(*view, {"C3"});
  // No OnRowClick here: the active row has to be taken from the selection alone.
  view->RepaintList();
  view->UpdateListe();
  EXPECT_TRUE(view->ButtonTrennen->Enabled());
  EXPECT_EQ(view->ActiveID, "C3");

  view->SetSearchText("");
  view->UpdateListe();
  Select(*view, {"C3"});
  view->MenuEntries("C3");
  // The row passed to MenuClick must win over ActiveID. Otherwise the question would be answered
  // for C3 and C1 would be disconnected.
  view->ActiveID = "C1";  // made active while the menu was open
  prompt.Answer(mrYes);
  events.clear();
  view->MenuClick(CaptionText(34), "C3");
  EXPECT_EQ(events, (std::vector<THubEvent>{{"ConnectionDisconnect", "C3"}}));
}

// The view's own search box: "Suchen" above a borderless rounded edit with the clear icon
// inside it; and the bullet of a connected participant is the 16 x 16 picture.
TEST_F(ViewConnectionsUtilsTest, ItsOwnSearchBoxAndTheBulletPicture) {
  // The icons of the program folder.
  const std::string imageFolder = std::exchange(GlobalImageFolder, VELMARIS_SOURCE_DIR "/dist");
  Add("C1", true, "anna@example.org", 46002);
  Add("C2", false, "bernd@example.org", 46001);
  auto view = Make();
  // Put back right after Make, so the pictures have to be loaded while the view is being built.
  GlobalImageFolder = imageFolder;
  ASSERT_TRUE(view->EditSuchen && view->EditSuchen->ParentRectangle);
  EXPECT_EQ(view->EditSuchen->ParentRectangle->geometry(), QRect(100, 24, 180, 26));
  EXPECT_EQ(view->EditSuchen->ParentRectangle->Stroke().Kind, TBrushKind::None);
  bool labelled = false;
  for (TLabelControl* label : view->findChildren<TLabelControl*>())
    labelled =
        labelled || (label->Text() == "Suchen" && label->geometry().topLeft() == QPoint(103, 4));
  EXPECT_TRUE(labelled);
  ASSERT_TRUE(view->ClearSearchImage);
  EXPECT_EQ(view->ClearSearchImage->parentWidget(), view->EditSuchen->ParentRectangle.data());
  // Relative to the rounded box, which is 180 wide: 162 + 16 = 178, so the icon ends 2 pixels
  // before the right edge.
  EXPECT_EQ(view->ClearSearchImage->geometry(), QRect(162, 3, 16, 16));
  EXPECT_TRUE(view->ClearSearchImage->toolTip().isEmpty());

  view->SetSearchText("anna");
  view->UpdateListe();
  EXPECT_EQ(ListIDs(*view), std::vector<std::string>{"C1"});
  view->EditSuchen->setText("bernd");
  EXPECT_TRUE(view->TimerUpdateView->isActive()) << "typing refreshes after the delay";
  // Stopped so that the check after the click on the clear icon sees a timer started by that click
  // and not by the typing.
  view->TimerUpdateView->stop();
  emit view->ClearSearchImage->clicked();
  EXPECT_TRUE(view->EditSuchen->text().isEmpty());
  EXPECT_TRUE(view->TimerUpdateView->isActive());
  view->UpdateListe();
  EXPECT_EQ(ListIDs(*view).size(), 2u);

  // The bullet: the picture's own pixels in its 16 x 16 box left of the date, only for the
  // connected participant.
  ASSERT_TRUE(view->ConnectImage);
  ASSERT_FALSE(view->ConnectImage->Image().isNull()) << "bullet_ball_green.png was not loaded";
  // The image control stays hidden. It only holds the picture that the cells are painted with.
  EXPECT_FALSE(view->ConnectImage->isVisible());
  const QImage bullet =
      view->ConnectImage->Image().scaled(16, 16).convertToFormat(QImage::Format_ARGB32);
  // Paints one row on a white 400 x 38 cell through the list's own paint handler and cuts out the
  // bullet's box, whose left edge is 16 - 4 - 8 = 4.
  auto painted = [&](const std::string& id) {
    QImage cell(400, 38, QImage::Format_ARGB32);
    cell.fill(Qt::white);
    QPainter p(&cell);
    const TMultiListModel& model = view->MultiList->Model();
    view->MultiList->OnPaintCells(p, QRectF(0, 0, 400, 38), model.Row(model.IndexOfID(id)));
    // The painter has to be finished before its image is read.
    p.end();
    return cell.copy(QRect(16 - 4 - 8, 12, 16, 16));
  };
  const QImage connected = painted("C1"), disconnected = painted("C2");
  const QPoint middle(8, 8);
  // On bare white, green and red would both be 255 and the check would fail, so it proves that
  // something green was painted.
  EXPECT_GT(connected.pixelColor(middle).green(), connected.pixelColor(middle).red());
  EXPECT_EQ(disconnected.pixelColor(middle), QColor(Qt::white));
  // Compared with a tolerance of 40 levels, since the painter may scale the picture differently
  // from scaled().
  EXPECT_NEAR(connected.pixelColor(middle).green(), bullet.pixelColor(middle).green(), 40);
}

TEST_F(ViewConnectionsUtilsTest, ScreenshotOfAFullList) {
  // Every fourth participant points to this contact. The others carry an ID that has no contact.
  TKontakt* k = GlobalKontakte->Add();
  k->SetID("K1");
  for (int i = 0; i < 300; ++i) {
    // Every third participant is connected, 100 of the 300. The dates run back by 0.3 a row, so
    // row 10 has 45997.
    TConnection& c = Add("C" + std::to_string(1000 + i), i % 3 == 0,
                         "teilnehmer" + std::to_string(i) + "@velmaris.example", 46000 - i * 0.3);
    if (i % 2) c.SetEmailName("Teilnehmer " + std::to_string(i));
    c.SetIdentityID(std::to_string(1000000000 + i * 7919));
    c.SetArbeitsplatzName("Platz " + std::to_string(i % 9));
    c.SetComputerName("PC-" + std::to_string(i % 23));
    c.SetContactID(i % 4 == 0 ? "K1" : "ohne-kontakt");
    c.SetConnectBegin(46000 - i * 0.3 + 0.01);
    // Only the disconnected rows get an end, 0.19 after their beginning.
    if (i % 3) c.SetConnectEnd(46000 - i * 0.3 + 0.2);
    // The remainder keeps the number within 0 to 255: row 256 starts again at 0.
    c.SetRemoteIP("10.0." + std::to_string(i % 256) + ".7");
  }
  auto view = Make();
  EXPECT_EQ(view->FilterRecords.Count(), 300);
  Shoot("ViewConnections");
}

}  // namespace
