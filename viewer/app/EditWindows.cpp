/*
 * Keeps the open edit windows in a list of kind, row ID and weak window pointer. A request first
 * looks for an open window and raises it; otherwise a factory builds one, and Register takes it in
 * and shows it. Nothing is called back when a window closes: its entry is skipped by IsOpen and
 * dropped by the next Prune. This relies on QPointer turning null once a window is freed.
 */
#include "EditWindows.h"

#include <algorithm>
#include <utility>

TEditWindows::TEditWindows(QWidget* parentForm, TEditWindowFactories factories, QObject* parent)
    : QObject(parent), parentForm_(parentForm), factories_(std::move(factories)) {}

TEditWindows::~TEditWindows() {
  // The editors are windows of their own; they go with the registry (the main window).
  for (TEntry& entry : entries_)
    if (entry.Window) delete entry.Window.data();
}

namespace {

// A closed window is hidden at once and freed a little later; until then it must not be
// brought back. A window hidden only because the main window went to the tray is still open.
bool IsOpen(const QPointer<QWidget>& window) { return window && !window->isHidden(); }

}  // namespace

void TEditWindows::Prune() {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [](const TEntry& e) { return !IsOpen(e.Window); }),
                 entries_.end());
}

QWidget* TEditWindows::Find(TEditWindowKind kind, const std::string& rowID) const {
  for (const TEntry& entry : entries_)
    if (IsOpen(entry.Window) && entry.Kind == kind && entry.RowID == rowID) return entry.Window;
  return nullptr;
}

QWidget* TEditWindows::FindEditKontakt(const std::string& KontaktID) const {
  return Find(TEditWindowKind::Kontakt, KontaktID);
}

QWidget* TEditWindows::FindEditTransaktion(const std::string& TransactionID) const {
  return Find(TEditWindowKind::Transaktion, TransactionID);
}

QWidget* TEditWindows::FindColorPicker() const {
  for (const TEntry& entry : entries_)
    if (IsOpen(entry.Window) && entry.Kind == TEditWindowKind::ColorPicker) return entry.Window;
  return nullptr;
}

void TEditWindows::BringToFront(QWidget* window) {
  // showNormal would also undo a maximised state, so it is kept for minimised windows.
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

QWidget* TEditWindows::Register(TEditWindowKind kind, const std::string& rowID, QWidget* window) {
  // A factory may answer null; nothing is registered then and the caller gets the null.
  if (window == nullptr) return nullptr;
  Prune();
  // Passing the flags keeps the widget a window of its own; setParent with the parent alone would
  // embed it in the main window. The call also hides the widget, so show has to come after it.
  window->setParent(parentForm_, window->windowFlags() | Qt::Window);
  // Closing the window frees it, which takes it out of the registry.
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  entries_.push_back({kind, rowID, window});
  window->show();
  return window;
}

QWidget* TEditWindows::EditKontakt(const std::string& KontaktID, bool IsNew) {
  // IsNew reaches only a freshly built editor; one already open for this ID is raised as it is.
  if (QWidget* open = FindEditKontakt(KontaktID)) {
    BringToFront(open);
    return open;
  }
  if (!factories_.Kontakt) return nullptr;
  return Register(TEditWindowKind::Kontakt, KontaktID,
                  factories_.Kontakt(parentForm_, KontaktID, IsNew));
}

QWidget* TEditWindows::EditTransaktion(const std::string& TransactionID) {
  if (QWidget* open = FindEditTransaktion(TransactionID)) {
    BringToFront(open);
    return open;
  }
  if (!factories_.Transaktion) return nullptr;
  return Register(TEditWindowKind::Transaktion, TransactionID,
                  factories_.Transaktion(parentForm_, TransactionID));
}

QWidget* TEditWindows::GetColorPicker(void* Sender, uint32_t aColor,
                                      TMyEventHandler::TOnClickColor OnClickColor) {
  // An open picker takes the new sender, colour and callback only if it implements
  // TColorPickerTarget; any other is just raised and keeps what it had.
  if (QWidget* open = FindColorPicker()) {
    if (auto* target = dynamic_cast<TColorPickerTarget*>(open))
      target->SwapColor(Sender, aColor, std::move(OnClickColor));
    BringToFront(open);
    return open;
  }
  if (!factories_.ColorPicker) return nullptr;
  return Register(TEditWindowKind::ColorPicker, std::string(),
                  factories_.ColorPicker(parentForm_, aColor, std::move(OnClickColor)));
}

bool TEditWindows::CloseEditTransaktion(const std::string& TransactionID) {
  QWidget* open = FindEditTransaktion(TransactionID);
  if (open == nullptr) return false;
  open->close();
  // True says that an open editor was found and asked to close; its close handler can still
  // refuse.
  return true;
}

void TEditWindows::CloseEditorsOfMissingRows(
    const std::function<bool(const std::string&)>& kontaktExists,
    const std::function<bool(const std::string&)>& transactionExists) {
  Prune();
  std::vector<QPointer<QWidget>> orphans;
  for (const TEntry& entry : entries_) {
    // An empty predicate leaves its kind alone, and the colour picker has no row, so it stays
    // open. With contacts 1 and 2 open and only 2 left in the table, the editor of 1 is collected.
    const bool gone =
        (entry.Kind == TEditWindowKind::Kontakt && kontaktExists && !kontaktExists(entry.RowID)) ||
        (entry.Kind == TEditWindowKind::Transaktion && transactionExists &&
         !transactionExists(entry.RowID));
    if (gone) orphans.push_back(entry.Window);
  }
  // Closing runs the editors' own handlers, which may open or close others.
  for (const QPointer<QWidget>& window : orphans)
    if (window) window->close();
}

bool TEditWindows::IsEditWindow(const QWidget* window, TEditWindowKind kind) const {
  if (window == nullptr) return false;
  for (const TEntry& entry : entries_)
    if (entry.Window == window && entry.Kind == kind) return true;
  return false;
}

// Entries of closed windows may wait in the list for the next Prune, so the list's size would
// count too many.
int TEditWindows::OpenCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [](const TEntry& e) { return IsOpen(e.Window); }));
}
