/*
 * Runs an edit window from first show to close: the first show loads the form's settings and
 * starts the timer that builds the content. Hub signals make the window ask RowExists and close
 * itself once its row is gone. Closing passes once through FormCloseQuery and then saves the
 * placement.
 */
#include "EditWindowBase.h"

#include <QCloseEvent>
#include <QTimer>

#include "EventHubSignals.h"
#include "FormManagerUtils.h"
#include "LangUtils.h"
#include "RegistryUtils.h"

QString EditorCaption(const std::string& text) {
  return QString::fromStdString(TranslateText(text));
}
QString EditorText(const std::string& text) { return QString::fromStdString(text); }

TEditWindowBase::TEditWindowBase(QWidget* aParentForm, const char* formName, QSize size,
                                 TEventHubSignals* hubSignals)
    : QWidget(aParentForm, Qt::Window), ParentForm(aParentForm), size_(size) {
  setObjectName(formName);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  TimerCreateView = new QTimer(this);
  TimerCreateView->setSingleShot(true);
  TimerCreateView->setInterval(500);
  connect(TimerCreateView, &QTimer::timeout, this, [this] { TimerCreateViewTimer(); });
  if (hubSignals != nullptr) {
    connect(hubSignals, &TEventHubSignals::rowsChanged, this, &TEditWindowBase::FollowTable);
    // The signal's arguments are dropped: a change in whatever table leads to the check of this
    // window's own row.
    connect(hubSignals, &TEventHubSignals::rowChanged, this, [this] { FollowTable(); });
    connect(hubSignals, &TEventHubSignals::tablesReplaced, this, &TEditWindowBase::FollowTable);
  }
  resize(size_);
}

TEditWindowBase::~TEditWindowBase() = default;

void TEditWindowBase::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (FormShowCounter++ != 0) return;
  FileRegistry = std::make_unique<TFileRegistry>(this, true, true, std::string(), 4, false, true);
  // Repeated after the settings are loaded, so the window keeps its own size.
  resize(size_);
  if (!FileRegistry->WindowPosExist() && GlobalFormManager != nullptr)
    GlobalFormManager->CenterFormFromScreen(this, 0, 0);
  TimerCreateView->start();
}

void TEditWindowBase::FollowTable() {
  if (closed_ || rowGone_ || RowExists()) return;
  // Set before the deferred close, so further signals do not queue a second one.
  rowGone_ = true;
  // Deferred: the table's announcement is still on its way to the other receivers.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TEditWindowBase::closeEvent(QCloseEvent* e) {
  if (!closed_) {
    // Set first, so a repeated close does not run FormCloseQuery again.
    closed_ = true;
    FormCloseQuery(rowGone_);
    if (FileRegistry) FileRegistry->SaveWindow();
  }
  e->accept();
}
