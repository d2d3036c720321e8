// The contact editor: every change reaches the row and the hub at once, the rights switches
// follow their rules, and the window follows its row through deletions and table loads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <string>
#include <vector>

#include "ActionUtils.h"
#include "BaseControls.h"
#include "EditWindowsTestProgram.h"
#include "Editors/EditKontaktFrm.h"
#include "EventHubSignals.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "Screenshot.h"
#include "SecurityUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceProcess.h"
#include "TlsTestFiles.h"

namespace {

struct TSent {
  TKontakt* row;
  bool deleted;
  std::string name;
};

class EditKontaktTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kontakte = GlobalKontakte;
    hub = GlobalEventHub;
    hubSignals = std::make_unique<TEventHubSignals>(*hub);
    hub->OnUpdateKontakt = [this](void*, TKontakt* k, bool d) {
      sent.push_back({k, d, k->Anzeigename()});
    };
    hub->OnRepaintMainView = [this](void*) { ++repaints; };
    QObject::connect(hubSignals.get(), &TEventHubSignals::rowsChanged, [this] { ++refreshes; });
    anna = AddKontakt("Anna Adler", "anna@example.org");
    bert = AddKontakt("Bert Berg", "bert@example.org");
    AddKontakt("Cora Christ", "cora@example.org");
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TfrmEditKontakt*>(w)) delete w;
    hubSignals.reset();
  }
  TKontakt* AddKontakt(const std::string& name, const std::string& address) {
    TKontakt* k = kontakte->Add();
    k->SetAnzeigename(name);
    k->SetEmailAdresse(address);
    return k;
  }
  TfrmEditKontakt* Open(TKontakt* k, bool isNew = false) {
    TfrmEditKontakt* editor = CreateEditKontakt(nullptr, hubSignals.get(), k->ID(), isNew);
    editor->TimerCreateViewTimer();
    return editor;
  }
  static void Type(QWidget* edit, const QString& text) {
    for (QChar c : text) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(edit, &key);
    }
  }
  static void Leave(QWidget* edit) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
  }
  static void Toggle(TToggleSwitch* s) { emit s->clicked(); }
  // The partner switches shown, as (partner ID, tag) pairs.
  static std::vector<std::pair<std::string, int>> Shown(TFireMonkeyFormEditKontakt& form) {
    std::vector<std::pair<std::string, int>> shown;
    for (const auto& s : form.PartnerSwitches())
      shown.emplace_back(s->property("KontaktID").toString().toStdString(),
                         s->property("Tag").toInt());
    std::sort(shown.begin(), shown.end());
    return shown;
  }

  TEditWindowsTestProgram program_;
  TKontakte* kontakte = nullptr;
  TMyEventHandler* hub = nullptr;
  std::unique_ptr<TEventHubSignals> hubSignals;
  std::vector<TSent> sent;
  int repaints = 0;
  int refreshes = 0;
  TKontakt* anna = nullptr;
  TKontakt* bert = nullptr;
};

TEST_F(EditKontaktTest, EveryKeystrokeAndSwitchIsSentAtOnce) {
  TfrmEditKontakt* editor = Open(anna);
  TFireMonkeyFormEditKontakt& form = *editor->FireMonkeyFormEditKontakt;
  EXPECT_EQ(editor->windowTitle(), "Anna Adler <anna@example.org>");
  EXPECT_EQ(editor->size(), QSize(920, 650));
  EXPECT_EQ(form.EditEmailAdresse->text(), "anna@example.org");

  form.EditVorname->setFocus();
  Type(form.EditVorname, "Annie");
  Leave(form.EditVorname);
  EXPECT_EQ(anna->Vorname(), "Annie");
  ASSERT_EQ(sent.size(), 6u) << "five keystrokes and leaving the field";
  for (const TSent& s : sent) EXPECT_TRUE(s.row == anna && !s.deleted);
  SaveScreenshot(*editor, "EditKontakt");

  // "Keine Einschränkungen" empties the partner list and shows both rights on.
  sent.clear();
  Toggle(form.SliderKeineEinschränkungen);
  EXPECT_TRUE(anna->AllowedAll());
  EXPECT_TRUE(IsSliderOn(form.SliderDarfSenden) && IsSliderOn(form.SliderDarfEmpfangen));
  EXPECT_TRUE(form.PartnerSwitches().empty());
  // "Darf Senden" off and on again: no longer unrestricted, both columns for both partners.
  Toggle(form.SliderDarfSenden);
  EXPECT_TRUE(anna->AllowedAll()) << "turning a right off leaves the flag";
  Toggle(form.SliderDarfSenden);
  EXPECT_FALSE(anna->AllowedAll());
  EXPECT_FALSE(IsSliderOn(form.SliderKeineEinschränkungen));
  const std::string cora = kontakte->GetItem(2)->ID();
  using Shown_t = std::vector<std::pair<std::string, int>>;
  Shown_t both = {{bert->ID(), 1}, {bert->ID(), 2}, {cora, 1}, {cora, 2}};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Shown(form), both);
  EXPECT_EQ(sent.size(), 3u);

  // A partner's first switch creates its rights row with the other direction off.
  EXPECT_EQ(anna->UseKontakte().UseKontaktOfKontaktID(bert->ID()), nullptr);
  for (const auto& s : form.PartnerSwitches())
    if (s->property("KontaktID").toString().toStdString() == bert->ID() &&
        s->property("Tag").toInt() == 1)
      Toggle(s);
  const TUseKontakt* use = anna->UseKontakte().UseKontaktOfKontaktID(bert->ID());
  ASSERT_NE(use, nullptr);
  EXPECT_TRUE(use->IsAllowedToSend());
  EXPECT_FALSE(use->IsAllowedToReceive());
  EXPECT_EQ(sent.size(), 4u);

  // Sending off, receiving on: only the receive column; both off: names only.
  Toggle(form.SliderDarfSenden);
  for (const auto& [id, tag] : Shown(form)) EXPECT_EQ(tag, 2) << id;
  EXPECT_EQ(Shown(form).size(), 2u);
  Toggle(form.SliderDarfEmpfangen);
  EXPECT_TRUE(form.PartnerSwitches().empty());
  EXPECT_EQ(form.ScrollBox->widget()->findChildren<TLabelControl*>().size(), 2u);

  // Closing an existing contact's editor asks the lists to repaint.
  editor->close();
  FlushDeletes();
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(FindEditKontakt(anna->ID()), nullptr);
}

