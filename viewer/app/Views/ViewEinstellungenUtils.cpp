/*
 * Shows the service's and the viewer's options as fields and switches in four collapsible sections
 * and writes changes back. A text control is registered with the text last taken from it;
 * comparing that with what it shows now tells whether the user has an edit open, which a refresh
 * must not overwrite. Ended edits pass through Take and switches through OnSwitch, and both hand
 * the outcome to Conclude, which marks the field, sends the options, offers a restart or redirects
 * the connection. Hiding the view, closing its window or freeing it takes whatever is still open.
 */
#include "ViewEinstellungenUtils.h"

#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <exception>
#include <utility>

#include "Animations.h"
#include "ColorConversion.h"
#include "DesignConstants.h"
#include "FormatUtils.h"
#include "LangUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "PrintManagerFMXUtils.h"
#include "PromptUtils.h"
#include "YesNoFrm.h"

namespace {

constexpr TAlphaColor ColorSectionCaption = 0xFFE6E6E6;
constexpr TAlphaColor ColorFieldFrame = 0xFFC0C0C0;
constexpr TAlphaColor ColorBlack = 0xFF000000;
constexpr TAlphaColor ColorWhite = 0xFFFFFFFF;
constexpr TAlphaColor ColorSuccess = 0xFF2E7D32;
constexpr char FieldFont[] = "Verdana";
// Messages in the mail section end where the memo below them ends (x 820).
constexpr qreal MessageWidth = 610;
// Dynamic property that carries a field's mark: SetMarked writes it and IsFieldMarked reads it, so
// no separate list of refused fields has to be kept in step.
constexpr char InvalidProperty[] = "settingsInvalid";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Both sides of the comparison with an entry's Taken text come from here or from the options. A
// null control or one that is neither line edit nor memo gives an empty text.
std::string TextOf(const QWidget* control) {
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text().toStdString();
  if (auto* memo = qobject_cast<const QPlainTextEdit*>(control))
    return memo->toPlainText().toStdString();
  return {};
}

// Shows a text without it counting as typed.
void ShowText(QWidget* control, const std::string& text) {
  if (auto* edit = qobject_cast<TEditEx*>(control)) {
    SetEditTextSilent(edit, Q(text), edit->isEnabled());
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    // The memo's own signals stay blocked until this branch ends, so the new text does not run its
    // change handlers.
    const QSignalBlocker silent(memo);
    memo->setPlainText(Q(text));
  }
}

void ShowPasswordPlaceholder(TEditEx* edit, const TOptions& options) {
  if (edit != nullptr)
    edit->setPlaceholderText(options.ServicePasswort().empty() ? QString()
                                                               : Q(ServicePasswordPlaceholder));
}

// Property, tooltip and frame colour change together. Memos and the null control that OnSwitch
// passes on are left alone, so a refused text in the memo gets no mark.
void SetMarked(QWidget* control, bool marked, const std::string& problem) {
  auto* edit = qobject_cast<TEditEx*>(control);
  if (edit == nullptr) return;
  edit->setProperty(InvalidProperty, marked);
  edit->setToolTip(marked ? Q(problem) : QString());
  if (edit->BorderRectangle)
    edit->BorderRectangle->SetStrokeColor(
        ToQColor(marked ? TViewEinstellungen::ColorInvalidField : ColorFieldFrame));
}

}  // namespace

// Static, so the open sections are remembered for as long as the program runs, also when a view is
// freed and a new one built.
TViewEinstellungen::TSectionStates TViewEinstellungen::SectionStates;

TViewEinstellungen::TViewEinstellungen(QWidget* parent, TOptions& options, TMyEventHandler& hub,
                                       TSettingsViewBindings bindings)
    : TViewBase(parent), options_(options), hub_(hub), bindings_(std::move(bindings)) {
  setObjectName("ViewEinstellungen");
  const TViewFrame frame = CreateViewFrame(this, ColorViewBackground, 80, 80, 50);
  Frame = frame.Frame;
  ScrollBox = frame.ScrollBox;
  UpdateView();
  // A child widget gets no close event of its own when its window closes, hence the filter on the
  // top window. The window is looked up once, so the parent must already lie in its final window
  // here.
  if (QWidget* top = window(); top != this) top->installEventFilter(this);
}

