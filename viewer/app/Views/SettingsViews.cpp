/*
 * Registers the settings, service and protocol views and supplies the scrolling frame for their
 * sections. CreateViewFrame makes the scroll box, RenewScrollContent puts a new TScrollContent
 * into it, and that content then sizes itself: event filters on the viewport and on its children
 * lead to Fit. The factories copy the bindings when they are registered but read the globals when
 * a view is built.
 */
#include "SettingsViews.h"

#include <QEvent>
#include <QPalette>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ApplicationUtils.h"
#include "ColorConversion.h"
#include "DesignConstants.h"
#include "FolderDefs.h"
#include "HCControlsUtils.h"
#include "MailManagerUtils.h"
#include "MyControlsUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceValuesUtils.h"
#include "ShowMessageFrm.h"
#include "TagesProtokollTbl.h"
#include "ViewEinstellungenUtils.h"
#include "ViewProtokollUtils.h"
#include "ViewServiceUtils.h"
#include "YesNoFrm.h"

TScrollContent::TScrollContent(QScrollArea* box) : TControlBase(nullptr), box_(box) {
  // The content's width comes from the viewport, so the viewport's resizes have to reach
  // eventFilter.
  if (box_ != nullptr) box_->viewport()->installEventFilter(this);
}

void TScrollContent::Fit() {
  qreal height = Padding().top() + Padding().bottom();
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // isHidden is true just for children hidden on purpose, so sections count even before the
    // window is shown. Children without top alignment add no height; SetMinimumContentHeight
    // covers those.
    if (child->isHidden() || AlignOf(child) != TAlignLayout::Top) continue;
    const QMarginsF m = MarginsOf(child);
    height += child->height() + m.top() + m.bottom();
  }
  const int width = box_ != nullptr ? box_->viewport()->width() : this->width();
  // Two sections of 100 and 50 with margins of 5 above and below give 170 without padding; a
  // minimum height of 300 would win over that.
  const QSize wanted(std::max(0, width),
                     std::max(minimumHeight_, static_cast<int>(qRound(height))));
  // An unchanged size ends here, so resizes that Fit itself sets off among the children do not go
  // round in a loop.
  if (size() != wanted) resize(wanted);
}

void TScrollContent::SetMinimumContentHeight(int height) {
  minimumHeight_ = height;
  Fit();
}

bool TScrollContent::event(QEvent* e) {
  // Children are watched from the moment they are added, so callers need not register their
  // sections.
  if (e->type() == QEvent::ChildAdded) {
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child()))
      child->installEventFilter(this);
  }
  return TControlBase::event(e);
}

bool TScrollContent::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (watched == this) break;
      Fit();
      break;
    default:
      break;
  }
  // False passes the event on to its receiver; the filter just listens.
  return false;
}

TViewFrame CreateViewFrame(TViewBase* view, TAlphaColor fill, qreal left, qreal right,
                           qreal bottom) {
  TViewFrame frame;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  frame.Frame = new TRectangleControl(view);
  frame.Frame->SetFillColor(ToQColor(fill));
  frame.Frame->SetStrokeKind(TBrushKind::None);
  layout->addWidget(frame.Frame);
  TRectangleControl* root = frame.Frame;
  QObject::connect(root, &TControlBase::clicked, root, [root] {
    if (GlobalHCHelpControl != nullptr) GlobalHCHelpControl->Click(root);
  });
  frame.ScrollBox =
      CreateScrollBox(view, frame.Frame, 0, 0, 100, 100, [](QObject* sender, QMouseEvent*) {
        if (GlobalHCHelpControl != nullptr) GlobalHCHelpControl->MouseDown(sender);
      });
  frame.ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The box and its content show the frame's fill.
  QPalette palette = frame.ScrollBox->palette();
  palette.setColor(QPalette::Window, ToQColor(fill));
  frame.ScrollBox->setPalette(palette);
  frame.ScrollBox->viewport()->setPalette(palette);
  frame.ScrollBox->viewport()->setAutoFillBackground(true);
  // The kit's top margin is kept; the other three come from the caller.
  const QMarginsF kit = MarginsOf(frame.ScrollBox);
  SetMargins(frame.ScrollBox, QMarginsF(left, kit.top(), right, bottom));
  SetAlign(frame.ScrollBox, TAlignLayout::Client);
  return frame;
}

TScrollContent* RenewScrollContent(QScrollArea* box) {
  // takeWidget hands ownership back, so the old content has to be deleted here. That is put off
  // because the call may come from a click on one of its own children.
  if (QWidget* old = box->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  auto* content = new TScrollContent(box);
  content->setPalette(box->viewport()->palette());
  content->setAutoFillBackground(true);
  box->setWidget(content);
  content->resize(box->viewport()->width(), 0);
  // Qt does not show a widget that is set into an already visible scroll area, so this is done
  // explicitly.
  content->show();
  return content;
}

bool AskServiceRestart(QWidget* asker, const std::string& question,
                       const TIsServiceConnected& connected) {
  // An unset function counts as connected, so the question is then asked and a yes is enough.
  const auto isConnected = [&] { return !connected || connected(); };
  QWidget* parent = asker != nullptr ? asker->window() : nullptr;
  if (isConnected() && ShowYesNoBox(question, ColorAccent, asker, parent) != mrYes) return false;
  if (isConnected()) return true;
  ShowMessageBox(RestartNotConnectedText, ColorAccent, asker, parent);
  return false;
}

void AddSettingsViews(TViewFactories& factories, TSettingsViewBindings bindings) {
  factories["Einstellungen"] = [bindings](QWidget* parent) -> std::unique_ptr<TViewBase> {
    if (GlobalOptions == nullptr || GlobalEventHub == nullptr) return nullptr;
    // A copy for this view: the mailer fallback filled in below must not stay in the factory's
    // bindings, where the next view would take it for one given by the program.
    TSettingsViewBindings own = bindings;
    // A refusal source given by the program wins; mailer is then null and its signal is not
    // connected.
    TMailManager* mailer = own.MailLoginRefusal ? nullptr : GlobalMailManager;
    if (mailer != nullptr)
      own.MailLoginRefusal = [mailer = QPointer<TMailManager>(mailer)] {
        // The QPointer turns null when the mailer is destroyed, and the view then reads an empty
        // text, meaning no refusal.
        return mailer ? mailer->LoginRefusalText() : std::string();
      };
    auto view = std::make_unique<TViewEinstellungen>(parent, *GlobalOptions, *GlobalEventHub, own);
    if (mailer != nullptr)
      QObject::connect(mailer, &TMailManager::LoginRefused, view.get(),
                       &TViewEinstellungen::ShowMailLoginState);
    return view;
  };
  factories["Dienst"] = [bindings](QWidget* parent) -> std::unique_ptr<TViewBase> {
    if (GlobalOptions == nullptr || GlobalEventHub == nullptr || GlobalServiceValues == nullptr ||
        GlobalTagesProtokoll == nullptr)
      return nullptr;
    // The sources hold references, so the view relies on these globals living longer than itself.
    TViewService::TSources sources{*GlobalOptions, *GlobalServiceValues, *GlobalTagesProtokoll,
                                   GetApplicationFolder(), DatabaseFolder};
    return std::make_unique<TViewService>(parent, sources, *GlobalEventHub, bindings);
  };
  factories["Protokoll"] = [](QWidget* parent) -> std::unique_ptr<TViewBase> {
    if (GlobalProtocolManager == nullptr) return nullptr;
    return std::make_unique<TViewProtokoll>(parent, *GlobalProtocolManager);
  };
}