TEST_F(EditKontaktTest, CaptionsAreGreyAndPartnerNamesBlack) {
  TfrmEditKontakt* editor = Open(anna);
  TFireMonkeyFormEditKontakt& form = *editor->FireMonkeyFormEditKontakt;
  auto* box = form.findChild<QWidget*>("RightsBox");
  ASSERT_NE(box, nullptr);
  // The box's own captions: the three rights and the column heads, all grey like every
  // caption of the form.
  int captions = 0;
  for (TLabelControl* label : box->findChildren<TLabelControl*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_EQ(label->TextColor().rgba(), 0xFF808080u) << label->Text().toStdString();
    ++captions;
  }
  EXPECT_EQ(captions, 6);
  // The partner names in the list are black.
  ASSERT_NE(form.ScrollBox->widget(), nullptr);
  const auto names = form.ScrollBox->widget()->findChildren<TLabelControl*>();
  ASSERT_FALSE(names.isEmpty());
  for (TLabelControl* name : names) EXPECT_EQ(name->TextColor().rgba(), 0xFF000000u);
  SaveScreenshot(*box, "EditKontakt_Rights");
}

TEST_F(EditKontaktTest, EscClosesTheWindowThroughItsCloseAction) {
  ASSERT_NE(GlobalActionManager, nullptr);  // the test program's, as the program's
  QPointer<TfrmEditKontakt> editor = Open(bert);
  ASSERT_NE(editor->actClose, nullptr);
  EXPECT_EQ(editor->actClose->objectName(), "actClose");
  EXPECT_EQ(editor->actClose->shortcut(), QKeySequence(Qt::Key_Escape));
  EXPECT_TRUE(editor->actions().contains(editor->actClose));
  editor->actClose->trigger();
  FlushDeletes();
  EXPECT_TRUE(editor.isNull());
  EXPECT_EQ(repaints, 1);
}

TEST_F(EditKontaktTest, TheEditorFollowsItsRowThroughDeletionAndTableLoads) {
  TfrmEditKontakt* editor = Open(bert);
  QPointer<TfrmEditKontakt> watched(editor);
  EXPECT_EQ(FindEditKontakt(bert->ID()), editor);
  const std::string bertID = bert->ID();
  const std::string annaID = anna->ID();

  // The service replaces the whole table: the rows are new objects with the same IDs.
  const std::string whole = kontakte->SaveToString();
  ASSERT_TRUE(kontakte->LoadFromString(whole));
  hub->TablesAreLoaded(nullptr);
  FlushDeletes();
  ASSERT_FALSE(watched.isNull());
  TKontakt* newBert = kontakte->KontaktOfID(bertID);
  ASSERT_NE(newBert, nullptr);
  Toggle(editor->FireMonkeyFormEditKontakt->SliderBlocked);
  EXPECT_TRUE(newBert->Blocked());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.back().row, newBert);

  // The service pushes the row's deletion: the window closes, touching nothing.
  bool added = false;
  kontakte->ApplyRowUpdate(UpdateActionDelete, "", bertID, added);
  hub->UpdateMainView(nullptr);
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(repaints, 0);

  // A table load that no longer holds the row closes its editor as well.
  TfrmEditKontakt* annas = Open(kontakte->KontaktOfID(annaID));
  QPointer<TfrmEditKontakt> watchedAnna(annas);
  TKontakte without;
  for (int i = 0; i < kontakte->Count(); ++i)
    if (kontakte->GetItem(i)->ID() != annaID) without.Add()->Assign(kontakte->GetItem(i));
  ASSERT_TRUE(kontakte->LoadFromString(without.SaveToString()));
  hub->TablesAreLoaded(nullptr);
  FlushDeletes();
  EXPECT_TRUE(watchedAnna.isNull());
}

