/*
 * Builds the contact editor's controls from one row of the contact table and writes the user's
 * changes back into it. The window creates the content with the row's ID, and its timer later
 * calls CreateView, which makes the tool bar, the text edits and the rights box with its partner
 * list. Edits and switches share one handler, OnChange, which works out from the sender what to
 * set in the row, sets Touched and passes the row to the hub. On closing, FormCloseQuery reads
 * Touched to decide whether a new contact stays in the table.
 */
#include "EditKontaktFrm.h"

#include <QApplication>
#include <QScrollArea>
#include <QTimer>

#include "ActionUtils.h"
#include "ColorConversion.h"
#include "DesignConstants.h"
#include "HCControlsUtils.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "ToolBarUtils.h"

namespace {

constexpr int EditorWidth = 920;
constexpr int EditorHeight = 650;
constexpr TAlphaColor LabelGrey = 0xFF808080;
constexpr TAlphaColor Silver = 0xFFC0C0C0;

TToggleSwitch* Slider(QObject* owner, QWidget* parent, qreal x, qreal y, bool on,
                      TControlEvent onChange) {
  return CreateSlider(owner, parent, nullptr, x, y, std::move(onChange), on, SliderScale);
}

}  // namespace

// Ties a text edit to the getter and setter of its property, so that CreateView, UpdateView and
// OnChange can loop or search instead of naming each field. edit points to the member, not to the
// control, because the controls do not exist yet when the constructor fills the table.
struct TFireMonkeyFormEditKontakt::TField {
  QPointer<TEditEx> TFireMonkeyFormEditKontakt::*edit;
  const std::string& (TKontakt::*get)() const;
  void (TKontakt::*set)(const std::string&);
};

// ---- the content ----

TFireMonkeyFormEditKontakt::TFireMonkeyFormEditKontakt(TKontakte& kontakte, TMyEventHandler& hub,
                                                       QWidget* parent)
    : QWidget(parent), kontakte_(kontakte), hub_(hub) {
  setObjectName("FireMonkeyFormEditKontakt");
  // Qt fills a child widget with its palette's Window colour when autoFillBackground is on, so the
  // white needs both this call and the palette.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  using F = TFireMonkeyFormEditKontakt;
  // CreateView pairs these entries with its places by index. A field added, removed or moved here
  // needs the same change there, or edits appear under the wrong caption.
  fields_ = {
      {&F::EditAnzeigename, &TKontakt::Anzeigename, &TKontakt::SetAnzeigename},
      {&F::EditEmailAdresse, &TKontakt::EmailAdresse, &TKontakt::SetEmailAdresse},
      {&F::EditVorname, &TKontakt::Vorname, &TKontakt::SetVorname},
      {&F::EditNachname, &TKontakt::Nachname, &TKontakt::SetNachname},
      {&F::EditStrasse, &TKontakt::Strasse, &TKontakt::SetStrasse},
      {&F::EditPlz, &TKontakt::Plz, &TKontakt::SetPlz},
      {&F::EditOrt, &TKontakt::Ort, &TKontakt::SetOrt},
      {&F::EditTelefon, &TKontakt::Telefon, &TKontakt::SetTelefon},
      {&F::EditMobile, &TKontakt::Mobile, &TKontakt::SetMobile},
      {&F::EditVermerk, &TKontakt::Vermerk, &TKontakt::SetVermerk},
  };
}

// Defined here because the header only declares TToolBarEx and TField, and destroying the
// unique_ptr and the vector needs the complete types.
TFireMonkeyFormEditKontakt::~TFireMonkeyFormEditKontakt() = default;

TKontakt* TFireMonkeyFormEditKontakt::Kontakt() const { return kontakte_.KontaktOfID(KontaktID); }

void TFireMonkeyFormEditKontakt::CreateToolBar() {
  ToolBarRectangle = CreateClickRectangle(this, this, ColorViewBackground, 0, 0, 1000, 72,
                                          ColorToolBarStroke, TBrushKind::Solid, false,
                                          [](QObject* sender) { CloseAllPopups(sender); });
  ToolBarRectangle->SetAlign(TAlignLayout::Top);
  // The sender is ignored because the bar has a single button. OnCloseMe is tested because the
  // window assigns it after CreateView has returned.
  ToolBarEx = std::make_unique<TToolBarEx>(this, ToolBarRectangle, [this](TButtonControl*) {
    CloseAllPopups(this);
    if (OnCloseMe) OnCloseMe(this);
  });
  ButtonSchließen = ToolBarEx->Add(EditorText(CaptionText(28)), "exit.png", true, QString(), 0);
  // Replaces the provisional width of 1000 by the real one. OnResize comes after Add, since it
  // needs the button's width.
  ToolBarRectangle->setGeometry(0, 0, width(), 72);
  ToolBarEx->OnResize(width() - ButtonSchließen->Width - 20);
}