TViewEinstellungen::~TViewEinstellungen() {
  // A view freed without being hidden first still sends what was typed.
  destroying_ = true;
  // An exception leaving a destructor would end the program, so a failed hand-over is dropped
  // here. destroying_ must be set before: Take then skips its connection check and Conclude leaves
  // the controls alone.
  try {
    TakeEdits();
  } catch (const std::exception&) {
  }
  // The controls outlive this object by a little: whatever they report then goes nowhere.
  for (const TTextEntry& entry : texts_) {
    if (auto* edit = qobject_cast<TEditEx*>(entry.Control)) {
      edit->OnChange = nullptr;
      edit->OnChangeTracking = nullptr;
    } else if (auto* memo = qobject_cast<TMemoEx*>(entry.Control)) {
      memo->OnChange = nullptr;
      memo->OnChangeTracking = nullptr;
    }
  }
}

// A field that was not marked yet lacks the property; the invalid variant it returns reads as
// false.
bool TViewEinstellungen::IsFieldMarked(const TEditEx* edit) {
  return edit != nullptr && edit->property(InvalidProperty).toBool();
}

// An empty texts_ means that nothing was built yet. The first call, from the constructor, creates
// the controls, and later calls change their values in place.
void TViewEinstellungen::UpdateView() {
  if (texts_.empty())
    Build();
  else
    RefreshInPlace();
}

// Sections are aligned to the top and stack in the order they are built. Painting is off until all
// of them stand, and Fit runs last because it needs the complete content.
void TViewEinstellungen::Build() {
  TScrollContent* content = RenewScrollContent(ScrollBox);
  content->setUpdatesEnabled(false);
  BuildServer(content);
  BuildMailKonto(content);
  BuildDatensicherung(content);
  BuildOnlineUpdates(content);
  // An empty strip 80 high leaves room below the last section.
  auto* space = new TControlBase(content);
  space->resize(10, 80);
  SetAlign(space, TAlignLayout::Top);
  space->show();
  content->setUpdatesEnabled(true);
  content->Fit();
}

// Every control stays where it is, so the focus, the scroll position, the open sections and
// the restart offer stay too; only the values change. A field being edited keeps its text.
void TViewEinstellungen::RefreshInPlace() {
  for (TTextEntry& entry : texts_) {
    if (!entry.Control || IsBeingEdited(entry)) continue;
    // The text is replaced just when it differs, which spares an unchanged field a reset. Taken
    // follows the shown value in either case, otherwise the refreshed text would look like an open
    // edit.
    const std::string shown = SettingsFieldText(options_, entry.Field);
    if (TextOf(entry.Control) != shown) ShowText(entry.Control, shown);
    entry.Taken = shown;
  }
  ShowPasswordPlaceholder(EditServicePasswort, options_);
  // AddEdit does not register read-only fields in texts_, so the loop above passes them by and
  // they are brought up to date here.
  const std::pair<QPointer<TEditEx>&, const std::string&> shownOnly[] = {
      {EditIdentityID, options_.IdentityID()},
      {EditLokaleIPAdresse, options_.LocalIP()},
      {EditInternetIP, options_.InternetIP()}};
  for (const auto& [edit, text] : shownOnly)
    if (edit && TextOf(edit) != text) ShowText(edit, text);
  const std::pair<QPointer<TToggleSwitch>&, bool> switches[] = {
      {SliderKeineEinschränkungen, options_.KeineEinschraenkungen()},
      {SliderNeueTeilnehmerAutomatischZulassen, options_.NeueTeilnehmerAutomatischZulassen()},
      {SliderMailUseSSL, options_.MailUseSSL()},
      {SliderUseDatensicherung, options_.UseDatensicherung()},
      {SliderOnlineUpdateAktivieren, options_.OnlineUpdateActive()}};
  // Switches have no open edit to protect and are set without a check. OnSwitch relies on this to
  // turn back a switch that was refused.
  for (const auto& [slider, on] : switches)
    if (slider) SetSliderState(slider, on);
  ShowMailLoginState();
  // Connected again: what was refused for want of the service may be tried again.
  if (problemNote_ && Connected()) ShowConnectionNote({}, false);
}

// The reason comes from an optional binding. Without the binding, or when it returns an empty
// text, the label is hidden.
void TViewEinstellungen::ShowMailLoginState() {
  if (!LabelMailLogin) return;
  const std::string text = bindings_.MailLoginRefusal ? bindings_.MailLoginRefusal() : "";
  LabelMailLogin->SetText(Q(text));
  LabelMailLogin->setVisible(!text.empty());
}

// The text shown at this moment becomes the Taken text, so a control must be filled before it is
// registered.
void TViewEinstellungen::Track(TSettingsField field, QWidget* control) {
  texts_.push_back({field, control, TextOf(control)});
}

// The pointer leads into the vector and holds until the next Track call; null means the control is
// not registered.
TViewEinstellungen::TTextEntry* TViewEinstellungen::EntryOf(const QWidget* control) {
  for (TTextEntry& entry : texts_)
    if (entry.Control == control) return &entry;
  return nullptr;
}

