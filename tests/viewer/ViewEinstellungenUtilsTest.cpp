// The settings view: what each field does to the options and what it sends, the field's state
// after refused input, the password and online-update rules, the restart offer, the sections
// kept open, the connection test; and against the real service, an option that survives the
// service's restart.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Animations.h"
#include "ConnectionTarget.h"
#include "ControlCheckerUtils.h"
#include "GlobalObject.h"
#include "LangUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "SecurityUtils.h"
#include "ServiceValuesUtils.h"
#include "TagesProtokollTbl.h"
#include "ViewInput.h"
#include "Views/ViewEinstellungenUtils.h"
#include "Views/ViewProtokollUtils.h"
#include "Views/ViewServiceUtils.h"
#include "ViewsServiceFixture.h"

namespace {

// Types into an edit as a user does (replacing what it holds) and ends with Enter.
void Type(TEditEx* edit, const QString& text, bool finish = true) {
  // A fatal assertion returns from this helper only, which must therefore return void. The calling
  // test goes on after it.
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  // With no text there are no keys to send, so the selected content is removed with Backspace
  // instead.
  if (text.isEmpty())
    view_input::Key(edit, Qt::Key_Backspace);
  else
    view_input::Keys(edit, text);
  // Without finish the edit stays open, which is how the tests look at a half-typed field.
  if (finish) view_input::Key(edit, Qt::Key_Return);
}

// Fixture without a service. The view writes into options and reports through hub, whose handlers
// count the calls and keep the record as it was sent. The tests compare both: what the options
// hold and what went out.
class ViewEinstellungenUtilsTest : public ::testing::Test {
 protected:
  // Also called again by tests that loop over cases, to put the options back to known values. It
  // leaves sends and lastSent alone, so those loops clear them themselves.
  void SetUp() override {
    // The tests read sizes and states right after a section is toggled, without waiting for an
    // animation.
    SetAnimationsEnabled(false);
    GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");
    // The states are static and outlive each view, so sections opened by an earlier test would
    // still be open here.
    TViewEinstellungen::SectionStates = {};
    options.SetServerName("Alter Name");
    options.SetServiceIP("127.0.0.1");
    options.SetServicePort(14091);
    options.SetMaxConnections(5);
    options.SetMailSMTPPort(587);
    hub.OnSendOptionsToService = [this](void*) {
      ++sends;
      // A copy taken at the moment of sending. Later changes to options do not alter it, so a
      // check on Sent() sees what really went out.
      lastSent = options.SaveToString();
    };
    hub.OnRestartService = [this](void*) { ++restarts; };
    hub.OnCheckOnlineUpdate = [this](void*) { ++updateChecks; };
  }
  // The switch holds for the whole process, so it is turned on again for the tests that follow.
  void TearDown() override { SetAnimationsEnabled(true); }

  std::unique_ptr<TViewEinstellungen> Make() {
    auto view = std::make_unique<TViewEinstellungen>(nullptr, options, hub, bindings);
    view->resize(1284, 799);
    // Shown because many tests check isVisible, which is false for each child of a hidden window.
    view->show();
    return view;
  }
  // The options record as the service last received it.
  const TOptions& Sent() {
    // EXPECT, since a fatal assertion cannot be used in a function that returns a value. The
    // returned reference points to sent_, which the next call fills anew.
    EXPECT_TRUE(sent_.LoadCompleteFromString(lastSent));
    return sent_;
  }

  // The shipped translation table, as the program loads it.
  TGlobal<TLangManager> lang_{GlobalLangManager};
  TOptions options;
  TMyEventHandler hub;
  TSettingsViewBindings bindings;
  TScriptedPrompt prompt;
  int sends = 0;
  int restarts = 0;
  int updateChecks = 0;
  std::string lastSent;