void TFireMonkeyFormEditKontakt::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Resizes also arrive before CreateToolBar has run and after OnClose has dropped ToolBarEx, so
  // each part is tested before it is laid out.
  if (ToolBarRectangle) ToolBarRectangle->setGeometry(0, 0, width(), 72);
  if (ToolBarEx && ButtonSchließen) ToolBarEx->OnResize(width() - ButtonSchließen->Width - 20);
}

void TFireMonkeyFormEditKontakt::CreateView() {
  // Comes before the row is looked up: a contact that has left the table still gets a window with
  // a close button, and TimerCreateViewTimer takes an existing ToolBarEx as the sign that the view
  // is built.
  CreateToolBar();
  TKontakt* kontakt = Kontakt();
  if (kontakt == nullptr) return;
  struct Place {
    const char* caption;
    qreal labelX, labelY, editX, editY, width;
  };
  // In the order of fields_.
  const Place places[] = {
      {"Anzeigename", 37, 90, 30, 108, 500}, {"E-Mail-Adresse", 37, 148, 30, 166, 500},
      {"Vorname", 37, 206, 30, 224, 200},    {"Nachname", 247, 206, 240, 224, 290},
      {"Straße", 37, 264, 30, 282, 500},     {"Plz", 37, 322, 30, 340, 100},
      {"Ort", 147, 322, 140, 340, 390},      {"Telefon", 37, 380, 30, 398, 500},
      {"Mobile", 37, 438, 30, 456, 500},     {"Vermerk", 37, 496, 30, 514, 500},
  };
  const TControlEvent onChange = [this](QObject* sender) { OnChange(sender); };
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Place& p = places[i];
    CreateLabel(this, this, EditorCaption(p.caption), p.labelX, p.labelY, 0, "Verdana", 14,
                LabelGrey, 0, TTextAlign::Leading, false, 0, 0);
    // Stores the new edit in the member its table entry names. For i = 5 that is EditPlz, placed
    // at 30, 340 with width 100; EditOrt follows at 140 with width 390 and so ends at 530, level
    // with the 500 wide edits that start at 30.
    this->*fields_[i].edit =
        CreateFramedEdit(this, this, EditorText((kontakt->*fields_[i].get)()), p.editX, p.editY,
                         p.width, 27, "Verdana", 14, 0xFF000000, 0, TTextAlign::Leading, onChange,
                         onChange, false, nullptr, nullptr, nullptr, false, false, true, Silver);
  }
  CreateLabel(this, this, EditorCaption("Blockieren"), 37, 554, 0, "Verdana", 14, LabelGrey, 0,
              TTextAlign::Leading, false, 0, 0);
  SliderBlocked = Slider(this, this, 120, 555, kontakt->Blocked(), onChange);
  CreateRightsBox();
  FillKontakte();
  if (EditAnzeigename) EditAnzeigename->setFocus();
}