// A field counts as edited while it has the focus, even if unchanged, or while its text differs
// from the one taken. With "25" taken and "2x" refused, Taken stays "25", so refreshes leave "2x"
// standing after the focus has gone.
bool TViewEinstellungen::IsBeingEdited(const TTextEntry& entry) const {
  return entry.Control && (entry.Control->hasFocus() || TextOf(entry.Control) != entry.Taken);
}

bool TViewEinstellungen::IsEditing() const {
  for (const TTextEntry& entry : texts_)
    if (IsBeingEdited(entry)) return true;
  return false;
}

// A keystroke: the field shows whether its text is valid so far; nothing is taken.
void TViewEinstellungen::Check(QWidget* control) {
  // Conclude also runs for a keystroke, so a mark disappears as soon as the text becomes valid
  // again.
  if (const TTextEntry* entry = EntryOf(control))
    Conclude(entry->Field, control,
             ApplySettingsText(options_, entry->Field, TextOf(control), TSettingsEdit::Keystroke));
}

// The end of an edit: a changed text is taken once; refused text stays, marked, and is
// tried again when its next edit ends.
void TViewEinstellungen::Take(QWidget* control) {
  TTextEntry* entry = EntryOf(control);
  if (entry == nullptr) return;
  const std::string text = TextOf(control);
  // An edit can end several times with the same text, for example by losing the focus and then by
  // the view being hidden; this keeps it from being applied and sent again.
  if (text == entry->Taken) return;
  const TSettingsField field = entry->Field;
  // Without the service an edit would live in the viewer's copy only, until the next login
  // brings the service's options back: it is refused and stays, marked, to be taken when its
  // edit ends once the viewer is connected again. Address and port are the exception: they
  // point the viewer elsewhere.
  const bool target = field == TSettingsField::ServiceIP || field == TSettingsField::ServicePort;
  if (!target && !Connected() && !destroying_) {
    // Built by hand, with just the mark and its reason set. Taken is not touched, so the text
    // still counts as open and the next end of the edit tries it again.
    TSettingsOutcome refused;
    refused.Invalid = true;
    refused.Problem = NotConnectedText;
    ShowConnectionNote(NotConnectedText, true);
    Conclude(field, control, refused);
    return;
  }
  const TSettingsOutcome outcome =
      ApplySettingsText(options_, field, text, TSettingsEdit::Finished);
  // Set before Conclude, so that a refresh or another end of the edit during its calls finds this
  // text settled. Refused text leaves Taken as it was.
  if (!outcome.Invalid) entry->Taken = text;
  Conclude(field, control, outcome);
}

// Ends the open edits as if each field had lost the focus; entries without a control or with
// unchanged text are passed over. Take may run hub calls, so the entry is not used again after it.
void TViewEinstellungen::TakeEdits() {
  for (size_t i = 0; i < texts_.size(); ++i) {
    const TTextEntry& entry = texts_[i];
    if (entry.Control && TextOf(entry.Control) != entry.Taken) Take(entry.Control);
  }
}

// Moves the focus to the next or previous text field, wrapping at both ends and opening a closed
// section on the way. False means there was no field to go to, and the key is left to the caller.
bool TViewEinstellungen::HandleTab(bool backwards) {
  // The fields in the order they stand, read-only ones too (their text can be copied).
  std::vector<QWidget*> fields;
  if (QWidget* content = ScrollBox ? ScrollBox->widget() : nullptr)
    for (QWidget* w : content->findChildren<QWidget*>())
      if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) && w->isEnabled() &&
          !w->isHidden())
        fields.push_back(w);
  if (fields.empty()) return false;
  const int count = static_cast<int>(fields.size());
  int at = -1;
  // The focus may lie on a widget inside the field, so the focus widget's ancestors count too.
  for (int i = 0; i < count; ++i)
    if (fields[i]->hasFocus() || fields[i]->isAncestorOf(focusWidget())) at = i;
  // Adding count - 1 steps back without a negative remainder. With 5 fields, going back from 0
  // gives (0 + 4) % 5 = 4, and going on from 4 gives 5 % 5 = 0. Without a focused field the walk
  // starts at the first one, or at the last when going backwards.
  const int next =
      at < 0 ? (backwards ? count - 1 : 0) : (at + (backwards ? count - 1 : 1)) % count;
  QWidget* target = fields[next];
  // The section the field lies in opens first, so the field can be seen and take the focus.
  for (TFloatRectangle* section :
       {FloatRectangleServer.data(), FloatRectangleMailKonto.data(),
        FloatRectangleDatensicherung.data(), FloatRectangleOnlineUpdates.data()}) {
    if (section == nullptr || section->Expanded()) continue;
    const QWidget* body = section->ContentRectangle;
    // Both the section and its content rectangle are asked, so the test holds whether or not the
    // content is a child of the section.
    if (!section->isAncestorOf(target) && !(body != nullptr && body->isAncestorOf(target)))
      continue;
    // The height animation is stopped and the full height set at once, because setting the focus
    // and scrolling below need the field at its final place. Calling OnChangeExpand stores the
    // open state where the section remembers it.
    section->SetExpanded(true);
    StopAnimation(section, "shownContentHeight");
    section->SetShownContentHeight(section->ContentHeight);
    if (section->OnChangeExpand) section->OnChangeExpand(section);
  }
  target->setFocus(Qt::TabFocusReason);
  // Scrolls with a margin of 40 above and below, which leaves the field's label in sight as well.
  if (ScrollBox) ScrollBox->ensureWidgetVisible(target, 0, 40);
  return true;
}

