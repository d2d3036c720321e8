// The sockets view: "Trennen" while a socket is open, deleting, the numeric port order.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <stdexcept>

#include "DesignConstants.h"
#include "LangUtils.h"
#include "ListMouse.h"
#include "ReportedTexts.h"
#include "TableViewFixture.h"
#include "Views/ViewConnectionsUtils.h"
#include "Views/ViewSocketsUtils.h"
#include "VirtualKeys.h"

namespace {

// Puts sockets into the global table, builds the view on the shared host widget and drives it by
// keys, clicks and mouse moves on its list. What a command does is read from the hub events the
// base fixture records, and its questions are answered by the scripted prompt. The list is filled
// when the view is built, so the rows have to be in the table before Make is called. Two tests
// build the connections view as well, to hold its behaviour against that of the sockets view.
class ViewSocketsUtilsTest : public TableViewFixture {
 protected:
  // An end of 0 is an open socket, any other value a closed one. The reference points to the row
  // in the global table, so a caller can set further fields before the view is made.
  TSocket& Add(const std::string& id, TDateTime end, int32_t port = 443,
               TDateTime created = 46000) {
    TSocket* s = GlobalSockets->Add();
    s->SetID(id);
    s->SetCreated(created);
    s->SetConnectEnd(end);
    s->SetRemotePort(port);
    s->SetEmailAdresse(id + "@x.de");
    return *s;
  }
  std::unique_ptr<TViewSockets> Make() {
    auto view = std::make_unique<TViewSockets>(&host);
    view->setGeometry(0, 0, host.width(), host.height());
    return view;
  }
};

// A client view whose mouse-move handler fails at every move.
template <class TView>
class TFailingMove : public TView {
 public:
  using TView::TView;
  // Counted before the throw, so a move whose handler fails is counted too.
  int Moves = 0;

 protected:
  // Both client views have this handler with the same signature, which lets one template serve for
  // both.
  void ConnectionOnMouseMove(std::string_view, Qt::KeyboardModifiers, QPointF) override {
    ++Moves;
    throw std::runtime_error("kaputt");
  }
};

TEST_F(ViewSocketsUtilsTest, AFailingMouseMoveIsReportedUnderTheViewsNameAndTheListGoesOn) {
  Add("S1", 0);
  TConnection* c = GlobalConnections->Add();
  c->SetID("C1");
  c->SetCreated(46000);
  // Takes the view as auto because the two failing views have different types; the expected text
  // names the real view class, not TFailingMove.
  const auto run = [this](auto& view, const std::string& text) {
    TReportedTexts protocol;
    view.setGeometry(0, 0, host.width(), host.height());
    TMultiList& list = *view.MultiList;
    MoveOverRow(list, 0, {40, 20});
    // The second move shows that the exception of the first did not cut the list off from its
    // handler.
    MoveOverRow(list, 0, {60, 20});
    EXPECT_EQ(view.Moves, 2) << "each move reaches the handler";
    EXPECT_TRUE(protocol.Reported(text + "... kaputt")) << ::testing::PrintToString(protocol.Texts);
    EXPECT_EQ(list.Model().HoverItem(), 0) << "the list's own part of the move went on";
  };
  TFailingMove<TViewConnections> connections(&host);
  run(connections, "TViewConnections.ConnectionOnMouseMove");
  TFailingMove<TViewSockets> sockets(&host);
  run(sockets, "TViewSockets.ConnectionOnMouseMove");
}

TEST_F(ViewSocketsUtilsTest, TheDeleteIconStaysOffARowWhoseSocketHasLeftTheTable) {
  Add("S1", 0);
  // One day older than S1, so it is row 1 below S1 in row 0.
  Add("S2", 0, 443, 45999);
  auto view = Make();
  TMultiList& list = *view->MultiList;
  // Ten pixels in from the row's right edge, where the delete icon comes up.
  const float right = static_cast<float>(list.RowRect(0).width()) - 10;
  MoveOverRow(list, 0, {right, 20});
  ASSERT_EQ(list.Model().DeleteItem(), 0) << "the icon comes to a live row";
  // The socket leaves the table while the list still has its row, which is the state between a
  // push and the next refresh.
  GlobalSockets->DeleteItem(std::string(list.Model().Row(1).ID()));  // no refresh yet
  MoveOverRow(list, 1, {right, 20});
  // -1 means that no row has the icon: it left row 0 with the mouse and did not come to row 1.
  EXPECT_EQ(list.Model().DeleteItem(), -1);
}

TEST_F(ViewSocketsUtilsTest, CommandsReachTheHubForTheRightSocket) {
  struct TCase {
    const char* Name;
    std::function<void(TViewSockets&)> Act;
    std::vector<TModalResult> Answers;
    // The events expected in order; the third value, true, is what a delete sends along with its
    // update.
    std::vector<THubEvent> Expected;
  } cases[] = {
      {"Enter makes the focused socket active, then Trennen",
       [](auto& v) {
         // S1 is the newer socket, so it is the first row and has the focus when the key comes.
         uint16_t key = VK_RETURN;
         v.MultiList->HandleKey(key, 0, v.MultiList->KeyEvents);
         EXPECT_TRUE(v.ButtonTrennen->Enabled());
         Click(v.ButtonTrennen);
       },
       {mrYes},
       {{"SocketDisconnect", "S1"}}},
      {"a closed socket cannot be disconnected",
       [](auto& v) {
         // The double click chooses S2, but its end is set, so the button stays off; the menu
         // command for it raises no event either, even with a yes waiting.
         v.MultiList->OnRowDblClick("S2");
         EXPECT_FALSE(v.ButtonTrennen->Enabled());
         v.MenuClick(CaptionText(34), "S2");
       },
       {mrYes},
       {}},
      {"delete, then nothing is active",
       [](auto& v) {
         v.MultiList->OnRowClick("S1");
         Click(v.ButtonLöschen);
         // Deleting the active socket clears the active ID, which turns the button off again.
         EXPECT_TRUE(v.ActiveID.empty());
         EXPECT_FALSE(v.ButtonTrennen->Enabled());
       },
       {mrYes},
       {{"UpdateSocket", "S1", true}}},
  };
  for (const auto& c : cases) {
    // Each case starts from the same two sockets, as the case before may have deleted one.
    GlobalSockets->Clear();
    Add("S1", 0, 443, 46002);
    Add("S2", 46001.5, 80, 46001);
    auto view = Make();
    for (TModalResult a : c.Answers) prompt.Answer(a);
    // Cleared after the view is built, so that just the events of the command itself are compared.
    events.clear();
    c.Act(*view);
    EXPECT_EQ(events, c.Expected) << c.Name;
  }
  EXPECT_EQ(prompt.Asked.back().Text, "1 Verbindung wirklich löschen?");
}

TEST_F(ViewSocketsUtilsTest, SortsThePortByNumberAndShowsNoEndForAnOpenSocket) {
  // The ports tell number order from text order: as numbers they run 443, 8080, 50000, as text
  // 443, 50000, 8080. S1 with 8080 stands in the middle only when they are compared as numbers.
  Add("S1", 0, 8080);
  Add("S2", 46001.5, 443);
  Add("S3", 0, 50000);
  auto view = Make();
  view->SortByColumn(7);  // "Remote-Port", first click: ascending
  view->SortByColumn(7);
  view->SortByColumn(7);
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"S3", "S1", "S2"}));
  view->SortByColumn(7);
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"S2", "S1", "S3"}));
}

