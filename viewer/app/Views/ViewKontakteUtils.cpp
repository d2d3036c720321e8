#include "Views/ViewKontakteUtils.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "ApplicationUtils.h"
#include "AsciiText.h"
#include "BaseControls.h"
#include "ColorConversion.h"
#include "DateHelpers.h"
#include "DesignConstants.h"
#include "ErrorGuard.h"
#include "HCControlsUtils.h"
#include "InfoPanelsUtils.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "MailServerTblUtils.h"
#include "MultiListModel.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "RowMouseMoveGuard.h"
#include "StringsAndCharsUtils.h"
#include "ToolBarUtils.h"
#include "Views/TableViewBase.h"
#include "VisitenkartenFiles.h"
#include "YesNoFrm.h"

namespace {

constexpr TAlphaColor QuestionColor = 0xFF1F497D;
constexpr TAlphaColor Orange = 0xFFCD770E;
constexpr TAlphaColor Red = 0xFFFF0000;
// A row is as high as the lines it shows: the cells, then the note or the card's date, then
// "blockiert", each line 20 below the one before.
constexpr float OneLineRowHeight = 26, LineTop = 4, LineStep = 20, LineHeight = 18;

bool HasSecondLine(const TKontakt& k) {
  return !k.Vermerk().empty() || k.VisitenkarteSended() > 1.0;
}

float RowHeightOf(const TKontakt& k) {
  return OneLineRowHeight + LineStep * ((HasSecondLine(k) ? 1 : 0) + (k.Blocked() ? 1 : 0));
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

struct TKontaktColumn {
  const char* caption;
  const char* hint;  // nullptr: none
  const char* property;
  float width;
  bool autoSize;
};
constexpr TKontaktColumn KontaktColumns[] = {
    {"Anzeigename", nullptr, "Anzeigename", 200, false},
    {"E-Mail-Adresse", nullptr, "Emailadresse", 200, true},
    {"Vorname", nullptr, "Vorname", 100, false},
    {"Nachname", nullptr, "Nachname", 100, false},
    {"Straße", nullptr, "Strasse", 160, false},
    {"Plz", nullptr, "Plz", 60, false},
    {"Ort", nullptr, "Ort", 160, false},
    {"Telefon", nullptr, "Telefon", 140, false},
    {"Mobile", nullptr, "Mobile", 140, false},
    {"Modified", "zuletzt geändert", "Modified", 160, false},
};

// The text a column shows of a contact, by the column's property (ignoring case): the user
// may have dragged the columns into another order.
std::string CellOf(const TKontakt& k, const std::string& property) {
  if (SameTextAscii(property, "Anzeigename")) return k.Anzeigename();
  if (SameTextAscii(property, "Emailadresse")) return k.EmailAdresse();
  if (SameTextAscii(property, "Vorname")) return k.Vorname();
  if (SameTextAscii(property, "Nachname")) return k.Nachname();
  if (SameTextAscii(property, "Strasse")) return k.Strasse();
  if (SameTextAscii(property, "Plz")) return k.Plz();
  if (SameTextAscii(property, "Ort")) return k.Ort();
  if (SameTextAscii(property, "Telefon")) return k.Telefon();
  if (SameTextAscii(property, "Mobile")) return k.Mobile();
  if (SameTextAscii(property, "Modified"))
    return FormatDateTimeOrEmpty(k.Modified(), "ddd dd/mm/yyyy hh:nn");
  return {};
}

QFont CalibriFont(int pixels) {
  QFont font(QStringLiteral("Calibri"));
  font.setPixelSize(pixels);
  return font;
}

void DrawText(QPainter& p, const QRectF& box, const QString& text) {
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(box.width())));
}

bool Yes(const std::string& question, QWidget* parent) {
  return ShowYesNoBox(question, QuestionColor, parent, parent) == mrYes;
}

}  // namespace

