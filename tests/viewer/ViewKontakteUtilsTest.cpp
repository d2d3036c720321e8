// The contacts view: search, sort and rows, the tool buttons reaching the hub, deletion
// through the hub before the row leaves, and the business cards it leaves for the mailer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DateTimeCore.h"
#include "DesignConstants.h"
#include "EditWindowsTestProgram.h"
#include "FMXForm.h"
#include "FilterRecordsUtils.h"
#include "HCControlsUtils.h"
#include "InfoPanelsUtils.h"
#include "KontakteTblUtils.h"
#include "ListMouse.h"
#include "MailServerTblUtils.h"
#include "MultiListModel.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PaintedTexts.h"
#include "PrintManagerFMXUtils.h"
#include "QtWait.h"
#include "ReportedTexts.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "TestFolder.h"
#include "ToolBarUtils.h"
#include "Views/KontakteView.h"
#include "Views/ViewKontakteUtils.h"
#include "VirtualKeys.h"

namespace fs = std::filesystem;

namespace {

class TRecordingPrintManager : public TPrintManager {
 public:
  std::string PrintKontakte(const TFilterRecords& rows, const std::string& Suchtext) override {
    for (const TFilterRecord& r : rows) printed.emplace_back(r.ID());
    searched = Suchtext;
    return {};
  }
  std::vector<std::string> printed;
  std::string searched;
};

struct TEdited {
  std::string id;
  bool isNew;
};

class ViewKontakteUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kontakte = GlobalKontakte;
    GlobalViewKontakteProps = &props;
    previousPrint_ = GlobalPrintManager;
    GlobalPrintManager = &print;
    GlobalEventHub->OnEditKontakt = [this](void*, TKontakt* k, bool isNew) {
      edited.push_back({k->ID(), isNew});
    };
    GlobalEventHub->OnUpdateKontakt = [this](void*, TKontakt* k, bool deleted) {
      EXPECT_TRUE(deleted);
      EXPECT_EQ(kontakte->KontaktOfID(k->ID()), k) << "sent before it leaves the table";
      deletedIDs.push_back(k->ID());
    };
    container.resize(1400, 900);
    Add("Jörg Müller", "joerg@example.org", "Lindenweg 1", "Berlin");
    Add("Anna Adler", "anna@example.org", "Müllerstraße 5", "Hamburg");
    Add("Bert Berg", "MUELLER@example.org", "Hauptstraße 2", "München");
    Add("Cora Christ", "cora@example.org", "Ringstraße 9", "Müllheim");
  }
  void TearDown() override {
    view.reset();
    GlobalPrintManager = previousPrint_;
    GlobalViewKontakteProps = nullptr;
  }
  TKontakt* Add(const std::string& name, const std::string& address, const std::string& street,
                const std::string& city) {
    TKontakt* k = kontakte->Add();
    k->SetAnzeigename(name);
    k->SetEmailAdresse(address);
    k->SetStrasse(street);
    k->SetOrt(city);
    return k;
  }
  TViewKontakte& Build() {
    view = std::make_unique<TViewKontakte>(&container, *kontakte, props, *GlobalEventHub,
                                           *GlobalOptions, cards.Path());
    view->show();
    return *view;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const TMultiListModel& model = view->MultiList->Model();
    for (int i = 0; i < model.Count(); ++i)
      names.push_back(kontakte->KontaktOfID(model.Row(i).ID())->Anzeigename());
    return names;
  }
  void Select(std::initializer_list<int> rows) {
    TMultiListModel& model = view->MultiList->Model();
    model.ClearSelections();
    for (int i : rows) model.SetSelected(i, true);
  }
  std::vector<std::string> Cards() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cards.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TEditWindowsTestProgram program_;
  TScriptedPrompt prompt;
  TViewKontakteProps props;
  TRecordingPrintManager print;
  TPrintManager* previousPrint_ = nullptr;
  TTestFolder cards{"velmaris-visitenkarten"};
  TKontakte* kontakte = nullptr;
  QWidget container;
  std::unique_ptr<TViewKontakte> view;
  std::vector<TEdited> edited;
  std::vector<std::string> deletedIDs;
};