 private:
  TOptions sent_;
};

TEST_F(ViewEinstellungenUtilsTest, EachFieldWritesItsOptionSendsItAndMarksRefusedInput) {
  using Field = std::function<TEditEx*(TViewEinstellungen&)>;
  using Read = std::function<std::string(const TOptions&)>;
  // Turns a numeric getter into one that returns decimal text, so that text and number fields can
  // share one table and one comparison.
  auto number = [](int32_t (TOptions::*get)() const) {
    return Read([get](const TOptions& o) { return std::to_string((o.*get)()); });
  };
  auto text = [](const std::string& (TOptions::*get)() const) {
    return Read([get](const TOptions& o) { return (o.*get)(); });
  };
  struct Case {
    const char* Name;
    Field Edit;
    QString Input;
    Read Value;
    std::string Expected;  // in the options and the record sent; the old value when refused
    // Left out in most rows, where it is initialised to false.
    bool Refused;
  };
  // A function rather than a pointer, because every case builds a view of its own and the edit has
  // to be looked up in it.
  const Field serverName = [](TViewEinstellungen& v) { return v.EditServerName.data(); };
  const Field serviceIp = [](TViewEinstellungen& v) { return v.EditServiceIPAdresse.data(); };
  const Field servicePort = [](TViewEinstellungen& v) { return v.EditServicePort.data(); };
  const Field serverKey = [](TViewEinstellungen& v) { return v.EditServerKey.data(); };
  const Field limit = [](TViewEinstellungen& v) { return v.EditMaxConnections.data(); };
  const Field mailUser = [](TViewEinstellungen& v) { return v.EditMailUserName.data(); };
  const Field mailAddress = [](TViewEinstellungen& v) { return v.EditMailEmailAddress.data(); };
  const Field mailPassword = [](TViewEinstellungen& v) { return v.EditMailPassword.data(); };
  const Field smtpServer = [](TViewEinstellungen& v) { return v.EditMailSMMTTPServer.data(); };
  const Field smtpPort = [](TViewEinstellungen& v) { return v.EditMailSMTPPort.data(); };
  const Field folder = [](TViewEinstellungen& v) {
    return v.FolderEditDatensicherungFolder->EditEx.data();
  };
  // The port cases sit just outside the range: 0 and 65536 are refused, as are letters and an
  // empty field. Points are dropped, so "14.092" gives 14092. The limit differs: empty means 0
  // there, and only the negative number is refused.
  const Case cases[] = {
      {"server name", serverName, "Zentrale Süd", text(&TOptions::ServerName), "Zentrale Süd"},
      {"service address", serviceIp, "10.0.0.7", text(&TOptions::ServiceIP), "10.0.0.7"},
      {"port with points", servicePort, "14.092", number(&TOptions::ServicePort), "14092"},
      {"port letters", servicePort, "abc", number(&TOptions::ServicePort), "14091", true},
      {"port 0", servicePort, "0", number(&TOptions::ServicePort), "14091", true},
      {"port 65536", servicePort, "65536", number(&TOptions::ServicePort), "14091", true},
      {"port empty", servicePort, "", number(&TOptions::ServicePort), "14091", true},
      {"server key", serverKey, "Schlüssel-1", text(&TOptions::ServerKey), "Schlüssel-1"},
      {"limit", limit, "12", number(&TOptions::MaxConnections), "12"},
      {"limit empty", limit, "", number(&TOptions::MaxConnections), "0"},
      {"limit negative", limit, "-3", number(&TOptions::MaxConnections), "5", true},
      {"mail user", mailUser, "konto", text(&TOptions::MailUserName), "konto"},
      {"mail address", mailAddress, "a@example.org", text(&TOptions::MailMailAdresse),
       "a@example.org"},
      {"mail password", mailPassword, "smtp-geheim", text(&TOptions::MailPassword), "smtp-geheim"},
      {"smtp server", smtpServer, "mail.example.org", text(&TOptions::MailSMTPServer),
       "mail.example.org"},
      {"smtp port", smtpPort, "465", number(&TOptions::MailSMTPPort), "465"},
      {"smtp port letters", smtpPort, "x", number(&TOptions::MailSMTPPort), "587", true},
      {"backup folder", folder, "/srv/sicherung", text(&TOptions::DatensicherungFolder),
       "/srv/sicherung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Puts the port, the limit and the other preset options back. A refused case expects the old
    // value, for example 14091, which the case "port with points" has just changed to 14092.
    SetUp();
    sends = 0;
    lastSent.clear();
    auto view = Make();
    TEditEx* edit = c.Edit(*view);
    // The sections are closed at this point. The keys are sent to the edit itself, so it need not
    // be visible.
    Type(edit, c.Input);
    EXPECT_EQ(c.Value(options), c.Expected);
    EXPECT_EQ(TViewEinstellungen::IsFieldMarked(edit), c.Refused);
    if (c.Refused) {
      // Refused input must leave both sides alone: the option keeps its value and nothing is sent.
      EXPECT_EQ(sends, 0);
      EXPECT_FALSE(edit->toolTip().isEmpty()) << "the mark says what is allowed";
    } else {
      // Fatal, because Sent() can only read a record that was sent. Here it matters that the value
      // went out, not how often.
      ASSERT_GT(sends, 0);
      EXPECT_EQ(c.Value(Sent()), c.Expected);
    }
  }
}

TEST_F(ViewEinstellungenUtilsTest, NumbersAreSentOnceWhenTheirEditEndsAndAMarkGoesWithValidInput) {
  auto view = Make();
  EXPECT_EQ(view->EditMaxConnections->text(), "5");
  // No Enter yet, so the edit is still open and neither the option nor the service may change.
  Type(view->EditServicePort, "8080", false);
  EXPECT_EQ(sends, 0) << "a half-typed port never reaches the service";
  EXPECT_EQ(options.ServicePort(), 14091);
  view_input::Key(view->EditServicePort, Qt::Key_Return);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(Sent().ServicePort(), 8080);

  // 70000 lies above 65535 and is refused, which sets the mark that the next valid input has to
  // remove.
  Type(view->EditServicePort, "70000");
  EXPECT_TRUE(TViewEinstellungen::IsFieldMarked(view->EditServicePort));
  Type(view->EditServicePort, "8081");
  EXPECT_FALSE(TViewEinstellungen::IsFieldMarked(view->EditServicePort));
  EXPECT_EQ(options.ServicePort(), 8081);

  // Changed behind the view's back, as an update from the service would do, so the field follows
  // only through UpdateView.
  options.SetMaxConnections(0);
  view->UpdateView();
  EXPECT_EQ(view->EditMaxConnections->text(), "0") << "no limit shows its value, as in Dienst";
}

TEST_F(ViewEinstellungenUtilsTest,
       ThePasswordIsHashedOnceFromNewTextAndAnEmptyFieldChangesNothing) {
  // Used to work out the expected values: the option holds the hash of the password, not its text.
  const TSecurityManager security;
  const std::string stored = options.ServicePasswort();
  // Fresh options already carry a password. Without one, the placeholder check below would have
  // nothing to show.
  ASSERT_FALSE(stored.empty());
  auto view = Make();
  TEditEx* edit = view->EditServicePasswort;
  EXPECT_EQ(edit->text(), "") << "the field never holds the stored value or the placeholder";
  // The dots only tell that a password is set. They are a placeholder and not text, so ending the
  // edit cannot take them for a new password.
  EXPECT_EQ(edit->placeholderText(), "..........");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);

  Type(edit, "neu", false);
  EXPECT_EQ(sends, 0) << "no password per keystroke";
  view_input::Key(edit, Qt::Key_Return);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(options.ServicePasswort(), security.CreateIndyHash("neu"));
  EXPECT_EQ(Sent().ServicePasswort(), security.CreateIndyHash("neu"));
  // Typed and ended a second time, the same password gives the hash that is stored already, so the
  // count stays at 1.
  Type(edit, "neu");
  EXPECT_EQ(sends, 1) << "the same password is not sent again";
  // Empty means no change here, not a removal. The hash of "neu" has to survive it.
  Type(edit, "");
  EXPECT_EQ(sends, 1) << "a cleared field leaves the password as it is";
  EXPECT_EQ(options.ServicePasswort(), security.CreateIndyHash("neu"));

  EXPECT_FALSE(view->LabelPasswortWarnung->isVisible());
  // The warning has to appear while the text is being typed, before the password is taken.
  Type(edit, QString::fromUtf8("grüße"), false);
  EXPECT_TRUE(view->LabelPasswortWarnung->isVisible());
  EXPECT_NE(view->LabelPasswortWarnung->Text().indexOf("\"?\""), -1);
  view_input::Key(edit, Qt::Key_Return);
  EXPECT_EQ(options.ServicePasswort(), security.CreateIndyHash("gr??e"));
  // Not ended with Enter: the warning follows the text in the field and goes as soon as that text
  // is plain.
  Type(edit, "gruesse", false);
  EXPECT_FALSE(view->LabelPasswortWarnung->isVisible());

  options.SetServicePasswort("");
  view->UpdateView();
  EXPECT_EQ(view->EditServicePasswort->placeholderText(), "") << "no password set";
}

TEST_F(ViewEinstellungenUtilsTest, EverySwitchIsSentTheOnlineUpdateOneToo) {
  using Slider = std::function<TToggleSwitch*(TViewEinstellungen&)>;
  using Read = bool (TOptions::*)() const;
  struct Case {
    const char* Name;
    Slider Get;
    Read Value;
  };
  const Case cases[] = {
      {"no restrictions", [](auto& v) { return v.SliderKeineEinschränkungen.data(); },
       &TOptions::KeineEinschraenkungen},
      {"admit new participants",
       [](auto& v) { return v.SliderNeueTeilnehmerAutomatischZulassen.data(); },
       &TOptions::NeueTeilnehmerAutomatischZulassen},
      {"ssl", [](auto& v) { return v.SliderMailUseSSL.data(); }, &TOptions::MailUseSSL},
      {"backup", [](auto& v) { return v.SliderUseDatensicherung.data(); },
       &TOptions::UseDatensicherung},
      {"online update", [](auto& v) { return v.SliderOnlineUpdateAktivieren.data(); },
       &TOptions::OnlineUpdateActive},
  };
  // One view serves all the switches, so sends keeps growing and each case compares with its own
  // starting count.
  auto view = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = sends;
    TToggleSwitch* slider = c.Get(*view);
    ASSERT_NE(slider, nullptr);
    // Read from the control and then compared with the option, so a switch that starts out wrong
    // is noticed before it is turned.
    const bool was = IsSliderOn(slider);
    EXPECT_EQ(was, (options.*c.Value)()) << "the switch shows the option";
    // Turned to the opposite of what it was, so the case works whatever the option's default is.
    slider->SetOn(!was);
    EXPECT_EQ((options.*c.Value)(), !was);
    // Exactly one more: a switch has no edit to end, so it sends at once, and it must not send
    // twice.
    EXPECT_EQ(sends, before + 1);
    EXPECT_EQ((Sent().*c.Value)(), !was);
  }
}