TViewKontakte::TViewKontakte(QWidget* parent, TKontakte& kontakte, TViewKontakteProps& props,
                             TMyEventHandler& hub, const TOptions& options,
                             std::string visitenkartenFolder)
    : TViewBase(parent),
      kontakte_(kontakte),
      props_(props),
      hub_(hub),
      options_(options),
      visitenkartenFolder_(std::move(visitenkartenFolder)) {
  setObjectName("ViewKontakte");
  if (parent != nullptr) setGeometry(parent->rect());
  // Off until an action starts them; each run once per start.
  auto timer = [this](int ms, std::function<void()> run) {
    auto* t = new QTimer(this);
    t->setSingleShot(true);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this,
            [run = std::move(run)] { Guarded("TViewKontakte.Timer", run); });
    return t;
  };
  TimerUpdateView = timer(300, [this] { UpdateListe(); });
  TimerDeleteKontakt = timer(200, [this] { RemoveDeletedRows(); });
  TimerArangeItems = timer(500, [this] {
    if (MultiList) MultiList->ArangeItems();
  });
  props_.SetSortColumn(-1);
  CreateView();
  CreateToolButtons();
  UpdateListe();
}

TViewKontakte::~TViewKontakte() {
  // The popup and the tool bar hold controls of this view.
  PopupHelper.reset();
  ToolBarEx.reset();
}

void TViewKontakte::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(ColorViewBackground));
}

void TViewKontakte::mousePressEvent(QMouseEvent* e) {
  CloseAllPopups(this);
  TViewBase::mousePressEvent(e);
}

void TViewKontakte::resizeEvent(QResizeEvent* e) {
  TViewBase::resizeEvent(e);
  OnResize();
}

void TViewKontakte::CreateView() {
  EditSuchen = CreateSearchEdit(
      this, this, 0xFF808080, 100, 6, 180, [this](QObject*) { TimerUpdateView->start(); },
      [this](QObject*) {
        if (EditSuchen) EditSuchen->clear();
      },
      false);
  MultiList = new TMultiList(this, this, 100, 70, 600, 400, 0xFFFFFFFF, 0xFFF0FFFF, 0xFFC0C0C0);
  MultiList->setObjectName("KontakteList");
  TMultiColumns& columns = MultiList->MultiColumns();
  columns.StartX = 16;
  for (const TKontaktColumn& c : KontaktColumns) {
    TMultiColumn* column =
        columns.AddObject(TranslateText(c.caption), c.hint ? TranslateText(c.hint) : std::string(),
                          c.property, TTextAlign::Leading, c.width, c.autoSize, true);
    // The address column takes what the others leave, but never less than its own width:
    // on a list narrower than its columns the list scrolls sideways instead of the address
    // vanishing under its neighbours' captions.
    if (c.autoSize) column->MinimumWidth = c.width;
  }
  MultiList->CreateCaptions(0xFF000000, 0xFF1F497D, 16,
                            [this](int column) { SortByColumn(column); });
  columns.SortColumn = -1;
  columns.SortDirection = props_.SortDirection();
  MultiList->OnPaintCells = [this](QPainter& p, const QRectF& rect, const TMultiRow& row) {
    PaintRow(p, rect, std::string(row.ID()));
  };
  // A dragged column takes the sort along; the sort setting follows it to its new place.
  MultiList->OnChangeColumns = [this](TMultiColumns& moved) {
    props_.SetSortColumn(moved.SortColumn);
  };
  MultiList->OnRowClick = [this](std::string_view id) { RowClick(std::string(id)); };
  MultiList->OnRowDblClick = [this](std::string_view id) {
    CloseAllPopups(this);
    ShowItem(std::string(id));
  };
  MultiList->OnRowMouseDown = [this](std::string_view id, Qt::MouseButton button,
                                     Qt::KeyboardModifiers,
                                     QPointF pos) { RowMouseDown(std::string(id), button, pos); };
  MultiList->KeyEvents = {
      [this](std::string_view id) { ShowItem(std::string(id)); },
      [this](std::string_view id) { RowClick(std::string(id)); },
      [this] { DeleteAllSelectedItems(); },
  };
  MultiList->InitialisizeDeleteService(5, [this](std::string_view id) {
    // After the click has returned: the question runs a loop of its own.
    QTimer::singleShot(0, this, [this, id = std::string(id)] { DeleteButtonClick(id); });
  });
  BindRowMouseMove(*MultiList, "TViewKontakte.KontaktOnMouseMove",
                   [this](std::string_view id, Qt::KeyboardModifiers shift, QPointF pos) {
                     KontaktOnMouseMove(id, shift, pos);
                   });
  PopupHelper = std::make_unique<TPopupHelper>(
      this, MultiList, 210, nullptr,
      [this](TPopupHelper*, TInfoItem* entry) { PopupClick(entry); });
  PopupHelper->RowExists = [this](const std::string& id) {
    return kontakte_.KontaktOfID(id) != nullptr;
  };
  // The popup opens at this rectangle, moved to the click.
  popupAnchor_ = new TRectangleControl(this);
  popupAnchor_->setGeometry(0, 0, 0, 0);
  OnResize();
}