// A contacts view whose mouse-move handler fails at every move.
class TFailingMoveKontakte : public TViewKontakte {
 public:
  using TViewKontakte::TViewKontakte;

 protected:
  void KontaktOnMouseMove(std::string_view, Qt::KeyboardModifiers, QPointF) override {
    throw std::runtime_error("kaputt");
  }
};

TEST_F(ViewKontakteUtilsTest, TheMouseMoveHandlerReportsItsFailureAndKeepsTheIconOnLiveRows) {
  {
    TReportedTexts protocol;
    TFailingMoveKontakte failing(&container, *kontakte, props, *GlobalEventHub, *GlobalOptions,
                                 cards.Path());
    failing.show();
    MoveOverRow(*failing.MultiList, 1, {40, 20});
    EXPECT_TRUE(protocol.Reported("TViewKontakte.KontaktOnMouseMove... kaputt"))
        << ::testing::PrintToString(protocol.Texts);
    EXPECT_EQ(failing.MultiList->Model().HoverItem(), 1) << "the list's own part went on";
  }
  TViewKontakte& v = Build();
  TMultiList& list = *v.MultiList;
  const float right = static_cast<float>(list.RowRect(0).width()) - 10;
  MoveOverRow(list, 0, {right, 20});
  ASSERT_EQ(list.Model().DeleteItem(), 0) << "the icon comes to a live row";
  kontakte->DeleteItem(std::string(list.Model().Row(1).ID()));  // no refresh yet
  MoveOverRow(list, 1, {right, 20});
  EXPECT_EQ(list.Model().DeleteItem(), -1);
}

TEST_F(ViewKontakteUtilsTest, SearchSortAndRows) {
  kontakte->GetItem(1)->SetBlocked(true);
  kontakte->GetItem(1)->SetVermerk("Ansprechpartnerin im Einkauf");
  kontakte->GetItem(0)->SetVisitenkarteSended(EncodeDateTime(2026, 12, 14, 8, 15, 0, 0));
  for (int i = 0; i < kontakte->Count(); ++i)
    kontakte->GetItem(i)->SetModified(EncodeDateTime(2026, 12, 1 + (i * 3) % 4, 12, 0, 0, 0));
  props.SetSortColumn(4);
  TViewKontakte& v = Build();
  // A new view starts unsorted, in table order.
  EXPECT_EQ(props.SortColumn(), -1);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"Jörg Müller", "Anna Adler", "Bert Berg", "Cora Christ"}));
  // One text line high, and a line more each for the note (or the card's date) and the
  // block.
  const TMultiListModel& rows = v.MultiList->Model();
  EXPECT_EQ(rows.Row(0).Height, 46) << "the card's date";
  EXPECT_EQ(rows.Row(1).Height, 66) << "note and block";
  EXPECT_EQ(rows.Row(2).Height, 26);
  SaveScreenshot(container, "ViewKontakte");

  // "müller" finds MÜLLER and MUELLER in name, address or street, not in the city.
  v.EditSuchen->setText("müller");
  v.UpdateListe();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Jörg Müller", "Anna Adler", "Bert Berg"}));
  v.EditSuchen->clear();
  v.UpdateListe();

  // The tenth column sorts by Modified; a second click reverses.
  v.SortByColumn(9);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"Jörg Müller", "Cora Christ", "Bert Berg", "Anna Adler"}));
  v.SortByColumn(9);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"Anna Adler", "Bert Berg", "Cora Christ", "Jörg Müller"}));
  EXPECT_EQ(props.SortDirection(), SortDirectionDescending);
  // A new view shows the list unsorted again, with the last direction.
  Build();
  EXPECT_EQ(props.SortColumn(), -1);
  EXPECT_EQ(view->MultiList->MultiColumns().SortDirection, SortDirectionDescending);

  // The report gets the rows on screen and the search text.
  view->EditSuchen->setText("example");
  view->UpdateListe();
  view->Drucken();
  EXPECT_EQ(print.printed.size(), 4u);
  EXPECT_EQ(print.searched, "example");
}