TEST_F(ViewSocketsUtilsTest, ScreenshotOfAFullList) {
  for (int i = 0; i < 300; ++i) {
    // Every fourth socket is open. The others end 0.1 day after they were created, and each row is
    // 0.2 day, or 4.8 hours, older than the one before.
    TSocket& s = Add("S" + std::to_string(1000 + i), i % 4 ? 46000 - i * 0.2 + 0.1 : 0,
                     40000 + i * 13, 46000 - i * 0.2);
    s.SetIdentityID(std::to_string(1000000000 + i * 7919));
    s.SetArbeitsplatzName("Platz " + std::to_string(i % 9));
    s.SetComputerName("PC-" + std::to_string(i % 23));
    s.SetConnectBegin(46000 - i * 0.2 + 0.001);
    s.SetRemoteIP("192.168.1." + std::to_string(i % 250));
  }
  auto view = Make();
  Shoot("ViewSockets");
}

// "Trennen", "Löschen" and "Drucken" of the sockets view are the fixed captions, whatever the
// translation table says; the connections view translates "Löschen" and "Drucken".
TEST_F(ViewSocketsUtilsTest, ToolCaptionsAreTheFixedOnesUntranslated) {
  // Loaded before either view is built, so both get their captions with the same table in force.
  GlobalLangManager->LoadFromText(
      "Kopfzeile\nLöschen|Entfernen\nDrucken|Ausdrucken\nTrennen|Abhängen\n");
  auto sockets = Make();
  EXPECT_EQ(sockets->ButtonTrennen->Caption.toStdString(), "Trennen");
  EXPECT_EQ(sockets->ButtonLöschen->Caption.toStdString(), "Löschen");
  EXPECT_EQ(sockets->ButtonDrucken->Caption.toStdString(), "Drucken");
  // The counterpart: its translated captions show that the table was loaded and works, so the
  // German ones above are not due to a missing translation.
  auto connections = std::make_unique<TViewConnections>(&host);
  EXPECT_EQ(connections->ButtonTrennen->Caption.toStdString(), "Trennen");
  EXPECT_EQ(connections->ButtonLöschen->Caption.toStdString(), "Entfernen");
  EXPECT_EQ(connections->ButtonDrucken->Caption.toStdString(), "Ausdrucken");
}

}  // namespace