// Switching to another view hides this one, so open edits are taken here before the base class
// handles the event.
void TViewEinstellungen::hideEvent(QHideEvent* event) {
  TakeEdits();
  TViewBase::hideEvent(event);
}

// The close event is observed and then passed on, so taking the edits does not hold up the
// closing.
bool TViewEinstellungen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == window()) TakeEdits();
  return TViewBase::eventFilter(watched, event);
}

// Creates a collapsible section. A given flag restores its open state and follows later changes;
// with null the section starts closed at every build. The flag is written through a plain pointer
// and must outlive the section.
TFloatRectangle* TViewEinstellungen::AddSection(TScrollContent* content, const std::string& caption,
                                                qreal contentHeight, bool* remembered) {
  // A narrow frame still gets a section 100 wide: a frame of 900 gives 840, one of 120 gives 100
  // instead of 60.
  const qreal width = std::max(100, Frame->width() - 60);
  auto* section = new TFloatRectangle(this, content, 0, 0, width, 25, contentHeight,
                                      ColorSectionCaption, ColorWhite, Q(caption), FieldFont, 13,
                                      ColorBlack, 0, TTextAlign::Center, {});
  section->setObjectName(Q(caption));
  SetAlign(section, TAlignLayout::Top);
  SetMargins(section, QMarginsF(20, 0, 20, 0));
  TRectangleControl* body = section->ContentRectangle;
  // The fields in the content take the mouse.
  body->SetHitTest(true);
  SetAlign(body, TAlignLayout::Top);
  SetMargins(body, QMarginsF(20, 0, 20, 20));
  if (remembered != nullptr) {
    section->OnChangeExpand = [section, remembered](QObject*) {
      *remembered = section->Expanded();
    };
    // A section remembered as open appears at its full height at once, without the opening
    // animation.
    if (*remembered) {
      section->SetExpanded(true);
      StopAnimation(section, "shownContentHeight");
      section->SetShownContentHeight(contentHeight);
    }
  }
  section->show();
  body->show();
  return section;
}

TLabelControl* TViewEinstellungen::AddLabel(QWidget* parent, const std::string& text, qreal x,
                                            qreal y, qreal width) {
  TLabelControl* label = CreateLabel(this, parent, Q(text), x, y, width, FieldFont, 14, ColorGrey,
                                     0, TTextAlign::Leading, false, 0, 0);
  label->show();
  return label;
}

// An editable field runs Check while typing and Take when the edit ends. A read-only one gets
// neither handler and is not registered, so its field argument has no effect.
TEditEx* TViewEinstellungen::AddEdit(QWidget* parent, const std::string& text, qreal x, qreal y,
                                     qreal width, TSettingsField field, bool readOnly) {
  TControlEvent onChange, onTracking;
  if (!readOnly) {
    onChange = [this](QObject* sender) { Take(static_cast<QWidget*>(sender)); };
    onTracking = [this](QObject* sender) { Check(static_cast<QWidget*>(sender)); };
  }
  TEditEx* edit =
      CreateFramedEdit(this, parent, Q(text), x, y, width, 27, FieldFont, 14, ColorBlack, 0,
                       TTextAlign::Leading, onChange, onTracking, false, nullptr, nullptr, nullptr,
                       readOnly, false, true, ColorFieldFrame);
  if (edit->ParentRectangle) edit->ParentRectangle->show();
  edit->show();
  // Registered after creation, when the edit already holds the text that is to count as taken.
  if (!readOnly) Track(field, edit);
  return edit;
}