TEST_F(ViewKontakteUtilsTest, ToolButtonsAndKeysReachTheHub) {
  TViewKontakte& v = Build();
  // The first row is drawn selected: the buttons act on it.
  ASSERT_GT(v.MultiList->Model().Count(), 0);
  EXPECT_EQ(v.ActiveKontaktID, std::string(v.MultiList->Model().Row(0).ID()));
  EXPECT_TRUE(v.ButtonBearbeiten->Enabled());
  EXPECT_TRUE(v.ButtonLöschen->Enabled());
  const int before = kontakte->Count();
  v.Neu();
  ASSERT_EQ(kontakte->Count(), before + 1);
  const TKontakt* neu = kontakte->GetItem(before);
  EXPECT_EQ(neu->Anzeigename(), "Neuer Kontakt");
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].id, neu->ID());
  EXPECT_TRUE(edited[0].isNew);
  EXPECT_EQ(v.MultiList->Model().Count(), before) << "shown once the editor asks for it";

  // A click makes a row the tool buttons' contact; Enter opens its editor.
  const std::string anna = kontakte->GetItem(1)->ID();
  v.MultiList->OnRowClick(anna);
  EXPECT_TRUE(v.ButtonBearbeiten->Enabled());
  v.Bearbeiten();
  v.MultiList->SetFocusedItem(2);
  uint16_t key = VK_RETURN;
  v.HandleKey(key, Qt::NoModifier);
  ASSERT_EQ(edited.size(), 3u);
  EXPECT_EQ(edited[1].id, anna);
  EXPECT_EQ(edited[2].id, kontakte->GetItem(2)->ID());
  EXPECT_FALSE(edited[1].isNew || edited[2].isNew);
  EXPECT_TRUE(prompt.Asked.empty());
}