void TViewKontakte::KontaktOnMouseMove(std::string_view id, Qt::KeyboardModifiers, QPointF) {
  if (MultiList)
    KeepDeleteIconOnLiveRow(*MultiList, id,
                            [this](std::string_view row) { return kontakte_.KontaktOfID(row); });
}

void TViewKontakte::CreateToolButtons() {
  ToolBarEx = std::make_unique<TToolBarEx>(
      this, this, [this](TButtonControl* button) { ToolButtonClick(button); });
  ToolBarEx->RunX = 320;
  ButtonNeu = ToolBarEx->Add(Q(CaptionText(14)), "mail_add.png", false, QString(), 0);
  ButtonBearbeiten = ToolBarEx->Add(Q(CaptionText(13)), "gear.png", false, QString(), 0);
  ButtonVisitenkarteSenden =
      ToolBarEx->Add(Q(TranslateText("Visitenkarte senden")), "mail_forward.png", false,
                     Q(TranslateText("Eckdaten des Servers per E-Mail versenden")), 130);
  ButtonLöschen = ToolBarEx->Add(Q(CaptionText(7)), "DeleteMini.png", false, QString(), 0);
  ButtonDrucken = ToolBarEx->Add(Q(CaptionText(9)), "printer.png", true, QString(), 0);
  OnResize();
}

void TViewKontakte::ToolButtonClick(TButtonControl* button) {
  CloseAllPopups(this);
  if (button == ButtonNeu)
    Neu();
  else if (button == ButtonBearbeiten)
    Bearbeiten();
  else if (button == ButtonVisitenkarteSenden)
    SendVisitenkarte();
  else if (button == ButtonLöschen)
    DeleteAllSelectedItems();
  else if (button == ButtonDrucken)
    Drucken();
}

void TViewKontakte::Neu() {
  TKontakt* kontakt = kontakte_.Add();
  kontakt->SetAnzeigename(TranslateText("Neuer Kontakt"));
  ActiveKontaktID = kontakt->ID();
  UpdateCountLabel();
  // Sent with the editor's first change; shown once the editor asks for a refresh.
  hub_.EditKontakt(this, kontakt, true);
}

// The main form's count under the title follows the table while this view is shown.
void TViewKontakte::UpdateCountLabel() {
  auto* label = window()->findChild<TLabelControl*>(QStringLiteral("CountLabel"));
  if (label != nullptr && label->isVisibleTo(window()))
    label->SetText(QStringLiteral("(%1)").arg(kontakte_.Count()));
}

void TViewKontakte::Bearbeiten() {
  if (TKontakt* kontakt = kontakte_.KontaktOfID(ActiveKontaktID))
    hub_.EditKontakt(this, kontakt, false);
}

void TViewKontakte::EnableToolButtons() {
  const bool active = kontakte_.KontaktOfID(ActiveKontaktID) != nullptr;
  if (ButtonNeu) ButtonNeu->SetEnabled(true);
  if (ButtonBearbeiten) ButtonBearbeiten->SetEnabled(active);
  if (ButtonLöschen) ButtonLöschen->SetEnabled(active);
}

std::string TViewKontakte::SearchText() const {
  return EditSuchen ? EditSuchen->text().toStdString() : std::string();
}

void TViewKontakte::UpdateListe() {
  if (ApplicationWantsShutDown() || !MultiList) return;
  FilterRecords.Clear();
  const TSearchRule rule(SearchText());
  FilterRecords.Reserve(kontakte_.Count());
  for (int i = 0; i < kontakte_.Count(); ++i) {
    TKontakt* kontakt = kontakte_.GetItem(i);
    kontakt->SetIntegerA(0);
    if (rule.Empty() ||
        rule.Passes({kontakt->Anzeigename(), kontakt->EmailAdresse(), kontakt->Strasse()})) {
      kontakt->SetIntegerA(1);
      FilterRecords.AddObject(kontakt);
    }
  }
  FillListe();
}