// The handler reads the state from the switch that sent the event, so one function serves every
// setting and just the field is captured.
TToggleSwitch* TViewEinstellungen::AddSlider(QWidget* parent, qreal x, qreal y, bool on,
                                             TSettingsField field) {
  TToggleSwitch* slider = CreateSlider(
      this, parent, nullptr, x, y,
      [this, field](QObject* sender) {
        OnSwitch(field, IsSliderOn(static_cast<TToggleSwitch*>(sender)));
      },
      on, SliderScale);
  slider->show();
  return slider;
}

// The caller owns the button and must keep the pointer in a member; dropping it destroys the
// button.
std::unique_ptr<TButtonControl> TViewEinstellungen::AddButton(QWidget* parent,
                                                              const std::string& caption, qreal x,
                                                              qreal y, qreal width, qreal height,
                                                              TControlEvent onClick) {
  auto button = std::make_unique<TButtonControl>(
      this, parent, x, y, width, height, Q(caption), ColorAccent, ColorAccentHover, ColorWhite,
      FieldFont, 13, 0, TTextAlign::Center, std::move(onClick), false, QString());
  if (button->Rectangle) button->Rectangle->show();
  return button;
}

// A field stands 18 below its label and the rows follow 58 apart: labels at 15, 73 and 131, edits
// at 33, 91 and 149. The height 521 is fixed, so another row needs it raised by as much.
void TViewEinstellungen::BuildServer(TScrollContent* content) {
  FloatRectangleServer = AddSection(content, TranslateText("Server"), 521, &SectionStates.Server);
  QWidget* body = FloatRectangleServer->ContentRectangle;
  AddLabel(body, TranslateText("Name des Servers"), 27, 15, 180);
  EditServerName = AddEdit(body, options_.ServerName(), 20, 33, 180, TSettingsField::ServerName);
  AddLabel(body, TranslateText("Identity-ID"), 27, 73, 180);
  // The empty field value is a filler: read-only edits are not registered, so it is not looked at.
  EditIdentityID = AddEdit(body, options_.IdentityID(), 20, 91, 180, {}, true);
  AddLabel(body, TranslateText("Lokale IP-Adresse"), 27, 131, 180);
  EditLokaleIPAdresse = AddEdit(body, options_.LocalIP(), 20, 149, 180, {}, true);
  AddLabel(body, TranslateText("IP-Adresse im Internet"), 217, 131, 180);
  EditInternetIP = AddEdit(body, options_.InternetIP(), 210, 149, 180, {}, true);
  AddLabel(body, TranslateText("Service IP-Adresse"), 27, 189, 180);
  EditServiceIPAdresse =
      AddEdit(body, options_.ServiceIP(), 20, 207, 180, TSettingsField::ServiceIP);
  AddLabel(body, TranslateText("Service Port"), 217, 189, 180);
  EditServicePort = AddEdit(body, IntegerToString(options_.ServicePort()), 210, 207, 180,
                            TSettingsField::ServicePort);
  AddLabel(body, TranslateText("Passwort"), 27, 247, 370);
  // The stored digest is never shown; the placeholder only says that a password is set.
  EditServicePasswort = AddEdit(body, {}, 20, 265, 370, TSettingsField::ServicePasswort);
  EditServicePasswort->setEchoMode(QLineEdit::Password);
  ShowPasswordPlaceholder(EditServicePasswort, options_);
  LabelPasswortWarnung = CreateLabel(this, body, {}, 400, 270, 500, FieldFont, 13,
                                     ColorInvalidField, 0, TTextAlign::Leading, false, 27, 0);
  LabelPasswortWarnung->hide();
  // Lies between two neighbours that can show at the same time: the restart button ends at 207 +
  // 27 = 234, and this label runs from 236 to 236 + 32 = 268, just above the password warning at
  // 270.
  LabelVerbindung = CreateLabel(this, body, {}, 400, 236, 640, FieldFont, 12, ColorGrey, 0,
                                TTextAlign::Leading, true, 32, 0);
  LabelVerbindung->SetTextAlign(TTextAlign::Leading, TTextAlign::Leading);
  LabelVerbindung->hide();
  AddLabel(body, TranslateText("Schlüssel"), 27, 305, 370);
  EditServerKey = AddEdit(body, options_.ServerKey(), 20, 323, 370, TSettingsField::ServerKey);
  AddLabel(body, TranslateText("Max. Verbindungen"), 27, 363, 180);
  // Taken from SettingsFieldText, the source RefreshInPlace compares with, so an unchanged limit
  // is not rewritten at a refresh.
  EditMaxConnections = AddEdit(body, SettingsFieldText(options_, TSettingsField::MaxConnections),
                               20, 381, 180, TSettingsField::MaxConnections);
  AddLabel(body, TranslateText("Keine Sende- und Empfangsbeschränkungen"), 27, 421, 350);
  SliderKeineEinschränkungen = AddSlider(body, 360, 422, options_.KeineEinschraenkungen(),
                                         TSettingsField::KeineEinschraenkungen);
  AddLabel(body, TranslateText("Neue Teilnehmer automatisch anlegen"), 27, 461, 350);
  SliderNeueTeilnehmerAutomatischZulassen =
      AddSlider(body, 360, 462, options_.NeueTeilnehmerAutomatischZulassen(),
                TSettingsField::NeueTeilnehmerAutomatischZulassen);
}