void TFireMonkeyFormEditKontakt::CreateRightsBox() {
  // Used below without a test, so the row must be in the table when this is called; CreateView has
  // checked that just before.
  TKontakt* kontakt = Kontakt();
  const TControlEvent onChange = [this](QObject* sender) { OnChange(sender); };
  CreateLabel(this, this, EditorCaption("Berechtigungen"), 547, 90, 0, "Verdana", 14, LabelGrey, 0,
              TTextAlign::Leading, false, 0, 0);
  TRectangleControl* box = CreateRectangle(this, this, 0xFFFFFFFF, 540, 108, 340, 432);
  box->setObjectName("RightsBox");
  box->SetStrokeKind(TBrushKind::Solid);
  box->SetStrokeColor(ToQColor(Silver));
  box->SetStrokeThickness(0.5);
  box->SetRadii(5, 5);
  // slider names the member that receives the new switch, so that OnChange can later recognise the
  // switch by comparing pointers.
  struct Row {
    const char* caption;
    qreal y;
    QPointer<TToggleSwitch> TFireMonkeyFormEditKontakt::*slider;
    bool on;
  };
  const Row rows[] = {
      {"Keine Einschränkungen", 10, &TFireMonkeyFormEditKontakt::SliderKeineEinschränkungen,
       kontakt->AllowedAll()},
      {"Darf Senden", 40, &TFireMonkeyFormEditKontakt::SliderDarfSenden,
       kontakt->IsAllowedToSend()},
      {"Darf Empfangen", 70, &TFireMonkeyFormEditKontakt::SliderDarfEmpfangen,
       kontakt->IsAllowedToReceive()},
  };
  for (const Row& r : rows) {
    CreateLabel(this, box, EditorCaption(r.caption), 10, r.y, 0, "Verdana", 14, LabelGrey, 0,
                TTextAlign::Leading, false, 0, 0);
    this->*r.slider = Slider(this, box, 280, r.y + 1, r.on, onChange);
  }
  CreateLine(this, box, Silver, 10, 100, 320, 1, TStrokeDash::Solid, 1);
  CreateLabel(this, box, EditorCaption("Partner"), 10, 110, 0, "Verdana", 14, LabelGrey, 0,
              TTextAlign::Leading, false, 0, 0);
  // The headings stand at x 210 and 280, the same positions FillKontakte gives the partner
  // switches. Move both together.
  CreateLabel(this, box, EditorCaption("Senden"), 210, 110, 0, "Verdana", 14, LabelGrey, 0,
              TTextAlign::Leading, false, 0, 0);
  CreateLabel(this, box, EditorCaption("Empf."), 280, 110, 0, "Verdana", 14, LabelGrey, 0,
              TTextAlign::Leading, false, 0, 0);
  // Inside the frame line, so that the list does not cover it.
  ScrollBox = CreateScrollBox(this, box, 1, 138, 338, 432 - 138 - 2,
                              [](QObject* sender, QMouseEvent*) { CloseAllPopups(sender); });
  ScrollBox->setObjectName("RightsList");
}

// Rebuilds the whole partner list from the row. OnChange calls this for the switches above the
// list but not for a partner switch: the old list is deleted here, and with it a partner switch
// whose event was still being handled.
void TFireMonkeyFormEditKontakt::FillKontakte() {
  if (!ScrollBox) return;
  // takeWidget gives the ownership back to the caller, hence the delete. On the first call there
  // is no widget yet, and deleting a null pointer does nothing.
  delete ScrollBox->takeWidget();
  auto* content = new QWidget;
  content->setObjectName("RightsListContent");
  TKontakt* kontakt = Kontakt();
  qreal y = 2;
  // A contact without restrictions has no rights per partner to show, so the list stays empty.
  if (kontakt != nullptr && !kontakt->AllowedAll()) {
    const TControlEvent onChange = [this](QObject* sender) { OnChange(sender); };
    for (int i = 0; i < kontakte_.Count(); ++i) {
      TKontakt* partner = kontakte_.GetItem(i);
      if (partner == kontakt) continue;
      CreateLabel(this, content, EditorText(partner->DisplayNameOrEmailAddress()), 10, y, 200,
                  "Verdana", 14, 0xFF000000, 0, TTextAlign::Leading, false, 0, 0);
      // Null when no rights were stored for this partner yet; both switches then show off, and
      // OnChange adds the entry at the first change.
      const TUseKontakt* use = kontakt->UseKontakte().UseKontaktOfKontaktID(partner->ID());
      // Tag tells OnChange which right the switch stands for, 1 for sending and 2 for receiving.
      // The partner is stored by its ID, not by pointer, because it may leave the table while the
      // list is still shown.
      auto addSwitch = [&](qreal x, int tag, bool on, const char* phrase, const char* rest) {
        TToggleSwitch* s = Slider(this, content, x, y + 1, on, onChange);
        s->setProperty("Tag", tag);
        s->setProperty("KontaktID", EditorText(partner->ID()));
        s->setToolTip(EditorText(kontakt->DisplayString() + " " + TranslateText(phrase) + " " +
                                 partner->DisplayString() + " " + TranslateText(rest)));
      };
      // A column of switches appears when the contact holds that right in general; without it the
      // partner's stored value is left alone and merely not shown.
      if (kontakt->IsAllowedToSend())
        addSwitch(210, 1, use && use->IsAllowedToSend(), "darf zu", "Daten senden");
      if (kontakt->IsAllowedToReceive())
        addSwitch(280, 2, use && use->IsAllowedToReceive(), "darf von", "Daten empfangen");
      y += 30;
    }
  }
  // The content has no layout, so its size is set by hand and gives the scroll range. Three
  // partners make 2 + 3 * 30 + 2 = 94, an empty list 4.
  content->resize(320, static_cast<int>(y + 2));
  ScrollBox->setWidget(content);
}