// Runs right after UpdateListe (or a sort click's rebuild), while the entries' rows are
// current. The user's selection, focus and scroll position stay with their rows (by ID);
// only a list that had no rows gets its first row, and the buttons act on what is drawn.
void TViewKontakte::FillListe() {
  if (!MultiList) return;
  const TMultiListPlace place = MultiList->Model().SavePlace();
  const bool hadRows = MultiList->Model().Count() > 0;
  TMultiColumns& columns = MultiList->MultiColumns();
  const int sortColumn = props_.SortColumn();
  if (sortColumn >= 0 && sortColumn < columns.Count())
    FilterRecords.Sort(columns.Items(sortColumn)->PropertyName(),
                       props_.SortDirection() == SortDirectionAscending);
  MultiList->UpdateSortImages();
  MultiList->NilDeleteImageParent();
  MultiList->Clear();
  MultiList->Model().Reserve(FilterRecords.Count());
  for (const TFilterRecord& entry : FilterRecords) {
    const auto* kontakt = static_cast<const TKontakt*>(entry.VisibleCollectionItem());
    MultiList->AddItem(kontakt ? RowHeightOf(*kontakt) : OneLineRowHeight, false, true, entry.ID());
  }
  MultiList->ArangeItems();
  RestoreUserPlace(*MultiList, place, hadRows);
  ActiveKontaktID = ActiveRowOf(MultiList->Model(), ActiveKontaktID);
  EnableToolButtons();
  UpdateCountLabel();
}

void TViewKontakte::SortByColumn(int column) {
  if (column == props_.SortColumn())
    props_.SwapSortDirection();
  else
    props_.SetSortColumn(column);
  if (MultiList) {
    MultiList->MultiColumns().SortColumn = props_.SortColumn();
    MultiList->MultiColumns().SortDirection = props_.SortDirection();
  }
  UpdateListe();
}

void TViewKontakte::PaintRow(QPainter& p, const QRectF& rect, const std::string& id) const {
  Guarded("TViewKontakte.MultiItemRectangleOnPaint", [&] {
    const TKontakt* kontakt = kontakte_.KontaktOfID(id);
    if (kontakt == nullptr || !MultiList) return;
    const TMultiColumns& columns = MultiList->MultiColumns();
    p.setFont(CalibriFont(16));
    p.setPen(Qt::black);
    qreal x = columns.StartX - 4;
    qreal nameX = x, mobileX = x;
    for (int c = 0; c < columns.Count(); ++c) {
      const TMultiColumn* column = columns.Items(c);
      const qreal w = column->Width();
      if (SameTextAscii(column->PropertyName(), "Anzeigename")) nameX = x;
      if (SameTextAscii(column->PropertyName(), "Mobile")) mobileX = x;
      if (w > 10)
        DrawText(p, QRectF(x, LineTop, w - 10, LineHeight),
                 Q(CellOf(*kontakt, column->PropertyName())));
      x += w;
    }
    p.setFont(CalibriFont(14));
    p.setPen(ToQColor(ColorSecondaryText));
    const bool sent = kontakt->VisitenkarteSended() > 1.0;
    // Within the columns (the rectangle spans them all; the list scrolls sideways to it).
    const qreal sentX = std::max(nameX, std::min(mobileX, rect.width() - 300));
    const qreal noteEnd = sent ? sentX - 10 : 1400;
    qreal lineTop = LineTop + LineStep;
    if (HasSecondLine(*kontakt)) {
      DrawText(p, QRectF(nameX, lineTop, std::max<qreal>(0, noteEnd - nameX), LineHeight),
               Q(kontakt->Vermerk()));
    }
    if (sent) {
      p.setPen(ToQColor(Orange));
      DrawText(p, QRectF(sentX, lineTop, 300, LineHeight),
               Q(TranslateText("Visitenkarte versendet am") + " " +
                 FormatDateTimeOrEmpty(kontakt->VisitenkarteSended(), "ddd dd/mm/yyyy hh:nn")));
    }
    if (HasSecondLine(*kontakt)) lineTop += LineStep;
    if (kontakt->Blocked()) {
      p.setPen(ToQColor(Red));
      DrawText(p, QRectF(nameX, lineTop, 1400 - nameX, LineHeight), Q(TranslateText("blockiert")));
    }
  });
}

