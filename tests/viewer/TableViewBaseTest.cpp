// A table view follows one pushed row (mirror -> hub -> signals -> view) without a rebuild,
// and must end exactly where a rebuild from the same table ends: the same rows in the same
// order with the same group lines and colours, while the selection and the focus of the
// rows that stay are kept.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <functional>

#include "EventHubSignals.h"
#include "OptionsUtils.h"
#include "ServiceTableMirror.h"
#include "SocketMessagesUtils.h"
#include "TableViewFixture.h"
#include "Views/TableViewBase.h"
#include "Views/ViewSocketsUtils.h"
#include "Views/ViewTransaktionenUtils.h"

namespace {

const TDateTime Today = EncodeDate(2026, 12, 16);  // a Wednesday; its week: 14 to 20

// What a list shows, row by row.
struct TShownRow {
  std::string ID;
  int Tag2;  // 1: the dashed line of a new day below it
  int32_t UserColor;
  bool operator==(const TShownRow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TShownRow& r) {
  return out << r.ID << (r.Tag2 ? "-" : "") << (r.UserColor ? "c" : "");
}

std::vector<TShownRow> Shown(TTableViewBase& view) {
  std::vector<TShownRow> rows;
  const TMultiListModel& model = view.MultiList->Model();
  for (int i = 0; i < model.Count(); ++i)
    rows.push_back({std::string(model.Row(i).ID()), model.Row(i).Tag2, model.Row(i).UserColor});
  return rows;
}

std::vector<std::string> EntryIDs(const TTableViewBase& view) {
  std::vector<std::string> ids;
  for (const TFilterRecord& r : view.FilterRecords) ids.emplace_back(r.ID());
  return ids;
}

std::unique_ptr<TSocketMessage> RowMessage(TMessageCommand command, TUpdateAction action,
                                           const std::string& id, const std::string& data) {
  auto m = std::make_unique<TSocketMessage>();
  m->SetCommand(command);
  m->SetUpdateAction(action);
  m->SetParameter1(id);
  m->SetData(data);
  return m;
}

class TableViewRowChangeTest : public TableViewFixture {
 protected:
  TableViewRowChangeTest() { GlobalOptions->SetActiveTransactionTimeFilter("Aktuelle Woche"); }

  void Fill() {
    GlobalTransactions->Clear();
    Add("T1", Today + 0.5, "mueller@x.de");
    Add("T2", Today + 0.2, "schmidt@x.de").SetUserColor(static_cast<int32_t>(0xFFFFF2CC));
    Add("T3", Today + 0.2, "weber@x.de");  // the same time as T2: ordered by ID
    Add("T4", Today - 1 + 0.7, "mueller@y.de");
    Add("T5", Today - 2 + 0.1, "koch@x.de");
    Add("T6", Today - 9, "mueller@z.de");  // before this week
  }
  TTransaction& Add(const std::string& id, TDateTime created, const std::string& from) {
    TTransaction* t = GlobalTransactions->Add();
    t->SetID(id);
    t->SetCreated(created);
    t->SetFromEmailAddress(from);
    t->SetToEmailAddress("empfang@y.de");
    t->SetMessageID("MSG-" + id);
    return *t;
  }
  std::unique_ptr<TViewTransaktionen> Make(const std::string& search) {
    auto view = std::make_unique<TViewTransaktionen>(&host, [] { return Today + 0.4; });
    view->setGeometry(0, 0, host.width(), host.height());
    view->SetSearchText(search);
    view->UpdateView();
    return view;
  }
  // The row's record as the service pushes it, after edit.
  static std::string Changed(const std::string& id,
                             const std::function<void(TTransaction&)>& edit) {
    TTransactions one;
    TTransaction* row = one.Add();
    if (const TTransaction* t = GlobalTransactions->ItemOfID(id)) row->Assign(t);
    row->SetID(id);
    edit(*row);
    return row->SaveToString();
  }

