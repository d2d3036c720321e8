/*
 * Drives the viewer's main form with stub views that write each call they get into a shared log,
 * and reads from that log what the form passed on. StartedForm takes the form through its start-up
 * steps in order, then empties the log and the build count, so a test sees only what it causes
 * itself. Click enters through the navigation bar, while other tests call the form's methods
 * directly. Built counts the views made and Live those that exist now, which shows whether a
 * switch also removed the old view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QStackedWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApplicationFoldersUtils.h"
#include "ColorConversion.h"
#include "DesignConstants.h"
#include "FMXForm.h"
#include "GlobalObject.h"
#include "HCControlsUtils.h"
#include "KontakteTblUtils.h"
#include "MainBarUtils.h"
#include "MyControlsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "ProtocolUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "ShowMessageFrm.h"
#include "ViewInput.h"
#include "ViewerTestProgram.h"

namespace {

using Calls = std::vector<std::string>;

class FMXFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program comes first, because the captions are loaded into it.
    program_ = std::make_unique<TViewerTestProgram>();
    GlobalApplicationFolders->CheckFolder();  // the image folder among them
    LoadMainFormCaptions(*program_);
  }
  void TearDown() override {
    // The form goes before the program it runs in. The log is a plain member and outlives both, so
    // views can still be counted out while they are destroyed.
    form_.reset();
    program_.reset();
  }

  // The main form as the start-up leaves it: built, initialised, the bar made, the
  // transactions view shown.
  TFireMonkeyForm& StartedForm(bool initialised = true) {
    form_ = std::make_unique<TFireMonkeyForm>(StubViewFactories(log_));
    form_->resize(1110, 652);
    // Away from the offscreen pointer, which rests at the screen's corner.
    form_->move(100, 100);
    form_->show();
    form_->Initialisize();
    // Set by hand as the end of the start-up. While it is false the bar's clicks are ignored; with
    // `initialised` false no view is shown either, so ActiveView() stays null.
    form_->IsInitialisize = initialised;
    form_->UpdateMainBar();
    if (initialised) form_->SwitchToView("Transaktionen");
    // The switch above has logged calls and one build, which are dropped here. Live is left alone,
    // as it must go on counting the transactions view on show.
    log_.Clear();
    log_.Built = 0;
    return *form_;
  }

  // A click on the bar's button with that ID, as the bar reports it.
  void Click(const std::string& id) {
    TMainBar& bar = *form_->MainBar;
    // "Transaktionen" is the bar's header button and is reached apart from the two lists; other
    // IDs are looked up in the upper list first, then in the bottom one.
    TMainButton* button =
        id == "Transaktionen" ? &bar.HeaderMainButton() : bar.MainButtons().ButtonOfID(id);
    if (button == nullptr) button = bar.MainButtonsBottom().ButtonOfID(id);
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    ASSERT_NE(button, nullptr) << id;
    bar.ButtonClick(button);
  }

  std::string Shown() const {
    // The cast gives null for no view as well as for one that is not a stub, so both read as an
    // empty name.
    auto* view = dynamic_cast<TStubView*>(form_->ActiveView());
    return view != nullptr ? view->Name() : std::string();
  }

  std::unique_ptr<TViewerTestProgram> program_;
  TStubViewLog log_;
  std::unique_ptr<TFireMonkeyForm> form_;
};

TEST_F(FMXFormTest, EachBarButtonBuildsItsViewAnewAndOnlyOneViewExists) {
  // Two contacts, hence the "(2)" expected beside the caption of "Kontakte".
  GlobalKontakte->Add();
  GlobalKontakte->Add();
  TFireMonkeyForm& form = StartedForm();
  struct Step {
    const char* button;
    const char* view;
    const char* caption;
    bool countShown;
  };
  // The form starts on "Transaktionen", so that button comes last: placed first, it would keep the
  // view and build nothing. The caption can differ from the ID, as "Teilnehmer" does for
  // "Kontakte".
  const std::vector<Step> steps = {
      {"Kontakte", "Kontakte", "Teilnehmer", true},
      {"Verbindungen", "Verbindungen", "Verbindungen", false},
      {"Sockets", "Sockets", "Sockets", false},
      {"Einstellungen", "Einstellungen", "Einstellungen", false},
      {"Dienst", "Dienst", "Dienst", false},
      {"Protokoll", "Protokoll", "Protokoll", false},
      {"Transaktionen", "Transaktionen", "Transaktionen", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.button);
    const int built = log_.Built;
    Click(step.button);
    EXPECT_EQ(Shown(), step.view);
    EXPECT_EQ(ActiveViewName, step.view);
    // One build more with Live still at 1 means that the view before was destroyed, not just
    // hidden.
    EXPECT_EQ(log_.Built, built + 1);
    EXPECT_EQ(log_.Live, 1);
    EXPECT_EQ(form.ViewCaptionLabel->Text().toStdString(), step.caption);
    EXPECT_EQ(form.CountLabel->isVisible(), step.countShown);
    if (step.countShown) EXPECT_EQ(form.CountLabel->Text(), "(2)");
    EXPECT_EQ(form.MainBar->Model().SelectedButton()->ID, step.button);
    RunEventLoop(300);  // the bar's fade
    SaveScreenshot(form, std::string("FMXForm-") + step.view);
  }

  // The same view again keeps the very object, and with it its state.
  TViewBase* shown = form.ActiveView();
  Click("Transaktionen");
  EXPECT_EQ(form.ActiveView(), shown);
  Click("Sockets");
  Click("Sockets");
  // Seven builds from the steps, none for "Transaktionen" again, one for the first click on
  // "Sockets" and none for the second: 8.
  EXPECT_EQ(log_.Built, 8);
  EXPECT_EQ(log_.Live, 1);

  // The count is the one at the moment of the switch.
  Click("Kontakte");
  // The third contact leaves the label at "(2)", since adding a row does not by itself refresh the
  // count.
  GlobalKontakte->Add();
  EXPECT_EQ(form.CountLabel->Text(), "(2)");
}

TEST_F(FMXFormTest, TheBarSwitchesByItsIDsWhateverTheCaptionsRead) {
  program_->LoadCaptions({});  // every caption reads "Language-Error"
  StartedForm();
  // With all captions alike, a lookup by caption could not tell one button from another; only the
  // IDs can lead to the right view.
  Click("Verbindungen");
  EXPECT_EQ(Shown(), "Verbindungen");
  Click("Transaktionen");
  EXPECT_EQ(Shown(), "Transaktionen");
}

TEST_F(FMXFormTest, ClicksBeforeTheStartUpHasFinishedAreIgnored) {
  StartedForm(false);
  Click("Kontakte");
  Click("Beenden");
  EXPECT_EQ(log_.Built, 0);
  EXPECT_EQ(form_->ActiveView(), nullptr);
}

TEST_F(FMXFormTest, BeendenAsksAndQuitsOnlyOnYes) {
  StartedForm();
  int shutDowns = 0;
  // Counts the request instead of ending the program, so the test can go on after a yes.
  GlobalEventHub->OnShutDown = [&](void*) { ++shutDowns; };
  TScriptedPrompt prompt;
  // The answers are used up in this order: the first click on "Beenden" gets the no, the second
  // the yes.
  prompt.Answer(mrNo);
  prompt.Answer(mrYes);
  Click("Beenden");
  EXPECT_EQ(shutDowns, 0);
  Click("Beenden");
  EXPECT_EQ(shutDowns, 1);
  ASSERT_EQ(prompt.Asked.size(), 2u);
  EXPECT_EQ(prompt.Asked[0].Text, "Programm beenden?");
  EXPECT_EQ(prompt.Asked[0].ButtonColor, 0xFF1F497Du);
  // Asking changes no view.
  EXPECT_EQ(Shown(), "Transaktionen");
  EXPECT_EQ(log_.Built, 0);
}

TEST_F(FMXFormTest, KeysGoToTheShownViewOnly) {
  TFireMonkeyForm& form = StartedForm();
  struct Case {
    const char* view;
    uint16_t key;
    Calls expected;
  };
  // The keys are Windows virtual key codes: 65 is A, 116 F5, 40 Down, 13 Enter and 27 Esc. F5
  // becomes the view's own refresh call, whose name differs from view to view, while other keys go
  // on as HandleKey only to views that take keys; the settings view gets F5 but not A.
  const std::vector<Case> cases = {
      {"Transaktionen", 65, {"Transaktionen:HandleKey 65"}},
      {"Transaktionen", 116, {"Transaktionen:UpdateView"}},
      {"Kontakte", 116, {"Kontakte:UpdateListe"}},
      {"Kontakte", 40, {"Kontakte:HandleKey 40"}},
      {"Sockets", 13, {"Sockets:HandleKey 13"}},
      {"Einstellungen", 65, {}},
      {"Einstellungen", 116, {"Einstellungen:UpdateView"}},
      {"Dienst", 116, {"Dienst:Refresh"}},
      {"Protokoll", 116, {"Protokoll:Refresh"}},
      {"Verbindungen", 27, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.view) + " key " + std::to_string(c.key));
    form.SwitchToView(c.view);
    // Cleared after the switch, so that calls made while showing the view don't count as the
    // key's.
    log_.Clear();
    form.WM_KEYDOWN(c.key, Qt::NoModifier);
    EXPECT_EQ(log_.Calls, c.expected);
  }

  // Esc closes an open popup; other keys wait while a message box is open.
  form.SwitchToView("Transaktionen");
  form.FillAndOpenMainMenu();
  ASSERT_TRUE(GlobalMainPopupMenu->Visible());
  form.WM_KEYDOWN(27, Qt::NoModifier);
  EXPECT_FALSE(GlobalMainPopupMenu->Visible());
  // So does a click on the shown view's empty frame or on the bottom strip.
  for (QWidget* frame :
       {static_cast<QWidget*>(form.ActiveView()), static_cast<QWidget*>(form.BottomRectangle)}) {
    form.FillAndOpenMainMenu();
    ASSERT_TRUE(GlobalMainPopupMenu->Visible());
    view_input::Click(frame);
    EXPECT_FALSE(GlobalMainPopupMenu->Visible()) << frame->objectName().toStdString();
  }
  TfrmShowMessage box;
  // The form takes a message box for open by this pointer; the box itself is never shown here. The
  // pointer has to be reset before `box` goes out of scope, or it would dangle.
  GlobalShowMessageForm = &box;
  log_.Clear();
  form.WM_KEYDOWN(65, Qt::NoModifier);
  EXPECT_TRUE(form.IsModalFormOpen());
  GlobalShowMessageForm = nullptr;
  // The same key 65 reached this view in the first case above, so the empty log is the message
  // box's doing.
  EXPECT_EQ(log_.Calls, Calls{});
}

TEST_F(FMXFormTest, TheTitleStripShowsTheMenuButtonAndTheBarDrawsNoWhiteDash) {
  TFireMonkeyForm& form = StartedForm();
  // Lets pending layout and paint events run before positions and pixels are read.
  QCoreApplication::processEvents();
  TImageEx* button = form.MainMenuButton;
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  const QRect place(button->mapTo(&form, QPoint()), button->size());
  // QRect::right() is the last column inside the rectangle, hence the 1: at a width of 1110 the
  // button ends at column 1089 and columns 1090 to 1109, 20 pixels, stay free.
  EXPECT_EQ(form.width() - 1 - place.right(), 20);
  const QImage picture = form.grab().toImage();
  // The icon's bars stand out from the title strip.
  const QColor strip = picture.pixelColor(place.left() - 10, place.center().y());
  // Counts the button's pixels that differ from the strip colour, sampled ten pixels to its left.
  // An icon that is missing or painted in the strip's own colour stays at or near 0 and fails.
  int drawn = 0;
  for (int y = place.top(); y <= place.bottom(); ++y)
    for (int x = place.left(); x <= place.right(); ++x)
      if (picture.pixelColor(x, y) != strip) ++drawn;
  EXPECT_GT(drawn, 20);
  // The back arrow lies below the line under "Kontakte" (Y 111), which stays whole.
  const QPoint bar = form.MainBar->Rectangle()->mapTo(&form, QPoint());
  // The first 16 pixels of the line are compared one by one, so that even a single pixel painted
  // over shows up, with its X in the trace.
  for (int x = 0; x < 16; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(picture.pixelColor(bar + QPoint(x, 111)), ToQColor(form.MainBar->LineColor));
  }

  // The menu opens where its button is clicked.
  QCursor::setPos(button->mapToGlobal(button->rect().center()));
  view_input::Click(button);
  ASSERT_TRUE(GlobalMainPopupMenu->Visible());
  TListPanel& list = GlobalMainPopupMenu->ListPanel();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Caption, "Aktualisieren (F5)");
  EXPECT_EQ(list.Items(1)->Caption, "Drucken");
  QCoreApplication::processEvents();
  SaveScreenshot(form, "FMXForm-MenuButton");
}

TEST_F(FMXFormTest, TheMainMenuRefreshesAndPrintsTheShownView) {
  TFireMonkeyForm& form = StartedForm();
  // The menu opens where its button was clicked.
  QCursor::setPos(form.MainMenuButton->mapToGlobal(form.MainMenuButton->rect().center()));
  form.FillAndOpenMainMenu();
  TListPanel& list = GlobalMainPopupMenu->ListPanel();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->ID(), "Aktualisieren");
  EXPECT_EQ(list.Items(0)->Caption, "Aktualisieren (F5)");
  EXPECT_EQ(list.Items(1)->ID(), "Drucken");
  EXPECT_TRUE(GlobalMainPopupMenu->Visible());
  QCoreApplication::processEvents();
  SaveScreenshot(form, "FMXForm-MainMenu");

  struct Case {
    const char* view;
    Calls refreshed;
    Calls printed;
  };
  // An empty list means that the entry must do nothing on that view: "Sockets" and "Kontakte" are
  // refreshed but not printed.
  const std::vector<Case> cases = {
      {"Transaktionen", {"Transaktionen:UpdateView"}, {"Transaktionen:Drucken"}},
      {"Verbindungen", {"Verbindungen:UpdateListe"}, {"Verbindungen:Drucken"}},
      {"Einstellungen", {"Einstellungen:UpdateView"}, {"Einstellungen:Drucken"}},
      {"Protokoll", {"Protokoll:Refresh"}, {"Protokoll:Drucken"}},
      {"Sockets", {"Sockets:UpdateListe"}, {}},
      {"Kontakte", {"Kontakte:UpdateListe"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    form.SwitchToView(c.view);
    // Entry 0 is "Aktualisieren" and entry 1 "Drucken", the order checked above. The menu is
    // opened anew for each, because choosing an entry closes it.
    for (int entry = 0; entry < 2; ++entry) {
      form.FillAndOpenMainMenu();
      // Cleared between opening and choosing, so that only calls caused by the entry are compared.
      log_.Clear();
      TInfoItem* item = GlobalMainPopupMenu->ListPanel().Items(entry);
      // Calls the entry's handler directly, with the entry itself as the sender.
      item->OnClick(item);
      EXPECT_FALSE(GlobalMainPopupMenu->Visible());
      EXPECT_EQ(log_.Calls, entry == 0 ? c.refreshed : c.printed);
    }
  }
}

TEST_F(FMXFormTest, NotificationsReachOnlyTheViewTheyConcern) {
  TFireMonkeyForm& form = StartedForm();
  TProtocolItem item;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::pair<const char*, Calls>> byView;  // views not listed: nothing
  };
  // Each notification lists only the views that react. RefreshViews and UpdateMainView differ on
  // purpose of the table: the second leaves out "Einstellungen" and "Protokoll" and gives "Dienst"
  // an UpdateView instead of a Refresh.
  const std::vector<Case> cases = {
      {"RefreshViews",
       [&] { form.RefreshViews(); },
       {{"Transaktionen", {"Transaktionen:UpdateView"}},
        {"Kontakte", {"Kontakte:UpdateListe"}},
        {"Sockets", {"Sockets:UpdateListe"}},
        {"Einstellungen", {"Einstellungen:UpdateView"}},
        {"Dienst", {"Dienst:Refresh"}},
        {"Protokoll", {"Protokoll:Refresh"}}}},
      {"UpdateMainView",
       [&] { form.UpdateMainView(); },
       {{"Transaktionen", {"Transaktionen:UpdateView"}},
        {"Kontakte", {"Kontakte:UpdateListe"}},
        {"Sockets", {"Sockets:UpdateListe"}},
        {"Dienst", {"Dienst:UpdateView"}}}},
      {"RepaintMainView",
       [&] { form.RepaintMainView(); },
       {{"Transaktionen", {"Transaktionen:RepaintList"}},
        {"Kontakte", {"Kontakte:RepaintList"}},
        {"Sockets", {"Sockets:RepaintList"}}}},
      {"OnServiceValuesIsLoaded",
       [&] { form.OnServiceValuesIsLoaded(); },
       {{"Dienst", {"Dienst:UpdateView"}}}},
      {"OnTagesProtokollIsLoaded",
       [&] { form.OnTagesProtokollIsLoaded(); },
       {{"Dienst", {"Dienst:UpdateView"}}}},
      {"OnClientListIsLoaded",
       [&] { form.OnClientListIsLoaded(); },
       {{"Verbindungen", {"Verbindungen:UpdateListe"}}}},
      {"OnReadySMTP",
       [&] { form.OnReadySMTP(nullptr, nullptr); },
       {{"Kontakte", {"Kontakte:RefreshView"}}}},
      {"AddProtocol", [&] { form.AddProtocol(item); }, {{"Protokoll", {"Protokoll:AddItem"}}}},
      {"resize",
       [&] { form.resize(form.width() + 10, form.height()); },
       {{"Transaktionen", {"Transaktionen:OnResize"}}, {"Kontakte", {"Kontakte:OnResize"}}}},
  };
  for (const Case& c : cases) {
    for (const char* view :
         {"Transaktionen", "Kontakte", "Sockets", "Einstellungen", "Dienst", "Protokoll"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + view);
      form.SwitchToView(view);
      log_.Clear();
      // The resize case adds 10 to the present width each time, because Qt sends no resize event
      // for an unchanged size.
      c.call();
      // Calls that arrive through posted events have to be in the log before it is compared.
      QCoreApplication::processEvents();
      // Stays empty when the view is not listed, so a call that reaches an unconcerned view fails
      // as well.
      Calls expected;
      for (const auto& [name, calls] : c.byView)
        if (std::string(name) == view) expected = calls;
      EXPECT_EQ(log_.Calls, expected);
    }
  }
}

TEST_F(FMXFormTest, ResetViewRebuildsTheTransactionsViewWhateverWasShown) {
  TFireMonkeyForm& form = StartedForm();
  // The transactions view is already on show. A click on its button would keep the object, but a
  // reset has to build it again, hence Built 1.
  form.ResetView();
  EXPECT_EQ(log_.Built, 1);
  form.SwitchToView("Dienst");
  form.ResetView();
  EXPECT_EQ(Shown(), "Transaktionen");
  // The first reset, the switch to "Dienst" and the second reset make one build each.
  EXPECT_EQ(log_.Built, 3);
  EXPECT_EQ(log_.Live, 1);
}

// A view that cannot be built leaves the area empty, and a click on any button, the one of
// the view shown before included, builds again.
TEST_F(FMXFormTest, AViewThatFailsToBuildIsNotShownAndTheBarStillWorks) {
  // StartedForm takes no factories, so its steps are repeated here with one replaced by a factory
  // that throws. The log is not cleared afterwards, which is why the test goes by Live and not by
  // Built.
  TViewFactories factories = StubViewFactories(log_);
  factories["Sockets"] = [](QWidget*) -> std::unique_ptr<TViewBase> {
    throw std::runtime_error("kaputt");
  };
  form_ = std::make_unique<TFireMonkeyForm>(factories);
  form_->Initialisize();
  form_->IsInitialisize = true;
  form_->UpdateMainBar();
  form_->SwitchToView("Transaktionen");
  Click("Sockets");
  EXPECT_EQ(form_->ActiveView(), nullptr);
  // The transactions view is gone although nothing took its place, and the exception has not left
  // the click.
  EXPECT_EQ(log_.Live, 0);
  // This was the view shown before the failure. If the form still took it for the current one, the
  // click would be ignored and the area would stay empty.
  Click("Transaktionen");
  EXPECT_EQ(Shown(), "Transaktionen");
}

TEST_F(FMXFormTest, TheBulletShowsTheConnectionState) {
  TFireMonkeyForm& form = StartedForm();
  ASSERT_NE(form.ImageServiceConnected, nullptr);
  const auto hue = [&] {
    // Pixel 8, 8 is the middle of the 16 by 16 bullet, away from its edge.
    const QColor centre = form.ImageServiceConnected->Image().pixelColor(8, 8);
    return centre.green() > centre.red() ? "green" : "red";
  };
  // No state has been reported yet, so the bullet starts out as not connected.
  EXPECT_TRUE(form.ImageServiceConnected->isVisible());
  EXPECT_STREQ(hue(), "red");
  EXPECT_EQ(form.ImageServiceConnected->toolTip(), "keine Verbindung zum Dienst");
  form.UpdateServiceConnected(true);
  EXPECT_STREQ(hue(), "green");
  EXPECT_EQ(form.ImageServiceConnected->toolTip(), "mit Dienst verbunden");
  EXPECT_TRUE(form.ServiceConnectedShown());
  // It sits inside the progress bar, 20 from its right end at its top, whole and above the
  // bar's fill, whatever the width.
  for (int width : {1110, 1600}) {
    form.resize(width, 652);
    const QRect bar = form.ProgressPanel->Rectangle()->geometry();
    // The bar keeps its distance from the right edge: X 700 at a width of 1110, and 1190 at 1600.
    EXPECT_EQ(bar.x(), width - 410);
    const QRect bullet = form.ImageServiceConnected->geometry();
    // The bullet is 16 wide and starts 20 before the bar's end, which leaves 4 pixels of the bar
    // to its right.
    EXPECT_EQ(bullet, QRect(bar.x() + bar.width() - 20, bar.y(), 16, 16));
    EXPECT_LE(bullet.bottom(), form.BottomRectangle->height());
  }
  // Drawn over a full bar: the bullet's centre is the bullet's colour, not the bar's.
  form.ProgressPanel->SetProgress(100);
  // Grabs the whole strip, not the bullet alone, so the picture also shows which of the two lies
  // on top.
  const QImage strip = form.BottomRectangle->grab().toImage();
  const QRect bullet = form.ImageServiceConnected->geometry();
  const QColor centre = strip.pixelColor(bullet.center());
  EXPECT_GT(centre.green(), centre.red());
  EXPECT_GT(centre.green(), centre.blue());  // the bar's fill is blue
  SaveScreenshot(*form.BottomRectangle, "FMXForm_StatusBullet");
  form.UpdateServiceConnected(false);
  EXPECT_STREQ(hue(), "red");
}

TEST_F(FMXFormTest, TheProgressBarFollowsADownload) {
  TFireMonkeyForm& form = StartedForm();
  // The start sets the maximum to the announced size and the progress to 0; later reports count in
  // the same unit, so 1000 is a quarter of the bar.
  form.OnReadBytesStart(4000);
  EXPECT_EQ(form.ProgressPanel->Max(), 4000u);
  EXPECT_EQ(form.ProgressPanel->Progress(), 0u);
  EXPECT_TRUE(form.ProgressPanel->Visible());
  form.OnReadBytesRead(1000);
  EXPECT_EQ(form.ProgressPanel->Progress(), 1000u);
  form.OnReadBytesEnd();
  EXPECT_EQ(form.ProgressPanel->Progress(), 0u);
  // The end only empties the bar. It stays on show, as the bullet sits on it.
  EXPECT_TRUE(form.ProgressPanel->Visible());
}

TEST_F(FMXFormTest, TheProgressBarFollowsALongReport) {
  // Has to exist before the form starts, since the form hooks itself to OnProgress during its
  // start-up. It also outlives the form, which the last step needs.
  TGlobal<TPrintManager> printer{GlobalPrintManager};
  TFireMonkeyForm& form = StartedForm();
  ASSERT_TRUE(GlobalPrintManager->OnProgress);
  GlobalPrintManager->OnProgress(250, 100000);
  EXPECT_EQ(form.ProgressPanel->Max(), 100000u);
  EXPECT_EQ(form.ProgressPanel->Progress(), 250u);
  EXPECT_TRUE(form.ProgressPanel->Visible());
  // A report of 0 of 0 marks the end and empties the bar.
  GlobalPrintManager->OnProgress(0, 0);
  EXPECT_EQ(form.ProgressPanel->Progress(), 0u);
  // `form` refers to a destroyed object from here on and must not be used again.
  form_.reset();
  GlobalPrintManager->OnProgress(500, 100000);  // the form is gone: nothing happens
}

}  // namespace