void TViewKontakte::RowClick(const std::string& id) {
  CloseAllPopups(this);
  // An edit's focus goes, so the keys reach the list; the list keeps its own, or the key
  // it is handling would travel on to the window as a second one.
  QWidget* focus = window()->focusWidget();
  if (focus != nullptr && focus != MultiList) RemoveFocus(this, this);
  ActiveKontaktID = kontakte_.KontaktOfID(id) != nullptr ? id : std::string();
  EnableToolButtons();
}

void TViewKontakte::RowMouseDown(const std::string& id, Qt::MouseButton button, QPointF pos) {
  if (button != Qt::RightButton || !MultiList) return;
  CloseAllPopups(this);
  TMultiListModel& model = MultiList->Model();
  const int index = model.IndexOfID(id);
  if (model.SelectedCount() <= 1) {
    model.ClearSelections();
    if (index >= 0) model.SetSelected(index, true);
    MultiList->Draw();
  }
  // pos is in the row; the popup wants the point in the view.
  const QPointF at = MultiList->viewport()->mapTo(this, MultiList->RowRect(index).topLeft() + pos);
  if (kontakte_.KontaktOfID(id) != nullptr) ActivatePopupForm(id, at);
}

void TViewKontakte::ActivatePopupForm(const std::string& id, QPointF pos) {
  if (!MultiList || !PopupHelper || !popupAnchor_) return;
  const int selected = MultiList->SelectedCount();
  if (selected == 0) return;
  menuRows_ = SelectedIDs();
  popupAnchor_->move(pos.toPoint());
  PopupHelper->CreatePopupForm(popupAnchor_, 0, 0);
  if (selected <= 1) {
    ActiveKontaktID = id;
    EnableToolButtons();
  }
  auto entry = [&](const std::string& caption, const char* icon) {
    PopupHelper->CreateMenuItem(caption, id, caption, icon ? ToolIconFile(icon) : QString(),
                                nullptr, false, false);
  };
  if (selected == 1) entry(CaptionText(13), "gear.png");
  entry(CaptionText(36), "mail_forward.png");
  entry("-", nullptr);
  entry(CaptionText(7), "DeleteMini.png");
  entry(CaptionText(9), "printer.png");
  PopupHelper->Show();
}

void TViewKontakte::PopupClick(TInfoItem* entry) {
  if (entry == nullptr) return;
  const std::string& menuID = entry->TagString2;
  if (menuID == CaptionText(13))
    Bearbeiten();
  else if (menuID == CaptionText(36))
    SendVisitenkartenAsked(menuRows_);
  else if (menuID == CaptionText(7))
    DeleteKontakteAsked(menuRows_);
  else if (menuID == CaptionText(9))
    Drucken();
}

void TViewKontakte::ShowItem(const std::string& id) {
  TKontakt* kontakt = kontakte_.KontaktOfID(id);
  ActiveKontaktID = kontakt != nullptr ? id : std::string();
  if (kontakt != nullptr) hub_.EditKontakt(this, kontakt, false);
}

std::vector<std::string> TViewKontakte::SelectedIDs() const {
  return MultiList ? MultiList->Model().SelectedIDs() : std::vector<std::string>();
}

// Contacts are few: a pushed contact, or a whole contacts table, refreshes the list, which
// keeps the user's place; rows of other tables leave it alone.
bool TViewKontakte::ApplyRowChange(TTableKind table, std::string_view, TRowChange) {
  if (table == TTableKind::Contacts)
    UpdateListe();
  else
    RepaintList();
  return true;
}