TEST_F(EditKontaktTest, AnUntouchedNewContactGoesWithItsEditor) {
  TKontakt* neu = AddKontakt("Neuer Kontakt", "");
  const std::string neuID = neu->ID();
  TfrmEditKontakt* editor = Open(neu, true);
  const int before = refreshes;
  editor->close();
  FlushDeletes();
  EXPECT_EQ(kontakte->KontaktOfID(neuID), nullptr);
  EXPECT_EQ(refreshes, before + 1) << "the lists rebuild";
  EXPECT_TRUE(sent.empty()) << "nothing reached the service";

  // Once changed it was sent, and it stays.
  neu = AddKontakt("Neuer Kontakt", "");
  const std::string keptID = neu->ID();
  editor = Open(neu, true);
  Type(editor->FireMonkeyFormEditKontakt->EditEmailAdresse, "x");
  editor->close();
  FlushDeletes();
  ASSERT_NE(kontakte->KontaktOfID(keptID), nullptr);
  EXPECT_EQ(kontakte->KontaktOfID(keptID)->EmailAdresse(), "x");
  EXPECT_EQ(sent.size(), 1u);
}

// Against the real service: what the editor changes is stored there, as the next login's
// table load shows. (The service pushes a viewer's edit to no viewer.)
TEST(EditKontaktEndToEnd, RightsTogglesAreStoredByTheService) {
  if (!std::filesystem::exists(e2e::ServiceBinary))
    GTEST_SKIP() << "the service binary " << e2e::ServiceBinary << " has not been built";
  TEditWindowsTestProgram program;
  TlsTestFiles tls;
  const int port = e2e::FreePort();
  e2e::TServiceProcess service(tls.Folder(), port, "e2e-geheim");
  ASSERT_TRUE(service.WaitListening()) << service.Output();
  GlobalOptions->SetIdentityID("1000000001");
  GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash("e2e-geheim"));

  TEventHubSignals hubSignals(*GlobalEventHub);
  int loads = 0;
  QObject::connect(&hubSignals, &TEventHubSignals::tablesReplaced, [&] { ++loads; });
  TServiceConnector connector;
  connector.SetCaFile(tls.CaFile());
  int sent = 0;
  // What the main window binds.
  GlobalEventHub->OnUpdateKontakt = [&](void* sender, TKontakt* k, bool deleted) {
    ++sent;
    connector.UpdateKontakt(sender, k, deleted);
  };
  auto login = [&] {
    const int before = loads;
    connector.DoConnect("127.0.0.1", port);
    return e2e::WaitFor([&] { return loads > before; });
  };
  ASSERT_TRUE(login());

  TKontakte& kontakte = *GlobalKontakte;
  TKontakt* anna = kontakte.Add();
  anna->SetAnzeigename("Anna Adler");
  anna->SetEmailAdresse("anna@example.org");
  TKontakt* bert = kontakte.Add();
  bert->SetAnzeigename("Bert Berg");
  bert->SetEmailAdresse("bert@example.org");
  const std::string annaID = anna->ID(), bertID = bert->ID();
  connector.UpdateKontakt(nullptr, anna, false);
  connector.UpdateKontakt(nullptr, bert, false);

  TfrmEditKontakt* editor = CreateEditKontakt(nullptr, &hubSignals, annaID, false);
  editor->TimerCreateViewTimer();
  TFireMonkeyFormEditKontakt& form = *editor->FireMonkeyFormEditKontakt;
  emit form.SliderBlocked->clicked();
  for (const auto& s : form.PartnerSwitches())
    if (s->property("KontaktID").toString().toStdString() == bertID &&
        s->property("Tag").toInt() == 2)
      emit s->clicked();
  EXPECT_EQ(sent, 2);
  editor->close();
  FlushDeletes();

  // A fresh load from the service holds the changes; closing waits until what was sent has
  // gone out.
  connector.DoDisconnect();
  ASSERT_TRUE(e2e::WaitFor([&] { return !connector.Connected(); }));
  kontakte.Clear();
  ASSERT_TRUE(login());
  const TKontakt* stored = kontakte.KontaktOfID(annaID);
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->Blocked());
  const TUseKontakt* use = stored->UseKontakte().UseKontaktOfKontaktID(bertID);
  ASSERT_NE(use, nullptr);
  EXPECT_TRUE(use->IsAllowedToReceive());
  EXPECT_FALSE(use->IsAllowedToSend());
  connector.DoDisconnect();
  e2e::WaitFor([&] { return !connector.Connected(); }, 5000);
  GlobalEventHub->UnbindAll();
}

}  // namespace