// Collects the send and the receive switches alike; tell them apart by their Tag and KontaktID
// properties. The pointers are guarded because the next FillKontakte deletes the switches.
std::vector<QPointer<TToggleSwitch>> TFireMonkeyFormEditKontakt::PartnerSwitches() const {
  std::vector<QPointer<TToggleSwitch>> result;
  if (ScrollBox && ScrollBox->widget())
    for (TToggleSwitch* s : ScrollBox->widget()->findChildren<TToggleSwitch*>())
      result.push_back(s);
  return result;
}

void TFireMonkeyFormEditKontakt::UpdateView() {
  TKontakt* kontakt = Kontakt();
  if (kontakt == nullptr) return;
  // Edits that are not built yet are null and passed over, so this may run before CreateView,
  // which then reads the row by the current ID.
  for (const TField& f : fields_)
    if (TEditEx* edit = this->*f.edit)
      SetEditTextSilent(edit, EditorText((kontakt->*f.get)()), true);
  if (EditAnzeigename) EditAnzeigename->setFocus();
}

void TFireMonkeyFormEditKontakt::SwapKontakt(const std::string& aKontaktID) {
  // The ID must change first, since UpdateView finds the row through it.
  KontaktID = aKontaktID;
  UpdateView();
}

void TFireMonkeyFormEditKontakt::OnClose() { ToolBarEx.reset(); }

const TFireMonkeyFormEditKontakt::TField* TFireMonkeyFormEditKontakt::FieldOf(
    const QObject* edit) const {
  // The null test matters: an edit that is not built or already destroyed reads as null too, and
  // would otherwise match a null sender.
  for (const TField& f : fields_)
    if (edit != nullptr && (this->*f.edit).data() == edit) return &f;
  return nullptr;
}

void TFireMonkeyFormEditKontakt::OnChange(QObject* Sender) {
  TKontakt* kontakt = Kontakt();
  if (kontakt == nullptr) return;  // the row left the table; the window is closing
  auto* slider = qobject_cast<TToggleSwitch*>(Sender);
  const bool on = slider != nullptr && IsSliderOn(slider);
  // Edits are tested first. For them slider is null, which would equal a switch member that is
  // itself null. The cast is sound because FieldOf matched the sender against one of the edit
  // members.
  if (const TField* field = FieldOf(Sender)) {
    (kontakt->*field->set)(static_cast<TEditEx*>(Sender)->text().toStdString());
  } else if (slider == SliderBlocked) {
    kontakt->SetBlocked(on);
  } else if (slider == SliderKeineEinschränkungen) {
    kontakt->SetAllowedAll(on);
    // No restrictions implies both general rights, so switches and row are set to match, and the
    // rights per partner are cleared. Switching off leaves the general rights as they are.
    if (on) {
      SetSliderState(SliderDarfSenden, true);
      SetSliderState(SliderDarfEmpfangen, true);
      kontakt->SetIsAllowedToSend(true);
      kontakt->SetIsAllowedToReceive(true);
      kontakt->UseKontakte().ClearAndChange();
    }
    FillKontakte();
  } else if (slider == SliderDarfSenden || slider == SliderDarfEmpfangen) {
    if (slider == SliderDarfSenden)
      kontakt->SetIsAllowedToSend(on);
    else
      kontakt->SetIsAllowedToReceive(on);
    // Granting a single right ends the state without restrictions. This has to precede
    // FillKontakte, which reads AllowedAll and the two rights to decide what the list shows.
    if (on) {
      SetSliderState(SliderKeineEinschränkungen, false);
      kontakt->SetAllowedAll(false);
    }
    FillKontakte();
  } else if (slider != nullptr) {
    // The remaining switches belong to the partner list. If the partner has left the table since
    // the list was filled, the change is dropped and nothing is sent.
    const std::string partnerID = slider->property("KontaktID").toString().toStdString();
    if (kontakte_.KontaktOfID(partnerID) == nullptr) return;  // the partner is gone
    TUseKontakt* use = kontakt->UseKontakte().UseKontaktOfKontaktID(partnerID);
    // First change for this partner: the new entry needs its ID at once, or the next lookup would
    // not find it and would add another.
    if (use == nullptr) {
      use = kontakt->UseKontakte().Add();
      use->SetKontaktID(partnerID);
    }
    if (slider->property("Tag").toInt() == 1)
      use->SetIsAllowedToSend(on);
    else
      use->SetIsAllowedToReceive(on);
  } else {
    return;
  }
  Touched = true;
  hub_.UpdateKontakt(this, kontakt, false);
}