void TViewEinstellungen::BuildMailKonto(TScrollContent* content) {
  // No flag is given, so this section is closed whenever the view is built, unlike the three
  // others.
  FloatRectangleMailKonto = AddSection(content, TranslateText("E-Mail-Konto"), 663, nullptr);
  QWidget* body = FloatRectangleMailKonto->ContentRectangle;
  AddLabel(body, TranslateText("Ihr eigenes E-Mail-Konto für den Versand von Visitenkarten"), 27,
           15, 500);
  AddLabel(body, TranslateText("Kontoname"), 27, 55, 180);
  EditMailUserName =
      AddEdit(body, options_.MailUserName(), 20, 73, 180, TSettingsField::MailUserName);
  AddLabel(body, TranslateText("E-Mail-Adresse"), 27, 113, 180);
  EditMailEmailAddress =
      AddEdit(body, options_.MailMailAdresse(), 20, 131, 180, TSettingsField::MailMailAdresse);
  AddLabel(body, TranslateText("Passwort"), 27, 171, 370);
  EditMailPassword =
      AddEdit(body, options_.MailPassword(), 20, 189, 180, TSettingsField::MailPassword);
  EditMailPassword->setEchoMode(QLineEdit::Password);
  LabelMailLogin = CreateLabel(this, body, {}, 210, 189, MessageWidth, FieldFont, 13,
                               ColorInvalidField, 0, TTextAlign::Leading, true, 54, 0);
  LabelMailLogin->SetTextAlign(TTextAlign::Leading, TTextAlign::Leading);
  // A refusal that already exists when the view opens must show at once, not at the next refresh.
  ShowMailLoginState();
  AddLabel(body, TranslateText("SMTP-Server"), 27, 229, 180);
  EditMailSMMTTPServer =
      AddEdit(body, options_.MailSMTPServer(), 20, 247, 180, TSettingsField::MailSMTPServer);
  AddLabel(body, TranslateText("SMTP-Port"), 27, 287, 180);
  EditMailSMTPPort = AddEdit(body, IntegerToString(options_.MailSMTPPort()), 20, 305, 180,
                             TSettingsField::MailSMTPPort);
  // Without a test bound, neither button nor label exists, which is why the test methods check
  // both for null. The button ends at 210 + 170 = 380; the label starts at 392 and is 610 - 182 =
  // 428 wide, so it ends at 820 like the memo.
  if (bindings_.SmtpConnectionTest) {
    ButtonSmtpTest = AddButton(body, "Verbindung testen", 210, 305, 170, 27,
                               [this](QObject*) { StartSmtpTest(); });
    // Up to the memo's label below: room for the longest reasons a server or TLS gives.
    LabelSmtpTest = CreateLabel(this, body, {}, 392, 310, MessageWidth - 182, FieldFont, 13,
                                ColorGrey, 0, TTextAlign::Leading, true, 72, 0);
    LabelSmtpTest->SetTextAlign(TTextAlign::Leading, TTextAlign::Leading);
    LabelSmtpTest->show();
  }
  AddLabel(body, TranslateText("SSL"), 27, 345, 350);
  SliderMailUseSSL = AddSlider(body, 80, 346, options_.MailUseSSL(), TSettingsField::MailUseSSL);
  AddLabel(body, TranslateText("Begleittext der E-Mail"), 27, 385, 350);
  // The memo has no keystroke handler, so its text is looked at when the edit ends. It is not made
  // by AddEdit and has to be registered separately below.
  MemoBegleittext = CreateMemo(
      this, body, Q(options_.Visitenkartentext()), 20, 403, 800, 200, FieldFont, 14, ColorBlack, 0,
      false, [this](QObject* sender) { Take(static_cast<QWidget*>(sender)); }, nullptr, true, 0,
      false, false);
  Track(TSettingsField::Visitenkartentext, MemoBegleittext);
  MemoBegleittext->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  if (MemoBegleittext->RoundedRectangle) MemoBegleittext->RoundedRectangle->show();
  MemoBegleittext->show();
}