TEST_F(ViewEinstellungenUtilsTest, TheMemoAndTheUpdateButton) {
  auto view = Make();
  // Sets the text without focus or keys, so only the hiding below can end this edit.
  view->MemoBegleittext->setPlainText("Hallo,\nanbei die Karte.");
  EXPECT_EQ(sends, 0) << "the text is taken when its edit ends";
  // Hiding the view ends an open edit. Without that, text typed just before a change of view would
  // be lost.
  view->hide();
  EXPECT_EQ(options.Visitenkartentext(), "Hallo,\nanbei die Karte.");
  EXPECT_EQ(Sent().Visitenkartentext(), "Hallo,\nanbei die Karte.");
  EXPECT_EQ(sends, 1);
  // Shown again so that the button can be clicked.
  view->show();
  ASSERT_NE(view->ButtonControlNachUpdatesSuchen, nullptr);
  view_input::Click(view->ButtonControlNachUpdatesSuchen->Rectangle);
  EXPECT_EQ(updateChecks, 1);
}

// The view in a window of its own that has the keyboard focus, as in the main window.
class ViewEinstellungenFocusTest : public ViewEinstellungenUtilsTest {
 public:
  // The members are public because the Leave functions of a test reach them through a
  // ViewEinstellungenFocusTest reference, which protected access would not allow from the test's
  // own class.
  void SetUp() override {
    ViewEinstellungenUtilsTest::SetUp();
    // Fields in a closed section are hidden and cannot take the focus. This has to come after the
    // base SetUp, which closes all the sections, and before the view is built, which reads the
    // states.
    TViewEinstellungen::SectionStates.Server = true;
    window = std::make_unique<QWidget>();
    window->resize(1284, 500);
    // The window owns the view as its child. A test may still delete it earlier, since Qt then
    // takes it out of its parent.
    view = new TViewEinstellungen(window.get(), options, hub, bindings);
    view->setGeometry(0, 0, 1284, 500);
    other = new QLineEdit(window.get());
    other->setGeometry(0, 0, 10, 10);
    window->show();
    window->activateWindow();
    // Lets the activation through, without which no child of the window can get the focus.
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // Frees the view along with the window. That may send an edit still open, while options and
    // hub are still there to take it.
    window.reset();
    ViewEinstellungenUtilsTest::TearDown();
  }
  // Focuses the edit and types into it; false when this platform gives no keyboard focus.
  bool TypeInto(QWidget* edit, const QString& text) {
    edit->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    // Some platforms never activate a window. The tests then skip themselves instead of failing.
    if (QApplication::focusWidget() != edit) return false;
    // Only line edits are selected and so replaced. Text typed into the memo is added to what it
    // holds, so a test has to empty it first.
    if (auto* line = qobject_cast<QLineEdit*>(edit)) line->selectAll();
    view_input::Keys(edit, text);
    return true;
  }

  // Provides the global checker that the Tab case calls. Without it GlobalControlChecker would not
  // be set by this fixture.
  TGlobal<TControlChecker> checker_{GlobalControlChecker};
  std::unique_ptr<QWidget> window;
  TViewEinstellungen* view = nullptr;  // the window's child
  QLineEdit* other = nullptr;          // stands for what takes the focus next
};