// ---- the window ----

TfrmEditKontakt::TfrmEditKontakt(QWidget* aParentForm, TKontakte& kontakte, TMyEventHandler& hub,
                                 TEventHubSignals* hubSignals, const std::string& aKontaktID,
                                 bool aIsNew)
    : TEditWindowBase(aParentForm, "frmEditKontakt", QSize(EditorWidth, EditorHeight), hubSignals),
      IsNew(aIsNew),
      kontakte_(kontakte),
      hub_(hub) {
  FireMonkeyFormEditKontakt = new TFireMonkeyFormEditKontakt(kontakte, hub, this);
  // The content gets just the ID here; building waits for TimerCreateViewTimer. The window's
  // KontaktID() reads this member, so the content must exist before RowExists is asked.
  FireMonkeyFormEditKontakt->KontaktID = aKontaktID;
  if (GlobalActionManager != nullptr)
    actClose = GlobalActionManager->CreateCloseAction(this, this, [this] { close(); });
}

TfrmEditKontakt::~TfrmEditKontakt() = default;

bool TfrmEditKontakt::RowExists() const { return kontakte_.KontaktOfID(KontaktID()) != nullptr; }

void TfrmEditKontakt::TimerCreateViewTimer() {
  TimerCreateView->stop();
  if (FireMonkeyFormEditKontakt->ToolBarEx) return;  // built already
  if (TKontakt* kontakt = kontakte_.KontaktOfID(KontaktID()))
    setWindowTitle(QString::fromStdString(kontakt->DisplayNameAndEmailAddress()));
  // The size has to be set before CreateView, which lays out the tool bar by width().
  FireMonkeyFormEditKontakt->setGeometry(rect());
  FireMonkeyFormEditKontakt->CreateView();
  FireMonkeyFormEditKontakt->OnCloseMe = [this](QObject*) { close(); };
}

void TfrmEditKontakt::SwapKontakt(const std::string& aKontaktID) {
  FireMonkeyFormEditKontakt->SwapKontakt(aKontaktID);
}

void TfrmEditKontakt::FormCloseQuery(bool rowGone) {
  FireMonkeyFormEditKontakt->OnClose();
  if (rowGone) return;  // the views rebuilt already
  // An existing contact needs a repaint of the main view. For a new one the view is updated
  // instead, because the table gained a row, or loses it again just below when nothing was
  // changed.
  if (!IsNew) {
    hub_.RepaintMainView(this);
    return;
  }
  // A new contact is sent with its first change; one never changed exists only here, so
  // it goes with its editor.
  if (!FireMonkeyFormEditKontakt->Touched) kontakte_.DeleteItem(KontaktID());
  hub_.UpdateMainView(this);
}

TfrmEditKontakt* FindEditKontakt(const std::string& kontaktID) {
  // Hidden editors are skipped, so one that is closed but not freed yet is not taken for an open
  // one.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* editor = qobject_cast<TfrmEditKontakt*>(w);
        editor && editor->isVisible() && editor->KontaktID() == kontaktID)
      return editor;
  return nullptr;
}

TfrmEditKontakt* CreateEditKontakt(QWidget* parentForm, TEventHubSignals* hubSignals,
                                   const std::string& kontaktID, bool isNew) {
  // Callers must expect nullptr when the tables or the hub are not set up. An editor already open
  // for this contact is not looked for here; FindEditKontakt does that.
  if (GlobalKontakte == nullptr || GlobalEventHub == nullptr) return nullptr;
  auto* editor = new TfrmEditKontakt(parentForm, *GlobalKontakte, *GlobalEventHub, hubSignals,
                                     kontaktID, isNew);
  editor->show();
  return editor;
}