void TViewKontakte::DeleteButtonClick(const std::string& id) {
  if (!MultiList || kontakte_.KontaktOfID(id) == nullptr) return;
  TMultiListModel& model = MultiList->Model();
  model.ClearSelections();
  const int index = model.IndexOfID(id);
  if (index >= 0) model.SetSelected(index, true);
  MultiList->NilDeleteImageParent();
  MultiList->Draw();
  if (!Yes(TranslateText("Kontakt wirklich löschen?"), window())) return;
  // Looked up again: the table may have changed while the question was open.
  TKontakt* kontakt = kontakte_.KontaktOfID(id);
  if (kontakt == nullptr) return;
  hub_.UpdateKontakt(this, kontakt, true);
  kontakte_.DeleteItem(id);
  ActiveKontaktID.clear();
  TimerDeleteKontakt->start();
}

// The rows whose contact has left the table go; the others stay as they are.
void TViewKontakte::RemoveDeletedRows() {
  if (!MultiList) return;
  TMultiListModel& model = MultiList->Model();
  std::vector<std::string> removed;
  for (int i = model.Count() - 1; i >= 0; --i) {
    if (kontakte_.KontaktOfID(model.Row(i).ID()) != nullptr) continue;
    removed.emplace_back(model.Row(i).ID());
    model.Delete(i);
  }
  FilterRecords.DeleteIDs(removed);
  MultiList->ArangeItems();
  EnableToolButtons();
  UpdateCountLabel();
}

void TViewKontakte::DeleteKontakteAsked(const std::vector<std::string>& ids) {
  if (!MultiList) return;
  MultiList->NilDeleteImageParent();
  const std::string question =
      FormatCountWithNoun(static_cast<int>(ids.size()), TranslateText("Kontakt"),
                          TranslateText("Kontakte")) +
      " " + TranslateText("wirklich löschen?");
  if (!Yes(question, window())) return;
  for (const std::string& id : ids) {
    TKontakt* kontakt = kontakte_.KontaktOfID(id);
    if (kontakt == nullptr) continue;
    hub_.UpdateKontakt(this, kontakt, true);
    if (ActiveKontaktID == id) ActiveKontaktID.clear();
    kontakte_.DeleteItem(id);
  }
  ActiveKontaktID.clear();
  TimerUpdateView->start();
}

void TViewKontakte::SendVisitenkartenAsked(const std::vector<std::string>& ids) {
  if (!Yes(TranslateText("Visitenkarte jetzt versenden?"), window())) return;
  const TDateTime now = Now();
  for (const std::string& id : ids) {
    const TKontakt* kontakt = kontakte_.KontaktOfID(id);
    if (kontakt == nullptr) continue;
    // A contact whose address cannot name a card file gets none.
    if (!IsVisitenkartenFileName(kontakt->EmailAdresse())) continue;
    TMailServerVisitenKarte card;
    FillVisitenkarte(card, options_, kontakt->EmailAdresse(), now);
    WriteVisitenkarte(card, visitenkartenFolder_);
  }
}

void TViewKontakte::Drucken() {
  if (GlobalPrintManager == nullptr) return;
  FilterRecords.ResolveRows(
      [this](std::string_view id) -> TVisibleCollectionItem* { return kontakte_.ItemOfID(id); });
  GlobalPrintManager->PrintKontakte(FilterRecords, SearchText());
}

void TViewKontakte::RefreshView(void*) { RepaintList(); }

void TViewKontakte::RepaintList() {
  if (MultiList) MultiList->Draw();
}

void TViewKontakte::OnResize() {
  if (MultiList) {
    // The list fills the view with margins left 100, top 70, right 100, bottom 50.
    MultiList->SetBounds(100, 70, std::max(0, width() - 200), std::max(0, height() - 120));
    MultiList->ArrangeCaptions();
    TimerArangeItems->start();
  }
  if (ToolBarEx) ToolBarEx->OnResize(static_cast<float>(width() - 174));
}

void TViewKontakte::HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) {
  // The main window hands every key to the view; a focused list has had the same key in its
  // own key handler already, so passing it on would move the list twice.
  if (!MultiList || MultiList->hasFocus()) return;
  TMultiShiftState state = 0;
  if (shift & Qt::ShiftModifier) state |= MultiShift;
  if (shift & Qt::ControlModifier) state |= MultiCtrl;
  if (shift & Qt::AltModifier) state |= MultiAlt;
  MultiList->HandleKey(key, state, MultiList->KeyEvents);
}