TEST_F(ViewEinstellungenFocusTest, AFieldBeingTypedInKeepsItsFocusAndTextAcrossPushes) {
  // Both pointers are taken before the updates, so the comparison below shows whether the view
  // built its fields anew.
  TEditEx* port = view->EditServicePort;
  TEditEx* name = view->EditServerName;
  // Scrolled down a little, as a user would to reach the lower fields.
  view->ScrollBox->verticalScrollBar()->setValue(40);
  // Read back rather than assumed to be 40, because the scroll bar limits the value to its range.
  const int scrolled = view->ScrollBox->verticalScrollBar()->value();
  if (!TypeInto(port, "8080")) GTEST_SKIP() << "no keyboard focus here";

  // Another table's row or a whole table: the main form refreshes the shown view.
  view->UpdateView();
  // The options from the service, with another server name.
  options.SetServerName("Vom Dienst");
  options.SetMaxConnections(9);
  view->UpdateView();

  EXPECT_EQ(view->EditServicePort, port) << "not rebuilt";
  EXPECT_EQ(QApplication::focusWidget(), port);
  EXPECT_EQ(port->text(), "8080");
  // Behind the fourth character of "8080": putting the text back into the field would be harmless
  // only if the cursor stayed too.
  EXPECT_EQ(port->cursorPosition(), 4);
  EXPECT_EQ(view->ScrollBox->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(name->text(), "Vom Dienst") << "the other fields show the new options in place";
  EXPECT_EQ(view->EditMaxConnections->text(), "9");
  EXPECT_EQ(sends, 0);
  EXPECT_TRUE(view->IsEditing());
  // The update must not end the edit either, so the option still has the old port.
  EXPECT_EQ(options.ServicePort(), 14091);

  // A half-typed field without the focus keeps its text too.
  other->setFocus();
  // Losing the focus ends the edit at once, with no event loop in between.
  EXPECT_EQ(sends, 1) << "leaving the field took it";
  EXPECT_EQ(Sent().ServicePort(), 8080);
  // The whole record goes out, not just the port. It must carry the name that came from the
  // service, or sending the port would undo that change.
  EXPECT_EQ(Sent().ServerName(), "Vom Dienst");
  if (!TypeInto(view->EditMaxConnections, "abc")) GTEST_SKIP();
  // Ends the edit with refused text, so the field keeps "abc" and a mark without having the focus.
  other->setFocus();
  EXPECT_TRUE(TViewEinstellungen::IsFieldMarked(view->EditMaxConnections));
  options.SetMaxConnections(3);
  view->UpdateView();
  EXPECT_EQ(view->EditMaxConnections->text(), "abc") << "refused text is not wiped by a push";
  // Still the one send from the port: neither the refused limit nor the update adds another.
  EXPECT_EQ(sends, 1);
}

TEST_F(ViewEinstellungenFocusTest, EveryFieldIsSentOnceWhenItsEditEndsHoweverItEnds) {
  using Field = std::function<QWidget*(TViewEinstellungen&)>;
  using Read = std::function<std::string(const TOptions&)>;
  const Field serviceIp = [](auto& v) { return v.EditServiceIPAdresse.data(); };
  const Field servicePort = [](auto& v) { return v.EditServicePort.data(); };
  const Field mailPassword = [](auto& v) { return v.EditMailPassword.data(); };
  const Field memo = [](auto& v) { return v.MemoBegleittext.data(); };
  const Read ip = [](const TOptions& o) { return o.ServiceIP(); };
  const Read port = [](const TOptions& o) { return std::to_string(o.ServicePort()); };
  const Read password = [](const TOptions& o) { return o.MailPassword(); };
  const Read text = [](const TOptions& o) { return o.Visitenkartentext(); };
  // How the edit ends, each as the program does it.
  using Leave = std::function<void(ViewEinstellungenFocusTest&, QWidget*)>;
  // Each Leave gets the fixture and the edit. The ways that free the view must set t.view to null,
  // since the loop decides by it whether there is a view left to check.
  const Leave enter = [](auto&, QWidget* edit) { view_input::Key(edit, Qt::Key_Return); };
  const Leave tab = [](auto& t, QWidget*) {
    // The main window's key hook hands Tab to the kit's focus walk.
    GlobalControlChecker->DoTabKey(t.window.get(), false, false, false);
  };
  // Takes the focus away without a key, as a click on another field would.
  const Leave focusElsewhere = [](auto& t, QWidget*) { t.other->setFocus(); };
  // A click on the main bar switches the view: the main form hides it, then frees it.
  const Leave otherView = [](auto& t, QWidget*) {
    // Hiding already ends the edit. The delete that follows must not send the field a second time.
    t.view->SetVisible(false);
    delete t.view;
    t.view = nullptr;
  };
  // Closing hides the window but does not free it, so the view is still there for the checks after
  // this.
  const Leave windowClosed = [](auto& t, QWidget*) { t.window->close(); };
  const Leave freed = [](auto& t, QWidget*) {
    // Freed while shown (the main form at the quit).
    std::unique_ptr<TViewEinstellungen> gone(t.view);
    // The local pointer frees the view when the function returns, so the fixture's pointer is
    // cleared just before that and is never left pointing to a freed view.
    t.view = nullptr;
  };
  struct Case {
    const char* Name;
    Field Edit;
    QString Input;
    Read Value;
    std::string Expected;
    Leave How;
  };
  const Case cases[] = {
      {"address, Enter", serviceIp, "10.0.0.8", ip, "10.0.0.8", enter},
      {"address, Tab", serviceIp, "10.0.0.8", ip, "10.0.0.8", tab},
      {"port, Tab", servicePort, "8080", port, "8080", tab},
      {"port, focus elsewhere", servicePort, "8080", port, "8080", focusElsewhere},
      {"port, main bar", servicePort, "8080", port, "8080", otherView},
      {"port, window closed", servicePort, "8080", port, "8080", windowClosed},
      {"port, view freed", servicePort, "8080", port, "8080", freed},
      {"mail password, Tab", mailPassword, "geheim-1", password, "geheim-1", tab},
      {"mail password, main bar", mailPassword, "geheim-1", password, "geheim-1", otherView},
      {"memo, focus elsewhere", memo, "Guten Tag", text, "Guten Tag", focusElsewhere},
      {"memo, window closed", memo, "Guten Tag", text, "Guten Tag", windowClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp has already run for the test itself, so the first case frees that window too. Taken
    // down first, the old view can send nothing after the counters are reset.
    TearDown();
    // Several cases type the same password or memo text. Starting from empty makes each of them a
    // real change and keeps the memo free of the text from the case before.
    options.SetMailPassword("");
    options.SetVisitenkartentext("");
    SetUp();
    sends = 0;
    lastSent.clear();
    // The mail section always starts closed, and its password and memo could not take the focus in
    // it.
    view->FloatRectangleMailKonto->Toggle();
    QCoreApplication::processEvents();
    QWidget* edit = c.Edit(*view);
    if (!TypeInto(edit, c.Input)) GTEST_SKIP() << "no keyboard focus here";
    EXPECT_EQ(sends, 0) << "nothing per keystroke";
    c.How(*this, edit);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(c.Value(options), c.Expected);
    EXPECT_EQ(c.Value(Sent()), c.Expected);
    // Two of the ways free the view, which leaves nothing to end a second time.
    if (view == nullptr) continue;
    // Ending it once more sends nothing more.
    view->TakeEdits();
    // A second way of ending the edit after TakeEdits: the value is taken already, so the count
    // stays at 1.
    view->hide();
    EXPECT_EQ(sends, 1);
  }
}

TEST_F(ViewEinstellungenUtilsTest, ClosingTheWindowToQuitSendsTheFieldBeforeTheWindowDisconnects) {
  // The main window disconnects from the service while it handles its close.
  struct TQuittingWindow : QWidget {
    // Turns false inside the window's own close handling. Each send records it, which shows
    // whether the field went out before or after that point.
    bool Connected = true;
    void closeEvent(QCloseEvent* event) override {
      // Set before the base class handles the event, so a send caused by the hiding that follows
      // would be recorded as false.
      Connected = false;
      QWidget::closeEvent(event);
    }
  } window;
  std::vector<bool> sentConnected;
  // Replaces the fixture's handler, so sends and lastSent stay untouched in this test.
  hub.OnSendOptionsToService = [&](void*) { sentConnected.push_back(window.Connected); };
  auto* view = new TViewEinstellungen(&window, options, hub, bindings);
  view->resize(1284, 500);
  window.show();
  // The edit is still open when the window closes. Nothing but the close can send it.
  Type(view->EditServicePort, "8080", false);
  window.close();
  // Compares the whole list, so it also proves that there was exactly one send.
  EXPECT_EQ(sentConnected, std::vector<bool>{true});
  EXPECT_EQ(options.ServicePort(), 8080);
}

// Tab as the main form hands it to the view: every field of every section in order, closed
// sections opening on the way, and round from the last to the first.
TEST_F(ViewEinstellungenFocusTest, TabWalksEveryFieldOfEverySection) {
  // Starts in the last field of the server section, so the first Tab has to cross into a closed
  // one.
  if (!TypeInto(view->EditMaxConnections, "5")) GTEST_SKIP() << "no keyboard focus here";
  ASSERT_TRUE(view->HandleTab(false));
  ASSERT_EQ(QApplication::focusWidget(), view->EditMailUserName) << "the next section's first";
  EXPECT_TRUE(view->FloatRectangleMailKonto->Expanded());
  // Typed into whatever has the focus now. If the limit still had it, its text would become "57"
  // or "75" instead of staying "5".
  view_input::Keys(QApplication::focusWidget(), "7");
  EXPECT_EQ(view->EditMaxConnections->text(), "5") << "Tab left the field";
  EXPECT_EQ(options.MaxConnections(), 5);

  // Continues from the mail user. After the backup folder the walk goes round to the first field
  // of the server section and ends at the limit, where it began.
  const std::vector<QWidget*> order = {
      view->EditMailEmailAddress, view->EditMailPassword,
      view->EditMailSMMTTPServer, view->EditMailSMTPPort,
      view->MemoBegleittext,      view->FolderEditDatensicherungFolder->EditEx,
      view->EditServerName,       view->EditIdentityID,
      view->EditLokaleIPAdresse,  view->EditInternetIP,
      view->EditServiceIPAdresse, view->EditServicePort,
      view->EditServicePasswort,  view->EditServerKey,
      view->EditMaxConnections};
  for (QWidget* next : order) {
    view->HandleTab(false);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  EXPECT_TRUE(view->FloatRectangleDatensicherung->Expanded());
  EXPECT_TRUE(TViewEinstellungen::SectionStates.Datensicherung) << "remembered as opened";
  // True walks backwards, from the limit to the field before it.
  view->HandleTab(true);
  EXPECT_EQ(QApplication::focusWidget(), view->EditServerKey) << "Shift+Tab walks back";
  // The walk all the way round has passed this field without changing its text.
  EXPECT_EQ(view->EditMailUserName->text(), "7");
}

// The address and port: sent while connected, and the viewer stays connected where it is (the
// service moves at its restart, the viewer follows it then); while not connected they point
// the viewer elsewhere and nothing goes to the service. Other fields wait for the connection.
TEST_F(ViewEinstellungenUtilsTest, AddressAndPortGoToTheServiceWithoutLockingTheViewerOut) {
  // Captured by reference, so the test can cut and restore the connection while the view exists.
  bool connected = false;
  // Most tests here leave this unset, and the view then sends as though it were connected.
  bindings.IsConnected = [&] { return connected; };
  using TTargets = std::vector<std::pair<std::string, int32_t>>;
  TTargets targets, pending;
  // Moves the viewer at once. The other binding only notes a target for later, and the two lists
  // show which of them the view called.
  bindings.ChangeConnectionTarget = [&](const std::string& ip, int32_t port) {
    targets.emplace_back(ip, port);
  };
  bindings.PendConnectionTarget = [&](const std::string& ip, int32_t port) {
    pending.emplace_back(ip, port);
  };
  auto view = Make();
  // Read anew on every call, since the note's text changes during the test.
  const auto note = [&] { return view->LabelVerbindung->Text().toStdString(); };

  // Not connected: the address points the viewer elsewhere, the service hears nothing.
  Type(view->EditServiceIPAdresse, "10.1.1.1");
  // Only the address was typed, but the target is always the full pair, so the port comes from the
  // options.
  EXPECT_EQ(targets, (TTargets{{"10.1.1.1", 14091}}));
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(view->ButtonServiceNeuStarten, nullptr) << "not connected";
  EXPECT_NE(note().find("nichts gesendet"), std::string::npos) << note();
  // Another field is refused with a word and kept for later.
  Type(view->EditServerName, "Neuer Name");
  EXPECT_EQ(options.ServerName(), "Alter Name");
  // The same mark as for invalid input, though the name itself is fine. The text stays in the
  // field so it can be ended again once connected.
  EXPECT_TRUE(TViewEinstellungen::IsFieldMarked(view->EditServerName));
  EXPECT_EQ(note(), TViewEinstellungen::NotConnectedText);
  EXPECT_EQ(sends, 0);
  // "Dienst neu starten" is not offered; asked for anyway it says why nothing happens.
  view->CheckServiceNeuStarten();
  EXPECT_EQ(view->ButtonServiceNeuStarten, nullptr);

  // Connected: the kept text is taken when its edit ends again.
  connected = true;
  view->UpdateView();  // the login's refresh
  EXPECT_FALSE(view->LabelVerbindung->isVisible());
  // The text is typed again and ended with Enter. It counts as a change because the option still
  // holds "Alter Name".
  Type(view->EditServerName, "Neuer Name");
  EXPECT_EQ(options.ServerName(), "Neuer Name");
  EXPECT_FALSE(TViewEinstellungen::IsFieldMarked(view->EditServerName));
  EXPECT_EQ(sends, 1);

  // The port goes to the service; the viewer keeps its connection and follows later.
  Type(view->EditServicePort, "14092");
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(Sent().ServicePort(), 14092);
  EXPECT_EQ(targets.size(), 1u) << "the viewer's target stays";
  // The address is the one typed while not connected, which went into the options then, together
  // with the new port.
  EXPECT_EQ(pending, (TTargets{{"10.1.1.1", 14092}}));
  // Fatal, because the lines below go through this pointer. The button exists only now that a sent
  // change waits for the restart.
  ASSERT_NE(view->ButtonServiceNeuStarten, nullptr);
  EXPECT_EQ(view->ButtonServiceNeuStarten->Rectangle->geometry().topLeft(), QPoint(400, 207));
  EXPECT_NE(note().find("erst nach seinem Neustart"), std::string::npos) << note();

  // The answer must lie ready before the click, since the question is asked while the click is
  // handled.
  prompt.Answer(mrNo);
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  ASSERT_EQ(prompt.Asked.size(), 1u);
  EXPECT_EQ(prompt.Asked[0].Text, "Dienst jetzt neu starten?");
  EXPECT_EQ(restarts, 0);
  prompt.Answer(mrYes);
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  EXPECT_EQ(restarts, 1);

  // The connection gone, the button says why nothing happens instead of asking.
  connected = false;
  // The button is still there from before, so it has to check the connection when it is clicked
  // and not only when it is made.
  view_input::Click(view->ButtonServiceNeuStarten->Rectangle);
  // The notice goes through the same prompt as the two questions, hence the third entry. No answer
  // was prepared for it.
  ASSERT_EQ(prompt.Asked.size(), 3u);
  EXPECT_EQ(prompt.Asked[2].Text, RestartNotConnectedText);
  EXPECT_EQ(restarts, 1);
}

// What the main window's connect timer makes of a port sent to the service: while it is
// connected nothing moves; once the connection is gone the old and the new target are tried
// by turns, and the one that logs in is kept. Typing the old value back ends the move.
TEST(ConnectionTarget, ThePendingTargetIsTriedByTurnsAndKeptOnceItAnswers) {
  const TConnectionTarget old{"127.0.0.1", 14091}, moved{"127.0.0.1", 14092};
  // The target is state of the whole process, so the test sets its own start and resets it at the
  // end.
  InitViewerConnectionTarget(old);
  int handled = 0;
  // Keeps the handler that was there before, which is put back at the end. The one set here refers
  // to a local variable and must not outlive the test.
  const TOnConnectionTargetChanged before =
      SetConnectionTargetChangedHandler([&](const TConnectionTarget&) { ++handled; });
  SetPendingConnectionTarget(moved.ServiceIP, moved.ServicePort);
  // Noting a pending target does not move the viewer yet.
  EXPECT_EQ(ViewerConnectionTarget(), old);
  // The pending target is tried first, then the current one, and so on by turns.
  EXPECT_EQ(NextConnectionAttempt(), moved);
  EXPECT_EQ(NextConnectionAttempt(), old);
  ConnectionTargetReached(old);  // the service has not moved yet
  // Logging in at the old address does not settle the move, so the next attempt is for the new one
  // again.
  EXPECT_TRUE(HasPendingConnectionTarget());
  EXPECT_EQ(NextConnectionAttempt(), moved);
  // Now the pending target becomes the current one and nothing is pending any more.
  ConnectionTargetReached(moved);
  EXPECT_EQ(ViewerConnectionTarget(), moved);
  EXPECT_FALSE(HasPendingConnectionTarget());
  EXPECT_EQ(handled, 0) << "connected there already: no reconnect";

  // The viewer is on port 14092 by now, so the old target is the pending one here. Noting the
  // current target again cancels it, and the next attempt has only 14092 to go to.
  SetPendingConnectionTarget(old.ServiceIP, old.ServicePort);
  SetPendingConnectionTarget(moved.ServiceIP, moved.ServicePort);  // typed back
  EXPECT_FALSE(HasPendingConnectionTarget());
  EXPECT_EQ(NextConnectionAttempt(), moved);
  SetConnectionTargetChangedHandler(before);
  InitViewerConnectionTarget({});
}

TEST_F(ViewEinstellungenUtilsTest, SectionsLeftOpenOpenAgainButTheMailAccountStartsClosed) {
  auto view = Make();
  EXPECT_FALSE(view->FloatRectangleServer->Expanded());
  // Opens the section and records it in the static states, which is what the next view reads.
  view->FloatRectangleServer->Toggle();
  // Opened as well, to show that this section alone is not opened again by the next view.
  view->FloatRectangleMailKonto->Toggle();
  view->FloatRectangleOnlineUpdates->Toggle();
  // Frees the first view before the second is built, so only the static states can carry anything
  // over.
  view.reset();
  view = Make();
  EXPECT_TRUE(view->FloatRectangleServer->Expanded());
  EXPECT_EQ(view->FloatRectangleServer->ContentRectangle->height(), 521);
  EXPECT_FALSE(view->FloatRectangleMailKonto->Expanded());
  // Was never opened, so it has to stay closed. This tells remembered sections from all sections
  // opening.
  EXPECT_FALSE(view->FloatRectangleDatensicherung->Expanded());
  EXPECT_TRUE(view->FloatRectangleOnlineUpdates->Expanded());
  // The sections stack: the second starts below the open first.
  EXPECT_GT(view->FloatRectangleMailKonto->y(),
            view->FloatRectangleServer->ContentRectangle->geometry().bottom());
  // The scrolled area has to reach down to the end of the last open section, or its lower part
  // could not be scrolled to.
  EXPECT_GE(view->ScrollBox->widget()->height(),
            view->FloatRectangleOnlineUpdates->ContentRectangle->geometry().bottom());
}

TEST_F(ViewEinstellungenUtilsTest, TheConnectionTestShowsItsOutcomeOnce) {
  // Holds the callback back, so the test decides when the outcome arrives and can act while the
  // connection test is still running.
  TSmtpTestDone pending;
  int runs = 0;
  bindings.SmtpConnectionTest = [&](TSmtpTestDone done) {
    ++runs;
    pending = std::move(done);
  };
  auto view = Make();
  ASSERT_NE(view->ButtonSmtpTest, nullptr);
  view_input::Click(view->ButtonSmtpTest->Rectangle);
  // The first test has not reported yet, so this click must not start another.
  view_input::Click(view->ButtonSmtpTest->Rectangle);
  EXPECT_EQ(runs, 1) << "one test at a time";
  EXPECT_NE(view->LabelSmtpTest->Text().indexOf("getestet"), -1);
  pending(false, "535 Anmeldung abgelehnt");
  // Gives an outcome that is passed on through the event loop the chance to arrive before the
  // label is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(view->LabelSmtpTest->Text(), "Verbindung fehlgeschlagen: 535 Anmeldung abgelehnt");
  // The button has to be usable again after a failure too, which the next click relies on.
  EXPECT_TRUE(view->ButtonSmtpTest->Enabled());

  view_input::Click(view->ButtonSmtpTest->Rectangle);
  EXPECT_EQ(runs, 2);
  // Freed while the second test is still running. The callback outlives the view and must not
  // touch it.
  view.reset();
  pending(true, "250 OK");  // the view is gone: nothing happens
  QCoreApplication::processEvents();

  // The button depends on this binding when the view is built, so a new view is needed to see it
  // gone.
  bindings.SmtpConnectionTest = nullptr;
  view = Make();
  EXPECT_EQ(view->ButtonSmtpTest, nullptr) << "no test without a mail client";
}

// The mail section says why no business card goes out, and the connection test's reason is
// shown whole, not cut at the label's edge.
TEST_F(ViewEinstellungenUtilsTest, TheMailSectionShowsARefusedLoginAndTheWholeTestText) {
  std::string refusal =
      "Der Mailserver hat die Anmeldung abgelehnt (535 5.7.8 Error: "
      "authentication failed). Bis die Einstellungen des E-Mail-Kontos "
      "geändert sind, werden keine Visitenkarten versandt.";
  // Returns the variable by reference to the test, so emptying the text later takes effect in the
  // view that is already open.
  bindings.MailLoginRefusal = [&] { return refusal; };
  TSmtpTestDone pending;
  bindings.SmtpConnectionTest = [&](TSmtpTestDone done) { pending = std::move(done); };
  auto view = Make();
  // The label sits in a section that starts closed, where isVisible would be false.
  view->FloatRectangleMailKonto->Toggle();
  ASSERT_NE(view->LabelMailLogin, nullptr);
  EXPECT_TRUE(view->LabelMailLogin->isVisible());
  EXPECT_EQ(view->LabelMailLogin->Text().toStdString(), refusal);

  // Long enough to need several lines, so a label of fixed height would cut it off.
  const std::string reason =
      "0 / SSL: no alternative certificate subject name matches target host name "
      "'mail.example.org' (the server's certificate names smtp.example.net only)";
  view_input::Click(view->ButtonSmtpTest->Rectangle);
  pending(false, reason);
  QCoreApplication::processEvents();
  TLabelControl* label = view->LabelSmtpTest;
  EXPECT_EQ(label->Text().toStdString(), "Verbindung fehlgeschlagen: " + reason);
  // The measuring below holds only if this matches the font the labels are drawn with. A change of
  // that font has to be made here too.
  QFont font(QStringLiteral("Verdana"));
  font.setPixelSize(13);
  for (TLabelControl* shown : {label, view->LabelMailLogin.data()}) {
    SCOPED_TRACE(shown->Text().toStdString());
    EXPECT_TRUE(shown->WordWrap());
    // Only the width is a real limit. The 10000 leaves the wrapped text as much height as it
    // needs, which is then compared with the label's own.
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, shown->width(), 10000),
                                                         Qt::TextWordWrap, shown->Text());
    EXPECT_LE(needed.height(), shown->height());
  }

  // New mail settings lift the hold: the note goes with the change.
  refusal.clear();
  Type(view->EditMailPassword, "neu-7531");
  EXPECT_FALSE(view->LabelMailLogin->isVisible());
}

TEST_F(ViewEinstellungenUtilsTest, PrintingTakesThePrintManagerWhenThereIsOne) {
  // Counts the calls and prints nothing.
  struct TCountingPrintManager : TPrintManager {
    std::string PrintEinstellungen() override {
      ++Calls;
      return {};
    }
    int Calls = 0;
  } printer;
  TPrintManager* previous = GlobalPrintManager;
  auto view = Make();
  // Without a manager Drucken must simply come back, so this call adds nothing to the count.
  GlobalPrintManager = nullptr;
  view->Drucken();
  GlobalPrintManager = &printer;
  view->Drucken();
  // The manager is a local object. The global must not point to it after the test ends.
  GlobalPrintManager = previous;
  EXPECT_EQ(printer.Calls, 1);
}

TEST_F(ViewEinstellungenUtilsTest, Screenshot) {
  // With a connection the view can offer the restart, so the picture shows that state.
  bindings.IsConnected = [] { return true; };
  // Reports straight away from inside the click, unlike the tests above, so the outcome can be
  // drawn without any waiting.
  bindings.SmtpConnectionTest = [](TSmtpTestDone done) { done(true, "250 Anmeldung angenommen"); };
  options.SetIdentityID("1000123456");
  options.SetLocalIP("192.168.10.20");
  options.SetInternetIP("203.0.113.9");
  options.SetServerKey("A1B2C3D4E5F6");
  options.SetMailUserName("versand");
  options.SetMailSMTPServer("mail.example.org");
  options.SetVisitenkartentext(DefaultVisitenkartentext("Zentrale"));
  // Set before Make, since a view reads the states while it is being built.
  TViewEinstellungen::SectionStates.Server = true;
  auto view = Make();
  // Left unfinished on purpose: the ä brings up the warning under the password, and it shows
  // without the password being taken.
  Type(view->EditServicePasswort, QString::fromUtf8("wärme"), false);
  view->CheckServiceNeuStarten();
  Type(view->EditServicePort, "0", false);
  EXPECT_TRUE(SaveScreenshot(*view, "ViewEinstellungen"));

  // Every section open, in a window tall enough to show them whole.
  view->FloatRectangleMailKonto->Toggle();
  view->FloatRectangleDatensicherung->Toggle();
  view->FloatRectangleOnlineUpdates->Toggle();
  view_input::Click(view->ButtonSmtpTest->Rectangle);
  QCoreApplication::processEvents();
  // Enlarged after the sections are open, and the events are run before the picture is taken so
  // that the new size is laid out.
  view->resize(1284, 1720);
  QCoreApplication::processEvents();
  EXPECT_TRUE(SaveScreenshot(*view, "ViewEinstellungenAlleBereiche"));

  // A refused login and a failed test with a long reason, both shown whole.
  bindings.MailLoginRefusal = [] {
    return std::string(
        "Der Mailserver hat die Anmeldung abgelehnt (535 5.7.8 Error: "
        "authentication failed). Bis die Einstellungen des E-Mail-Kontos "
        "geändert sind, werden keine Visitenkarten versandt.");
  };
  bindings.SmtpConnectionTest = [](TSmtpTestDone done) {
    done(false, "0 / SSL certificate problem: unable to get local issuer certificate");
  };
  // A new view for the new bindings. The old one is freed only after the new one has been built,
  // and it leaves its open sections behind in the static states.
  view = Make();
  // The mail section starts closed in every new view, unlike the others, so it is opened again
  // here.
  view->FloatRectangleMailKonto->Toggle();
  view_input::Click(view->ButtonSmtpTest->Rectangle);
  QCoreApplication::processEvents();
  view->resize(1284, 1100);
  QCoreApplication::processEvents();
  EXPECT_TRUE(SaveScreenshot(*view, "ViewEinstellungenMailFehler"));
}

// Against the real service: an option changed in the view is stored by the service and
// survives the service's restart; a new service password too (the next login uses it).
class ViewEinstellungenEndToEnd : public views_e2e::ViewsServiceTest {};

// Changes options through the view, restarts the service and reads them back after a new login, so
// the values must have been stored by the service and not only held in the viewer.
TEST_F(ViewEinstellungenEndToEnd, AChangedOptionIsStoredByTheServiceAndSurvivesItsRestart) {
  using views_e2e::WaitFor;
  SetAnimationsEnabled(false);
  Login();
  // Counts the option records that arrive, which is the test's sign that the service has answered.
  int optionsLoaded = 0;
  hub.OnServiceOptionsIsLoaded = [&](void*) { ++optionsLoaded; };
  {
    // Works on the global options and the real hub, with no bindings given. The block frees the
    // view before the logout.
    TViewEinstellungen view(nullptr, *GlobalOptions, hub);
    view.resize(1284, 799);
    view.show();
    Type(view.EditServerName, "Gespeichert im Dienst");
    Type(view.EditMaxConnections, "42");
    view.SliderOnlineUpdateAktivieren->SetOn(true);
    Type(view.EditServicePasswort, "neues-passwort");
  }
  // The reply to a later request comes after the service has handled the updates.
  connector.GetOptions();
  // Waits for the reply before logging out. Stopping earlier could lose updates still on their
  // way.
  ASSERT_TRUE(WaitFor([&] { return optionsLoaded > 0; })) << reports;
  Logout();
  service.Stop();
  // Overwrites the viewer's own copies with other values. The checks after the login can then only
  // pass with what the service sent back.
  GlobalOptions->SetServerName("nur im Viewer");
  GlobalOptions->SetMaxConnections(0);
  GlobalOptions->SetOnlineUpdateActive(false);
  ASSERT_TRUE(service.Start()) << service.Output();
  Login();
  EXPECT_EQ(GlobalOptions->ServerName(), "Gespeichert im Dienst");
  EXPECT_EQ(GlobalOptions->MaxConnections(), 42);
  EXPECT_TRUE(GlobalOptions->OnlineUpdateActive());
  EXPECT_EQ(GlobalOptions->ServicePasswort(),
            GlobalSecurityManager->CreateIndyHash("neues-passwort"));
}

}  // namespace