void TViewEinstellungen::BuildDatensicherung(TScrollContent* content) {
  FloatRectangleDatensicherung =
      AddSection(content, TranslateText("Datensicherung"), 135, &SectionStates.Datensicherung);
  QWidget* body = FloatRectangleDatensicherung->ContentRectangle;
  FolderEditDatensicherungFolder = std::make_unique<TFolderEdit>(
      this, body, 20, 15, 600, 27, Q(TranslateText("Verzeichnis der Datensicherung")),
      Q(options_.DatensicherungFolder()), ColorGrey,
      [this](QObject* sender) { Take(static_cast<QWidget*>(sender)); });
  // Typing only changes the field; the folder is taken when the edit ends or one is picked.
  FolderEditDatensicherungFolder->EditEx->OnChangeTracking = nullptr;
  // Take finds its entry by the sending control, so the inner edit is registered, not the folder
  // control around it.
  Track(TSettingsField::DatensicherungFolder, FolderEditDatensicherungFolder->EditEx);
  // Shows the parts the folder control placed directly in the section. The label and the switch
  // added afterwards show themselves.
  for (QWidget* w : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
  AddLabel(body, TranslateText("Datensicherung aktivieren"), 27, 75, 200);
  SliderUseDatensicherung =
      AddSlider(body, 250, 76, options_.UseDatensicherung(), TSettingsField::UseDatensicherung);
}

void TViewEinstellungen::BuildOnlineUpdates(TScrollContent* content) {
  FloatRectangleOnlineUpdates =
      AddSection(content, TranslateText("Online-Updates"), 125, &SectionStates.OnlineUpdates);
  QWidget* body = FloatRectangleOnlineUpdates->ContentRectangle;
  AddLabel(body, TranslateText("Online-Update aktivieren"), 23, 15, 220);
  SliderOnlineUpdateAktivieren =
      AddSlider(body, 250, 15, options_.OnlineUpdateActive(), TSettingsField::OnlineUpdateActive);
  ButtonControlNachUpdatesSuchen =
      AddButton(body, TranslateText("Nach Updates suchen"), 20, 65, 200, 30,
                [this](QObject*) { hub_.CheckOnlineUpdate(this); });
}

// A switch takes effect at once; there is no open state as with texts.
void TViewEinstellungen::OnSwitch(TSettingsField field, bool on) {
  // The online update is the viewer's own; every other switch belongs to the service.
  if (field != TSettingsField::OnlineUpdateActive && !Connected()) {
    // The switch goes back, once its own handler has returned.
    QMetaObject::invokeMethod(
        this, [this] { RefreshInPlace(); }, Qt::QueuedConnection);
    ShowConnectionNote(NotConnectedText, true);
    return;
  }
  // Without a control there is nothing to mark, but sending, the restart offer and the notes work
  // as for a text.
  Conclude(field, nullptr, ApplySettingsSwitch(options_, field, on));
}

// Without a binding the view counts as connected, so edits are not refused for want of a service.
bool TViewEinstellungen::Connected() const {
  return !bindings_.IsConnected || bindings_.IsConnected();
}

// An empty text hides the note. problemNote_ is set for a visible problem alone, so a reconnect
// clears a refusal but leaves a plain notice, such as the one about the pending restart, standing.
void TViewEinstellungen::ShowConnectionNote(const std::string& text, bool problem) {
  if (!LabelVerbindung || destroying_) return;
  LabelVerbindung->SetTextColor(ToQColor(problem ? ColorInvalidField : ColorGrey));
  LabelVerbindung->SetText(Q(text));
  LabelVerbindung->setToolTip(Q(text));
  LabelVerbindung->setVisible(!text.empty());
  problemNote_ = problem && !text.empty();
}

// Turns an outcome into its effects, in one of three ways: the target is unchanged, it changed
// while connected, or it changed while not connected. Marks and labels are updated first in all
// three.
void TViewEinstellungen::Conclude(TSettingsField field, QWidget* control,
                                  const TSettingsOutcome& outcome) {
  // While the view is being freed the options still go out; its controls are about to go.
  if (!destroying_) {
    SetMarked(control, outcome.Invalid, outcome.Problem);
    if (field == TSettingsField::ServicePasswort && LabelPasswortWarnung) {
      LabelPasswortWarnung->SetText(Q(outcome.Warning));
      LabelPasswortWarnung->setVisible(!outcome.Warning.empty());
    }
  }
  // Changed mail settings lift a refused login's hold.
  if (!destroying_) ShowMailLoginState();
  // The usual case: options go out before a restart is offered, so the service has them before the
  // user can restart it. A stored, valid value also removes an older problem note, while a refused
  // one leaves it.
  if (!outcome.ConnectionTargetChanged) {
    if (outcome.Send) hub_.SendOptionsToService(this);
    if (outcome.NeedsRestart && !destroying_) CheckServiceNeuStarten();
    if (outcome.Stored && !outcome.Invalid && problemNote_) ShowConnectionNote({}, false);
    return;
  }
  const std::string address = options_.ServiceIP() + ":" + IntegerToString(options_.ServicePort());
  if (Connected()) {
    // The service listens there only after its restart: the viewer keeps its connection and
    // follows the service once it has restarted.
    hub_.SendOptionsToService(this);
    if (!destroying_) CheckServiceNeuStarten();
    if (bindings_.PendConnectionTarget)
      bindings_.PendConnectionTarget(options_.ServiceIP(), options_.ServicePort());
    ShowConnectionNote("Der Dienst verwendet " + address +
                           " erst nach seinem Neustart; der Viewer verbindet sich dann dorthin.",
                       false);
    return;
  }
  // Not connected: the user points the viewer elsewhere; the service is not told.
  if (bindings_.ChangeConnectionTarget)
    bindings_.ChangeConnectionTarget(options_.ServiceIP(), options_.ServicePort());
  ShowConnectionNote("Keine Verbindung zum Dienst: der Viewer versucht es jetzt unter " + address +
                         "; an den Dienst wurde nichts gesendet.",
                     true);
}

// Adds the restart button once; further changes find it there and return. Unlike Connected, a
// missing binding counts as no connection here, since there would be no service to restart.
void TViewEinstellungen::CheckServiceNeuStarten() {
  if (ButtonServiceNeuStarten || !FloatRectangleServer) return;
  if (!bindings_.IsConnected || !bindings_.IsConnected()) return;
  ButtonServiceNeuStarten =
      AddButton(FloatRectangleServer->ContentRectangle, TranslateText("Dienst neu starten"), 400,
                207, 170, 27, [this](QObject*) { AskRestart(); });
}

// The restart goes out just when the prompt returns true; the button stays, so the user can
// decline and come back to it.
void TViewEinstellungen::AskRestart() {
  if (AskServiceRestart(this, TranslateText("Dienst jetzt neu starten?"), bindings_.IsConnected))
    hub_.RestartService(this);
}

// The flag allows one test at a time and is set before the call, so another click has no effect
// until ShowSmtpTestResult clears it.
void TViewEinstellungen::StartSmtpTest() {
  if (smtpTestRunning_ || !bindings_.SmtpConnectionTest) return;
  smtpTestRunning_ = true;
  if (ButtonSmtpTest) ButtonSmtpTest->SetEnabled(false);
  if (LabelSmtpTest) {
    LabelSmtpTest->SetTextColor(ToQColor(ColorGrey));
    LabelSmtpTest->SetText(QString::fromUtf8("Verbindung wird getestet ..."));
  }
  // The outcome may come from another thread, or after this view is gone.
  QPointer<TViewEinstellungen> self(this);
  bindings_.SmtpConnectionTest([self](bool ok, std::string text) {
    if (!self) return;
    // Queued, so the result is shown from the view's own event loop, even if the test answers
    // before this method has returned. The pointer is checked again inside because the view may go
    // while the call waits.
    QMetaObject::invokeMethod(
        self.data(),
        [self, ok, text = std::move(text)] {
          if (self) self->ShowSmtpTestResult(ok, text);
        },
        Qt::QueuedConnection);
  });
}

void TViewEinstellungen::ShowSmtpTestResult(bool ok, const std::string& text) {
  if (!smtpTestRunning_) return;  // the content was rebuilt meanwhile
  smtpTestRunning_ = false;
  if (ButtonSmtpTest) ButtonSmtpTest->SetEnabled(true);
  if (!LabelSmtpTest) return;
  // The reason follows the heading if there is one: a failure with "timeout" reads "Verbindung
  // fehlgeschlagen: timeout", without a reason just "Verbindung fehlgeschlagen". The tooltip
  // repeats the reason alone, for texts too long for the label.
  const std::string head = ok ? "Verbindung erfolgreich" : "Verbindung fehlgeschlagen";
  LabelSmtpTest->SetTextColor(ToQColor(ok ? ColorSuccess : ColorInvalidField));
  LabelSmtpTest->SetText(Q(text.empty() ? head : head + ": " + text));
  LabelSmtpTest->setToolTip(Q(text));
}

void TViewEinstellungen::Drucken() {
  if (GlobalPrintManager != nullptr) GlobalPrintManager->PrintEinstellungen();
}