TEST_F(ViewKontakteUtilsTest, DeletingAsksAndSendsEachRowBeforeItLeaves) {
  TViewKontakte& v = Build();
  Select({1, 3});
  prompt.Answer(mrNo);
  v.DeleteAllSelectedItems();
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "2 Kontakte wirklich löschen?");
  EXPECT_TRUE(deletedIDs.empty());

  const std::vector<std::string> gone = {kontakte->GetItem(1)->ID(), kontakte->GetItem(3)->ID()};
  prompt.Answer(mrYes);
  v.DeleteAllSelectedItems();
  EXPECT_EQ(deletedIDs, gone);
  EXPECT_EQ(kontakte->Count(), 2);
  ASSERT_TRUE(WaitFor([&] { return v.MultiList->Model().Count() == 2; }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Jörg Müller", "Bert Berg"}));

  // The row's own delete button asks for that one contact.
  const std::string bert = kontakte->GetItem(1)->ID();
  prompt.Answer(mrYes);
  v.DeleteButtonClick(bert);
  EXPECT_EQ(prompt.Asked.back().Text, "Kontakt wirklich löschen?");
  EXPECT_EQ(deletedIDs.back(), bert);
  ASSERT_TRUE(WaitFor([&] { return v.MultiList->Model().Count() == 1; }));
  EXPECT_EQ(v.FilterRecords.Count(), 1);
}

TEST_F(ViewKontakteUtilsTest, BusinessCardsForTheSelectedContactsWithAUsableAddress) {
  GlobalOptions->SetServerName("Zentrale");
  GlobalOptions->SetServicePasswort("0123456789ABCDEF0123456789ABCDEF");
  Add("Ohne Adresse", "", "", "");
  Add("Schräg", "a/b@example.org", "", "");
  Add("Zweite Anna", "anna@example.org", "", "");
  TViewKontakte& v = Build();

  // Nothing selected: the question still comes, and no card.
  Select({});
  prompt.Answer(mrYes);
  v.SendVisitenkarte();
  EXPECT_EQ(prompt.Asked.back().Text, "Visitenkarte jetzt versenden?");
  EXPECT_TRUE(Cards().empty());
  // "Nein" writes nothing.
  Select({0, 1});
  prompt.Answer(mrNo);
  v.SendVisitenkarte();
  EXPECT_TRUE(Cards().empty());

  Select({0, 1, 4, 5, 6});
  prompt.Answer(mrYes);
  v.SendVisitenkarte();
  // Two contacts of one address give one card; the unusable addresses give none.
  EXPECT_EQ(Cards(), (std::vector<std::string>{"anna@example.org", "joerg@example.org"}));
  TMailServerVisitenKarte card;
  ASSERT_TRUE(card.LoadFromFile(cards / "joerg@example.org"));
  EXPECT_EQ(card.ToEmailAddress(), "joerg@example.org");
  EXPECT_EQ(card.MailServerName(), "Zentrale");
  EXPECT_EQ(card.MailServerPassword(), "0123456789ABCDEF0123456789ABCDEF");
  struct stat st {};
  ASSERT_EQ(::stat((cards / "joerg@example.org").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ViewKontakteUtilsTest, ARightClickOnARowOpensItsMenuAndItsEntriesActOnThatRow) {
  TViewKontakte& v = Build();
  container.show();
  TMultiList& list = *v.MultiList;
  const std::string bert = kontakte->GetItem(2)->ID();
  const QPointF at = list.RowRect(2).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, list.viewport()->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &press);
  QWidget* popup = v.PopupHelper->PopupForm();
  ASSERT_NE(popup, nullptr) << "the popup refused its anchor";
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(list.Model().SelectedIDs(), std::vector<std::string>{bert});
  std::vector<std::string> captions;
  for (int i = 0; i < v.PopupHelper->ListPanel()->Count(); ++i)
    captions.push_back(v.PopupHelper->ListPanel()->Items(i)->Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{CaptionText(13), CaptionText(36), "",
                                                CaptionText(7), CaptionText(9)}));
  SaveScreenshot(*popup, "ViewKontakte-Popup");

  // "Bearbeiten" opens the clicked contact's editor; "Löschen" asks about that one row.
  const auto choose = [&](const std::string& caption, const std::function<bool()>& done) {
    TListPanel& entries = *v.PopupHelper->ListPanel();
    for (int i = 0; i < entries.Count(); ++i)
      if (entries.Items(i)->Caption == caption) entries.Items(i)->OnClick(entries.Items(i));
    EXPECT_TRUE(WaitFor(done, 2000)) << caption;
  };
  choose(CaptionText(13), [&] { return !edited.empty(); });
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].id, bert);
  v.ActivatePopupForm(bert, QPointF(200, 200));
  prompt.Answer(mrNo);
  choose(CaptionText(7), [&] { return !prompt.Asked.empty(); });
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "1 Kontakt wirklich löschen?");
  EXPECT_TRUE(deletedIDs.empty());
}