namespace {

// The main form builds the three views by name on the globals of the moment.
TEST(SettingsViewFactories, BuildTheThreeViewsOnTheGlobalsAndNothingWithoutThem) {
  // Maps a view's name to a function that builds it for a given parent.
  TViewFactories factories;
  AddSettingsViews(factories);
  QWidget area;
  for (const char* name : {"Einstellungen", "Dienst", "Protokoll"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(factories.count(name), 1u);
    // The factories are registered before any global exists, so they have to look at the globals
    // when called, not when added, and return null without them.
    EXPECT_EQ(factories[name](&area), nullptr) << "no globals yet";
  }
  // Each of these sets its global for the rest of the test. The same factories that returned null
  // above must now build the views.
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TOptions> options{GlobalOptions};
  TGlobal<TServiceValues> values{GlobalServiceValues};
  TGlobal<TTagesProtokoll> log{GlobalTagesProtokoll};
  TGlobal<TMyEventHandler> hub{GlobalEventHub};
  int requests = 0;
  GlobalEventHub->OnGetServiceValues = [&](void*) { ++requests; };
  // Each view lives only until the end of its statement. The pointer from the cast is compared
  // with null and not kept.
  EXPECT_NE(dynamic_cast<TViewEinstellungen*>(factories["Einstellungen"](&area).get()), nullptr);
  EXPECT_NE(dynamic_cast<TViewService*>(factories["Dienst"](&area).get()), nullptr);
  // Counted over both views built so far, which together ask for the service values exactly once.
  EXPECT_EQ(requests, 1);
  EXPECT_NE(dynamic_cast<TViewProtokoll*>(factories["Protokoll"](&area).get()), nullptr);
}

}  // namespace