  TServiceTableMirror mirror{nullptr};
};

TEST_F(TableViewRowChangeTest, OnePushedRowEndsAsARebuildWouldShowIt) {
  struct TCase {
    const char* Name;
    const char* Search;
    std::vector<int> SortClicks;  // none: the view's default (date, newest first)
    // What the service pushes, built against the table as it is then.
    std::function<std::unique_ptr<TSocketMessage>()> Push;
    std::vector<std::string> Expected;  // the rows shown afterwards
  };
  auto change = [](const std::string& id, std::function<void(TTransaction&)> edit) {
    return [id, edit] {
      return RowMessage(msUpdateTransaction, UpdateActionChange, id, Changed(id, edit));
    };
  };
  auto remove = [](const std::string& id) {
    return [id] { return RowMessage(msUpdateTransaction, UpdateActionDelete, id, {}); };
  };
  const std::vector<TCase> cases = {
      {"change in place",
       "",
       {},
       change("T3", [](TTransaction& t) { t.SetTransactionState(TransactionStateReady); }),
       {"T1", "T3", "T2", "T4", "T5"}},
      {"change of colour",
       "",
       {},
       change("T2", [](TTransaction& t) { t.SetUserColor(0); }),
       {"T1", "T3", "T2", "T4", "T5"}},
      {"change moves up",
       "",
       {},
       change("T5", [](TTransaction& t) { t.SetCreated(Today + 0.6); }),
       {"T5", "T1", "T3", "T2", "T4"}},
      {"change moves down past its day",
       "",
       {},
       change("T1", [](TTransaction& t) { t.SetCreated(Today - 2 + 0.05); }),
       {"T3", "T2", "T4", "T5", "T1"}},
      {"change ties another row",
       "",
       {},
       change("T1", [](TTransaction& t) { t.SetCreated(Today + 0.2); }),
       {"T3", "T2", "T1", "T4", "T5"}},
      {"change fails the search",
       "mueller",
       {},
       change("T1", [](TTransaction& t) { t.SetFromEmailAddress("fischer@x.de"); }),
       {"T4"}},
      {"change fails the period",
       "",
       {},
       change("T4", [](TTransaction& t) { t.SetCreated(Today - 8); }),
       {"T1", "T3", "T2", "T5"}},
      {"change makes a row pass",
       "mueller",
       {},
       change("T5", [](TTransaction& t) { t.SetToEmailAddress("Müller@q.de"); }),
       {"T1", "T4", "T5"}},
      {"insert that passes",
       "",
       {},
       change("T7",
              [](TTransaction& t) {
                t.SetCreated(Today - 1 + 0.9);
                t.SetFromEmailAddress("neu@x.de");
              }),
       {"T1", "T3", "T2", "T7", "T4", "T5"}},
      {"insert that fails the period",
       "",
       {},
       change("T7", [](TTransaction& t) { t.SetCreated(Today + 9); }),
       {"T1", "T3", "T2", "T4", "T5"}},
      {"insert that fails the search",
       "mueller",
       {},
       change("T7", [](TTransaction& t) { t.SetCreated(Today); }),
       {"T1", "T4"}},
      {"delete of a shown row", "", {}, remove("T2"), {"T1", "T3", "T4", "T5"}},
      {"delete of the last row of a day", "", {}, remove("T4"), {"T1", "T3", "T2", "T5"}},
      {"delete of a row not shown", "", {}, remove("T6"), {"T1", "T3", "T2", "T4", "T5"}},
      {"delete of an unknown row", "", {}, remove("T9"), {"T1", "T3", "T2", "T4", "T5"}},
      {"change sorted by text, descending",
       "",
       {1},
       change("T5", [](TTransaction& t) { t.SetFromEmailAddress("zander@x.de"); }),
       {"T5", "T3", "T2", "T4", "T1"}},
      {"change sorted by text, ascending",
       "",
       {1, 1},
       change("T1", [](TTransaction& t) { t.SetFromEmailAddress("zander@x.de"); }),
       {"T5", "T4", "T2", "T3", "T1"}},
      {"change sorted oldest first",
       "",
       {0},
       change("T3", [](TTransaction& t) { t.SetCreated(Today - 1 + 0.7); }),
       {"T5", "T3", "T4", "T2", "T1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fill();
    TEventHubSignals relay(*GlobalEventHub);
    auto view = Make(c.Search);
    view->Follow(&relay);
    for (const int column : c.SortClicks) view->SortByColumn(column);
    int rebuilds = 0;
    QObject::connect(&relay, &TEventHubSignals::rowsChanged, [&] { ++rebuilds; });
    // A selection of two rows, one of them focused, that the push must not disturb.
    TMultiListModel& model = view->MultiList->Model();
    std::vector<std::string> selected;
    model.ClearSelections();
    for (const std::string id : {"T3", "T1"}) {
      if (model.IndexOfID(id) < 0) continue;
      model.SetSelected(model.IndexOfID(id), true);
      selected.push_back(id);
    }
    const int focus = model.IndexOfID("T1");
    model.SetFocusedItem(focus);

    ASSERT_TRUE(mirror.Apply(*c.Push()));
    EXPECT_EQ(rebuilds, 0) << "one row is followed, not rebuilt";

    auto rebuilt = Make(c.Search);
    for (const int column : c.SortClicks) rebuilt->SortByColumn(column);
    EXPECT_EQ(ListIDs(*view), c.Expected);
    EXPECT_EQ(Shown(*view), Shown(*rebuilt));
    EXPECT_EQ(EntryIDs(*view), ListIDs(*view));
    for (int i = 0; i < model.Count(); ++i) {
      const std::string id(model.Row(i).ID());
      const bool wasSelected = std::find(selected.begin(), selected.end(), id) != selected.end();
      EXPECT_EQ(model.Row(i).Selected, wasSelected) << id;
      const TAlphaColor rest = model.Row(i).UserColor ? model.Row(i).UserColor : model.StartColor;
      EXPECT_EQ(model.Row(i).Fill, wasSelected ? model.SelectedColor : rest) << id;
    }
    const int focused = model.FocusedItem();
    if (focus >= 0 && model.IndexOfID("T1") >= 0)
      EXPECT_EQ(focused, model.IndexOfID("T1")) << "the focus stays with its row";
    else
      EXPECT_EQ(focused, -1);
  }
}

// A whole-table push replaces every row object; the views rebuild on it, and a row change
// after it finds its rows by ID in the new table.
TEST_F(TableViewRowChangeTest, ARowChangeAfterAWholeTableReplacementUsesTheNewRows) {
  Fill();
  TEventHubSignals relay(*GlobalEventHub);
  auto view = Make("");
  view->Follow(&relay);
  TTransactions replacement;
  for (const char* id : {"T2", "T4", "T8"}) {
    TTransaction* t = replacement.Add();
    t->Assign(GlobalTransactions->ItemOfID(id) ? GlobalTransactions->ItemOfID(id)
                                               : GlobalTransactions->ItemOfID("T1"));
    t->SetID(id);
  }
  replacement.ItemOfID("T8")->SetCreated(Today - 1 + 0.1);
  ASSERT_TRUE(mirror.Apply(
      *RowMessage(msUpdateTransactions, UpdateActionChange, {}, replacement.SaveToString())));
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"T2", "T4", "T8"}));
  ASSERT_TRUE(
      mirror.Apply(*RowMessage(msUpdateTransaction, UpdateActionChange, "T8",
                               Changed("T8", [](TTransaction& t) { t.SetCreated(Today + 0.3); }))));
  EXPECT_EQ(ListIDs(*view), (std::vector<std::string>{"T8", "T2", "T4"}));
  EXPECT_EQ(Shown(*view), Shown(*Make("")));
  for (const TFilterRecord& r : view->FilterRecords)
    EXPECT_EQ(r.VisibleCollectionItem(), GlobalTransactions->ItemOfID(r.ID())) << r.ID();
}

// The connections and sockets views follow their own table's rows and only repaint for the
// others'; a row pushed while the rows of a delete in the view still wait for their refresh
// rebuilds the list, so no empty row stays behind.
TEST_F(TableViewRowChangeTest, TheSocketsViewFollowsItsTableAndRebuildsAfterItsOwnDelete) {
  auto addSocket = [](const std::string& id, TDateTime created) {
    TSocket* s = GlobalSockets->Add();
    s->SetID(id);
    s->SetCreated(created);
    s->SetEmailAdresse(id + "@x.de");
  };
  addSocket("S1", Today + 0.1);
  addSocket("S2", Today + 0.2);
  TEventHubSignals relay(*GlobalEventHub);
  TViewSockets view(&host);
  view.Follow(&relay);
  EXPECT_EQ(ListIDs(view), (std::vector<std::string>{"S2", "S1"}));
  TSockets one;
  TSocket* pushed = one.Add();
  pushed->SetID("S3");
  pushed->SetCreated(Today + 0.15);
  pushed->SetEmailAdresse("s3@x.de");
  mirror.Apply(*RowMessage(msUpdateSocket, UpdateActionChange, "S3", pushed->SaveToString()));
  EXPECT_EQ(ListIDs(view), (std::vector<std::string>{"S2", "S3", "S1"}));
  mirror.Apply(*RowMessage(msUpdateTransaction, UpdateActionDelete, "S2", {}));
  EXPECT_EQ(ListIDs(view), (std::vector<std::string>{"S2", "S3", "S1"})) << "another table's row";

  Select(view, {"S1"});
  prompt.Answer(mrYes);
  view.DeleteAllSelectedItems();
  EXPECT_EQ(view.MultiList->Model().Count(), 3) << "the deleted row waits for the refresh";
  mirror.Apply(*RowMessage(msUpdateSocket, UpdateActionDelete, "S3", {}));
  EXPECT_EQ(ListIDs(view), std::vector<std::string>{"S2"});
  EXPECT_EQ(EntryIDs(view), std::vector<std::string>{"S2"});
}

}  // namespace

namespace {

// A window narrower than the transactions' columns: the list scrolls sideways until its
// last column, "Größe", is in sight, and the push of a row leaves it there.
TEST_F(TableViewRowChangeTest, ANarrowListScrollsSidewaysToItsLastColumn) {
  Fill();
  GlobalTransactions->ItemOfID("T1")->SetMessageID("4F1C0DE5A7B34C2D9E8F00112233AABB");
  host.resize(900, 600);
  auto view = Make("");
  host.show();
  QApplication::processEvents();
  TMultiList& list = *view->MultiList;
  const TMultiColumns& columns = list.MultiColumns();
  ASSERT_EQ(columns.Items(columns.Count() - 1)->PropertyName(), "SizeTotal");
  QScrollBar* sideways = list.horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 0);
  sideways->setValue(sideways->maximum());
  const double lastColumnEnd = columns.ColumnX(columns.Count()) - list.Model().ScrollX();
  EXPECT_LE(lastColumnEnd, list.CaptionRow()->width());
  Shoot("ViewTransaktionen-SidewaysEnd");

  view->ApplyRowChange(TTableKind::Transactions, "T3", TRowChange::Changed);
  EXPECT_EQ(list.Model().ScrollX(), sideways->maximum());
}

}  // namespace