TEST_F(ViewKontakteUtilsTest, AfterAColumnMoveEachCellStandsUnderItsCaption) {
  TKontakt* joerg = kontakte->GetItem(0);
  joerg->SetVorname("Jörg");
  joerg->SetTelefon("030 1234");
  TViewKontakte& v = Build();
  container.show();
  TMultiList& list = *v.MultiList;
  TMultiColumns& columns = list.MultiColumns();
  // Sorted by name, then the phone number dragged onto the first caption: it takes the
  // first place, the others move on, and the list stays sorted by name.
  v.SortByColumn(0);
  const std::vector<std::string> byName = Names();
  QWidget* captions = list.CaptionRow();
  const auto mouse = [&](QEvent::Type type, qreal x) {
    const QPointF at(x, 15);
    QMouseEvent e(type, at, captions->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(captions, &e);
  };
  mouse(QEvent::MouseButtonPress, columns.Items(7)->LabelX + 10);  // beyond the separator
  mouse(QEvent::MouseMove, columns.Items(7)->LabelX + 40);
  mouse(QEvent::MouseMove, columns.Items(0)->LabelX + 10);
  mouse(QEvent::MouseButtonRelease, columns.Items(0)->LabelX + 10);
  ASSERT_EQ(columns.Items(0)->Caption(), "Telefon");
  EXPECT_EQ(props.SortColumn(), 1);
  v.UpdateListe();
  EXPECT_EQ(Names(), byName);

  // Each column's box shows that column's value.
  const std::vector<TPaintedText> texts = PaintedTexts(QSize(3000, 56), [&](QPainter& p) {
    list.OnPaintCells(p, QRectF(0, 0, 3000, 56),
                      list.Model().Row(list.Model().IndexOfID(joerg->ID())));
  });
  const auto textIn = [&](int column) {
    const qreal left = columns.ColumnX(column) - 4;
    return TextIn(texts, left, left + columns.Items(column)->Width());
  };
  EXPECT_EQ(textIn(0), "030 1234");
  EXPECT_EQ(textIn(1), "Jörg Müller");
  EXPECT_EQ(textIn(2), "joerg@example.org");
  EXPECT_EQ(textIn(3), "Jörg");
  QCoreApplication::processEvents();  // the scroll bars show or hide on the next turn
  SaveScreenshot(container, "ViewKontakte-ColumnMoved");
}

// A key pressed where the focus is, as the user presses it: the main window routes it.
void PressKey(int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QWidget* focus = QApplication::focusWidget();
  QApplication::sendEvent(focus != nullptr ? focus : QApplication::activeWindow(), &press);
}

// The view inside the main window: the keys it routes, and the count under the title.
TEST_F(ViewKontakteUtilsTest, InTheMainWindowKeysActOnceAndTheCountFollowsTheTable) {
  TViewFactories views;
  AddKontakteView(views);
  TTestMainWindow window(std::move(views));
  window.show();
  window.TimerInitialisizeTimer();
  TFireMonkeyForm& form = *window.MainForm();
  form.SwitchToView("Kontakte");
  auto* v = dynamic_cast<TViewKontakte*>(form.ActiveView());
  ASSERT_NE(v, nullptr);
  const int count = kontakte->Count();
  const QString shown = QString("(%1)").arg(count);
  EXPECT_EQ(form.CountLabel->Text(), shown);

  // "Neu" counts the new contact at once; deleting it counts it no more.
  v->Neu();
  EXPECT_EQ(form.CountLabel->Text(), QString("(%1)").arg(count + 1));
  v->UpdateListe();
  TMultiList& list = *v->MultiList;
  list.Model().ClearSelections();
  list.Model().SetSelected(list.Model().Count() - 1, true);
  prompt.Answer(mrYes);
  v->DeleteAllSelectedItems();
  EXPECT_TRUE(WaitFor([&] { return form.CountLabel->Text() == shown; }, 3000))
      << form.CountLabel->Text().toStdString();
  prompt.Answer(mrYes);
  v->DeleteButtonClick(kontakte->GetItem(0)->ID());
  EXPECT_TRUE(
      WaitFor([&] { return form.CountLabel->Text() == QString("(%1)").arg(count - 1); }, 3000))
      << form.CountLabel->Text().toStdString();

  window.activateWindow();
  QCoreApplication::processEvents();
  list.setFocus(Qt::OtherFocusReason);
  if (!list.hasFocus()) GTEST_SKIP() << "no keyboard focus here";
  list.SetFocusedItem(0);
  PressKey(Qt::Key_Down);
  EXPECT_EQ(list.Model().FocusedItem(), 1) << "the focused list and the view both took the key";
  // With the focus elsewhere in the window, the view hands the key to its list.
  form.setFocus(Qt::OtherFocusReason);
  ASSERT_FALSE(list.hasFocus());
  PressKey(Qt::Key_Down);
  EXPECT_EQ(list.Model().FocusedItem(), 2);
}

TEST_F(ViewKontakteUtilsTest, TheFactoryBuildsTheViewOnTheGlobals) {
  TViewFactories factories;
  AddKontakteView(factories);
  ASSERT_EQ(factories.count("Kontakte"), 1u);
  std::unique_ptr<TViewBase> built = factories["Kontakte"](&container);
  ASSERT_NE(built, nullptr);
  auto* kontakteView = dynamic_cast<TViewKontakte*>(built.get());
  ASSERT_NE(kontakteView, nullptr);
  EXPECT_EQ(kontakteView->MultiList->Model().Count(), kontakte->Count());
}

}  // namespace
